// The typed reading of the catalog document: defaults, optional fields, widths, repeated keys,
// the array form, and the same records read from a parsed value.

#include "catalog/catalog_reader.hpp"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "catalog_fixture.hpp"

namespace pelk {
namespace {

// A document with one device; `device_tail` goes after its required members.
std::string one_device(const std::string& device_tail,
                       const std::string& region = R"({"id": "flash", "size": 2, "writable": true})",
                       const std::string& electrical = "{}") {
  // The region text lands inside memoryRegions, and device_tail goes right before the closing
  // brace of the device. The tail must therefore be empty or begin with a comma.
  return R"({"version": "1.0.0", "devices": [{"id": "d", "name": "D", "platform": "pic",
    "identity": {"kind": "none", "address": null, "value": null, "mask": null},
    "backend": {"kind": "pic-icsp", "partId": "P"}, "memoryRegions": [)" +
         region + R"(], "electrical": )" + electrical + device_tail + "}]}";
}

// Repeats the default region of one_device, because a caller that sets the third argument has to
// pass the second as well.
const std::string kRegion = R"({"id": "flash", "size": 2, "writable": true})";

std::string with_electrical(const std::string& electrical) { return one_device("", kRegion, electrical); }

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. When the reading
// fails or gives no device, the failure is recorded where there is an error, and the caller goes
// on with a default device.
CatalogDevice read_device(const std::string& text) {
  auto root = read_catalog_root(text);
  EXPECT_TRUE(root.ok()) << root.error();
  return root.ok() && !root->devices.empty() ? root->devices.front() : CatalogDevice{};
}

// An unexpected success records a failure and returns an empty text, which matches none of the
// expected prefixes.
std::string read_error(const std::string& text) {
  auto root = read_catalog_root(text);
  EXPECT_FALSE(root.ok());
  return root.ok() ? std::string() : root.error();
}

// With start position 0, rfind can match at the beginning and nowhere else, so the rest of the
// text is not searched.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(CatalogReader, FixtureReadsEveryRecord) {
  auto root = read_catalog_root(testing::fixture_text());
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(root->version, "1.1.0");
  ASSERT_EQ(root->devices.size(), 3u);
  const CatalogDevice& pic = root->devices[1];
  EXPECT_EQ(pic.identity.kind, "chipId");
  EXPECT_EQ(pic.identity.address, 0x8006u);
  EXPECT_EQ(pic.identity.value, 0x2700);
  EXPECT_EQ(pic.backend.part_id, "PIC12F1822");
  // Must hold before the regions are reached by position below.
  ASSERT_EQ(pic.memory_regions.size(), 6u);
  EXPECT_EQ(pic.memory_regions[0].bytes_per_location, 2u);
  EXPECT_EQ(pic.memory_regions[0].implemented_bits, 14);
  // Goes with the 14 implemented bits above: 2^14 - 1 = 0x3FFF.
  EXPECT_EQ(pic.memory_regions[0].erased_value, 0x3FFFu);
  ASSERT_TRUE(pic.configuration);
  EXPECT_EQ(pic.configuration->registers[0].fields[1].options[1].value, 0x80u);
  EXPECT_EQ(pic.electrical.vpp_max, 9.0f);
  EXPECT_TRUE(pic.programming.supports_program_memory_read);
  EXPECT_EQ(root->devices[2].programming.osccal_word_addresses, std::vector<std::uint64_t>{255});
}

// The document has no aliases, configuration or programming member and an empty electrical object,
// so these values come from the records' own defaults.
TEST(CatalogReader, AbsentRecordsTakeTheirDefaults) {
  const CatalogDevice device = read_device(one_device(""));
  EXPECT_TRUE(device.aliases.empty());
  EXPECT_FALSE(device.configuration);
  EXPECT_FALSE(device.programming.supports_program_memory_read);
  EXPECT_TRUE(device.programming.osccal_word_addresses.empty());
  // Exact comparison works because the default is the same float as the literal 1.8f.
  EXPECT_EQ(device.electrical.vcc_min, 1.8f);
  EXPECT_EQ(device.electrical.vcc_max, 5.5f);
  EXPECT_FALSE(device.electrical.vpp_max);
  // A region with only its required members.
  const CatalogMemoryRegion& region = device.memory_regions.at(0);
  EXPECT_EQ(region.start_address, 0u);
  EXPECT_EQ(region.location_count, 0u);
  EXPECT_EQ(region.bytes_per_location, 1u);
  EXPECT_EQ(region.address_unit, "");
  EXPECT_EQ(region.implemented_bits, 8);
  EXPECT_EQ(region.erased_value, 255u);
  // A "none" identity.
  EXPECT_FALSE(device.identity.address);
  // The identity value is kept as raw JSON, so a null in the document shows up as a JSON null,
  // whereas a null address or mask becomes an empty optional.
  EXPECT_TRUE(device.identity.value.is_null());
  EXPECT_FALSE(device.identity.mask);
}

// For configuration, vppMax and implementedMask a null means the same as leaving the member out.
// That does not hold for members with a plain default: a null vccMin or programming is refused in
// the width test further down.
TEST(CatalogReader, OptionalAndDefaultedMembers) {
  EXPECT_FALSE(read_device(one_device(R"(, "configuration": null)")).configuration);
  EXPECT_TRUE(read_device(one_device(R"(, "programming": {"interfaces": ["isp"]})")).programming.osccal_word_addresses.empty());
  EXPECT_FALSE(read_device(with_electrical(R"({"vppMax": null})")).electrical.vpp_max);
  // A float member accepts a number written as an integer; the reverse, 2.0 for an integer member,
  // is refused.
  EXPECT_EQ(read_device(with_electrical(R"({"vccMin": 3})")).electrical.vcc_min, 3.0f);
  EXPECT_EQ(read_device(with_electrical(R"({"vccMin": 1.8})")).electrical.vcc_min, 1.8f);

  // Holds the configuration by value, because the device it is taken from is a temporary that ends
  // with this statement.
  const auto reg = read_device(one_device(R"(, "configuration": {"registers": [{"id": "c"}, {"id": "d", "implementedMask": null,
      "fields": [{"id": "f"}]}]})")).configuration.value();
  EXPECT_FALSE(reg.registers[0].implemented_mask);
  EXPECT_TRUE(reg.registers[0].fields.empty());
  EXPECT_FALSE(reg.registers[1].implemented_mask);
  EXPECT_EQ(reg.registers[1].fields[0].raw_mask, 0u);
  EXPECT_TRUE(reg.registers[1].fields[0].options.empty());
}

