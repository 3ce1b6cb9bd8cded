/*
 * Moves a memory operation forward in steps, draws its bar and makes configured faults strike at a
 * chosen point. ProgressBar::run lets `advance` do the work of a step, prints the new chunk and
 * then asks Faults::at_progress whether something goes wrong there. Faults without a percentage
 * are left to at_connect, before_write and at_end, which the run has to call at those moments.
 * Failures travel back as a Status carrying the tool's error text, while a signal death or a hang
 * never returns, so `before_death` is the last chance to save work.
 */
#include "progress.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace pelk::sim::tool {
namespace {

// How a retrying tool goes on: a time-out line every 100 ms (or every step delay, if longer),
// 100 times, before it gives up.
constexpr int kRetryPauseMs = 100;
// With the shortest pause the tool keeps retrying for at least 10 seconds (100 rounds of 100 ms).
constexpr int kRetryRounds = 100;

std::string timeout_lines(const char* where) {
  return std::string("avrdude: stk500v2_ReceiveMessage(): timeout\navrdude: ") + where +
         "(): timeout communicating with programmer";
}

// Any pipe name other than "write" gives the read failure.
std::string winusb_lines(const std::string& pipe) {
  if (pipe == "write") return "avrdude: usbdev_send(): WinUsb_WritePipe failed (error 31)";
  return "avrdude: usbdev_recv(): WinUsb_ReadPipe failed (error 121)";
}

// `percent` must lie within 0 to 100, or one of the two fill lengths turns negative and the string
// constructor throws. Integer division rounds down: 35% gives 17 marks and 33 blanks. The label
// has to be short enough for the whole chunk, including its closing CR or LF, to fit the buffer.
std::string bar_chunk(const std::string& label, int percent, double seconds, bool last) {
  const int width = 50;
  const int filled = percent * width / 100;
  char text[160];
  std::snprintf(text, sizeof text, "%s | %s%s | %d%% %0.2fs%c", label.c_str(), std::string(filled, '#').c_str(),
                std::string(width - filled, ' ').c_str(), percent, seconds, last ? '\n' : '\r');
  return text;
}

}  // namespace

void die_by_signal(int signal) {
  // The limit must be set before the signal is raised, since nothing after a deadly signal runs.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // Puts the default action back, because a handled or ignored signal would let the process live
  // on.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  ::kill(::getpid(), SIGKILL);  // a signal that does not end the process by default
  // Keeps the promise not to return while the kill is being delivered.
  for (;;) ::pause();
}

void hang_forever() {
  // pause() comes back after a handled signal, hence the loop.
  for (;;) ::pause();
}

bool Faults::reached(const Fault& fault, const std::string& memory, int percent) const {
  // A fault without a percentage is never reached on a bar; it belongs to the other entry points.
  if (!fault.enabled || !fault.at_percent) return false;
  if (!knobs_.fault_memory.empty() && knobs_.fault_memory != memory) return false;
  // Bars move in steps and may skip the exact value: with 10 steps, a fault set to 35 fires at 40.
  return percent >= *fault.at_percent;
}

Status Faults::retry_until_giving_up(const char* where) {
  // A step delay above 100 ms stretches the whole retry: 250 ms makes it about 25 seconds.
  const auto pause = std::chrono::milliseconds(std::max(knobs_.step_delay_ms, kRetryPauseMs));
  for (int round = 0; round < kRetryRounds; ++round) {
    out_.text(Stream::Err, "avrdude stk500v2_ReceiveMessage() error: timeout\n");
    std::this_thread::sleep_for(pause);
  }
  return fail(timeout_lines(where));
}

// When several of these faults are enabled, the first one in this order decides: plain time-out,
// retried time-outs, then WinUSB.
Status Faults::at_connect() {
  if (knobs_.timeout.enabled && !knobs_.timeout.at_percent) return fail(timeout_lines("stk500v2_getsync"));
  if (knobs_.retry_timeouts.enabled && !knobs_.retry_timeouts.at_percent) return retry_until_giving_up("stk500v2_getsync");
  if (knobs_.winusb.enabled && !knobs_.winusb.at_percent) return fail(winusb_lines(knobs_.winusb_pipe));
  return ok_status();
}

Status Faults::before_write(const std::string& memory) {
  const auto& f = knobs_.write_failure;
  // A failure with a percentage is left to at_progress, so that it strikes in the middle of the
  // bar.
  if (!f.enabled || f.at_percent) return ok_status();
  if (!knobs_.write_failure_memory.empty() && knobs_.write_failure_memory != memory) return ok_status();
  return fail("avrdude: stk500v2_paged_write(): write failed\navrdude: failed to write " + memory + " memory, rc=-1");
}

void Faults::at_end() {
  if (knobs_.signal.enabled && !knobs_.signal.at_percent) die_by_signal(knobs_.signal_number);
}

Status Faults::at_progress(const std::string& memory, int percent, bool writing,
                           const std::function<void()>& before_death) {
  // Signal and hang come before the faults that return an error, so they win when several are due
  // at the same percentage.
  if (reached(knobs_.signal, memory, percent)) {
    before_death();
    die_by_signal(knobs_.signal_number);
  }
  if (reached(knobs_.hang, memory, percent)) {
    before_death();
    hang_forever();
  }
  if (reached(knobs_.timeout, memory, percent)) {
    return fail(timeout_lines(writing ? "stk500v2_paged_write" : "stk500v2_paged_load"));
  }
  if (reached(knobs_.retry_timeouts, memory, percent)) {
    return retry_until_giving_up(writing ? "stk500v2_paged_write" : "stk500v2_paged_load");
  }
  if (reached(knobs_.winusb, memory, percent)) return fail(winusb_lines(knobs_.winusb_pipe));
  // Two filters apply here: reached() checks the general fault memory, then the write failure's
  // own memory must match too. Read bars are not affected.
  if (writing && reached(knobs_.write_failure, memory, percent) &&
      (knobs_.write_failure_memory.empty() || knobs_.write_failure_memory == memory)) {
    return fail("avrdude: stk500v2_paged_write(): write failed\navrdude: failed to write " + memory +
                " memory, rc=-1");
  }
  return ok_status();
}

Status ProgressBar::run(const std::string& label, const std::string& memory, bool writing,
                        const std::function<void(double)>& advance, const std::function<void()>& before_death) {
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  const int steps = knobs_.progress_steps;
  if (!quiet_) out_.text(Stream::Err, bar_chunk(label, 0, 0.0, false));
  // Round 0 does no work, which lets a fault set to 0% strike before the first byte is moved.
  for (int k = 0; k <= steps; ++k) {
    // Needs at least one step, as it divides by the count. Three steps give 33, 66 and 100.
    const int percent = k * 100 / steps;
    if (k > 0) {
      advance(static_cast<double>(k) / steps);
      if (knobs_.step_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(knobs_.step_delay_ms));
      if (!quiet_) out_.text(Stream::Err, bar_chunk(label, percent, elapsed(), k == steps));
    }
    // Checked after `advance`, so the work up to this percentage is already done when the fault
    // strikes.
    auto fault = faults_.at_progress(memory, percent, writing, [&] {
      if (!quiet_) out_.text(Stream::Err, "\n");
      before_death();
    });
    if (!fault) {
      // Moves off the unfinished bar line, so that the error text does not overwrite it. The last
      // chunk has ended its line itself.
      if (!quiet_ && k < steps) out_.text(Stream::Err, "\n");
      return fault;
    }
  }
  return ok_status();
}

}  // namespace pelk::sim::tool
