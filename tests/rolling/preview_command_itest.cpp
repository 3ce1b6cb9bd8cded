// `preview_rolling_code` through pelk-headless: the preview the rolling-code page shows, in its
// member order, with the conflict token when the value would overwrite firmware data; the
// argument and planning errors as the page receives them; nothing written to the data folder.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "support/headless_instance.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

using json = nlohmann::ordered_json;

using Headless = testing_support::BasicHeadlessInstance<json>;

/// A 2-byte value 0x1234 in the EEPROM of the atmega328pb entry at 16.
json profile() {
  return json::parse(R"({"schemaVersion":1,"id":"task-1","chipId":"ATmega328PB","enabled":true,"memory":"eeprom",
    "startAddress":16,"startValue":"4660","increment":"1","totalCount":"100","usedCount":"0","keepOnFailure":false,
    "revision":3,"encoding":{"kind":"binary","widthBytes":2,"byteOrder":"big"},"picFlashMode":"retlw",
    "updatedAt":1700000000000,"unknownMember":[1,2]})");
}

/// 16 erased bytes, then AB 34: the first byte of the value would overwrite 0xAB.
json eeprom_region() {
  return json::parse(R"({"id":"eeprom","kind":"eeprom","sourceId":"src","sourceName":"fw.eep","size":18,
    "validLength":18,"crc32":"00000000","startAddress":0,"endAddress":17,"data":"/////////////////////6s0",
    "enabled":true,"dangerous":false})");
}

TEST(PreviewRollingCode, AnswersThePreviewAndTheErrorsOfThePage) {
  testing_support::TempDir dir("pelk-preview-");
  const auto data = dir.path() / "data";
  Headless host(data);

  // A conflict: the token binds the profile as read (chip reference and all) and the regions.
  json reply = host.call("preview_rolling_code",
                         {{"request", {{"profile", profile()}, {"regions", {eeprom_region()}}, {"count", 2}}}});
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(reply["result"].dump(),
            R"({"profileId":"task-1","revision":3,"memory":"eeprom","addressUnit":"byte","startAddress":16,)"
            R"("endAddress":17,"locationCount":2,"remainingCount":"100","exhausted":false,)"
            R"("values":[{"value":"4660","displayValue":"0x1234","payloadHex":"12 34","storageHex":"12 34"},)"
            R"({"value":"4661","displayValue":"0x1235","payloadHex":"12 35","storageHex":"12 35"}],)"
            R"("conflicts":[{"address":16,"originalHex":"0xAB","replacementHex":"0x12"}],)"
            R"("conflictToken":"41581214727a4bad63865d911d2c7fe9ffbd72df1ee78043bfcf85f9406f1834"})");

  // No firmware, count null: five values, no token member at all.
  reply = host.call("preview_rolling_code", {{"request", {{"profile", profile()}, {"regions", json::array()}, {"count", nullptr}}}});
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(reply["result"]["values"].size(), 5u);
  EXPECT_EQ(reply["result"]["conflicts"], json::array());
  EXPECT_FALSE(reply["result"].contains("conflictToken"));

  // Planning errors come through unchanged.
  json bad = profile();
  bad["increment"] = "0";
  reply = host.call("preview_rolling_code", {{"request", {{"profile", bad}, {"regions", json::array()}}}});
  EXPECT_EQ(reply.value("ok", true), false);
  EXPECT_EQ(reply.value("error", ""), "递增量必须为 1-255");

  // Argument errors name the argument and the command.
  reply = host.call("preview_rolling_code", json::object());
  EXPECT_EQ(reply.value("error", ""),
            "invalid args `request` for command `preview_rolling_code`: "
            "command preview_rolling_code missing required key request");
  reply = host.call("preview_rolling_code", {{"request", {{"profile", profile()}}}});
  EXPECT_EQ(reply.value("error", "").rfind("invalid args `request` for command `preview_rolling_code`: missing field "
                                           "`regions`",
                                           0),
            0u)
      << reply.dump();

  EXPECT_EQ(host.end(), 0);
  // Planning touches no file: the data folder holds nothing of the rolling codes.
  EXPECT_FALSE(std::filesystem::exists(data / "rolling-code.json"));
}

}  // namespace
}  // namespace pelk
