/*
 * Runs a single-threaded poll loop that carries host bytes from the port to the engine and the
 * answer pieces back to the port. The signal descriptor must exist before the loop starts, since
 * the loop only watches it and never reads from it. Each pass looks at the silence timeout first,
 * then at the reasons to stop, and only then at port data, so a stop request wins over waiting
 * input.
 */
#include "sim/device/linux/pty_server.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "sim/device/linux/unique_fd.hpp"

namespace pelk::sim::device {

Result<UniqueFd> block_termination_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // A signal has to be blocked to be picked up through signalfd; otherwise its default action
  // would end the process.
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return fail("cannot block SIGTERM");
  UniqueFd fd(::signalfd(-1, &signals, SFD_CLOEXEC));
  if (!fd) return fail(std::string("signalfd: ") + std::strerror(errno));
  return fd;
}

namespace {

// True when stdin has reached its end (or failed); other input is read and ignored.
bool stdin_closed() {
  char buffer[256];
  const auto count = ::read(STDIN_FILENO, buffer, sizeof buffer);
  return count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN);
}

Result<void> send(PtyPort& port, const DeviceOutput& output, const PtyServeOptions& options) {
  for (std::size_t i = 0; i < output.pieces.size(); ++i) {
    // No pause before the first piece: three pieces with a 20 ms gap take at least 40 ms.
    if (i > 0) std::this_thread::sleep_for(options.piece_gap);  // so the host sees separate reads
    if (auto written = port.write_all(output.pieces[i], options.write_patience); !written) return written;
  }
  return {};
}

}  // namespace

Result<void> serve_pty(PtyPort& port, DeviceEngine& engine, const UniqueFd& signals, const PtyServeOptions& options) {
  for (;;) {
    pollfd fds[3] = {{port.master_fd(), POLLIN, 0}, {signals.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // stdin sits last in the array, so a count of 2 leaves it out of the poll.
    const nfds_t count = options.watch_stdin ? 3 : 2;
    // The timeout runs only while the engine holds part of a frame; with -1 an idle loop sleeps
    // until something arrives.
    const int timeout = engine.has_partial_input() ? static_cast<int>(options.partial_timeout.count()) : -1;
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("poll: ") + std::strerror(errno));
    }
    if (ready == 0) {
      engine.discard_partial_input();
      continue;
    }
    if (fds[1].revents != 0) return {};
    // stdin_closed() reads and could block, so it is called only after poll has reported stdin.
    if (options.watch_stdin && fds[2].revents != 0 && stdin_closed()) return {};
    if (fds[0].revents & POLLIN) {
      auto bytes = port.read_available();
      if (!bytes) return std::move(bytes).take_error();
      if (bytes->empty()) continue;
      if (auto sent = send(port, engine.receive(*bytes), options); !sent) return sent;
    } else if (fds[0].revents != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a hang-up without data: do not spin
    }
  }
}

}  // namespace pelk::sim::device
