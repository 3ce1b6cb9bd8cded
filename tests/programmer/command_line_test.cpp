/*
 * Checks the builders that put an AVRDUDE command line together: the base with programmer, part,
 * port and verbosity, then clock and voltages, power policy and memory operations. The base also
 * carries the endpoint and the part's VPP, which the voltage builder reads later. Comparing the
 * lists whole makes the order of the arguments count as well as their content. The installed
 * supply calibration is process-wide, so a test that replaces it has to put the default back.
 */
#include "programmer/command_line.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace pelk {
namespace {

using Args = std::vector<std::string>;

CatalogIndexEntry avr_entry() {
  CatalogIndexEntry entry;
  entry.id = "pelk6f346b";
  entry.part_id = "atmega328pb";
  entry.platform = "avr";
  entry.backend_kind = "avrdude";
  return entry;
}

// vpp_max is a parameter so that a test can try values outside the accepted range.
CatalogIndexEntry pic_entry(std::optional<float> vpp_max = 13.5F) {
  CatalogIndexEntry entry;
  entry.id = "pelk2f646";
  entry.part_id = "PIC16F628A";
  entry.platform = "pic";
  entry.backend_kind = "pic-icsp";
  entry.vpp_max = vpp_max;
  return entry;
}

// The fixture runtime: avrdude, avrdude.conf and tarnwick.conf.
AvrdudeRuntimePaths fixture_runtime() {
  // Built from the source directory set by the build, so the tests do not depend on the directory
  // they are started from.
  return runtime_paths_for_dir(std::filesystem::path(PELK_SOURCE_DIR) / "tests/fixtures/programmer/runtime");
}

// Skips base_avrdude_args and leaves the argument list empty, so that a test sees only what the
// builder under test appends. As in the real base, a VPP is filled in for PIC parts and left out
// for others.
AvrdudeBaseArgs bare_base(const CatalogIndexEntry& entry) {
  AvrdudeBaseArgs base;
  base.endpoint = "/dev/ttyACM0";
  if (entry.platform == "pic") base.vpp = entry.vpp_max;
  return base;
}

// Case is ignored but blanks are not trimmed: " isp" is refused, and its message shows two spaces,
// one of them from the argument.
TEST(ProgrammerId, ByProtocolIgnoringAsciiCase) {
  EXPECT_EQ(*avrdude_programmer_id("isp"), "stk500v2");
  EXPECT_EQ(*avrdude_programmer_id("Hvsp"), "stk500hvsp");
  EXPECT_EQ(*avrdude_programmer_id("ICSP"), "stk500icsp");
  EXPECT_EQ(avrdude_programmer_id("ICP").error(), "不支持 AVRDUDE 的编程接口 ICP");
  EXPECT_EQ(avrdude_programmer_id(" isp").error(), "不支持 AVRDUDE 的编程接口  isp");
}

TEST(BaseArgs, AvrLineWithVerbosityCappedAtFour) {
  const auto runtime = fixture_runtime();
  // Verbosity 7 gives four -v flags.
  auto base = base_avrdude_args(avr_entry(), "/dev/ttyACM0", "isp", runtime, 7);
  ASSERT_TRUE(base) << base.error();
  EXPECT_EQ(base->args, (Args{"-C", runtime.avrdude_conf.string(), "-c", "stk500v2", "-p", "atmega328pb", "-P",
                              "/dev/ttyACM0", "-v", "-v", "-v", "-v"}));
  EXPECT_EQ(base->endpoint, "/dev/ttyACM0");
  EXPECT_FALSE(base->vpp);
  // Eight arguments are the four pairs -C, -c, -p and -P; verbosity 0 adds nothing.
  EXPECT_EQ(base_avrdude_args(avr_entry(), "avrdoper", "ISP", runtime, 0)->args.size(), 8u);
}

// The "+" makes AVRDUDE read the file in addition to the first configuration and not in its place.
TEST(BaseArgs, PicLineAddsTheSecondDefinitionFileAfterTheVerbosity) {
  const auto runtime = fixture_runtime();
  auto base = base_avrdude_args(pic_entry(), "avrdoper-usb", "ICSP", runtime, 1);
  ASSERT_TRUE(base) << base.error();
  EXPECT_EQ(base->args, (Args{"-C", runtime.avrdude_conf.string(), "-c", "stk500icsp", "-p", "PIC16F628A", "-P",
                              "avrdoper-usb", "-v", "-C", "+" + runtime.tarnwick_conf.string()}));
  // The entry's vpp_max travels with the base, for the voltage builder to turn into a varef item.
  EXPECT_EQ(base->vpp, 13.5F);
}

// Only a PIC part needs tarnwick.conf, so the missing runtime directory stops the PIC line, while
// the AVR line is built without looking for the files.
TEST(BaseArgs, ErrorsInOrder) {
  EXPECT_EQ(base_avrdude_args(pic_entry(), "x", "JTAG", fixture_runtime(), 0).error(), "不支持 AVRDUDE 的编程接口 JTAG");
  const auto broken = runtime_paths_for_dir("/nonexistent/runtime");
  EXPECT_EQ(base_avrdude_args(pic_entry(), "x", "icsp", broken, 0).error(),
            "当前 AVRDUDE 运行时文件不完整：缺少 tarnwick.conf（/nonexistent/runtime/tarnwick.conf）");
  EXPECT_TRUE(base_avrdude_args(avr_entry(), "x", "isp", broken, 0));
}

// Both clocks are in kHz, and the protocol decides which is used: icsp for ICSP, isp for ISP and
// HVSP.
struct ClockCase {
  const char* protocol;
  std::optional<std::uint32_t> isp;
  std::optional<std::uint32_t> icsp;
  const char* clock;  // expected "-B" value; "" for none
  const char* error;  // expected error; "" for success
};

class InterfaceClock : public testing::TestWithParam<ClockCase> {};

TEST_P(InterfaceClock, LevelsPeriodsAndLimits) {
  const ClockCase& c = GetParam();
  AvrdudeBaseArgs base = bare_base(avr_entry());
  const Status status = interface_clock_and_voltage_args(base, c.protocol, c.isp, c.icsp, std::nullopt);
  // An empty error string marks a case that must succeed, so its first character decides which way
  // the case is checked.
  if (*c.error != '\0') {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.error);
    return;
  }
  ASSERT_TRUE(status) << status.error();
  if (*c.clock == '\0') {
    EXPECT_TRUE(base.args.empty());
  } else {
    EXPECT_EQ(base.args, (Args{"-B", c.clock}));
  }
}

