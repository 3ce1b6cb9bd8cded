// get_device_catalog on the embedded document against a bare nlohmann parse and dump of the
// same text: the command parses, checks and reads the whole document on every call, and the
// router then writes the value as text. Goal: at most 1.5 times the bare parse and dump.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "catalog/catalog_index.hpp"
#include "catalog/catalog_validation.hpp"
#include "catalog/embedded_catalog.hpp"
#include "catalog/embedded_catalog_index.hpp"

namespace {

void BM_BareParseAndDump(benchmark::State& state) {
  const std::string_view text = pelk::embedded_catalog_text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    std::string dumped = value.dump();
    benchmark::DoNotOptimize(dumped);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareParseAndDump)->Unit(benchmark::kMillisecond);

void BM_GetDeviceCatalog(benchmark::State& state) {
  const std::string_view text = pelk::embedded_catalog_text();
  for (auto _ : state) {
    auto catalog = pelk::get_device_catalog();
    if (!catalog) {
      state.SkipWithError(catalog.error().c_str());
      break;
    }
    std::string dumped = catalog->dump();
    benchmark::DoNotOptimize(dumped);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GetDeviceCatalog)->Unit(benchmark::kMillisecond);

// The process index (made on first use in every process) against a bare parse of the same
// text. BM_EmbeddedCatalogIndex is what a process does: the entries the build wrote from the
// document. BM_BuildCatalogIndex reads the text with the typed reader and builds the entries,
// which is what the build does once (and what every process did before).
void BM_BareParse(benchmark::State& state) {
  const std::string_view text = pelk::embedded_catalog_text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_BuildCatalogIndex(benchmark::State& state) {
  const std::string_view text = pelk::embedded_catalog_text();
  for (auto _ : state) {
    auto index = pelk::build_catalog_index_from_text(text);
    if (!index) {
      state.SkipWithError(index.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_BuildCatalogIndex)->Unit(benchmark::kMillisecond);

void BM_EmbeddedCatalogIndex(benchmark::State& state) {
  for (auto _ : state) {
    auto index = pelk::embedded_catalog_index_entries();
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_EmbeddedCatalogIndex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
