// Tool runs outside the device-operation protocol hold the operation while they run: refused
// while a device operation runs, and keeping device operations out meanwhile.

#include <gtest/gtest.h>

#include "core/tool_run_guard.hpp"

namespace pelk {
namespace {

TEST(ToolRunGuard, RefusedWhileADeviceOperationRunsAndHoldsItOtherwise) {
  OperationManager manager;
  auto device = manager.begin_operation();
  ASSERT_TRUE(device.ok());
  bool ran = false;
  auto refused = run_tool_outside_operation(manager, [&]() -> Result<int> {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "已有设备操作正在运行");
  EXPECT_FALSE(ran);
  manager.finish_operation(device->id);

  auto outcome = run_tool_outside_operation(manager, [&]() -> Result<int> {
    EXPECT_EQ(manager.begin_operation().error(), "已有设备操作正在运行");
    EXPECT_FALSE(manager.request_cancel()) << "a tool run here is not cancellable";
    return 7;
  });
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, 7);
  EXPECT_TRUE(manager.begin_operation().ok()) << "the operation was finished";
}

}  // namespace
}  // namespace pelk
