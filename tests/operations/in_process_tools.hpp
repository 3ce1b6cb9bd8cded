#pragma once
// For tests that call the target-operation workers in this process rather than through
// pelk-headless: the tool runtime is the tool simulator's, and the simulator's state file, its
// argument log (and, when asked, the device nodes and the temporary folder) are a workspace's,
// for as long as the object lives.

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "core/operation_manager.hpp"
#include "operations/sim_session.hpp"
#include "programmer/tool_runtime.hpp"
#include "support/operation_handle.hpp"
#include "support/recording_channel.hpp"

namespace pelk::sim_session {

/// The runtime is chosen once per process, on first use: call before any worker runs.
inline void use_simulator_runtime() {
  ::setenv(kToolDirEnvironmentVariable, (build_dir + "/sim/runtime").c_str(), 1);
}

class SimEnvironment {
 public:
  SimEnvironment(const Workspace& workspace, bool with_device_and_temp_dir) {
    set("PELK_SIM_STATE", workspace.state().string());
    set("PELK_SIM_ARGV_LOG", workspace.path("argv.jsonl").string());
    if (with_device_and_temp_dir) {
      set("PELK_DEVICE_NODES", workspace.path("nodes.json").string());
      set("TMPDIR", workspace.path("tmp").string());
    }
  }
  SimEnvironment(const SimEnvironment&) = delete;
  SimEnvironment& operator=(const SimEnvironment&) = delete;
  ~SimEnvironment() {
    for (const auto& name : names_) ::unsetenv(name.c_str());
  }

 private:
  void set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    names_.push_back(name);
  }
  std::vector<std::string> names_;
};

using RecordingChannel = testing_support::BasicRecordingChannel<json>;

/// A fixture for calling a worker in this process: the simulator's runtime, checked before
/// each test, the handle of an operation as it begins and a channel that keeps the records.
class InProcessRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { use_simulator_runtime(); }

  void SetUp() override {
    ASSERT_EQ(avrdude_runtime_paths().avrdude_exe.parent_path(), fs::canonical(build_dir + "/sim/runtime"));
  }

  OperationHandle handle_ = testing_support::fresh_operation_handle();
  std::shared_ptr<RecordingChannel> channel_ = std::make_shared<RecordingChannel>();
};

}  // namespace pelk::sim_session
