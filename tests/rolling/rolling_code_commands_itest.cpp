// The rolling-code commands through pelk-headless, with two hosts on one data directory: the
// first is the editor and saves and resolves; the second loads the same state but may change
// nothing. A pending value written into the file from outside is seen only after a refresh.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "rolling/rolling_test_support.hpp"
#include "support/headless_instance.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

using json = nlohmann::json;
using rolling_test::kReadOnly;
using rolling_test::kRefresh;

using Host = testing_support::HeadlessInstance;

// Two-byte values in the EEPROM of the atmega328pb entry, from address 16.
json profile(const std::string& used = "0", std::uint64_t revision = 0) {
  json p = json::parse(R"({"schemaVersion":1,"id":"task-1","chipId":"pelk6f346b","enabled":true,"memory":"eeprom",
    "startAddress":16,"startValue":"100","increment":"1","totalCount":"5","usedCount":"0","keepOnFailure":false,
    "revision":0,"encoding":{"kind":"binary","widthBytes":2,"byteOrder":"little"},"picFlashMode":"retlw",
    "updatedAt":0})");
  p["usedCount"] = used;
  p["revision"] = revision;
  return p;
}

json save_args(const json& p, bool reset = false) { return {{"profile", p}, {"resetCounter", reset}}; }

json resolve_args(const std::string& resolution) { return {{"profileId", "task-1"}, {"resolution", resolution}}; }

// The state file with `p` and a pending value taken from it at its revision, as a
// programming run of another instance would leave it.
void write_pending_state(const std::filesystem::path& path, const json& p) {
  const json pending = {{"profileId", "task-1"}, {"revision", p["revision"]}, {"value", "103"},
                        {"displayValue", "0x0067"}, {"payloadHex", "67 00"}, {"storageHex", "67 00"},
                        {"memory", "eeprom"}, {"addressUnit", "byte"}, {"startAddress", 16},
                        {"locationCount", 2}, {"chipId", "ATmega328PB"}, {"startedAt", 1}};
  std::ofstream(path) << json{{"schemaVersion", 1}, {"profiles", {{"task-1", p}}}, {"pending", pending}}.dump(2);
}

