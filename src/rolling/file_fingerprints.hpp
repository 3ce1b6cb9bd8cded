#pragma once
// Fingerprints of the files the task workspace watches, each file hashed again only when what
// the file system tells of it changed: its size, modification and inode-change times (in
// nanoseconds), inode or device. The page asks for the edit status every two seconds, and each
// answer checks every watched file: with a store of tens of MB, hashing them whole each time
// kept a core busy while nothing happened.
//
// A write within the file system's timestamp resolution of the digest could leave every stamp
// field as it was, so a digest is kept only once the file's times lie kSettledAfter in the
// past; until then the file is hashed at every call, as if nothing were kept.
//
// Threads: any; one mutex guards what is kept, never held while a file is read.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/file_io.hpp"
#include "common/result.hpp"
#include "common/sha256.hpp"

namespace pelk {

/// The SHA-256 digest of a file's contents; none when the file does not exist.
using FileFingerprint = std::optional<Sha256Digest>;

class FileFingerprints {
 public:
  /// Reads a whole file (read_file).
  using Reader = std::function<Result<std::string>(const std::filesystem::path&)>;
  /// The wall-clock time, which file times are compared with.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  /// How long after its last change a file's stamp is trusted to show every later change.
  static constexpr std::chrono::seconds kSettledAfter{2};

  FileFingerprints();
  FileFingerprints(Reader reader, Clock clock);
  FileFingerprints(const FileFingerprints&) = delete;
  FileFingerprints& operator=(const FileFingerprints&) = delete;

  /// The fingerprint of a file: none when it does not exist; "读取任务状态失败：{}" when it
  /// exists but cannot be looked at or read. Read and hashed unless its stamp is the one its
  /// kept digest was taken with.
  Result<FileFingerprint> fingerprint(const std::filesystem::path& path);

 private:
  struct Kept {
    FileStamp stamp;
    Sha256Digest digest;
  };

  std::optional<Sha256Digest> kept_digest(const std::filesystem::path& path, const FileStamp& stamp);
  void keep(const std::filesystem::path& path, const FileStamp& stamp, const Sha256Digest& digest);
  void forget(const std::filesystem::path& path);
  bool settled(const FileStamp& stamp) const;

  Reader reader_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::filesystem::path, Kept> kept_;
};

}  // namespace pelk
