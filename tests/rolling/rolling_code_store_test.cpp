// "rolling-code.json": reading (missing, damaged, chip references), writing (layout, atomic
// replace, no temporary file left) and the path in the data directory.

#include "rolling/rolling_code_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog_lookup.hpp"
#include "common/json_write.hpp"
#include "rolling/rolling_test_support.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

using rolling_test::names_in;
using rolling_test::read_text;
using rolling_test::write_text;
using testing_support::TempDir;

// A profile and a pending record with every member, as the store writes them.
std::string profile_text(const std::string& id, const std::string& chip) {
  // The id and chip are pasted in without escaping, so they must not contain quotes or
  // backslashes. Two tests below search for the exact text "usedCount":"3", so a change to that
  // member here has to be followed there.
  return R"({"schemaVersion":1,"id":")" + id + R"(","chipId":")" + chip +
         R"(","enabled":true,"memory":"eeprom","startAddress":16,"startValue":"1","increment":"1",)"
         R"("totalCount":"100","usedCount":"3","keepOnFailure":false,"revision":4,)"
         R"("encoding":{"kind":"binary","widthBytes":2,"byteOrder":"little"},"picFlashMode":"retlw","updatedAt":5})";
}

std::string pending_text(const std::string& chip) {
  // The record refers to profile "a" at its revision 4. The value 4 in two little-endian bytes is
  // 04 00, which is why locationCount is 2.
  return R"({"profileId":"a","revision":4,"value":"4","displayValue":"0x0004","payloadHex":"04 00",)"
         R"("storageHex":"04 00","memory":"eeprom","addressUnit":"byte","startAddress":16,"locationCount":2,)"
         R"("chipId":")" + chip + R"(","startedAt":9})";
}

// One member of `profiles`: the id as key, the profile as value.
std::string entry(const std::string& id, const std::string& chip) { return "\"" + id + "\":" + profile_text(id, chip); }

std::string state_text(const std::string& profiles, const std::string& pending_member = "") {
  // The pending member lands after the brace that closes profiles, so it must begin with its own
  // comma. Any other member can be passed the same way.
  return R"({"schemaVersion":1,"profiles":{)" + profiles + "}" + pending_member + "}";
}

class RollingCodeStoreFile : public ::testing::Test {
 protected:
  // Must stay declared before path_, whose initializer calls dir_.path(). Every test gets its own
  // empty folder, and the state file does not exist until a test makes it.
  TempDir dir_{"pelk-rolling-store-"};
  std::filesystem::path path_ = dir_.path() / "rolling-code.json";
};

// A missing file is no error, since it equals a default state, which already carries schemaVersion
// 1. Loading leaves the folder empty; only a save creates the file.
TEST_F(RollingCodeStoreFile, MissingFileIsTheEmptyStateAndIsNotCreated) {
  auto state = load_rolling_code_state_file(path_);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, RollingCodeState{});
  EXPECT_EQ(json_write::compact(serialize_rolling_code_state(*state)), R"({"schemaVersion":1,"profiles":{}})");
  EXPECT_TRUE(names_in(dir_.path()).empty());
}

// Loading treats the directory like a missing file, so the problem first appears on saving. That
// fails at the replace step, after which neither the directory nor the folder's contents have
// changed.
TEST_F(RollingCodeStoreFile, DirectoryInPlaceOfTheFileReadsEmptyAndCannotBeReplaced) {
  std::filesystem::create_directory(path_);
  auto state = load_rolling_code_state_file(path_);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(state->profiles.empty());
  const Status saved = save_rolling_code_state_file(path_, *state);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("原子替换滚码状态失败：")) << saved.error();
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"rolling-code.json"});  // no temporary file left
  EXPECT_TRUE(std::filesystem::is_directory(path_));
}

struct DamageCase {
  const char* name;
  std::string text;
  std::string error;  // the whole message, or the beginning of one that carries a cause after "："
};

// WithParamInterface adds only the parameter. The fixture already derives from testing::Test, and
// TestWithParam would bring in a second copy of that base.
class RollingCodeStoreDamage : public RollingCodeStoreFile, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(RollingCodeStoreDamage, RefusesTheFileAndLeavesItAsItIs) {
  const auto& c = GetParam();
  write_text(path_, c.text);
  auto state = load_rolling_code_state_file(path_);
  ASSERT_FALSE(state);
  // The full-width colon decides how strictly to compare. Without one the message must match
  // whole, as for VersionTwo. With one, the message must begin with the expected text, and if the
  // colon ends that text, something has to follow it, so an empty cause does not pass.
  if (c.error.find("：") == std::string::npos) {
    EXPECT_EQ(state.error(), c.error);
  } else {
    EXPECT_TRUE(state.error().starts_with(c.error)) << state.error();
    if (c.error.ends_with("：")) {
      EXPECT_GT(state.error().size(), c.error.size()) << "the reader's own text follows";
    }
  }
  // A refused file must stay byte for byte as it was, so that its contents can still be recovered
  // by hand.
  EXPECT_EQ(read_text(path_), c.text);
}

