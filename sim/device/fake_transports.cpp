/*
 * Connects a test host to a DeviceEngine through in-memory queues: a write runs the engine at once
 * and queues its pieces, and a read takes from the front. The HID side wraps the pieces in
 * fixed-length reports, while the bulk side delivers raw bytes and models presence on the bus. A
 * restart there waits until the queued answer has been read, then raises the enumeration number,
 * which makes older handles unusable.
 */
#include "sim/device/fake_transports.hpp"

#include <algorithm>
#include <cstdio>

namespace pelk::sim::device {

std::vector<std::vector<std::uint8_t>> cut_into_hid_reports(std::span<const std::uint8_t> bytes,
                                                            std::size_t small_length, std::size_t large_length) {
  std::vector<std::vector<std::uint8_t>> reports;
  while (!bytes.empty()) {
    // 40 bytes give an id 2 report with 29 and an id 1 report with 11; 45 bytes give two id 2
    // reports, with 29 and 16.
    const bool large = bytes.size() > kHidSmallPayload;
    const std::size_t count = std::min(bytes.size(), large ? kHidLargePayload : kHidSmallPayload);
    // The lengths passed in must leave room for the two header bytes plus a full payload, 15 and
    // 31 at least, or the copy below would run past the end.
    std::vector<std::uint8_t> report(large ? large_length : small_length, 0x00);
    report[0] = large ? 2 : 1;
    report[1] = static_cast<std::uint8_t>(count);
    std::copy_n(bytes.begin(), count, report.begin() + 2);
    reports.push_back(std::move(report));
    bytes = bytes.subspan(count);
  }
  return reports;
}

HidDeviceInfo hid_device_info(const SimProgrammer& programmer) {
  HidDeviceInfo info;
  info.serial = programmer.serial;
  return info;
}

Result<void> FakeHidTransport::write(std::span<const std::uint8_t> report) {
  // Must come first, because the id and the count are read from the first two bytes.
  if (report.size() < 2) return fail("malformed HID output report: " + std::to_string(report.size()) + " bytes");
  const std::uint8_t id = report[0];
  const std::size_t count = report[1];
  // Bounding the count also keeps the subspan below inside the report: 2 + 13 is 15, and 2 + 29 is
  // 31.
  const bool small_ok = id == 1 && report.size() == kHidSmallReport && count <= kHidSmallPayload;
  const bool large_ok = id == 2 && report.size() == kHidLargeReport && count <= kHidLargePayload;
  if (!small_ok && !large_ok) {
    return fail("malformed HID output report: id " + std::to_string(id) + ", " + std::to_string(report.size()) +
                " bytes, count " + std::to_string(count));
  }
  std::lock_guard lock(mutex_);
  const auto output = engine_.receive(report.subspan(2, count));
  for (const auto& piece : output.pieces) {
    // Each piece is cut on its own, so bytes of two pieces never share a report. Both ids use the
    // 64-byte length on the way in.
    for (auto& input : cut_into_hid_reports(piece, kHidInputReport, kHidInputReport)) input_.push_back(std::move(input));
  }
  return {};
}

std::vector<std::uint8_t> FakeHidTransport::read() {
  std::lock_guard lock(mutex_);
  if (input_.empty()) return {};
  auto report = std::move(input_.front());
  input_.pop_front();
  return report;
}

std::size_t FakeHidTransport::pending_reports() const {
  std::lock_guard lock(mutex_);
  return input_.size();
}

std::optional<BulkHandle> FakeBulkTransport::open() {
  std::lock_guard lock(mutex_);
  if (!present_) return std::nullopt;
  return BulkHandle{enumeration_};
}

BulkTransfer FakeBulkTransport::write(BulkHandle handle, std::uint8_t endpoint, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  // The handle is judged before the endpoint, so a stale handle gives no_device even with a wrong
  // endpoint.
  if (!usable(handle)) return {BulkStatus::no_device, {}};
  if (endpoint != kOutEndpoint) return {BulkStatus::invalid_endpoint, {}};
  auto output = engine_.receive(bytes);
  for (auto& piece : output.pieces) input_.push_back(std::move(piece));
  if (!output.events.empty()) {
    restart_due_ = true;
    reenumerates_ = output.reenumerates;
    restart_if_due();  // a restart without an answer happens at once
  }
  return {BulkStatus::ok, {}};
}

BulkTransfer FakeBulkTransport::read(BulkHandle handle, std::uint8_t endpoint, std::size_t max_length) {
  std::lock_guard lock(mutex_);
  if (!usable(handle)) return {BulkStatus::no_device, {}};
  if (endpoint != kInEndpoint) return {BulkStatus::invalid_endpoint, {}};
  if (input_.empty() || max_length == 0) return {BulkStatus::timeout, {}};

  auto& piece = input_.front();
  const std::size_t count = std::min(max_length, piece.size());
  BulkTransfer transfer{BulkStatus::ok, std::vector<std::uint8_t>(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count))};
  // Only the delivered part is removed: a 10-byte piece read with a limit of 4 keeps 6 at the
  // front. It leaves the queue when used up, and only then can a due restart go ahead.
  piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count));
  if (piece.empty()) input_.pop_front();
  restart_if_due();
  return transfer;
}

// Expects the caller to hold mutex_; locking it again here would deadlock. The number rises only
// if the device returns, so one held off the bus keeps its old number until reconnect raises it.
void FakeBulkTransport::restart_if_due() {
  if (!restart_due_ || !input_.empty()) return;
  restart_due_ = false;
  present_ = reenumerates_;
  if (present_) ++enumeration_;
}

bool FakeBulkTransport::present() const {
  std::lock_guard lock(mutex_);
  return present_;
}

unsigned FakeBulkTransport::enumeration() const {
  std::lock_guard lock(mutex_);
  return enumeration_;
}

std::string FakeBulkTransport::instance_id() const {
  std::lock_guard lock(mutex_);
  char id[64];
  std::snprintf(id, sizeof id, "USB\\VID_16C0&PID_05DF&MI_03\\SIM%04u", enumeration_);
  return id;
}

void FakeBulkTransport::reconnect() {
  std::lock_guard lock(mutex_);
  // A device still on the bus is left as it is, so its open handles stay valid.
  if (present_) return;
  present_ = true;
  ++enumeration_;
}

}  // namespace pelk::sim::device
