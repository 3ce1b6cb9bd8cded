/*
 * Feeds sample JSON texts of the operation records through a round-trip check, one parameterised
 * case per record shape. The macros hold fragments shared by several cases, and each case pairs a
 * complete text with the round_trips instantiation for its C++ type. Because the comparison is by
 * bytes, member order, number format and explicit nulls in the samples are all part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include "operations/firmware_inspection.hpp"
#include "operations/identity_check.hpp"
#include "operations/read_target.hpp"
#include "operations/region_records.hpp"
#include "power/power_settings.hpp"
#include "support/record_round_trip.hpp"

namespace pelk {
namespace {

using test::round_trips;
using test::RoundTripCase;

#define SOURCE                                                                                          \
  R"({"id":"src-1","name":"app.hex","size":4,"format":"HEX","checksum":"B63CFBCD","modifiedAt":1700000000000,)" \
  R"("data":"AQIDBA==","assignment":"auto"})"

// The two lengths differ on purpose: size covers the 8192-byte memory, addresses 0 to 8191
// inclusive, while validLength counts the 4 bytes carried in data.
#define FLASH_REGION                                                                                    \
  R"({"id":"flash","kind":"flash","sourceId":"src-1","sourceName":"app.hex","size":8192,"validLength":4,)" \
  R"("crc32":"B63CFBCD","startAddress":0,"endAddress":8191,"data":"AQIDBA==","enabled":true,"dangerous":false})"

// ID has to be a string literal, since it is joined to its neighbours by literal concatenation.
// Label and kind stay those of flash even when the id is "eeprom".
#define SNAPSHOT(ID)                                                                                    \
  R"({"id":")" ID R"(","label":"Flash","kind":"flash","size":4,"validLength":4,"crc32":"B63CFBCD","data":"AQIDBA=="})"

class OperationRecordRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// The function pointer hides the record type, so one test body serves unrelated types; the text is
// printed on failure to identify the sample.
TEST_P(OperationRecordRoundTrip, ReadsWhatItWritesByteForByte) {
  EXPECT_TRUE(GetParam().check(GetParam().text)) << GetParam().text;
}

// The last argument turns the name member into the test suffix, so names must be unique and free
// of spaces or punctuation. Changing a record's written form means changing its sample here too.
INSTANTIATE_TEST_SUITE_P(
    Records, OperationRecordRoundTrip,
    testing::Values(
        RoundTripCase{"FirmwareSource", &round_trips<FirmwareSource>, SOURCE},
        RoundTripCase{"FirmwareInspection", &round_trips<FirmwareInspection>,
                      R"({"source":)" SOURCE R"(,"regions":[)" FLASH_REGION R"(],"warnings":[],"assignmentRequired":false})"},
        RoundTripCase{"InspectionAwaitingAnAssignment", &round_trips<FirmwareInspection>,
                      R"({"source":)" SOURCE R"(,"regions":[],"warnings":["w"],"assignmentRequired":true})"},
        RoundTripCase{"SignatureIdentity", &round_trips<IdentityCheck>,
                      R"({"kind":"signature","value":"0x1E 95 0F","matches":true,"candidateDeviceIds":[]})"},
        RoundTripCase{"UnknownIdentityWritesItsNulls", &round_trips<IdentityCheck>,
                      R"({"kind":"none","value":null,"matches":null,"candidateDeviceIds":["a","b"]})"},
        RoundTripCase{"ReadResult", &round_trips<TargetReadResult>,
                      R"({"deviceId":"dev","chipId":"pelk6f346b","detectedName":"Pelk 6F346B",)"
                      R"("identity":{"kind":"chipId","value":"0x0A43","matches":false,"candidateDeviceIds":["x"]},)"
                      R"("targetVoltage":4.98,"vppVoltage":null,"readAt":1700000000000,"complete":true,)"
                      R"("regions":{"eeprom":)" SNAPSHOT("eeprom") R"(,"flash":)" SNAPSHOT("flash")
                      R"(},"warnings":["slow"]})"},
        RoundTripCase{"PowerSettings", &round_trips<PowerSettings>,
                      R"({"source":"programmer","targetVoltage":3.3,"icspPowerOrder":"vpp-first","resetAfterProgramming":"hold"})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelk
