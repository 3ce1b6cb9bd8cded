/*
 * Checks that records declared with strict_json::Record turn into the expected JSON text and can
 * be read back. Four structs each get a json_record function that ties members to keys and sets
 * how they are written, and two codecs supply the Base64 and CRC text. write() turns an object
 * into a Written tree, json_write::compact turns the tree into text, and the parameterized test
 * compares that text with a literal. Later tests feed text or trees to the readers, with attention
 * to members whose read and written forms differ.
 */
#include "common/json_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/bytes.hpp"
#include "common/json_write.hpp"

namespace pelk::write_records {

// Records shaped like the ones the subsystems store and answer: plain members, optionals
// written both ways, 32- and 64-bit floats, nested records, lists and maps, and members whose
// written form is not their read form.
struct Sample {
  double set_voltage = 0;
  std::vector<double> readings;
  // Compares doubles with ==, so a Sample holding NaN is not equal even to its own copy;
  // round-trip tests need finite values.
  bool operator==(const Sample&) const = default;
};

struct Probe {
  std::string id;
  std::optional<std::string> port;        // written as null when absent
  std::optional<float> target_voltage;    // left out when absent (this field alone)
  // Starts at 0 here although the record passes 1.8f to with_default. Writing takes the member as
  // it stands, so bare_probe() gives "vccMin":0.0.
  float vcc_min = 0;
  std::uint8_t bits = 8;
  std::int64_t offset = 0;
  std::vector<Sample> samples;
  std::optional<Sample> last;
  std::map<std::string, std::uint32_t> counts;
  // Starts as JSON null and is written as such. This json type keeps object keys sorted, so
  // {"z":1,"a":...} comes out with "a" first.
  nlohmann::json extra;
  bool operator==(const Probe&) const = default;
};

// Equality covers secret and origin too, and neither survives a round trip, so an image read back
// has to be compared member by member.
struct Image {
  std::string id;
  std::string source_name;  // read from "sourceName", written as "name"
  Bytes data;               // Base64 text both ways
  std::uint32_t crc32 = 0;  // eight upper-case hex digits both ways
  std::optional<std::string> note;
  std::string secret;       // read, never written
  std::string origin;       // written, never read
  bool operator==(const Image&) const = default;
};

// Every absent optional left out, as the record's own rule.
struct Sparse {
  std::optional<std::uint64_t> first;
  std::optional<std::string> second;
  std::optional<std::vector<std::string>> third;  // written as null whatever the record says
  bool operator==(const Sparse&) const = default;
};

using strict_json::Absent;
using strict_json::Codec;
using strict_json::Record;
using strict_json::Tag;
using strict_json::Value;
using strict_json::Written;

// Reader half of base64_bytes. A value that is not a string keeps the error from
// read<std::string>; a string that fails to decode gets a message with the position of the value.
Result<Bytes> read_base64(const Value& value) {
  auto text = strict_json::read<std::string>(value);
  if (!text) return std::move(text).take_error();
  auto bytes = base64_decode(*text);
  if (!bytes) return fail(strict_json::located("invalid Base64 text", value.error_position()));
  return bytes;
}

// Reader half of crc32_text, the inverse of crc_text: "00ABCDEF" becomes 0x00ABCDEF. Lower-case
// digits are refused, so one number has just one accepted spelling.
Result<std::uint32_t> read_crc_text(const Value& value) {
  auto text = strict_json::read<std::string>(value);
  if (!text) return std::move(text).take_error();
  const auto upper_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  // This check must come before std::stoul, which would also take leading spaces, a sign, a "0x"
  // prefix or a valid start followed by junk, and throws when it finds no digits. Eight hex digits
  // reach at most FFFFFFFF, which fits an unsigned long.
  if (text->size() != 8 || !std::all_of(text->begin(), text->end(), upper_hex)) {
    return fail(strict_json::located(json_value::invalid_value(value.leaf(), "a CRC-32 text"), value.error_position()));
  }
  return static_cast<std::uint32_t>(std::stoul(*text, nullptr, 16));
}

Written crc_text(const std::uint32_t& crc) {
  // Eight digits plus the terminating zero; %08X pads small values, so 0xABCDEF still fills all
  // eight places.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
  return std::string(text);
}

// A codec pairs a reader that may fail with a writer that returns the finished JSON value. The
// record entries for data and crc32 name these instead of relying on the member's type.
const Codec<Bytes> base64_bytes{read_base64, [](const Bytes& bytes) -> Written { return base64_encode(bytes); }};
const Codec<std::uint32_t> crc32_text{read_crc_text, crc_text};

// The Tag argument carries only the type, so the overload for Sample can be chosen without having
// a Sample object.
const Record<Sample>& json_record(Tag<Sample>) {
  using R = Sample;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The order of the calls is the order of keys in the output.
  static const auto record = Record<R>("Sample")
                                 .required("setVoltage", &R::set_voltage)
                                 .required("readings", &R::readings);
  return record;
}

const Record<Probe>& json_record(Tag<Probe>) {
  using R = Probe;
  // when_absent changes just the field declared right before it: an absent targetVoltage
  // disappears, while port and last are still written as null. Moving that line would move the
  // rule to another field.
  static const auto record = Record<R>("Probe")
                                 .required("id", &R::id)
                                 .optional("port", &R::port)
                                 .optional("targetVoltage", &R::target_voltage)
                                 .when_absent(Absent::Omit)
                                 .with_default("vccMin", &R::vcc_min, 1.8f)
                                 .with_default("bits", &R::bits, 8)
                                 .with_default("offset", &R::offset)
                                 .with_default("samples", &R::samples)
                                 .optional("last", &R::last)
                                 .with_default("counts", &R::counts)
                                 .with_default("extra", &R::extra);
  return record;
}

const Record<Image>& json_record(Tag<Image>) {
  using R = Image;
  // write_key, write_if and read_only each modify the entry above them. The computed entries have
  // no member behind them and exist in the output alone. When write_if says no, note is left out
  // altogether, not written as null.
  static const auto record =
      Record<R>("Image")
          .required("id", &R::id)
          .computed("kind", [](const R& image) { return image.data.empty() ? "empty" : "bytes"; })
          .required("sourceName", &R::source_name)
          .write_key("name")
          .required("data", &R::data, base64_bytes)
          .required("crc32", &R::crc32, crc32_text)
          .computed("size", [](const R& image) { return image.data.size(); })
          .optional("note", &R::note)
          .write_if([](const R& image) { return !image.data.empty(); })
          .with_default("secret", &R::secret)
          .read_only()
          .write_only("origin", &R::origin);
  return record;
}

const Record<Sparse>& json_record(Tag<Sparse>) {
  using R = Sparse;
  // absent_optionals sets the rule for the whole record, including fields declared before it, but
  // the when_absent on third wins. An empty Sparse therefore gives {"third":null}.
  static const auto record = Record<R>("Sparse")
                                 .optional("first", &R::first)
                                 .optional("second", &R::second)
                                 .optional("third", &R::third)
                                 .when_absent(Absent::Null)
                                 .absent_optionals(Absent::Omit);
  return record;
}

namespace {

using strict_json::read_text;
using strict_json::write;

// Gives each member a value unlike its initial one, except vcc_min's 1.8f, which equals the
// default in the record. The counts and extra keys are listed out of order to show that they come
// out sorted.
Probe full_probe() {
  Probe probe;
  probe.id = "pelk-1";
  probe.port = "/dev/ttyACM0";
  probe.target_voltage = 4.98f;
  probe.vcc_min = 1.8f;
  probe.bits = 14;
  probe.offset = -3;
  probe.samples = {{6.0, {5.98, 6.01}}, {5.5, {}}};
  probe.last = Sample{3.0, {2.99}};
  probe.counts = {{"b", 2}, {"a", 1}};
  probe.extra = nlohmann::json::parse(R"({"z":1,"a":[true,null]})");
  return probe;
}

Image full_image() {
  Image image;
  image.id = "flash";
  image.source_name = "app.hex";
  // Four bytes, so the Base64 text needs padding: the first three give "DJQ0" and the last gives
  // "AA==".
  image.data = {0x0C, 0x94, 0x34, 0x00};
  image.crc32 = 0x00ABCDEF;
  image.note = "checked";
  image.secret = "kept in memory";
  image.origin = "inspection";
  return image;
}

struct WriteCase {
  std::string name;
  Written written;
  std::string text;  // compact text of the written tree
};

// Found by googletest through the argument's namespace; without it a failing case would be shown
// as a dump of raw bytes.
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.text; }

// Instantiated tests are listed under "Cases/CommonJsonRecordWrite", so the plain TESTs below can
// use the same suite name with a different fixture.
class CommonJsonRecordWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(CommonJsonRecordWrite, WritesMembersInDeclaredOrderWithTheirWrittenForms) {
  EXPECT_EQ(json_write::compact(GetParam().written), GetParam().text);
}

Probe bare_probe() {
  Probe probe;
  probe.id = "p";
  return probe;
}

// Puts NaN and infinities in an optional, a plain float, a nested record and a list. The present
// but NaN targetVoltage must come out as null, since leaving out is for absent values. The finite
// list entries show that their neighbours are unaffected.
Probe non_finite_probe() {
  Probe probe = bare_probe();
  probe.target_voltage = std::numeric_limits<float>::quiet_NaN();
  probe.vcc_min = std::numeric_limits<float>::infinity();
  probe.samples = {{std::nan(""), {-std::numeric_limits<double>::infinity(), 1e16, 1.5e-7}}};
  return probe;
}

// No data means kind "empty", size 0 and no note key, while the empty origin is still written. The
// CRC is the largest 32-bit value.
Image empty_image() {
  Image image;
  image.id = "eeprom";
  image.crc32 = 0xFFFFFFFF;
  return image;
}

// The last argument names each test after its case, so names must be unique and made of letters
// and digits. Among the scalars, 18446744073709551615 is the largest 64-bit value, which a double
// could not hold exactly, and the std::int8_t must appear as a number, not a character.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommonJsonRecordWrite,
    ::testing::Values(
        WriteCase{"EveryMemberPresent", write(full_probe()),
                  R"({"id":"pelk-1","port":"/dev/ttyACM0","targetVoltage":4.98,"vccMin":1.8,"bits":14,"offset":-3,)"
                  R"("samples":[{"setVoltage":6.0,"readings":[5.98,6.01]},{"setVoltage":5.5,"readings":[]}],)"
                  R"("last":{"setVoltage":3.0,"readings":[2.99]},"counts":{"a":1,"b":2},"extra":{"a":[true,null],"z":1}})"},
        WriteCase{"AbsentOptionalsAsNullOrLeftOutPerField", write(bare_probe()),
                  R"({"id":"p","port":null,"vccMin":0.0,"bits":8,"offset":0,"samples":[],"last":null,"counts":{},"extra":null})"},
        WriteCase{"NonFiniteNumbersAsNull", write(non_finite_probe()),
                  R"({"id":"p","port":null,"targetVoltage":null,"vccMin":null,"bits":8,"offset":0,)"
                  R"("samples":[{"setVoltage":null,"readings":[null,1e16,1.5e-7]}],"last":null,"counts":{},"extra":null})"},
        WriteCase{"RenamedComputedCodecConditionalAndWriteOnly", write(full_image()),
                  R"({"id":"flash","kind":"bytes","name":"app.hex","data":"DJQ0AA==","crc32":"00ABCDEF","size":4,)"
                  R"("note":"checked","origin":"inspection"})"},
        WriteCase{"ConditionalMemberLeftOut", write(empty_image()),
                  R"({"id":"eeprom","kind":"empty","name":"","data":"","crc32":"FFFFFFFF","size":0,"origin":""})"},
        WriteCase{"RecordWideOmitWithOneFieldAsNull", write(Sparse{}), R"({"third":null})"},
        WriteCase{"RecordWideOmitWithValuesPresent", write(Sparse{7, "s", std::vector<std::string>{"x"}}),
                  R"({"first":7,"second":"s","third":["x"]})"},
        WriteCase{"ListOfRecords", write(std::vector<Sample>{{1.0, {}}, {0.5, {0.25}}}),
                  R"([{"setVoltage":1.0,"readings":[]},{"setVoltage":0.5,"readings":[0.25]}])"},
        WriteCase{"MapOfRecords", write(std::map<std::string, Sparse>{{"b", {}}, {"a", {1, {}, {}}}}),
                  R"({"a":{"first":1,"third":null},"b":{"third":null}})"},
        WriteCase{"Floats32ShortestText", write(std::vector<float>{4.98f, 6.0f, 0.1f, 3.3f, 1e-7f, -0.0f}),
                  R"([4.98,6.0,0.1,3.3,1e-7,-0.0])"},
        WriteCase{"Scalars", write(std::vector<Written>{write(true), write(std::uint64_t{18446744073709551615u}),
                                                        write(std::int8_t{-128}), write(std::string("\"q\"")),
                                                        write(std::optional<int>{})}),
                  R"([true,18446744073709551615,-128,"\"q\"",null])"}),
    [](const auto& info) { return info.param.name; });

