// Baseline reads against the tool simulator: the staged runtime is the programming tool and
// its state file the chip. No command runs a baseline read on its own, so the reads run in
// this process as an operation's worker runs them, through the real runner and tool path.

#include "operations/config_baselines.hpp"

#include "catalog/catalog_lookup.hpp"
#include "operations/in_process_tools.hpp"
#include "operations/sim_session.hpp"

namespace pelk {
namespace {

using namespace sim_session;

// A test calls seat() first, then adjusts settings_ or the chip's memory, then reads, and last
// inspects the answer, the tool's argument lists and the channel's records. handle_ and channel_
// come from the base class.
class BaselineRead : public InProcessRunTest {
 protected:
  /// Seats a fresh chip of `part` with `knobs` and answers its operation context.
  TargetContext seat(const std::string& part, const json& knobs = json::object()) {
    workspace_.seat(part, knobs);
    fs::remove(workspace_.path("argv.jsonl"));  // only the reads' own runs count
    const CatalogIndexEntry* entry = resolve_device_entry(part);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and seat() has to answer a
    // context. An unknown part fails the test here but goes on with an empty entry instead of
    // dereferencing null.
    EXPECT_NE(entry, nullptr);
    ProgrammerDevice programmer;
    programmer.id = "sim";
    programmer.endpoint = "/dev/ttyACM7";
    return TargetContext{entry != nullptr ? *entry : CatalogIndexEntry{}, programmer};
  }

  fs::path file(const std::string& name) const { return workspace_.path(name); }
  std::vector<json> argvs() const { return workspace_.tool_argvs(); }
  json chip() const { return workspace_.chip(); }

