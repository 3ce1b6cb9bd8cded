// The HID link: messages cut into output reports and input reports joined back, through a
// fake report device; and the choice of the programmer's HID interface.

#include "programmer/direct_link_hid.hpp"

#include <deque>

#include <gtest/gtest.h>

#include "common/manual_clock.hpp"
#include "programmer/stk500v2_frame.hpp"

namespace pelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Values run 1, 2, 3 and so on, so for the lengths used here (60 at most) no payload byte is zero
// and none can be mistaken for the zero fill of a report.
Bytes counting(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

// The cut looks at what is still left: 14 bytes or more go into a report with id 2, which takes up
// to 29, and 13 or fewer into one with id 1. So 42 bytes give 29 and a small report of 13, while
// 43 leave 14 and need a second large one. The lengths sit on both sides of these limits.
TEST(HidReports, SplitsByTheRemainingLength) {
  struct Case {
    std::size_t length;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> reports;  // id, payload count
  };
  const std::vector<Case> cases{
      {7, {{1, 7}}},   {13, {{1, 13}}},          {14, {{2, 14}}},          {29, {{2, 29}}},
      {30, {{2, 29}, {1, 1}}}, {42, {{2, 29}, {1, 13}}}, {43, {{2, 29}, {2, 14}}}, {60, {{2, 29}, {2, 29}, {1, 2}}}};
  for (const auto& c : cases) {
    const Bytes message = counting(c.length);
    const auto reports = split_hid_reports(message);
    ASSERT_EQ(reports.size(), c.reports.size()) << c.length;
    Bytes joined;
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const auto& report = reports[i];
      EXPECT_EQ(report[0], c.reports[i].first) << c.length;
      EXPECT_EQ(report[1], c.reports[i].second) << c.length;
      EXPECT_EQ(report.size(), report[0] == 1 ? 15u : 31u);
      // The payload ends at index 2 + count, after the id and count bytes. A count of 7 in a
      // 15-byte report leaves indexes 9 to 14 to check; a full report leaves none.
      for (std::size_t j = 2 + report[1]; j < report.size(); ++j) EXPECT_EQ(report[j], 0) << "zero fill";
      // Reading back through the product's own function checks that cutting and joining undo each
      // other, so a change to the report layout has to be made on both sides.
      const auto payload = hid_report_payload(report);
      joined.insert(joined.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(joined, message) << c.length;
  }
}

// Pins the exact bytes on the wire. The request is 7 bytes, which fits the small report: id 1,
// count 7, the message, then six zeros to reach the fixed length of 15. The last message byte,
// 0xB5, is the XOR of the six before it.
TEST(HidReports, TheHandlerReadRequestIsOneSmallReport) {
  const Bytes request{0x1B, 0x01, 0x00, 0x01, 0x0E, 0xA0, 0xB5};
  const auto reports = split_hid_reports(request);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (Bytes{0x01, 0x07, 0x1B, 0x01, 0x00, 0x01, 0x0E, 0xA0, 0xB5, 0, 0, 0, 0, 0, 0}));
}

// The payload length is the smallest of three numbers: the count byte, the room the id allows, and
// the bytes that really follow the header. A count of 40 is cut to 13 for id 1 and to 29 for id 2;
// a count of 10 with two bytes present gives two. An unknown id, or a report shorter than its
// two-byte header, gives an empty payload and no error.
TEST(HidReports, PayloadIsCappedByIdAndByWhatArrived) {
  Bytes big(64, 0xEE);
  big[0] = 1;
  big[1] = 40;
  EXPECT_EQ(hid_report_payload(big).size(), 13u);
  big[0] = 2;
  EXPECT_EQ(hid_report_payload(big).size(), 29u);
  EXPECT_EQ(hid_report_payload(Bytes{2, 10, 0xAA, 0xBB}), (Bytes{0xAA, 0xBB}));
  EXPECT_TRUE(hid_report_payload(Bytes{3, 2, 0xAA, 0xBB}).empty());
  EXPECT_TRUE(hid_report_payload(Bytes{1}).empty());
  EXPECT_TRUE(hid_report_payload(Bytes{}).empty());
}

// A device that answers each whole message written with scripted input reports.
class FakeReportDevice final : public HidReportDevice {
 public:
  std::vector<Bytes> written_reports;
  // Taken from the front, one entry per read. An entry may also be a failure, which the read then
  // returns as it is.
  std::deque<Result<Bytes>> input_reports;
  std::optional<std::string> write_error;
  // Kept for the reads that find nothing too, so a test can check the size and timeout the link
  // asks for.
  std::vector<std::pair<std::size_t, std::chrono::milliseconds>> read_requests;

  Status write_report(std::span<const std::uint8_t> report) override {
    // A failing write returns before recording, so written_reports holds accepted reports and
    // nothing else.
    if (write_error) return fail(*write_error);
    written_reports.emplace_back(report.begin(), report.end());
    return ok_status();
  }
  Result<Bytes> read_report(std::size_t max_size, std::chrono::milliseconds timeout) override {
    read_requests.emplace_back(max_size, timeout);
    // An exhausted script is a successful empty read, the way a quiet device looks. The timeout is
    // recorded but not waited for, which keeps the test free of real time.
    if (input_reports.empty()) return Bytes{};
    auto next = std::move(input_reports.front());
    input_reports.pop_front();
    return next;
  }
};

// One whole exchange: the request leaves as one report, and the answer is joined from two reports
// of different ids after a foreign one.
TEST(HidLink, RunsAnExchangeThroughReports) {
  auto owned = std::make_unique<FakeReportDevice>();
  // Taken before the move, because owned is null afterwards. The link owns the device from then
  // on, so this reference is good for as long as link lives.
  FakeReportDevice& device = *owned;
  HidLink link(std::move(owned));
  // The answer to the handler read (16 bytes) arrives as a large report then a small one.
  const Bytes reply{0x1B, 0x01, 0x00, 0x0B, 0x0E, 0xA0, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x10, 0x27, 0xF4, 0x01, 0x7C};
  Bytes first(31, 0);
  first[0] = 2;
  // A large report with just 10 of its 29 places used. The count must decide what is joined: if
  // the zero tail got into the message, the second report's 7 bytes would land in the wrong place.
  first[1] = 10;
  std::copy_n(reply.begin(), 10, first.begin() + 2);
  Bytes second(15, 0);
  second[0] = 1;
  second[1] = static_cast<std::uint8_t>(reply.size() - 10);
  std::copy(reply.begin() + 10, reply.end(), second.begin() + 2);
  device.input_reports.push_back(Bytes{9, 3, 1, 2, 3});  // another report id: ignored
  device.input_reports.push_back(first);
  device.input_reports.push_back(second);

  // The exchange advances the counter before sending, so the request carries sequence 1, the value
  // in the reply's second byte. A reply with another sequence would be skipped.
  std::uint8_t counter = 0;
  ManualClock clock;
  auto parameters = direct_command(link, counter, 0xA0, {}, 9, "Handler ", clock);
  ASSERT_TRUE(parameters.ok()) << parameters.error();
  // What is left once the five header bytes, the command, the zero status and the checksum are
  // taken off.
  EXPECT_EQ(*parameters, (Bytes{0x01, 0x00, 0x01, 0x01, 0x00, 0x10, 0x27, 0xF4, 0x01}));
  ASSERT_EQ(device.written_reports.size(), 1u);
  EXPECT_EQ(device.written_reports[0][1], 7);
  for (const auto& [size, wait] : device.read_requests) {
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(wait, std::chrono::milliseconds(100));
  }
}

// The link puts its own text in front of the device's error, a different one for each direction.
// direct_command passes link errors on, so these are the texts its callers see.
TEST(HidLink, PrefixesTheLibraryErrors) {
  auto owned = std::make_unique<FakeReportDevice>();
  FakeReportDevice& device = *owned;
  HidLink link(std::move(owned));
  device.write_error = "broken pipe";
  // Forty bytes would need two reports, 29 and 11; the failure still comes out with a single
  // prefix.
  auto written = link.write(counting(40));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "HID 发送 Handler 命令失败：broken pipe");
  device.input_reports.push_back(fail("device gone"));
  auto read = link.read();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "HID 读取 Handler 响应失败：device gone");
}

