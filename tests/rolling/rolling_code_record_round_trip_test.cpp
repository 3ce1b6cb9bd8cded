/*
 * Checks that the stored rolling code records survive reading and writing without a changed byte.
 * Macros assemble the JSON texts from shared pieces, and a table pairs each text with the
 * round-trip check for its record type. Member order and spacing therefore matter in the pieces
 * below.
 */
#include <gtest/gtest.h>

#include "rolling/rolling_code_records.hpp"
#include "rolling/rolling_code_state_record.hpp"
#include "support/record_round_trip.hpp"

namespace pelk {
namespace {

using test::round_trips;
using test::RoundTripCase;

// The argument must be a string literal, since the compiler joins it with the raw strings around
// it.
#define PROFILE_TEXT(ENCODING)                                                                           \
  R"({"schemaVersion":1,"id":"task-1","chipId":"pelk6f346b","enabled":true,"memory":"eeprom",)"         \
  R"("startAddress":16,"startValue":"1","increment":"1","totalCount":"1000","usedCount":"0",)"          \
  R"("keepOnFailure":true,"revision":3,"encoding":)" ENCODING R"(,"picFlashMode":"raw","updatedAt":1700000000000})"

// Has no braces, so a pending record can append its own members to the same list. The value 255 in
// four little-endian bytes is FF 00 00 00.
#define ALLOCATION_MEMBERS                                                                              \
  R"("profileId":"task-1","revision":3,"value":"255","displayValue":"0x000000FF",)"                     \
  R"("payloadHex":"FF 00 00 00","storageHex":"FF 00 00 00","memory":"eeprom","addressUnit":"byte",)"    \
  R"("startAddress":16,"locationCount":4)"

#define BINARY R"({"kind":"binary","widthBytes":4,"byteOrder":"little"})"
#define TEXT R"({"kind":"text","prefix":"SN-","suffix":"","radix":16,"digits":6})"

class RollingCodeRecordRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RollingCodeRecordRoundTrip, ReadsWhatItWritesByteForByte) {
  EXPECT_TRUE(GetParam().check(GetParam().text)) << GetParam().text;
}

// The state without a pending record has no such member at all, not a null. Profiles appear in
// order of id, so "a" must precede "b" for the text to come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Records, RollingCodeRecordRoundTrip,
    testing::Values(
        RoundTripCase{"BinaryEncoding", &round_trips<RollingCodeEncoding>, BINARY},
        RoundTripCase{"TextEncoding", &round_trips<RollingCodeEncoding>, TEXT},
        RoundTripCase{"ProfileWithBinaryEncoding", &round_trips<RollingCodeProfile>, PROFILE_TEXT(BINARY)},
        RoundTripCase{"ProfileWithTextEncoding", &round_trips<RollingCodeProfile>, PROFILE_TEXT(TEXT)},
        RoundTripCase{"Allocation", &round_trips<RollingCodeAllocation>, "{" ALLOCATION_MEMBERS "}"},
        RoundTripCase{"Pending", &round_trips<RollingCodePending>,
                      "{" ALLOCATION_MEMBERS R"(,"chipId":"pelk6f346b","startedAt":1700000000001})"},
        RoundTripCase{"StateWithoutPending", &round_trips<RollingCodeState>,
                      R"({"schemaVersion":1,"profiles":{"task-1":)" PROFILE_TEXT(BINARY) "}}"},
        RoundTripCase{"StateWithPendingAndProfilesInIdOrder", &round_trips<RollingCodeState>,
                      R"({"schemaVersion":1,"profiles":{"a":)" PROFILE_TEXT(TEXT) R"(,"b":)" PROFILE_TEXT(BINARY)
                      R"(},"pending":{)" ALLOCATION_MEMBERS R"(,"chipId":"pelk6f346b","startedAt":7}})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelk
