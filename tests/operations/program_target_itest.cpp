// The programming run in this process, as its worker runs it: the real runner with the tool
// simulator as the programming tool and the device simulator as the connected programmer, and
// a stand-in for the rolling-code steps that records when it is asked and what it is told.

#include "operations/program_target.hpp"

#include <stdlib.h>

#include "common/base64.hpp"
#include "operations/in_process_tools.hpp"
#include "operations/sim_session.hpp"
#include "support/intel_hex_text.hpp"

namespace pelk {
namespace {

using namespace sim_session;

/// The rolling-code steps as the run sees them: each call is logged with the number of tool
/// runs made before it.
class FakeRollingCode : public ProgramRollingCode {
 public:
  // Keeps a reference, so the workspace must outlive this object; the fixture declares its
  // workspace first for that reason.
  explicit FakeRollingCode(const Workspace& workspace) : workspace_(workspace) {}

  using Plan = std::function<Result<Json>(const CatalogIndexEntry&, std::vector<PreparedRegion>&, const fs::path&)>;

  // Without a hook the plan succeeds with an empty object. A hook receives the prepared list by
  // mutable reference, which lets a test add a region just as a real plan would, or refuse the
  // run.
  Result<Json> plan(const CatalogIndexEntry& entry, const FirmwareActionRequest&, std::vector<PreparedRegion>& prepared,
                    const fs::path& temp_dir) override {
    log("plan");
    if (on_plan) return on_plan(entry, prepared, temp_dir);
    return Json::object();
  }
  // The call is logged before the preset result is returned, so a failing reservation still shows
  // up in the log.
  Status record_reservation() override {
    log("reserve");
    return reserve_result;
  }
  // The outcome is stored even when settle_result is a failure, so a test can check both what the
  // run reported and how it handled the failed settlement.
  Status settle(ProgramRunOutcome run_outcome) override {
    log("settle");
    outcome = run_outcome;
    return settle_result;
  }

  Plan on_plan;
  Status reserve_result = ok_status();
  Status settle_result = ok_status();
  std::vector<std::pair<std::string, std::size_t>> calls;  // step, tool runs before it
  // Stays empty until settle is called, which tells "never settled" apart from any outcome class.
  std::optional<ProgramRunOutcome> outcome;

 private:
  void log(const std::string& step) { calls.emplace_back(step, workspace_.tool_argvs().size()); }
  const Workspace& workspace_;
};

// The bytes run from 0xA0 at index 0 to 0x9F at index 63. They are all different and none is 0xFF,
// so a shifted write or an unwritten, erased cell cannot pass for the image.
Bytes flash_image() {
  Bytes bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 ^ i);
  return bytes;
}

// Builds an enabled region as a request would carry it. The end address is inclusive: two bytes at
// 0x10 end at 0x11. The bytes must not be empty, or the subtraction would give an end before the
// start.
FirmwareRegion firmware_region(const std::string& id, const Bytes& bytes, std::uint64_t start = 0) {
  FirmwareRegion region;
  region.id = id;
  // Ids other than flash and eeprom fall under "fuse", including config2 in the PIC test.
  region.kind = id == "flash" || id == "eeprom" ? id : "fuse";
  region.source_id = "src-1";
  region.source_name = "app.hex";
  region.size = bytes.size();
  region.valid_length = bytes.size();
  region.start_address = start;
  region.end_address = start + bytes.size() - 1;
  region.data = base64_encode(bytes);
  region.enabled = true;
  return region;
}

// Runs the programming operation against a simulated chip. A test seats a part, fills in request_
// and the rolling-code hooks, calls program(), then inspects the result, the progress records, the
// tool's command lines and the chip's memory.
class ProgramRun : public InProcessRunTest {
 protected:
  // Has to come before the other steps of a test: it chooses the simulated part and fills in the
  // device and chip ids that the request needs. The knobs make the simulated tool misbehave in a
  // chosen way.
  void seat(const std::string& part, const json& knobs = json::object()) {
    workspace_.seat(part, knobs);
    fs::remove(workspace_.path("argv.jsonl"));  // only the run's own tool runs count
    device_.emplace(workspace_);
    ASSERT_FALSE(device_->device_id().empty());
    request_.device_id = device_->device_id();
    request_.chip_id = part;
  }

