// The handler signal configuration: its record and checks, the wire form, and the two runs
// against the simulated firmware over the fake HID and bulk transports (reports cut by the
// link, refusals, an out-of-range stored level, the application-mode check).

#include <gtest/gtest.h>

#include "common/manual_clock.hpp"
#include "offline/handler_config.hpp"
#include "programmer/direct_link_hid.hpp"
#include "sim/device/device_engine.hpp"
#include "sim/device/device_state_store.hpp"
#include "sim/device/fake_transports.hpp"

namespace pelk {
namespace {

namespace simdev = sim::device;

// Both delays have two different bytes, 10000 = 0x2710 and 500 = 0x01F4, so a swapped byte order
// cannot pass unnoticed.
const HandlerConfig kConfig{1, 0, 1, 1, 0, 10000, 500};

TEST(HandlerConfigRecord, ReadsObjectAndArrayAndRefusesWhatTheReaderMust) {
  // The unknown key "extra" is accepted and then dropped: writing the record back gives the seven
  // known fields in their declared order.
  const auto object = strict_json::read_text<HandlerConfig>(
      R"({"sotLevel":1,"eotLevel":0,"busyLevel":1,"passLevel":1,"ngLevel":0,"delayMsBinToEot":10000,"delayMsMinTestTime":500,"extra":1})");
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_EQ(*object, kConfig);
  EXPECT_EQ(json_write::compact(strict_json::write(*object)),
            R"({"sotLevel":1,"eotLevel":0,"busyLevel":1,"passLevel":1,"ngLevel":0,"delayMsBinToEot":10000,"delayMsMinTestTime":500})");
  // The array form has no names, so position alone decides which field a number belongs to.
  const auto array = strict_json::read_text<HandlerConfig>("[1,0,1,1,0,10000,500]");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(*array, kConfig);

  // A short array is noticed at its closing bracket: the text is 17 characters long, hence column
  // 17.
  EXPECT_EQ(strict_json::read_text<HandlerConfig>("[1,0,1,1,0,10000]").error(),
            "invalid length 6, expected struct HandlerConfig with 7 elements at line 1 column 17");
  // 70000 is refused while reading because it exceeds 65535. A delay of 60001 would still be read,
  // and falls to validate_handler_config instead.
  const auto too_long = strict_json::read_text<HandlerConfig>(
      R"({"sotLevel":1,"eotLevel":0,"busyLevel":1,"passLevel":1,"ngLevel":0,"delayMsBinToEot":70000,"delayMsMinTestTime":500})");
  EXPECT_NE(too_long.error().find("invalid value: integer `70000`, expected u16"), std::string::npos) << too_long.error();
  // Six fields are absent here; the error names the first of them in declaration order.
  EXPECT_NE(strict_json::read_text<HandlerConfig>(R"({"sotLevel":1})").error().find("missing field `eotLevel`"),
            std::string::npos);
  EXPECT_NE(strict_json::read_text<HandlerConfig>("true").error().find("expected struct HandlerConfig"),
            std::string::npos);
}

struct ValidationCase {
  HandlerConfig config;
  const char* error;  // empty: accepted
};

TEST(HandlerConfigValidation, FirstOffendingFieldInOrder) {
  // The second row breaks two levels at once (sotLevel 2, ngLevel 3) and must name sotLevel, which
  // comes first in the record. The rows with 60000 and 60001 fix the delay limit as inclusive.
  const ValidationCase cases[] = {
      {{0, 0, 0, 0, 2, 0, 0}, "Handler ngLevel 必须为 0 或 1"},
      {{2, 0, 0, 0, 3, 0, 0}, "Handler sotLevel 必须为 0 或 1"},
      {{1, 1, 1, 1, 1, 60000, 60000}, ""},
      {{0, 0, 0, 0, 0, 60001, 0}, "Handler delayMsBinToEot 必须在 0-60000 ms 范围内"},
      {{0, 0, 0, 0, 0, 0, 60001}, "Handler delayMsMinTestTime 必须在 0-60000 ms 范围内"},
  };
  for (const auto& c : cases) {
    const auto checked = validate_handler_config(c.config);
    // Going through std::string compares the text; comparing the pointer with a literal would not.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error();
    } else {
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(HandlerConfigWire, NineBytesDelaysLittleEndian) {
  // Five level bytes come first, then two 16-bit delays, which makes 5 + 2 * 2 = 9 bytes. 10000 =
  // 0x2710 goes out as 10 27, and 500 = 0x01F4 as F4 01.
  const auto bytes = encode_handler_config(kConfig);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
            (std::vector<std::uint8_t>{0x01, 0x00, 0x01, 0x01, 0x00, 0x10, 0x27, 0xF4, 0x01}));
  EXPECT_EQ(decode_handler_config(bytes), kConfig);
}

// hidapi's side of the fake HID interface, remembering the reports it wrote.
class RecordingHidDevice final : public HidReportDevice {
 public:
  // Both arguments are held by reference and have to outlive the device. The recorded reports
  // belong to the test, so they can still be examined once the link that owned this device is
  // gone.
  RecordingHidDevice(simdev::FakeHidTransport& transport, std::vector<std::vector<std::uint8_t>>& written)
      : transport_(transport), written_(written) {}
  Status write_report(std::span<const std::uint8_t> report) override {
    // Recorded before it is sent, so a report whose write fails is kept as well.
    written_.emplace_back(report.begin(), report.end());
    auto sent = transport_.write(report);
    if (!sent) return fail(sent.error());
    return ok_status();
  }
  // The waiting time is ignored: the fake transport is asked once. A report longer than max_size
  // is cut to the size the caller asked for.
  Result<std::vector<std::uint8_t>> read_report(std::size_t max_size, std::chrono::milliseconds) override {
    auto report = transport_.read();
    if (report.size() > max_size) report.resize(max_size);
    return report;
  }

 private:
  simdev::FakeHidTransport& transport_;
  std::vector<std::vector<std::uint8_t>>& written_;
};

// Runs the two handler operations on a simulated device that lives as long as the test, while each
// operation opens a link of its own. The lists of reports and information queries let a test check
// what was sent and what was not.
class HandlerOverHid : public testing::Test {
 protected:
  // A version of nullopt plays a programmer that is not in application mode, since the runs judge
  // the mode by the application version in the information answer.
  HandlerLinkPorts ports(std::optional<std::string> version = "1.2.3") {
    return HandlerLinkPorts{
        [this, version](const ProgrammerDevice& device) -> Result<ProgrammerInfo> {
          // Noting the endpoint makes the number and the target of the information queries
          // checkable.
          info_queries.emplace_back(device.endpoint);
          ProgrammerInfo info;
          info.application_version = version;
          return info;
        },
        [this](const ProgrammerDevice&) -> Result<std::unique_ptr<DirectLink>> {
          // Each opening builds a fresh link over the same hid object, so a configuration written
          // through one link can be read through the next.
          return std::unique_ptr<DirectLink>(
              std::make_unique<HidLink>(std::make_unique<RecordingHidDevice>(hid, reports)));
        },
        {}};  // no claim: the fake link names no port
  }
  void set_state(const std::function<void(sim::SimState&)>& change) { (void)store.update(change); }

  static ProgrammerDevice hid_programmer() {
    ProgrammerDevice device;
    device.id = "hid-1";
    device.transport = "hid";
    device.endpoint = "avrdoper";
    return device;
  }

  ProgrammerDevice programmer = hid_programmer();
  // The order of these members matters: the engine is built on the store and the transport on the
  // engine, and members are constructed in the order of declaration.
  simdev::MemoryStateStore store{sim::SimState{}};
  simdev::DeviceEngine engine{store};
  simdev::FakeHidTransport hid{engine};
  std::vector<std::vector<std::uint8_t>> reports;
  std::vector<std::string> info_queries;
  ManualClock clock;
};

TEST_F(HandlerOverHid, WriteThenReadRoundTripsInReportsOfTheRightSize) {
  const HandlerConfig wanted{0, 1, 0, 0, 1, 250, 60000};
  ASSERT_TRUE(run_write_handler_config(programmer, wanted, ports(), clock).ok());
  ASSERT_EQ(reports.size(), 1U);  // the 16-byte write request: one report of id 2
  // The message does not fill the report: one id byte, one length byte and 16 message bytes use 18
  // of the 31. It would not fit the 15-byte report of id 1, which has room for 13.
  EXPECT_EQ(reports[0].size(), 31U);
  EXPECT_EQ(reports[0][0], 2);
  EXPECT_EQ(reports[0][1], 16);

  reports.clear();
  const auto read = run_read_handler_config(programmer, ports(), clock);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, wanted);
  ASSERT_EQ(reports.size(), 1U);  // the 7-byte read request: one report of id 1
  // Id and length come first, then the seven message bytes, then six zeros that fill the report to
  // 15. The last message byte is the XOR of the six before it: 1B^01^00^01^0E^A0 = B5.
  EXPECT_EQ(reports[0], (std::vector<std::uint8_t>{1, 7, 0x1B, 0x01, 0x00, 0x01, 0x0E, 0xA0, 0xB5, 0, 0, 0, 0, 0, 0}));
  // Two commands, two queries: the application mode is asked for again on each run and not
  // remembered from the previous one.
  EXPECT_EQ(info_queries, (std::vector<std::string>{"avrdoper", "avrdoper"}));
}

TEST_F(HandlerOverHid, RefusalsAndStoredLimitsGiveTheirTexts) {
  // The knob makes the simulated firmware answer command A0 with status 1, and both numbers come
  // back in the error text.
  set_state([](sim::SimState& s) { s.knobs["device"] = {{"status", {{"A0", 1}}}}; });
  EXPECT_EQ(run_read_handler_config(programmer, ports(), clock).error(), "Handler 命令 0xA0 被拒绝（状态码 0x01）");

  set_state([](sim::SimState& s) {
    // Clearing the knobs lets the read succeed on the wire, so that the stored busyLevel of 5 is
    // what fails. It is planted in the store because the write operation would refuse it.
    s.knobs["device"] = nlohmann::json::object();
    s.programmer.extra["handlerConfig"] = {{"sotLevel", 1}, {"eotLevel", 0}, {"busyLevel", 5}, {"passLevel", 1},
                                           {"ngLevel", 0}, {"delayMsBinToEot", 10}, {"delayMsMinTestTime", 20}};
  });
  EXPECT_EQ(run_read_handler_config(programmer, ports(), clock).error(), "Handler busyLevel 必须为 0 或 1");

  // One byte is taken off the nine parameter bytes, leaving 8. The bad busyLevel is still stored,
  // so this also shows that the length is checked before the levels.
  set_state([](sim::SimState& s) { s.knobs["device"] = {{"trimReply", {{"A0", 1}}}}; });
  EXPECT_EQ(run_read_handler_config(programmer, ports(), clock).error(),
            "Handler 命令 0xA0 应答参数长度错误：期望 9，实际 8");

  // The simulated firmware does not answer A1. The HID side reports no error of its own for this,
  // so the run itself has to give up and name the command.
  set_state([](sim::SimState& s) { s.knobs["device"] = {{"silent", {"A1"}}}; });
  EXPECT_EQ(run_write_handler_config(programmer, kConfig, ports(), clock).error(), "Handler 命令 0xA1 等待有效应答超时");
}

TEST_F(HandlerOverHid, NothingIsSentOutsideApplicationModeOrForABadConfig) {
  EXPECT_EQ(run_write_handler_config(programmer, kConfig, ports(std::nullopt), clock).error(),
            "烧录器未处于 Programmer 应用模式，无法操作 Handler 配置");
  // 60001 fits the 16-bit field but lies one above the limit, so it gets as far as the range
  // check.
  EXPECT_EQ(run_write_handler_config(programmer, HandlerConfig{0, 0, 0, 0, 0, 60001, 0}, ports(), clock).error(),
            "Handler delayMsBinToEot 必须在 0-60000 ms 范围内");
  HandlerLinkPorts failing = ports();
  // Replaces the information query of this copy of the ports alone. The query's own error must be
  // kept behind the prefix saying that the mode could not be confirmed.
  failing.read_info = [](const ProgrammerDevice&) -> Result<ProgrammerInfo> { return fail("AVRDUDE 操作失败（端点 x）"); };
  EXPECT_EQ(run_read_handler_config(programmer, failing, clock).error(),
            "无法确认烧录器 Programmer 应用模式：AVRDUDE 操作失败（端点 x）");
  // One check at the end covers the three runs above, since the list is never cleared in between.
  EXPECT_TRUE(reports.empty());
}

// While another instance holds the programmer, both commands answer the claim's refusal as it
// is, before the information query and before anything goes over the link.
TEST_F(HandlerOverHid, AProgrammerHeldElsewhereIsNeitherQueriedNorSentAnything) {
  const std::string refused = "烧录器已被其他软件连接，请先断开另一软件中的设备。";
  HandlerLinkPorts held = ports();
  // The claim's text is expected back with no prefix, unlike a failed information query.
  held.claim = [&](const ProgrammerDevice&) -> Result<PortClaim> { return fail(refused); };
  EXPECT_EQ(run_read_handler_config(programmer, held, clock).error(), refused);
  EXPECT_EQ(run_write_handler_config(programmer, kConfig, held, clock).error(), refused);
  EXPECT_TRUE(info_queries.empty());
  EXPECT_TRUE(reports.empty());
}

// libusb's side of the fake bulk interface: a time-out is an error, as on the real pipe.
class FakeBulkLink final : public DirectLink {
 public:
  // The pipe is opened once per link and the handle is taken out at once, so constructing this
  // needs open() to yield one.
  explicit FakeBulkLink(simdev::FakeBulkTransport& transport) : transport_(transport), handle_(*transport.open()) {}
  Status write(std::span<const std::uint8_t> message) override {
    const auto transfer = transport_.write(handle_, simdev::FakeBulkTransport::kOutEndpoint, message);
    if (transfer.status != simdev::BulkStatus::ok) return fail("WinUSB 写入失败：fake pipe");
    return ok_status();
  }
  Result<std::vector<std::uint8_t>> read() override {
    // Asks for up to 1024 bytes at a time. A status other than ok, a time-out included, is turned
    // into the one read error that the test below expects.
    auto transfer = transport_.read(handle_, simdev::FakeBulkTransport::kInEndpoint, 1024);
    if (transfer.status != simdev::BulkStatus::ok) return fail("WinUSB 读取响应失败：Operation timed out");
    return std::move(transfer.data);
  }

