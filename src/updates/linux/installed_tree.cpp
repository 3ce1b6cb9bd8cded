// The installed tree's self-update on Linux: unpacking (tree_archive.hpp, the library opened
// when a package is first unpacked), rename(2) swaps, execv.

#include "updates/installed_tree.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/os_error.hpp"
#include "updates/linux/archive_library.hpp"
#include "updates/linux/tree_archive.hpp"
#include "updates/update_cache.hpp"
#include "updates/updater_signature.hpp"
#include "updates/version_order.hpp"

namespace pelk {
namespace fs = std::filesystem;
namespace {

// Work folders sit beside the version folders. The leading dot keeps them apart from versions,
// since install_tree_archive refuses a version name that starts with one.
constexpr const char* kStagingPrefix = ".staging-";
constexpr const char* kTrashPrefix = ".trash-";

Status os_failure(const std::string& what) { return fail(what + ": " + last_os_error_text()); }

// syncfs flushes the whole file system holding `path`, so one call covers every file and folder
// just unpacked instead of an fsync for each.
Status sync_path(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_failure("open " + path.string());
  const int synced = ::syncfs(fd);
  ::close(fd);
  if (synced != 0) return os_failure("sync " + path.string());
  return ok_status();
}

// A rename is recorded in the containing folder, so that folder must be flushed before the new
// name is sure to survive a power loss.
Status fsync_folder(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure("open " + path.string());
  const int synced = ::fsync(fd);
  ::close(fd);
  if (synced != 0) return os_failure("sync " + path.string());
  return ok_status();
}

// Points `link` at `target` in one rename(2).
Status replace_link(const fs::path& root, const std::string& name, const std::string& target) {
  // For "current" this is ".current.new" in the same folder. A link left there by an interrupted
  // run is unlinked first, because symlink(2) fails on an existing name, whereas rename(2)
  // replaces the old link in one step.
  const fs::path temporary = root / ("." + name + ".new");
  ::unlink(temporary.c_str());
  if (::symlink(target.c_str(), temporary.c_str()) != 0) return os_failure("symlink " + temporary.string());
  if (::rename(temporary.c_str(), (root / name).c_str()) != 0) return os_failure("rename " + temporary.string());
  return ok_status();
}

// Empty when the link is missing, is not a symbolic link or cannot be read; callers treat all
// three as no such tree. The target is returned as stored, not resolved.
std::optional<std::string> link_target(const fs::path& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  if (error) return std::nullopt;
  return target.string();
}

// Removes what an interrupted install left and trees neither link names.
void remove_unused_trees(const fs::path& root) {
  const auto current = link_target(root / "current");
  const auto previous = link_target(root / "previous");
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root / "versions", error)) {
    const std::string relative = "versions/" + entry.path().filename().string();
    // Compares link text, so links must be written as "versions/<version>"; an absolute target
    // would not match and its tree would be removed. An empty optional equals no string, so
    // without either link every entry goes.
    if (relative == current || relative == previous) continue;
    // Removal is best effort: a tree that cannot be deleted does not fail the install and is tried
    // again at the next one.
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

Status unpack_installed_package(ByteView package, const fs::path& folder) {
  auto library = archive_library();
  if (!library) return fail(library.error());
  return unpack_tree_archive(**library, package, folder);
}

// check() compares the endpoint document with the running version and install() puts a downloaded
// package in place. The download itself happens between the two, outside this class, and its bytes
// are handed to install().
class InstalledTreeUpdater final : public AppUpdater {
 public:
  InstalledTreeUpdater(UpdateSettings settings, HttpClientFactory make_client, std::string running_version,
                       fs::path root)
      : settings_(std::move(settings)),
        make_client_(std::move(make_client)),
        running_version_(std::move(running_version)),
        root_(std::move(root)) {}

  Result<std::optional<OfferedUpdate>> check() override {
    auto client = make_client_(HttpLimits{.whole_exchange = std::chrono::seconds(20), .ca_file = settings_.ca_file});
    if (!client) return std::move(client).take_error();
    const HttpText reply = get_text(**client, settings_.base_url + kUpdaterEndpointPath);
    // get_text stops only for a status outside 2xx, so Stopped means an HTTP error and the status
    // is the useful message.
    if (reply.exchange.end == HttpEnd::Stopped) return fail("HTTP " + http_status_text(reply.status));
    if (reply.exchange.end == HttpEnd::Failed) return fail(reply.exchange.error);
    auto document = strict_json::read_text<UpdaterEndpointDocument>(reply.body);
    if (!document) return fail("latest.json: " + document.error());
    // An empty optional means up to date. This comes before the platform lookup, so a document
    // that is not newer is no error even if it lacks a package for this platform.
    if (!is_newer_version(document->version, running_version_)) return std::optional<OfferedUpdate>{};
    const auto package = document->platforms.find(kUpdatePlatform);
    if (package == document->platforms.end()) {
      return fail(std::string("latest.json offers no ") + kUpdatePlatform + " package");
    }
    return std::optional<OfferedUpdate>(OfferedUpdate{document->version, package->second.url, package->second.signature});
  }

  Status install(const OfferedUpdate& update, ByteView package) override {
    // The signature is checked over the whole package before any of it is unpacked, so a package
    // that fails leaves the install root untouched.
    PELK_TRY_STATUS(verify_updater_signature(package, update.signature, settings_));
    PELK_TRY_STATUS(install_tree_archive(root_, update.version, package));
    // A successful relaunch never comes back. If it does return, the new tree is still installed
    // and the answer stays ok; it runs from the next start.
    if (settings_.relaunch) relaunch();
    return ok_status();
  }

 private:
  // Starts the new tree's program in place of this process, with the same arguments.
  void relaunch() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    // The kernel separates the arguments with NUL bytes, so splitting there keeps spaces and empty
    // arguments intact.
    for (std::string arg; std::getline(file, arg, '\0');) args.push_back(arg);
    // Goes through the "current" link, which already names the new tree at this point. It replaces
    // the old argv[0], so the copy below starts at index 1.
    const std::string program = (root_ / "current" / kInstalledProgram).string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    // argv only points into `args` and `program`; both must stay alive and unchanged until execv
    // has copied them.
    for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());  // returns only on failure: the old version keeps running
  }

