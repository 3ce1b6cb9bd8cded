// The programmer information block, the probe, the voltage lines and the identity lines.

#include "tool_sim_fixture.hpp"

namespace pelk::sim::test {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// No part is named with -p, so these arguments ask about the programmer alone. conf() is called
// through the class because this is a free function outside the fixture.
std::vector<std::string> appinfo_args() {
  return {"-C", ToolSimTest::conf(), "-c", "stk500icsp", "-P", "avrdoper-usb", "-x", "appinfo", "-v"};
}

using ToolSimInfo = ToolSimTest;

TEST_F(ToolSimInfo, AppinfoPrintsEveryLabelByteForByte) {
  const auto done = run(appinfo_args());
  ASSERT_EQ(done.exit_code, 0) << done.err;
  const auto text = done.out + "\n" + done.err;
  // The spaces before each colon are part of the comparison. Controller version and model each
  // appear under two labels with different padding, and both forms are required.
  for (const std::string line : {"PELK controller FW   : PELK-CTL, 2.4.1",
                                 "PELK application image : APP 1.2.3-build",
                                 "PELK USB serial      : pelk-00112233445566778899aabb",
                                 "PELK programmer model : Pelk Programmer P1",
                                 "FW version controller : 2.4.1",
                                 "Programmer model      : Pelk Programmer P1",
                                 "Vtarget               : 5.00 V",
                                 "Varef                : 12.00 V"}) {
    EXPECT_TRUE(has(text, line)) << line << "\n" << text;
  }
}

TEST_F(ToolSimInfo, BootloaderModeOmitsTheApplicationImage) {
  // The change goes into the stored state before the run, because the simulator is a separate
  // process and reads it from there.
  change_state([](SimState& s) { s.programmer.bootloader = true; });
  const auto done = run(appinfo_args());
  ASSERT_EQ(done.exit_code, 0);
  EXPECT_FALSE(has(done.err, "application image :"));
  EXPECT_TRUE(has(done.err, "PELK USB serial      :"));
}

TEST_F(ToolSimInfo, BrandWordComesFromTheProgrammer) {
  // The brand replaces the first word of the labels and leaves the padding alone, so the colons
  // move right by two columns. The serial must come out with its capitals as stored.
  change_state([](SimState& s) {
    s.programmer.brand = "ZORVIK";
    s.programmer.serial = "zorvik-00112233445566778899AABB";
  });
  const auto done = run(appinfo_args());
  EXPECT_TRUE(has(done.err, "ZORVIK USB serial      : zorvik-00112233445566778899AABB"));
  EXPECT_TRUE(has(done.err, "ZORVIK controller FW   :"));
  // The default model name does not trip this check: it is written "Pelk", and the search is
  // case-sensitive.
  EXPECT_FALSE(has(done.err, "PELK "));
}

TEST_F(ToolSimInfo, ProbeReportsPartSignatureAndVoltages) {
  const auto done = run({"-C", conf(), "-c", "stk500v2", "-p", "m328pb", "-P", "/dev/ttyACM0", "-n", "-v"});
  ASSERT_EQ(done.exit_code, 0) << done.err;
  // The signature bytes 1E 95 16 are printed as one number, followed by the short part name; the
  // part line below uses the full name.
  EXPECT_TRUE(has(done.err, "avrdude: Device signature = 0x1e9516 (probably m328pb)\n"));
  EXPECT_TRUE(has(done.err, "AVR part              : ATmega328PB"));
  EXPECT_TRUE(has(done.err, "Vtarget               : 5.00 V"));
}

TEST_F(ToolSimInfo, ProbeOfAPelkBChipReadsAnInvalidSignature) {
  // The run asks for an AVR part while a PIC sits in the socket, so the signature reads as zeros
  // and the run must fail.
  seat("PIC16F886");
  const auto done = run({"-C", conf(), "-c", "stk500v2", "-p", "m328pb", "-P", "/dev/ttyACM0", "-n", "-v"});
  EXPECT_EQ(done.exit_code, 1);
  EXPECT_TRUE(has(done.err, "Device signature = 0x000000"));
  EXPECT_TRUE(has(done.err, "Yikes!  Invalid device signature."));
}

TEST_F(ToolSimInfo, AnotherAvrChipFailsTheSignatureCheckUnlessForced) {
  seat("atmega328p");
  const auto done = run(avr({"-n"}));
  EXPECT_EQ(done.exit_code, 1);
  EXPECT_TRUE(has(done.err, "Device signature = 0x1e950f (probably m328p)"));
  EXPECT_TRUE(has(done.err, "Expected signature for ATmega328PB is 1E 95 16"));
  // Same chip and same wrong part: -F alone turns the failure into a success.
  EXPECT_EQ(run(avr({"-n", "-F"})).exit_code, 0);
}

TEST_F(ToolSimInfo, VoltageLinesCanBeDropped) {
  const auto done = run(avr({"-n"}), {{"dropVtarget", true}});
  ASSERT_EQ(done.exit_code, 0);
  EXPECT_FALSE(has(done.err, "Vtarget"));
  EXPECT_TRUE(has(done.err, "Varef                : 12.00 V"));
}

// The runs share the stored state, so their order matters: the first switches the supply on at
// 5.70 V, the next three read it, and the release hands the pin back to the external voltage.
TEST_F(ToolSimInfo, SupplyFollowsVtargUntilReleased) {
  const std::vector<std::string> base{"-C", conf(), "-c", "stk500v2", "-P", "/dev/ttyACM0", "-v"};
  auto set = base;
  set.insert(set.end(), {"-x", "power-source=programmer", "-x", "vtarg=5.70", "-x", "target-vdd"});
  const auto done = run(set);
  ASSERT_EQ(done.exit_code, 0) << done.err;
  // No supply polynomial is given in this run, and the 5.70 V setpoint reads as 5.00 V.
  EXPECT_TRUE(has(done.err, "Target pin VDD value read as 5.00 V"));
  EXPECT_TRUE(state().programmer.supply_on);

  auto scripted = base;
  scripted.insert(scripted.end(), {"-x", "target-vdd"});
  // Each run takes the next entry of vddReadings, and the position is kept from one process to the
  // next: 4.10, then 4.90. With the list used up the polynomial applies: 0.5 + 0.8 * 5.70 = 5.06.
  const nlohmann::json readings = {{"vddReadings", {4.1, 4.9}}, {"supplyPolynomial", {0.5, 0.8}}};
  EXPECT_TRUE(has(run(scripted, readings).err, "read as 4.10 V"));
  EXPECT_TRUE(has(run(scripted, readings).err, "read as 4.90 V"));
  EXPECT_TRUE(has(run(scripted, readings).err, "read as 5.06 V")) << "0.5 + 0.8 * 5.70 once the script is used up";

  ASSERT_EQ(run({"-C", conf(), "-c", "stk500icsp", "-P", "avrdoper", "-x", "release-target"}).exit_code, 0);
  EXPECT_FALSE(state().programmer.supply_on);
  // The knobs are left out here, so neither script nor polynomial plays a part in this reading.
  EXPECT_TRUE(has(run(scripted).err, "read as 5.00 V")) << "the external 5.0 V again";
}

TEST_F(ToolSimInfo, QuadraticSupplyAndSettlingScriptsForCalibration) {
  const std::vector<std::string> base{"-C", conf(), "-c", "stk500v2", "-P", "/dev/ttyACM0", "-v"};
  auto set = base;
  set.insert(set.end(), {"-x", "power-source=programmer", "-x", "vtarg=6.00", "-x", "target-vdd"});
  auto read = base;
  read.insert(read.end(), {"-x", "target-vdd"});
  // The settling script is filed under the setpoint as text with two decimals, matching
  // vtarg=6.00. The nested braces form an object because the inner list starts with a string; the
  // plain numbers form an array.
  const nlohmann::json knobs = {{"supplyModel", "quadratic"}, {"settleReadings", {{"6.00", {6.52, 6.40}}}}};

  // 0.04 * 36 + 0.7 * 6 - 0.1 = 5.54 V at the set run; then the script, then the model again.
  const auto at_set = run(set, knobs);
  ASSERT_EQ(at_set.exit_code, 0) << at_set.err;
  // The run that sets the voltage already reports the model's value and uses up no entry of the
  // script.
  EXPECT_TRUE(has(at_set.err, "Vtarget               : 5.54 V"));
  EXPECT_TRUE(has(at_set.err, "Target pin VDD value read as 5.54 V"));
  // A run prints the voltage twice, in the information block and as the pin reading. Both must
  // show the same entry, so one run moves the script on by one and not by two.
  for (const char* expected : {"6.52", "6.40", "5.54"}) {
    const auto done = run(read, knobs);
    EXPECT_TRUE(has(done.err, std::string("Vtarget               : ") + expected + " V")) << done.err;
    EXPECT_TRUE(has(done.err, std::string("Target pin VDD value read as ") + expected + " V")) << done.err;
  }
  // The same setpoint as before is enough to rewind the script.
  ASSERT_EQ(run(set, knobs).exit_code, 0);
  EXPECT_TRUE(has(run(read, knobs).err, "read as 6.52 V")) << "a new set starts the script again";

  ASSERT_EQ(run({"-C", conf(), "-c", "stk500icsp", "-P", "/dev/ttyACM0", "-x", "release-target"}, knobs).exit_code, 0);
  EXPECT_FALSE(state().programmer.supply_on);
  // The knobs are still passed, so it is the released supply that puts script and model out of
  // play.
  EXPECT_TRUE(has(run(read, knobs).err, "read as 5.00 V")) << "released: the external supply, no script";
}

TEST_F(ToolSimInfo, VarefIsSetAndReadBack) {
  seat("PIC16F886");
  // With a value the option sets the reference voltage; the second run gives it without one and
  // reads back what the first left in the state.
  ASSERT_EQ(run(pic({"-x", "varef=12.50", "-n"})).exit_code, 0);
  const auto done = run(pic({"-x", "varef", "-n"}));
  EXPECT_TRUE(has(done.err, "Analog reference voltage value read as 12.50"));
  EXPECT_TRUE(has(done.err, "Varef                : 12.50 V"));
}

// One row: the knobs, whether -F is given, the exit code, and the texts that standard error must
// and must not contain.
struct IdentityCase {
  const char* name;
  nlohmann::json knobs;
  bool force;
  int exit_code;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }


class ToolSimPicIdentity : public ToolSimTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(ToolSimPicIdentity, LinesAndVerdict) {
  const auto& c = GetParam();
  seat("PIC16F886");
  std::vector<std::string> more{"-n"};
  // -F goes in front of -n; the rest of the command line is the same for all rows.
  if (c.force) more.insert(more.begin(), "-F");
  const auto done = run(pic(more), c.knobs);
  EXPECT_EQ(done.exit_code, c.exit_code) << done.err;
  for (const auto& p : c.present) EXPECT_TRUE(has(done.err, p)) << p << "\n" << done.err;
  for (const auto& a : c.absent) EXPECT_FALSE(has(done.err, a)) << a << "\n" << done.err;
}

// Ids are compared under the mask 0x3FE0, which leaves out the low five bits. 0x2061 becomes
// 0x2060 and matches, while 0x2041 becomes 0x2040 and does not. In the forced row 4660 is 0x1234:
// the mismatch is still printed and the verified line still missing, but the exit code is 0. The
// last row hides both identity lines, and the run must succeed without them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolSimPicIdentity,
    ::testing::Values(
        IdentityCase{"Verified", nlohmann::json::object(), false, 0,
                     {"ICSP deviceid verified (expected=0x2060 read=0x2061 mask=0x3FE0)",
                      "programmer verified device identity family=1 index=33"},
                     {"mismatch"}},
        IdentityCase{"MismatchStops", {{"chipIdMismatch", true}}, false, 1,
                     {"ICSP deviceid mismatch (expected=0x2060 read=0x2041 mask=0x3FE0)", "use -F to override"},
                     {"programmer verified device identity"}},
        IdentityCase{"MismatchForced", {{"chipIdMismatch", 4660}}, true, 0,
                     {"ICSP deviceid mismatch (expected=0x2060 read=0x1234"}, {"programmer verified"}},
        IdentityCase{"LinesSwitchedOff", {{"icspIdentityLine", false}, {"programmerIdentityLine", false}}, false, 0,
                     {"PelkB device initialized"}, {"deviceid", "verified device identity"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelk::sim::test
