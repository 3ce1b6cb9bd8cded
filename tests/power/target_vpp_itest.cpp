// The VPP runs against the scripted stand-in tool (scripted_tool.hpp): the command lines, the
// refusals before any run, reading the value from either output phrase, and the time limit.

#include "power/target_vpp.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/process_flags.hpp"
#include "power/scripted_tool.hpp"
#include "programmer/command_line.hpp"
#include "programmer/tool_build.hpp"
#include "programmer/tool_errors.hpp"

namespace pelk {
namespace {

using namespace std::chrono_literals;
using test::write_text;

ProgrammerDevice programmer() {
  ProgrammerDevice device;
  device.id = "test";
  device.endpoint = "/dev/ttyACM5";
  return device;
}

// An entry that the VPP guard accepts. The refusal test copies it and changes the platform and
// backend to get one that is turned away.
CatalogIndexEntry pic_entry() {
  CatalogIndexEntry entry;
  entry.id = "pelk2f904";
  entry.part_id = "pic16f886";
  entry.platform = "pic";
  entry.backend_kind = "pic-icsp";
  entry.vpp_max = 13.0F;
  return entry;
}

class TargetVppTest : public testing::Test {
 protected:
  // The verbosity is process-wide and is read both by the runs and by expected_args, so it is
  // fixed here for the two to agree on the number of -v flags.
  void SetUp() override {
    test::scripted_tool().reset();
    avrdude_verbosity().store(1);
  }
  // Run 0 writes the general "output" file; a higher number writes "output-1", "output-2" and so
  // on, which lets a test give the first and second run different answers.
  void output(const std::string& text, int run = 0) const {
    write_text(dir() / (run == 0 ? std::string("output") : "output-" + std::to_string(run)), text);
  }
  const std::filesystem::path& dir() const { return test::scripted_tool().path(); }
  // The front part comes from base_avrdude_args, so these tests fix only the tail that the VPP
  // code adds. The protocol is always "ICSP" here, and a call made with "icsp" must therefore
  // yield the same line.
  std::vector<std::string> expected_args(std::vector<std::string> tail) const {
    auto base = base_avrdude_args(pic_entry(), "/dev/ttyACM5", "ICSP");
    EXPECT_TRUE(base.ok());
    base->args.insert(base->args.end(), tail.begin(), tail.end());
    return base->args;
  }
};

// Two runs are expected: one that sets varef=12.00 and one that reads with a bare varef. They
// print different values, 11.00 and 12.00, so the result of 12.0 can only come from the second.
TEST_F(TargetVppTest, SetThenReadAnswersTheReadingRun) {
  output("         Varef                : 11.00 V\n", 1);
  output("avrdude: Analog reference voltage value read as 12.00\n", 2);
  auto vpp = set_then_read_vpp(programmer(), pic_entry(), "icsp", 12.0F);
  ASSERT_TRUE(vpp.ok()) << vpp.error();
  EXPECT_EQ(*vpp, 12.0F);
  EXPECT_EQ(test::scripted_tool().last_args(1), expected_args({"-x", "varef=12.00", "-n"}));
  EXPECT_EQ(test::scripted_tool().last_args(2), expected_args({"-x", "varef", "-n"}));
  EXPECT_EQ(test::scripted_tool().runs(), 2);
}

// Output without a VPP reading is a success that holds no value, unlike the supply voltage, where
// a missing reading is an error.
TEST_F(TargetVppTest, ReadingComesFromEitherPhraseOrIsNone) {
  struct Case {
    const char* stdout_text;
    const char* stderr_text;
    std::optional<float> vpp;
  };
  // The third case has a value on both streams, and the 9.00 from standard output wins over 12.50.
  // In the last one the Vtarget line holds a number, which must not be taken for the VPP.
  const Case cases[] = {
      {"", "         Varef                : 11.98 V\n", 11.98F},
      {"", "avrdude: Analog reference voltage value read as 12.50\r\n", 12.5F},
      {"Varef : 9.00 V\n", "avrdude: Analog reference voltage value read as 12.50\n", 9.0F},  // standard output first
      {"Varef : n/a\n", "Vtarget : 5.00 V\navrdude done.  Thank you.\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // Reset for each case, so that texts and run records from the case before do not carry over.
    test::scripted_tool().reset();
    output(c.stdout_text);
    write_text(dir() / "stderr", c.stderr_text);
    auto vpp = run_vpp_command(programmer(), pic_entry(), "ICSP", VppRequest{});
    ASSERT_TRUE(vpp.ok()) << vpp.error();
    EXPECT_EQ(*vpp, c.vpp) << c.stderr_text;
  }
}

// Entry and protocol must both fit: the AVR entry is refused on ICSP and the PIC entry on ISP.
// Those two cases carry no voltage, so the range check cannot be what refuses them.
TEST_F(TargetVppTest, RefusalsComeBeforeAnyToolRun) {
  CatalogIndexEntry avr = pic_entry();
  avr.platform = "avr";
  avr.backend_kind = "avrdude";
  const struct {
    CatalogIndexEntry entry;
    const char* protocol;
    std::optional<float> voltage;
    const char* error;
  } cases[] = {
      {avr, "ICSP", std::nullopt, "VPP 仅适用于 PelkB 的 ICP 接口"},
      {pic_entry(), "ISP", std::nullopt, "VPP 仅适用于 PelkB 的 ICP 接口"},
      {pic_entry(), "ICSP", 7.99F, "VPP 必须在 8-14 V 范围内"},
      {pic_entry(), "ICSP", 14.01F, "VPP 必须在 8-14 V 范围内"},
      {pic_entry(), "ICSP", std::nanf(""), "VPP 必须在 8-14 V 范围内"},
      {pic_entry(), "ICSP", 15.0F, "VPP 必须在 8-14 V 范围内"},
  };
  for (const auto& c : cases) {
    auto refused = run_vpp_command(programmer(), c.entry, c.protocol, VppRequest{c.voltage});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), c.error);
  }
  // One count after the loop covers all the refusals. It must come before the edge values below,
  // which are accepted and do start the tool.
  EXPECT_EQ(test::scripted_tool().runs(), 0);
  // Both ends of the range are inclusive. 14.0 V passes although the entry's vpp_max is 13.0, so
  // an explicit request is held to the fixed 8-14 V range and not to the entry's own maximum.
  for (float edge : {8.0F, 14.0F}) EXPECT_TRUE(run_vpp_command(programmer(), pic_entry(), "icsp", VppRequest{edge}).ok());
}

TEST_F(TargetVppTest, FailedRunIsTranslated) {
  write_text(dir() / "stderr", "avrdude: stk500v2_getsync(): timeout communicating with programmer\n");
  write_text(dir() / "exit", "1");
  auto failed = run_vpp_command(programmer(), pic_entry(), "ICSP", VppRequest{});
  ASSERT_FALSE(failed.ok());
  // The leading line feed belongs to the expected text: this test sets nothing for standard
  // output, and a line feed precedes what the tool wrote to stderr.
  EXPECT_EQ(failed.error(),
            translate_tool_error("\navrdude: stk500v2_getsync(): timeout communicating with programmer\n", "/dev/ttyACM5"));
}

// The script would sleep for 30 s, so only the 100 ms limit can end the run this early. The
// message still speaks of 15 seconds.
TEST_F(TargetVppTest, HungToolIsStoppedAtTheTimeLimit) {
  write_text(dir() / "sleep", "30");
  TimedToolRunOptions options;
  options.time_limit = 100ms;
  auto late = run_vpp_command(programmer(), pic_entry(), "ICSP", VppRequest{}, options);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "VPP 控制响应超时（15 秒）");
}

