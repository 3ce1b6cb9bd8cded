// File reading and replacement on POSIX: open(2) with O_EXCL, write(2), fsync(2), rename(2).

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"

namespace pelk {
namespace {

// Bounds the loop in TempFile::create_in. A name already taken and a new file lost to another
// process's sweep each use up one attempt; after 100 the caller gets the EEXIST text.
constexpr int kNameAttempts = 100;

// The result must keep the form that is_temp_file_name accepts, or the two sweeps below would no
// longer find leftover files.
std::string random_temp_name() {
  static const int initialised = sodium_init();  // idempotent and thread-safe
  (void)initialised;
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tmp";
  // sizeof counts the terminating NUL, so subtracting 1 leaves 62 and the index runs from 0 to 61.
  for (int i = 0; i < 6; ++i) name += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return name;
}

// Closes `fd`, retrying nothing: after EINTR the descriptor is already released on Linux.
Status close_fd(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return fail(last_os_error_text());
  return ok_status();
}

// Flushes the directory entry itself, since fsync on a file does not make a rename in its folder
// durable.
Status sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  // Some file systems cannot flush a folder; the rename itself has still happened.
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
  // The text is taken before close, which may overwrite errno.
  const std::string error = synced ? std::string() : last_os_error_text();
  ::close(fd);
  if (!synced) return fail(error);
  return ok_status();
}

// A bare name such as "a.txt" has an empty parent, which open cannot use, so it becomes ".".
std::filesystem::path folder_of(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

// c_str() ends at the first NUL for the system, so a path of "a", NUL, "b" would act on "a". Such
// paths are refused with the EINVAL text before any system call.
Status check_path_bytes(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  return ok_status();
}

// A missing file is a success holding an empty optional; other stat failures are errors. Callers
// must therefore check both layers.
Result<std::optional<FileStamp>> file_stamp(const std::filesystem::path& path) {
  PELK_TRY_STATUS(check_path_bytes(path));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // ENOTDIR means that a leading part of the path is not a directory, so the file cannot exist
    // either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileStamp>();
    return fail(last_os_error_text());
  }
  // One integer per time keeps stamps easy to compare: 1 s and 500,000,000 ns become
  // 1,500,000,000.
  const auto nanoseconds = [](const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return std::optional<FileStamp>(FileStamp{static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
                                            nanoseconds(info.st_ctim), static_cast<std::uint64_t>(info.st_ino),
                                            static_cast<std::uint64_t>(info.st_dev)});
}

Result<std::string> read_file(const std::filesystem::path& path) {
  PELK_TRY_STATUS(check_path_bytes(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  std::string content;
  // Room for the whole file at once: growing the text chunk by chunk copied a large store
  // several times over. A file that grows meanwhile is still read to its end.
  struct stat info {};
  // The size is only a hint for the reservation. If fstat fails or reports 0, the loop below still
  // reads until read returns 0.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string error = last_os_error_text();
      ::close(fd);
      return fail(error);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Type and size are checked on the open descriptor rather than the path, so they describe the same
// file that is then read, even if the name is moved meanwhile.
std::variant<ChosenFile, ChosenFileError> read_chosen_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  using Fault = ChosenFileFault;
  if (auto checked = check_path_bytes(path); !checked) return ChosenFileError{Fault::Open, checked.error()};
  // O_NONBLOCK: opening a FIFO without a writer, or a device, returns at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ChosenFileError{Fault::Open, last_os_error_text()};
  // Closes the descriptor on every return below. The returned error text is built before this
  // destructor runs, so close cannot disturb its errno.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return ChosenFileError{Fault::Open, last_os_error_text()};
  if (!S_ISREG(info.st_mode)) return ChosenFileError{Fault::NotRegular, {}};
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return ChosenFileError{Fault::TooLarge, {}};

  ChosenFile file;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
  file.modified = std::chrono::system_clock::time_point(since_epoch);
  file.content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ChosenFileError{Fault::Read, last_os_error_text()};
    if (n == 0) break;
    // The file may have grown since fstat, so the limit is checked again before each append. With
    // a limit of 10, 8 bytes held and 3 more read make 11 and fail; exactly 10 is accepted.
    if (file.content.size() + static_cast<std::size_t>(n) > max_bytes) return ChosenFileError{Fault::TooLarge, {}};
    file.content.append(buffer, static_cast<std::size_t>(n));
  }
  return file;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto content = read_file(path);
  // A read error skips this check and is returned unchanged.
  if (content && !text::is_valid_utf8(*content)) return fail("stream did not contain valid UTF-8");
  return content;
}

bool is_temp_file_name(std::string_view name) {
  // Four characters of prefix plus six random ones make 10: ".tmpAb12Z9" passes, ".tmp-12345"
  // fails on the hyphen.
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// Judges by modification time alone and takes no lock, unlike remove_orphaned_temp_files. Files
// that cannot be examined or removed are skipped and not counted.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder,
                                    std::chrono::system_clock::time_point changed_before) {
  std::size_t removed = 0;
  std::error_code error;
  // If the folder cannot be opened, the iterator equals end and the result is 0; an error while
  // advancing ends the sweep with the count so far.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!is_temp_file_name(it->path().filename().native())) continue;
    struct stat info {};
    // lstat does not follow symbolic links, so a link with a temporary name is left alone.
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec)));
    if (changed >= changed_before) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

Result<TempFile> TempFile::create_in(const std::filesystem::path& folder) {
  PELK_TRY_STATUS(check_path_bytes(folder));
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path path = folder / random_temp_name();
    // O_EXCL makes creation fail when the name exists, even as a symbolic link, so an existing
    // file is never opened or truncated here.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fail(last_os_error_text());
    // Another process's sweep may have taken the lock of the brand-new file first and removed
    // it; it holds the lock while it removes, so once ours is granted the file's link count
    // says whether it is still there. Then try another name.
    struct stat info {};
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &info) != 0) {
      const std::string error = last_os_error_text();
      ::close(fd);
      ::unlink(path.c_str());
      return fail(error);
    }
    if (info.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    return TempFile(std::move(path), fd);
  }
  return fail(os_error_text(EEXIST));
}

