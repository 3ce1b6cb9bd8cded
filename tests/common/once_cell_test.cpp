/*
 * Checks a cell that can be written at most once: set() answers whether its value was stored,
 * get() answers null until then, and get_or_init() runs its maker only while the cell is empty.
 * Two of the cases race eight threads on one cell, to check that a single write wins and that each
 * thread then reads a complete value.
 */
#include "common/once_cell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelk {
namespace {

TEST(CommonOnceCell, FirstValueWins) {
  OnceCell<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set("first"));
  EXPECT_FALSE(cell.set("second"));
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "first");
  EXPECT_EQ(cell.get_or_init([] { return std::string("never"); }), "first");
}

TEST(CommonOnceCell, HoldsMoveOnlyValues) {
  OnceCell<std::unique_ptr<int>> cell;
  EXPECT_TRUE(cell.set(std::make_unique<int>(7)));
  EXPECT_EQ(**cell.get(), 7);
}

TEST(CommonOnceCell, ExactlyOneOfManyRacingSetsStores) {
  // A single race may happen to run in order, so it is repeated with a new cell each round.
  for (int round = 0; round < 20; ++round) {
    OnceCell<std::vector<int>> cell;
    std::atomic<int> stored{0};
    // The threads spin on this flag until all eight have been started, so that their set() calls
    // fall close together.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        // Each vector holds 1000 copies of its thread's number, so a value mixed from two writers
        // could show as front() and back() differing.
        if (cell.set(std::vector<int>(1000, t))) ++stored;
        // After set() returns, the value is visible and complete, whoever stored it.
        const std::vector<int>* value = cell.get();
        ASSERT_NE(value, nullptr);
        ASSERT_EQ(value->size(), 1000u);
        EXPECT_EQ(value->front(), value->back());
      });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(stored, 1);
  }
}

TEST(CommonOnceCell, GetOrInitRunsTheMakerOnce) {
  OnceCell<int> cell;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  std::vector<int> seen(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes its own element of a vector sized beforehand, so these writes need no
      // lock.
      seen[static_cast<std::size_t>(t)] = cell.get_or_init([&] {
        ++calls;
        return 42;
      });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(calls, 1);
  for (int value : seen) EXPECT_EQ(value, 42);
}

TEST(CommonOnceCell, FailedMakerLeavesTheCellEmpty) {
  OnceCell<int> cell;
  // The exception reaches the caller and does not use up the cell, so set(3) below still stores.
  EXPECT_THROW(cell.get_or_init([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set(3));
  EXPECT_EQ(*cell.get(), 3);
}

}  // namespace
}  // namespace pelk
