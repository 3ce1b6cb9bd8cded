/*
 * Pins how rolling code profiles, encodings, references, pending allocations and the stored state
 * are read from JSON and written back. Profile and encoding cases go through read_both, which
 * gives one document to the reader of parsed values and to the reader of text and compares the
 * outcomes. References are read only from parsed values, pending records and states only from
 * text. Error wording is part of the contract, since messages are compared literally or by their
 * beginning. Writing tests start from a record that was read and compare the exact member order.
 * kProfile and kPending are the shared starting documents; tests change a parsed or copied version
 * of them.
 */
#include "rolling/rolling_code_records.hpp"

#include <string>

#include <gtest/gtest.h>

#include "common/json_write.hpp"
#include "rolling/rolling_code_state_record.hpp"

namespace pelk {
namespace {

// A complete profile as the front end sends it.
const char* kProfile = R"({
  "schemaVersion": 1, "id": "task-1", "chipId": "pelk6f346b", "enabled": true, "memory": "eeprom",
  "startAddress": 16, "startValue": "1", "increment": "1", "totalCount": "1000", "usedCount": "0",
  "keepOnFailure": true, "revision": 3, "encoding": {"kind": "binary", "widthBytes": 4, "byteOrder": "little"},
  "picFlashMode": "raw", "updatedAt": 1700000000000
})";

// The numbers belong together: 255 is 0xFF, which in four little-endian bytes is FF 00 00 00, and
// four bytes at byte addresses take 4 locations. PendingWriting spells the same values out in its
// expected text, so a change here has to be made there too.
const char* kPending = R"({
  "profileId": "task-1", "revision": 3, "value": "255", "displayValue": "0x000000FF",
  "payloadHex": "FF 00 00 00", "storageHex": "FF 00 00 00", "memory": "eeprom", "addressUnit": "byte",
  "startAddress": 16, "locationCount": 4, "chipId": "pelk6f346b", "startedAt": 1700000000001
})";

// Takes well-formed JSON only. Text with trailing characters or repeated members goes straight to
// a text reader instead, because the parsed tree could not show what is being tested.
Json parsed(const std::string& text) { return Json::parse(text); }

// A result that did read gives the marker <read> instead of being asked for an error it does not
// have. The marker matches no expected message, so a reader that accepts what it should refuse
// shows up as a plain mismatch.
template <typename T>
std::string error_of(const Result<T>& result) {
  return result.ok() ? std::string("<read>") : result.error();
}

// Reads `text` with both readers and checks that they agree: both read, or both fail with
// `message` (the text reader's message followed by its place: the text reader says where in
// the text it stopped, the value reader only what).
template <typename T, typename ValueReader, typename TextReader>
std::optional<T> read_both(const std::string& text, const std::string& message, ValueReader by_value,
                           TextReader by_text) {
  // The value reader sees the parsed tree and the text reader the raw characters. A text with a
  // repeated member does not belong here: the tree holds one member per key, so the two readers
  // would rightly disagree.
  Result<T> from_value = by_value(parsed(text));
  Result<T> from_text = by_text(text);
  if (message.empty()) {
    EXPECT_TRUE(from_value.ok()) << from_value.error();
    EXPECT_TRUE(from_text.ok()) << from_text.error();
    // ASSERT macros work only in functions that return void, so the EXPECTs above report the
    // failure and this line stops before a failed result is dereferenced.
    if (!from_value.ok() || !from_text.ok()) return std::nullopt;
    EXPECT_EQ(*from_value, *from_text);
    return *from_value;
  }
  EXPECT_EQ(error_of(from_value), message);
  EXPECT_TRUE(error_of(from_text).starts_with(message)) << error_of(from_text);
  return std::nullopt;
}

// ---- profile ----

struct ProfileCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. It changes its
  // argument in place and may replace the whole document, as NotAnObject does.
  void (*change)(Json&);
  const char* message;  // empty: the profile reads
};

// The instantiated cases run under the prefix Members/, which keeps them apart from the plain
// TESTs that also use the suite name ProfileReading. Those do not use this fixture, but their test
// names must still differ from the parameterized one.
class ProfileReading : public testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileReading, BothReadersAgree) {
  // A fresh parse for each case keeps changes from leaking into the next one. The changed tree is
  // then dumped, so both readers judge the same document even though the case edits only the tree.
  Json profile = parsed(kProfile);
  GetParam().change(profile);
  read_both<RollingCodeProfile>(profile.dump(), GetParam().message, read_rolling_code_profile,
                                read_rolling_code_profile_text);
}

