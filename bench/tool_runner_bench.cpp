// What the tool runner adds to one run of the tool: a complete run_tool_program call (pipes,
// reader threads, progress model, exit wake-up) against a bare spawn-and-wait of the same
// simulator command. Goal: the runner adds at most 5 ms (median).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "programmer/tool_runner.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kSimRuntime = fs::path(PELK_BUILD_DIR) / "sim/runtime";

std::vector<std::string> sim_args() {
  return {"-C", (kSimRuntime / "avrdude.conf").string(), "-c", "stk500v2", "-p", "atmega328pb", "-P", "/dev/ttyACM0",
          "-U", "signature:r:-:h"};
}

// The simulator keeps its state in a file of its own for the benchmark.
void prepare_simulator() {
  static const bool prepared = [] {
    const fs::path state = fs::temp_directory_path() / ("pelk-runner-bench-" + std::to_string(::getpid()) + ".json");
    ::setenv("PELK_SIM_STATE", state.c_str(), 1);
    ::unsetenv("PELK_SIM_KNOBS");
    return true;
  }();
  (void)prepared;
}

// posix_spawn with both output streams on the null device, then waitpid.
bool bare_spawn_and_wait(const std::vector<std::string>& args) {
  std::vector<std::string> texts = {(kSimRuntime / "avrdude").string()};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runner_call(const std::vector<std::string>& args) {
  std::atomic<bool> cancel{false};
  std::atomic<bool> cancellable{true};
  const pelk::AvrdudeRunSpec spec{"quick-read", "read", {"signature"}, "读取签名", std::nullopt, std::nullopt, 0, 100};
  auto result = pelk::run_tool_program(kSimRuntime / "avrdude", args, "/dev/ttyACM0", cancel, cancellable, nullptr,
                                       Clock::now(), spec);
  return result.ok();
}

double milliseconds_of(const std::function<bool()>& run, bool& ok) {
  const auto start = Clock::now();
  ok = run() && ok;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_BareSpawnAndWait(benchmark::State& state) {
  prepare_simulator();
  const auto args = sim_args();
  for (auto _ : state) {
    if (!bare_spawn_and_wait(args)) state.SkipWithError("the simulator run failed");
  }
}

void BM_RunnerCall(benchmark::State& state) {
  prepare_simulator();
  const auto args = sim_args();
  for (auto _ : state) {
    if (!runner_call(args)) state.SkipWithError("the runner call failed");
  }
}

// Both in one loop, alternating, so that they see the same machine load; the counters are
// the medians and the median of the pairwise differences.
void BM_RunnerOverhead(benchmark::State& state) {
  prepare_simulator();
  const auto args = sim_args();
  std::vector<double> bare;
  std::vector<double> runner;
  std::vector<double> added;
  bool ok = true;
  for (auto _ : state) {
    bare.push_back(milliseconds_of([&] { return bare_spawn_and_wait(args); }, ok));
    runner.push_back(milliseconds_of([&] { return runner_call(args); }, ok));
    added.push_back(runner.back() - bare.back());
  }
  if (!ok) state.SkipWithError("a simulator run failed");
  state.counters["bare_median_ms"] = median(bare);
  state.counters["runner_median_ms"] = median(runner);
  state.counters["added_median_ms"] = median(added);
  state.counters["goal_max_added_ms"] = 5;
}

BENCHMARK(BM_BareSpawnAndWait)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunnerCall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunnerOverhead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
