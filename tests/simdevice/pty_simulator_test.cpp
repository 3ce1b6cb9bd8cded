// pelk-device-sim on its pseudo-terminal: start-up, the discovery node file, direct-link
// frames through a real termios port, shutting down, and Debian's avrdude reading, writing
// and verifying the simulated chip.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "device_test_support.hpp"
#include "sim/common/sim_state.hpp"
#include "support/child_process.hpp"
#include "support/intel_hex_text.hpp"

namespace pelk::sim::device {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::hex;

// Runs the simulator as a child process and compares what passes over its tty with the state and
// node files it shares with the test. change_state() edits the state file, start() launches the
// program and waits for its ready line, and the tty path it returns goes either to SerialClient
// for hand-written frames or to avrdude(). state() reads the file back to see what the simulator
// stored. The tty is known only after start(), while the state can be changed before it or while
// the simulator runs.
const std::string kSimulator = std::string(PELK_BUILD_DIR) + "/sim/pelk-device-sim";
const std::string kAvrdude = "/usr/bin/avrdude";
// How long the simulator may stay silent before a test gives up on it (a guard, not a check).
constexpr std::chrono::seconds kHangGuard{20};

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Bytes read_bytes(const fs::path& file) {
  const auto text = read_text(file);
  return Bytes(text.begin(), text.end());
}

/// A raw 115200 8N1 port on the simulator's tty, like the back end's serial link.
class SerialClient {
 public:
  // O_NOCTTY keeps the tty from becoming the test's controlling terminal. A failed open leaves fd_
  // at -1, which is_open() reports.
  explicit SerialClient(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    termios settings{};
    // Without raw mode the line discipline could echo bytes, hold input back until a line feed, or
    // alter values that frames carry as plain data.
    if (fd_ >= 0 && ::tcgetattr(fd_, &settings) == 0) {
      ::cfmakeraw(&settings);
      ::cfsetspeed(&settings, B115200);
      ::tcsetattr(fd_, TCSANOW, &settings);
    }
  }
  ~SerialClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool is_open() const { return fd_ >= 0; }
  bool send(const Bytes& bytes) { return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); }

  /// Reads until `count` bytes have arrived; counts the reads that returned data.
  Bytes receive(std::size_t count, int* reads = nullptr) {
    Bytes bytes;
    // A read takes whatever is ready, up to 1024 bytes, so the result can be longer than `count`;
    // comparing it with the exact reply also catches surplus bytes from the last read.
    while (bytes.size() < count) {
      pollfd fd{fd_, POLLIN, 0};
      // The 20 seconds apply to each wait, not to the whole reply. After a time-out the bytes so
      // far are returned and the caller's comparison fails.
      if (::poll(&fd, 1, 20000) <= 0) break;  // hang guard
      std::uint8_t buffer[1024];
      const auto n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
      if (reads != nullptr) ++*reads;
    }
    return bytes;
  }

 private:
  int fd_;
};

class SimDevicePtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // One directory per process: other build trees may run these tests at the same time.
    dir_ = fs::path(::testing::TempDir()) /
           ("simdevice-pty-" + std::to_string(::getpid()) + "-" + info->name());
    // Process ids are reused, so an earlier run may have left this directory; its old state file
    // would become this test's starting state.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_file_ = dir_ / "state.json";
    nodes_file_ = dir_ / "nodes.json";
  }

  void TearDown() override {
    simulator_.reset();  // stops the simulator before its files go
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  /// Starts the simulator on the current state file; the tty path it announced.
  std::string start() {
    simulator_.emplace(kSimulator, std::vector<std::string>{"--state", state_file_.string(), "--nodes-out",
                                                            nodes_file_.string(), "--log", (dir_ / "log.jsonl").string()});
    const auto line = simulator_->read_line(kHangGuard);
    // A missing line or one of another form gives an empty path, which the tests assert against.
    // `rfind` at position 0 checks the prefix, whose 6 characters are then cut off: "ready
    // /dev/pts/3" gives "/dev/pts/3".
    if (!line || line->rfind("ready ", 0) != 0) return {};
    return line->substr(6);
  }

  // A failed ASSERT here leaves only this helper; the calling test records the failure and goes
  // on.
  void change_state(const std::function<void(SimState&)>& change) {
    const auto updated = update_sim_state(state_file_, change);
    ASSERT_TRUE(updated) << updated.error();
  }
  SimState state() { return load_sim_state(state_file_).value(); }

  testing_support::ToolRun avrdude(const std::string& tty, std::vector<std::string> operations) {
    std::vector<std::string> args{kAvrdude, "-C", "/etc/avrdude.conf", "-c", "stk500v2", "-p", "m328pb", "-P", tty};
    args.insert(args.end(), operations.begin(), operations.end());
    return testing_support::run_tool(std::move(args));
  }

  fs::path dir_;
  fs::path state_file_;
  fs::path nodes_file_;
  std::optional<testing_support::ChildProcess> simulator_;
};