// The table separates three kinds of refusal: a wrong JSON type gives "invalid type", a number
// outside the field's range gives "invalid value", and an absent required member gives "missing
// field". So 256 for a u8 is an invalid value, while 1.0 is an invalid type although it equals 1.
// Null counts as a wrong type for picFlashMode and keepOnFailure, although leaving either out is
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Members, ProfileReading,
    testing::Values(
        ProfileCase{"Complete", [](Json&) {}, ""},
        ProfileCase{"UnknownMemberSkipped", [](Json& p) { p["offlineStartValue"] = Json::array({1, nullptr}); }, ""},
        ProfileCase{"FlashModeNullIsNotAbsence", [](Json& p) { p["picFlashMode"] = nullptr; },
                    "invalid type: null, expected a string"},
        ProfileCase{"FlashModeRetlw", [](Json& p) { p["picFlashMode"] = "retlw"; }, ""},
        ProfileCase{"FlashModeOutsideItsTwoNames", [](Json& p) { p["picFlashMode"] = "word"; },
                    "unknown variant `word`, expected `retlw` or `raw`"},
        ProfileCase{"FlashModeCaseMatters", [](Json& p) { p["picFlashMode"] = "RETLW"; },
                    "unknown variant `RETLW`, expected `retlw` or `raw`"},
        ProfileCase{"FlashModeAsNumber", [](Json& p) { p["picFlashMode"] = 1; },
                    "invalid type: integer `1`, expected a string"},
        ProfileCase{"KeepOnFailureNullIsNotAbsence", [](Json& p) { p["keepOnFailure"] = nullptr; },
                    "invalid type: null, expected a boolean"},
        ProfileCase{"StartValueAsNumber", [](Json& p) { p["startValue"] = 1; },
                    "invalid type: integer `1`, expected a string"},
        ProfileCase{"StartValueEmptyPassesTheReader", [](Json& p) { p["startValue"] = ""; }, ""},
        ProfileCase{"MeaningIsNotJudged",
                    [](Json& p) {
                      // Readers check shape, not sense: 7 fits a u8, and an empty id, an
                      // unfamiliar memory name and a leading zero are all strings. Code that needs
                      // these values to be meaningful has to check them after reading.
                      p["schemaVersion"] = 7;
                      p["id"] = "";
                      p["memory"] = "rom";
                      p["startValue"] = "01";
                    },
                    ""},
        ProfileCase{"SchemaVersionAboveU8", [](Json& p) { p["schemaVersion"] = 256; },
                    "invalid value: integer `256`, expected u8"},
        ProfileCase{"SchemaVersionNegative", [](Json& p) { p["schemaVersion"] = -1; },
                    "invalid value: integer `-1`, expected u8"},
        ProfileCase{"SchemaVersionWithFraction", [](Json& p) { p["schemaVersion"] = 1.0; },
                    "invalid type: floating point `1.0`, expected u8"},
        ProfileCase{"SchemaVersionAsDigits", [](Json& p) { p["schemaVersion"] = "1"; },
                    "invalid type: string \"1\", expected u8"},
        ProfileCase{"RevisionLargestU64", [](Json& p) { p["revision"] = 18446744073709551615ULL; }, ""},
        ProfileCase{"StartAddressNegative", [](Json& p) { p["startAddress"] = -4; },
                    "invalid value: integer `-4`, expected u64"},
        ProfileCase{"EnabledAsText", [](Json& p) { p["enabled"] = "true"; },
                    "invalid type: string \"true\", expected a boolean"},
        ProfileCase{"MissingId", [](Json& p) { p.erase("id"); }, "missing field `id`"},
        ProfileCase{"MissingUsedCount", [](Json& p) { p.erase("usedCount"); }, "missing field `usedCount`"},
        ProfileCase{"MissingEncoding", [](Json& p) { p.erase("encoding"); }, "missing field `encoding`"},
        ProfileCase{"MissingUpdatedAt", [](Json& p) { p.erase("updatedAt"); }, "missing field `updatedAt`"},
        ProfileCase{"EncodingErrorPassesThrough", [](Json& p) { p["encoding"]["kind"] = "Binary"; },
                    "unknown variant `Binary`, expected `binary` or `text`"},
        ProfileCase{"NotAnObject", [](Json& p) { p = "task-1"; },
                    "invalid type: string \"task-1\", expected struct RollingCodeProfile"}),
    [](const testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

// Only these two flags are optional among the members kProfile carries. It holds true and "raw",
// the opposite of the defaults false and "retlw", so a value that survived the erase would be
// noticed. Writing names the defaults explicitly, so a record read without the flags gains them
// when saved.
TEST(ProfileReading, AbsentFlagsTakeTheirDefaultsAndAreWrittenBack) {
  Json profile = parsed(kProfile);
  profile.erase("keepOnFailure");
  profile.erase("picFlashMode");
  auto read = read_both<RollingCodeProfile>(profile.dump(), "", read_rolling_code_profile,
                                            read_rolling_code_profile_text);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->keep_on_failure);
  EXPECT_EQ(read->pic_flash_mode, "retlw");
  const Json written = rolling_code_profile_json(*read);
  EXPECT_EQ(written.at("keepOnFailure"), false);
  EXPECT_EQ(written.at("picFlashMode"), "retlw");
}

