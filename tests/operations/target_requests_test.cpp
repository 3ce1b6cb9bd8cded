/*
 * Hands literal JSON texts to the request readers and checks either the record that comes back or
 * the exact text of the refusal, without starting a process. parse() turns a text into Json, a
 * reader turns that into a Result, and error_of() takes the message out of a failed one. Refusals
 * are compared as whole strings, so the wording and the choice of which fault is reported first
 * are both fixed here. The last tests go the other way and compare the written JSON as text, which
 * also fixes the order of its members.
 */
#include "operations/target_requests.hpp"

#include <string>

#include <gtest/gtest.h>

namespace pelk {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// Gives the message of a refused reading. The check is non-fatal, so a reading that wrongly
// succeeds is reported here and then yields "<read>", which makes the caller's comparison fail too
// without asking a successful result for its error.
template <typename T>
std::string error_of(const Result<T>& result) {
  EXPECT_FALSE(result.ok());
  return result.ok() ? std::string("<read>") : result.error();
}

// Holds just the two ids and the regions, so whatever else the record contains after reading must
// come from the reader's defaults.
const char* kMinimalRead = R"({"deviceId":"d","chipId":"c","regions":["flash"]})";

TEST(ReadTargetRequestReader, MinimalObjectTakesDefaults) {
  auto read = read_read_target_request(parse(kMinimalRead));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->protocol, "ISP");
  EXPECT_EQ(read->regions, std::vector<std::string>{"flash"});
  // The five optionals are joined with ||, so a single one that is set fails the line, but the
  // failure does not say which.
  EXPECT_FALSE(read->isp_clock_khz || read->icsp_clock_khz || read->target_voltage || read->vpp_voltage || read->power);
}

// Each row: a request text and the message its reading must fail with (empty: must read).
struct ReadCase {
  // Becomes the suffix of the test's name, so it has to be unique in the table and made of letters
  // and digits.
  const char* name;
  const char* json;
  const char* message;
};

class ReadTargetRequestCases : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadTargetRequestCases, ReadOrRefuse) {
  auto read = read_read_target_request(parse(GetParam().json));
  // An empty message selects the row's success path; the reader's own error is printed if the text
  // is refused after all.
  if (std::string(GetParam().message).empty()) {
    EXPECT_TRUE(read.ok()) << read.error();
  } else {
    EXPECT_EQ(error_of(read), GetParam().message);
  }
}

