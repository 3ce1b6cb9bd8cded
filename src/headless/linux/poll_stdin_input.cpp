// Interruptible standard input on Linux: a stream buffer that waits with poll(2) on standard
// input and an eventfd; a notified eventfd reads as the end of the input.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <streambuf>

#include "common/os_error.hpp"
#include "headless/interruptible_input.hpp"

namespace pelk {
namespace {

class PollStdinBuffer final : public std::streambuf {
 public:
  explicit PollStdinBuffer(int wake_fd) : wake_fd_(wake_fd) {}

 protected:
  // The stream calls this once the buffered bytes are used up. Both descriptors are polled without
  // a time limit, so the reader sleeps until input arrives or `interrupt()` writes to the eventfd.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return traits_type::eof();
      }
      // The eventfd is tested before standard input, so an interrupt wins even when unread input
      // is waiting. Its counter is never read back to zero, so later calls end here too.
      if (fds[1].revents != 0) return traits_type::eof();
      // A closed pipe also wakes the poll; the read then returns 0, which ends the stream. With 10
      // bytes waiting, `count` is 10 and the get area covers `buffer_[0]` to `buffer_[9]`.
      const ssize_t count = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) return traits_type::eof();
      setg(buffer_, buffer_, buffer_ + count);
      return traits_type::to_int_type(*gptr());
    }
  }

 private:
  int wake_fd_;
  char buffer_[65536];
};

class PollStdinInput final : public InterruptibleInput {
 public:
  explicit PollStdinInput(int wake_fd) : wake_fd_(wake_fd), buffer_(wake_fd), stream_(&buffer_) {}
  ~PollStdinInput() override { ::close(wake_fd_); }
  PollStdinInput(const PollStdinInput&) = delete;
  PollStdinInput& operator=(const PollStdinInput&) = delete;

  std::istream& stream() override { return stream_; }
  void interrupt() override {
    // An eventfd write takes an 8-byte integer, which is added to its counter.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

 private:
  int wake_fd_;
  // Declared before `stream_`, which keeps a pointer to it: members are built in this order and
  // destroyed in reverse.
  PollStdinBuffer buffer_;
  std::istream stream_;
};

}  // namespace

Result<std::unique_ptr<InterruptibleInput>> open_interruptible_stdin() {
  const int fd = ::eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  return std::unique_ptr<InterruptibleInput>(std::make_unique<PollStdinInput>(fd));
}

}  // namespace pelk
