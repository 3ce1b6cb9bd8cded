#pragma once
// The libarchive functions the installed tree's unpacking calls, from the library opened on
// first use (see shared_library.hpp). Types come from libarchive's own headers.

#include <archive.h>
#include <archive_entry.h>

#include "common/result.hpp"

namespace pelk {

struct ArchiveLibrary {
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_support_filter_all) read_support_filter_all;
  decltype(&::archive_read_open_memory) read_open_memory;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data_block) read_data_block;
  decltype(&::archive_write_disk_new) write_disk_new;
  decltype(&::archive_write_free) write_free;
  decltype(&::archive_write_disk_set_options) write_disk_set_options;
  decltype(&::archive_write_header) write_header;
  decltype(&::archive_write_data_block) write_data_block;
  decltype(&::archive_write_finish_entry) write_finish_entry;
  decltype(&::archive_write_close) write_close;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_set_pathname) entry_set_pathname;
  decltype(&::archive_entry_hardlink) entry_hardlink;
  decltype(&::archive_entry_set_hardlink) entry_set_hardlink;
};

/// libarchive, opened by the first call; later calls answer the same (also the same loader
/// message when it cannot be opened).
Result<const ArchiveLibrary*> archive_library();

}  // namespace pelk