  UpdateSettings settings_;
  HttpClientFactory make_client_;
  std::string running_version_;
  fs::path root_;
};

}  // namespace

const strict_json::Record<UpdaterPlatformPackage>& json_record(strict_json::Tag<UpdaterPlatformPackage>) {
  using R = UpdaterPlatformPackage;
  static const auto record =
      strict_json::Record<R>("UpdaterPlatformPackage").required("url", &R::url).required("signature", &R::signature);
  return record;
}

const strict_json::Record<UpdaterEndpointDocument>& json_record(strict_json::Tag<UpdaterEndpointDocument>) {
  using R = UpdaterEndpointDocument;
  // "notes" and "pubDate" may be absent and then take their defaults; a document without "version"
  // or "platforms" is rejected. The record is built once, on first use.
  static const auto record = strict_json::Record<R>("UpdaterEndpointDocument")
                                 .required("version", &R::version)
                                 .with_default("notes", &R::notes)
                                 .with_default("pubDate", &R::pub_date)
                                 .required("platforms", &R::platforms);
  return record;
}

Result<fs::path> running_install_root() {
  std::error_code error;
  const fs::path program = fs::canonical("/proc/self/exe", error);
  if (error) return fail("the running program cannot be found: " + os_error_text(error));
  // Two levels up from the program is the tree, two more the root:
  // /opt/app/versions/1.1.26/bin/pelk-programmer gives /opt/app/versions/1.1.26 and then /opt/app.
  // The canonical path has the "current" link resolved, so the version folder is visible here.
  const fs::path tree = program.parent_path().parent_path();
  const fs::path root = tree.parent_path().parent_path();
  if (tree.parent_path().filename() != "versions" || !fs::is_symlink(root / "current", error)) {
    return fail(program.string() + " does not run from an installed tree (<root>/versions/<version>/bin)");
  }
  return root;
}

