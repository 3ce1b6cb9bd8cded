/*
 * Pins down how records are read from JSON, including the exact error texts. Each struct is paired
 * with a json_record overload that names its fields in order, and the readers find it through
 * Tag<T>. Two entry points share these rules: read_text works on the document's text, so it sees
 * members in written order, notices repeats and adds line and column. read_json works on a parsed
 * tree, where nlohmann::json has already merged repeats and no positions are left. The first half
 * declares the records and their readers, the second half tests them.
 */
#include "common/json_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace pelk::test_records {

// Records shaped like the catalog's and the target requests', read by the rules under test.
struct Region {
  std::string id;
  std::uint64_t size = 0;
  bool writable = false;
  std::uint64_t start_address = 0;
  // This initialiser and the one of erased_value differ from the defaults given to the record, 8
  // and 255, so a test can tell which of the two was applied.
  std::uint8_t implemented_bits = 0;
  std::uint32_t erased_value = 0;
  // The record names no default for this field, so this value is what an absent addressUnit leaves
  // in place.
  std::string address_unit = "unset";
};

struct Identity {
  std::string kind;
  std::optional<std::uint64_t> address;
  // Required but of free form: the key must be there, while its value may be null.
  nlohmann::json value;
  // Here null means no mask; it is not kept as a JSON null inside the optional.
  std::optional<nlohmann::json> mask;
};

struct Device {
  std::string id;
  std::vector<std::string> aliases;
  Identity identity;
  std::vector<Region> regions;
  std::optional<float> vpp_max;
  float vcc_min = 0;
};

struct Request {
  std::string device_id;
  std::string chip_id;
  std::string protocol;
  std::vector<std::string> regions;
  std::optional<std::uint32_t> isp_clock_khz;
  std::optional<std::uint32_t> icsp_clock_khz;
  std::optional<float> target_voltage;
};

struct Strict {
  int a = 0;
};

// Repeated keys are allowed here, both in the record and inside counts.
struct Lenient {
  std::string name;
  std::map<std::string, std::int32_t> counts;
};

struct Upper {
  std::string word;
};

using strict_json::Record;
using strict_json::Tag;

const Record<Region>& json_record(Tag<Region>) {
  using R = Region;
  // The order of this chain is also the order of the array form, so moving a line changes which
  // element fills which field. A with_default without a value keeps the struct's own initialiser.
  static const auto record = Record<R>("Region")
                                 .required("id", &R::id)
                                 .required("size", &R::size)
                                 .required("writable", &R::writable)
                                 .with_default("startAddress", &R::start_address, 0)
                                 .with_default("implementedBits", &R::implemented_bits, 8)
                                 .with_default("erasedValue", &R::erased_value, 255)
                                 .with_default("addressUnit", &R::address_unit);
  return record;
}

const Record<Identity>& json_record(Tag<Identity>) {
  using R = Identity;
  static const auto record = Record<R>("Identity")
                                 .with_default("kind", &R::kind, "")
                                 .optional("address", &R::address)
                                 .required("value", &R::value)
                                 .optional("mask", &R::mask);
  return record;
}

const Record<Device>& json_record(Tag<Device>) {
  using R = Device;
  // The identity and each memory region are read by their own records, found through the Tag of
  // the member's type.
  static const auto record = Record<R>("Device")
                                 .required("id", &R::id)
                                 .with_default("aliases", &R::aliases)
                                 .required("identity", &R::identity)
                                 .required("memoryRegions", &R::regions)
                                 .optional("vppMax", &R::vpp_max)
                                 .with_default("vccMin", &R::vcc_min, 1.8f);
  return record;
}

