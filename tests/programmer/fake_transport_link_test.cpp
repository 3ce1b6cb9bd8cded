// The direct link against the simulated programmer's firmware through the in-process fake
// HID and bulk transports (the product's HID and bulk links, only the transfers replaced):
// messages cut into reports and joined back, split and noisy answers, refusals, and a silent
// bulk pipe.

#include <gtest/gtest.h>

#include "common/manual_clock.hpp"
#include "programmer/direct_link_hid.hpp"
#include "sim/device/device_engine.hpp"
#include "sim/device/device_state_store.hpp"
#include "sim/device/fake_transports.hpp"
#include "support/fake_bulk_pipes.hpp"

namespace pelk {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace simdev = sim::device;

// hidapi's side of the fake HID interface.
class FakeHidDevice final : public HidReportDevice {
 public:
  // Keeps a reference and owns nothing, so the transport has to outlive the link that holds this
  // device.
  explicit FakeHidDevice(simdev::FakeHidTransport& transport) : transport_(transport) {}
  Status write_report(std::span<const std::uint8_t> report) override {
    auto written = transport_.write(report);
    if (!written) return fail(written.error());
    return ok_status();
  }
  // The timeout is not used: the transport answers at once, and time in these tests passes on the
  // ManualClock.
  Result<Bytes> read_report(std::size_t max_size, std::chrono::milliseconds) override {
    Bytes report = transport_.read();
    // Keeps to the caller's limit as a real read buffer would; bytes beyond it are dropped.
    if (report.size() > max_size) report.resize(max_size);
    return report;
  }

 private:
  simdev::FakeHidTransport& transport_;
};

class FakeTransports : public testing::Test {
 protected:
  // Replaces the whole "device" entry, so knobs from an earlier call in the same test do not
  // linger.
  void set_device_knobs(const nlohmann::json& knobs) {
    (void)store.update([&](sim::SimState& state) { state.knobs["device"] = knobs; });
  }
  Result<Bytes> hid_command(std::uint8_t command, const Bytes& data, std::size_t expected) {
    return direct_command(hid_link, counter, command, data, expected, "Handler ", clock);
  }

  // The order of these members matters: the engine uses the store, the transport uses the engine,
  // and the link's device refers to the transport. Members are destroyed in reverse, so the link
  // goes first.
  simdev::MemoryStateStore store{sim::SimState{}};
  simdev::DeviceEngine engine{store};
  simdev::FakeHidTransport hid{engine};
  HidLink hid_link{std::make_unique<FakeHidDevice>(hid)};
  ManualClock clock;
  std::uint8_t counter = 0;
};

const Bytes handler_config{1, 0, 1, 1, 0, 0x10, 0x27, 0xF4, 0x01};

// The simulated device has to keep what was written, since the second exchange reads it back. Both
// share the counter, which therefore ends at 2.
TEST_F(FakeTransports, HandlerWriteAndReadRoundTripThroughHidReports) {
  // The write request (16 bytes) goes out as one large report, the read request as a small one.
  auto written = hid_command(0xA1, handler_config, 0);
  ASSERT_TRUE(written.ok()) << written.error();
  auto read = hid_command(0xA0, {}, 9);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, handler_config);
  EXPECT_EQ(counter, 2);
}

TEST_F(FakeTransports, SplitNoisyStaleAndDamagedAnswersAreJoinedAndSkipped) {
  // Written before the knobs are set, so the disturbances fall on the read alone and a failure
  // points at the receiving side.
  ASSERT_TRUE(hid_command(0xA1, handler_config, 0).ok());
  set_device_knobs({{"splitReplies", 3}, {"noise", "00FF55"}, {"staleReply", true}, {"corruptChecksumFirst", true}});
  auto read = hid_command(0xA0, {}, 9);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, handler_config);
}

TEST_F(FakeTransports, RefusalsAndShortAnswersGiveTheirTexts) {
  set_device_knobs({{"status", {{"A0", 0x81}}}});
  auto refused = hid_command(0xA0, {}, 9);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Handler 命令 0xA0 被拒绝（状态码 0x81）");

  // This call also removes the refusal set above; otherwise the status error would come back and
  // the shortened answer would not be seen. One byte is trimmed from nine parameters, which leaves
  // the 8 in the text.
  set_device_knobs({{"trimReply", {{"A0", 1}}}});
  auto short_answer = hid_command(0xA0, {}, 9);
  ASSERT_FALSE(short_answer.ok());
  EXPECT_EQ(short_answer.error(), "Handler 命令 0xA0 应答参数长度错误：期望 9，实际 8");
}

// A silent HID read is empty and not an error, so the exchange keeps asking until the deadline.
// The bulk link in the next test ends differently.
TEST_F(FakeTransports, ASilentHidDeviceEndsAtTheDeadline) {
  set_device_knobs({{"silent", {"A0"}}});
  auto silent = hid_command(0xA0, {}, 9);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "Handler 命令 0xA0 等待有效应答超时");
}

TEST_F(FakeTransports, BulkPipeExchangesAndASilentPipeEndsWithItsReadError) {
  // Runs on the same engine as the HID transport, so the knobs set through the fixture act on it
  // too.
  simdev::FakeBulkTransport bulk(engine);
  auto bulk_link = testing_support::open_fake_bulk_link(bulk);
  ASSERT_NE(bulk_link, nullptr);
  DirectLink& link = *bulk_link;
  // A counter of its own, since this link's exchanges are numbered apart from the HID link's.
  std::uint8_t bulk_counter = 0;
  auto read = direct_command(link, bulk_counter, 0xA0, {}, 9, "Handler ", clock);
  ASSERT_TRUE(read.ok()) << read.error();

  set_device_knobs({{"silent", true}});
  auto silent = direct_command(link, bulk_counter, 0xA0, {}, 9, "Handler ", clock);
  ASSERT_FALSE(silent.ok());
  // On the bulk pipe a read that times out is itself an error, so the exchange ends with the
  // link's text and not with the deadline message of the HID case.
  EXPECT_EQ(silent.error(), "WinUSB 读取响应失败：Operation timed out (libusb error -7)");
}

}  // namespace
}  // namespace pelk
