// The serial direct link on a pseudo-terminal against the device simulator: termios set-up,
// exchanges through the real file descriptor, a time-out and a programmer that disappears.

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "programmer/direct_link.hpp"
#include "sim/common/sim_state.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

// Opens the direct link on a pseudo-terminal served by a simulator process and exchanges commands
// over it. The constructor starts the simulator and learns the terminal's path from its first
// line; record() puts that path into a serial record for open_direct_link, and direct_command runs
// on the link. Faults are injected through the state file that the test and the simulator share,
// or by killing the process. Each test checks tty first, since an empty path means that the
// simulator did not come up.
class SerialLink : public testing::Test {
 protected:
  // Waits for one line from the simulator, so the terminal exists before a test opens it.
  SerialLink()
      : state(fs::temp_directory_path() / ("pelk-serial-itest-" + std::to_string(::getpid()) + ".json")),
        device(std::string(PELK_BUILD_DIR) + "/sim/pelk-device-sim", {"--state", state.string()}, {}) {
    const auto ready = device.read_line();
    // Six characters are the length of "ready ": from "ready /dev/pts/3" the path /dev/pts/3
    // remains.
    if (ready && ready->starts_with("ready ")) tty = ready->substr(6);
  }
  ~SerialLink() override { fs::remove(state); }

  ProgrammerDevice record() const {
    ProgrammerDevice serial;
    serial.id = "USB\\VID_16C0&PID_05DF&MI_01\\SIM";
    serial.transport = "serial";
    serial.endpoint = tty;  // no port and no baud rate: the endpoint at 115200
    return serial;
  }
  // Replaces the whole device entry, so knobs from an earlier call do not add up. A failed ASSERT
  // leaves only this helper, not the test that called it.
  void set_device_knobs(const nlohmann::json& knobs) {
    ASSERT_TRUE(sim::update_sim_state(state, [&](sim::SimState& s) { s.knobs["device"] = knobs; }).ok());
  }

  // Declared before device because the simulator's command line is built from this path.
  fs::path state;
  ChildProcess device;
  std::string tty;
};

TEST_F(SerialLink, ExchangesWithTheSimulatedProgrammer) {
  ASSERT_FALSE(tty.empty());
  auto link = open_direct_link(record());
  ASSERT_TRUE(link.ok()) << link.error();
  std::uint8_t counter = 0;
  // Nine bytes, the same length that the read below asks for.
  const std::vector<std::uint8_t> config{0, 1, 0, 1, 0, 0xE8, 0x03, 0x32, 0x00};
  auto written = direct_command(**link, counter, 0xA1, config, 0, "Handler ");
  ASSERT_TRUE(written.ok()) << written.error();

  // Set after the write, so only the reply to the read arrives in pieces, among noise and behind a
  // stale reply.
  set_device_knobs({{"splitReplies", 2}, {"noise", "000055"}, {"staleReply", true}});
  auto read = direct_command(**link, counter, 0xA0, {}, 9, "Handler ");
  ASSERT_TRUE(read.ok()) << read.error();
  // The bytes written earlier come back unchanged, so the write took effect and none of the noise
  // got into the payload.
  EXPECT_EQ(*read, config);
}

TEST_F(SerialLink, ASilentProgrammerTimesOut) {
  ASSERT_FALSE(tty.empty());
  set_device_knobs({{"silent", {"A0"}}});
  auto link = open_direct_link(record());
  ASSERT_TRUE(link.ok()) << link.error();
  std::uint8_t counter = 0;
  auto silent = direct_command(**link, counter, 0xA0, {}, 9, "Handler ");
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "Handler 命令 0xA0 等待有效应答超时");
}

TEST_F(SerialLink, AProgrammerThatDisappearsEndsTheExchangeWithTheLinkError) {
  ASSERT_FALSE(tty.empty());
  auto link = open_direct_link(record());
  ASSERT_TRUE(link.ok()) << link.error();
  // Killed and reaped before the command is sent, so the exchange starts on a terminal whose other
  // end is already gone.
  device.kill_now();
  device.wait();
  std::uint8_t counter = 0;
  auto gone = direct_command(**link, counter, 0xA0, {}, 9, "Handler ");
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().starts_with("串口")) << gone.error();
}

TEST_F(SerialLink, AProgrammerThatGoesAwayDuringAnExchangeEndsItWithTheLinkError) {
  ASSERT_FALSE(tty.empty());
  set_device_knobs({{"silent", {"A0"}}});
  auto link = open_direct_link(record());
  ASSERT_TRUE(link.ok()) << link.error();
  // The programmer goes away while the host waits for its answer: the port's hang-up ends the
  // exchange, it is not waited out as a programmer that says nothing.
  std::thread unplug([&] {
    // Gives the command time to be sent and to start waiting; A0 is silenced, so no answer can end
    // the exchange earlier.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    device.kill_now();
  });
  std::uint8_t counter = 0;
  auto gone = direct_command(**link, counter, 0xA0, {}, 9, "Handler ");
  // Joined before any ASSERT can return: destroying a thread that is still joinable ends the whole
  // test program.
  unplug.join();
  device.wait();
  ASSERT_FALSE(gone.ok());
  // More specific than in the test before: the failure has to come from the reading side, where
  // the host was waiting.
  EXPECT_TRUE(gone.error().starts_with("串口读取")) << gone.error();
}

// Needs no simulator, as the open itself fails. Error 2 is ENOENT, which the text repeats after
// its own prefix.
TEST(SerialOpen, AMissingPortGivesTheOpenText) {
  ProgrammerDevice serial;
  serial.transport = "serial";
  serial.endpoint = "/dev/ttyACM0";
  serial.port = "/nonexistent/tty";
  auto link = open_direct_link(serial);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), "打开烧录器串口失败：No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pelk