const Record<Request>& json_record(Tag<Request>) {
  using R = Request;
  // The protocol has a default but stands before the required regions. An object may leave it out;
  // the array form cannot, because regions would then lack its place.
  static const auto record = Record<R>("Request")
                                 .required("deviceId", &R::device_id)
                                 .required("chipId", &R::chip_id)
                                 .with_default("protocol", &R::protocol, "ISP")
                                 .required("regions", &R::regions)
                                 .optional("ispClockKhz", &R::isp_clock_khz)
                                 .optional("icspClockKhz", &R::icsp_clock_khz)
                                 .optional("targetVoltage", &R::target_voltage);
  return record;
}

const Record<Strict>& json_record(Tag<Strict>) {
  // Undeclared keys are skipped unless a record asks for this.
  static const auto record = Record<Strict>("Strict").required("a", &Strict::a).refuse_unknown_keys();
  return record;
}

const Record<Lenient>& json_record(Tag<Lenient>) {
  // Replaces the usual refusal of a repeated declared key: the last value is taken.
  static const auto record = Record<Lenient>("Lenient")
                                 .required("name", &Lenient::name)
                                 .with_default("counts", &Lenient::counts)
                                 .keep_last_duplicate();
  return record;
}

// Lets the ordinary string reader go first, so a value of the wrong type gets the usual message,
// and then accepts A to Z only. An empty word passes, as the loop finds nothing to refuse.
Result<std::string> read_upper_word(const strict_json::Value& value) {
  auto text = strict_json::read<std::string>(value);
  if (!text) return text;
  for (char c : *text) {
    if (c < 'A' || c > 'Z') {
      // Puts the position of the value into the message, so the error reads like those of the
      // built-in readers.
      return fail(strict_json::located(json_value::invalid_value(value.leaf(), "an upper-case word"),
                                       value.error_position()));
    }
  }
  return text;
}

const Record<Upper>& json_record(Tag<Upper>) {
  // The third argument takes the place of the reader that the field's type would otherwise get.
  static const auto record = Record<Upper>("Upper").required("word", &Upper::word, read_upper_word);
  return record;
}

