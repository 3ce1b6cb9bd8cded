/*
 * Checks the argument list built for setting or reading the voltage directly, without starting a
 * tool. The set point goes out as it is, 4.5 as vtarg=4.50, with none of the 0.7 V that the normal
 * supply path adds.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/process_flags.hpp"
#include "power/voltage_command.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

TEST(BuildVoltageDebugArgs, RawSetPointWithOneVerboseFlag) {
  // A verbosity of 4 is stored to show that it has no effect: the lists hold one -v.
  avrdude_verbosity().store(4);
  auto set = build_voltage_debug_args("/dev/ttyACM2", "isp", 4.5);
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(*set, (std::vector<std::string>{"-C", avrdude_conf_path(), "-c", "stk500v2", "-P", "/dev/ttyACM2", "-v",
                                            "-x", "power-source=programmer", "-x", "vtarg=4.50", "-x", "target-vdd"}));
  auto read = build_voltage_debug_args("/dev/ttyACM2", "HVSP", std::nullopt);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, (std::vector<std::string>{"-C", avrdude_conf_path(), "-c", "stk500hvsp", "-P", "/dev/ttyACM2", "-v",
                                             "-x", "target-vdd"}));
  // The setting is process-wide, so it goes back to 0 for the tests that follow.
  avrdude_verbosity().store(0);
}

TEST(BuildVoltageDebugArgs, SetPointMustLieWithinThreeToSixVolts) {
  for (double volts : {3.0, 6.0}) EXPECT_TRUE(build_voltage_debug_args("p", "ICSP", volts).ok()) << volts;
  // NaN and infinity are refused with the same message as values just outside the range.
  for (double volts : {2.99, 6.01, std::nan(""), HUGE_VAL}) {
    auto refused = build_voltage_debug_args("p", "ICSP", volts);
    ASSERT_FALSE(refused.ok()) << volts;
    EXPECT_EQ(refused.error(), "调试设定电压必须在 3-6 V 范围内");
  }
  // 5.0 lies within the range, so the protocol alone causes this refusal.
  EXPECT_EQ(build_voltage_debug_args("p", "SWD", 5.0).error(), "不支持 AVRDUDE 的编程接口 SWD");
}

}  // namespace
}  // namespace pelk