  Result<ProgramTargetResult> program() { return run_program_target(request_, handle_, channel_, rolling_code_); }

  // Looks at the first tool run; at(0) throws if there was none, so call it after a run that
  // reached the tool.
  std::vector<std::string> write_items() const { return memory_items(workspace_.tool_argvs().at(0)); }

  Workspace workspace_;
  SimEnvironment environment_{workspace_, true};
  // Optional because it is created in seat, once the workspace holds a part.
  std::optional<DeviceSimulator> device_;
  FirmwareActionRequest request_;
  FakeRollingCode rolling_code_{workspace_};
};

TEST_F(ProgramRun, WritesAndVerifiesFlashWithoutAskingForARollingCode) {
  seat("pelk6f346b");
  request_.regions = {firmware_region("flash", flash_image())};
  request_.erase_before_write = true;
  request_.verify_after_write = true;
  handle_.cancel->store(true);  // a cancel accepted while the run was prepared does not stop it

  const auto result = program();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->rolling_code);
  EXPECT_TRUE(rolling_code_.calls.empty());
  EXPECT_FALSE(handle_.is_cancellable());

  const Bytes flash = workspace_.memory("flash");
  const Bytes image = flash_image();
  // Guards the two range checks below, which would read past the end of a shorter memory.
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  // The request asks for an erase first, so the cells behind the image must read as erased.
  EXPECT_TRUE(std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(image.size()), flash.end(),
                          [](std::uint8_t b) { return b == 0xFF; }));

  const auto records = channel_->records();
  // Three is the least the later indexing needs: the erase announcement, then at least two records
  // in rest, because rest.size() - 2 is used as an index.
  ASSERT_GE(records.size(), 3U);
  EXPECT_EQ(records.front()["stage"], "erase");
  EXPECT_EQ(records.front()["progress"], 2);
  EXPECT_EQ(records.front()["message"], "准备擦除并写入目标器件");
  EXPECT_TRUE(records.front()["region"].is_null());
  const std::vector<json> rest(records.begin() + 1, records.end());
  expect_progress_ending_in_done(rest, "write", "烧录与校验完成");
  for (const auto& record : records) {
    EXPECT_EQ(record["operation"], "program-target");
    EXPECT_EQ(record["cancellable"], false);
  }
  EXPECT_EQ(rest.front()["progress"], 3);
  EXPECT_EQ(rest.front()["message"], "正在按顺序写入并校验固件区域");
  EXPECT_EQ(rest.front()["region"], "flash");
  EXPECT_EQ(rest[rest.size() - 2]["progress"], 98);
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

TEST_F(ProgramRun, RollingCodeIsPlannedBeforeAndSettledAfterTheOneRun) {
  seat("pelk6f346b");
  // The fuse is listed before flash on purpose, so the item order checked below cannot simply echo
  // the request.
  request_.regions = {firmware_region("lfuse", {0xE2}), firmware_region("flash", flash_image())};
  request_.rolling_code = Json::object();
  Json allocation = Json::object();
  allocation["value"] = "100";
  rolling_code_.on_plan = [&](const CatalogIndexEntry&, std::vector<PreparedRegion>& prepared, const fs::path& dir) {
    EXPECT_TRUE(handle_.is_cancellable());  // planning is still preparation
    PreparedRegion eeprom;
    eeprom.region = firmware_region("eeprom", {0xAB, 0xCD}, 0x10);
    // The name differs from the usual eeprom.hex, which proves that the run passes on the file the
    // plan prepared instead of making its own.
    eeprom.file = dir / "eeprom-rolling-code.hex";
    eeprom.bytes = {0xAB, 0xCD};
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool opens it.
    std::ofstream(eeprom.file) << testing_support::intel_hex_text(0x10, {0xAB, 0xCD});
    prepared.push_back(eeprom);
    return Result<Json>(allocation);
  };

  const auto result = program();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->rolling_code, allocation);
  using Call = std::pair<std::string, std::size_t>;
  // The number is the count of tool runs so far: planning and reserving happen at 0, settling at
  // 1. A reservation saved after the tool started would show up as 1.
  EXPECT_EQ(rolling_code_.calls, (std::vector<Call>{{"plan", 0}, {"reserve", 0}, {"settle", 1}}));
  EXPECT_EQ(rolling_code_.outcome, ProgramRunOutcome::Success);

  // The added region takes its place by memory kind: after flash, before the fuse.
  const auto items = write_items();
  ASSERT_EQ(items.size(), 3U);
  EXPECT_TRUE(items[0].starts_with("flash:w:"));
  EXPECT_TRUE(items[1].starts_with("eeprom:w:") && items[1].ends_with("/eeprom-rolling-code.hex:i")) << items[1];
  // The single fuse byte goes on the command line as an immediate value, with no file involved.
  EXPECT_EQ(items[2], "lfuse:w:0xE2:m");
  const Bytes eeprom = workspace_.memory("eeprom");
  EXPECT_EQ(eeprom[0x10], 0xAB);
  EXPECT_EQ(eeprom[0x11], 0xCD);
  EXPECT_EQ(workspace_.memory("lfuse"), Bytes{0xE2});
}