namespace {

using strict_json::read_json;
using strict_json::read_text;

// A member without braces around it, to be spliced into an object. Its address is 0 on purpose: a
// present zero must not be taken for an absent address.
constexpr const char* kIdentity = R"("identity":{"kind":"signature","address":0,"value":[30,149,22],"mask":[255,255,255]})";

// The regions text is a list of objects joined by commas and may be empty. The extra text goes in
// right after the closing bracket, so it has to start with its own comma.
std::string device_text(const std::string& regions, const std::string& extra = "") {
  return std::string(R"({"id":"pelk6f346b",)") + kIdentity + R"(,"memoryRegions":[)" + regions + "]" + extra + "}";
}

struct ErrorCase {
  std::string name;
  std::string text;
  std::string error;
};

// GoogleTest finds this by name and prints the document for a parameter instead of its raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.text; }

class CommonJsonRecordErrors : public ::testing::TestWithParam<ErrorCase> {};

// Reading stops at the first error, so each document yields one message. A present member with a
// bad value is reported before missing fields, since those can be known only when the object ends.
TEST_P(CommonJsonRecordErrors, RefusesTheDocumentWithTheReadersMessage) {
  const auto result = read_text<Device>(GetParam().text);
  ASSERT_FALSE(result.ok()) << GetParam().text;
  EXPECT_EQ(result.error(), GetParam().error);
}

// Columns start at 1. A wrong scalar is reported at its last character: in NegativeSize, 70
// characters come before -2, giving 72. A missing field is reported at the closing brace of its
// object, and a wrong array length at the closing bracket. For a list or object of the wrong kind
// the column is the one just before its opening bracket, as in ListGivenAsObject, where 52 is the
// colon. SizeBeyond64Bits is 2 to the power of 64, one more than u64 holds, so it is taken as a
// floating point number.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommonJsonRecordErrors,
    ::testing::Values(
        ErrorCase{"SizeWithFraction", R"({"id":"x","identity":{"value":null},"memoryRegions":[{"id":"a","size":2.0,"writable":true}]})",
                  "invalid type: floating point `2.0`, expected u64 at line 1 column 73"},
        ErrorCase{"SizeWithExponent", R"({"id":"x","identity":{"value":null},"memoryRegions":[{"id":"a","size":2e0,"writable":true}]})",
                  "invalid type: floating point `2.0`, expected u64 at line 1 column 73"},
        ErrorCase{"NegativeSize", R"({"id":"x","identity":{"value":null},"memoryRegions":[{"id":"a","size":-2,"writable":true}]})",
                  "invalid value: integer `-2`, expected u64 at line 1 column 72"},
        ErrorCase{"SizeBeyond64Bits", R"({"id":"x","identity":{"value":null},"memoryRegions":[{"id":"a","size":18446744073709551616,"writable":true}]})",
                  "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 90"},
        ErrorCase{"ImplementedBitsAboveU8", R"({"id":"x","identity":{"value":null},"memoryRegions":[{"id":"a","size":2,"writable":true,"implementedBits":256}]})",
                  "invalid value: integer `256`, expected u8 at line 1 column 109"},
        ErrorCase{"ErasedValueAboveU32", R"({"id":"x","identity":{"value":null},"memoryRegions":[{"id":"a","size":2,"writable":true,"erasedValue":4294967296}]})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 112"},
        ErrorCase{"DuplicateDeclaredKey", R"({"id":"x","id":"x","identity":{"value":null},"memoryRegions":[]})",
                  "duplicate field `id` at line 1 column 14"},
        ErrorCase{"InnerRecordFailsFirstInDocumentOrder", R"({"memoryRegions":[{"writable":true}],"id":"x","identity":{"value":null}})",
                  "missing field `id` at line 1 column 35"},
        ErrorCase{"IdentityWithoutValue", R"({"id":"x","identity":{"kind":"none"},"memoryRegions":[]})",
                  "missing field `value` at line 1 column 36"},
        ErrorCase{"RecordGivenAsText", R"({"id":"x","identity":"none","memoryRegions":[]})",
                  "invalid type: string \"none\", expected struct Identity at line 1 column 27"},
        ErrorCase{"RecordGivenAsNull", R"({"id":"x","identity":null,"memoryRegions":[]})",
                  "invalid type: null, expected struct Identity at line 1 column 25"},
        ErrorCase{"DefaultedFieldGivenNull", R"({"id":"x","identity":{"value":null},"memoryRegions":[],"vccMin":null})",
                  "invalid type: null, expected f32 at line 1 column 68"},
        ErrorCase{"ListGivenAsObject", R"({"id":"x","identity":{"value":null},"memoryRegions":{}})",
                  "invalid type: map, expected a sequence at line 1 column 52"},
        ErrorCase{"ShortArrayForm", R"({"id":"x","identity":{"value":null},"memoryRegions":[["a",2]]})",
                  "invalid length 2, expected struct Region with 7 elements at line 1 column 60"},
        ErrorCase{"LongArrayForm", R"({"id":"x","identity":{"value":null},"memoryRegions":[["a",2,true,0,8,255,"byte",9]]})",
                  "invalid length 8, expected fewer elements in array at line 1 column 82"},
        ErrorCase{"TrailingText", R"({"id":"x","identity":{"value":null},"memoryRegions":[]} x)",
                  "trailing characters at line 1 column 57"},
        ErrorCase{"FirstBadMemberWinsOverMissingOnes", R"({"vppMax":"high"})",
                  "invalid type: string \"high\", expected f32 at line 1 column 16"}),
    [](const auto& info) { return info.param.name; });

TEST(CommonJsonRecord, ReadsDeclaredFieldsAndSkipsTheRest) {
  // Undeclared members are skipped whole. The "id" inside "nested" therefore neither clashes with
  // the region's id nor fails for being a number, and the undeclared "label" may appear twice. The
  // startAddress is the largest u64, which would lose digits if it went through a double.
  const std::string text = device_text(
      R"({"id":"flash","label":"Flash","kind":"flash","size":32768,"writable":true,"pageSize":128,"startAddress":18446744073709551615},)"
      R"({"id":"lock","size":1,"writable":false,"nested":{"deep":[1,{"x":null}],"id":5}})",
      R"(,"capabilities":{"read":true},"series":"Pelk6","vppMax":13,"aliases":["ATmega328PB"],"label":"x","label":"y")");
  const auto device = read_text<Device>(text);
  ASSERT_TRUE(device.ok()) << device.error();
  EXPECT_EQ(device->id, "pelk6f346b");
  EXPECT_EQ(device->aliases, std::vector<std::string>{"ATmega328PB"});
  EXPECT_EQ(device->identity.kind, "signature");
  EXPECT_EQ(device->identity.address, 0u);
  EXPECT_EQ(device->identity.value, nlohmann::json::parse("[30,149,22]"));
  ASSERT_EQ(device->regions.size(), 2u);
  EXPECT_EQ(device->regions[0].size, 32768u);
  EXPECT_EQ(device->regions[0].start_address, 18446744073709551615u);
  EXPECT_FALSE(device->regions[1].writable);
  // A whole number is accepted where a float is expected, though 2.0 is refused for an integer
  // field.
  EXPECT_EQ(device->vpp_max, 13.0f);
  EXPECT_EQ(device->vcc_min, 1.8f);
}

TEST(CommonJsonRecord, AbsentFieldsTakeDefaultsAndOptionalsAreNone) {
  const auto region = read_text<Region>(R"({"id":"a","size":2,"writable":true})");
  ASSERT_TRUE(region.ok()) << region.error();
  EXPECT_EQ(region->start_address, 0u);
  EXPECT_EQ(region->implemented_bits, 8);
  EXPECT_EQ(region->erased_value, 255u);
  EXPECT_EQ(region->address_unit, "unset");  // the default-constructed record's value

  // The same null has two meanings here: it empties the optional address and mask, but it is a
  // proper value for the required one.
  const auto none = read_text<Identity>(R"({"kind":"none","address":null,"value":null,"mask":null})");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->address.has_value());
  EXPECT_TRUE(none->value.is_null());
  EXPECT_FALSE(none->mask.has_value());

  const auto no_kind = read_text<Identity>(R"({"value":7})");
  ASSERT_TRUE(no_kind.ok());
  EXPECT_EQ(no_kind->kind, "");
  EXPECT_EQ(no_kind->value, 7);
}

TEST(CommonJsonRecord, SameKeyInTwoObjectsIsNoDuplicate) {
  // Repeats are tracked for each object by itself, so two regions may both have an id.
  const auto device = read_text<Device>(device_text(
      R"({"id":"a","size":1,"writable":true},{"id":"b","size":1,"writable":true})"));
  ASSERT_TRUE(device.ok()) << device.error();
  EXPECT_EQ(device->regions[1].id, "b");
}

TEST(CommonJsonRecord, DuplicateIsRefusedEvenWithEqualValuesAndBeforeLaterErrors) {
  // The column is that of the character before the repeated key's colon, here the blank in column
  // 6 of the second line. The size after it has the wrong type as well, but reading has already
  // stopped.
  const auto result = read_text<Region>("{\"id\":\"a\",\n \"id\" : \"a\",\"size\":\"x\"}");
  EXPECT_EQ(result.error(), "duplicate field `id` at line 2 column 6");
}

