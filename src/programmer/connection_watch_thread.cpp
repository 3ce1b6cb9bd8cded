/*
 * Runs a callback periodically on its own thread, with a mutex-guarded flag and a condition
 * variable letting the destructor end the wait early and join.
 */
#include "programmer/connection_watch_thread.hpp"

#include <system_error>

#include "common/os_error.hpp"
#include "programmer/session_lock.hpp"

namespace pelk {

ConnectionWatchThread::ConnectionWatchThread(std::chrono::milliseconds period, std::function<void()> look)
    : period_(period), look_(std::move(look)) {}

Result<std::unique_ptr<ConnectionWatchThread>> ConnectionWatchThread::start(std::chrono::milliseconds period,
                                                                            std::function<void()> look) {
  std::unique_ptr<ConnectionWatchThread> watch(new ConnectionWatchThread(period, std::move(look)));
  try {
    // The thread keeps a plain pointer; the object stays at its heap address when the unique_ptr
    // is moved to the caller.
    watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
  } catch (const std::system_error& error) {
    return fail("无法启动烧录器连接监视线程：" + os_error_text(error.code()));
  }
  return watch;
}

ConnectionWatchThread::~ConnectionWatchThread() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ConnectionWatchThread::run() {
  name_current_thread(connection_watch_thread_name);
  std::unique_lock lock(mutex_);
  for (;;) {
    // The predicate sees a stop set before the wait began; a timeout returns false, so the first
    // look comes after one full period.
    if (wake_.wait_for(lock, period_, [this] { return stopping_; })) return;
    // Unlocked during the look, so the destructor can set the flag meanwhile.
    lock.unlock();
    try {
      look_();
    } catch (...) {
      // A look that fails (a broken enumeration) is skipped; the next one tries again.
    }
    lock.lock();
  }
}

}  // namespace pelk