// On ISP and HVSP the -B value is the period in microseconds, 1000 / kHz, to at most three
// decimals without trailing zeros: 300 gives 3.333 and 400 gives 2.5. On ICSP it is a level from 4
// down to 0 whose steps include their upper bound: 500 gives 4, 501 to 1000 gives 3, and anything
// above 4000 up to 4500 gives 0. A clock of 0 has its own message, ahead of the range check.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceClock,
    testing::Values(ClockCase{"ICSP", std::nullopt, 500, "4", ""}, ClockCase{"icsp", std::nullopt, 501, "3", ""},
                    ClockCase{"ICSP", std::nullopt, 1000, "3", ""}, ClockCase{"ICSP", std::nullopt, 1001, "2", ""},
                    ClockCase{"ICSP", std::nullopt, 2000, "2", ""}, ClockCase{"ICSP", std::nullopt, 2001, "1", ""},
                    ClockCase{"ICSP", std::nullopt, 4000, "1", ""}, ClockCase{"ICSP", std::nullopt, 4001, "0", ""},
                    ClockCase{"ICSP", std::nullopt, 4500, "0", ""},
                    ClockCase{"ICSP", std::nullopt, 4501, "", "ICP 速率必须在 500-4500 kHz 范围内"},
                    ClockCase{"ICSP", std::nullopt, 499, "", "ICP 速率必须在 500-4500 kHz 范围内"},
                    ClockCase{"ICSP", std::nullopt, 0, "", "接口速率必须大于 0 kHz"},
                    ClockCase{"ICSP", 125, std::nullopt, "", ""},  // an ICSP run ignores the ISP clock
                    ClockCase{"ISP", 1, std::nullopt, "1000", ""}, ClockCase{"ISP", 125, std::nullopt, "8", ""},
                    ClockCase{"ISP", 300, std::nullopt, "3.333", ""}, ClockCase{"ISP", 400, std::nullopt, "2.5", ""},
                    ClockCase{"ISP", 1500, std::nullopt, "0.667", ""}, ClockCase{"ISP", 2000, std::nullopt, "0.5", ""},
                    ClockCase{"ISP", 2001, std::nullopt, "", "ISP/HVSP 速率超出支持范围"},
                    ClockCase{"ISP", 0, std::nullopt, "", "接口速率必须大于 0 kHz"},
                    ClockCase{"HVSP", 400, 1000, "2.5", ""}, ClockCase{"ISP", std::nullopt, 1000, "", ""}));

struct VoltageCase {
  float volts;
  const char* item;   // expected "-x" value
  const char* error;  // or the error
};

