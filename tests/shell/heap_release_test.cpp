#include "shell/linux/heap_release.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace pelk {
namespace {

// Resident pages of this process, in bytes.
long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// A worker thread's arena keeps what the thread freed: 64 MiB of small blocks, freed but for
// the last one, so that none of it lies at the arena's top where the library trims by itself.
TEST(HeapRelease, HandsBackWhatAWorkerThreadFreed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps freed blocks in quarantine";
#endif
  constexpr std::size_t kBlock = 16 * 1024;
  constexpr std::size_t kBlocks = 4096;
  std::vector<std::unique_ptr<char[]>> kept;
  std::thread worker([&kept] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks.emplace_back(new char[kBlock]);
      std::fill_n(blocks.back().get(), kBlock, static_cast<char>(i));
    }
    kept.push_back(std::move(blocks.back()));
    blocks.pop_back();
  });
  worker.join();
  const long before = resident_bytes();
  release_freed_heap();
  const long released = before - resident_bytes();
  EXPECT_GT(released, static_cast<long>(kBlock * kBlocks / 2)) << "resident before: " << before;
}

}  // namespace
}  // namespace pelk
