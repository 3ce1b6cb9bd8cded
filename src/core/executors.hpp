#pragma once
// The threads commands run on.
//
// - command thread: every synchronous command, one after another (never the UI thread);
// - async pool: the asynchronous command tasks;
// - blocking pool: device workers and other long blocking work, sized so that tasks waiting
//   on a store lock cannot starve device work.

#include <cstddef>
#include <functional>
#include <future>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace pelk {

struct ExecutorSizes {
  std::size_t async_threads = 8;
  std::size_t blocking_threads = 16;
};

class Executors {
 public:
  explicit Executors(ExecutorSizes sizes = {});
  ~Executors();
  Executors(const Executors&) = delete;
  Executors& operator=(const Executors&) = delete;

  void run_on_command_thread(std::function<void()> work);
  void run_async(std::function<void()> work);
  void run_blocking(std::function<void()> work);

  /// Waits for every queued and running piece of work, then stops the threads.
  void join();

 private:
  boost::asio::thread_pool command_thread_;
  boost::asio::thread_pool async_pool_;
  boost::asio::thread_pool blocking_pool_;
};

}  // namespace pelk
