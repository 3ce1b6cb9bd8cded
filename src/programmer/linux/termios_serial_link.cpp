/*
 * Drives a serial port through a non-blocking descriptor, using poll to bound each wait for
 * readiness. Opening checks the baud rate, opens the port, gives the descriptor to a link and then
 * sets raw mode. A write returns success only once the whole message is sent, while a read returns
 * whatever has arrived, possibly nothing, so the caller must piece replies together and decide
 * when to stop.
 */
#include "programmer/linux/termios_serial_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.hpp"

namespace pelk {
namespace {

constexpr std::size_t max_read = 1024;
constexpr const char* write_failed = "串口发送 Handler 命令失败：";

// Waits up to the serial time-out for `events` on `fd`: 1 ready, 0 timed out, -1 error.
// `hung_up` tells whether the port reported a hang-up (the programmer went away).
int wait_for(int fd, short events, bool* hung_up = nullptr) {
  pollfd entry{.fd = fd, .events = events, .revents = 0};
  // A signal restarts the wait with the full time-out.
  while (true) {
    const int ready = ::poll(&entry, 1, static_cast<int>(serial_timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    // poll reports POLLHUP and POLLERR even when they were not asked for, so a hang-up also ends
    // the wait as ready.
    if (hung_up != nullptr) *hung_up = ready > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0;
    return ready;
  }
}

class TermiosSerialLink final : public DirectLink {
 public:
  explicit TermiosSerialLink(int fd) : fd_(fd) {}
  ~TermiosSerialLink() override { ::close(fd_); }
  TermiosSerialLink(const TermiosSerialLink&) = delete;
  TermiosSerialLink& operator=(const TermiosSerialLink&) = delete;

  Status write(std::span<const std::uint8_t> message) override {
    while (!message.empty()) {
      // The time-out applies to each pass, not to the whole message.
      const int ready = wait_for(fd_, POLLOUT);
      if (ready < 0) return fail(write_failed + os_error_text(errno));
      if (ready == 0) return fail(write_failed + os_error_text(ETIMEDOUT));
      const ssize_t written = ::write(fd_, message.data(), message.size());
      if (written < 0) {
        // The port can refuse bytes even after poll called it ready; going round again waits
        // instead of spinning.
        if (errno == EINTR || errno == EAGAIN) continue;
        return fail(write_failed + os_error_text(errno));
      }
      // A write may take only a part: if 120 of 300 bytes are accepted, the next pass sends the
      // remaining 180.
      message = message.subspan(static_cast<std::size_t>(written));
    }
    // Bytes accepted by write may still sit in the kernel's queue; this waits until they have been
    // transmitted.
    if (::tcdrain(fd_) != 0) return fail("串口刷新失败：" + os_error_text(errno));
    return ok_status();
  }

  Result<std::vector<std::uint8_t>> read() override {
    std::vector<std::uint8_t> buffer(max_read);
    bool hung_up = false;
    const int ready = wait_for(fd_, POLLIN, &hung_up);
    if (ready < 0) return fail("串口读取 Handler 响应失败：" + os_error_text(errno));
    // Silence is a success with an empty vector, so callers can tell it from a failed port.
    if (ready == 0) return std::vector<std::uint8_t>();
    const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EAGAIN || errno == EINTR) return std::vector<std::uint8_t>();
      return fail("串口读取 Handler 响应失败：" + os_error_text(errno));
    }
    // A port that hung up reads as the end of its data, never as a quiet moment: without this
    // an unplugged programmer would be waited for until the exchange's deadline.
    if (count == 0 && hung_up) return fail("串口读取 Handler 响应失败：" + os_error_text(EIO));
    buffer.resize(static_cast<std::size_t>(count));
    return buffer;
  }

 private:
  int fd_;
};

Status configure(int fd, unsigned speed) {
  termios settings{};
  // This fails for a path that is not a terminal, which rejects ordinary files.
  if (::tcgetattr(fd, &settings) != 0) return fail(os_error_text(errno));
  ::cfmakeraw(&settings);
  // The character size is a multi-bit field, so it is cleared before CS8 is set. The result is 8
  // data bits, no parity, one stop bit and no hardware flow control.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  // With software flow control on, the data bytes 0x11 and 0x13 could be taken as start and stop
  // signals.
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both values 0 a read returns at once, and with 0 bytes when nothing waits. That is why
  // read needs the hang-up flag to recognise a lost port.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0) {
    return fail(os_error_text(errno));
  }
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return fail(os_error_text(errno));
  return ok_status();
}

}  // namespace

// termios takes speed constants, which need not equal the rate itself, so unlisted rates give no
// value.
std::optional<unsigned> termios_speed(std::uint32_t baud_rate) {
  switch (baud_rate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return std::nullopt;
  }
}

Result<std::unique_ptr<DirectLink>> open_serial_link(const std::string& port, std::uint32_t baud_rate) {
  const std::string failed = "打开烧录器串口失败：";
  const auto speed = termios_speed(baud_rate);
  if (!speed) return fail(failed + "unsupported baud rate " + std::to_string(baud_rate));
  // O_NONBLOCK also keeps open from waiting for a carrier signal, and O_NOCTTY keeps the port from
  // becoming the controlling terminal.
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(failed + os_error_text(errno));
  auto link = std::make_unique<TermiosSerialLink>(fd);  // owns fd from here on
  if (auto configured = configure(fd, *speed); !configured) return fail(failed + configured.error());
  return std::unique_ptr<DirectLink>(std::move(link));
}

}  // namespace pelk