  // Starts as ISP; a test for another interface assigns protocol before it reads.
  ToolSettings settings_{"ISP", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  MonotonicTime started_ = std::chrono::steady_clock::now();
  Workspace workspace_;

 private:
  // Must stay declared after workspace_: members are built in declaration order and destroyed in
  // reverse, and this one takes the workspace as its argument.
  SimEnvironment environment_{workspace_, false};
};

TEST_F(BaselineRead, FuseOfASignatureChipWithoutWriting) {
  const TargetContext context = seat("pelk6f346b");
  // Taken before the read, so that the comparison afterwards would show a write the argument list
  // alone does not reveal.
  const json before = chip();
  const auto path = file("lfuse-baseline.bin");

  // The two numbers bound the progress of this read: its records start at 2, end at 7 and stay
  // between them.
  const auto baseline = read_region_baseline(context, settings_, "lfuse", path, handle_, channel_, started_,
                                             BaselineProgress{"write-config", 2, 7});
  ASSERT_TRUE(baseline) << baseline.error();
  EXPECT_EQ(*baseline, Bytes{0x62});
  EXPECT_EQ(chip(), before);

  ASSERT_EQ(argvs().size(), 1U);
  const json argv = argvs()[0];
  EXPECT_TRUE(has_item(argv, "-n"));
  EXPECT_FALSE(has_item(argv, "-F"));
  // The trailing ":r" asks for a raw binary file, so a one-byte fuse gives a one-byte file with no
  // format to parse.
  EXPECT_EQ(argv.back(), "lfuse:r:" + path.string() + ":r");
  EXPECT_EQ(argv[argv.size() - 2], "-U");

  const auto records = channel_->records();
  ASSERT_GE(records.size(), 2U);
  EXPECT_EQ(records.front()["progress"], 2);
  EXPECT_EQ(records.back()["progress"], 7);
  for (const auto& record : records) {
    EXPECT_EQ(record["operation"], "write-config");
    EXPECT_EQ(record["stage"], "verify-baseline");
    EXPECT_EQ(record["message"], "正在校验器件当前内容");
    EXPECT_EQ(record["region"], "lfuse");
    EXPECT_EQ(record["cancellable"], true);
    EXPECT_GE(record["progress"].get<int>(), 2);
    EXPECT_LE(record["progress"].get<int>(), 7);
  }
}

TEST_F(BaselineRead, AnswersTheBytesAsTheToolWroteThem) {
  const TargetContext context = seat("pelk6f346b", {{"trimTrailingFf", true}});
  const auto lock = read_region_baseline(context, settings_, "lock", file("lock-baseline.bin"), handle_, channel_,
                                         started_, BaselineProgress{"verify-target", 1, 8});
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(*lock, Bytes{0xFF});  // one byte, never widened

  // The fresh chip's last eighth of flash is erased; a tool that trims it is not padded here.
  const auto flash = read_region_baseline(context, settings_, "flash", file("baseline.bin"), handle_, channel_,
                                          started_, BaselineProgress{"write-memory", 2, 24});
  ASSERT_TRUE(flash) << flash.error();
  const Bytes on_chip = workspace_.memory("flash");
  // This has to stop the test before std::equal, which walks the whole answer over on_chip and
  // would run past its end if the answer were longer. It also shows that the tool really trimmed.
  ASSERT_LT(flash->size(), on_chip.size());
  EXPECT_TRUE(std::equal(flash->begin(), flash->end(), on_chip.begin()));
}

TEST_F(BaselineRead, WholeConfigurationAreaOfAChipIdChip) {
  const TargetContext context = seat("pelk2f904");
  // Words are stored low byte first, so these are 0x2F72 and 0x3EFF. The answer holds config1 and
  // then config2, four bytes from one read.
  workspace_.set_memory("config1", {0x72, 0x2F});
  workspace_.set_memory("config2", {0xFF, 0x3E});
  settings_.protocol = "ICSP";
  const auto path = file("config-baseline.bin");

  const auto area = read_full_config_baseline(context, settings_, path, handle_, channel_, started_,
                                              BaselineProgress{"verify-target", 1, 20});
  ASSERT_TRUE(area) << area.error();
  EXPECT_EQ(*area, (Bytes{0x72, 0x2F, 0xFF, 0x3E}));

  const json argv = argvs().at(0);
  const auto item = std::find(argv.begin(), argv.end(), "config:r:" + path.string() + ":r");
  // The checks below step back up to three places from item, so it has to be found and have that
  // many arguments before it.
  ASSERT_NE(item, argv.end());
  // "-F" even though the request did not accept an identity mismatch, then "-n", then the read.
  ASSERT_GE(item - argv.begin(), 3);
  EXPECT_EQ(*(item - 1), "-U");
  EXPECT_EQ(*(item - 2), "-n");
  EXPECT_EQ(*(item - 3), "-F");
  const auto records = channel_->records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front()["message"], "正在读取完整配置区基线");
  EXPECT_EQ(records.front()["region"], "config");
  EXPECT_EQ(records.back()["progress"], 20);
}

TEST_F(BaselineRead, ACancelStopsTheRead) {
  const TargetContext context = seat("pelk6f346b", {{"hang", true}});  // the tool waits until it is killed
  // Raised before the call, because the read blocks this thread and the test has no second one to
  // cancel it.
  handle_.cancel->store(true);
  const auto baseline = read_region_baseline(context, settings_, "hfuse", file("hfuse-baseline.bin"), handle_,
                                             channel_, started_, BaselineProgress{"write-config", 2, 7});
  ASSERT_FALSE(baseline);
  EXPECT_EQ(baseline.error(), "CANCELLED");
}

TEST_F(BaselineRead, AFailedRunPassesTheRunnersText) {
  const TargetContext context = seat("pelk6f346b", {{"portOpenFailure", true}});
  const auto baseline = read_region_baseline(context, settings_, "hfuse", file("hfuse-baseline.bin"), handle_,
                                             channel_, started_, BaselineProgress{"write-config", 2, 7});
  ASSERT_FALSE(baseline);
  EXPECT_FALSE(baseline.error().empty());
  // "读取" opens the texts for a baseline file that cannot be read, as in the next test. A failed
  // run keeps the runner's own text without that prefix.
  EXPECT_FALSE(baseline.error().starts_with("读取")) << baseline.error();
}

TEST_F(BaselineRead, AMissingFileIsReported) {
  // A tool that reports success without writing its file.
  const TargetContext context = seat("pelk6f346b", {{"exitCode", 0}});
  // The test never creates the folder "gone", so no baseline file can be found there. The run
  // itself counts as a success, and the error comes from reading the file afterwards.
  const auto baseline = read_region_baseline(context, settings_, "hfuse", file("gone/hfuse-baseline.bin"), handle_,
                                             channel_, started_, BaselineProgress{"write-config", 2, 7});
  ASSERT_FALSE(baseline);
  EXPECT_TRUE(baseline.error().starts_with("读取 hfuse 基线失败：")) << baseline.error();
  const auto area = read_full_config_baseline(context, settings_, file("gone/config-baseline.bin"), handle_,
                                              channel_, started_, BaselineProgress{"verify-target", 1, 20});
  ASSERT_FALSE(area);
  EXPECT_TRUE(area.error().starts_with("读取 config 基线失败：")) << area.error();
}

TEST_F(BaselineRead, ArgumentBuilderTextsEndTheReadBeforeTheTool) {
  const TargetContext context = seat("pelk6f346b");
  settings_.protocol = "JTAG";
  const auto baseline = read_region_baseline(context, settings_, "hfuse", file("hfuse-baseline.bin"), handle_,
                                             channel_, started_, BaselineProgress{"write-config", 2, 7});
  ASSERT_FALSE(baseline);
  EXPECT_EQ(baseline.error(), "不支持 AVRDUDE 的编程接口 JTAG");
  // seat() removed the argument log, so an empty list means the tool was not started: the
  // interface is refused while the arguments are being built.
  EXPECT_TRUE(argvs().empty());
}

}  // namespace
}  // namespace pelk
