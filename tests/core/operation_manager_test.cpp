/*
 * Checks the manager that lets one device operation run at a time. begin_operation() gives out an
 * id and a handle with that operation's flags, request_cancel() sets the cancel flag while the
 * operation is running and cancellable, and finish_operation() with the same id makes room for the
 * next. Poisoning overrides all this: begins and cancels are then refused, even after the running
 * operation is finished.
 */
#include "core/operation_manager.hpp"

#include <gtest/gtest.h>

namespace pelk {
namespace {

TEST(OperationManager, IdsCountOnlySuccessfulBegins) {
  OperationManager manager;
  auto first = manager.begin_operation();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 1u);

  auto refused = manager.begin_operation();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "已有设备操作正在运行");

  manager.finish_operation(first->id);
  auto second = manager.begin_operation();
  ASSERT_TRUE(second);
  // This is the third attempt, but the refused one used up no id, so it gets 2 and not 3.
  EXPECT_EQ(second->id, 2u);
}

TEST(OperationManager, RefusedBeginLeavesRunningOperationUntouched) {
  OperationManager manager;
  auto running = manager.begin_operation();
  ASSERT_TRUE(running);
  // Setting the flag first gives the refused begin something to spoil: had it reset the running
  // operation's flags, the check below would see false.
  ASSERT_TRUE(manager.request_cancel());
  ASSERT_FALSE(manager.begin_operation());
  EXPECT_TRUE(running->handle.is_cancel_requested());
  EXPECT_TRUE(running->handle.is_cancellable());
  manager.finish_operation(running->id);
  EXPECT_TRUE(manager.begin_operation());
}

// The answer has three states: nullopt with no operation, true while the running one can be
// cancelled, and false once clear_cancellable() was called.
TEST(OperationManager, RunningCancellableFollowsTheActiveOperation) {
  OperationManager manager;
  EXPECT_EQ(manager.running_cancellable(), std::nullopt);
  auto running = manager.begin_operation();
  ASSERT_TRUE(running);
  EXPECT_EQ(manager.running_cancellable(), std::optional<bool>(true));
  running->handle.clear_cancellable();
  EXPECT_EQ(manager.running_cancellable(), std::optional<bool>(false));
  manager.finish_operation(running->id);
  EXPECT_EQ(manager.running_cancellable(), std::nullopt);
}

// The cancel request in each state of the manager.
struct CancelCase {
  const char* name;
  bool begin;
  bool clear_cancellable;
  bool finish_before;
  bool expected_answer;
  // Not checked when begin is false, since there is then no handle to look at.
  bool expected_flag;
};

class CancelMatrix : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelMatrix, AnswersAndSetsFlag) {
  const CancelCase& c = GetParam();
  OperationManager manager;
  std::optional<BegunOperation> op;
  // The manager is new and has nothing running, so the begin is not refused and its result can be
  // dereferenced at once.
  if (c.begin) op = *manager.begin_operation();
  if (c.clear_cancellable) op->handle.clear_cancellable();
  if (c.finish_before) manager.finish_operation(op->id);
  EXPECT_EQ(manager.request_cancel(), c.expected_answer);
  EXPECT_EQ(manager.request_cancel(), c.expected_answer) << "a repeated request answers the same";
  if (op) {
    // The handle outlives finish_operation(), and a request made after that must leave its flag
    // unset.
    EXPECT_EQ(op->handle.is_cancel_requested(), c.expected_flag);
  }
}

// The last argument names each instance after its case, for example "finished" instead of an
// index. GoogleTest needs these names to be unique and without blanks or hyphens, hence
// "not_cancellable".
INSTANTIATE_TEST_SUITE_P(
    States, CancelMatrix,
    ::testing::Values(CancelCase{"idle", false, false, false, false, false},
                      CancelCase{"running", true, false, false, true, true},
                      CancelCase{"not_cancellable", true, true, false, false, false},
                      CancelCase{"finished", true, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OperationManager, FinishWithAnotherIdChangesNothing) {
  OperationManager manager;
  auto op = manager.begin_operation();
  ASSERT_TRUE(op);
  // With operation 1 running, finishing id 2 must neither free the manager nor stop operation 1
  // from being cancelled.
  manager.finish_operation(op->id + 1);
  EXPECT_FALSE(manager.begin_operation());
  EXPECT_TRUE(manager.request_cancel());
}

TEST(OperationManager, FlagsAreNewForEveryOperation) {
  OperationManager manager;
  auto first = *manager.begin_operation();
  ASSERT_TRUE(manager.request_cancel());
  manager.finish_operation(first.id);
  auto second = *manager.begin_operation();
  // If the two handles shared a cancel flag, the request meant for the first operation would also
  // stop the second.
  EXPECT_NE(first.handle.cancel, second.handle.cancel);
  EXPECT_FALSE(second.handle.is_cancel_requested());
}

TEST(OperationManager, PoisonedStateRefusesEverything) {
  OperationManager manager;
  auto op = *manager.begin_operation();
  manager.poison();
  EXPECT_FALSE(manager.request_cancel());
  // Finishing would normally free the manager; here the next begin is still refused, and the error
  // names the state rather than a running operation.
  manager.finish_operation(op.id);
  auto refused = manager.begin_operation();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "操作状态不可用");
}

TEST(OperationManager, PoisonedTestComesBeforeBusyTest) {
  OperationManager manager;
  ASSERT_TRUE(manager.begin_operation());
  manager.poison();
  // Both grounds for refusal hold here, since the first operation was never finished; the error
  // for the poisoned state takes precedence.
  EXPECT_EQ(manager.begin_operation().error(), "操作状态不可用");
}

}  // namespace
}  // namespace pelk