// The lock that create_in takes is the sign of a living owner: it ends when the owner's descriptor
// is closed, including at process exit. No age limit is needed.
std::size_t remove_orphaned_temp_files(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path path = it->path();
    if (!is_temp_file_name(path.filename().native())) continue;
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO from stalling the
    // sweep.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    // Removed only while this process holds the lock, and only when the name still leads to the
    // file that was locked (the owner may have moved it onto its final name meanwhile).
    const bool orphaned = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                          ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
                          named.st_dev == opened.st_dev;
    // The unlink comes before the close because closing releases the lock, and create_in relies on
    // the removal being finished once its own lock is granted.
    if (orphaned && ::unlink(path.c_str()) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), keep_(other.keep_) {
  other.keep_ = true;  // the moved-from object owns nothing
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // Closes and, unless kept, removes the file this object held before it takes over the other
    // one.
    discard();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    keep_ = std::exchange(other.keep_, true);
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

// Leaves fd_ at -1 and keep_ true, so a second call does nothing.
void TempFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!keep_ && !path_.empty()) ::unlink(path_.c_str());
  keep_ = true;
}

Status TempFile::write_all(std::string_view bytes) {
  // write may accept only part of the data: if it takes 4 of 10 bytes, the next round offers the
  // remaining 6.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

Status TempFile::sync() {
  if (::fsync(fd_) != 0) return fail(last_os_error_text());
  return ok_status();
}

// Also removes the file unless keep_ is set, so a caller that still needs it by name must call
// keep() first.
Status TempFile::close() {
  // fd_ is cleared before closing, so the destructor cannot close the same number again after it
  // has been reused for another file.
  const int fd = std::exchange(fd_, -1);
  Status closed = fd >= 0 ? close_fd(fd) : ok_status();
  if (!keep_) {
    ::unlink(path_.c_str());
    keep_ = true;
  }
  return closed;
}

Status replace_file_atomically(const std::filesystem::path& temporary,
                               const std::filesystem::path& target) {
  PELK_TRY_STATUS(check_path_bytes(temporary));
  PELK_TRY_STATUS(check_path_bytes(target));
  // An error from here leaves the target as it was. An error from the folder sync below comes
  // after the target has already been replaced.
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(last_os_error_text());
  return sync_folder(folder_of(target));
}

// The content is written and synced under a temporary name before the rename, so readers of the
// target see either the old file or the complete new one. Each failure carries the prefix from
// `texts` for its step.
Status write_file_atomically(const std::filesystem::path& target, std::string_view content,
                             const AtomicWriteTexts& texts) {
  if (auto checked = check_path_bytes(target); !checked) return fail(texts.create + checked.error());
  // The temporary file shares the target's folder because rename cannot cross file systems.
  auto file = TempFile::create_in(folder_of(target));
  if (!file) return fail(texts.create + file.error());
  Status written = file->write_all(content);
  // On this and the next early return, the TempFile destructor removes the unfinished file.
  if (!written) return fail(texts.write + written.error());
  Status synced = file->sync();
  if (!synced) return fail(texts.sync + synced.error());
  // From here the temporary file is ours to remove on failure.
  file->keep();
  const std::filesystem::path temporary = file->path();
  Status closed = file->close();
  if (!closed) {
    ::unlink(temporary.c_str());
    return fail(texts.write + closed.error());
  }
  Status replaced = replace_file_atomically(temporary, target);
  if (!replaced) {
    ::unlink(temporary.c_str());
    return fail(texts.replace + replaced.error());
  }
  return ok_status();
}

}  // namespace pelk
