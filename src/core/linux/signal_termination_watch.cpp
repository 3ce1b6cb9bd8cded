// The termination watch on Linux: a handler that writes the signal number into a pipe (the
// one thing a handler may safely do), and a thread that reads the pipe and runs the callback.
// The handler is a plain one, not a blocked mask: tool children start with default handling
// anyway, and threads the process creates later need no care.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

#include "common/os_error.hpp"
#include "core/termination_watch.hpp"

namespace pelk {
namespace {

// The write end of the current watch's pipe; -1 while none watches.
std::atomic<int> signal_pipe{-1};

extern "C" void note_termination_signal(int number) {
  const int saved = errno;
  const int fd = signal_pipe.load();
  const unsigned char byte = static_cast<unsigned char>(number);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

class SignalTerminationWatch final : public TerminationWatch {
 public:
  SignalTerminationWatch(int read_fd, int write_fd, int stop_read, int stop_write, std::function<void(int)> on_request)
      : read_fd_(read_fd), write_fd_(write_fd), stop_read_(stop_read), stop_write_(stop_write) {
    thread_ = std::thread([this, on_request = std::move(on_request)] { watch(on_request); });
  }

  ~SignalTerminationWatch() override {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    signal_pipe.store(-1);
    const unsigned char stop = 0;
    [[maybe_unused]] const ssize_t n = ::write(stop_write_, &stop, 1);
    thread_.join();
    for (const int fd : {read_fd_, write_fd_, stop_read_, stop_write_}) ::close(fd);
  }

  // Installs the handlers (after the thread is ready to read); false with errno set on failure.
  bool install() {
    struct sigaction action {};
    action.sa_handler = note_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    signal_pipe.store(write_fd_);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (::sigaction(kSignals[i], &action, &previous_[i]) != 0) return false;
    }
    return true;
  }

  static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

 private:
  void watch(const std::function<void(int)>& on_request) {
    bool requested = false;
    for (;;) {
      pollfd fds[2] = {{read_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      unsigned char number = 0;
      if (::read(read_fd_, &number, 1) != 1) continue;
      if (requested) continue;
      requested = true;
      on_request(number);
    }
  }

  int read_fd_;
  int write_fd_;
  int stop_read_;
  int stop_write_;
  std::array<struct sigaction, kSignals.size()> previous_{};
  std::thread thread_;
};

}  // namespace

std::vector<int> termination_signals() {
  return {SignalTerminationWatch::kSignals.begin(), SignalTerminationWatch::kSignals.end()};
}

Result<std::unique_ptr<TerminationWatch>> watch_termination_requests(std::function<void(int)> on_request) {
  int signals[2];
  if (::pipe2(signals, O_CLOEXEC | O_NONBLOCK) != 0) return fail(last_os_error_text());
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    const std::string error = last_os_error_text();
    ::close(signals[0]);
    ::close(signals[1]);
    return fail(error);
  }
  auto watch = std::make_unique<SignalTerminationWatch>(signals[0], signals[1], stop[0], stop[1], std::move(on_request));
  if (!watch->install()) return fail(last_os_error_text());
  return std::unique_ptr<TerminationWatch>(std::move(watch));
}

}  // namespace pelk
