// Requests that the real host refuses before any work is done, sent as raw lines so that a
// line may hold what no JSON writer makes (a key twice): repeated regions in every command
// that takes regions, repeated record fields, unbounded store entries and unknown modes.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/headless_instance.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kChip = "pelk6f346b";

json firmware_region(const std::string& id) {
  return {{"id", id},           {"kind", "flash"},       {"sourceId", "s"},  {"sourceName", "a.hex"},
          {"size", 16},         {"validLength", 16},     {"crc32", "00000000"}, {"startAddress", 0},
          {"endAddress", 15},   {"data", "AAAAAAAAAAAAAAAAAAAAAA=="}, {"enabled", true}, {"dangerous", false}};
}

json profile() {
  return json::parse(R"({"schemaVersion": 1, "id": "task-1", "chipId": "pelk6f346b", "enabled": true,
    "memory": "eeprom", "startAddress": 0, "startValue": "1", "increment": "1", "totalCount": "1000",
    "usedCount": "0", "keepOnFailure": false, "revision": 0,
    "encoding": {"kind": "binary", "widthBytes": 4, "byteOrder": "little"}, "picFlashMode": "retlw",
    "updatedAt": 1700000000000})");
}

json task(const std::string& id, const std::string& name) {
  return {{"id", id}, {"name", name}, {"itemId", "261001080000"}, {"chipId", kChip}, {"protocol", "ISP"}};
}

class RefusedRequests : public testing::Test {
 protected:
  // The reply to one raw request line whose arguments are `args`.
  json raw_call(const std::string& command, const std::string& args) {
    const int id = ++raw_id_;
    headless_.process().write_line("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + command + "\",\"args\":" + args +
                                   "}");
    return headless_.reply(id);
  }

  pelk::testing_support::TempDir temp_{"pelk-refused-"};
  fs::path data_ = temp_.path() / "data";
  pelk::testing_support::HeadlessInstance headless_{data_};
  int raw_id_ = 100000;  // apart from the ids of headless_.call
};