TEST(ProfileReading, ReadsEveryMember) {
  auto read = read_rolling_code_profile_text(kProfile);
  ASSERT_TRUE(read.ok()) << read.error();
  // Built by hand rather than read, so that two fields swapped in the reader cannot cancel out.
  // offline_reserved stays unset, and the comparison therefore also proves that its absence reads
  // as none.
  RollingCodeProfile expected;
  expected.schema_version = 1;
  expected.id = "task-1";
  expected.chip_id = "pelk6f346b";
  expected.enabled = true;
  expected.memory = "eeprom";
  expected.start_address = 16;
  expected.start_value = "1";
  expected.increment = "1";
  expected.total_count = "1000";
  expected.used_count = "0";
  expected.keep_on_failure = true;
  expected.revision = 3;
  expected.encoding = {RollingCodeEncoding::Binary{4, "little"}};
  expected.pic_flash_mode = "raw";
  expected.updated_at = 1700000000000;
  EXPECT_EQ(*read, expected);
}

// The place is the end of the repeated key: in this text the second "id" fills columns 13 to 16,
// and the reader stops at its closing quote, before it looks at the value or at the members that
// are absent.
TEST(ProfileReading, TextReaderRefusesARepeatedMemberWithItsPlace) {
  const std::string text = R"({"id": "a", "id": "b"})";
  EXPECT_EQ(error_of(read_rolling_code_profile_text(text)), "duplicate field `id` at line 1 column 16");
}

// The 13 replaced characters are the member "revision": 3 exactly. The new number is 2^64, one
// more than the largest u64 that RevisionLargestU64 reads. It fits no integer type, so it arrives
// as floating point and is refused for its type rather than its range.
TEST(ProfileReading, RevisionBeyondU64IsRefused) {
  auto read = read_rolling_code_profile_text(std::string(kProfile).replace(
      std::string(kProfile).find("\"revision\": 3"), 13, "\"revision\": 18446744073709551616"));
  EXPECT_TRUE(error_of(read).starts_with("invalid type: floating point")) << error_of(read);
}

// The order is fixed by the writer and is not alphabetical, unlike that of the tree further down.
// A new member changes this literal and the byte-order one as well.
TEST(ProfileWriting, CompactTextHasAllFifteenMembersInOrder) {
  auto read = read_rolling_code_profile_text(kProfile);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(json_write::compact(rolling_code_profile_json(*read)),
            R"({"schemaVersion":1,"id":"task-1","chipId":"pelk6f346b","enabled":true,"memory":"eeprom",)"
            R"("startAddress":16,"startValue":"1","increment":"1","totalCount":"1000","usedCount":"0",)"
            R"("keepOnFailure":true,"revision":3,"encoding":{"kind":"binary","widthBytes":4,"byteOrder":"little"},)"
            R"("picFlashMode":"raw","updatedAt":1700000000000})");
}