// Everything that can fail on a bad package happens in a staging folder, before either link moves.
// Example: with current 1.1.25 and previous 1.1.24, installing 1.1.26 leaves current 1.1.26 and
// previous 1.1.25, and the closing cleanup removes 1.1.24.
Status install_tree_archive(const fs::path& root, const std::string& version, ByteView archive) {
  if (!is_plain_cache_name_part(version) || version.front() == '.') return fail("invalid version name " + version);
  const fs::path versions = root / "versions";
  std::error_code error;
  fs::create_directories(versions, error);
  if (error) return fail("create " + versions.string() + ": " + os_error_text(error));
  remove_unused_trees(root);

  // Created inside "versions" so that the later rename stays on one file system, which rename(2)
  // requires. mkdtemp replaces the six X characters in this string, so the real folder name is
  // known only after the call.
  std::string staging_template = (versions / (std::string(kStagingPrefix) + version + "-XXXXXX")).string();
  if (::mkdtemp(staging_template.data()) == nullptr) return os_failure("create " + staging_template);
  const fs::path staging = staging_template;
  auto discard = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  if (auto unpacked = unpack_installed_package(archive, staging); !unpacked) {
    discard();
    return fail("unpack: " + unpacked.error());
  }
  // Checked before the swap, so "current" never moves to a tree whose program is missing or not
  // executable.
  if (::access((staging / kInstalledProgram).c_str(), X_OK) != 0) {
    discard();
    return fail(std::string("the package holds no executable ") + kInstalledProgram);
  }
  // The contents must be on the disk before the rename gives them a version name; otherwise a
  // power loss could leave a complete-looking folder with empty files.
  if (auto synced = sync_path(staging); !synced) {
    discard();
    return synced;
  }

  const std::string relative = "versions/" + version;
  const auto current = link_target(root / "current");
  // Refusing the current version keeps the tree in use from being moved aside below. On a first
  // install there is no link, and the comparison is false.
  if (current == relative) {
    discard();
    return fail("version " + version + " is the installed one");
  }
  const fs::path target = versions / version;
  // After the first cleanup, a folder of this name is normally the previous tree. rename(2) cannot
  // replace a folder that has contents, so the old one is moved to a trash name, which the final
  // cleanup deletes.
  if (fs::exists(target, error)) {
    const fs::path trash = versions / (std::string(kTrashPrefix) + version);
    fs::remove_all(trash, error);
    if (::rename(target.c_str(), trash.c_str()) != 0) return os_failure("rename " + target.string());
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    discard();
    return os_failure("rename " + staging.string());
  }
  // Makes the version's name durable before a link refers to it.
  PELK_TRY_STATUS(fsync_folder(versions));
  // "previous" moves first: a kill between the two steps leaves both links on the old tree, which
  // still runs. A first install has no tree to keep, so no "previous" is made.
  if (current) PELK_TRY_STATUS(replace_link(root, "previous", *current));
  PELK_TRY_STATUS(replace_link(root, "current", relative));
  PELK_TRY_STATUS(fsync_folder(root));
  remove_unused_trees(root);
  return ok_status();
}

// Swaps the two links and leaves the trees alone, so a second call undoes the first. Both targets
// are read before either link changes, because the first replacement overwrites the only record of
// the current tree.
Status roll_back_installed_tree(const fs::path& root) {
  const auto current = link_target(root / "current");
  const auto previous = link_target(root / "previous");
  if (!previous) return fail("there is no previous tree to go back to");
  PELK_TRY_STATUS(replace_link(root, "current", *previous));
  if (current) PELK_TRY_STATUS(replace_link(root, "previous", *current));
  return fsync_folder(root);
}

Result<std::unique_ptr<AppUpdater>> make_installed_tree_updater(const UpdateSettings& settings,
                                                                HttpClientFactory make_client,
                                                                std::string running_version) {
  // A configured root takes precedence; the running program's location is examined only when none
  // is set. An error in finding the root is reported before a missing service URL.
  fs::path root = settings.install_root;
  if (root.empty()) {
    auto found = running_install_root();
    if (!found) return std::move(found).take_error();
    root = *found;
  }
  if (settings.base_url.empty()) return fail("no update service is configured");
  return std::unique_ptr<AppUpdater>(
      std::make_unique<InstalledTreeUpdater>(settings, std::move(make_client), std::move(running_version), root));
}

}  // namespace pelk
