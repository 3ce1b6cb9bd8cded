/*
 * Checks the JSON boundary of the rolling code preview: requests are read from JSON text and
 * previews are written back as text. The reading test appends members to one fixed profile and
 * compares either the parsed parts or the exact error message. The writing tests start from a
 * hand-filled preview, so no planning runs and a failure points at the conversion itself.
 */
#include "rolling/rolling_code_preview_records.hpp"

#include <string>

#include <gtest/gtest.h>

#include "common/json_write.hpp"

namespace pelk {
namespace {

// Leaves out keepOnFailure and picFlashMode, so the successful reads below also show that a
// profile may omit them.
const char* kProfile = R"({"schemaVersion":1,"id":"t","chipId":"c","enabled":true,"memory":"flash",
  "startAddress":0,"startValue":"1","increment":"1","totalCount":"10","usedCount":"0","revision":2,
  "encoding":{"kind":"binary","widthBytes":2,"byteOrder":"little"},"updatedAt":5})";

const char* kRegion = R"({"id":"flash","kind":"flash","sourceId":"s","sourceName":"a.hex","size":4,
  "validLength":4,"crc32":"00000000","startAddress":0,"endAddress":3,"data":"AAECAw==","enabled":true,
  "dangerous":false})";

// The members are pasted straight after the profile object, so a non-empty argument must begin
// with a comma.
std::string request(const std::string& members) {
  return std::string(R"({"profile":)") + kProfile + members + "}";
}

TEST(PreviewRequestReading, CountAndRegions) {
  // An absent count and a null count both read as no value, while a missing region list is an
  // error. The last row gives the request as an array, with profile and regions by position.
  const struct {
    std::string json;
    const char* message;  // empty: reads
    std::optional<std::uint64_t> count;
    std::size_t regions;
  } cases[] = {
      {request(R"(,"regions":[])"), "", std::nullopt, 0},
      {request(R"(,"regions":[],"count":null)"), "", std::nullopt, 0},
      {request(std::string(R"(,"regions":[)") + kRegion + R"(],"count":9)"), "", 9, 1},
      {request(""), "missing field `regions`", std::nullopt, 0},
      {request(R"(,"regions":[],"count":-1)"), "invalid value: integer `-1`, expected u64", std::nullopt, 0},
      {request(R"(,"regions":[],"count":"5")"), "invalid type: string \"5\", expected u64", std::nullopt, 0},
      {request(R"(,"regions":[{"id":"flash"}])"), "missing field `kind`", std::nullopt, 0},
      {R"({"regions":[]})", "missing field `profile`", std::nullopt, 0},
      {std::string("[") + kProfile + ",[]]", "", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto read = read_rolling_code_preview_request(Json::parse(c.json));
    if (std::string(c.message).empty()) {
      ASSERT_TRUE(read.ok()) << c.json << " -> " << read.error();
      EXPECT_EQ(read->count, c.count) << c.json;
      EXPECT_EQ(read->regions.size(), c.regions) << c.json;
      EXPECT_EQ(read->profile.revision, 2U);
    } else {
      // An unexpected success is shown as "<read>", so error() is not called on a result that
      // holds a value.
      EXPECT_EQ(read ? std::string("<read>") : read.error(), c.message) << c.json;
    }
  }
}

RollingCodePreview sample_preview() {
  RollingCodePreview preview;
  preview.profile_id = "t";
  preview.revision = 2;
  preview.memory = "eeprom";
  preview.address_unit = "byte";
  preview.start_address = 16;
  preview.end_address = 17;
  preview.location_count = 2;
  preview.remaining_count = "10";
  preview.values = {{"1", "0x0001", "01 00", "01 00"}};
  preview.conflicts = {{16, "0x12", "0x01"}};
  // Set although the expected JSON has no member for it, which shows that the placement stays out
  // of the written text.
  preview.first_placement = RollingCodePlacement{};
  return preview;
}

TEST(PreviewWriting, MembersInOrderTokenOnlyWhenPresent) {
  RollingCodePreview preview = sample_preview();
  const std::string without_token =
      R"({"profileId":"t","revision":2,"memory":"eeprom","addressUnit":"byte","startAddress":16,"endAddress":17,)"
      R"("locationCount":2,"remainingCount":"10","exhausted":false,)"
      R"("values":[{"value":"1","displayValue":"0x0001","payloadHex":"01 00","storageHex":"01 00"}],)"
      R"("conflicts":[{"address":16,"originalHex":"0x12","replacementHex":"0x01"}])";
  EXPECT_EQ(json_write::compact(rolling_code_preview_json(preview)), without_token + "}");
  // Sixty-four characters, the length of a SHA-256 hash in hex. The member comes last, after the
  // conflicts.
  preview.conflict_token = std::string(64, 'a');
  EXPECT_EQ(json_write::compact(rolling_code_preview_json(preview)),
            without_token + R"(,"conflictToken":")" + std::string(64, 'a') + "\"}");
}

TEST(PreviewWriting, ExhaustedPreviewHasEmptyLists) {
  RollingCodePreview preview = sample_preview();
  preview.exhausted = true;
  preview.remaining_count = "0";
  preview.values.clear();
  preview.conflicts.clear();
  preview.first_placement.reset();
  // Empty lists must still be written as arrays, because at() throws when a member is missing.
  const Json json = rolling_code_preview_json(preview);
  EXPECT_EQ(json.at("values"), Json::array());
  EXPECT_EQ(json.at("conflicts"), Json::array());
  EXPECT_EQ(json.at("remainingCount"), "0");
  EXPECT_FALSE(json.contains("conflictToken"));
}

}  // namespace
}  // namespace pelk