 private:
  simdev::FakeBulkTransport& transport_;
  simdev::BulkHandle handle_;
};

TEST(HandlerOverBulk, RoundTripOnTheBulkInterfaceAndItsReadError) {
  // The store, the engine and the transport refer to one another in this order and are captured by
  // reference below, so they must be declared before the ports and outlive the runs.
  simdev::MemoryStateStore store{sim::SimState{}};
  simdev::DeviceEngine engine{store};
  simdev::FakeBulkTransport bulk{engine};
  ManualClock clock;
  ProgrammerDevice programmer;
  programmer.transport = "winusb";
  programmer.endpoint = "avrdoper-usb";
  const HandlerLinkPorts ports{[](const ProgrammerDevice&) -> Result<ProgrammerInfo> {
                                 ProgrammerInfo info;
                                 info.application_version = "1.4.0";
                                 return info;
                               },
                               [&](const ProgrammerDevice&) -> Result<std::unique_ptr<DirectLink>> {
                                 return std::unique_ptr<DirectLink>(std::make_unique<FakeBulkLink>(bulk));
                               },
                               {}};
  // The delays 0 and 1 cover the low end of the range; the HID round trip covers 60000.
  const HandlerConfig wanted{1, 1, 1, 1, 1, 0, 1};
  ASSERT_TRUE(run_write_handler_config(programmer, wanted, ports, clock).ok());
  const auto read = run_read_handler_config(programmer, ports, clock);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, wanted);

  (void)store.update([](sim::SimState& s) { s.knobs["device"] = {{"silent", {"A0"}}}; });
  // The read error comes through as the link gave it. On HID a silent command ends instead in the
  // run's own time-out text, which names the command.
  EXPECT_EQ(run_read_handler_config(programmer, ports, clock).error(), "WinUSB 读取响应失败：Operation timed out");
}

}  // namespace
}  // namespace pelk