TEST(TargetVoltage, BoundsAndTheUncalibratedSetValue) {
  // Without a calibration 0.7 V is added and the sum is written with two decimals, so 3.3 becomes
  // 4.00. The limits apply to the wanted voltage, not to the sum: 6.0 is accepted and sent as
  // 6.70.
  const VoltageCase cases[] = {
      {6.0F, "vtarg=6.70", ""},
      {1.8F, "vtarg=2.50", ""},
      {3.3F, "vtarg=4.00", ""},
      {5.0F, "vtarg=5.70", ""},
      {6.01F, "", "目标电压必须在 1.8-6.0 V 范围内"},
      {1.79F, "", "目标电压必须在 1.8-6.0 V 范围内"},
      {std::nanf(""), "", "目标电压必须在 1.8-6.0 V 范围内"},
      {INFINITY, "", "目标电压必须在 1.8-6.0 V 范围内"},
  };
  for (const auto& c : cases) {
    AvrdudeBaseArgs base = bare_base(avr_entry());
    const Status status = interface_clock_and_voltage_args(base, "ISP", std::nullopt, std::nullopt, c.volts);
    if (*c.error != '\0') {
      EXPECT_EQ(status.error(), c.error) << c.volts;
    } else {
      ASSERT_TRUE(status) << c.volts;
      EXPECT_EQ(base.args, (Args{"-x", c.item})) << c.volts;
    }
  }
}

// A calibration that gives a fixed answer and records what it was asked, so that a test can check
// both directions of the call.
class FixedCalibration : public SupplyCalibration {
 public:
  explicit FixedCalibration(Result<float> answer) : answer_(std::move(answer)) {}
  Result<float> calibrated_set_voltage(std::string_view endpoint, float wanted) const override {
    seen_endpoint = std::string(endpoint);
    seen_wanted = wanted;
    return answer_;
  }
  // Mutable because the interface's method is const but has to record its arguments.
  mutable std::string seen_endpoint;
  mutable float seen_wanted = 0;

 private:
  Result<float> answer_;
};

// The calibration's answer replaces the fixed addition: 4.5 V wanted goes out as 5.13, from 5.126,
// and not as 5.20. The test keeps its own pointer to read back which endpoint and voltage were
// asked for.
TEST(TargetVoltage, GoesThroughTheInstalledCalibration) {
  auto calibration = std::make_shared<FixedCalibration>(5.126F);
  install_supply_calibration(calibration);
  AvrdudeBaseArgs base = bare_base(avr_entry());
  ASSERT_TRUE(interface_clock_and_voltage_args(base, "ISP", std::nullopt, std::nullopt, 4.5F));
  EXPECT_EQ(base.args, (Args{"-x", "vtarg=5.13"}));
  EXPECT_EQ(calibration->seen_endpoint, "/dev/ttyACM0");
  EXPECT_EQ(calibration->seen_wanted, 4.5F);

  // A calibration that fails must stop the builder with its own message; falling back to the 0.7 V
  // addition would set an uncalibrated voltage.
  install_supply_calibration(std::make_shared<FixedCalibration>(fail("电压拟合状态不可用")));
  AvrdudeBaseArgs refused = bare_base(avr_entry());
  EXPECT_EQ(interface_clock_and_voltage_args(refused, "ISP", std::nullopt, std::nullopt, 4.5F).error(), "电压拟合状态不可用");
  // Returns to the default for later tests. The expected value is written as a float sum because
  // it need not equal the literal 5.7F in its last bit.
  install_supply_calibration(nullptr);
  EXPECT_EQ(*calibrated_set_voltage("x", 5.0F), 5.0F + 0.7F);
}