// Follows one optional member through its states: present, incomplete and null. Present, it is
// written after updatedAt; null reads as none and is then left out instead of being written as
// null.
TEST(ProfileWriting, OfflineReservationIsWrittenLastOnlyWhenPresent) {
  Json profile = parsed(kProfile);
  profile["offlineReserved"] =
      parsed(R"({"itemId":"000000000001","firstValue":"1004","lastValue":"1008","reservedAt":1700000000002})");
  auto read = read_rolling_code_profile(profile);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_TRUE(read->offline_reserved);
  EXPECT_EQ(*read->offline_reserved, (RollingCodeOfflineReservation{"000000000001", "1004", "1008", 1700000000002}));
  const std::string written = json_write::compact(rolling_code_profile_json(*read));
  EXPECT_TRUE(written.ends_with(R"("updatedAt":1700000000000,"offlineReserved":{"itemId":"000000000001",)"
                                R"("firstValue":"1004","lastValue":"1008","reservedAt":1700000000002}})"))
      << written;
  // What was written must also pass the text reader and give an equal record, reservation
  // included.
  EXPECT_EQ(read_rolling_code_profile_text(written).value(), *read);

  // The record says nothing about where a value goes: the conflict token's tree leaves it out.
  RollingCodeProfile without = *read;
  // Only the reservation differs between the two records, so equal trees prove that reserving or
  // releasing values offline does not change the tree. The written JSON, in contrast, does carry
  // the member.
  without.offline_reserved.reset();
  EXPECT_EQ(rolling_code_profile_tree(*read), rolling_code_profile_tree(without));

  // Optional as a whole but not in parts: once the object is there, its own members are required,
  // and the error from inside it comes out unchanged.
  profile["offlineReserved"] = parsed(R"({"itemId":"000000000001","firstValue":"1004","lastValue":"1008"})");
  EXPECT_EQ(error_of(read_rolling_code_profile(profile)), "missing field `reservedAt`");
  profile["offlineReserved"] = nullptr;
  auto none = read_rolling_code_profile(profile);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->offline_reserved);
  EXPECT_FALSE(rolling_code_profile_json(*none).contains("offlineReserved"));
}

// The record has no place for members it does not know, so reading and saving a document drops
// them. Reading the output again gives an equal record, which shows that nothing known was lost
// with them.
TEST(ProfileWriting, UnknownMembersAreGoneAfterARoundTrip) {
  Json profile = parsed(kProfile);
  profile["legacy"] = "x";
  auto read = read_rolling_code_profile(profile);
  ASSERT_TRUE(read.ok()) << read.error();
  const Json written = rolling_code_profile_json(*read);
  EXPECT_FALSE(written.contains("legacy"));
  EXPECT_EQ(read_rolling_code_profile(written).value(), *read);
}

// Sorting applies inside encoding too: the text variant is written as kind, prefix, suffix, radix,
// digits, but here digits comes first. Comparison is byte by byte, so "enabled" precedes
// "encoding" because a is less than c at the third letter.
TEST(ProfileWriting, TreeKeepsMembersInByteOrderOfTheirNames) {
  Json profile = parsed(kProfile);
  profile["encoding"] = parsed(R"({"kind":"text","prefix":"SN-","suffix":"","radix":16,"digits":6})");
  auto read = read_rolling_code_profile(profile);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(json_write::compact(rolling_code_profile_tree(*read)),
            R"({"chipId":"pelk6f346b","enabled":true,)"
            R"("encoding":{"digits":6,"kind":"text","prefix":"SN-","radix":16,"suffix":""},)"
            R"("id":"task-1","increment":"1","keepOnFailure":true,"memory":"eeprom","picFlashMode":"raw",)"
            R"("revision":3,"schemaVersion":1,"startAddress":16,"startValue":"1","totalCount":"1000",)"
            R"("updatedAt":1700000000000,"usedCount":"0"})");
}

// ---- encoding ----

struct EncodingCase {
  const char* name;
  // Kept as text rather than as a change to a base document, because the cases also vary member
  // order and use arrays in place of objects.
  const char* json;
  const char* message;  // empty: the encoding reads
};

class EncodingReading : public testing::TestWithParam<EncodingCase> {};

// The literal is parsed for one reader and passed on as it stands to the other, so the text reader
// really meets the member order written in the case.
TEST_P(EncodingReading, BothReadersAgree) {
  read_both<RollingCodeEncoding>(GetParam().json, GetParam().message, read_rolling_code_encoding,
                                 read_rolling_code_encoding_text);
}

