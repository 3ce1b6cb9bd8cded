#pragma once
// Unpacking an installed tree's tar package (optionally compressed) into a folder: every entry
// and hard-link target must stay inside the folder, nothing is written through a link the
// archive made. The caller passes the library's functions (archive_library()), so that tests
// can stand in for them.
//
// Threads: any thread; the folder belongs to the caller.

#include <filesystem>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "updates/linux/archive_library.hpp"

namespace pelk {

/// Unpacks `package` into the existing `folder`. Errors are libarchive's texts, "the archive
/// entry {name} leaves the tree" / "... is absolute", "the archive holds an entry without a
/// name", "the archive library cannot start: out of memory".
Status unpack_tree_archive(const ArchiveLibrary& library, ByteView package, const std::filesystem::path& folder);

}  // namespace pelk
