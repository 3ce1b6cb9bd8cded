// get_device_catalog's checks, each fault on the small fixture document.

#include "catalog/catalog_validation.hpp"

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "catalog_fixture.hpp"

namespace pelk {
namespace {

using testing::fixture_json;
using testing::fixture_text;
using testing::text_of;

// Checks validate_catalog_document by damaging a good document. A parameterised case edits the
// parsed fixture, turns it back into text and compares the outcome with an exact error text, or
// expects a pass. Faults that a parsed value cannot express, such as cut-off text, trailing
// characters, deep nesting and repeated members, have their own tests on raw text. The last tests
// look at the document a successful check returns: its members, their order and the kinds of its
// numbers.
Json& device(Json& doc, std::size_t i) { return doc["devices"][i]; }
// The returned reference lets a case edit the document in place. Indexing a mutable JSON value
// creates what is absent, so a wrong position would alter the document instead of failing.
Json& region(Json& doc, std::size_t d, std::size_t r) { return doc["devices"][d]["memoryRegions"][r]; }

// The name becomes part of the gtest name, so it must be unique in the table and consist of
// letters and digits.
struct Case {
  const char* name;
  std::function<void(Json&)> change;
  const char* error;  // nullptr: the document passes
};

class ValidationCase : public ::testing::TestWithParam<Case> {};

// Each case edits its own local document, so no change reaches another case.
TEST_P(ValidationCase, GivesItsText) {
  Json doc = fixture_json();
  GetParam().change(doc);
  auto result = validate_catalog_document(text_of(doc));
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(result.ok()) << result.error();
  } else {
    ASSERT_FALSE(result.ok());
    // Compares the whole text, so a case also shows which check answers when a change could upset
    // more than one.
    EXPECT_EQ(result.error(), GetParam().error);
  }
}

// The last address of a 64-bit space, 2^64 - 1, used by the two range cases at the end of the
// table.
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

// Arrays of a record's values in declaration order (the typed reading accepts that form).
Json backend_as_array() { return Json::array({"avrdude", "atmega328pb"}); }

// Rows whose text contains "schema 无效" pass on the message of the typed reading, and it carries no
// line or column. The other rows end in checks of the validation itself. Rows with nullptr mark
// the limits of a rule: ids that differ in case are distinct, an empty id may occur once, and two
// devices may use the same region id.
const Case kCases[] = {
    {"RootNotObject", [](Json& d) { d = Json::array(); }, "器件目录必须是 JSON 对象"},
    {"SchemaVersionFloat", [](Json& d) { d["schemaVersion"] = 1.0; }, "器件目录 schemaVersion 必须为 1"},
    {"SchemaVersionText", [](Json& d) { d["schemaVersion"] = "1"; }, "器件目录 schemaVersion 必须为 1"},
    {"SchemaVersionTwo", [](Json& d) { d["schemaVersion"] = 2; }, "器件目录 schemaVersion 必须为 1"},
    {"SchemaVersionMissing", [](Json& d) { d.erase("schemaVersion"); }, "器件目录 schemaVersion 必须为 1"},
    {"VersionMissing", [](Json& d) { d.erase("version"); }, "器件目录缺少 version"},
    {"VersionNumber", [](Json& d) { d["version"] = 1; }, "器件目录缺少 version"},
    {"VersionTwoNumbers", [](Json& d) { d["version"] = "1.1"; }, "器件目录 version 不是语义版本"},
    {"VersionLeadingV", [](Json& d) { d["version"] = "v1.1.0"; }, "器件目录 version 不是语义版本"},
    {"VersionEmpty", [](Json& d) { d["version"] = ""; }, "器件目录 version 不是语义版本"},
    {"VersionLeadingZero", [](Json& d) { d["version"] = "1.01.0"; }, "器件目录 version 不是语义版本"},
    {"VersionBlank", [](Json& d) { d["version"] = " 1.1.0"; }, "器件目录 version 不是语义版本"},
    {"VersionPreReleaseZero", [](Json& d) { d["version"] = "1.1.0-01"; }, "器件目录 version 不是语义版本"},
    {"VersionPreReleaseAndBuild", [](Json& d) { d["version"] = "1.2.3-rc.1+build.007"; }, nullptr},
    {"GeneratedAtEmpty", [](Json& d) { d["generatedAt"] = ""; }, "器件目录缺少 generatedAt"},
    {"GeneratedAtMissing", [](Json& d) { d.erase("generatedAt"); }, "器件目录缺少 generatedAt"},
    {"GeneratedAtAnyText", [](Json& d) { d["generatedAt"] = "yesterday"; }, nullptr},
    {"DigestMissing", [](Json& d) { d.erase("sourceDigest"); }, "器件目录缺少 sourceDigest"},
    {"DigestNumber", [](Json& d) { d["sourceDigest"] = 5; }, "器件目录缺少 sourceDigest"},
    {"DigestShort", [](Json& d) { d["sourceDigest"] = std::string(63, 'a'); }, "器件目录 sourceDigest 无效"},
    {"DigestNotHex", [](Json& d) { d["sourceDigest"] = std::string(63, 'a') + "g"; }, "器件目录 sourceDigest 无效"},
    {"DigestUpperCase", [](Json& d) { d["sourceDigest"] = std::string(32, 'A') + std::string(32, 'f'); }, nullptr},
    {"DevicesMissing", [](Json& d) { d.erase("devices"); }, "器件目录缺少 devices"},
    {"DevicesObject", [](Json& d) { d["devices"] = Json::object(); }, "器件目录缺少 devices"},
    {"DeviceCountText", [](Json& d) { d["deviceCount"] = "3"; }, "器件目录缺少 deviceCount"},
    {"DeviceCountMissing", [](Json& d) { d.erase("deviceCount"); }, "器件目录缺少 deviceCount"},
    {"DeviceCountTooHigh", [](Json& d) { d["deviceCount"] = 4; }, "器件目录 deviceCount 不匹配"},
    {"NoDevices",
     [](Json& d) {
       // List and count agree here, both being zero, yet the document is refused with the mismatch
       // text: an empty catalog does not pass.
       d["devices"] = Json::array();
       d["deviceCount"] = 0;
     },
     "器件目录 deviceCount 不匹配"},
    {"DeviceWithoutName", [](Json& d) { device(d, 0).erase("name"); }, "器件目录 schema 无效：missing field `name`"},
    {"DeviceWithoutId", [](Json& d) { device(d, 1).erase("id"); }, "器件目录 schema 无效：missing field `id`"},
    {"ProgrammingNull", [](Json& d) { device(d, 0)["programming"] = nullptr; },
     "器件目录 schema 无效：invalid type: null, expected struct CatalogProgramming"},
    {"RegionSizeFloat", [](Json& d) { region(d, 0, 0)["size"] = 2.0; },
     "器件目录 schema 无效：invalid type: floating point `2.0`, expected u64"},
    {"RegionSizeNegative", [](Json& d) { region(d, 0, 0)["size"] = -2; },
     "器件目录 schema 无效：invalid value: integer `-2`, expected u64"},
    {"DeviceAsArray",
     [](Json& d) {
       Json& dev = device(d, 0);
       // The array is built from copies of the members before the assignment replaces the object
       // they come from. The typed reading accepts this form, so the refusal must come from the
       // later check that an entry is an object.
       dev = Json::array({dev["id"], dev["name"], dev["aliases"], dev["platform"], dev["identity"], dev["backend"],
                          dev["memoryRegions"], dev["configuration"], dev["electrical"], dev["programming"]});
     },
     "器件条目必须是对象"},
    {"DuplicateDeviceId", [](Json& d) { device(d, 2)["id"] = "testa6f346b"; }, "器件 ID 重复：testa6f346b"},
    {"IdsDifferingInCase", [](Json& d) { device(d, 2)["id"] = "TESTA6F346B"; }, nullptr},
    {"EmptyIdOnce", [](Json& d) { device(d, 2)["id"] = ""; }, nullptr},
    {"BackendAsArray", [](Json& d) { device(d, 0)["backend"] = backend_as_array(); }, "器件 testa6f346b 缺少 backend"},
    {"BackendKindCapitals", [](Json& d) { device(d, 0)["backend"]["kind"] = "AVRDUDE"; }, "器件 testa6f346b backend 无效"},
    {"PicWithAvrdude", [](Json& d) { device(d, 1)["backend"]["kind"] = "avrdude"; },
     "器件 testb1f1840 platform 与 backend 不匹配"},
    {"PicWithNone", [](Json& d) { device(d, 1)["backend"]["kind"] = "none"; },
     "器件 testb1f1840 platform 与 backend 不匹配"},
    {"PlatformInCapitals", [](Json& d) { device(d, 1)["platform"] = "PIC"; }, nullptr},
    {"OtherPlatformAvrdude", [](Json& d) { device(d, 1)["platform"] = "riscv"; device(d, 1)["backend"]["kind"] = "avrdude"; },
     nullptr},
    {"OtherPlatformNoneWithoutPart",
     [](Json& d) {
       // A platform other than the known ones is not tied to a particular back end, and with the
       // kind "none" no part id is asked for.
       device(d, 1)["platform"] = "riscv";
       // Replaces the whole back end, which drops its partId too.
       device(d, 1)["backend"] = {{"kind", "none"}};
     },
     nullptr},
    {"PartIdEmpty", [](Json& d) { device(d, 0)["backend"]["partId"] = ""; }, "器件 testa6f346b backend 缺少 partId"},
    {"PartIdMissing", [](Json& d) { device(d, 0)["backend"].erase("partId"); }, "器件 testa6f346b backend 缺少 partId"},
    {"NoRegions", [](Json& d) { device(d, 0)["memoryRegions"] = Json::array(); }, nullptr},
    {"RegionAsArray",
     [](Json& d) { region(d, 0, 1) = Json::array({"eeprom", 1024, true}); },
     "器件 testa6f346b 存储区缺少 id"},
    {"EmptyRegionIdOnce", [](Json& d) { region(d, 0, 1)["id"] = ""; }, nullptr},
    {"RegionIdTwice", [](Json& d) { region(d, 0, 1)["id"] = "flash"; }, "器件 testa6f346b 存储区 ID 重复：flash"},
    {"RegionIdInTwoDevices", [](Json& d) { region(d, 1, 1)["id"] = "signature"; }, nullptr},
    {"StartAddressMissing", [](Json& d) { region(d, 0, 1).erase("startAddress"); }, "器件 testa6f346b 地址无效"},
    {"BytesPerLocationMissing", [](Json& d) { region(d, 0, 1).erase("bytesPerLocation"); },
     "器件 testa6f346b 存储区 eeprom bytesPerLocation 无效"},
    {"BytesPerLocationZero", [](Json& d) { region(d, 0, 1)["bytesPerLocation"] = 0; },
     "器件 testa6f346b 存储区 eeprom bytesPerLocation 无效"},
    {"SizeZero", [](Json& d) { region(d, 0, 1)["size"] = 0; }, "器件 testa6f346b 地址范围无效"},
    {"EndsAtTopOfAddressSpace",
     [](Json& d) {
       // The last byte is at (2^64 - 16) + 16 - 1 = 2^64 - 1, the top address, so the region just
       // fits. Start plus size is 2^64 and would wrap to 0 in 64 bits, which a range check must
       // not take for an overflow.
       region(d, 0, 1)["startAddress"] = kTop - 15;
       region(d, 0, 1)["size"] = 16;
     },
     nullptr},
    {"EndsBeyondAddressSpace",
     [](Json& d) {
       // One byte more than above: the last byte would be at 2^64, outside the address space.
       region(d, 0, 1)["startAddress"] = kTop - 15;
       region(d, 0, 1)["size"] = 17;
     },
     "器件 testa6f346b 地址范围无效"},
};

// Gives every case its own test named after its row, so a failure points to the change that caused
// it.
INSTANTIATE_TEST_SUITE_P(Catalog, ValidationCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The baseline for the table: the cases prove something as long as the unchanged document passes.
TEST(CatalogValidation, FixturePasses) { EXPECT_TRUE(validate_catalog_document(fixture_text()).ok()); }

// The texts show that the place is reported too. Empty text fails at column 0, before any
// character, and a byte order mark is not skipped but refused as the first character.
TEST(CatalogValidation, UnreadableTextNamesTheReaderFaultAndPlace) {
  const struct {
    std::string text;
    const char* starts_with;
  } cases[] = {
      {"{\"schemaVersion\": 1", "内置器件目录 JSON 无效：EOF while parsing an object at line 1 column "},
      {fixture_text() + "x", "内置器件目录 JSON 无效：trailing characters at line "},
      {"", "内置器件目录 JSON 无效：EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF" + fixture_text(), "内置器件目录 JSON 无效：expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto result = validate_catalog_document(c.text);
    ASSERT_FALSE(result.ok());
    // Compares the beginning alone, as the fixture's length decides some of the lines and columns.
    EXPECT_TRUE(result.error().starts_with(c.starts_with)) << result.error();
  }
}

TEST(CatalogValidation, NestingStopsAt128Levels) {
  // nested(2) gives "[[]]": the depth is the number of brackets open at once.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 127 levels are a document (that is not an object); 128 are refused while parsing.
  EXPECT_EQ(validate_catalog_document(nested(127)).error(), "器件目录必须是 JSON 对象");
  // The prefix tells the two refusals apart: 127 levels get past the parser and fail the check for
  // an object, whereas 128 levels fail in the parser.
  const auto refused = validate_catalog_document(nested(128));
  EXPECT_TRUE(refused.error().starts_with("内置器件目录 JSON 无效：recursion limit exceeded at line 1")) << refused.error();
}

TEST(CatalogValidation, TrailingBlanksAreAccepted) {
  EXPECT_TRUE(validate_catalog_document(fixture_text() + " \t\r\n\n").ok());
}

TEST(CatalogValidation, RepeatedMemberCountsWithItsLastValue) {
  // The fixture's own "deviceCount": 3 comes after the inserted one.
  std::string text = fixture_text();
  // The quotes keep the search on the key itself. Text inserted here comes before the fixture's
  // own count, so the wrong 99 is overridden.
  const auto at = text.find("\"version\"");
  std::string early_wrong = text;
  early_wrong.insert(at, "\"deviceCount\": 99, ");
  EXPECT_TRUE(validate_catalog_document(early_wrong).ok());

  std::string late_wrong = text;
  // The last closing brace is that of the root object, so this count becomes its final member and
  // wins over the correct 3.
  late_wrong.insert(text.rfind('}'), ", \"deviceCount\": 99");
  EXPECT_EQ(validate_catalog_document(late_wrong).error(), "器件目录 deviceCount 不匹配");
}

TEST(CatalogValidation, ResultIsTheWholeDocumentWithSortedMembers) {
  auto result = validate_catalog_document(fixture_text());
  ASSERT_TRUE(result.ok()) << result.error();
  // Every member of the text, also those no record reads; same values as a plain parse.
  EXPECT_EQ(nlohmann::json::parse(result->dump()), nlohmann::json::parse(fixture_text()));
  ASSERT_TRUE(result->contains("series"));
  ASSERT_TRUE(result->contains("sourceFiles"));
  EXPECT_EQ((*result)["devices"][0]["memoryRegions"][0]["label"], "Flash");

  // A std::function, because the lambda has to call itself by name for nested values.
  std::function<void(const Json&)> expect_sorted = [&](const Json& value) {
    if (value.is_object()) {
      std::string previous;
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        // The flag is needed for the first key: previous starts out empty, and an empty key would
        // not be greater than it. From the second key on, strict order also rules out equal
        // neighbours.
        EXPECT_TRUE(first || previous < it.key()) << previous << " before " << it.key();
        // Each call has its own previous, so the keys of a nested object are not compared with
        // those of the object around it.
        previous = it.key();
        first = false;
        expect_sorted(*it);
      }
    } else if (value.is_array()) {
      for (const auto& item : value) expect_sorted(item);
    }
  };
  expect_sorted(*result);
}

TEST(CatalogValidation, NumbersKeepTheirKind) {
  auto result = validate_catalog_document(fixture_text());
  ASSERT_TRUE(result.ok());
  const Json& electrical = (*result)["devices"][0]["electrical"];
  EXPECT_TRUE(electrical["vccMax"].is_number_float());
  // A whole number written with a fraction must stay floating and not collapse to the integer 5,
  // as the typed reading treats 2.0 and 2 differently.
  EXPECT_TRUE(electrical["defaultVoltage"].is_number_float());  // written 5.0
  EXPECT_TRUE((*result)["deviceCount"].is_number_unsigned());
}

}  // namespace
}  // namespace pelk
