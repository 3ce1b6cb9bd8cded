/*
 * Cuts outgoing messages into reports, unwraps incoming ones, and picks which of the listed HID
 * devices is the programmer. Writing and reading share the two report shapes below, whose capacity
 * is the report size less the id and length bytes. One read hands over one report's payload, so an
 * answer longer than that arrives over several reads and the caller has to join the pieces.
 */
#include "programmer/direct_link_hid.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "programmer/programmer_info.hpp"

namespace pelk {
namespace {

struct ReportShape {
  std::uint8_t id;
  std::size_t size;      // whole report
  std::size_t capacity;  // payload bytes
};
constexpr ReportShape small_report{1, 15, 13};
constexpr ReportShape large_report{2, 31, 29};
constexpr std::size_t input_report_size = 64;
constexpr std::chrono::milliseconds read_wait{100};

}  // namespace

std::vector<std::vector<std::uint8_t>> split_hid_reports(std::span<const std::uint8_t> message) {
  std::vector<std::vector<std::uint8_t>> reports;
  while (!message.empty()) {
    // A remainder of 14 no longer fits the small report's 13. For example, 40 bytes go out as 29
    // in a large report and 11 in a small one.
    const ReportShape shape = message.size() >= 14 ? large_report : small_report;
    const std::size_t count = std::min(message.size(), shape.capacity);
    std::vector<std::uint8_t> report(shape.size, 0);
    report[0] = shape.id;
    report[1] = static_cast<std::uint8_t>(count);
    std::copy_n(message.begin(), count, report.begin() + 2);
    reports.push_back(std::move(report));
    message = message.subspan(count);
  }
  return reports;
}

std::vector<std::uint8_t> hid_report_payload(std::span<const std::uint8_t> report) {
  if (report.size() < 2) return {};
  std::size_t capacity = 0;
  if (report[0] == small_report.id) capacity = small_report.capacity;
  else if (report[0] == large_report.id) capacity = large_report.capacity;
  else return {};
  // The length byte is not taken at its word: an id 1 report claiming 40 bytes yields at most 13,
  // and one of 5 bytes claiming 10 yields 3.
  const std::size_t count = std::min({static_cast<std::size_t>(report[1]), capacity, report.size() - 2});
  return std::vector<std::uint8_t>(report.begin() + 2, report.begin() + 2 + static_cast<std::ptrdiff_t>(count));
}

Status HidLink::write(std::span<const std::uint8_t> message) {
  for (const auto& report : split_hid_reports(message)) {
    auto written = device_->write_report(report);
    // Reports already written stay sent when a later one fails.
    if (!written) return fail("HID 发送 Handler 命令失败：" + written.error());
  }
  return ok_status();
}

Result<std::vector<std::uint8_t>> HidLink::read() {
  auto report = device_->read_report(input_report_size, read_wait);
  if (!report) return fail("HID 读取 Handler 响应失败：" + report.error());
  // A wait that ends without data gives an empty report, which becomes an empty payload and not an
  // error.
  return hid_report_payload(*report);
}

std::optional<std::size_t> choose_programmer_hid(const std::vector<HidDeviceDescription>& devices,
                                                 std::string_view serial_number) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& device = devices[i];
    if (device.vendor_id != 0x16C0 || device.product_id != 0x05DF || device.usage_page != 0xFF00) continue;
    const std::string product = text::ascii_lowercase(text::trim_white_space(device.product.value_or("")));
    if (product != "pelk programmer" && product != "zorvik programmer") continue;
    if (!serial_number.empty() &&
        !same_programmer_identity(device.serial.value_or(""), std::string(serial_number))) {
      continue;
    }
    return i;
  }
  return std::nullopt;
}

std::string hid_programmer_not_found(std::string_view serial_number) {
  if (!serial_number.empty()) {
    return "未找到序列号为 " + std::string(serial_number) + " 的 Pelk Programmer HID 设备";
  }
  return "未找到 Pelk Programmer HID 设备（请确认产品标识和 Usage Page=0xFF00）";
}

}  // namespace pelk