// kind selects the variant wherever it stands, and members of the other variant are then skipped
// like unknown ones. An array is accepted too: kind first, then the variant's members in written
// order. The length in an error leaves kind out, so ["binary",4] has length 1 where widthBytes and
// byteOrder make 2. An empty array already fails for want of kind.
INSTANTIATE_TEST_SUITE_P(
    Variants, EncodingReading,
    testing::Values(
        EncodingCase{"Binary", R"({"kind":"binary","widthBytes":4,"byteOrder":"little"})", ""},
        EncodingCase{"KindLast", R"({"widthBytes":4,"byteOrder":"big","kind":"binary"})", ""},
        EncodingCase{"Text", R"({"kind":"text","prefix":"SN-","suffix":"","radix":16,"digits":6})", ""},
        EncodingCase{"OtherVariantsMembersSkipped",
                     R"({"kind":"text","prefix":"","suffix":"","radix":10,"digits":8,"widthBytes":4})", ""},
        EncodingCase{"KindCaseMatters", R"({"kind":"Binary","widthBytes":4,"byteOrder":"little"})",
                     "unknown variant `Binary`, expected `binary` or `text`"},
        EncodingCase{"KindMissing", R"({"widthBytes":4,"byteOrder":"little"})", "missing field `kind`"},
        EncodingCase{"KindNotText", R"({"kind":1,"widthBytes":4,"byteOrder":"little"})",
                     "invalid type: integer `1`, expected variant identifier"},
        EncodingCase{"KindNull", R"({"kind":null})", "invalid type: null, expected variant identifier"},
        EncodingCase{"TextWithoutDigits", R"({"kind":"text","prefix":"","suffix":"","radix":10})",
                     "missing field `digits`"},
        EncodingCase{"BinaryWithoutByteOrder", R"({"kind":"binary","widthBytes":4})", "missing field `byteOrder`"},
        EncodingCase{"BinaryWithTextMembersOnly", R"({"kind":"binary","prefix":"","radix":10})",
                     "missing field `widthBytes`"},
        EncodingCase{"WidthAboveU8", R"({"kind":"binary","widthBytes":300,"byteOrder":"little"})",
                     "invalid value: integer `300`, expected u8"},
        EncodingCase{"DigitsNull", R"({"kind":"text","prefix":"","suffix":"","radix":10,"digits":null})",
                     "invalid type: null, expected u8"},
        EncodingCase{"PrefixNumber", R"({"kind":"text","prefix":5,"suffix":"","radix":10,"digits":8})",
                     "invalid type: integer `5`, expected a string"},
        EncodingCase{"NotAnObject", R"(5)", "invalid type: integer `5`, expected internally tagged enum RollingCodeEncoding"},
        EncodingCase{"ArrayForm", R"(["text","SN-","",16,6])", ""},
        EncodingCase{"EmptyArray", R"([])", "missing field `kind`"},
        EncodingCase{"ShortArray", R"(["binary",4])",
                     "invalid length 1, expected struct variant RollingCodeEncoding::Binary with 2 elements"}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

// Text reader only, since a parsed object has already lost one of the two. The repeat is refused
// even though the first kind came with a complete set of members.
TEST(EncodingReading, TextReaderRefusesASecondKind) {
  EXPECT_TRUE(
      error_of(read_rolling_code_encoding_text(R"({"kind":"binary","widthBytes":1,"byteOrder":"big","kind":"text"})"))
          .starts_with("duplicate field `kind`"));
}

// The table shows only that the array form reads; this shows that each position lands in the right
// member: prefix, suffix, radix, digits.
TEST(EncodingReading, ArrayFormGivesTheSameRecordAsTheObject) {
  auto from_array = read_rolling_code_encoding_text(R"(["text","SN-","",16,6])");
  auto from_object = read_rolling_code_encoding_text(R"({"kind":"text","prefix":"SN-","suffix":"","radix":16,"digits":6})");
  ASSERT_TRUE(from_array.ok() && from_object.ok());
  EXPECT_EQ(*from_array, *from_object);
  // text() is a pointer that is null when the record holds the other variant, so this has to stop
  // the test before the dereferences below.
  ASSERT_NE(from_array->text(), nullptr);
  EXPECT_EQ(from_array->text()->prefix, "SN-");
  EXPECT_EQ(from_array->text()->digits, 6);
}

// Both inputs are in shuffled order, and the first also carries widthBytes from the other variant.
// The output depends on the record alone, so the input order and the foreign member leave no
// trace.
TEST(EncodingWriting, KindFirstAndOnlyTheVariantsMembers) {
  auto text = read_rolling_code_encoding_text(
      R"({"digits":8,"widthBytes":4,"suffix":"-X","radix":10,"prefix":"A","kind":"text"})");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(json_write::compact(rolling_code_encoding_json(*text)),
            R"({"kind":"text","prefix":"A","suffix":"-X","radix":10,"digits":8})");
  auto binary = read_rolling_code_encoding_text(R"({"byteOrder":"big","widthBytes":16,"kind":"binary"})");
  ASSERT_TRUE(binary.ok()) << binary.error();
  EXPECT_EQ(json_write::compact(rolling_code_encoding_json(*binary)),
            R"({"kind":"binary","widthBytes":16,"byteOrder":"big"})");
}

// ---- reference ----

struct ReferenceCase {
  const char* name;
  const char* json;
  const char* message;
  // This flag and the next are compared only when message is empty; in refused cases they are
  // placeholders.
  bool has_profile;
  bool has_token;
};

class ReferenceReading : public testing::TestWithParam<ReferenceCase> {};

// Errors are compared whole here, not by their beginning, because this reader works on a parsed
// value and adds no place to its message.
TEST_P(ReferenceReading, ReadsOrRefuses) {
  auto read = read_rolling_code_reference(parsed(GetParam().json));
  if (std::string(GetParam().message).empty()) {
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->profile.has_value(), GetParam().has_profile);
    EXPECT_EQ(read->conflict_token.has_value(), GetParam().has_token);
  } else {
    EXPECT_EQ(error_of(read), GetParam().message);
  }
}

// profile and conflictToken may be absent or null, and both mean none, while profileId and
// revision are required. The short array ["task-1",3] reads for the same reason: only optional
// members are left over. A profile that is present has to be complete, and its first missing
// member is reported as if it stood alone.
INSTANTIATE_TEST_SUITE_P(
    Members, ReferenceReading,
    testing::Values(
        ReferenceCase{"IdAndRevisionOnly", R"({"profileId":"task-1","revision":3})", "", false, false},
        ReferenceCase{"NullsAreNone", R"({"profileId":"task-1","revision":3,"profile":null,"conflictToken":null})", "",
                      false, false},
        ReferenceCase{"WithToken", R"({"profileId":"task-1","revision":3,"conflictToken":"ab"})", "", false, true},
        ReferenceCase{"WithoutRevision", R"({"profileId":"task-1"})", "missing field `revision`", false, false},
        ReferenceCase{"ProfileIdNull", R"({"profileId":null,"revision":3})", "invalid type: null, expected a string",
                      false, false},
        ReferenceCase{"TokenNumber", R"({"profileId":"p","revision":3,"conflictToken":7})",
                      "invalid type: integer `7`, expected a string", false, false},
        ReferenceCase{"ProfileNotAnObject", R"({"profileId":"p","revision":3,"profile":"p"})",
                      "invalid type: string \"p\", expected struct RollingCodeProfile", false, false},
        ReferenceCase{"ProfileIncomplete", R"({"profileId":"p","revision":3,"profile":{"id":"p"}})",
                      "missing field `schemaVersion`", false, false},
        ReferenceCase{"ArrayForm", R"(["task-1",3])", "", false, false},
        ReferenceCase{"NotAnObject", R"(true)", "invalid type: boolean `true`, expected struct RollingCodeReference",
                      false, false}),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// The nested profile is compared with one read on its own from the same text, so embedding it in a
// reference must not change how it is read.
TEST(ReferenceReading, CarriesTheFrontEndsProfile) {
  Json reference = parsed(R"({"profileId":"task-1","revision":3,"conflictToken":"ab12"})");
  reference["profile"] = parsed(kProfile);
  auto read = read_rolling_code_reference(reference);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->profile_id, "task-1");
  EXPECT_EQ(read->revision, 3U);
  ASSERT_TRUE(read->profile);
  EXPECT_EQ(read->profile.value(), read_rolling_code_profile_text(kProfile).value());
  EXPECT_EQ(read->conflict_token, std::optional<std::string>("ab12"));
}

// ---- pending and allocation ----

struct PendingCase {
  const char* name;
  void (*change)(Json&);
  const char* message;
};

class PendingReading : public testing::TestWithParam<PendingCase> {};

// Errors are compared by their beginning, because the text reader appends the place where it
// stopped.
TEST_P(PendingReading, ReadsOrRefuses) {
  Json pending = parsed(kPending);
  GetParam().change(pending);
  auto read = read_rolling_code_pending_text(pending.dump());
  if (std::string(GetParam().message).empty()) {
    ASSERT_TRUE(read.ok()) << read.error();
    // Cases that read are expected to equal the unchanged kPending. A case that alters a known
    // member to another valid value would fail here and needs a test of its own.
    EXPECT_EQ(*read, read_rolling_code_pending_text(kPending).value());
  } else {
    EXPECT_TRUE(error_of(read).starts_with(GetParam().message)) << error_of(read);
  }
}

// No member of a pending record is optional. Arrays are refused as well, unlike for references and
// encodings, so the array case fails for its type and not for its length.
INSTANTIATE_TEST_SUITE_P(
    Members, PendingReading,
    testing::Values(
        PendingCase{"Complete", [](Json&) {}, ""},
        PendingCase{"UnknownMemberSkipped", [](Json& p) { p["note"] = Json::object({{"a", 1}}); }, ""},
        PendingCase{"WithoutStartedAt", [](Json& p) { p.erase("startedAt"); }, "missing field `startedAt`"},
        PendingCase{"WithoutChipId", [](Json& p) { p.erase("chipId"); }, "missing field `chipId`"},
        PendingCase{"WithoutStorageHex", [](Json& p) { p.erase("storageHex"); }, "missing field `storageHex`"},
        PendingCase{"ChipIdNumber", [](Json& p) { p["chipId"] = 3; }, "invalid type: integer `3`, expected a string"},
        PendingCase{"LocationCountText", [](Json& p) { p["locationCount"] = "4"; },
                    "invalid type: string \"4\", expected u64"},
        PendingCase{"Array", [](Json& p) { p = Json::array({"task-1", 3}); },
                    "invalid type: sequence, expected struct RollingCodePending"}),
    [](const testing::TestParamInfo<PendingCase>& info) { return std::string(info.param.name); });

// Rebuilds the document member by member with the order reversed. The chip and start members mix
// freely with those of the allocation, so the reader must not depend on the allocation's members
// coming together or first.
TEST(PendingReading, KeyOrderDoesNotMatter) {
  const Json pending = parsed(kPending);
  std::string reversed = "{";
  std::vector<std::string> members;
  for (const auto& [key, value] : pending.items()) members.push_back(json_write::quoted(key) + ":" + value.dump());
  // The comma goes in front of each member except the first one taken, which avoids a trailing
  // comma that JSON does not allow.
  for (auto it = members.rbegin(); it != members.rend(); ++it) reversed += (it == members.rbegin() ? "" : ",") + *it;
  reversed += "}";
  auto read = read_rolling_code_pending_text(reversed);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, read_rolling_code_pending_text(kPending).value());
}