TEST(RollingCodeCommands, EditorSavesAndResolvesWhileTheSecondHostOnlyReads) {
  testing_support::TempDir dir("pelk-rolling-commands-");
  const auto data = dir.path() / "data";
  const auto file = data / "rolling-code.json";
  auto editor = std::make_unique<Host>(data);
  EXPECT_EQ(editor->result("load_rolling_code_state"), json::parse(R"({"schemaVersion":1,"profiles":{}})"));
  EXPECT_FALSE(std::filesystem::exists(file));

  const json saved = editor->result("save_rolling_code_profile", save_args(profile("2", 0)));
  EXPECT_EQ(saved["revision"], 1);
  EXPECT_EQ(saved["usedCount"], "2");
  EXPECT_GT(saved["updatedAt"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(editor->result("load_rolling_code_state")["profiles"]["task-1"], saved);

  // The second host reads the same state and is refused every change.
  Host reader(data);
  EXPECT_EQ(reader.result("load_rolling_code_state")["profiles"]["task-1"], saved);
  EXPECT_TRUE(reader.error("save_rolling_code_profile", save_args(saved)).starts_with(kReadOnly));
  EXPECT_TRUE(reader.error("resolve_rolling_code_pending", resolve_args("used")).starts_with(kReadOnly));
  EXPECT_EQ(reader.error("resolve_rolling_code_pending", resolve_args("Used")), "未决滚码处理方式无效");
  EXPECT_EQ(reader.result("refresh_task_workspace")["rollingCode"]["profiles"]["task-1"], saved);

  // Sequence rules in the editor: a used sequence changes only with a reset; a stale revision is refused.
  json changed = saved;
  changed["increment"] = "2";
  EXPECT_EQ(editor->error("save_rolling_code_profile", save_args(changed)), "ROLLING_CODE_RESET_REQUIRED");
  const json reset = editor->result("save_rolling_code_profile", save_args(changed, true));
  EXPECT_EQ(reset["usedCount"], "0");
  EXPECT_EQ(reset["revision"], 2);
  EXPECT_TRUE(editor->error("save_rolling_code_profile", save_args(saved)).starts_with(kRefresh));

  // A pending value written from outside: the editor must refresh before it may resolve it.
  write_pending_state(file, reset);
  EXPECT_TRUE(editor->error("resolve_rolling_code_pending", resolve_args("used")).starts_with(kRefresh));
  const json workspace = editor->result("refresh_task_workspace");
  EXPECT_EQ(workspace["readOnly"], false);
  EXPECT_EQ(workspace["rollingCode"]["pending"]["chipId"], "pelk6f346b");  // the catalog id
  EXPECT_EQ(editor->error("save_rolling_code_profile", save_args(reset)), "当前滚码存在未决烧录结果，不能修改配置");
  const json resolved = editor->result("resolve_rolling_code_pending", resolve_args("used"));
  EXPECT_FALSE(resolved.contains("pending"));
  EXPECT_EQ(resolved["profiles"]["task-1"]["usedCount"], "1");
  EXPECT_EQ(resolved["profiles"]["task-1"]["revision"], 2);
  EXPECT_EQ(editor->error("resolve_rolling_code_pending", resolve_args("reuse")), "没有匹配的未决滚码");

  // Once the editor has ended, the second host takes over after refreshing what it missed.
  EXPECT_EQ(editor->end(), 0);
  editor.reset();
  EXPECT_TRUE(
      reader.error("save_rolling_code_profile", save_args(resolved["profiles"]["task-1"])).starts_with(kRefresh));
  EXPECT_EQ(reader.result("refresh_task_workspace")["readOnly"], false);
  const json taken = reader.result("save_rolling_code_profile", save_args(resolved["profiles"]["task-1"]));
  EXPECT_EQ(taken["revision"], 3);
  EXPECT_EQ(taken["usedCount"], "1");
  EXPECT_EQ(reader.end(), 0);
}

TEST(RollingCodeCommands, ArgumentsAreCheckedBeforeTheStore) {
  testing_support::TempDir dir("pelk-rolling-args-");
  Host host(dir.path() / "data");
  EXPECT_EQ(host.error("save_rolling_code_profile", {{"profile", profile()}}),
            "invalid args `resetCounter` for command `save_rolling_code_profile`: "
            "command save_rolling_code_profile missing required key resetCounter");
  json no_id = profile();
  no_id.erase("id");
  EXPECT_EQ(host.error("save_rolling_code_profile", save_args(no_id)),
            "invalid args `profile` for command `save_rolling_code_profile`: missing field `id`");
  EXPECT_EQ(host.error("resolve_rolling_code_pending", {{"resolution", "used"}}),
            "invalid args `profileId` for command `resolve_rolling_code_pending`: "
            "command resolve_rolling_code_pending missing required key profileId");
  EXPECT_EQ(host.error("resolve_rolling_code_pending", resolve_args("used")), "没有匹配的未决滚码");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "rolling-code.json"));

  // A damaged file is reported and left for the user, never written over.
  const auto file = dir.path() / "data" / "rolling-code.json";
  std::ofstream(file) << R"({"schemaVersion":1,"profiles":)";
  EXPECT_TRUE(host.error("load_rolling_code_state").starts_with("滚码状态文件损坏："));
  EXPECT_TRUE(host.error("save_rolling_code_profile", save_args(profile())).starts_with("滚码状态文件损坏："));
  EXPECT_EQ(rolling_test::read_text(file), R"({"schemaVersion":1,"profiles":)");
  EXPECT_EQ(host.end(), 0);
}

}  // namespace
}  // namespace pelk
