// The information query with a time limit, against the tool simulator: a tool that hangs is
// stopped at the limit, one that answers is read as usual.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "programmer/programmer_info_query.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

class TimedInformationQuery : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(fs::path(PELK_BUILD_DIR) / "sim/runtime/avrdude")) GTEST_SKIP() << "no simulated runtime";
    ::setenv("PELK_TOOL_DIR", (fs::path(PELK_BUILD_DIR) / "sim/runtime").c_str(), 1);
    ::setenv("PELK_SIM_STATE", state_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("PELK_SIM_KNOBS");
    ::unsetenv("PELK_SIM_STATE");
    fs::remove(state_);
    fs::remove(state_.string() + ".lock");
  }

  fs::path state_ = fs::temp_directory_path() / ("pelk-info-limit-" + std::to_string(::getpid()) + ".json");
};

TEST_F(TimedInformationQuery, AHangingToolIsStoppedAtTheLimitAndAnAnsweringOneIsRead) {
  ::setenv("PELK_SIM_KNOBS", R"({"hang":true})", 1);
  auto hung = read_programmer_info_within("/dev/ttyACM7", std::chrono::milliseconds(1000));
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "读取烧录器信息超时（1 秒）");

  ::setenv("PELK_SIM_KNOBS", "{}", 1);
  auto info = read_programmer_info_within("/dev/ttyACM7", std::chrono::milliseconds(30000));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->application_version, "1.2.3");
}

}  // namespace
}  // namespace pelk