// The first text lacks most members, yet the repeat is what gets reported: it is noticed while
// reading, before the check for missing ones.
TEST(PendingReading, RepeatedMembersAreRefused) {
  EXPECT_TRUE(error_of(read_rolling_code_pending_text(R"({"chipId":"a","chipId":"b","startedAt":1})"))
                  .starts_with("duplicate field `chipId`"));
  // chipId belongs to the pending record itself and value to its nested allocation, so both levels
  // are covered. Inserting at position 1, just after the brace, makes the document's own value the
  // second one.
  std::string repeated_value = kPending;
  repeated_value.insert(1, R"("value":"7",)");
  EXPECT_TRUE(error_of(read_rolling_code_pending_text(repeated_value)).starts_with("duplicate field `value`"))
      << error_of(read_rolling_code_pending_text(repeated_value));
}

// In memory the allocation is a nested record, but in JSON its members lie flat beside chipId and
// startedAt. Writing the allocation alone gives the same ten members in the same order.
TEST(PendingWriting, TenAllocationMembersThenChipAndStart) {
  auto read = read_rolling_code_pending_text(kPending);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->allocation.display_value, "0x000000FF");
  EXPECT_EQ(read->started_at, 1700000000001U);
  EXPECT_EQ(json_write::compact(rolling_code_pending_json(*read)),
            R"({"profileId":"task-1","revision":3,"value":"255","displayValue":"0x000000FF",)"
            R"("payloadHex":"FF 00 00 00","storageHex":"FF 00 00 00","memory":"eeprom","addressUnit":"byte",)"
            R"("startAddress":16,"locationCount":4,"chipId":"pelk6f346b","startedAt":1700000000001})");
  EXPECT_EQ(json_write::compact(rolling_code_allocation_json(read->allocation)),
            R"({"profileId":"task-1","revision":3,"value":"255","displayValue":"0x000000FF",)"
            R"("payloadHex":"FF 00 00 00","storageHex":"FF 00 00 00","memory":"eeprom","addressUnit":"byte",)"
            R"("startAddress":16,"locationCount":4})");
}

