// The release package from the user's side: scripts/package packs this build, install.sh
// installs it without root into a temporary home, the installed back end answers, the
// application's self-update brings a second signed version from the loopback update service,
// install.sh puts a third one over it, the README's minisign command verifies the package, and
// --uninstall leaves nothing but the data folder.

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/headless_instance.hpp"
#include "support/temp_dir.hpp"
#include "support/update_service.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing_support::HeadlessInstance;
using testing_support::read_text;
using testing_support::run_tool;
using testing_support::TempDir;
using testing_support::ToolRun;
using testing_support::UpdateService;
using testing_support::update_sign;
using testing_support::write_text;

constexpr const char* kAppId = "com.kestrune.programmer";
constexpr const char* kManifestPath = "/v1/public/tools/corvane/updates/stable/linux-x64/manifest.json";
constexpr const char* kLatestPath = "/v1/public/tools/corvane/updater/stable/latest.json";

std::string project_version() {
  const std::string cache = read_text(fs::path(PELK_BUILD_DIR) / "CMakeCache.txt");
  const std::string key = "CMAKE_PROJECT_VERSION:STATIC=";
  const auto at = cache.find(key);
  if (at == std::string::npos) return "";
  return cache.substr(at + key.size(), cache.find('\n', at) - at - key.size());
}

// Every path under `folder`, relative, folders marked with a trailing "/".
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> paths;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator(); ++it) {
    const bool is_folder = it->is_directory() && !it->is_symlink();
    paths.insert(fs::relative(it->path(), folder).string() + (is_folder ? "/" : ""));
  }
  return paths;
}

// The names in `folder`, dot-files included.
std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) found.insert(entry.path().filename().string());
  return found;
}

ToolRun untar(const fs::path& archive, const fs::path& folder) {
  fs::create_directories(folder);
  return run_tool({"/usr/bin/tar", "-xf", archive.string(), "-C", folder.string()});
}

class InstallPackageTest : public ::testing::Test {
 protected:
  // One package for the whole suite: packing the build is its costly step.
  static void SetUpTestSuite() {
    work_ = new TempDir("pelk-package-");
    const ToolRun packed = run_tool({std::string(PELK_SOURCE_DIR) + "/scripts/package", "--no-build", "--out",
                                     (work_->path() / "out").string(), PELK_BUILD_DIR});
    ASSERT_EQ(packed.status, 0) << packed.output;
    std::string output = packed.output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    package_ = new fs::path(output.substr(output.rfind('\n') + 1));
    ASSERT_EQ(untar(*package_, unpacked()).status, 0);
  }
  static void TearDownTestSuite() {
    delete package_;
    delete work_;
  }

  void SetUp() override { ASSERT_NE(package_, nullptr) << "the package was not built"; }

  static fs::path unpacked() { return work_->path() / "unpacked"; }

  // The version `step` patch releases after this build's.
  static std::string later_version(int step) {
    const std::string version = project_version();
    const auto dot = version.rfind('.');
    return version.substr(0, dot + 1) + std::to_string(std::stoi(version.substr(dot + 1)) + step);
  }

