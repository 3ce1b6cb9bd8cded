// The programming run's command line, built from prepared regions of hand-made chips, and the
// outcome classes that the rolling-code settlement acts on.

#include "operations/program_target.hpp"

#include <gtest/gtest.h>

#include "common/json_write.hpp"
#include "operations/catalog_fixtures.hpp"

namespace pelk {
namespace {

using Args = std::vector<std::string>;

// The path is just text for the command line; this helper creates no file. The default byte is
// what appears as 0x62 in the expected fuse and lock items.
PreparedRegion prepared(const std::string& id, Bytes bytes = {0x62}) {
  PreparedRegion region;
  region.region.id = id;
  region.file = "/t/" + region_file_name(id);
  region.bytes = std::move(bytes);
  return region;
}

// One row of the command-line table. The defaults describe an AVR chip with verification on, no
// erase and the EEPROM kept, so a row names just what differs from that.
struct ArgsCase {
  const char* name;
  bool pic = false;
  std::vector<std::string> regions;  // in the request's order
  bool erase = false;
  bool verify = true;
  bool preserve_eeprom = true;
  bool allow_identity_mismatch = false;
  bool config_image = false;
  Args expected;  // "COMMON" stands for the common arguments
};

class ProgramToolArgs : public ::testing::TestWithParam<ArgsCase> {};

// Follows the steps of a run: prepare the regions, sort them by memory kind, then build the
// arguments. The sort belongs here because the expected lists are in memory order while the rows
// give the request's order.
TEST_P(ProgramToolArgs, OrderOfFlagsAndWrites) {
  const ArgsCase& c = GetParam();
  const CatalogIndexEntry entry = c.pic ? test::pic_entry() : test::avr_entry();
  FirmwareActionRequest request;
  request.erase_before_write = c.erase;
  request.verify_after_write = c.verify;
  request.preserve_eeprom = c.preserve_eeprom;
  request.allow_identity_mismatch = c.allow_identity_mismatch;
  std::vector<PreparedRegion> list;
  for (const auto& id : c.regions) list.push_back(prepared(id));
  sort_by_memory_kind(list);
  // The image path is handed over instead of being derived from the regions, so a row can set it
  // independently of them.
  const std::optional<std::filesystem::path> image =
      c.config_image ? std::optional<std::filesystem::path>("/t/config.hex") : std::nullopt;

  const auto args = program_tool_args(entry, request, {"COMMON"}, prepared_region_refs(list), image);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(*args, c.expected);
}

// Reading the rows together gives the layout: -F before the common arguments, then -V, then -e or
// -D, the writes, and the -x pair last. -D shows up when flash is written without an erase; fuses
// or EEPROM alone get neither flag. Even within the fuses the request's order is not kept: lfuse,
// hfuse comes out as hfuse, lfuse. Designated initialisers must follow the member order of
// ArgsCase.
const ArgsCase kArgsCases[] = {
    {.name = "FlashWithoutEraseKeepsTheChipFromAutoErasing",
     .regions = {"flash"},
     .expected = {"COMMON", "-D", "-U", "flash:w:/t/flash.hex:i"}},
    {.name = "FusesAloneGetNeitherEraseFlag",
     .regions = {"lfuse", "hfuse"},
     .expected = {"COMMON", "-U", "hfuse:w:0x62:m", "-U", "lfuse:w:0x62:m"}},
    {.name = "EraseReplacesNoAutoErase",
     .regions = {"flash"},
     .erase = true,
     .expected = {"COMMON", "-e", "-U", "flash:w:/t/flash.hex:i"}},
    {.name = "NoVerifyComesBeforeTheEraseFlag",
     .regions = {"flash"},
     .erase = true,
     .verify = false,
     .expected = {"COMMON", "-V", "-e", "-U", "flash:w:/t/flash.hex:i"}},
    {.name = "RegionsGoInMemoryKindOrder",
     .regions = {"eeprom", "lock", "flash", "lfuse"},
     .expected = {"COMMON", "-D", "-U", "flash:w:/t/flash.hex:i", "-U", "eeprom:w:/t/eeprom.hex:i", "-U",
                  "lfuse:w:0x62:m", "-U", "lock:w:0x62:m"}},
    {.name = "SignatureChipNeverGetsTheIdentityOverride",
     .regions = {"lfuse"},
     .allow_identity_mismatch = true,
     .expected = {"COMMON", "-U", "lfuse:w:0x62:m"}},
    {.name = "AvrEraseHasNoEepromItems",
     .regions = {"eeprom"},
     .erase = true,
     .preserve_eeprom = false,
     .expected = {"COMMON", "-e", "-U", "eeprom:w:/t/eeprom.hex:i"}},
    {.name = "PicConfigurationGoesInOnceThroughTheImage",
     .pic = true,
     .regions = {"config2", "flash", "config1"},
     .config_image = true,
     .expected = {"COMMON", "-D", "-U", "flash:w:/t/flash.hex:i", "-U", "config:w:/t/config.hex:i"}},
    {.name = "PicEraseKeepsTheEepromWhenAsked",
     .pic = true,
     .regions = {"userid", "flash"},
     .erase = true,
     .expected = {"COMMON", "-e", "-U", "flash:w:/t/flash.hex:i", "-U", "userid:w:/t/userid.hex:i", "-x",
                  "preserve-eeprom=1"}},
    {.name = "PicEraseEverythingAfterTheImage",
     .pic = true,
     .regions = {"config1", "eeprom"},
     .erase = true,
     .preserve_eeprom = false,
     .config_image = true,
     .expected = {"COMMON", "-e", "-U", "eeprom:w:/t/eeprom.hex:i", "-U", "config:w:/t/config.hex:i", "-x",
                  "preserve-eeprom=0"}},
    {.name = "PicWithoutEraseHasNoEepromItems",
     .pic = true,
     .regions = {"eeprom"},
     .preserve_eeprom = false,
     .expected = {"COMMON", "-U", "eeprom:w:/t/eeprom.hex:i"}},
    {.name = "ChipIdDeviceGetsTheOverrideFirstWhenAccepted",
     .pic = true,
     .regions = {"flash"},
     .verify = false,
     .allow_identity_mismatch = true,
     .expected = {"-F", "COMMON", "-V", "-D", "-U", "flash:w:/t/flash.hex:i"}},
    {.name = "ChipIdDeviceWithoutAcceptanceHasNoOverride",
     .pic = true,
     .regions = {"flash"},
     .expected = {"COMMON", "-D", "-U", "flash:w:/t/flash.hex:i"}},
};

// The name member becomes the test suffix, so it has to be unique within the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramToolArgs, ::testing::ValuesIn(kArgsCases),
                         [](const ::testing::TestParamInfo<ArgsCase>& info) { return info.param.name; });

TEST(ProgramToolArgsErrors, PicConfigurationRegionWithoutImageIsRefused) {
  // The configuration region is present but no image is passed. Building must fail here, since
  // leaving the region out silently would report a write that did not take place.
  const std::vector<PreparedRegion> list{prepared("flash"), prepared("config1", {0x84, 0x3F})};
  const auto args = program_tool_args(test::pic_entry(), FirmwareActionRequest{}, {"COMMON"},
                                      prepared_region_refs(list), std::nullopt);
  ASSERT_FALSE(args);
  EXPECT_EQ(args.error(), "PelkB 配置区未生成统一 config HEX");
}

TEST(ProgramToolArgsErrors, AvrConfigNamedRegionIsAnOrdinaryWrite) {
  // Only a PIC-type chip keeps its configuration in the one "config" memory.
  const std::vector<PreparedRegion> list{prepared("configx", {0x12})};
  // The default request has verification off, which is why -V is expected below although the
  // table's rows leave it out by default.
  const auto args = program_tool_args(test::avr_entry(), FirmwareActionRequest{}, {"COMMON"},
                                      prepared_region_refs(list), std::nullopt);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(*args, (Args{"COMMON", "-V", "-U", "configx:w:0x12:m"}));
}

// Both texts depend on the same flag, so a run that skipped verification must not claim in its
// final message to have verified.
TEST(ProgramTexts, MessagesFollowTheVerification) {
  EXPECT_EQ(program_write_message(true), "正在按顺序写入并校验固件区域");
  EXPECT_EQ(program_write_message(false), "正在按顺序写入固件区域");
  EXPECT_EQ(program_done_message(true), "烧录与校验完成");
  EXPECT_EQ(program_done_message(false), "烧录完成");
}

TEST(ProgramTargetResultWriter, RollingCodeMemberOnlyWhenWritten) {
  // Without an allocation the member is left out entirely, not written as null.
  EXPECT_EQ(json_write::compact(program_target_result_json(ProgramTargetResult{})), "{}");
  Json allocation = Json::object();
  allocation["profileId"] = "p1";
  allocation["value"] = "100";
  EXPECT_EQ(json_write::compact(program_target_result_json(ProgramTargetResult{allocation})),
            R"({"rollingCode":{"profileId":"p1","value":"100"}})");
}

// An empty failure stands for a run that succeeded; otherwise it holds the runner's error kind.
struct OutcomeCase {
  const char* name;
  std::optional<AvrdudeRunErrorKind> failure;
  ProgramRunOutcome expected;
};

class ProgramOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ProgramOutcome, ClassOfTheRunnersResult) {
  const OutcomeCase& c = GetParam();
  // The result holds either the error or the tool's output, so both arms are wrapped to give the
  // conditional one common type. The message is the same for every failure, which leaves the kind
  // as the deciding input.
  const AvrdudeRunResult run = c.failure ? AvrdudeRunResult(AvrdudeRunError{*c.failure, "message"})
                                         : AvrdudeRunResult(std::string("avrdude done.  Thank you."));
  EXPECT_EQ(program_run_outcome(run), c.expected);
}