TEST(CatalogReader, MissingRequiredMembers) {
  EXPECT_TRUE(starts_with(read_error(one_device(R"(, "configuration": {"registers": [{"fields": []}]})")),
                          "missing field `id` at line "));
  // The text is 16 characters long, and the place is that of its closing brace: not before the
  // object ends is it known that the member is absent.
  EXPECT_TRUE(starts_with(read_error(R"({"version": "1"})"), "missing field `devices` at line 1 column 16"));
  auto without_value = one_device("");
  // The member must be present even though its value may be null. If the text built by one_device
  // changes and find comes back empty, replace throws instead of quietly leaving the document as
  // it was.
  without_value.replace(without_value.find(R"("value": null, )"), std::strlen(R"("value": null, )"), "");
  EXPECT_TRUE(starts_with(read_error(without_value), "missing field `value`"));
  auto without_kind = one_device("");
  without_kind.replace(without_kind.find(R"("kind": "none", )"), std::strlen(R"("kind": "none", )"), "");
  // Unlike value, a missing kind is no error and reads as an empty text.
  EXPECT_EQ(read_device(without_kind).identity.kind, "");
  EXPECT_TRUE(starts_with(read_error(one_device(R"(, "configuration": {"registers": [{"id": "c", "fields": [{"id": "f",
      "options": [{"name": "ON"}]}]}]})")), "missing field `value`"));
}

// Of the two root members read here, devices is required and version is not.
TEST(CatalogReader, RootWithoutVersionHasEmptyVersion) {
  auto root = read_catalog_root(R"({"devices": []})");
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(root->version, "");
}

// The kind of a number follows from how it is written, so 2.0 and 2e0 are refused for an integer
// although they equal 2. The wrong kind gives "invalid type", and an integer outside the range
// gives "invalid value": 256 is one above the largest u8, and 4294967296 is one above the largest
// u32.
TEST(CatalogReader, NumbersMustFitTheirWidth) {
  // The extra members follow the required ones after a comma, so they are passed without a leading
  // comma.
  const auto region = [](const std::string& members) {
    return one_device("", R"({"id": "flash", "size": 2, "writable": true, )" + members + "}");
  };
  const struct {
    std::string text;
    const char* error;
  } refused[] = {
      {one_device("", R"({"id": "flash", "size": 2.0, "writable": true})"), "invalid type: floating point `2.0`, expected u64"},
      {one_device("", R"({"id": "flash", "size": 2e0, "writable": true})"), "invalid type: floating point `2.0`, expected u64"},
      {one_device("", R"({"id": "flash", "size": -2, "writable": true})"), "invalid value: integer `-2`, expected u64"},
      {region(R"("implementedBits": 256)"), "invalid value: integer `256`, expected u8"},
      {region(R"("erasedValue": 4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {one_device(R"(, "configuration": {"registers": [{"id": "c", "fields": [{"id": "f", "options": [{"name": "A", "value": -1}]}]}]})"),
       "invalid value: integer `-1`, expected u32"},
      {one_device(R"(, "configuration": {"registers": [{"id": "c", "fields": [{"id": "f", "options": [{"name": "A", "value": 0.5}]}]}]})"),
       "invalid type: floating point `0.5`, expected u32"},
      {one_device(R"(, "configuration": {"registers": [{"id": "c", "fields": [{"id": "f", "options": [{"name": "A", "value": 4294967296}]}]}]})"),
       "invalid value: integer `4294967296`, expected u32"},
      {one_device(R"(, "programming": {"osccalWordAddresses": [-1]})"), "invalid value: integer `-1`, expected u64"},
      {one_device(R"(, "programming": {"osccalWordAddresses": [1.5]})"), "invalid type: floating point `1.5`, expected u64"},
      {one_device(R"(, "programming": null)"), "invalid type: null, expected struct CatalogProgramming"},
      {with_electrical(R"({"vccMin": null})"), "invalid type: null, expected f32"},
      {one_device(R"(, "aliases": "x")"), "invalid type: string \"x\", expected a sequence"},
  };
  for (const auto& c : refused) {
    const std::string error = read_error(c.text);
    // Including " at line " in the prefix pins the whole message up to the place; a longer message
    // with the same beginning would fail.
    EXPECT_TRUE(starts_with(error, std::string(c.error) + " at line ")) << error;
  }
  // The largest 64-bit value must arrive unchanged, which would not work by way of a double.
  EXPECT_EQ(read_device(region(R"("startAddress": 18446744073709551615)")).memory_regions[0].start_address,
            18446744073709551615u);
  // The largest u32, one below the value refused in the table.
  EXPECT_EQ(read_device(one_device(R"(, "configuration": {"registers": [{"id": "c", "fields": [{"id": "f",
      "options": [{"name": "A", "value": 4294967295}]}]}]})")).configuration->registers[0].fields[0].options[0].value,
            4294967295u);
}

TEST(CatalogReader, RepeatedKeysInOneObject) {
  // Even with equal values, at the second occurrence.
  const std::string twice = R"({"devices": [{"id": "d", "name": "D", "name": "D"}]})";
  EXPECT_TRUE(starts_with(read_error(twice), "duplicate field `name` at line 1 column "));
  // The same key in two objects is no repeat; an undeclared key may repeat.
  auto root = read_catalog_root(one_device(R"(, "series": 1, "series": 2)"));
  EXPECT_TRUE(root.ok()) << root.error();
}

// The skipped values include nested objects and types that would not fit a record, such as a
// numeric "kind" or a negative "pageSize" in a region. None of them may disturb the members around
// them.
TEST(CatalogReader, UndeclaredKeysAreSkippedWhateverTheyHold) {
  const CatalogDevice device = read_device(one_device(
      R"(, "series": {"nested": [1, {"deep": null}]}, "capabilities": [true, "x"], "label": 5.5)",
      R"({"id": "flash", "size": 2, "writable": true, "label": {"a": []}, "kind": 7, "pageSize": -1})"));
  EXPECT_EQ(device.memory_regions.at(0).size, 2u);
}

// In the array form the position decides the member: the backend kind comes first, then the part
// id. The trailing optional part may be left out, but an empty list lacks the required kind, and a
// third element is one too many.
TEST(CatalogReader, RecordsAsArrays) {
  const auto device_with_backend = [](const std::string& backend) {
    auto text = one_device("");
    // Swaps the backend object of the standard document for the given text; the searched text must
    // match what one_device writes, character for character.
    text.replace(text.find(R"({"kind": "pic-icsp", "partId": "P"})"), std::strlen(R"({"kind": "pic-icsp", "partId": "P"})"), backend);
    return text;
  };
  EXPECT_EQ(read_device(device_with_backend(R"(["pic-icsp", "P"])")).backend.part_id, "P");
  EXPECT_FALSE(read_device(device_with_backend(R"(["pic-icsp"])")).backend.part_id);
  EXPECT_TRUE(starts_with(read_error(device_with_backend("[]")),
                          "invalid length 0, expected struct CatalogBackend with 2 elements at line "));
  EXPECT_TRUE(starts_with(read_error(device_with_backend(R"(["pic-icsp", "P", 1])")),
                          "invalid length 3, expected fewer elements in array at line "));
  EXPECT_TRUE(starts_with(read_error(device_with_backend("7")), "invalid type: integer `7`, expected struct CatalogBackend"));
}

TEST(CatalogReader, OnlyBlanksMayFollowTheRoot) {
  EXPECT_TRUE(read_catalog_root(one_device("") + " \n\t\r\n").ok());
  EXPECT_EQ(read_error(R"({"devices": []})" "\n x"), "trailing characters at line 2 column 2");
}

TEST(CatalogReader, ParsedValueReadsTheSameRecordsWithoutPlaces) {
  const Json value = Json::parse(testing::fixture_text());
  auto from_value = read_catalog_root_from_value(value);
  auto from_text = read_catalog_root(testing::fixture_text());
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  ASSERT_TRUE(from_text.ok());
  // Must hold before the loop, which reads both lists at the same position.
  ASSERT_EQ(from_value->devices.size(), from_text->devices.size());
  for (std::size_t i = 0; i < from_text->devices.size(); ++i) {
    EXPECT_EQ(from_value->devices[i].id, from_text->devices[i].id);
    EXPECT_EQ(from_value->devices[i].identity.value, from_text->devices[i].identity.value);
    EXPECT_EQ(from_value->devices[i].memory_regions.size(), from_text->devices[i].memory_regions.size());
  }
  Json broken = value;
  // Works on a copy, so the parsed value stays whole.
  broken["devices"][0]["memoryRegions"][0].erase("size");
  // Compares the full text: a parsed value no longer knows lines and columns, so the message ends
  // without " at line".
  EXPECT_EQ(read_catalog_root_from_value(broken).error(), "missing field `size`");
}

}  // namespace
}  // namespace pelk