// Starts from the writer's own output, so the first check also shows that a written allocation
// reads back, and the second differs from it by a single member.
TEST(AllocationReading, AllTenMembersRequired) {
  Json allocation = rolling_code_allocation_json(read_rolling_code_pending_text(kPending).value().allocation);
  EXPECT_TRUE(strict_json::read_json<RollingCodeAllocation>(allocation).ok());
  allocation.erase("addressUnit");
  EXPECT_EQ(error_of(strict_json::read_json<RollingCodeAllocation>(allocation)), "missing field `addressUnit`");
}

// ---- the store document ----

std::string state_text(const std::string& members) {
  // The first closing brace ends profiles and the last one the document. Extra members are pasted
  // in between, so the argument must be empty or begin with a comma.
  return R"({"schemaVersion":1,"profiles":{"task-1":)" + std::string(kProfile) + "}" + members + "}";
}

TEST(StateRecord, PendingAbsentOrNullIsNone) {
  for (const std::string& members : {std::string(), std::string(R"(,"pending":null)")}) {
    auto state = read_rolling_code_state_text(state_text(members));
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_FALSE(state->pending);
    ASSERT_EQ(state->profiles.size(), 1U);
    EXPECT_EQ(state->profiles.at("task-1").id, "task-1");
    // A null that was read is not written back as null; the member disappears.
    EXPECT_FALSE(rolling_code_state_json(*state).contains("pending"));
  }
}