// The choice returns an index into the list, or none. Entries 0 to 2 carry the requested serial
// number, but each fails one other condition, so a serial match alone must not be enough.
TEST(HidChoice, MatchesIdentityUsagePageAndProduct) {
  const std::string key = "0123456789abcdef01234567";
  const std::vector<HidDeviceDescription> devices{
      {0x16C0, 0x05DF, 0x0001, "Pelk Programmer", "pelk-" + key, "/dev/hidraw0"},    // wrong usage page
      {0x16C0, 0x05DF, 0xFF00, "Other Thing", "pelk-" + key, "/dev/hidraw1"},        // wrong product
      {0x16C0, 0x05DF, 0xFF00, std::nullopt, "pelk-" + key, "/dev/hidraw2"},         // no product
      {0x16C0, 0x05DF, 0xFF00, " ZORVIK programmer ", "pelk-fedcba9876543210fedcba98", "/dev/hidraw3"},
      {0x16C0, 0x05DF, 0xFF00, "Pelk Programmer", "ZORVIK-" + key, "/dev/hidraw4"},
  };
  EXPECT_EQ(choose_programmer_hid(devices, "pelk-" + key), 4u);
  // An empty serial number sets no condition on the serial. Entries 3 and 4 both qualify then, and
  // the first in list order wins.
  EXPECT_EQ(choose_programmer_hid(devices, ""), 3u);
  EXPECT_EQ(choose_programmer_hid(devices, "pelk-111111111111111111111111"), std::nullopt);
  EXPECT_EQ(hid_programmer_not_found("pelk-1"), "未找到序列号为 pelk-1 的 Pelk Programmer HID 设备");
  EXPECT_EQ(hid_programmer_not_found(""), "未找到 Pelk Programmer HID 设备（请确认产品标识和 Usage Page=0xFF00）");
}

}  // namespace
}  // namespace pelk
