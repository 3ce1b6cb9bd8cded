#pragma once
// The application's installed tree on Linux and its self-update.
//
// An install root holds every installed version side by side and two symbolic links:
//   <root>/versions/<version>/...   one tree each, as `cmake --install` lays it out
//   <root>/current  -> versions/<version>   the tree that runs (bin/pelk-programmer)
//   <root>/previous -> versions/<version>   the tree before the last update (one rollback)
// An update package is a tar archive of one tree, signed with minisign. Installing it
// unpacks it into a fresh folder beside the others, flushes it to the disk, renames it to its
// version's name and then moves a new "current" link over the old one with rename(2): a kill
// at any moment leaves "current" naming a complete tree (the old or the new one); leftovers
// of an interrupted install are removed by the next one.
//
// The updater's endpoint document ("latest.json" on the service's host):
//   {"version":"1.1.26","notes":"…","pubDate":"…",
//    "platforms":{"linux-x64":{"url":"https://…","signature":"<Base64 minisign signature file>"}}}

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/bytes.hpp"
#include "common/json_record.hpp"
#include "common/result.hpp"
#include "updates/app_updater.hpp"
#include "updates/http_client.hpp"
#include "updates/update_settings.hpp"

namespace pelk {

inline constexpr const char* kInstalledProgram = "bin/pelk-programmer";

struct UpdaterPlatformPackage {
  std::string url;
  std::string signature;
};

struct UpdaterEndpointDocument {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::map<std::string, UpdaterPlatformPackage> platforms;
};

const strict_json::Record<UpdaterPlatformPackage>& json_record(strict_json::Tag<UpdaterPlatformPackage>);
const strict_json::Record<UpdaterEndpointDocument>& json_record(strict_json::Tag<UpdaterEndpointDocument>);

/// The install root of the running program (…/versions/<v>/bin/<program> under a root with a
/// "current" link), or an error saying that it does not run from an installed tree.
Result<std::filesystem::path> running_install_root();

/// Unpacks `archive` as version `version` and makes it the current tree, keeping the one
/// before as "previous".
Status install_tree_archive(const std::filesystem::path& root, const std::string& version, ByteView archive);

/// Makes "previous" current again (and the current one previous).
Status roll_back_installed_tree(const std::filesystem::path& root);

/// The updater of an installed tree: its endpoint on the settings' base URL, the running
/// version `running_version`; install verifies, installs and (when the settings say so)
/// starts the new tree's program in place of this process.
Result<std::unique_ptr<AppUpdater>> make_installed_tree_updater(const UpdateSettings& settings,
                                                                HttpClientFactory make_client,
                                                                std::string running_version);

}  // namespace pelk