// The prefix tells which step refused. Versions 0 and 2 fit a u8 and read, then fail the store's
// own demand for 1; 256 and -1 fail in the reader and count as damage. Bytes that are not UTF-8
// are reported as a failure to read the file, not as damaged JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, RollingCodeStoreDamage,
    ::testing::Values(
        DamageCase{"VersionTwo", R"({"schemaVersion":2,"profiles":{}})", "滚码状态 schemaVersion 必须为 1"},
        DamageCase{"VersionZero", R"({"schemaVersion":0,"profiles":{}})", "滚码状态 schemaVersion 必须为 1"},
        DamageCase{"Version256", R"({"schemaVersion":256,"profiles":{}})", "滚码状态文件损坏："},
        DamageCase{"NegativeVersion", R"({"schemaVersion":-1,"profiles":{}})", "滚码状态文件损坏："},
        DamageCase{"NoProfiles", R"({"schemaVersion":1})", "滚码状态文件损坏：missing field `profiles`"},
        DamageCase{"NoVersion", R"({"profiles":{}})", "滚码状态文件损坏：missing field `schemaVersion`"},
        DamageCase{"DuplicateMember", R"({"schemaVersion":1,"schemaVersion":1,"profiles":{}})",
                   "滚码状态文件损坏：duplicate field `schemaVersion`"},
        DamageCase{"ProfilesNotAMap", R"({"schemaVersion":1,"profiles":[]})", "滚码状态文件损坏："},
        DamageCase{"ProfileWithoutId", state_text(R"("a":{"schemaVersion":1})"), "滚码状态文件损坏：missing field"},
        DamageCase{"ProfileWithNumberCount",
                   state_text(R"("a":)" + [] {
                     std::string p = profile_text("a", "x");
                     // The 15 characters are the whole member "usedCount":"3", replaced by the
                     // same count as a number. If the member were not found, replace would throw
                     // because the position lies past the end.
                     return p.replace(p.find(R"("usedCount":"3")"), 15, R"("usedCount":3)");
                   }()),
                   "滚码状态文件损坏：invalid type: integer `3`, expected a string"},
        DamageCase{"PendingNotAnObject", state_text("", R"(,"pending":[1])"), "滚码状态文件损坏："},
        DamageCase{"PendingIncomplete", state_text("", R"(,"pending":{"profileId":"a"})"),
                   "滚码状态文件损坏：missing field"},
        DamageCase{"TrailingText", R"({"schemaVersion":1,"profiles":{}} x)", "滚码状态文件损坏："},
        DamageCase{"Truncated", R"({"schemaVersion":1,"profi)", "滚码状态文件损坏："},
        DamageCase{"Empty", "", "滚码状态文件损坏："},
        DamageCase{"NotUtf8", "{\"schemaVersion\":1,\"profiles\":{\"\xff\":1}}",
                   "读取滚码状态失败：stream did not contain valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last text carries an unknown member with nested content, which is skipped whole and must not
// be taken for a pending record.
TEST_F(RollingCodeStoreFile, ReadsNullAndMissingPendingAsNoneAndIgnoresOtherMembers) {
  for (const std::string& text : {state_text("", R"(,"pending":null)"), state_text(""),
                                  state_text("", R"(,"comment":{"x":[1,2]})")}) {
    write_text(path_, text);
    auto state = load_rolling_code_state_file(path_);
    ASSERT_TRUE(state) << text << ": " << state.error();
    EXPECT_FALSE(state->pending) << text;
  }
}

TEST_F(RollingCodeStoreFile, ChipReferencesComeBackAsCatalogIds) {
  // The expected id comes from the catalog instead of being written out. The literal in the
  // pending record below must resolve to this same entry.
  const std::string id = resolve_device_entry("ATmega328PB")->id;
  // Covers four spellings: another letter case with spaces around it, a name the catalog does not
  // know, the id itself, and the id in upper case. Known ones become the catalog id in both
  // profiles and pending, while an unknown one is kept as it was, so the profile is not lost.
  write_text(path_, state_text(entry("a", "  atmega328PB ") + "," + entry("b", "no-such-chip") + "," + entry("c", id),
                               R"(,"pending":)" + pending_text("PELK6F346B")));
  auto state = load_rolling_code_state_file(path_);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->profiles.at("a").chip_id, id);
  EXPECT_EQ(state->profiles.at("b").chip_id, "no-such-chip");
  EXPECT_EQ(state->profiles.at("c").chip_id, id);
  ASSERT_TRUE(state->pending);
  EXPECT_EQ(state->pending->chip_id, id);
  EXPECT_EQ(state->profiles.at("a").id, "a");  // keys and other members as read
  EXPECT_EQ(state->profiles.at("a").used_count, "3");
}

TEST_F(RollingCodeStoreFile, RepeatedProfileKeyKeepsTheLaterProfile) {
  std::string later = profile_text("a", "x");
  // Changes only the count, from 3 to 9, so the assertion can tell which of the two equal keys
  // won.
  later.replace(later.find(R"("usedCount":"3")"), 15, R"("usedCount":"9")");
  write_text(path_, state_text(entry("a", "x") + R"(,"a":)" + later));
  auto state = load_rolling_code_state_file(path_);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->profiles.at("a").used_count, "9");
}

