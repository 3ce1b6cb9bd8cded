#pragma once
// Which of two Semantic Versioning 2.0.0 texts is newer: major, minor and patch numerically,
// then pre-release precedence, then, as a last tiebreak that SemVer itself leaves out, the
// build metadata (none below any; numeric identifiers by value, then the longer text above).

#include <string_view>

namespace pelk {

/// True only when both texts are versions and `candidate` ranks strictly above `current`.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace pelk