  // The unpacked package again as `version`, packed: another release of the same tree.
  static fs::path release(const std::string& version) {
    const fs::path tree = work_->path() / ("tree-" + version);
    fs::remove_all(tree);
    fs::copy(unpacked(), tree, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::string script = read_text(tree / "install.sh");
    const std::string line = "\nversion=" + project_version() + "\n";
    script.replace(script.find(line), line.size(), "\nversion=" + version + "\n");
    write_text(tree / "install.sh", script);
    const fs::path archive = work_->path() / ("pelk-programmer-" + version + "-linux-x64.tar");
    EXPECT_EQ(run_tool({"/usr/bin/tar", "-cf", archive.string(), "-C", tree.string(), "."}).status, 0);
    return archive;
  }

  // install.sh of the tree in `folder` as the user of the temporary home.
  ToolRun install_sh(const fs::path& folder, std::vector<std::string> args = {}) const {
    std::vector<std::string> command = {"/usr/bin/env", "-u", "XDG_DATA_HOME", "-u", "XDG_CACHE_HOME",
                                        "HOME=" + home().string(), "PATH=/usr/bin:/bin", "/bin/sh",
                                        (folder / "install.sh").string()};
    command.insert(command.end(), args.begin(), args.end());
    return run_tool(command);
  }

  fs::path home() const { return home_.path(); }
  fs::path root() const { return home() / ".local/share/pelk-programmer"; }
  fs::path launcher() const { return home() / ".local/bin/pelk-programmer"; }
  fs::path desktop_entry() const { return home() / ".local/share/applications" / (std::string(kAppId) + ".desktop"); }
  fs::path data_folder() const { return home() / ".local/share" / kAppId; }
  std::string current() const { return fs::read_symlink(root() / "current").string(); }

  // The installed back end beside the launcher's target, on the user's data folder.
  HeadlessInstance installed_headless(const std::vector<std::string>& extra = {}) const {
    const fs::path program = fs::read_symlink(launcher()).parent_path() / "pelk-headless";
    return HeadlessInstance(program.string(), data_folder(), extra);
  }

  // Publishes `package` as application release `version`: the package, the signed manifest
  // that names it and the updater's latest.json.
  void publish_release(UpdateService& service, const std::string& version, const fs::path& package) const {
    const std::string path = "/packages/pelk-programmer-" + version + "-linux-x64.tar";
    service.publish(path, read_text(package));
    const fs::path published = service.root() / path.substr(1);
    const json draft = {{"schemaVersion", 1},
                        {"channel", "stable"},
                        {"platform", "linux-x64"},
                        {"generatedAt", "2026-12-19T12:00:00Z"},
                        {"artifacts",
                         {{"application",
                           {{"id", "app"}, {"kind", "application"}, {"version", version}, {"url", service.url(path)},
                            {"file", published.string()}, {"metadata", json::object()}, {"releaseNotes", ""},
                            {"publishedAt", "2026-12-19"}}},
                          {"programmerFirmware", nullptr}}}};
    write_text(home() / "draft.json", draft.dump());
    service.publish(kManifestPath, update_sign({"manifest", (home() / "draft.json").string()}));
    fs::remove(home() / "draft.json");
    service.publish(kLatestPath, update_sign({"latest", version, service.url(path), published.string()}));
  }

  static TempDir* work_;
  static fs::path* package_;
  TempDir home_{"pelk home-"};  // a blank in the home: the desktop entry must quote its paths
};

TempDir* InstallPackageTest::work_ = nullptr;
fs::path* InstallPackageTest::package_ = nullptr;

TEST_F(InstallPackageTest, FirstInstallCopiesTheTreeAndWritesTheDesktopIntegration) {
  const std::string version = project_version();
  const ToolRun installed = install_sh(unpacked());
  ASSERT_EQ(installed.status, 0) << installed.output;

  EXPECT_EQ(current(), "versions/" + version);
  EXPECT_FALSE(fs::exists(root() / "previous"));
  EXPECT_EQ(listing(root() / "current/"), listing(unpacked()));
  EXPECT_EQ(fs::read_symlink(launcher()), root() / "current/bin/pelk-programmer");
  EXPECT_EQ(::access(launcher().c_str(), X_OK), 0);

  const ToolRun valid = run_tool({"/usr/bin/desktop-file-validate", desktop_entry().string()});
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_NE(read_text(desktop_entry()).find("\nExec=\"" + launcher().string() + "\"\n"), std::string::npos);
  EXPECT_NE(read_text(desktop_entry()).find("\nIcon=" + std::string(kAppId) + "\n"), std::string::npos);
  const fs::path icon = home() / ".local/share/icons/hicolor/scalable/apps" / (std::string(kAppId) + ".svg");
  EXPECT_NE(read_text(icon).find("<svg"), std::string::npos);
  const fs::path metainfo = home() / ".local/share/metainfo" / (std::string(kAppId) + ".metainfo.xml");
  const ToolRun metadata = run_tool({"/usr/bin/appstreamcli", "validate", "--no-net", metainfo.string()});
  EXPECT_EQ(metadata.status, 0) << metadata.output;

  // The udev rule is offered as one command, never installed.
  const std::string driver = (root() / "current/bin/runtime/driver").string();
  EXPECT_NE(installed.output.find("sudo \"" + driver + "/install-udev-rule\" \"" + driver + "/60-pelk-programmer.rules\""),
            std::string::npos)
      << installed.output;
  EXPECT_EQ(::access((driver + "/install-udev-rule").c_str(), X_OK), 0);

  auto host = installed_headless();
  EXPECT_EQ(host.result("transport_status"), "real-linux");
  EXPECT_EQ(host.end(), 0);

  // The same version again renews the integration and keeps the tree.
  fs::remove(desktop_entry());
  const ToolRun again = install_sh(unpacked());
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(fs::exists(desktop_entry()));
  EXPECT_EQ(current(), "versions/" + version);
  EXPECT_EQ(names(root() / "versions"), std::set<std::string>{version});
}

// The application's self-update from the loopback service replaces the tree install.sh made,
// install.sh then installs a third version over it like an update, and --uninstall of the
// installed copy leaves only the data folder.
TEST_F(InstallPackageTest, UpdatesKeepOnePreviousAndUninstallLeavesOnlyTheData) {
  const std::string version = project_version();
  const std::string next = later_version(1);
  const std::string last = later_version(2);
  ASSERT_EQ(install_sh(unpacked()).status, 0);

  UpdateService service;
  publish_release(service, next, release(next));
  const fs::path config = service.write_config({{"relaunch", false}});  // the root: where it runs from
  {
    auto host = installed_headless({"--update-config", config.string()});
    host.result("check_updates");
    host.result("download_update", {{"kind", "application"}, {"version", next}, {"onProgress", "__CHANNEL__:1"}});
    EXPECT_EQ(host.result("update_application", {{"updateId", "app"}, {"onProgress", "__CHANNEL__:2"}}), nullptr);
    EXPECT_EQ(host.end(), 0);
  }
  EXPECT_EQ(current(), "versions/" + next);
  EXPECT_EQ(fs::read_symlink(root() / "previous"), "versions/" + version);
  EXPECT_EQ(installed_headless().result("transport_status"), "real-linux");

  const fs::path third = work_->path() / "third";
  ASSERT_EQ(untar(release(last), third).status, 0);
  const ToolRun installed = install_sh(third);
  ASSERT_EQ(installed.status, 0) << installed.output;
  EXPECT_EQ(current(), "versions/" + last);
  EXPECT_EQ(fs::read_symlink(root() / "previous"), "versions/" + next);
  EXPECT_EQ(names(root() / "versions"), (std::set<std::string>{next, last}));
  EXPECT_EQ(fs::read_symlink(launcher()), root() / "current/bin/pelk-programmer");

  ASSERT_TRUE(fs::exists(data_folder() / "corvane-updates"));
  std::set<std::string> kept = {".local/", ".local/share/"};
  for (const auto& path : listing(data_folder())) kept.insert((fs::path(".local/share") / kAppId / path).string());
  kept.insert(".local/share/" + std::string(kAppId) + "/");
  const ToolRun removed = install_sh(root() / "current", {"--uninstall"});
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(listing(home()), kept);
}

// The README's command verifies the package with Debian's minisign and the release key that
// update-sign prints, and refuses the package once a byte of it changed.
TEST_F(InstallPackageTest, ReadmeMinisignCommandVerifiesThePackageAndRefusesAChangedOne) {
  std::ifstream readme(fs::path(PELK_SOURCE_DIR) / "README.md");
  std::string command;
  for (std::string line; std::getline(readme, line);) {
    const auto start = line.find_first_not_of(' ');
    if (start != std::string::npos && line.compare(start, 11, "minisign -V") == 0) command = line.substr(start);
  }
  ASSERT_FALSE(command.empty()) << "README.md shows no minisign command";
  const std::string key = json::parse(update_sign({"keys"}))["minisignPublicKey"];
  const std::string documented = "pelk-programmer-1.1.25-linux-x64.tar";
  command.replace(command.find(documented), documented.size(), package_->filename().string());
  command.replace(command.find("<key>"), 5, key);

  const auto verify = [&] { return run_tool({"/bin/sh", "-c", "cd \"$1\" && " + command, "sh", package_->parent_path().string()}); };
  const ToolRun good = verify();
  EXPECT_EQ(good.status, 0) << command << "\n" << good.output;
  EXPECT_NE(good.output.find("Signature and comment signature verified"), std::string::npos) << good.output;

  const std::string original = read_text(*package_);
  std::string changed = original;
  changed[changed.size() / 3] ^= 0x01;
  write_text(*package_, changed);
  const ToolRun bad = verify();
  write_text(*package_, original);
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.output.find("Signature verification failed"), std::string::npos) << bad.output;
}