// The state to save comes from a load, so its chip references are already in catalog form. Loading
// the result again therefore changes nothing, and the two states can be compared directly.
TEST_F(RollingCodeStoreFile, WritesPrettyTextThatReadsBackTheSame) {
  write_text(path_, state_text(entry("a", "pelk6f346b"), R"(,"pending":)" + pending_text("pelk6f346b")));
  auto state = load_rolling_code_state_file(path_);
  ASSERT_TRUE(state) << state.error();

  ASSERT_TRUE(save_rolling_code_state_file(path_, *state));
  const std::string text = read_text(path_);
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 1,\n  \"profiles\": {\n    \"a\": {\n      \"schemaVersion\": 1,"))
      << text;
  EXPECT_NE(text.find("\n  \"pending\": {\n    \"profileId\": \"a\","), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');  // no line break after the closing brace
  auto back = load_rolling_code_state_file(path_);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *state);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"rolling-code.json"});

  // Without a pending allocation the member is left out, and a second save replaces the first.
  state->pending.reset();
  // The second text is shorter than the first, so a save that wrote over the old file without
  // replacing all of it would leave parts behind.
  ASSERT_TRUE(save_rolling_code_state_file(path_, *state));
  EXPECT_EQ(read_text(path_).find("pending"), std::string::npos);
  EXPECT_EQ(json_write::compact(serialize_rolling_code_state(*state)).find("pending"), std::string::npos);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"rolling-code.json"});
}

// Two missing levels, x and y, are created on the way. A bare file name has no parent folder and
// is refused before anything is written. The last path runs through "plain", a regular file, under
// which no folder can be made.
TEST_F(RollingCodeStoreFile, SaveCreatesTheFolderAndRefusesPathsWithoutOne) {
  const auto nested = dir_.path() / "x" / "y" / "rolling-code.json";
  ASSERT_TRUE(save_rolling_code_state_file(nested, RollingCodeState{}));
  EXPECT_EQ(read_text(nested), "{\n  \"schemaVersion\": 1,\n  \"profiles\": {}\n}");
  EXPECT_EQ(save_rolling_code_state_file("rolling-code.json", RollingCodeState{}).error(), "滚码状态文件路径无效");
  write_text(dir_.path() / "plain", "");
  const Status blocked = save_rolling_code_state_file(dir_.path() / "plain" / "d" / "rolling-code.json", {});
  EXPECT_TRUE(blocked.error().starts_with("无法创建应用数据目录：")) << blocked.error();
}

// The data folder is absent at the start and must exist once the path has been asked for. Without
// an app handle there is nowhere to look, and the result is an error rather than a relative path.
TEST_F(RollingCodeStoreFile, PathIsInTheDataDirectory) {
  rolling_test::FolderAppHandle app(dir_.path() / "data");
  auto path = rolling_code_state_path(&app);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir_.path() / "data" / "rolling-code.json");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "data"));
  EXPECT_TRUE(rolling_code_state_path(nullptr).error().starts_with("无法定位应用数据目录："));
}

TEST_F(RollingCodeStoreFile, TrackedLoadRemembersTheFile) {
  TaskEditStore edits;
  // The lock comes first because the tracked load records what it saw in the guard, and
  // require_task_write later compares the files with that record.
  auto guard = take_task_edit_lock(edits, dir_.path());
  ASSERT_TRUE(guard) << guard.error();
  write_text(path_, state_text(""));
  auto state = load_rolling_code_state_tracked(*guard, path_);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(guard->fingerprints().count(path_), 1u);
  EXPECT_TRUE(require_task_write(*guard));
  // This text reads as the same state as the first one, since a null pending is none. The write is
  // still refused, so it is the file that is compared and not the state read from it.
  write_text(path_, state_text("", R"(,"pending":null)"));  // changed by someone else
  EXPECT_EQ(require_task_write(*guard).error(), kTaskRefreshRequiredMessage);
}

}  // namespace
}  // namespace pelk
