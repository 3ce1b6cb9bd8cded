#pragma once
// Whole-file reading and crash-safe file replacement.
//
// A replacement writes a temporary file in the target's folder, flushes it to the disk, and
// moves it over the target in one rename(2), then flushes the folder: at every moment the
// target is either the old or the new complete file. The old file is never deleted first.
// Errors are the system's texts ("Permission denied (os error 13)"); callers put their own
// message around them.
//
// Threads: no shared state; distinct files may be handled from any threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace pelk {

/// Refuses a path that holds a NUL byte with the system's text for an invalid argument: the
/// system calls would end the name at the NUL and reach another file. Every function of this
/// file checks its paths so.
Status check_path_bytes(const std::filesystem::path& path);

/// The whole content of a file, or the system's error text.
Result<std::string> read_file(const std::filesystem::path& path);

/// What the file system tells of a file without reading it: a file whose stamp is unchanged
/// was not written (in place or by a rename over it) since the stamp was taken, unless the
/// write fell within the file system's timestamp resolution of the stamp's times (see the
/// callers for how they handle such recent times).
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  ///< the content's last change, ns since 1970 (mtime)
  std::int64_t changed_ns = 0;   ///< the inode's last change, ns since 1970 (ctime; cannot be set back)
  std::uint64_t inode = 0;
  std::uint64_t device = 0;

  bool operator==(const FileStamp&) const = default;
};

/// The stamp of a file (links followed); none when nothing is at the path; the system's text
/// when it cannot be looked at.
Result<std::optional<FileStamp>> file_stamp(const std::filesystem::path& path);

/// How read_chosen_file fails.
enum class ChosenFileFault {
  Open,        ///< the file could not be opened or looked at (the system's text follows)
  NotRegular,  ///< a folder, FIFO, device, socket: nothing that is read as a file
  TooLarge,    ///< more bytes than allowed
  Read,        ///< reading failed (the system's text follows)
};

struct ChosenFileError {
  ChosenFileFault fault;
  std::string os_text;  ///< the system's text for Open and Read, else empty
};

/// The content of a file the user chose, read so that no file can hold the thread or the
/// memory: opened without blocking (a FIFO without writer or a device never waits), only a
/// regular file is read, and one of more than `max_bytes` is refused before reading (and while
/// reading, should it grow). Also gives the file's modification time.
struct ChosenFile {
  std::string content;
  std::chrono::system_clock::time_point modified;
};
std::variant<ChosenFile, ChosenFileError> read_chosen_file(const std::filesystem::path& path, std::uint64_t max_bytes);

/// The whole content of a file that must be UTF-8 text; other content fails with
/// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

/// A new file in a folder, named ".tmp" and six random letters and digits, created
/// exclusively (another name is tried when one exists). Removed when destroyed unless keep()
/// was called. Move-only. While it is open it holds an exclusive lock on itself (flock), so
/// that another process can tell a file whose owner runs from one a killed owner left
/// (remove_orphaned_temp_files); the lock goes with the owner however it ends.
class TempFile {
 public:
  /// Creates the file in `folder`, which must exist.
  static Result<TempFile> create_in(const std::filesystem::path& folder);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  /// Where the file is.
  const std::filesystem::path& path() const { return path_; }

  /// Writes all of `bytes` at the current end.
  Status write_all(std::string_view bytes);
  /// Flushes the file's data to the disk (fsync).
  Status sync();
  /// Detaches the file from removal on destruction, so that it survives being closed.
  void keep() { keep_ = true; }
  /// Closes the file (removing it unless kept).
  Status close();

 private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void discard() noexcept;

  std::filesystem::path path_;
  int fd_ = -1;
  bool keep_ = false;
};

/// Whether `name` is one TempFile::create_in gives: ".tmp" and six ASCII letters and digits.
bool is_temp_file_name(std::string_view name);

/// Removes what a save killed between creating its temporary file and moving it left in
/// `folder`: only regular files (never links) with a temporary file's name that were last
/// changed before `changed_before`, so that a save running in another process right now keeps
/// its file. Answers how many were removed; a file that cannot be removed stays.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder,
                                    std::chrono::system_clock::time_point changed_before);

/// Removes from `folder` the files TempFile left whose owner is gone, whatever their age:
/// regular files (never links) with a temporary file's name whose lock nobody holds. A file
/// of a running owner, in this process or another, stays. Answers how many were removed.
std::size_t remove_orphaned_temp_files(const std::filesystem::path& folder);

/// Moves `temporary` onto `target` with one rename(2) that replaces an existing target, then
/// flushes the folder so that the move is on the disk. Both must be in the same folder (and
/// file system). On failure nothing has changed and `temporary` is left in place.
Status replace_file_atomically(const std::filesystem::path& temporary,
                               const std::filesystem::path& target);

/// Texts put in front of the system's error text for each step of write_file_atomically;
/// an empty text gives the system's text alone.
struct AtomicWriteTexts {
  std::string create{};   ///< creating the temporary file
  std::string write{};    ///< writing it
  std::string sync{};     ///< flushing it to the disk
  std::string replace{};  ///< moving it over the target
};

/// Replaces `target` with `content`: temporary file in the target's folder (which must
/// exist), write, fsync, close, replace_file_atomically. Any failure removes the temporary
/// file and leaves the old target untouched.
Status write_file_atomically(const std::filesystem::path& target, std::string_view content,
                             const AtomicWriteTexts& texts = {});

}  // namespace pelk
