/*
 * Checks how update manifests and single artifacts are read from JSON text and written back. Two
 * helpers build valid text from raw fragments, and the tests put one deviation into it: a wrong
 * number kind, a duplicate or missing member, extra nesting or an unknown member. Refusals are
 * compared by the start of their message, and accepted records by their fields or their exact
 * written text.
 */
#include "updates/update_manifest.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace pelk {
namespace {

// Both arguments are pasted in as raw text, so a test can write duplicates and number spellings
// that a JSON object could not hold. Extra members go before the closing brace and must start with
// a comma.
std::string artifact_text(const std::string& metadata = R"({"b":1,"a":2})", const std::string& extra = "") {
  return R"({"id":"app","kind":"application","version":"1.1.26","url":"https://u.test/a","size":3,)"
         R"("sha256":"AB","keyId":"k","signature":"s","signaturePayloadVersion":2,"metadataSha256":"m",)"
         R"("metadata":)" + metadata + R"(,"releaseNotes":"n","publishedAt":"p")" + extra + "}";
}

std::string manifest_text(const std::string& artifacts) {
  return R"({"schemaVersion":1,"channel":"stable","platform":"linux-x64","generatedAt":"t","artifacts":)" + artifacts + "}";
}

// The metadata text has "a" twice and the later value wins. 18446744073709551615 is the largest
// 64-bit unsigned value, so a signed or floating reading would not hold it exactly.
TEST(UpdateManifest, ReadsSlotsAndKeepsMetadataByKeyWithNumberKinds) {
  auto manifest = read_update_manifest(manifest_text(
      R"({"application":)" + artifact_text(R"({"z":-0,"b":2.50,"a":"\u00e9","n":-3,"u":18446744073709551615,"a":"last"})") +
      R"(,"devicePackage":null})"));
  ASSERT_TRUE(manifest) << manifest.error();
  ASSERT_TRUE(manifest->artifacts.application);
  EXPECT_FALSE(manifest->artifacts.device_package);
  EXPECT_FALSE(manifest->artifacts.programmer_firmware);
  const auto& metadata = manifest->artifacts.application->metadata;
  EXPECT_EQ(metadata["a"], "last");
  EXPECT_TRUE(metadata["b"].is_number_float());
  EXPECT_EQ(metadata["b"].get<double>(), 2.5);
  EXPECT_TRUE(metadata["n"].is_number_integer());
  EXPECT_TRUE(metadata["u"].is_number_unsigned());
  // An integer zero has no sign, so -0 has to be kept as a floating number for the sign to
  // survive.
  EXPECT_TRUE(metadata["z"].is_number_float());
  EXPECT_TRUE(std::signbit(metadata["z"].get<double>()));
  // The text starts with "z", but iteration starts with "a": members are held in key order, not in
  // the order of the text.
  EXPECT_EQ(metadata.begin().key(), "a");
}

TEST(UpdateManifest, RefusesWhatIsNotAManifest) {
  // 256 and -1 are whole numbers outside the accepted range, while 1.0 is refused for its kind
  // although it equals 1. The array forms show that a record may also be given by position, where
  // both four and six elements are refused because five are needed.
  const struct {
    std::string text;
    std::string message_start;
  } cases[] = {
      {manifest_text(R"({"application":{}})"), "missing field `id`"},
      {manifest_text(R"({"application":)" + artifact_text("null") + "}") + " {}", "trailing characters"},
      {R"({"schemaVersion":256,"channel":"stable","platform":"p","generatedAt":"t","artifacts":{}})", "invalid value"},
      {R"({"schemaVersion":1.0,"channel":"stable","platform":"p","generatedAt":"t","artifacts":{}})", "invalid type"},
      {R"({"schemaVersion":-1,"channel":"stable","platform":"p","generatedAt":"t","artifacts":{}})", "invalid value"},
      {R"({"schemaVersion":1,"schemaVersion":1,"channel":"stable","platform":"p","generatedAt":"t","artifacts":{}})",
       "duplicate field `schemaVersion`"},
      {R"([1,"stable","p","t"])", "invalid length 4, expected struct UpdateManifest with 5 elements"},
      {R"([1,"stable","p","t",{},6])", "invalid length"},
      {R"("text")", "invalid type: string \"text\", expected struct UpdateManifest"},
      {manifest_text(R"({"application":)" + artifact_text(R"({})", R"(,"size":4)") + "}"), "duplicate field `size`"},
  };
  for (const auto& c : cases) {
    auto manifest = read_update_manifest(c.text);
    ASSERT_FALSE(manifest) << c.text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the rest of the message stays open.
    EXPECT_EQ(manifest.error().rfind(c.message_start, 0), 0u) << manifest.error();
  }
}

TEST(UpdateManifest, ArtifactFieldsOfTheWrongWidthAreRefused) {
  for (const std::string& bad : {std::string(R"(,"size":1.0)"), std::string(R"(,"size":-1)"),
                                 std::string(R"(,"signaturePayloadVersion":300)")}) {
    std::string text = artifact_text();
    // Takes the member's name out of the fragment: from ,"size":1.0 it skips the comma and the
    // quote and stops before the next quote, giving size.
    const std::string key = bad.substr(2, bad.find('"', 2) - 2);
    // Replace the member in place so that it is not a duplicate.
    const auto at = text.find("\"" + key + "\":");
    // The value ends at the next comma, which holds because the replaced members are plain numbers
    // with another member after them. Thus "size":3 becomes "size":1.0.
    const auto end = text.find(',', at);
    text.replace(at, end - at, bad.substr(1));
    EXPECT_FALSE(read_update_artifact(text)) << text;
  }
  auto missing_metadata = artifact_text();
  // The erased length counts the helper's default metadata and the comma after it, so what remains
  // is valid JSON. Changing that default means changing this text too.
  missing_metadata.erase(missing_metadata.find(R"("metadata":)"), std::string(R"("metadata":{"b":1,"a":2},)").size());
  auto read = read_update_artifact(missing_metadata);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().rfind("missing field `metadata`", 0), 0u);
  // A metadata of null counts as present, unlike the missing member above.
  EXPECT_TRUE(read_update_artifact(artifact_text("null")));
}

