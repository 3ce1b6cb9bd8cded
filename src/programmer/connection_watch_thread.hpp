#pragma once
// The thread "pelk-connection-watch": calls one look every period until it is stopped. The
// session starts it at its first connection and stops it when it ends.
//
// Threads: constructed and destroyed by the owner's thread; the look runs on the watch thread
// alone, never while the owner's destructor runs (it joins first).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "common/result.hpp"

namespace pelk {

inline constexpr const char* connection_watch_thread_name = "pelk-connection-watch";

class ConnectionWatchThread {
 public:
  /// Starts the thread; fails with the system's reason when it cannot be started.
  static Result<std::unique_ptr<ConnectionWatchThread>> start(std::chrono::milliseconds period,
                                                              std::function<void()> look);
  ~ConnectionWatchThread();
  ConnectionWatchThread(const ConnectionWatchThread&) = delete;
  ConnectionWatchThread& operator=(const ConnectionWatchThread&) = delete;

 private:
  ConnectionWatchThread(std::chrono::milliseconds period, std::function<void()> look);
  void run();

  std::chrono::milliseconds period_;
  std::function<void()> look_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pelk