// One region named 5,000 times once took half a minute to program; now every command that
// takes regions refuses a repeated id at once.
TEST_F(RefusedRequests, RepeatedRegionIdsInEveryCommandThatTakesRegions) {
  const std::vector<std::string> many_flash(5000, "flash");
  json regions = json::array();
  for (int i = 0; i < 5000; ++i) regions.push_back(firmware_region("flash"));
  const json target = {{"deviceId", "dev"}, {"chipId", kChip}, {"protocol", "ISP"}};
  json read = target;
  read["regions"] = many_flash;
  json action = target;
  action.update({{"eraseBeforeWrite", true}, {"verifyAfterWrite", true}, {"regions", regions}});
  json offline = action;
  offline.update({{"itemId", "261001080000"}, {"itemDesc", "Board"}});
  const json preview = {{"profile", profile()}, {"regions", json::array({firmware_region("eeprom"),
                                                                         firmware_region("eeprom")})}};
  struct Case {
    const char* command;
    json args;
    const char* repeated;
  };
  const Case cases[] = {
      {"read_target", {{"request", read}, {"onEvent", "__CHANNEL__:1"}}, "flash"},
      {"verify_target", {{"request", action}, {"onEvent", "__CHANNEL__:2"}}, "flash"},
      {"program_target", {{"request", action}, {"onEvent", "__CHANNEL__:3"}}, "flash"},
      {"write_offline_task", {{"request", offline}, {"onEvent", "__CHANNEL__:4"}}, "flash"},
      {"preview_rolling_code", {{"request", preview}}, "eeprom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(headless_.error(c.command, c.args), std::string("同一存储区不能重复：") + c.repeated);
  }
}

// The host once parsed an argument into a tree of unique keys, so a record field given twice
// was read with its later value; the record readers now see both.
TEST_F(RefusedRequests, ARecordFieldGivenTwiceIsRefusedByItsReader) {
  const json handler = raw_call("write_handler_config",
                                R"({"deviceId":"dev","config":{"sotLevel":1,"eotLevel":1,"busyLevel":1,"passLevel":1,)"
                                R"("ngLevel":1,"sotLevel":0,"delayMsBinToEot":10,"delayMsMinTestTime":10}})");
  EXPECT_EQ(handler["error"], "invalid args `config` for command `write_handler_config`: duplicate field `sotLevel`")
      << handler;
  std::string offline = json{{"request", {{"deviceId", "dev"}, {"chipId", kChip}}}}.dump();
  offline.insert(offline.find("\"chipId\""), "\"deviceId\":\"other\",");
  const json recording = raw_call("write_offline_task", offline);
  EXPECT_EQ(recording["error"], "invalid args `request` for command `write_offline_task`: duplicate field `deviceId`")
      << recording;
  // A key that no record declares may repeat; the host still answers ordinary requests.
  EXPECT_EQ(raw_call("set_avrdude_verbosity", R"({"level":9,"other":1,"other":2,"level":2})")["ok"], true);
}

TEST_F(RefusedRequests, StoredMembersAreBoundedBeforeAnythingIsWritten) {
  const std::string long_id(10'000'000, 'x');
  json long_profile = profile();
  long_profile["id"] = long_id;
  EXPECT_EQ(headless_.error("save_rolling_code_profile", {{"profile", long_profile}, {"resetCounter", false}}),
            "滚码配置 id 过长，最多 256 个字符");
  json long_prefix = profile();
  long_prefix["encoding"] = {{"kind", "text"}, {"prefix", std::string(5000, 'P')}, {"suffix", ""}, {"radix", 10},
                             {"digits", 8}};
  EXPECT_EQ(headless_.error("save_rolling_code_profile", {{"profile", long_prefix}, {"resetCounter", false}}),
            "滚码配置 prefix 过长，最多 4096 个字符");
  // 256 characters of three bytes each are within the bound.
  std::string chinese_name;
  for (int i = 0; i < 256; ++i) chinese_name += "名";
  EXPECT_EQ(headless_.call("save_program_tasks", {{"tasks", {task("t1", chinese_name)}}})["ok"], true);
  EXPECT_EQ(headless_.error("save_program_tasks", {{"tasks", {task("t1", "n"), task(long_id, "n")}}}),
            "任务 id 过长，最多 256 个字符");
  EXPECT_EQ(headless_.error("save_offline_projects", {{"projects", {task("p1", chinese_name + "名")}}}),
            "离线项目 name 过长，最多 256 个字符");
  // Every other member of a task is bounded too: its configuration text by the registers of a
  // chip, the id of its embedded rolling-code profile as the rolling-code store bounds ids.
  json raw_config = task("t2", "n");
  raw_config["programOptions"] = {{"rawConfig", std::string(10'000'000, 'F')}};
  EXPECT_TRUE(headless_.error("save_program_tasks", {{"tasks", {raw_config}}})
                  .starts_with("任务 programOptions.rawConfig 过长，最多 "));
  json embedded = task("t3", "n");
  embedded["rollingCodeProfile"] = profile();
  embedded["rollingCodeProfile"]["id"] = long_id;
  EXPECT_EQ(headless_.error("save_offline_projects", {{"projects", {embedded}}}),
            "离线项目 rollingCodeProfile.id 过长，最多 256 个字符");
  // Nothing of the refused saves reached the data folder.
  EXPECT_FALSE(fs::exists(data_ / "rolling-code.json"));
  EXPECT_FALSE(fs::exists(data_ / "offline-projects.json"));
  EXPECT_LT(fs::file_size(data_ / "program-tasks.json"), 4096u);
  EXPECT_EQ(headless_.result("load_program_tasks")[0]["name"], chinese_name);
}

TEST_F(RefusedRequests, FlashModeOutsideItsTwoNamesIsRefusedOnAnyDevice) {
  json odd = profile();
  odd["picFlashMode"] = "word";
  const std::string expected = "unknown variant `word`, expected `retlw` or `raw`";
  EXPECT_EQ(headless_.error("save_rolling_code_profile", {{"profile", odd}, {"resetCounter", false}}),
            "invalid args `profile` for command `save_rolling_code_profile`: " + expected);
  EXPECT_EQ(headless_.error("preview_rolling_code", {{"request", {{"profile", odd}, {"regions", json::array()}}}}),
            "invalid args `request` for command `preview_rolling_code`: " + expected);
  // The offline recording reads the mode of its rolling code the same way, before any device work.
  json rolling = odd;
  for (const char* key : {"id", "chipId", "usedCount", "updatedAt"}) rolling.erase(key);
  rolling["onlineProfileId"] = nullptr;
  const json recording{{"deviceId", "dev"},     {"chipId", kChip},
                       {"itemId", "261001080000"}, {"itemDesc", "task"},
                       {"eraseBeforeWrite", true}, {"verifyAfterWrite", true},
                       {"regions", json::array()}, {"offlineRollingCode", rolling}};
  EXPECT_EQ(headless_.error("write_offline_task", {{"request", recording}, {"onEvent", "__CHANNEL__:7"}}),
            "invalid args `request` for command `write_offline_task`: " + expected);
  EXPECT_FALSE(fs::exists(data_ / "rolling-code.json"));
}

}  // namespace