TEST(UpdateManifest, NestingIsLimitedTo128Levels) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The artifact record is the first level: 127 arrays inside it make 128.
  EXPECT_TRUE(read_update_artifact(artifact_text(nested(127))));
  // One array more makes 129 levels with the record, which is past the limit.
  EXPECT_FALSE(read_update_artifact(artifact_text(nested(128))));
}

TEST(UpdateManifest, ArtifactWrittenBackCompactInOrderWithoutUnknownMembers) {
  auto artifact = read_update_artifact(artifact_text(R"({"z":1,"a":[2.5,256.0,null]})", R"(,"extra":{"x":1})"));
  ASSERT_TRUE(artifact) << artifact.error();
  const std::string written = write_update_artifact_json(*artifact);
  // Metadata comes back in key order, "a" before "z", 256.0 keeps its decimal part, and the
  // unknown member "extra" is gone.
  EXPECT_EQ(written,
            R"({"id":"app","kind":"application","version":"1.1.26","url":"https://u.test/a","size":3,"sha256":"AB",)"
            R"("keyId":"k","signature":"s","signaturePayloadVersion":2,"metadataSha256":"m",)"
            R"("metadata":{"a":[2.5,256.0,null],"z":1},"releaseNotes":"n","publishedAt":"p"})");
  // Reading the written text again must give an equal record, so nothing the record holds is lost
  // in writing.
  auto again = read_update_artifact(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *artifact);
}

TEST(UpdateManifest, PositionalArtifactAndEmptySlotsAsNull) {
  // The thirteen elements stand in the same order as the members of the written object, with null
  // in the place of the metadata.
  auto artifact = read_update_artifact(
      R"(["id","programmer-firmware","1.0.5","https://u.test/f",4,"ab","k","s",2,"m",null,"n","p"])");
  ASSERT_TRUE(artifact) << artifact.error();
  EXPECT_EQ(artifact->kind, "programmer-firmware");
  UpdateManifest manifest;
  manifest.artifacts.programmer_firmware = *artifact;
  const auto json = update_manifest_json(manifest);
  // An empty slot is written as an explicit null and not left out.
  EXPECT_TRUE(json["artifacts"]["application"].is_null());
  EXPECT_EQ(json["artifacts"]["programmerFirmware"]["version"], "1.0.5");
}

}  // namespace
}  // namespace pelk