// Several rows fix which fault wins. With chipId missing and ispClockKhz a string, the bad member
// is reported, not the absence. With both clocks bad, "b" is quoted although ispClockKhz comes
// first in the text, because "ic" sorts before "is". The largest clock is 4294967295, and one more
// is a value error, while 250.0 is a type error although it is whole. Null means "not given" for a
// clock but is refused for the protocol. In the array form four elements are enough, three end
// before the regions, and ten exceed the nine members.
INSTANTIATE_TEST_SUITE_P(
    Members, ReadTargetRequestCases,
    testing::Values(
        ReadCase{"MissingRegions", R"({"deviceId":"d","chipId":"c"})", "missing field `regions`"},
        ReadCase{"BothIdsMissingNamesDeviceId", R"({"regions":[]})", "missing field `deviceId`"},
        ReadCase{"PresentBadMemberBeforeMissing", R"({"deviceId":"d","regions":[],"ispClockKhz":"x"})",
                 "invalid type: string \"x\", expected u32"},
        ReadCase{"ByteOrderPicksIcspFirst",
                 R"({"deviceId":"d","chipId":"c","regions":[],"ispClockKhz":"a","icspClockKhz":"b"})",
                 "invalid type: string \"b\", expected u32"},
        ReadCase{"ClockNullIsNotGiven", R"({"deviceId":"d","chipId":"c","regions":[],"ispClockKhz":null})", ""},
        ReadCase{"ClockMaxU32", R"({"deviceId":"d","chipId":"c","regions":[],"ispClockKhz":4294967295})", ""},
        ReadCase{"ClockAboveU32", R"({"deviceId":"d","chipId":"c","regions":[],"ispClockKhz":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"ClockNegative", R"({"deviceId":"d","chipId":"c","regions":[],"ispClockKhz":-1})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"ClockFraction", R"({"deviceId":"d","chipId":"c","regions":[],"ispClockKhz":250.0})",
                 "invalid type: floating point `250.0`, expected u32"},
        ReadCase{"PowerText", R"({"deviceId":"d","chipId":"c","regions":[],"power":"external"})",
                 "invalid type: string \"external\", expected struct PowerSettings"},
        ReadCase{"ProtocolNull", R"({"deviceId":"d","chipId":"c","regions":[],"protocol":null})",
                 "invalid type: null, expected a string"},
        ReadCase{"RegionNotText", R"({"deviceId":"d","chipId":"c","regions":["flash",3]})",
                 "invalid type: integer `3`, expected a string"},
        ReadCase{"UnknownMemberIgnored", R"({"deviceId":"d","chipId":"c","regions":[],"allowIdentityMismatch":7})",
                 ""},
        ReadCase{"WrongKind", R"("read")", "invalid type: string \"read\", expected struct ReadTargetRequest"},
        ReadCase{"ArrayWithEmptyRegions", R"(["d","c","ISP",[]])", ""},
        ReadCase{"ArrayWithoutRegions", R"(["d","c","ISP"])",
                 "invalid length 3, expected struct ReadTargetRequest with 9 elements"},
        ReadCase{"ArrayTooLong", R"(["d","c","ISP",[],null,null,null,null,null,null])",
                 "invalid length 10, expected fewer elements in array"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The JSON integer 5 has to arrive as a float; 5.0 is exact in binary, so plain equality is
// enough.
TEST(ReadTargetRequestReader, IntegerVoltageReadsAsFloatAndNullIsNotGiven) {
  auto read = read_read_target_request(
      parse(R"({"deviceId":"d","chipId":"c","regions":[],"targetVoltage":5,"vppVoltage":null})"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->target_voltage, 5.0F);
  EXPECT_FALSE(read->vpp_voltage);
}

// An empty object and null are different requests: the first gives power settings filled with
// defaults, the second gives no settings at all.
TEST(ReadTargetRequestReader, PowerObjectEmptyGivesDefaultsAndNullGivesNone) {
  auto empty = read_read_target_request(parse(R"({"deviceId":"d","chipId":"c","regions":[],"power":{}})"));
  ASSERT_TRUE(empty.ok());
  // Comparing the optional with a plain value is false when the optional is empty, so this checks
  // presence and defaults together.
  EXPECT_EQ(empty->power, PowerSettings{});
  auto none = read_read_target_request(parse(R"({"deviceId":"d","chipId":"c","regions":[],"power":null})"));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->power);
}

// The text gives deviceId as "a" and later as "b"; the reading must succeed with "b" instead of
// refusing the repetition.
TEST(ReadTargetRequestReader, MemberNamedTwiceKeepsLaterValue) {
  auto read = read_read_target_request(parse(R"({"deviceId":"a","chipId":"c","regions":[],"deviceId":"b"})"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->device_id, "b");
}

// Leaving the member out means true, but an explicit null is an error, so null can't stand for
// either choice.
TEST(TargetActionRequestReader, PreserveEepromDefaultsTrueAndRefusesNull) {
  auto absent = read_target_action_request(parse(R"({"deviceId":"d","chipId":"c"})"));
  ASSERT_TRUE(absent.ok());
  EXPECT_TRUE(absent->preserve_eeprom);
  EXPECT_FALSE(absent->allow_identity_mismatch);
  EXPECT_EQ(error_of(read_target_action_request(parse(R"({"deviceId":"d","chipId":"c","preserveEeprom":null})"))),
            "invalid type: null, expected a boolean");
}

// Adjacent literals form one object. Its members stand in the order the region writer uses,
// because a later test compares the written text with this one; moving a member here breaks that
// test. The end address is inclusive: two bytes from 0 end at 1.
const char* kRegion =
    R"({"id":"flash","kind":"flash","sourceId":"s","sourceName":"n","size":2,"validLength":2,"crc32":"0000ABCD",)"
    R"("startAddress":0,"endAddress":1,"data":"AAE=","enabled":true,"dangerous":false})";

// Each of the two requests lacks one required member, so the message can only name that one. An
// empty region list counts as given.
TEST(FirmwareActionRequestReader, RequiresBothFlagsThenRegions) {
  EXPECT_EQ(error_of(read_firmware_action_request(parse(R"({"deviceId":"d","chipId":"c","verifyAfterWrite":true,"regions":[]})"))),
            "missing field `eraseBeforeWrite`");
  EXPECT_EQ(error_of(read_firmware_action_request(
                parse(R"({"deviceId":"d","chipId":"c","eraseBeforeWrite":true,"verifyAfterWrite":true})"))),
            "missing field `regions`");
}

TEST(FirmwareActionRequestReader, RegionWithoutDangerousIsRefused) {
  Json request = parse(R"({"deviceId":"d","chipId":"c","eraseBeforeWrite":true,"verifyAfterWrite":false})");
  Json region = parse(kRegion);
  // The region is otherwise complete. The message from inside the list comes out bare, without the
  // region's index or the name of the list.
  region.erase("dangerous");
  request["regions"] = Json::array({region});
  EXPECT_EQ(error_of(read_firmware_action_request(request)), "missing field `dangerous`");
}

TEST(FirmwareActionRequestReader, ReadsRegionsAndKeepsTheRollingCodeValue) {
  Json request = parse(R"({"deviceId":"d","chipId":"c","eraseBeforeWrite":true,"verifyAfterWrite":false})");
  request["regions"] = Json::array({parse(kRegion)});
  request["rollingCode"] = parse(R"({"profileId":"p","revision":1})");
  auto read = read_firmware_action_request(request);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->regions.size(), 1U);
  EXPECT_EQ(read->regions[0].crc32, "0000ABCD");
  // The request doesn't mention the EEPROM, so this is the default, the same as for the plain
  // target action.
  EXPECT_TRUE(read->preserve_eeprom);
  ASSERT_TRUE(read->rolling_code);
  // The reference is kept as JSON and looked up by its original key, not turned into a record with
  // fields of its own.
  EXPECT_EQ((*read->rolling_code)["profileId"], "p");

  // Changes one member of the request that was just accepted, so the refusal can only come from
  // it: the kind of the value is checked even though its content is kept as it came.
  request["rollingCode"] = 5;
  EXPECT_EQ(error_of(read_firmware_action_request(request)),
            "invalid type: integer `5`, expected struct RollingCodeReference");
}

// 65535 is the largest value sixteen bits hold and must pass; 65536 is refused as a value out of
// range, not as a wrong type.
TEST(WriteConfigRequestReader, ValueWidthsAreSixteenBits) {
  const char* accepted = R"({"deviceId":"d","chipId":"c","values":[{"id":"lfuse","oldValue":65535,"newValue":0}]})";
  auto read = read_write_config_request(parse(accepted));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->values, (std::vector<ConfigValueRequest>{{"lfuse", 65535, 0}}));
  const char* refused = R"({"deviceId":"d","chipId":"c","values":[{"id":"lfuse","oldValue":65536,"newValue":0}]})";
  EXPECT_EQ(error_of(read_write_config_request(parse(refused))), "invalid value: integer `65536`, expected u16");
  // A value may also come as an array, read by position: id, then old value, then new value.
  const char* array_form = R"({"deviceId":"d","chipId":"c","values":[["hfuse",1,2]]})";
  auto from_array = read_write_config_request(parse(array_form));
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  EXPECT_EQ(from_array->values, (std::vector<ConfigValueRequest>{{"hfuse", 1, 2}}));
}

// Only modifiedAt is missing. The empty data string counts as present, or the message would name
// data instead.
TEST(InspectFirmwareRequestReader, AllMembersRequired) {
  EXPECT_EQ(error_of(read_inspect_firmware_request(
                parse(R"({"sourceId":"s","chipId":"c","name":"n","format":"HEX","assignment":"auto","data":""})"))),
            "missing field `modifiedAt`");
}

TEST(RegionRecords, SnapshotWrittenAndReadBackIsUnchanged) {
  // Filled by position, so the order of the struct's fields matters. Size 4 and valid length 2
  // differ, which makes a swap of the two visible in the written text.
  const MemoryRegionSnapshot snapshot{"flash", "FLASH", "flash", 4, 2, "01020304", "AAECAw=="};
  const Json written = memory_region_snapshot_json(snapshot);
  EXPECT_EQ(written.dump(),
            R"({"id":"flash","label":"FLASH","kind":"flash","size":4,"validLength":2,"crc32":"01020304","data":"AAECAw=="})");
  // Goes through the text again instead of passing the written value on, so the round trip covers
  // what a receiver would actually parse.
  auto back = read_memory_region_snapshot(Json::parse(written.dump()));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, snapshot);
}

TEST(RegionRecords, FirmwareRegionTableOrderAndSortedTree) {
  auto region = read_firmware_region(parse(kRegion));
  ASSERT_TRUE(region.ok()) << region.error();
  EXPECT_EQ(firmware_region_json(*region).dump(), parse(kRegion).dump());
  // The tree form sorts its keys, so crc32 comes first and dangerous second, whereas the table
  // form above starts with id. The 30 characters end right after the word dangerous, before its
  // closing quote.
  EXPECT_EQ(firmware_region_tree(*region).dump().substr(0, 30), R"({"crc32":"0000ABCD","dangerous)");
}

// No value and a JSON null are treated alike: the rollingCode key is left out, not written as
// null.
TEST(RegionRecords, ProgramResultWithoutRollingCodeIsEmptyObject) {
  EXPECT_EQ(program_target_result_json(std::nullopt).dump(), "{}");
  EXPECT_EQ(program_target_result_json(Json(nullptr)).dump(), "{}");
  EXPECT_EQ(program_target_result_json(parse(R"({"value":"1"})")).dump(), R"({"rollingCode":{"value":"1"}})");
}

}  // namespace
}  // namespace pelk
