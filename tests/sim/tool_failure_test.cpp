// Failure knobs and phrases, slow runs, signal deaths, hangs and the invocation log.

#include <csignal>
#include <fstream>

#include "tool_sim_fixture.hpp"

namespace pelk::sim::test {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One row of the table: what is added to the command line, the knobs for the run, and the exit
// code and text expected from it. The text may turn up on either stream.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // appended to the AVR read
  nlohmann::json knobs;
  int exit_code;
  std::string phrase;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase; without it a failing case would not be shown by its name.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }


using ToolSimRun = ToolSimTest;

class ToolSimFailure : public ToolSimTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ToolSimFailure, ExitCodeAndPhrase) {
  const auto& c = GetParam();
  auto args = avr({"-n"});
  args.insert(args.end(), c.args.begin(), c.args.end());
  // The flash read goes last, after the extra options of the case, and gives the faults set to a
  // percentage a transfer to strike in.
  args.insert(args.end(), {"-U", "flash:r:" + path("flash.bin") + ":r"});
  const auto done = run(args, c.knobs);
  EXPECT_EQ(done.exit_code, c.exit_code) << done.err;
  // The line feed between the streams keeps a phrase from matching across the end of one and the
  // start of the other.
  EXPECT_TRUE(has(done.out + "\n" + done.err, c.phrase)) << c.phrase << "\n" << done.err;
}

