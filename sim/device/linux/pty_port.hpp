#pragma once
// The programmer's serial interface as a pseudo-terminal: the simulator sits on the master
// side, clients (avrdude, the back end's termios link) open the slave path like a tty.
//
// The simulator keeps a descriptor of the slave open itself, so that a client closing the
// port neither hangs the line up nor makes the master report EIO; the next client finds
// the port as the last one left it. The line starts in raw mode (no echo, no line editing).

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "sim/device/linux/unique_fd.hpp"

namespace pelk::sim::device {

class PtyPort {
 public:
  /// A new pseudo-terminal in raw mode, master non-blocking.
  static Result<PtyPort> open();

  /// The slave's path, e.g. "/dev/pts/7".
  const std::string& path() const { return path_; }
  int master_fd() const { return master_.get(); }

  /// The bytes that have arrived (possibly none).
  Result<std::vector<std::uint8_t>> read_available();
  /// Writes all bytes, waiting up to `patience` for room; bytes nobody drains are dropped
  /// after that (a client that went away must not stall the simulator).
  Result<void> write_all(std::span<const std::uint8_t> bytes, std::chrono::milliseconds patience);

 private:
  PtyPort(UniqueFd master, UniqueFd slave, std::string path)
      : master_(std::move(master)), slave_(std::move(slave)), path_(std::move(path)) {}

  UniqueFd master_;
  UniqueFd slave_;
  std::string path_;
};

}  // namespace pelk::sim::device
