#pragma once
// The documents of program tasks and offline projects: reading any accepted form into its
// entries, and writing a task or project document.
//
// Accepted forms: a root array of entries; a root object with an array `tasks` (or, only when
// `tasks` is absent, `projects`); a single entry object with an `id`. Every entry is an object
// whose `id`, `name`, `itemId`, `chipId` and `protocol` are non-blank strings; every other
// member stays as it is, except that a `chipId` naming a catalog device becomes its catalog id
// (with `deviceName` set to the catalog name), and so does the `chipId` of a
// `rollingCodeProfile` object.
//
// Written documents are pretty JSON whose objects, at every depth, have their members sorted
// by name in byte order: a task document is {"schemaVersion": 2, "tasks": [...]}, a project
// document {"projects": [...], "schemaVersion": 1}.
//
// Threads: pure functions; the catalog lookups read the process index.

#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.hpp"
#include "common/result.hpp"

namespace pelk {

inline constexpr int kTaskDocumentSchemaVersion = 2;
inline constexpr int kProjectDocumentSchemaVersion = 1;

/// The entries of a task or project document in document order, normalised.
Result<std::vector<Json>> parse_task_document(std::string_view text);

/// {"schemaVersion": 2, "tasks": entries} as pretty JSON, members sorted by name.
std::string task_document_text(const std::vector<Json>& entries);

/// {"projects": entries, "schemaVersion": 1} as pretty JSON, members sorted by name.
std::string project_document_text(const std::vector<Json>& entries);

}  // namespace pelk
