#pragma once
// The direct link: STK500v2 command messages straight to the programmer's firmware over its
// serial, HID or bulk (WinUSB) interface, for the few exchanges the tool does not make.
//
// A caller opens a link for one operation, runs exchanges on it with a sequence counter of
// its own (0 for a new link) and destroys it at the end; nothing of a link outlives that.
//
// Threads: a link and its counter belong to the one thread that runs the operation; every
// call blocks that thread. Nothing here takes a lock but a serial link's port claim.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "programmer/programmer_device.hpp"

namespace pelk {

/// Raw bytes to and from the programmer. Destroying the link closes it.
class DirectLink {
 public:
  virtual ~DirectLink() = default;
  /// Sends one whole encoded message; the error is the transport's own text.
  virtual Status write(std::span<const std::uint8_t> message) = 0;
  /// The bytes that have arrived (possibly none after the transport's short wait).
  virtual Result<std::vector<std::uint8_t>> read() = 0;
};

/// How long an exchange waits for its answer, and the pause between reads.
inline constexpr std::chrono::milliseconds direct_command_deadline{3000};
inline constexpr std::chrono::milliseconds direct_command_pause{5};

/// One command and its answer. Increments `sequence_counter` (255 wraps to 0) and sends the
/// command with the new value once; then reads until the matching answer (same sequence and
/// command) arrives, skipping noise, impossible sizes, damaged and foreign messages, or until
/// the deadline. Returns the answer's parameters, exactly `expected_length` bytes. `label`
/// leads every message ("Handler ", "ICSP "):
///   "{label}命令 0x{CC} 等待有效应答超时"
///   "{label}命令 0x{CC} 被拒绝（状态码 0x{SS}）"
///   "{label}命令 0x{CC} 应答参数长度错误：期望 {expected}，实际 {actual}"
/// Write and read errors of the link are returned unchanged. `clock` gives the deadline and
/// the pauses (a test clock steps them without waiting).
Result<std::vector<std::uint8_t>> direct_command(DirectLink& link, std::uint8_t& sequence_counter,
                                                 std::uint8_t command, std::span<const std::uint8_t> data,
                                                 std::size_t expected_length, std::string_view label,
                                                 Clock& clock = system_clock());

/// The same exchange for answers whose length varies: every parameter of the answer.
Result<std::vector<std::uint8_t>> direct_command_reply(DirectLink& link, std::uint8_t& sequence_counter,
                                                       std::uint8_t command, std::span<const std::uint8_t> data,
                                                       std::string_view label, Clock& clock = system_clock());

/// An answer as the firmware gave it: its status byte (0 accepted, else the refusal code)
/// and its parameters.
struct DirectAnswer {
  std::uint8_t status = 0;
  std::vector<std::uint8_t> parameters;
};

/// The exchange of `direct_command_reply` that hands a refusal back as an answer: its errors
/// are only those of the link itself and the deadline without a valid answer, so a caller can
/// tell a programmer that answers "no" from one that is gone.
Result<DirectAnswer> direct_exchange(DirectLink& link, std::uint8_t& sequence_counter,
                                                       std::uint8_t command, std::span<const std::uint8_t> data,
                                                       std::string_view label, Clock& clock = system_clock());

/// Opens the link of a programmer record by its transport: "winusb" (the bulk interface of
/// the record's `id`), "serial" (`port`, else `endpoint`, at `baudRate` or 115200 baud, 8N1,
/// 100 ms time-outs) or "hid" (the programmer's HID interface, matched by `serialNumber`
/// when it is not empty). Any other transport: "不支持的烧录器连接方式". A serial link holds the
/// claim on its port while it is open (port_claim.hpp): while another instance holds the
/// programmer it is not opened ("烧录器已被其他软件连接，请先断开另一软件中的设备。").
Result<std::unique_ptr<DirectLink>> open_direct_link(const ProgrammerDevice& device);

// Platform transports (implemented in linux/).

/// The serial port at `baud_rate`, 8 data bits, no parity, 1 stop bit, no flow control, the
/// modem lines left as they are, 100 ms read and write time-outs.
/// Error: "打开烧录器串口失败：{reason}".
Result<std::unique_ptr<DirectLink>> open_serial_link(const std::string& port, std::uint32_t baud_rate);

/// The first HID interface of 16C0:05DF with usage page 0xFF00 and product "Pelk Programmer"
/// or "Zorvik Programmer" whose serial names the same programmer as `serial_number` (any,
/// when it is empty).
Result<std::unique_ptr<DirectLink>> open_hid_link(std::string_view serial_number);

/// The bulk interface 3 (OUT 0x04, IN 0x84, 2000 ms transfers) of the programmer whose
/// interface id contains `device_id` (lower-cased, "\" read as "#"; empty = the first found).
/// Its `read` returns at most 1024 bytes and reports a time-out as an error.
Result<std::unique_ptr<DirectLink>> open_winusb_interface(std::string_view device_id);

}  // namespace pelk
