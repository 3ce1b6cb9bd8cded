/*
 * Answers a file's digest from a map that holds one stamp and digest per path. A call takes the
 * stamp first, returns the held digest if the stamp is equal, and otherwise reads, hashes and
 * takes a second stamp to decide whether the result may be kept. The mutex is taken inside the
 * small helpers, so two threads may hash the same file at once and the later one to finish simply
 * overwrites the entry.
 */
#include "rolling/file_fingerprints.hpp"

#include <algorithm>
#include <utility>

namespace pelk {
namespace {

constexpr const char* kReadFailed = "读取任务状态失败：";

}  // namespace

FileFingerprints::FileFingerprints()
    : FileFingerprints(read_file, [] { return std::chrono::system_clock::now(); }) {}

FileFingerprints::FileFingerprints(Reader reader, Clock clock)
    : reader_(std::move(reader)), clock_(std::move(clock)) {}

Result<FileFingerprint> FileFingerprints::fingerprint(const std::filesystem::path& path) {
  auto before = file_stamp(path);
  if (!before) return fail(kReadFailed + before.error());
  if (!*before) {
    forget(path);
    return FileFingerprint{};
  }
  if (auto digest = kept_digest(path, **before)) return FileFingerprint(*digest);

  auto contents = reader_(path);
  if (!contents) {
    // Deleted between the look and the read: as missing as if it had never been there.
    auto now = file_stamp(path);
    if (now && !*now) return FileFingerprint{};
    return fail(kReadFailed + contents.error());
  }
  const Sha256Digest digest = sha256(as_bytes(*contents));
  // Kept only when the file stood still while it was read.
  auto after = file_stamp(path);
  // A failed or different second stamp only prevents keeping; the digest of what was read is still
  // returned.
  if (after && *after == *before) keep(path, **before, digest);
  return FileFingerprint(digest);
}

std::optional<Sha256Digest> FileFingerprints::kept_digest(const std::filesystem::path& path, const FileStamp& stamp) {
  std::lock_guard lock(mutex_);
  const auto found = kept_.find(path);
  if (found == kept_.end() || !(found->second.stamp == stamp)) return std::nullopt;
  return found->second.digest;
}

void FileFingerprints::forget(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  kept_.erase(path);
}

void FileFingerprints::keep(const std::filesystem::path& path, const FileStamp& stamp, const Sha256Digest& digest) {
  std::lock_guard lock(mutex_);
  if (!settled(stamp)) {
    // An older digest under this path has a stamp that no longer matches, so it is dropped too.
    kept_.erase(path);
    return;
  }
  kept_[path] = Kept{stamp, digest};
}

bool FileFingerprints::settled(const FileStamp& stamp) const {
  // A program can set the modification time back, but doing so moves the inode-change time, so the
  // later of the two counts.
  const std::int64_t last_change = std::max(stamp.modified_ns, stamp.changed_ns);
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_().time_since_epoch()).count();
  // With the clock at 10 s, a change at 7.9 s is settled and one at 8 s is not, nor is one ahead
  // of the clock.
  return last_change < now - std::chrono::duration_cast<std::chrono::nanoseconds>(kSettledAfter).count();
}

}  // namespace pelk
