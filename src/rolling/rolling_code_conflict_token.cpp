/*
 * Gathers the conflicts, the profile and the regions in one JSON tree, writes it as compact text
 * and hashes the bytes of that text. Member names and list order are part of the hashed text, so
 * altering either gives different tokens for the same data.
 */
#include "rolling/rolling_code_conflict_token.hpp"

#include <nlohmann/json.hpp>

#include "common/bytes.hpp"
#include "common/json_write.hpp"
#include "common/sha256.hpp"

namespace pelk {

// nlohmann::json keeps object members in std::map order, which compares names byte by byte
// (std::char_traits<char> compares as unsigned char): the order the token text needs.
std::string rolling_code_conflict_token_text(const RollingCodeProfile& profile,
                                             const std::vector<FirmwareRegion>& regions,
                                             const std::vector<RollingCodeConflict>& conflicts) {
  // Created as an array explicitly: a default JSON value is null, so an empty conflict list would
  // be written as null instead of [].
  nlohmann::json conflict_list = nlohmann::json::array();
  for (const auto& conflict : conflicts) {
    // Three pairs that each begin with a string make the library build an object here, not a
    // nested array.
    conflict_list.push_back({{"address", conflict.address},
                             {"originalHex", conflict.original_hex},
                             {"replacementHex", conflict.replacement_hex}});
  }
  nlohmann::json region_list = nlohmann::json::array();
  for (const auto& region : regions) region_list.push_back(firmware_region_tree(region));

  nlohmann::json token = nlohmann::json::object();
  token["conflicts"] = std::move(conflict_list);
  token["profile"] = rolling_code_profile_tree(profile);
  token["regions"] = std::move(region_list);
  return json_write::compact(token);
}

std::string rolling_code_conflict_token(const RollingCodeProfile& profile, const std::vector<FirmwareRegion>& regions,
                                        const std::vector<RollingCodeConflict>& conflicts) {
  return sha256_hex(as_bytes(rolling_code_conflict_token_text(profile, regions, conflicts)));
}

}  // namespace pelk
