#pragma once
// The conflict token: what a user confirms when a rolling code would overwrite firmware data.
// It is the SHA-256 of one compact JSON text that holds the conflicts, the profile as read and
// every firmware region of the request, each object with its members in ascending byte order
// of their names:
//   {"conflicts":[{"address":..,"originalHex":..,"replacementHex":..}],
//    "profile":{"chipId":..,...,"usedCount":..},"regions":[{"crc32":..,...,"validLength":..}]}
// So a confirmation binds to the exact profile (revision and counters included), the exact
// firmware image and the exact conflicts: a change of any of them gives another token.
//
// Pure; any thread.

#include <string>
#include <vector>

#include "operations/region_records.hpp"
#include "rolling/rolling_code_preview_records.hpp"
#include "rolling/rolling_code_records.hpp"

namespace pelk {

/// The token text: compact, strings escaped with \" \\ \b \t \n \f \r and \u00xx for the other
/// control bytes, everything else (non-ASCII included) as UTF-8.
std::string rolling_code_conflict_token_text(const RollingCodeProfile& profile,
                                             const std::vector<FirmwareRegion>& regions,
                                             const std::vector<RollingCodeConflict>& conflicts);

/// SHA-256 of the token text's bytes as 64 lower-case hexadecimal digits.
std::string rolling_code_conflict_token(const RollingCodeProfile& profile, const std::vector<FirmwareRegion>& regions,
                                        const std::vector<RollingCodeConflict>& conflicts);

}  // namespace pelk
