#pragma once
// The direct link over the programmer's HID interface. Messages travel in fixed-size
// reports: report id 1 (15 bytes) carries up to 13 message bytes, report id 2 (31 bytes) up
// to 29; byte 0 is the report id, byte 1 the payload length, then the payload, zero-filled.
//
// Threads: a HidLink belongs to the thread of its operation.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "programmer/direct_link.hpp"

namespace pelk {

/// One opened HID device as the link needs it (hidapi in linux/, fakes in tests).
class HidReportDevice {
 public:
  virtual ~HidReportDevice() = default;
  /// Writes one output report whole; the error is the HID library's text.
  virtual Status write_report(std::span<const std::uint8_t> report) = 0;
  /// Reads one input report of at most `max_size` bytes, waiting at most `timeout`; no bytes
  /// when nothing arrived. The error is the HID library's text.
  virtual Result<std::vector<std::uint8_t>> read_report(std::size_t max_size,
                                                        std::chrono::milliseconds timeout) = 0;
};

/// The output reports of one message, in order: id 2 with the next (up to 29) bytes while 14
/// or more remain, id 1 with all of them once fewer remain; nothing is left for an empty report.
std::vector<std::vector<std::uint8_t>> split_hid_reports(std::span<const std::uint8_t> message);

/// The message bytes of one input report: for report id 1 or 2, as many bytes from byte 2 on
/// as byte 1 says, capped at 13 (id 1) or 29 (id 2) and at what was received; otherwise none.
std::vector<std::uint8_t> hid_report_payload(std::span<const std::uint8_t> report);

/// A DirectLink over a HID device: writes report by report ("HID 发送 Handler 命令失败：{}"),
/// reads one 64-byte input report with a 100 ms wait ("HID 读取 Handler 响应失败：{}").
class HidLink final : public DirectLink {
 public:
  explicit HidLink(std::unique_ptr<HidReportDevice> device) : device_(std::move(device)) {}
  Status write(std::span<const std::uint8_t> message) override;
  Result<std::vector<std::uint8_t>> read() override;

 private:
  std::unique_ptr<HidReportDevice> device_;
};

/// What the HID library tells about one device interface.
struct HidDeviceDescription {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t usage_page = 0;
  std::optional<std::string> product;  // UTF-8
  std::optional<std::string> serial;   // UTF-8
  std::string path;
};

/// The first device (in the library's order) that is the programmer's HID interface and, when
/// `serial_number` is not empty, carries the same programmer identity; none otherwise.
std::optional<std::size_t> choose_programmer_hid(const std::vector<HidDeviceDescription>& devices,
                                                 std::string_view serial_number);

/// The text for no matching device: names the serial number when one was asked for.
std::string hid_programmer_not_found(std::string_view serial_number);

}  // namespace pelk