TEST(CommonJsonRecordWrite, ReadsWhatItWrites) {
  const Probe probe = full_probe();
  // non_finite_probe() cannot join this list: its NaN members would make the equality check fail
  // whatever the reader did.
  for (const Probe& original : {probe, bare_probe()}) {
    const std::string text = json_write::compact(write(original));
    const auto back = read_text<Probe>(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(*back, original) << text;
    // Writing again also catches differences that == ignores, such as -0.0 against 0.0.
    EXPECT_EQ(json_write::compact(write(*back)), text);
  }

  // The second value holds 0, an empty string and an empty list, which must stay distinct from
  // absent optionals. Using pretty() here also shows that the reader accepts indented text.
  for (const Sparse& original : {Sparse{}, Sparse{0, "", std::vector<std::string>{}}}) {
    const std::string text = json_write::pretty(write(original));
    const auto back = read_text<Sparse>(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(*back, original) << text;
  }
}

TEST(CommonJsonRecordWrite, RoundTripsCodecMembersAndKeepsReadOnlyAndWriteOnlyApart) {
  // The written form renames sourceName and drops secret; read back through the read form.
  const Image image = full_image();
  Written as_read = write(image);
  as_read["sourceName"] = as_read["name"];
  // The tree still holds kind, name, size and origin, which are not read keys of Image; reading
  // must succeed in spite of them.
  const auto back = strict_json::read_json<Image>(as_read);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->source_name, "app.hex");
  EXPECT_EQ(back->data, image.data);
  EXPECT_EQ(back->crc32, 0x00ABCDEFu);
  EXPECT_EQ(back->note, "checked");
  EXPECT_EQ(back->secret, "");  // never written
  EXPECT_EQ(back->origin, "");  // never read

  const auto secret = read_text<Image>(R"({"id":"i","sourceName":"s","data":"","crc32":"00000000","secret":"x","origin":"o"})");
  ASSERT_TRUE(secret.ok()) << secret.error();
  EXPECT_EQ(secret->secret, "x");
  EXPECT_EQ(secret->origin, "");

  // Codec readers give their own messages; the array form counts only read fields.
  EXPECT_EQ(read_text<Image>(R"({"id":"i","sourceName":"s","data":"","crc32":"abcdef12"})").error(),
            "invalid value: string \"abcdef12\", expected a CRC-32 text at line 1 column 55");
  // The six are id, sourceName, data, crc32, note and secret; kind, size and origin do not count.
  // Column 5 is the closing bracket.
  EXPECT_EQ(read_text<Image>(R"(["i"])").error(), "invalid length 1, expected struct Image with 6 elements at line 1 column 5");
}

TEST(CommonJsonRecordWrite, WritesOtherTreeTypesAndThroughAFunctionObject) {
  const Sample sample{2.5, {2.5}};
  // nlohmann::json sorts its object keys, so the declared order is lost and "readings" comes
  // first, unlike in the tree from write().
  const nlohmann::json sorted = strict_json::write_as<nlohmann::json>(sample);
  EXPECT_EQ(sorted.dump(), R"({"readings":[2.5],"setVoltage":2.5})");
  EXPECT_EQ(strict_json::writer<Sample>(sample), write(sample));
  // The parsed tree is already sorted before it becomes a Value, so "a" leads here without any
  // sorting by write().
  EXPECT_EQ(write(Value::from_json(nlohmann::json::parse(R"({"b":1,"a":2})"))).dump(), R"({"a":2,"b":1})");
}

}  // namespace
}  // namespace pelk::write_records