TEST_F(TargetVppTest, StockToolIsRefusedBeforeAnyRun) {
  // The detector is process-wide. It is put back before the first ASSERT, because a failing ASSERT
  // leaves the test at once and would leave later tests with a stock tool.
  set_tool_build_detector([](const AvrdudeRuntimePaths&) { return ToolBuild::Stock; });
  auto refused = run_vpp_command(programmer(), pic_entry(), "ICSP", VppRequest{12.0F});
  set_tool_build_detector({});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), stock_tool_refusal("varef="));
  EXPECT_EQ(test::scripted_tool().runs(), 0);
}

// "any" is not looked up before the busy check: the error is the one for a running operation, not
// one for an unknown programmer.
TEST(TargetVppGuard, RefusedWhileADeviceOperationRuns) {
  OperationManager manager;
  auto running = manager.begin_operation();
  ASSERT_TRUE(running.ok());
  auto refused = run_target_vpp(manager, "any", "pelk2f904", "ICSP", 12.0F);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "已有设备操作正在运行");
  // Frees the slot taken above. If it stayed taken, the next call would fail for being busy and
  // the last check could not succeed.
  manager.finish_operation(running->id);

  // Its own slot is given back whatever the outcome (here an unknown programmer).
  EXPECT_FALSE(run_target_vpp(manager, "no such programmer", "pelk2f904", "ICSP", std::nullopt).ok());
  // A new operation can begin only if the failed call before it released its slot.
  EXPECT_TRUE(manager.begin_operation().ok());
}

}  // namespace
}  // namespace pelk