TEST_F(SimDevicePtyTest, AnnouncesItsTtyAndDescribesItAsAConnectedProgrammer) {
  change_state([](SimState& s) { s.programmer.serial = "pelk-0123456789abcdef01234567"; });
  const auto tty = start();
  ASSERT_FALSE(tty.empty());
  EXPECT_TRUE(fs::exists(tty));

  const auto nodes = nlohmann::json::parse(read_text(nodes_file_));
  ASSERT_TRUE(nodes.is_array());
  ASSERT_EQ(nodes.size(), 1U);
  const auto& node = nodes[0];
  EXPECT_EQ(node["kind"], "serial");
  EXPECT_EQ(node["path"], tty);
  EXPECT_EQ(node["vendorId"], "16C0");
  EXPECT_EQ(node["productId"], "05DF");
  EXPECT_EQ(node["interface"], 1);
  EXPECT_EQ(node["serial"], "pelk-0123456789abcdef01234567");
  const auto instance_id = node["instanceId"].get<std::string>();
  EXPECT_EQ(instance_id.rfind("USB\\VID_16C0&PID_05DF&MI_01\\", 0), 0U) << instance_id;
  EXPECT_EQ(node["deviceClass"], "Ports");
  EXPECT_EQ(node["status"], "OK");
  EXPECT_EQ(node["usbSerial"], "pelk-0123456789abcdef01234567");
  EXPECT_EQ(node["port"], tty);
}

TEST_F(SimDevicePtyTest, AnswersDirectLinkFramesOnTheTty) {
  const auto tty = start();
  ASSERT_FALSE(tty.empty());
  SerialClient port(tty);
  ASSERT_TRUE(port.is_open());
  // A frame is the start byte 1B, a sequence number, two size bytes, the token 0E, the body and a
  // checksum. Here the size is 1 and the body A0.
  ASSERT_TRUE(port.send(hex("00 FF 1B 01 00 01 0E A0 B5")));  // noise, then the handler read
  EXPECT_EQ(port.receive(17), hex("1B 01 00 0B 0E A0 00 01 00 01 01 00 10 27 F4 01 7C"));

  ASSERT_TRUE(port.send(hex("1B 02 00 0A 0E A1 00 01 00 00 01 60 EA 00 00 36")));
  EXPECT_EQ(port.receive(8), hex("1B 02 00 02 0E A1 00 B4"));
  // The request body ends in 60 EA 00 00, which is little-endian, unlike the frame's size:
  // 0x0000EA60 is 60000. Reading the file right after the reply relies on the simulator saving
  // before it answers.
  EXPECT_EQ(state().programmer.extra["handlerConfig"]["delayMsBinToEot"], 60000);
}

TEST_F(SimDevicePtyTest, SplitRepliesArriveInSeveralReads) {
  change_state([](SimState& s) { s.knobs["device"] = {{"splitReplies", 6}}; });
  const auto tty = start();
  ASSERT_FALSE(tty.empty());
  SerialClient port(tty);
  ASSERT_TRUE(port.send(hex("1B 01 00 01 0E A0 B5")));
  int reads = 0;
  EXPECT_EQ(port.receive(17, &reads), hex("1B 01 00 0B 0E A0 00 01 00 01 01 00 10 27 F4 01 7C"));
  // No exact count, because pieces that arrive before the next read are returned together.
  EXPECT_GE(reads, 2);
}

TEST_F(SimDevicePtyTest, StopsWhenStdinClosesAndLeavesTheProgrammerUnplugged) {
  ASSERT_FALSE(start().empty());
  simulator_->close_input();
  EXPECT_EQ(simulator_->wait(), 0);
  // The file must still exist and hold an empty list; parsing the empty text of a missing file
  // would throw.
  EXPECT_EQ(nlohmann::json::parse(read_text(nodes_file_)), nlohmann::json::array());
}

