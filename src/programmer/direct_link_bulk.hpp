#pragma once
// The direct link over the programmer's WinUSB interface (interface 3): one whole message per
// OUT transfer on pipe 0x04, at most 1024 bytes per IN transfer on pipe 0x84, each transfer
// bounded by the pipe's 2000 ms time-out.
//
// Threads: a BulkLink belongs to the thread of its operation.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "programmer/direct_link.hpp"

namespace pelk {

inline constexpr std::uint8_t kBulkOutPipe = 0x04;
inline constexpr std::uint8_t kBulkInPipe = 0x84;
inline constexpr std::size_t kBulkMaxRead = 1024;
inline constexpr std::chrono::milliseconds kBulkTransferTimeout{2000};

/// One claimed bulk interface as the link needs it (libusb in linux/, fakes in tests).
class BulkPipes {
 public:
  virtual ~BulkPipes() = default;
  /// One OUT transfer; the bytes written, or the USB library's error text.
  virtual Result<std::size_t> write_out(std::span<const std::uint8_t> bytes) = 0;
  /// One IN transfer of at most `max_size` bytes; a time-out is an error like any other.
  virtual Result<std::vector<std::uint8_t>> read_in(std::size_t max_size) = 0;
};

/// A DirectLink over bulk pipes: "WinUSB 写入失败：{reason}" for a failed or short write,
/// "WinUSB 读取响应失败：{reason}" for a failed read (its time-out included).
class BulkLink final : public DirectLink {
 public:
  explicit BulkLink(std::unique_ptr<BulkPipes> pipes) : pipes_(std::move(pipes)) {}
  Status write(std::span<const std::uint8_t> message) override;
  Result<std::vector<std::uint8_t>> read() override;

 private:
  std::unique_ptr<BulkPipes> pipes_;
};

}  // namespace pelk
