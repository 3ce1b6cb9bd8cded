/*
 * Opens libarchive at run time and fills a table of function pointers, so the program can start on
 * a system without it. The first call to archive_library() loads the library and binds every
 * function; the outcome, table or error, is kept for the life of the process and shared by all
 * callers.
 */
#include "updates/linux/archive_library.hpp"

#include "updates/linux/shared_library.hpp"

namespace pelk {
namespace {

// The soname of libarchive's ABI since 3.0 (2011).
constexpr const char* kArchiveSoname = "libarchive.so.13";

// Fails at the first symbol that cannot be bound, so callers never see a partly filled table. A
// function added to ArchiveLibrary needs its own bind line here, or its pointer stays null.
Result<ArchiveLibrary> load_archive() {
  auto library = SharedLibrary::open(kArchiveSoname);
  if (!library) return std::move(library).take_error();
  ArchiveLibrary a{};
  PELK_TRY_STATUS(library->bind("archive_error_string", a.error_string));
  PELK_TRY_STATUS(library->bind("archive_read_new", a.read_new));
  PELK_TRY_STATUS(library->bind("archive_read_free", a.read_free));
  PELK_TRY_STATUS(library->bind("archive_read_support_format_tar", a.read_support_format_tar));
  PELK_TRY_STATUS(library->bind("archive_read_support_filter_all", a.read_support_filter_all));
  PELK_TRY_STATUS(library->bind("archive_read_open_memory", a.read_open_memory));
  PELK_TRY_STATUS(library->bind("archive_read_next_header", a.read_next_header));
  PELK_TRY_STATUS(library->bind("archive_read_data_block", a.read_data_block));
  // The disk writer is a separate libarchive object from the reader, with its own close and free.
  PELK_TRY_STATUS(library->bind("archive_write_disk_new", a.write_disk_new));
  PELK_TRY_STATUS(library->bind("archive_write_free", a.write_free));
  PELK_TRY_STATUS(library->bind("archive_write_disk_set_options", a.write_disk_set_options));
  PELK_TRY_STATUS(library->bind("archive_write_header", a.write_header));
  PELK_TRY_STATUS(library->bind("archive_write_data_block", a.write_data_block));
  PELK_TRY_STATUS(library->bind("archive_write_finish_entry", a.write_finish_entry));
  PELK_TRY_STATUS(library->bind("archive_write_close", a.write_close));
  PELK_TRY_STATUS(library->bind("archive_entry_pathname", a.entry_pathname));
  PELK_TRY_STATUS(library->bind("archive_entry_set_pathname", a.entry_set_pathname));
  // Tar stores a hard link's target as a second path, so moving an entry under another folder
  // means rewriting this one as well as its pathname.
  PELK_TRY_STATUS(library->bind("archive_entry_hardlink", a.entry_hardlink));
  PELK_TRY_STATUS(library->bind("archive_entry_set_hardlink", a.entry_set_hardlink));
  return a;
}

}  // namespace

Result<const ArchiveLibrary*> archive_library() {
  // LIBRARY: a function-local static is initialised once; concurrent first callers wait.
  static const Result<ArchiveLibrary> LIBRARY = load_archive();
  if (!LIBRARY) return fail(LIBRARY.error());
  // Points into the static above, so callers borrow the table and must not free it.
  return &*LIBRARY;
}

}  // namespace pelk