// What belongs to someone else is never replaced, and a refused install writes nothing.
TEST_F(InstallPackageTest, RefusesAForeignRootOrLauncherAndWritesNothing) {
  const fs::path foreign_root = home() / "Documents";
  fs::create_directories(foreign_root);
  write_text(foreign_root / "notes.txt", "mine");
  const ToolRun into_folder = install_sh(unpacked(), {"--root", foreign_root.string()});
  EXPECT_EQ(into_folder.status, 1);
  EXPECT_NE(into_folder.output.find(foreign_root.string() + " holds other files"), std::string::npos) << into_folder.output;
  EXPECT_EQ(names(foreign_root), std::set<std::string>{"notes.txt"});

  fs::create_directories(launcher().parent_path());
  write_text(launcher(), "#!/bin/sh\n");
  const ToolRun over_launcher = install_sh(unpacked());
  EXPECT_EQ(over_launcher.status, 1);
  EXPECT_NE(over_launcher.output.find(launcher().string() + " exists"), std::string::npos) << over_launcher.output;
  EXPECT_EQ(read_text(launcher()), "#!/bin/sh\n");
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_FALSE(fs::exists(desktop_entry()));

  EXPECT_EQ(install_sh(unpacked(), {"--uninstall"}).status, 1);  // nothing installed there
}