TEST_F(SimDevicePtyTest, StopsOnSigterm) {
  ASSERT_FALSE(start().empty());
  simulator_->signal(SIGTERM);
  // Status 0 means the program handled the signal and exited by itself; death by SIGTERM would
  // give -15.
  EXPECT_EQ(simulator_->wait(), 0);
  EXPECT_EQ(nlohmann::json::parse(read_text(nodes_file_)), nlohmann::json::array());
}

TEST_F(SimDevicePtyTest, AvrdudeReadsExactlyTheSimulatedFlash) {
  ASSERT_TRUE(fs::exists(kAvrdude)) << "Debian's avrdude is missing: run scripts/bootstrap";
  Bytes flash(32768);
  // i * 31 alone repeats every 256 bytes. Mixing in i >> 7 makes the 128-byte blocks differ, so
  // data read from a wrong address shows: offset 256 gives 0x02, where it would otherwise equal
  // the 0x00 at offset 0.
  for (std::size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
  flash.back() = 0x00;  // so that no trailing 0xFF is left out of the raw file
  change_state([&](SimState& s) { s.chip.memories["flash"] = flash; });
  const auto tty = start();
  ASSERT_FALSE(tty.empty());

  const auto out = dir_ / "out.bin";
  const auto run = avrdude(tty, {"-U", "flash:r:" + out.string() + ":r"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(read_bytes(out), flash);
  EXPECT_NE(run.output.find("0x1e9516"), std::string::npos) << run.output;
}

TEST_F(SimDevicePtyTest, AvrdudeWritesAndVerifiesAnIntelHexFile) {
  ASSERT_TRUE(fs::exists(kAvrdude)) << "Debian's avrdude is missing: run scripts/bootstrap";
  const auto tty = start();
  ASSERT_FALSE(tty.empty());
  // 1000 bytes from 0x100 end at 0x4E7, inside a 128-byte flash page, so the rest of that last
  // page must stay 0xFF.
  Bytes image(1000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 37 + 5);
  const auto hex_file = dir_ / "image.hex";
  // The temporary stream is flushed and closed at the end of this statement, before avrdude opens
  // the file.
  std::ofstream(hex_file) << testing_support::intel_hex_text(0x100, image);

  const auto write = avrdude(tty, {"-U", "flash:w:" + hex_file.string() + ":i"});
  ASSERT_EQ(write.status, 0) << write.output;
  const auto flash = state().chip.memories.at("flash");
  ASSERT_EQ(flash.size(), 32768U);
  EXPECT_EQ(Bytes(flash.begin() + 0x100, flash.begin() + 0x100 + 1000), image);
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 0x100), Bytes(0x100, 0xFF));  // erased before writing
  EXPECT_EQ(Bytes(flash.begin() + 0x100 + 1000, flash.end()), Bytes(32768 - 0x100 - 1000, 0xFF));

  const auto verify = avrdude(tty, {"-U", "flash:v:" + hex_file.string() + ":i"});
  EXPECT_EQ(verify.status, 0) << verify.output;
  // Flips one bit at 0x2F4, inside the image, while the simulator is still running; the next
  // verify fails only if the simulator picks up the edited file.
  change_state([](SimState& s) { s.chip.memories["flash"][0x100 + 500] ^= 0x01; });
  const auto mismatch = avrdude(tty, {"-U", "flash:v:" + hex_file.string() + ":i"});
  EXPECT_NE(mismatch.status, 0) << mismatch.output;
}

TEST_F(SimDevicePtyTest, AvrdudeProgramsFusesAndEeprom) {
  ASSERT_TRUE(fs::exists(kAvrdude)) << "Debian's avrdude is missing: run scripts/bootstrap";
  const auto tty = start();
  ASSERT_FALSE(tty.empty());
  const auto eeprom_before = state().chip.memories.at("eeprom");
  const auto hfuse = dir_ / "hfuse.bin";
  const auto run = avrdude(tty, {"-U", "lfuse:w:0xE2:m", "-U", "eeprom:w:0x11,0x22,0x33:m", "-U",
                                 "hfuse:r:" + hfuse.string() + ":r"});
  ASSERT_EQ(run.status, 0) << run.output;
  const auto chip = state().chip;
  EXPECT_EQ(chip.memories.at("lfuse"), hex("E2"));
  auto eeprom_expected = eeprom_before;
  std::copy_n(hex("11 22 33").begin(), 3, eeprom_expected.begin());  // the rest of the page kept
  EXPECT_EQ(chip.memories.at("eeprom"), eeprom_expected);
  EXPECT_EQ(read_bytes(hfuse), chip.memories.at("hfuse"));
}

}  // namespace
}  // namespace pelk::sim::device