// Some knobs take more than one form. portOpenFailure as `true` fails the run, while a port name
// fails that port alone: "COM9" is not the port in use, so the read goes through with exit code 0.
// json::object() stands for no knobs, as an empty pair of braces would make a JSON null. The
// lambda turns the name into the test's suffix, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolSimFailure,
    ::testing::Values(
        FailureCase{"PortOpen", {}, {{"portOpenFailure", true}}, 1,
                    "avrdude: unable to open port /dev/ttyACM0 for programmer stk500v2"},
        FailureCase{"PortOpenOtherPortOnly", {}, {{"portOpenFailure", "COM9"}}, 0, "writing output file"},
        FailureCase{"TimeoutAtConnect", {}, {{"timeout", true}}, 1, "timeout communicating with programmer"},
        FailureCase{"TimeoutMidRead", {}, {{"timeoutAtPercent", 40}}, 1,
                    "stk500v2_paged_load(): timeout communicating with programmer"},
        FailureCase{"WinUsbRead", {}, {{"winusbFailure", "read"}}, 1, "WinUsb_ReadPipe failed"},
        FailureCase{"WinUsbWrite", {}, {{"winusbFailure", "write"}, {"winusbFailureAtPercent", 10}}, 1,
                    "WinUsb_WritePipe failed"},
        FailureCase{"RefusedPowerParameter", {"-x", "power-source=programmer"},
                    {{"unsupportedParams", {"power-source"}}}, 1,
                    "invalid extended parameter 'power-source=programmer'"},
        FailureCase{"UnknownParameter", {"-x", "frobnicate=1"}, nlohmann::json::object(), 1,
                    "avrdude: stk500v2_parseextparms(): invalid extended parameter 'frobnicate=1'"},
        FailureCase{"BadPowerValue", {"-x", "reset-after=later"}, nlohmann::json::object(), 1,
                    "invalid extended parameter 'reset-after=later'"},
        FailureCase{"ExitCodeAndFirmwareCode", {}, {{"exitCode", 3}, {"errorLines", {"pelk_offline_storage_full"}}}, 3,
                    "pelk_offline_storage_full"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolSimRun, PelkBPartNeedsTarnwickConf) {
  // This run gives the main definition file alone, which does not know the part.
  const auto done = run({"-C", conf(), "-c", "stk500icsp", "-p", "PIC16F886", "-P", "avrdoper", "-n"});
  EXPECT_EQ(done.exit_code, 1);
  EXPECT_TRUE(has(done.err, "cannot find part \"PIC16F886\"")) << done.err;

  // The leading "+" adds a file to the main one. The test puts no file at that path, so the
  // complaint is now about the file and not about the part.
  const auto missing = run({"-C", conf(), "-c", "stk500icsp", "-p", "PIC16F886", "-P", "avrdoper", "-C",
                            "+" + path("tarnwick.conf"), "-n"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(has(missing.err, "error reading additional configuration file \"" + path("tarnwick.conf") + "\""));
}

TEST_F(ToolSimRun, MissingDefinitionFileFails) {
  // The path points into the test's own directory, where the test has put no definition file.
  const auto done = run({"-C", path("avrdude.conf"), "-c", "stk500v2", "-p", "m328pb", "-P", "x", "-n"});
  EXPECT_EQ(done.exit_code, 1);
  EXPECT_TRUE(has(done.err, "error reading system wide configuration file")) << done.err;
}

TEST_F(ToolSimRun, WinUsbSessionOwnerIsRequiredWhenAsked) {
  const std::vector<std::string> args{"-C", conf(), "-c", "stk500icsp", "-P", "avrdoper-usb", "-x", "appinfo", "-v"};
  const nlohmann::json knobs = {{"requireSessionOwner", true}};
  const auto refused = run(args, knobs);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(has(refused.err, "unable to open port avrdoper-usb"));
  // Arguments and knobs are the same as in the refused run; the variable alone makes the
  // difference. child_environment drops an inherited copy of it, so a value in the caller's shell
  // cannot satisfy the check.
  EXPECT_EQ(run(args, knobs, {{"PELK_PROGRAMMER_WINUSB_SESSION_OWNER", "1"}}).exit_code, 0);
}

TEST_F(ToolSimRun, SlowRunDiesBySignalHalfWay) {
  // Zeros stand out from the 0xFF that -e leaves. Half of 2000 bytes is 1000, so offsets 0 to 999
  // are written when the signal strikes and offset 1000 is still blank, as the last two checks
  // expect.
  write_bytes(path("zeros.bin"), Bytes(2000, 0x00));
  const auto done = run(avr({"-e", "-U", "flash:w:" + path("zeros.bin") + ":r"}),
                        {{"stepDelayMs", 1}, {"signal", "SIGTERM"}, {"signalAtPercent", 50}, {"faultMemory", "flash"}});
  EXPECT_EQ(done.signal, SIGTERM);
  EXPECT_TRUE(has(done.err, "Writing | #########################"));
  EXPECT_TRUE(has(done.err, "| 50% "));
  // Progress must stop at the mark where the signal was due, and the closing message must be
  // missing too.
  EXPECT_FALSE(has(done.err, "| 60% "));
  EXPECT_FALSE(has(done.err, "avrdude done."));
  const auto flash = region("flash");
  EXPECT_EQ(flash[999], 0x00) << "what was written before the death stays";
  EXPECT_EQ(flash[1000], 0xFF);
}

TEST_F(ToolSimRun, SignalWithoutPercentStrikesAtTheEnd) {
  // The signal may be given as a number as well as by name; 11 is SIGSEGV. The output file shows
  // that the read was completed before the process died.
  const auto done = run(avr({"-n", "-U", "lfuse:r:" + path("l.bin") + ":r"}), {{"signal", 11}});
  EXPECT_EQ(done.signal, SIGSEGV);
  EXPECT_TRUE(std::filesystem::exists(path("l.bin")));
}

TEST_F(ToolSimRun, HangsUntilKilled) {
  // SimChild is used directly because the test has to act while the child is still running. State
  // file and knobs therefore go in by hand as environment variables, the knobs as JSON text.
  SimChild child(tool(), avr({"-n", "-U", "flash:r:" + path("f.bin") + ":r"}),
                 {{"PELK_SIM_STATE", state_.string()}, {"PELK_SIM_KNOBS", R"({"hangAtPercent":30})"}});
  // Waiting for the 30% mark makes sure that the kill lands once the transfer is under way. The
  // missing 40% mark then shows that it went no further, and the missing file that no output had
  // been written yet.
  ASSERT_TRUE(child.read_until_stderr("| 30% "));
  child.kill(SIGKILL);
  const auto done = child.finish();
  EXPECT_EQ(done.signal, SIGKILL);
  EXPECT_FALSE(has(done.err, "| 40% "));
  EXPECT_FALSE(std::filesystem::exists(path("f.bin")));
}

// A programmer that stopped answering mid-read: the same time-out line a hundred times, then the
// tool gives up.
TEST_F(ToolSimRun, RetriesTimeoutsThenGivesUp) {
  const auto done = run(avr({"-n", "-U", "flash:r:" + path("f.bin") + ":r"}), {{"retryTimeoutsAtPercent", 30}});
  EXPECT_EQ(done.exit_code, 1);
  std::size_t repeats = 0;
  // The search position is assigned inside the condition; stepping it by one afterwards moves past
  // the start of the last match, so no line is counted twice.
  for (std::size_t at = 0; (at = done.err.find("avrdude stk500v2_ReceiveMessage() error: timeout\n", at)) != std::string::npos;
       ++at) {
    ++repeats;
  }
  EXPECT_EQ(repeats, 100U);
  EXPECT_TRUE(has(done.err, "stk500v2_paged_load(): timeout communicating with programmer")) << done.err;
  EXPECT_FALSE(has(done.err, "| 40% "));
}

TEST_F(ToolSimRun, HangWithoutPercentWaitsAfterTheProgrammerAnswered) {
  SimChild child(tool(), avr({"-n"}), {{"PELK_SIM_STATE", state_.string()}, {"PELK_SIM_KNOBS", R"({"hang":true})"}});
  // With no percentage and no memory operation there is no progress bar to wait for, so the
  // voltage line serves as the sign that the programmer has answered.
  ASSERT_TRUE(child.read_until_stderr("Varef"));
  child.kill(SIGTERM);
  // The child must die of SIGTERM itself; if it caught the signal and exited, `signal` would stay
  // 0.
  EXPECT_EQ(child.finish().signal, SIGTERM);
}

TEST_F(ToolSimRun, InvocationLogRecordsArgvSessionOwnerAndStdin) {
  const auto log = path("argv.jsonl");
  const auto args = avr({"-n", "-v"});
  // Two runs write to the same log, one naming it through a knob and the other through an
  // environment variable. The second fails with exit code 1 and must be recorded all the same.
  ASSERT_EQ(run(args, {{"argvLog", log}}, {{"PELK_PROGRAMMER_WINUSB_SESSION_OWNER", "1"}}).exit_code, 0);
  ASSERT_EQ(run({"-C", conf(), "-c", "bogus"}, {}, {{"PELK_SIM_ARGV_LOG", log}}).exit_code, 1);

  std::ifstream in(log);
  std::string first;
  std::string second;
  ASSERT_TRUE(std::getline(in, first));
  ASSERT_TRUE(std::getline(in, second));
  const auto a = nlohmann::json::parse(first);
  // Equality with `args` also shows that the program's own name is not part of the record.
  EXPECT_EQ(a["argv"].get<std::vector<std::string>>(), args);
  EXPECT_EQ(a["sessionOwner"], "1");
  EXPECT_EQ(a["stdin"], "null");
  const auto b = nlohmann::json::parse(second);
  // An unset variable is recorded as null, which keeps it apart from one set to an empty string.
  EXPECT_TRUE(b["sessionOwner"].is_null());
  EXPECT_EQ(b["argv"].back(), "bogus");
}

// What counts is that the options are taken without complaint, including a port with a leading
// space and a repeated -v. Standard output must still hold nothing but the fuse value, while an
// unknown long option has to fail.
TEST_F(ToolSimRun, DebugConsoleExtrasAreAccepted) {
  // Free-form options the debug console passes through: timing, behaviour flags, log file.
  const auto done = run({"-C", conf(), "-p", "atmega328pb", "-c", "stk500v2", "-P", " /dev/ttyACM0", "-b", "115200",
                         "-B", "0.5", "-i", "10", "-r", "-A", "-D", "-V", "-v", "-v", "-q", "-E", "reset", "-s",
                         "-x", "appinfo", "-U", "lfuse:r:-:h"});
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_EQ(done.out, "0x62\n");
  const auto bad = run({"-C", conf(), "-p", "m328pb", "-c", "stk500v2", "-P", "x", "--frobnicate"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(has(bad.err, "unrecognized option '--frobnicate'"));
}

}  // namespace
}  // namespace pelk::sim::test
