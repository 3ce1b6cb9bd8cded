#pragma once
// In-process stand-ins for the programmer's USB interfaces, for tests without hardware. Both
// carry bytes to and from one DeviceEngine, so they answer exactly as the serial simulator does.
//
//   FakeHidTransport   interface 0 (HID): output reports from the host, input reports back.
//   FakeBulkTransport  interface 3 (WinUSB-style bulk pipes): OUT 0x04, IN 0x84; it also
//                      leaves and rejoins the bus when the programmer restarts.
//
// Neither waits: a read with nothing to deliver returns at once as a time-out would, so
// tests run without sleeps. Threads: every call locks the transport; one engine must not be
// shared by two transports used from different threads.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "sim/device/device_engine.hpp"

namespace pelk::sim::device {

/// Report layout, the same in both directions: byte 0 the report id, byte 1 the payload
/// count, then the payload, zero-filled. Id 1 carries at most 13 payload bytes, id 2 at most 29.
inline constexpr std::size_t kHidSmallPayload = 13;
inline constexpr std::size_t kHidLargePayload = 29;
/// Output report lengths (id 1, id 2) and the length of every input report.
inline constexpr std::size_t kHidSmallReport = 15;
inline constexpr std::size_t kHidLargeReport = 31;
inline constexpr std::size_t kHidInputReport = 64;

/// Cuts bytes into reports front to back: while 14 or more remain, a report with id 2 carrying
/// 29 (or all that remain); the rest in one report with id 1. Each report is `small_length`
/// or `large_length` bytes long.
std::vector<std::vector<std::uint8_t>> cut_into_hid_reports(std::span<const std::uint8_t> bytes,
                                                            std::size_t small_length, std::size_t large_length);

/// What the HID interface enumerates with.
struct HidDeviceInfo {
  std::uint16_t vendor_id = 0x16C0;
  std::uint16_t product_id = 0x05DF;
  std::uint16_t usage_page = 0xFF00;
  std::string product = "Pelk Programmer";
  std::string serial;  // the programmer's serial from the state
};

/// The HID interface's enumeration data for the programmer in `state`.
HidDeviceInfo hid_device_info(const SimProgrammer& programmer);

class FakeHidTransport {
 public:
  explicit FakeHidTransport(DeviceEngine& engine) : engine_(engine) {}

  /// hid_write: one output report, `report[0]` the report id. A report that is not a 15-byte
  /// id-1 report with at most 13 payload bytes or a 31-byte id-2 report with at most 29 is
  /// refused (a host fault the test should see); its payload never reaches the device.
  Result<void> write(std::span<const std::uint8_t> report);

  /// hid_read_timeout into a 64-byte buffer: the next input report (64 bytes), or no bytes
  /// when the device has nothing to send (the 100 ms time-out).
  std::vector<std::uint8_t> read();

  std::size_t pending_reports() const;

 private:
  mutable std::mutex mutex_;
  DeviceEngine& engine_;
  std::deque<std::vector<std::uint8_t>> input_;
};

enum class BulkStatus {
  ok,
  timeout,           // nothing to read within the pipe's time-out
  no_device,         // the handle's device left the bus (a restart), or is not there
  invalid_endpoint,  // writes go to 0x04, reads come from 0x84
};

struct BulkTransfer {
  BulkStatus status = BulkStatus::ok;
  std::vector<std::uint8_t> data;  // the bytes read (reads only)
};

/// An opened interface; valid until the device next leaves the bus.
struct BulkHandle {
  unsigned enumeration = 0;
};

class FakeBulkTransport {
 public:
  static constexpr std::uint8_t kOutEndpoint = 0x04;
  static constexpr std::uint8_t kInEndpoint = 0x84;

  explicit FakeBulkTransport(DeviceEngine& engine) : engine_(engine) {}

  /// Opens the interface as enumerated now; none while the device is off the bus.
  std::optional<BulkHandle> open();

  /// One OUT transfer (the host sends one whole frame per transfer).
  BulkTransfer write(BulkHandle handle, std::uint8_t endpoint, std::span<const std::uint8_t> bytes);

  /// One IN transfer of at most `max_length` bytes: the next piece the device sent (the rest
  /// of a longer piece stays for the next read), or status timeout when it sent nothing.
  /// After the answer to a restarting command has been read, the device leaves the bus and,
  /// unless the noReenumeration knob holds it off, comes back at once under a new
  /// enumeration (old handles then fail with no_device).
  BulkTransfer read(BulkHandle handle, std::uint8_t endpoint, std::size_t max_length);

  bool present() const;
  /// 1 for the first appearance on the bus, one more for every return after a restart.
  unsigned enumeration() const;
  /// The interface's instance id under the current enumeration, e.g.
  /// "USB\VID_16C0&PID_05DF&MI_03\SIM0002".
  std::string instance_id() const;
  /// Brings back a device that the noReenumeration knob kept off the bus.
  void reconnect();

 private:
  bool usable(BulkHandle handle) const { return present_ && handle.enumeration == enumeration_; }
  void restart_if_due();

  mutable std::mutex mutex_;
  DeviceEngine& engine_;
  std::deque<std::vector<std::uint8_t>> input_;
  bool present_ = true;
  unsigned enumeration_ = 1;
  bool restart_due_ = false;
  bool reenumerates_ = true;
};

}  // namespace pelk::sim::device