// Interrupted maps to Undetermined and not to ToolFailure: once the link broke off, nobody can say
// whether the chip was written.
const OutcomeCase kOutcomeCases[] = {
    {"ExitZero", std::nullopt, ProgramRunOutcome::Success},
    {"ToolNeverReachedTheChip", AvrdudeRunErrorKind::NotStarted, ProgramRunOutcome::NotStarted},
    {"LinkBrokeOff", AvrdudeRunErrorKind::Interrupted, ProgramRunOutcome::Undetermined},
    {"ToolFailed", AvrdudeRunErrorKind::Failed, ProgramRunOutcome::ToolFailure},
};

INSTANTIATE_TEST_SUITE_P(Classes, ProgramOutcome, ::testing::ValuesIn(kOutcomeCases),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

// Here the error kind is not given but worked out from the exit code and the tool's output.
struct ExitCase {
  const char* name;
  std::int32_t exit_code;
  const char* output;
  ProgramRunOutcome expected;
};

class ProgramExitOutcome : public ::testing::TestWithParam<ExitCase> {};

// The runner classifies a non-zero exit; the class reaches the settlement unchanged.
TEST_P(ProgramExitOutcome, DecidedInTheRunnersOrder) {
  const ExitCase& c = GetParam();
  // Chains the two steps a real failure goes through: exit code and text give the error kind, and
  // the kind gives the outcome used for settlement.
  const AvrdudeRunResult run(AvrdudeRunError{classify_tool_failure(c.exit_code, c.output), "message"});
  EXPECT_EQ(program_run_outcome(run), c.expected);
}

// The first two rows show the order of the checks. The same port message means NotStarted with
// exit code 1, but with 256 + 9 = 265 the status decides first and the result is Undetermined.
// Timeouts and pipe failures are recognised by their text, and the verification error ends up as a
// plain tool failure.
const ExitCase kExitCases[] = {
    {"StatusAbove255BeforeAnyText", 256 + 9, "avrdude: unable to open port /dev/x for programmer",
     ProgramRunOutcome::Undetermined},
    {"PortNotOpened", 1, "avrdude: unable to open port /dev/x for programmer stk500v2", ProgramRunOutcome::NotStarted},
    {"ProgrammerTimedOut", 1, "avrdude: stk500v2_getsync(): timeout communicating with programmer",
     ProgramRunOutcome::Undetermined},
    {"ReadPipeFailed", 1, "WinUsb_ReadPipe failed", ProgramRunOutcome::Undetermined},
    {"WritePipeFailed", 1, "WinUsb_WritePipe failed", ProgramRunOutcome::Undetermined},
    {"VerifyMismatch", 1, "avrdude: verification error; content mismatch", ProgramRunOutcome::ToolFailure},
};

INSTANTIATE_TEST_SUITE_P(Exits, ProgramExitOutcome, ::testing::ValuesIn(kExitCases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pelk