TEST(CommonJsonRecord, ReadsTheArrayForm) {
  // Only elements at the end may be left out, and only those that are not required. The three
  // given here are the required ones, and the other four fields take their defaults.
  const auto short_form = read_text<Region>(R"(["a",2,true])");
  ASSERT_TRUE(short_form.ok()) << short_form.error();
  EXPECT_EQ(short_form->implemented_bits, 8);
  EXPECT_EQ(short_form->erased_value, 255u);

  const auto full = read_text<Region>(R"(["a",2,true,16,14,16383,"word"])");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->start_address, 16u);
  EXPECT_EQ(full->address_unit, "word");

  // Four elements reach as far as regions, the last required field; the three optionals after it
  // stay empty.
  const auto request = read_json<Request>(nlohmann::json::parse(R"(["dev","chip","ISP",[]])"));
  ASSERT_TRUE(request.ok()) << request.error();
  EXPECT_TRUE(request->regions.empty());
  EXPECT_FALSE(request->isp_clock_khz.has_value());

  // One element fewer and regions has no value. The message gives the full count of 7 fields, not
  // the 4 that would be enough.
  EXPECT_EQ(read_json<Request>(nlohmann::json::parse(R"(["dev","chip","ISP"])")).error(),
            "invalid length 3, expected struct Request with 7 elements");
  // The first seven elements are all acceptable values, so only the length is at fault.
  EXPECT_EQ(read_json<Request>(nlohmann::json::parse(R"(["d","c","ISP",[],1,2,3,4,5,6])")).error(),
            "invalid length 10, expected fewer elements in array");
}

TEST(CommonJsonRecord, ParsedTreesAreReadInKeyOrderWithoutPlaces) {
  // nlohmann trees hold one member per key; they are read in ascending byte order of the keys.
  const auto both_bad = nlohmann::ordered_json::parse(R"({"ispClockKhz":"x","icspClockKhz":"y"})");
  // The text has ispClockKhz first, but in byte order "ic" comes before "is", so icspClockKhz is
  // read first and its "y" is reported.
  EXPECT_EQ(read_json<Request>(both_bad).error(), "invalid type: string \"y\", expected u32");

  const auto present_first = nlohmann::json::parse(R"({"deviceId":"d","ispClockKhz":"fast"})");
  // chipId and regions are missing too, but a bad value that is present comes first.
  EXPECT_EQ(read_json<Request>(present_first).error(), "invalid type: string \"fast\", expected u32");

  // Both deviceId and chipId are missing; the one declared first is named.
  EXPECT_EQ(read_json<Request>(nlohmann::json::parse(R"({"regions":[]})")).error(),
            "missing field `deviceId`");

  // The parser has already dropped "a" when the reader gets the tree, so there is no duplicate
  // left to refuse.
  const auto later_wins = nlohmann::json::parse(R"({"deviceId":"a","deviceId":"b","chipId":"c","regions":[]})");
  EXPECT_EQ(read_json<Request>(later_wins)->device_id, "b");
}

TEST(CommonJsonRecord, ReadsWidthsAndFloatsOfRequests) {
  struct Case {
    std::string clock;
    std::string error;  // empty: accepted
  };
  // The limit of u32 is 4294967295, and one more is an invalid value, as is -1. A fraction or a
  // string is an invalid type, even where the number would fit.
  const Case cases[] = {
      {"null", ""},
      {"4294967295", ""},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"250.0", "invalid type: floating point `250.0`, expected u32"},
      {"\"250\"", "invalid type: string \"250\", expected u32"},
  };
  for (const Case& c : cases) {
    // The clock goes in as raw JSON text, which is why the string case carries its own quotes.
    const auto json = nlohmann::json::parse(R"({"deviceId":"d","chipId":"c","regions":[],"ispClockKhz":)" + c.clock + "}");
    const auto request = read_json<Request>(json);
    if (c.error.empty()) {
      EXPECT_TRUE(request.ok()) << c.clock << ": " << request.error();
    } else {
      EXPECT_EQ(request.error(), c.error) << c.clock;
    }
  }
  const auto voltage = read_json<Request>(nlohmann::json::parse(R"({"deviceId":"d","chipId":"c","regions":[],"targetVoltage":5})"));
  ASSERT_TRUE(voltage.ok());
  EXPECT_EQ(voltage->target_voltage, 5.0f);
  EXPECT_EQ(voltage->protocol, "ISP");
  const auto narrowed = read_text<Request>(R"({"deviceId":"d","chipId":"c","regions":[],"targetVoltage":4.98})");
  // Compared exactly: the number in the text must end up as the same float as the literal.
  EXPECT_EQ(narrowed->target_voltage, 4.98f);
}

TEST(CommonJsonRecord, RefusesUnknownKeysWhereAsked) {
  EXPECT_TRUE(read_text<Strict>(R"({"a":1})").ok());
  EXPECT_EQ(read_text<Strict>(R"({"a":1,"b":2})").error(),
            "unknown field `b`, expected `a` at line 1 column 10");
  // The list of expected names has its own wording for none, one, two, and three or more fields;
  // the single name is covered by the case above.
  EXPECT_EQ(strict_json::unknown_field_text("x", {}), "unknown field `x`, there are no fields");
  EXPECT_EQ(strict_json::unknown_field_text("x", {"a", "b"}), "unknown field `x`, expected `a` or `b`");
  EXPECT_EQ(strict_json::unknown_field_text("x", {"a", "b", "c"}),
            "unknown field `x`, expected one of `a`, `b`, `c`");
}

TEST(CommonJsonRecord, KeepsTheLastDuplicateWhereAsked) {
  // The first name is a number and would fail as a string, yet the record is accepted, so a value
  // that is replaced later is not held to the field's type. Inside counts the later "a" wins in
  // the same way.
  const auto lenient = read_text<Lenient>(R"({"name":5,"name":"kept","counts":{"a":1,"b":-2,"a":3}})");
  ASSERT_TRUE(lenient.ok()) << lenient.error();
  EXPECT_EQ(lenient->name, "kept");
  EXPECT_EQ(lenient->counts, (std::map<std::string, std::int32_t>{{"a", 3}, {"b", -2}}));
  EXPECT_EQ(read_text<Lenient>(R"({"name":"n","counts":[]})").error(),
            "invalid type: sequence, expected a map at line 1 column 21");
}

TEST(CommonJsonRecord, UsesAFieldsOwnReader) {
  EXPECT_EQ(read_text<Upper>(R"({"word":"PELK"})")->word, "PELK");
  // Column 14 is the closing quote of the word, which is the position read_upper_word asked for.
  EXPECT_EQ(read_text<Upper>(R"({"word":"pelk"})").error(),
            "invalid value: string \"pelk\", expected an upper-case word at line 1 column 14");
}

TEST(CommonJsonRecord, ReadsScalarsAndListsDirectly) {
  // Records are not needed at the top level: lists and scalars are read by the same rules, with
  // the limits of their element type.
  EXPECT_EQ(*strict_json::read_text<std::vector<std::uint16_t>>("[1, 65535]"),
            (std::vector<std::uint16_t>{1, 65535}));
  EXPECT_EQ(strict_json::read_text<std::vector<std::uint16_t>>("[1, 65536]").error(),
            "invalid value: integer `65536`, expected u16 at line 1 column 9");
  // One below the smallest i8, -128.
  EXPECT_EQ(strict_json::read_text<std::int8_t>("-129").error(),
            "invalid value: integer `-129`, expected i8 at line 1 column 4");
  EXPECT_EQ(strict_json::read_text<bool>("1").error(),
            "invalid type: integer `1`, expected a boolean at line 1 column 1");
  const auto big = strict_json::read_text<float>("18446744073709551615");
  // A float cannot hold this number exactly; the reader has to round it as the literal is rounded.
  EXPECT_EQ(*big, 18446744073709551615.0f);
  // The sign bit is tested because -0 and 0 compare equal.
  EXPECT_TRUE(std::signbit(*strict_json::read_text<float>("-0")));
  EXPECT_EQ(strict_json::reader<std::string>(nlohmann::ordered_json("s")).value(), "s");
}

}  // namespace
}  // namespace pelk::test_records