struct FailedRunCase {
  const char* name;
  json knobs;
  ProgramRunOutcome outcome;
};

class ProgramFailedRun : public ProgramRun, public ::testing::WithParamInterface<FailedRunCase> {};

// The fake accepts planning and reservation, so the failure comes from the tool. The three calls
// are plan, reserve and settle: a failed run is still settled, with the class that says how much
// is known about the chip.
TEST_P(ProgramFailedRun, IsSettledByItsClassBeforeTheErrorIsAnswered) {
  seat("pelk6f346b", GetParam().knobs);
  request_.regions = {firmware_region("flash", flash_image())};
  request_.erase_before_write = true;
  request_.verify_after_write = true;
  request_.rolling_code = Json::object();

  const auto result = program();
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(rolling_code_.outcome, GetParam().outcome);
  ASSERT_EQ(rolling_code_.calls.size(), 3U);
  EXPECT_EQ(rolling_code_.calls.back().first, "settle");
  for (const auto& record : channel_->records()) EXPECT_NE(record["stage"], "done");
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

// Refused writes and mismatches are definite tool failures, and an unopened port means the chip
// was not reached. A timeout or a killed tool leaves the chip's state unknown, hence Undetermined.
INSTANTIATE_TEST_SUITE_P(
    Knobs, ProgramFailedRun,
    ::testing::Values(FailedRunCase{"WriteFailed", {{"writeFailure", "flash"}}, ProgramRunOutcome::ToolFailure},
                      FailedRunCase{"VerifyMismatch", {{"verifyMismatchAt", 4}}, ProgramRunOutcome::ToolFailure},
                      FailedRunCase{"PortNotOpened", {{"portOpenFailure", true}}, ProgramRunOutcome::NotStarted},
                      FailedRunCase{"ProgrammerTimedOut", {{"timeout", true}}, ProgramRunOutcome::Undetermined},
                      FailedRunCase{"ToolKilled", {{"signalAtPercent", 50}}, ProgramRunOutcome::Undetermined}),
    [](const ::testing::TestParamInfo<FailedRunCase>& info) { return info.param.name; });

TEST_F(ProgramRun, SettlementFailureReplacesASuccessfulRun) {
  seat("pelk6f346b");
  request_.regions = {firmware_region("flash", flash_image())};
  request_.erase_before_write = true;
  request_.rolling_code = Json::object();
  rolling_code_.settle_result = fail("写入滚码状态失败：No space left on device");

  const auto result = program();
  ASSERT_FALSE(result);
  // The settlement's own message is kept behind a prefix saying which step failed.
  EXPECT_EQ(result.error(), "无法保存烧录后的滚码状态：写入滚码状态失败：No space left on device");
  EXPECT_EQ(rolling_code_.outcome, ProgramRunOutcome::Success);
  EXPECT_EQ(workspace_.memory("flash")[0], flash_image()[0]);  // the chip was programmed all the same
  // The absence of a done record fixes the order: completion may be announced only after the
  // settlement has succeeded.
  for (const auto& record : channel_->records()) EXPECT_NE(record["stage"], "done");
}

TEST_F(ProgramRun, RefusedPlanEndsTheRunWhileStillCancellable) {
  seat("pelk6f346b");
  // Taken before the run, because the request asks for an erase and the test must show that not
  // even that happened.
  const Bytes flash_before = workspace_.memory("flash");
  request_.regions = {firmware_region("flash", flash_image())};
  request_.erase_before_write = true;
  request_.rolling_code = Json::object();
  rolling_code_.on_plan = [](const CatalogIndexEntry&, std::vector<PreparedRegion>&, const fs::path&) {
    return Result<Json>(fail("滚码配置已变化，请刷新后重试"));
  };

  const auto result = program();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "滚码配置已变化，请刷新后重试");
  // The point of no return lies after planning: a refused plan leaves the handle as it was, with
  // no reservation and no settlement logged.
  EXPECT_TRUE(handle_.is_cancellable());
  EXPECT_EQ(rolling_code_.calls.size(), 1U);
  EXPECT_TRUE(workspace_.tool_argvs().empty());
  EXPECT_EQ(workspace_.memory("flash"), flash_before);
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

TEST_F(ProgramRun, ReservationThatCannotBeSavedStartsNoTool) {
  seat("pelk6f346b");
  request_.regions = {firmware_region("flash", flash_image())};
  request_.erase_before_write = true;
  request_.rolling_code = Json::object();
  rolling_code_.reserve_result = fail("创建滚码状态临时文件失败：Permission denied");

  const auto result = program();
  ASSERT_FALSE(result);
  // Passed on word for word, unlike a settlement failure, which gains a prefix.
  EXPECT_EQ(result.error(), rolling_code_.reserve_result.error());
  using Call = std::pair<std::string, std::size_t>;
  // No settle entry follows: a reservation that was not saved leaves nothing to settle.
  EXPECT_EQ(rolling_code_.calls, (std::vector<Call>{{"plan", 0}, {"reserve", 0}}));
  EXPECT_TRUE(workspace_.tool_argvs().empty());
  EXPECT_TRUE(channel_->records().empty());  // not even the erase announcement
}

TEST_F(ProgramRun, PicConfigurationIsWrittenThroughOneImage) {
  seat("pelk2f904");
  request_.protocol = "ICSP";
  // The configuration word comes first in the request but must be written after flash, and through
  // config.hex instead of an item of its own.
  request_.regions = {firmware_region("config2", {0xFF, 0x3E}), firmware_region("flash", {0x01, 0x30, 0x02, 0x30})};
  request_.erase_before_write = true;
  request_.verify_after_write = false;

  const auto result = program();
  ASSERT_TRUE(result) << result.error();
  const auto items = write_items();
  ASSERT_EQ(items.size(), 2U);
  EXPECT_TRUE(items[0].starts_with("flash:w:"));
  EXPECT_TRUE(items[1].starts_with("config:w:") && items[1].ends_with("/config.hex:i")) << items[1];
  const json argv = workspace_.tool_argvs().at(0);
  EXPECT_TRUE(has_item(argv, "-V"));
  // The request leaves preserve_eeprom at its default, so an erase on this part must end with the
  // setting that keeps the EEPROM.
  EXPECT_EQ(argv.back(), "preserve-eeprom=1");
  EXPECT_EQ(channel_->records().back()["message"], "烧录完成");
  const Bytes flash = workspace_.memory("flash");
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 4), (Bytes{0x01, 0x30, 0x02, 0x30}));
}

// TMPDIR is pointed at a directory that does not exist, so the run fails while creating its
// temporary directory and never gets as far as a tool.
TEST_F(ProgramRun, MissingDirectoryForTheFilesIsReported) {
  seat("pelk6f346b");
  ::setenv("TMPDIR", workspace_.path("no-such-dir").c_str(), 1);
  request_.regions = {firmware_region("flash", flash_image())};

  const auto result = program();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("无法创建烧录临时目录：")) << result.error();
  EXPECT_TRUE(workspace_.tool_argvs().empty());
}

}  // namespace
}  // namespace pelk
