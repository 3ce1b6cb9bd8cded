#include "core/executors.hpp"

namespace pelk {

Executors::Executors(ExecutorSizes sizes)
    : command_thread_(1), async_pool_(sizes.async_threads), blocking_pool_(sizes.blocking_threads) {}

Executors::~Executors() { join(); }

void Executors::run_on_command_thread(std::function<void()> work) {
  boost::asio::post(command_thread_, std::move(work));
}

void Executors::run_async(std::function<void()> work) {
  boost::asio::post(async_pool_, std::move(work));
}

void Executors::run_blocking(std::function<void()> work) {
  boost::asio::post(blocking_pool_, std::move(work));
}

void Executors::join() {
  // Commands may queue further work on the later pools, so join in the order work flows.
  command_thread_.join();
  async_pool_.join();
  blocking_pool_.join();
}

}  // namespace pelk
