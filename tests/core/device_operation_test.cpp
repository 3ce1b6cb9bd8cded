/*
 * Checks how run_device_operation() ties a worker to the OperationManager: it begins an operation,
 * runs the worker with its handle, hands back the worker's value or error, and frees the manager
 * even when the worker throws. The last two cases call it from a second thread and hold the worker
 * on atomic flags, so that the main thread can question the manager while the operation is surely
 * active.
 */
#include "core/device_operation.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace pelk {
namespace {

TEST(RunDeviceOperation, ReturnsWorkerResultAndFinishes) {
  OperationManager manager;
  Executors executors;
  auto result = run_device_operation<int>(manager, executors, [](OperationHandle&) -> Result<int> { return 7; });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 7);
  // A begin succeeds only when nothing is running, so this proves that the operation was finished;
  // id 2 shows that the run took exactly one id.
  auto next = manager.begin_operation();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 2u);
}

TEST(RunDeviceOperation, WorkerErrorTextIsTheOutcome) {
  OperationManager manager;
  Executors executors;
  auto result = run_device_operation<int>(manager, executors,
                                          [](OperationHandle&) -> Result<int> { return fail("CANCELLED"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "CANCELLED");
  EXPECT_TRUE(manager.begin_operation());
}

TEST(RunDeviceOperation, AbnormalWorkerFreesTheManager) {
  OperationManager manager;
  Executors executors;
  auto result = run_device_operation<int>(manager, executors, [](OperationHandle&) -> Result<int> {
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(result);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The exception's own text must appear in the message too.
  EXPECT_EQ(result.error().rfind("后台操作异常：", 0), 0u) << result.error();
  EXPECT_NE(result.error().find("boom"), std::string::npos);
  auto following = run_device_operation<int>(manager, executors, [](OperationHandle&) -> Result<int> { return 1; });
  EXPECT_TRUE(following);
}

TEST(RunDeviceOperation, SecondOperationIsRefusedWhileOneRuns) {
  OperationManager manager;
  Executors executors;
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::thread first([&] {
    auto result = run_device_operation<int>(manager, executors, [&](OperationHandle& handle) -> Result<int> {
      started = true;
      while (!release) std::this_thread::yield();
      // Turns the cancel flag into the result, so that the 1 expected below proves the request
      // reached this worker's handle.
      return handle.is_cancel_requested() ? 1 : 0;
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(*result, 1);
  });
  while (!started) std::this_thread::yield();
  auto second = run_device_operation<int>(manager, executors, [](OperationHandle&) -> Result<int> { return 2; });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "已有设备操作正在运行");
  // The request has to come before the release, or the worker might read its flag too early and
  // return 0.
  EXPECT_TRUE(manager.request_cancel());
  release = true;
  first.join();
}

TEST(RunDeviceOperation, ClearedCancellableRefusesLaterRequests) {
  OperationManager manager;
  Executors executors;
  std::atomic<bool> cleared{false};
  std::atomic<bool> release{false};
  std::thread worker([&] {
    (void)run_device_operation<int>(manager, executors, [&](OperationHandle& handle) -> Result<int> {
      handle.clear_cancellable();
      // Raised after the clearing, so the main thread's cancel request cannot get in before it.
      cleared = true;
      while (!release) std::this_thread::yield();
      return 0;
    });
  });
  while (!cleared) std::this_thread::yield();
  EXPECT_FALSE(manager.request_cancel());
  release = true;
  worker.join();
}

}  // namespace
}  // namespace pelk