// A package without one of its files is refused before anything is written; an install that
// fails half-way (here: a file where the menu's folder belongs) can be repeated, and
// --uninstall then removes everything both runs wrote.
TEST_F(InstallPackageTest, IncompletePackagesAndFailedInstalls) {
  const fs::path broken = work_->path() / "broken";
  fs::remove_all(broken);
  fs::copy(unpacked(), broken, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::remove(broken / "share/applications" / (std::string(kAppId) + ".desktop"));
  const ToolRun refused = install_sh(broken);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("has no share/applications/" + std::string(kAppId) + ".desktop"), std::string::npos)
      << refused.output;
  EXPECT_EQ(listing(home()), std::set<std::string>{});

  fs::create_directories(home() / ".local/share");
  write_text(home() / ".local/share/applications", "");
  EXPECT_NE(install_sh(unpacked()).status, 0);
  fs::remove(home() / ".local/share/applications");
  const ToolRun repeated = install_sh(unpacked());
  ASSERT_EQ(repeated.status, 0) << repeated.output;
  EXPECT_TRUE(fs::exists(desktop_entry()));
  const ToolRun removed = install_sh(unpacked(), {"--uninstall"});
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(listing(home()), (std::set<std::string>{".local/", ".local/share/"}));  // made by the test
}

}  // namespace
}  // namespace pelk
