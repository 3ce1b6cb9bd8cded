#include "updates/update_download_digests.hpp"

#include <sodium.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "updates/linux/crypto_library.hpp"

namespace pelk {
namespace {

// The bytes are handed to the digest threads in blocks of this size, few enough per package
// that waking the threads costs nothing beside the hashing.
constexpr std::size_t kBlockSize = 1 << 20;
// Blocks a digest thread may have waiting before the download waits for it.
constexpr std::size_t kMaxWaitingBlocks = 8;

using Block = std::shared_ptr<const Bytes>;

// The blocks' buffers, used again once every digest thread is done with them: a package of
// 50 MB then costs a few buffers instead of fifty fresh ones (each one page faults anew).
class BlockPool : public std::enable_shared_from_this<BlockPool> {
 public:
  /// An empty buffer with room for a block.
  Bytes take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) {
      Bytes fresh;
      fresh.reserve(kBlockSize);
      return fresh;
    }
    Bytes buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }

  /// The buffer as a block to share; it comes back here when its last holder lets it go.
  Block share(Bytes buffer) {
    auto pool = shared_from_this();
    return std::shared_ptr<Bytes>(new Bytes(std::move(buffer)), [pool](Bytes* block) {
      Bytes returned = std::move(*block);
      delete block;
      returned.clear();
      std::lock_guard lock(pool->mutex_);
      pool->free_.push_back(std::move(returned));
    });
  }

 private:
  std::mutex mutex_;
  std::vector<Bytes> free_;
};

// One digest on its own thread: blocks are queued by the download's thread and hashed in order.
class DigestThread {
 public:
  explicit DigestThread(std::function<void(ByteView)> update) : update_(std::move(update)) {
    thread_ = std::thread([this] { run(); });
  }
  ~DigestThread() { stop(); }

  void push(Block block) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return waiting_.size() < kMaxWaitingBlocks; });
    waiting_.push_back(std::move(block));
    ready_.notify_one();
  }

  /// Hashes what is queued, then ends the thread.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }

 private:
  void run() {
    for (;;) {
      Block block;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return ended_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        block = std::move(waiting_.front());
        waiting_.pop_front();
      }
      room_.notify_one();
      update_(*block);
    }
  }

  std::function<void(ByteView)> update_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Block> waiting_;
  bool ended_ = false;
  std::thread thread_;
};

// libcrypto's SHA-256 with its context owned.
class CryptoSha256 {
 public:
  explicit CryptoSha256(const CryptoLibrary& library) : lib_(library), context_(library.md_ctx_new()) {
    if (context_ != nullptr) lib_.digest_init(context_, lib_.sha256(), nullptr);
  }
  ~CryptoSha256() { lib_.md_ctx_free(context_); }
  CryptoSha256(const CryptoSha256&) = delete;
  CryptoSha256& operator=(const CryptoSha256&) = delete;

  bool ready() const { return context_ != nullptr; }
  void update(ByteView bytes) { lib_.digest_update(context_, bytes.data(), bytes.size()); }
  Sha256Digest finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    lib_.digest_final(context_, digest.data(), &length);
    return digest;
  }

 private:
  const CryptoLibrary& lib_;
  EVP_MD_CTX* context_;
};

class ThreadedPackageDigests final : public PackageDigests {
 public:
  ThreadedPackageDigests(std::unique_ptr<CryptoSha256> sha256, bool with_blake2b512) : sha256_(std::move(sha256)) {
    threads_.push_back(std::make_unique<DigestThread>([this](ByteView bytes) { sha256_->update(bytes); }));
    if (with_blake2b512) {
      blake2b512_.emplace();
      crypto_generichash_init(&*blake2b512_, nullptr, 0, crypto_generichash_BYTES_MAX);
      threads_.push_back(std::make_unique<DigestThread>(
          [this](ByteView bytes) { crypto_generichash_update(&*blake2b512_, bytes.data(), bytes.size()); }));
    }
    block_ = pool_->take();
  }
  ~ThreadedPackageDigests() override { threads_.clear(); }  // the threads end before the states go

  void add(ByteView bytes) override {
    while (!bytes.empty()) {
      const std::size_t taken = std::min(bytes.size(), kBlockSize - block_.size());
      block_.insert(block_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
      bytes = bytes.subspan(taken);
      if (block_.size() == kBlockSize) hand_over();
    }
  }

  PackageDigestValues finish() override {
    if (!block_.empty()) hand_over();
    for (auto& thread : threads_) thread->stop();
    PackageDigestValues values;
    values.sha256 = sha256_->finish();
    if (blake2b512_) {
      values.blake2b512.emplace();
      crypto_generichash_final(&*blake2b512_, values.blake2b512->data(), values.blake2b512->size());
    }
    return values;
  }

 private:
  void hand_over() {
    const Block block = pool_->share(std::move(block_));
    for (auto& thread : threads_) thread->push(block);
    block_ = pool_->take();
  }

  std::unique_ptr<CryptoSha256> sha256_;
  std::optional<crypto_generichash_state> blake2b512_;
  std::shared_ptr<BlockPool> pool_ = std::make_shared<BlockPool>();
  std::vector<std::unique_ptr<DigestThread>> threads_;
  Bytes block_;
};

}  // namespace

Result<std::unique_ptr<PackageDigests>> PackageDigests::start(bool with_blake2b512) {
  auto library = crypto_library();
  if (!library) return fail(library.error());
  auto sha256 = std::make_unique<CryptoSha256>(**library);
  if (!sha256->ready()) return fail("failed to prepare the SHA-256 digest");
  if (with_blake2b512 && sodium_init() < 0) return fail("failed to prepare the BLAKE2b digest");
  return std::unique_ptr<PackageDigests>(std::make_unique<ThreadedPackageDigests>(std::move(sha256), with_blake2b512));
}

}  // namespace pelk
