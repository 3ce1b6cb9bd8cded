// Intel HEX conversion of a 1 MiB image: our reader and writer against srec_cat doing the same
// file-to-file conversion, side by side in one run. Goal: at least 3 times faster than
// srec_cat. Both sides are timed in wall-clock time, file reading and writing included.
//
//   build/bench/hex_bench            (srec_cat from Debian's "srecord" package must be on PATH)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/file_io.hpp"
#include "operations/intel_hex.hpp"

namespace {

namespace fs = std::filesystem;
extern "C" char** environ;

constexpr std::size_t kImageSize = 1 << 20;

struct BenchFiles {
  fs::path dir;
  fs::path binary;
  fs::path input_hex;
  fs::path our_output;
  fs::path srec_output;
};

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

/// Runs a program to its end with its output discarded; true on exit status 0.
bool run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// The input: 1 MiB of random bytes, turned into Intel HEX by srec_cat (so that the file is not
/// in our own writer's layout).
const BenchFiles& bench_files() {
  static const BenchFiles files = [] {
    BenchFiles f;
    f.dir = fs::temp_directory_path() / ("pelk-hex-bench-" + std::to_string(::getpid()));
    fs::create_directories(f.dir);
    f.binary = f.dir / "image.bin";
    f.input_hex = f.dir / "image.hex";
    f.our_output = f.dir / "ours.hex";
    f.srec_output = f.dir / "srec.hex";
    std::mt19937 random(1);
    std::string image(kImageSize, '\0');
    for (auto& c : image) c = static_cast<char>(random());
    write_file(f.binary, image);
    if (!run_quietly({"srec_cat", f.binary.string(), "-Binary", "-o", f.input_hex.string(), "-Intel"})) {
      std::cerr << "hex_bench: srec_cat is missing or failed (install Debian's srecord)\n";
      std::exit(1);
    }
    return f;
  }();
  return files;
}

/// HEX text -> contiguous image -> HEX text: the same conversion srec_cat does.
std::string convert(const std::string& text) {
  auto parsed = pelk::parse_intel_hex_runs(text);
  if (!parsed || parsed->runs.empty()) return {};
  std::uint64_t low = parsed->runs.front().address;
  std::uint64_t end = low;
  for (const auto& run : parsed->runs) {
    low = std::min(low, run.address);
    end = std::max(end, run.end());
  }
  std::vector<std::uint8_t> image(end - low, 0xFF);
  for (const auto& run : parsed->runs) {
    const auto bytes = parsed->run_bytes(run);
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(run.address - low));
  }
  return pelk::write_intel_hex(image, low, false, {});
}

void BM_PelkHexConvert(benchmark::State& state) {
  const auto& files = bench_files();
  for (auto _ : state) {
    const auto input = pelk::read_file(files.input_hex);
    const std::string output = input ? convert(*input) : std::string();
    if (output.empty()) state.SkipWithError("conversion failed");
    write_file(files.our_output, output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_PelkHexConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SrecCatConvert(benchmark::State& state) {
  const auto& files = bench_files();
  for (auto _ : state) {
    if (!run_quietly({"srec_cat", files.input_hex.string(), "-Intel", "-o", files.srec_output.string(), "-Intel"})) {
      state.SkipWithError("srec_cat failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_SrecCatConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Console output plus the mean wall time of each benchmark, for the speed-up line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
  }
  double seconds(const std::string& prefix) const {
    for (const auto& [name, value] : seconds_) {
      if (name.rfind(prefix, 0) == 0) return value;
    }
    return 0;
  }

 private:
  std::map<std::string, double> seconds_;
};

/// Both outputs must describe the same bytes at the same addresses.
bool same_content(const fs::path& a, const fs::path& b) {
  const auto left_text = pelk::read_file(a);
  const auto right_text = pelk::read_file(b);
  if (!left_text || !right_text) return false;
  auto left = pelk::parse_intel_hex(*left_text);
  auto right = pelk::parse_intel_hex(*right_text);
  if (!left || !right) return false;
  auto by_address = [](const pelk::HexPair& x, const pelk::HexPair& y) { return x.address < y.address; };
  std::stable_sort(left->pairs.begin(), left->pairs.end(), by_address);
  std::stable_sort(right->pairs.begin(), right->pairs.end(), by_address);
  return left->pairs == right->pairs;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& files = bench_files();
  const double ours = reporter.seconds("BM_PelkHexConvert");
  const double srec = reporter.seconds("BM_SrecCatConvert");
  int status = 0;
  if (ours > 0 && srec > 0) {
    const double speedup = srec / ours;
    const bool same = same_content(files.our_output, files.srec_output);
    std::printf("\n1 MiB Intel HEX conversion: ours %.2f ms, srec_cat %.2f ms, speed-up %.1fx (goal >= 3x): %s\n",
                ours * 1e3, srec * 1e3, speedup, speedup >= 3.0 ? "met" : "NOT met");
    std::printf("outputs hold the same bytes at the same addresses: %s\n", same ? "yes" : "NO");
    status = speedup >= 3.0 && same ? 0 : 2;
  }
  std::error_code ignored;
  fs::remove_all(files.dir, ignored);
  return status;
}
