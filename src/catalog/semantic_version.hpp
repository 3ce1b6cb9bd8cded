#pragma once
// Semantic Versioning 2.0.0 text check: MAJOR.MINOR.PATCH, each a decimal number without
// leading zeros, an optional pre-release after "-" (dot-separated identifiers of letters,
// digits and hyphens; numeric ones without leading zeros) and optional build metadata after
// "+" (dot-separated identifiers of letters, digits and hyphens). No "v", no blanks.

#include <string_view>

namespace pelk {

bool is_semantic_version(std::string_view text);

}  // namespace pelk