TEST(ProgrammingVoltage, OnlyForPicPartsOnIcsp) {
  AvrdudeBaseArgs base = bare_base(pic_entry());
  // The order is clock, supply, then VPP: 1000 kHz gives level 3, 5.0 V gives 5.70, and the part's
  // own 13.5 V goes out without any addition.
  ASSERT_TRUE(interface_clock_and_voltage_args(base, "ICSP", std::nullopt, 1000, 5.0F));
  EXPECT_EQ(base.args, (Args{"-B", "3", "-x", "vtarg=5.70", "-x", "varef=13.50"}));

  AvrdudeBaseArgs other_protocol = bare_base(pic_entry());
  // The VPP carried by the base is enough to refuse ISP, even with no clock or voltage asked for.
  EXPECT_EQ(interface_clock_and_voltage_args(other_protocol, "ISP", std::nullopt, std::nullopt, std::nullopt).error(),
            "VPP 仅适用于 PelkB 的 ICP 接口");
  for (float vpp : {7.9F, 14.01F, std::nanf("")}) {
    AvrdudeBaseArgs out_of_range = bare_base(pic_entry(vpp));
    EXPECT_EQ(interface_clock_and_voltage_args(out_of_range, "ICSP", std::nullopt, std::nullopt, std::nullopt).error(),
              "VPP 必须在 8-14 V 范围内");
  }
  // ICSP itself does not call for a VPP: a base without one adds no item and is no error.
  AvrdudeBaseArgs avr = bare_base(avr_entry());
  ASSERT_TRUE(interface_clock_and_voltage_args(avr, "ICSP", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(avr.args.empty());
}

// honour_reset tells whether the request's reset choice is used; when it is false, as for a read,
// release is written instead. An empty error marks a case that must succeed.
struct PowerCase {
  const char* name;
  std::optional<PowerPolicy> power;
  std::optional<std::string> metadata;
  bool honour_reset;
  Args args;
  const char* error;
};

class PowerPolicyArgs : public testing::TestWithParam<PowerCase> {};

TEST_P(PowerPolicyArgs, ValidatesAndWritesLowerCase) {
  const PowerCase& c = GetParam();
  Args args;
  const Status status = power_policy_args(args, c.power, c.metadata, c.honour_reset);
  if (*c.error != '\0') {
    EXPECT_EQ(status.error(), c.error);
  } else {
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(args, c.args);
  }
}

// Words are accepted in any case and written in lower case, but not trimmed: " vdd-first" is
// refused. The first two cases differ in honour_reset, so "Hold" comes out as release and "HOLD"
// as hold. The metadata item, when given, comes before the policy. The lambda names each test
// after its case, so a name may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PowerPolicyArgs,
    testing::Values(
        PowerCase{"ReadAsksForRelease", PowerPolicy{"Programmer", "VDD-First", "Hold"}, std::nullopt, false,
                  {"-x", "power-source=programmer", "-x", "power-order=vdd-first", "-x", "reset-after=release"}, ""},
        PowerCase{"ProgrammingHonoursHold", PowerPolicy{"external", "device-default", "HOLD"}, std::nullopt, true,
                  {"-x", "power-source=external", "-x", "power-order=device-default", "-x", "reset-after=hold"}, ""},
        PowerCase{"MetadataAlone", std::nullopt, std::string("/tmp/op/offline-rolling.meta"), false,
                  {"-x", "offline-meta=/tmp/op/offline-rolling.meta"}, ""},
        PowerCase{"MetadataFirst", PowerPolicy{"programmer", "vpp-first", "release"}, std::string("m"), true,
                  {"-x", "offline-meta=m", "-x", "power-source=programmer", "-x", "power-order=vpp-first", "-x",
                   "reset-after=release"},
                  ""},
        PowerCase{"NothingAtAll", std::nullopt, std::nullopt, true, {}, ""},
        PowerCase{"ExternalVppFirst", PowerPolicy{"EXTERNAL", "VPP-First", "release"}, std::nullopt, false, {},
                  "外部供电只能在 VDD 稳定后施加 VPP"},
        PowerCase{"BadSource", PowerPolicy{"battery", "vdd-first", "release"}, std::nullopt, false, {},
                  "供电方式必须为 programmer 或 external"},
        PowerCase{"BadOrder", PowerPolicy{"programmer", " vdd-first", "release"}, std::nullopt, false, {},
                  "ICP 上电顺序无效"},
        // The request's reset value is checked even when a read asks for release.
        PowerCase{"BadResetInRead", PowerPolicy{"programmer", "vdd-first", "keep"}, std::nullopt, false, {},
                  "烧录结束复位策略无效"}),
    [](const testing::TestParamInfo<PowerCase>& info) { return std::string(info.param.name); });

// On Linux a backslash is an ordinary character of a file name: a temporary folder named so
// once made every operation fail when its paths were rewritten.
TEST(MemoryItems, OperationLettersFormatsAndPathsAsTheyAre) {
  Args args;
  // The flag at the end picks the file format: true writes "r" for raw binary, false "i" for Intel
  // Hex. The path goes in unchanged, backslashes included.
  memory_op_arg(args, "flash", MemoryOperation::Read, "/tmp/a\\b/x\\flash.bin", true);
  memory_op_arg(args, "eeprom", MemoryOperation::Write, "/tmp/op/eeprom.hex", false);
  // The blank in the path needs no quotes, because each argument is a word of its own and no shell
  // splits it.
  memory_op_arg(args, "flash", MemoryOperation::Verify, "/tmp/op/a b.hex", false);
  // The value itself takes the place of the file name, and format "m" tells AVRDUDE to read it as
  // an immediate value.
  memory_value_arg(args, "lfuse", "0xE2");
  EXPECT_EQ(args, (Args{"-U", "flash:r:/tmp/a\\b/x\\flash.bin:r", "-U", "eeprom:w:/tmp/op/eeprom.hex:i", "-U",
                        "flash:v:/tmp/op/a b.hex:i", "-U", "lfuse:w:0xE2:m"}));
}

}  // namespace
}  // namespace pelk
