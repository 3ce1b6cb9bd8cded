/*
 * Creates a pseudo-terminal pair and moves bytes through its master side. open() sets the line up
 * through the slave and leaves the master non-blocking, which the other two methods rely on:
 * read_available returns at once when nothing is waiting, and write_all turns to poll when there
 * is no room. System call failures come back as results that carry the errno text.
 */
#include "sim/device/linux/pty_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

namespace pelk::sim::device {
namespace {

std::string system_error(const char* what) {
  // Saved first, because building the string can itself change errno.
  const int code = errno;
  return std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")";
}

Result<void> make_raw(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return fail(system_error("tcgetattr"));
  ::cfmakeraw(&settings);
  ::cfsetispeed(&settings, B115200);
  ::cfsetospeed(&settings, B115200);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return fail(system_error("tcsetattr"));
  return {};
}

}  // namespace

Result<PtyPort> PtyPort::open() {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return fail(system_error("posix_openpt"));
  // The slave can be opened only after both grantpt and unlockpt have succeeded on the master.
  if (::grantpt(master.get()) != 0) return fail(system_error("grantpt"));
  if (::unlockpt(master.get()) != 0) return fail(system_error("unlockpt"));
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) return fail(system_error("ptsname_r"));

  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return fail(system_error(name));
  if (auto raw = make_raw(slave.get()); !raw) return std::move(raw).take_error();

  // The present flags are read first so that adding O_NONBLOCK does not clear them.
  const int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(system_error("fcntl"));
  return PtyPort(std::move(master), std::move(slave), name);
}

Result<std::vector<std::uint8_t>> PtyPort::read_available() {
  std::vector<std::uint8_t> bytes(4096);
  for (;;) {
    const auto count = ::read(master_.get(), bytes.data(), bytes.size());
    if (count >= 0) {
      bytes.resize(static_cast<std::size_t>(count));
      return bytes;
    }
    if (errno == EINTR) continue;
    // EAGAIN means no data is waiting and EIO that no slave is open; both count as silence, not as
    // a failure.
    if (errno == EAGAIN || errno == EIO) return std::vector<std::uint8_t>{};
    return fail(system_error("read"));
  }
}

Result<void> PtyPort::write_all(std::span<const std::uint8_t> bytes, std::chrono::milliseconds patience) {
  while (!bytes.empty()) {
    const auto count = ::write(master_.get(), bytes.data(), bytes.size());
    if (count > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN) return fail(system_error("write"));
    pollfd room{master_.get(), POLLOUT, 0};
    // The wait starts afresh after every partial write, so a slow reader can hold the call for
    // longer than `patience` in total. Giving up still returns success.
    if (::poll(&room, 1, static_cast<int>(patience.count())) <= 0) return {};  // nobody drains: drop
  }
  return {};
}

}  // namespace pelk::sim::device