// Goes through the indented form to show that layout does not affect reading. The unknown extra is
// gone after the first read, so both states compare equal without it.
TEST(StateRecord, RoundTripsThroughThePrettyText) {
  auto state = read_rolling_code_state_text(state_text(std::string(R"(,"pending":)") + kPending + R"(,"extra":[1])"));
  ASSERT_TRUE(state.ok()) << state.error();
  ASSERT_TRUE(state->pending);
  const std::string pretty = json_write::pretty(rolling_code_state_json(*state));
  EXPECT_TRUE(pretty.starts_with("{\n  \"schemaVersion\": 1,\n  \"profiles\": {\n    \"task-1\": {\n")) << pretty;
  EXPECT_EQ(pretty.find("extra"), std::string::npos);
  auto again = read_rolling_code_state_text(pretty);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *state);
}

// Keys in profiles are data, not fixed member names, so a repeat replaces the earlier entry, here
// revision 3 by 9. A repeated member of the document itself, such as schemaVersion, is refused
// instead.
TEST(StateRecord, RepeatedProfileKeyKeepsTheLaterOne) {
  Json later = parsed(kProfile);
  later["revision"] = 9;
  auto state = read_rolling_code_state_text(R"({"schemaVersion":1,"profiles":{"task-1":)" + std::string(kProfile) +
                                            R"(,"task-1":)" + later.dump() + "}}");
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(state->profiles.at("task-1").revision, 9U);
}

// The text reader adds a place, so only the beginning of each message is compared. In the sixth
// case the document has its schemaVersion; the missing one is that of profile "a", and the message
// alone does not tell them apart.
TEST(StateRecord, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"profiles":{}})", "missing field `schemaVersion`"},
      {R"({"schemaVersion":1})", "missing field `profiles`"},
      {R"({"schemaVersion":256,"profiles":{}})", "invalid value: integer `256`, expected u8"},
      {R"({"schemaVersion":1,"schemaVersion":1,"profiles":{}})", "duplicate field `schemaVersion`"},
      {R"({"schemaVersion":1,"profiles":[]})", "invalid type: sequence, expected a map"},
      {R"({"schemaVersion":1,"profiles":{"a":{"id":"a"}}})", "missing field `schemaVersion`"},
      {R"({"schemaVersion":1,"profiles":{},"pending":[]})", "invalid type: sequence, expected struct RollingCodePending"},
      {R"({"schemaVersion":1,"profiles":{}} x)", "trailing characters"},
  };
  for (const auto& [text, message] : cases) {
    auto state = read_rolling_code_state_text(text);
    EXPECT_TRUE(error_of(state).starts_with(message)) << text << " -> " << error_of(state);
  }
}

}  // namespace
}  // namespace pelk
