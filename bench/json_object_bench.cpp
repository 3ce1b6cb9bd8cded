// Reading objects with many members, against nlohmann's own parse into a sorted object (a
// tree of std::map, n log n): the strict reader into an ordered object and the bounded
// reader of request lines. Goal: both grow as n log n or better (Google Benchmark's fitted
// complexity), never n², and stay within a small factor of the sorted parse.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "common/bounded_json.hpp"
#include "common/strict_json.hpp"

namespace {

std::string object_text(std::int64_t members) {
  std::string text = "{";
  for (std::int64_t i = 0; i < members; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

template <typename Read>
void run(benchmark::State& state, Read read) {
  const std::string text = object_text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(read(text));
  state.SetComplexityN(state.range(0));
}

void BM_SortedParse(benchmark::State& state) {
  run(state, [](const std::string& text) { return nlohmann::json::parse(text).size(); });
}
void BM_StrictOrdered(benchmark::State& state) {
  run(state, [](const std::string& text) { return pelk::strict_json::parse_as<nlohmann::ordered_json>(text)->size(); });
}
void BM_BoundedRequest(benchmark::State& state) {
  run(state, [](const std::string& text) { return pelk::parse_bounded_json(text)->value.size(); });
}

BENCHMARK(BM_SortedParse)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictOrdered)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundedRequest)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
