// Loading the task store at its size limit, as load_program_tasks and refresh_task_workspace
// load it (the fingerprint before, the reader, the fingerprint after), against two references
// in the same run: reading the same file whole, and nlohmann's plain parse of its text. The
// store is made of the largest real tasks (full 256 KiB images, a firmware file) up to the
// limit. Goal: the load stays well under a second; the ratios show where its time goes.
// A second case checks the idle edit-status check of an unchanged store at the limit: it
// reads nothing (the kept fingerprint), against one plain SHA-256 of the file.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/sha256.hpp"
#include "rolling/task_access.hpp"
#include "rolling/task_document.hpp"
#include "rolling/task_store.hpp"

namespace {

namespace fs = std::filesystem;
using pelk::Json;

// One real task of the largest chip: its flash image in `regions` and in `providers`, and the
// HEX file it came from as Base64.
Json large_task(int n) {
  const std::string image((262144 + 2) / 3 * 4, 'Q');
  const Json region = {{"id", "flash"}, {"kind", "flash"}, {"sourceId", "s"},       {"sourceName", "app.hex"},
                       {"size", 262144}, {"validLength", 262144}, {"crc32", "0A1B2C3D"}, {"startAddress", 0},
                       {"endAddress", 262143}, {"data", image}, {"enabled", true}, {"dangerous", false}};
  return {{"id", "task-" + std::to_string(n)},
          {"name", "Task " + std::to_string(n)},
          {"itemId", "261001080000"},
          {"chipId", "pelk6f2578"},
          {"protocol", "ICSP"},
          {"firmwarePackage",
           {{"sources", Json::array({{{"id", "s"}, {"name", "app.hex"}, {"format", "HEX"},
                                      {"data", std::string(980000, 'H')}, {"assignment", "flash"}}})},
            {"regions", {{"flash", region}}},
            {"providers", {{"flash", Json::array({region})}}},
            {"warnings", Json::array()}}}};
}

struct StoreAtTheLimit {
  StoreAtTheLimit() {
    folder = fs::temp_directory_path() / ("pelk-task-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    path = folder / pelk::kProgramTasksFileName;
    std::vector<Json> tasks;
    const std::size_t per_task = pelk::task_document_text({large_task(0)}).size();
    for (int n = 0; (tasks.size() + 1) * per_task < pelk::kMaxTaskStoreBytes; ++n) tasks.push_back(large_task(n));
    if (tasks.empty()) std::abort();
    if (!pelk::save_program_tasks_file(path, tasks)) std::abort();
    bytes = fs::file_size(path);
  }
  ~StoreAtTheLimit() { fs::remove_all(folder); }

  fs::path folder;
  fs::path path;
  std::uintmax_t bytes = 0;
};

const StoreAtTheLimit& store() {
  static const StoreAtTheLimit made;
  return made;
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * store().bytes));
  state.counters["store_MB"] = static_cast<double>(store().bytes) / 1e6;
}

void BM_ReadFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pelk::read_file(store().path)->size());
  report(state);
}

void BM_PlainParse(benchmark::State& state) {
  const std::string text = *pelk::read_file(store().path);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text).size());
  report(state);
}

void BM_TrackedLoad(benchmark::State& state) {
  pelk::TaskEditStore edits;
  for (auto _ : state) {
    auto guard = pelk::take_task_edit_lock(edits, store().folder);
    benchmark::DoNotOptimize(pelk::load_program_tasks_tracked(*guard, store().path)->size());
  }
  report(state);
}

void BM_HashFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pelk::file_fingerprint(store().path)->has_value());
  report(state);
}

void BM_IdleEditStatus(benchmark::State& state) {
  // Times an hour ahead: the store's digest is kept at once, as it is two seconds after a save.
  pelk::TaskEditStore edits(pelk::read_file, [] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
  auto guard = pelk::take_task_edit_lock(edits, store().folder);
  if (!guard || !pelk::remember_task_fingerprint(*guard, store().path)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(pelk::require_task_write(*guard).ok());
  report(state);
}

BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackedLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleEditStatus)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
