// A tar package unpacked into a folder with libarchive, entry names kept inside the folder.

#include "updates/linux/tree_archive.hpp"

#include <string>

namespace pelk {
namespace fs = std::filesystem;
namespace {

// One archive entry's path, refused when it would leave the tree.
Result<fs::path> entry_path(const fs::path& folder, const char* name) {
  if (name == nullptr || *name == '\0') return fail("the archive holds an entry without a name");
  const fs::path relative = fs::path(name).lexically_normal();
  if (relative.is_absolute()) return fail(std::string("the archive entry ") + name + " is absolute");
  for (const auto& part : relative) {
    if (part == "..") return fail(std::string("the archive entry ") + name + " leaves the tree");
  }
  return folder / relative;
}

std::string archive_text(const ArchiveLibrary& la, archive* a) {
  const char* text = la.error_string(a);
  return text != nullptr ? text : "the archive cannot be read";
}

}  // namespace

Status unpack_tree_archive(const ArchiveLibrary& la, ByteView package, const fs::path& folder) {
  struct Handles {
    const ArchiveLibrary& la;
    archive* reader = la.read_new();
    archive* writer = la.write_disk_new();
    ~Handles() {
      la.read_free(reader);
      la.write_free(writer);
    }
  } h{la};
  // Either is null when the library cannot allocate its state; both frees take null.
  if (h.reader == nullptr || h.writer == nullptr) return fail("the archive library cannot start: out of memory");
  la.read_support_format_tar(h.reader);
  la.read_support_filter_all(h.reader);
  // Entry names are checked and placed under `folder` by entry_path (so they are absolute
  // here); nothing is written through a link the archive made.
  la.write_disk_set_options(h.writer, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                          ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (la.read_open_memory(h.reader, package.data(), package.size()) != ARCHIVE_OK) {
    return fail(archive_text(la, h.reader));
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int next = la.read_next_header(h.reader, &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) return fail(archive_text(la, h.reader));
    auto path = entry_path(folder, la.entry_pathname(entry));
    if (!path) return std::move(path).take_error();
    la.entry_set_pathname(entry, path->c_str());
    if (const char* hard = la.entry_hardlink(entry); hard != nullptr) {
      auto target = entry_path(folder, hard);
      if (!target) return std::move(target).take_error();
      la.entry_set_hardlink(entry, target->c_str());
    }
    if (la.write_header(h.writer, entry) != ARCHIVE_OK) return fail(archive_text(la, h.writer));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = la.read_data_block(h.reader, &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK) return fail(archive_text(la, h.reader));
      if (la.write_data_block(h.writer, block, size, offset) != ARCHIVE_OK) return fail(archive_text(la, h.writer));
    }
    if (la.write_finish_entry(h.writer) != ARCHIVE_OK) return fail(archive_text(la, h.writer));
  }
  if (la.write_close(h.writer) != ARCHIVE_OK) return fail(archive_text(la, h.writer));
  return ok_status();
}

}  // namespace pelk
