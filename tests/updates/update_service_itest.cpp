// The update commands through pelk-headless against the loopback HTTPS update service: the
// check, the download with its cache files and cancel, and the self-update of an installed
// tree in a temporary folder.

#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/headless_instance.hpp"
#include "support/temp_dir.hpp"
#include "support/update_service.hpp"
#include "updates/installed_tree.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing_support::HeadlessInstance;
using testing_support::read_text;
using testing_support::run_tool;
using testing_support::TempDir;
using testing_support::UpdateService;
using testing_support::update_sign;
using testing_support::write_text;

constexpr const char* kManifestPath = "/v1/public/tools/corvane/updates/stable/linux-x64/manifest.json";
constexpr const char* kLatestPath = "/v1/public/tools/corvane/updater/stable/latest.json";
constexpr const char* kAppPath = "/packages/app-1.1.26.tar";
constexpr const char* kFirmwarePath = "/packages/fw-1.0.5.bin";

// A tree whose program prints its version, with `padding` bytes of data beside it.
std::string tree_archive(const fs::path& work, const std::string& version, std::size_t padding) {
  const fs::path tree = work / ("tree-" + version);
  fs::create_directories(tree / "bin");
  fs::create_directories(tree / "share");
  write_text(tree / "bin/pelk-programmer", "#!/bin/sh\necho " + version + "\n");
  // The program must be executable for its owner, since the tests run it from the installed tree.
  // The archive carries this mode along.
  fs::permissions(tree / "bin/pelk-programmer", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // A fixed seed gives the same bytes on every run. The padding is rounded up to whole files of
  // 65536 bytes: 4 << 20 gives 64 files, and 0 gives none.
  std::mt19937 random(7);
  for (std::size_t i = 0; i * 65536 < padding; ++i) {
    std::string data(65536, '\0');
    for (char& c : data) c = static_cast<char>(random());
    write_text(tree / "share" / ("data" + std::to_string(i)), data);
  }
  const fs::path archive = work / ("tree-" + version + ".tar");
  // Archiving "." from inside the tree keeps the work folder's own name out of the entries, so
  // they start at the tree's root.
  EXPECT_EQ(run_tool({"/usr/bin/tar", "-cf", archive.string(), "-C", tree.string(), "."}).status, 0);
  return read_text(archive);
}

// Runs the program through the "current" link, so its output tells which version is active. A
// failed run gives a text that equals no version, and the comparison then shows the output.
std::string run_installed(const fs::path& root) {
  const auto run = run_tool({(root / "current" / kInstalledProgram).string()});
  return run.status == 0 ? run.output : "not runnable: " + run.output;
}

// Sets up a published 1.1.26, an installed 1.1.25 and an empty data folder for each test. Tests
// change what the service publishes or how it answers, then drive one or more headless processes
// and look at their replies, the cache folder and the installed tree.
class UpdateServiceTest : public ::testing::Test {
 protected:
  // The packages are published before the manifest and the updater record are signed, because the
  // signing tool is given their files under the service's folder.
  void SetUp() override {
    app_package_ = tree_archive(work_.path(), "1.1.26", 4 << 20);
    service_.publish(kAppPath, app_package_);
    service_.publish(kFirmwarePath, std::string(4096, '\x5A'));
    publish_manifest();
    // Adding 1 to the path skips its leading slash. Joined with the slash, an absolute path would
    // replace the service's folder instead of extending it.
    service_.publish(kLatestPath, update_sign({"latest", "1.1.26", service_.url(kAppPath), (service_.root() / (kAppPath + 1)).string()}));
    ASSERT_TRUE(install_tree_archive(root(), "1.1.25", as_bytes(tree_archive(work_.path(), "1.1.25", 0))));
    // Relaunching is off so that the process stays and can answer after an install.
    config_ = service_.write_config({{"installRoot", root().string()}, {"relaunch", false}});
  }

  // The manifest as update-sign signs it, with `change` applied to the draft first.
  json signed_manifest(const std::function<void(json&)>& change = {}) {
    json draft = {{"schemaVersion", 1},
                  {"channel", "stable"},
                  {"platform", "linux-x64"},
                  {"generatedAt", "2026-12-19T12:00:00Z"},
                  {"artifacts",
                   {{"application",
                     {{"id", "app"}, {"kind", "application"}, {"version", "1.1.26"}, {"url", service_.url(kAppPath)},
                      {"file", (service_.root() / (kAppPath + 1)).string()}, {"metadata", json::object()},
                      {"releaseNotes", "新版本"}, {"publishedAt", "2026-12-19"}}},
                    {"programmerFirmware",
                     {{"id", "fw"}, {"kind", "programmer-firmware"}, {"version", "1.0.5"},
                      {"url", service_.url(kFirmwarePath)}, {"file", (service_.root() / (kFirmwarePath + 1)).string()},
                      {"metadata", {{"imageFormat", "raw-bin"}, {"vid", "16C0"}, {"pid", "05DF"}}},
                      {"releaseNotes", ""}, {"publishedAt", ""}}}}}};
    // A change made here is signed along with the rest, so the result is a well-signed manifest
    // with unusual contents. To break a signature, a test edits the returned JSON instead.
    if (change) change(draft);
    write_text(work_.path() / "draft.json", draft.dump());
    return json::parse(update_sign({"manifest", (work_.path() / "draft.json").string()}));
  }

  // Publishes the JSON exactly as given, without signing it again. The form without arguments
  // signs a new manifest from the files published at that moment.
  void publish_manifest(const json& manifest) { service_.publish(kManifestPath, manifest.dump()); }
  void publish_manifest() { publish_manifest(signed_manifest()); }

  // Each call starts a separate process on the same data folder and configuration. Cached packages
  // therefore carry over from one process to the next, while a process has to make its own check
  // before it can install.
  HeadlessInstance headless() { return HeadlessInstance(data_.path(), {"--update-config", config_.string()}); }

  fs::path root() const { return work_.path() / "install-root"; }
  fs::path cache() const { return data_.path() / "corvane-updates"; }

  // The cache's file names in order, a download's temporary file as "(temporary)".
  std::vector<std::string> cache_files() const {
    // With an error code, a cache folder that does not exist yet gives an empty list and not an
    // exception.
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(cache(), error)) {
      const std::string name = entry.path().filename().string();
      // A temporary name is ".tmp" and six more characters, ten in all. The varying part is
      // replaced so that tests can compare whole lists.
      names.push_back(name.size() == 10 && name.rfind(".tmp", 0) == 0 ? "(temporary)" : name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir work_{"pelk-update-work-"};
  TempDir data_{"pelk-update-data-"};
  UpdateService service_;
  // The published application package, kept to compare with what a download leaves in the cache.
  std::string app_package_;
  fs::path config_;
};

TEST_F(UpdateServiceTest, CheckOffersTheNewerApplicationAndFirmware) {
  auto host = headless();
  const json result = host.result("check_updates");
  EXPECT_EQ(result["currentAppVersion"], "1.1.25");
  EXPECT_GT(result["checkedAt"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(result["warnings"], json::array());
  EXPECT_EQ(result["latest"]["application"]["version"], "1.1.26");
  EXPECT_EQ(result["latest"]["programmer-firmware"]["version"], "1.0.5");  // no programmer: offered
  EXPECT_EQ(result["manifest"]["artifacts"]["devicePackage"], nullptr);
}

// A programmer on WinUSB, simulated by the tool simulator, whose controller and application
// firmware report the versions given.
class UpdateCheckWithProgrammer : public UpdateServiceTest {
 protected:
  HeadlessInstance headless_with_programmer(const std::string& controller, const std::string& image,
                                            const json& knobs = json::object()) {
    // The state and node files are written before the process starts, and their paths are passed
    // in its environment. A second call in the same test overwrites them.
    write_text(work_.path() / "state.json",
               json{{"programmer", {{"controllerFirmware", controller}, {"applicationImage", image}}}, {"knobs", knobs}}.dump());
    write_text(work_.path() / "nodes.json",
               json::array({{{"instanceId", "USB\\VID_16C0&PID_05DF&MI_03\\SIM-WINUSB"}, {"deviceClass", "USBDevice"},
                             {"usbSerial", "pelk-00112233445566778899aabb"}}})
                   .dump());
    fs::create_directories(work_.path() / "runtime-dir");
    // The tool folder points to the simulator, and the runtime folder is one of the test's own,
    // apart from that of the user's session.
    return HeadlessInstance(data_.path(), {"--update-config", config_.string()},
                            {{"PELK_TOOL_DIR", std::string(PELK_BUILD_DIR) + "/sim/runtime"},
                             {"PELK_SIM_STATE", (work_.path() / "state.json").string()},
                             {"PELK_DEVICE_NODES", (work_.path() / "nodes.json").string()},
                             {"PELK_SIM_ARGV_LOG", (work_.path() / "argv.jsonl").string()},
                             {"XDG_RUNTIME_DIR", (work_.path() / "runtime-dir").string()}});
  }
};

TEST_F(UpdateCheckWithProgrammer, TheFirmwareOfferFollowsTheApplicationFirmwareVersion) {
  // Published is 1.0.5, and the controller versions pull the other way on purpose. Going by
  // controller 3.0.0 would withhold the first offer, and going by 0.9.0 would make the second, so
  // the results show that the application's version decides.
  const struct {
    const char* name;
    const char* controller;
    const char* image;
    bool offered;
  } cases[] = {
      {"an older application under a newer controller", "PELK-CTL, 3.0.0", "APP 1.0.4", true},
      {"the published application under an older controller", "PELK-CTL, 0.9.0", "APP 1.0.5", false},
      {"a newer application", "PELK-CTL, 0.9.0", "APP 1.0.6", false},
  };
  for (const auto& c : cases) {
    auto host = headless_with_programmer(c.controller, c.image);
    const json result = host.result("check_updates");
    EXPECT_EQ(result["warnings"], json::array()) << c.name;
    EXPECT_EQ(result["latest"].contains("programmer-firmware"), c.offered) << c.name << ": " << result["latest"];
  }
}

TEST_F(UpdateCheckWithProgrammer, WhileADeviceOperationRunsTheFirmwareIsLeftOutAndTheCheckSaysSo) {
  // The hang knob keeps the simulated tool from finishing, so the device operation is still
  // running when the check is made.
  auto host = headless_with_programmer("PELK-CTL, 3.0.0", "APP 1.0.4", {{"hang", true}});
  // Sent without waiting for the reply, which comes only after the operation is cancelled below.
  const int busy = host.send("read_offline_packages", {{"deviceId", "USB\\VID_16C0&PID_05DF&MI_03\\SIM-WINUSB"}});
  // The simulator's argument log appears once a tool has been called, which shows that the
  // operation has begun. The wait is at most 1000 times 10 ms, or ten seconds; without it the
  // check could come first.
  for (int i = 0; i < 1000 && !fs::exists(work_.path() / "argv.jsonl"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const json result = host.result("check_updates");
  EXPECT_EQ(result["warnings"], json::array({"设备操作正在运行，本次检查未比较烧录器固件版本"}));
  EXPECT_FALSE(result["latest"].contains("programmer-firmware")) << "never offered on a guess";
  EXPECT_TRUE(result["latest"].contains("application"));
  // Ends the hanging operation. The cancel answers true, and the interrupted request gets its own
  // reply with the error.
  EXPECT_EQ(host.result("cancel_operation"), true);
  EXPECT_EQ(host.reply(busy)["error"], "CANCELLED");
}

TEST_F(UpdateServiceTest, RefusedManifestsGiveTheirWarning) {
  json changed_metadata = signed_manifest();
  // Edited after signing: the manifest still states the digest of the old metadata, so the digest
  // check reports it and not the signature check.
  changed_metadata["artifacts"]["programmerFirmware"]["metadata"]["vid"] = "16C1";
  json other_key = signed_manifest();
  other_key["artifacts"]["application"]["keyId"] = "pelk-else-key-2026b";
  json changed_signature = signed_manifest();
  // The version is covered by the signature but is not part of the metadata, so this edit gets
  // past the metadata digest and fails at the signature.
  changed_signature["artifacts"]["application"]["version"] = "1.1.27";
  // The first three cases were edited after signing. The others are changed in the draft and then
  // signed, so their signatures hold and the refusal must come from the schema, channel, platform
  // or slot.
  const struct {
    const char* name;
    json manifest;
    const char* warning;
  } cases[] = {
      {"metadata byte", changed_metadata, "更新 metadata 摘要不匹配"},
      {"other key", other_key, "更新公钥未配置或 keyId 不受信任"},
      {"signed version", changed_signature, "更新包签名校验失败"},
      {"schema 2", signed_manifest([](json& d) { d["schemaVersion"] = 2; }), "更新清单版本、渠道或平台不匹配"},
      {"beta", signed_manifest([](json& d) { d["channel"] = "beta"; }), "更新清单版本、渠道或平台不匹配"},
      {"windows", signed_manifest([](json& d) { d["platform"] = "win32-x64"; }), "更新清单版本、渠道或平台不匹配"},
      {"wrong slot", signed_manifest([](json& d) { d["artifacts"]["application"]["kind"] = "programmer-firmware"; }),
       "更新清单中的 application 制品类型不匹配"},
  };
  // One process makes all the checks, so each answer must reflect the manifest just published and
  // keep nothing from the case before.
  auto host = headless();
  for (const auto& c : cases) {
    publish_manifest(c.manifest);
    const json result = host.result("check_updates");
    EXPECT_EQ(result["warnings"], json::array({c.warning})) << c.name;
    EXPECT_EQ(result["manifest"], nullptr) << c.name;
    EXPECT_EQ(result["latest"], json::object()) << c.name;
  }
  service_.publish(kManifestPath, "{\"schemaVersion\":1");
  // The parser's own explanation follows this prefix, so the test fixes only the start.
  EXPECT_EQ(host.result("check_updates")["warnings"][0].get<std::string>().rfind("更新清单格式无效：", 0), 0u);

  // A valid manifest without artifacts is no refusal: the answer carries a warning, yet it also
  // returns the manifest, unlike the cases above.
  publish_manifest(signed_manifest([](json& d) { d["artifacts"] = {{"devicePackage", nullptr}}; }));
  const json empty = host.result("check_updates");
  EXPECT_EQ(empty["warnings"], json::array({"更新服务器尚未发布可用的 stable 制品，请确认版本已完成离线签名、审批和激活。"}));
  EXPECT_NE(empty["manifest"], nullptr);
}

TEST_F(UpdateServiceTest, HttpFailuresAndPlainHttp) {
  auto host = headless();
  // This good check confirms a manifest, which the download after the failed check relies on.
  host.result("check_updates");
  service_.set_knobs({{kManifestPath, {{"status", 404}}}});
  const json result = host.result("check_updates");
  EXPECT_EQ(result["warnings"], json::array({"检查更新失败：HTTP 404 Not Found"}));
  EXPECT_EQ(result["manifest"], nullptr);
  // The manifest of the earlier check stays confirmed.
  EXPECT_EQ(host.result("download_update", {{"kind", "programmer-firmware"}, {"version", "1.0.5"}, {"onProgress", "__CHANNEL__:1"}})["updateId"], "fw");

  // This service speaks plain HTTP. The second process gets the same settings with only the base
  // address changed, so the missing TLS is what makes its check fail.
  UpdateService plain(false);
  plain.publish(kManifestPath, signed_manifest().dump());
  const auto config = work_.path() / "plain.json";
  json settings = json::parse(read_text(config_));
  settings["baseUrl"] = plain.base_url();
  write_text(config, settings.dump());
  HeadlessInstance plain_host(data_.path(), {"--update-config", config.string()});
  const std::string warning = plain_host.result("check_updates")["warnings"][0];
  EXPECT_EQ(warning.rfind("检查更新失败：", 0), 0u) << warning;
  // The service would have answered 200 with a well-formed manifest. The warning must therefore
  // tell of a failed connection and not of a status.
  EXPECT_NE(warning, "检查更新失败：HTTP 200 OK");
}

TEST_F(UpdateServiceTest, DownloadStreamsProgressAndLeavesPackageAndCompanions) {
  auto host = headless();
  host.result("check_updates");
  EXPECT_EQ(host.result("cancel_update"), true);  // forgotten: a download clears the flag first
  const json package = host.result("download_update", {{"kind", "application"}, {"version", "1.1.26"}, {"onProgress", "__CHANNEL__:1"}});
  EXPECT_EQ(package["updateId"], "app");
  EXPECT_EQ(package["path"], (cache() / "app-1.1.26").string());
  EXPECT_EQ(package["verified"], true);
  EXPECT_EQ(read_text(cache() / "app-1.1.26"), app_package_);
  EXPECT_TRUE(fs::exists(cache() / "app-1.1.26.json"));
  EXPECT_TRUE(fs::exists(cache() / "app-1.1.26.sig"));
  const auto progress = host.channel_messages(1);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front()["phase"], "downloading");
  EXPECT_EQ(progress.back()["phase"], "completed");
  EXPECT_EQ(progress.back()["progress"], 100);
  EXPECT_EQ(progress.back()["bytesDownloaded"], app_package_.size());

  // A firmware package gets the extension for its image format and a JSON companion, but no .sig
  // file; that one goes with the application package.
  const json firmware = host.result("download_update", {{"kind", "programmer-firmware"}, {"version", "1.0.5"}, {"onProgress", "__CHANNEL__:2"}});
  EXPECT_EQ(firmware["path"], (cache() / "fw-1.0.5.bin").string());
  const auto companion = json::parse(read_text(cache() / "fw-1.0.5.bin.json"));
  EXPECT_EQ(companion["metadata"]["imageFormat"], "raw-bin");
  EXPECT_FALSE(fs::exists(cache() / "fw-1.0.5.bin.sig"));

  // The kind must match exactly; here one trailing space is enough for a refusal.
  EXPECT_EQ(host.error("download_update", {{"kind", "application "}, {"version", "1.1.26"}, {"onProgress", "__CHANNEL__:3"}}), "更新类型不可用");
  EXPECT_EQ(host.error("download_update", {{"kind", "application"}, {"version", "1.1.27"}, {"onProgress", "__CHANNEL__:4"}}),
            "请求的更新版本不是清单中的版本");
}

TEST_F(UpdateServiceTest, DownloadRefusals) {
  auto host = headless();
  // Each call takes its own channel number, so the progress records of one attempt do not mix with
  // those of another.
  const auto download_firmware = [&](int channel) {
    return host.error("download_update", {{"kind", "programmer-firmware"}, {"version", "1.0.5"}, {"onProgress", "__CHANNEL__:" + std::to_string(channel)}});
  };
  // No check yet: the download fetches the manifest itself.
  service_.set_knobs({{kFirmwarePath, {{"status", 503}}}});
  EXPECT_EQ(download_firmware(1), "下载更新失败：HTTP 503 Service Unavailable");
  EXPECT_FALSE(fs::exists(cache() / "fw-1.0.5.bin"));

  // Without a Content-Length the answer does not announce its 5000 bytes, so the excess over the
  // manifest's 4096 shows only while the body arrives.
  service_.set_knobs({{kFirmwarePath, {{"noContentLength", true}}}});
  service_.publish(kFirmwarePath, std::string(5000, '\x5A'));  // longer than the manifest's size
  EXPECT_EQ(download_firmware(2), "更新包大小或 SHA-256 不匹配");
  EXPECT_FALSE(fs::exists(cache() / "fw-1.0.5.bin"));
  const auto progress = host.channel_messages(2);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["totalBytes"], 4096);
  // The percentage stops at 100. Worked out from 5000 of 4096 bytes it would be 122.
  EXPECT_EQ(progress.back()["progress"], 100);

  // 299 counts as success like any other 2xx status, so the failure reported is the digest and not
  // the HTTP status.
  service_.set_knobs({{kFirmwarePath, {{"status", 299}}}});
  service_.publish(kFirmwarePath, std::string(4095, '\x5A') + "Y");  // same size, other digest
  EXPECT_EQ(download_firmware(3), "更新包大小或 SHA-256 不匹配");
  EXPECT_FALSE(fs::exists(cache() / "fw-1.0.5.bin"));

  // The connection breaks after 1000 of the 4096 bytes. The text comes from the transport, so the
  // test asks only that there is an error.
  service_.set_knobs({{kFirmwarePath, {{"abortAfter", 1000}, {"chunkSize", 500}}}});
  service_.publish(kFirmwarePath, std::string(4096, '\x5A'));
  EXPECT_FALSE(download_firmware(4).empty());

  // Clearing the knobs lets one download succeed. The package it leaves in the cache is what the
  // last checks of this test compare with.
  service_.set_knobs(json::object());
  EXPECT_TRUE(host.call("download_update", {{"kind", "programmer-firmware"}, {"version", "1.0.5"}, {"onProgress", "__CHANNEL__:5"}})["ok"]);

  // The signature covers this address and the check accepts the manifest. The refusal comes at the
  // download, because the address is not on the update service's host and port.
  publish_manifest(signed_manifest([](json& d) { d["artifacts"]["programmerFirmware"]["url"] = "https://127.0.0.2:1/fw.bin"; }));
  host.result("check_updates");
  EXPECT_EQ(download_firmware(6), "更新下载地址不受信任");
  publish_manifest(signed_manifest([](json& d) { d["artifacts"]["programmerFirmware"]["metadata"]["imageFormat"] = "Intel-HEX"; }));
  host.result("check_updates");
  EXPECT_EQ(download_firmware(7), "固件 imageFormat 不受支持");
  // Used in a file name, this id would lead out of the cache folder.
  publish_manifest(signed_manifest([](json& d) { d["artifacts"]["programmerFirmware"]["id"] = "../fw"; }));
  host.result("check_updates");
  EXPECT_EQ(download_firmware(8), "更新包 id 或版本不能作为缓存文件名");

  // Size and digest right, but no image for the programmer's window: refused and its bytes
  // deleted; the package proven by the download above stays as it was.
  service_.publish(kFirmwarePath, std::string(0x74001, '\x5A'));
  // Signs again after the larger image was published, so size and digest match it. At 0x74001
  // bytes it is one byte over the limit, and the image check is what refuses it.
  publish_manifest();
  host.result("check_updates");
  EXPECT_EQ(download_firmware(9), "固件映像长度超过 0x74000 或为空");
  EXPECT_EQ(read_text(cache() / "fw-1.0.5.bin"), std::string(4096, '\x5A'));
  EXPECT_EQ(cache_files(), (std::vector<std::string>{"fw-1.0.5.bin", "fw-1.0.5.bin.json"}));
}

TEST_F(UpdateServiceTest, CancelStopsAThrottledDownloadAndRemovesTheFile) {
  auto host = headless();
  host.result("check_updates");
  // The package holds over 4 MiB, so pieces of 16384 bytes make more than 256 of them, each held
  // back by the delay. That leaves time to cancel midway.
  service_.set_knobs({{kAppPath, {{"chunkSize", 16384}, {"delay", 0.05}}}});
  // Sent without waiting, because the cancel has to reach the process while this request is still
  // open.
  const int id = host.send("download_update", {{"kind", "application"}, {"version", "1.1.26"}, {"onProgress", "__CHANNEL__:1"}});
  // The first progress record shows that the download is under way. Cancelling earlier could have
  // no effect, since a download clears the flag when it starts.
  ASSERT_TRUE(host.wait_for_channel_message(1));
  // The body goes into a temporary file of the cache, never under the package's name.
  EXPECT_EQ(cache_files(), (std::vector<std::string>{"(temporary)"}));
  EXPECT_EQ(host.result("cancel_update"), true);
  const json reply = host.reply(id);
  // The cancelled request gets its own error reply, apart from the true that the cancel itself
  // returned.
  EXPECT_EQ(reply["error"], "UPDATE_CANCELLED");
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(UpdateServiceTest, ProgressRecordsFollowThePercentageNotEveryPiece) {
  auto host = headless();
  host.result("check_updates");
  service_.set_knobs({{kAppPath, {{"chunkSize", 1024}}}});  // four thousand pieces
  host.result("download_update", {{"kind", "application"}, {"version", "1.1.26"}, {"onProgress", "__CHANNEL__:1"}});
  const auto progress = host.channel_messages(1);
  ASSERT_GE(progress.size(), 2u);
  const std::uint64_t elapsed = progress.back()["elapsedMs"];
  // Allows one record for each percentage from 0 to 100, one for every 100 ms and two to spare. A
  // download of 500 ms may thus give 101 + 5 + 2 = 108 records, far fewer than the four thousand
  // pieces.
  EXPECT_LE(progress.size(), 101 + elapsed / 100 + 2) << "records: " << progress.size() << ", ms: " << elapsed;
  int last = -1;
  // Leaves out the final record, which has the phase "completed". Starting from -1 lets a first
  // percentage of 0 pass.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["phase"], "downloading");
    EXPECT_GE(progress[i]["progress"].get<int>(), last);
    last = progress[i]["progress"];
  }
  // The last "downloading" record already reaches 100, before the completed one.
  EXPECT_EQ(last, 100);
}

TEST_F(UpdateServiceTest, AKilledDownloadLeavesTheProvenPackageWholeAndTheNextStartClearsIt) {
  {
    // This process ends with the block. Its finished package and companions stay in the cache for
    // the next process to download over.
    auto host = headless();
    host.result("check_updates");
    host.result("download_update", {{"kind", "application"}, {"version", "1.1.26"}, {"onProgress", "__CHANNEL__:1"}});
  }
  const std::string companion = read_text(cache() / "app-1.1.26.json");
  // Slows the second download so that the kill comes while the body is still arriving.
  service_.set_knobs({{kAppPath, {{"chunkSize", 16384}, {"delay", 0.05}}}});
  {
    auto host = headless();
    host.result("check_updates");
    host.send("download_update", {{"kind", "application"}, {"version", "1.1.26"}, {"onProgress", "__CHANNEL__:1"}});
    ASSERT_TRUE(host.wait_for_channel_message(1));
    // The process gets no chance to clean up, so its temporary file stays. Waiting for its end
    // makes sure that nothing is written while the files are compared.
    host.process().kill_now();
    host.process().wait();
  }
  EXPECT_EQ(read_text(cache() / "app-1.1.26"), app_package_);  // never truncated under its name
  EXPECT_EQ(read_text(cache() / "app-1.1.26.json"), companion);
  EXPECT_EQ(cache_files(), (std::vector<std::string>{"(temporary)", "app-1.1.26", "app-1.1.26.json", "app-1.1.26.sig"}));

  // A start removes a download's temporary file once it has lain unchanged long enough.
  for (const auto& entry : fs::directory_iterator(cache())) {
    if (entry.path().filename().string().rfind(".tmp", 0) == 0) {
      // Sets the file's time back by an hour instead of waiting for it to grow old.
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
  auto host = headless();
  // No download is running here. The call is made for its reply, by which time the new process
  // must have cleared the old file.
  host.result("cancel_update");
  EXPECT_EQ(cache_files(), (std::vector<std::string>{"app-1.1.26", "app-1.1.26.json", "app-1.1.26.sig"}));
}

TEST_F(UpdateServiceTest, TwoInstancesDownloadingAtOnceEachAnswerAWholePackage) {
  // Slows both downloads enough for them to overlap. The two processes share one data folder and
  // so write the same package name.
  service_.set_knobs({{kAppPath, {{"chunkSize", 16384}, {"delay", 0.004}}}});
  auto first = headless();
  auto second = headless();
  first.result("check_updates");
  second.result("check_updates");
  const auto args = [](int channel) {
    return json{{"kind", "application"}, {"version", "1.1.26"}, {"onProgress", "__CHANNEL__:" + std::to_string(channel)}};
  };
  const int first_id = first.send("download_update", args(1));
  // The second starts when the first has most of the body: rewriting the package in place, the
  // first would answer a file whose middle the second had emptied.
  ASSERT_TRUE(first.wait_for_channel(1, [&](const std::vector<json>& messages) {
    // Sixty per cent in whole numbers: bytes times 10 against size times 6. The empty test comes
    // first because there is no last message before the first record arrives.
    return !messages.empty() && messages.back()["bytesDownloaded"].get<std::uint64_t>() * 10 >= app_package_.size() * 6;
  }));
  const int second_id = second.send("download_update", args(2));
  const json first_reply = first.reply(first_id);
  ASSERT_EQ(first_reply["ok"], true) << first_reply;
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of package bytes.
  EXPECT_TRUE(read_text(cache() / "app-1.1.26") == app_package_) << "the first answered other bytes";
  const json second_reply = second.reply(second_id);
  ASSERT_EQ(second_reply["ok"], true) << second_reply;
  EXPECT_TRUE(read_text(cache() / "app-1.1.26") == app_package_) << "the second answered other bytes";
  // Both downloads end under the same three names, and neither leaves a temporary file behind.
  EXPECT_EQ(cache_files(), (std::vector<std::string>{"app-1.1.26", "app-1.1.26.json", "app-1.1.26.sig"}));
}

// Starts each test with 1.1.26 already in the cache, downloaded by a process that has ended. A
// test's own process has the files but no confirmed manifest until it checks.
class SelfUpdateTest : public UpdateServiceTest {
 protected:
  void SetUp() override {
    UpdateServiceTest::SetUp();
    auto host = headless();
    host.result("check_updates");
    host.result("download_update", {{"kind", "application"}, {"version", "1.1.26"}, {"onProgress", "__CHANNEL__:1"}});
  }

  // Makes a check first, because an install is refused in a process without one. The error
  // returned is then that of the condition under test.
  std::string update_error(HeadlessInstance& host) {
    host.result("check_updates");
    return host.error("update_application", {{"updateId", "app"}, {"onProgress", "__CHANNEL__:9"}});
  }
};

TEST_F(SelfUpdateTest, InstallsTheDownloadedTreeWhichThenRunsTheNewVersion) {
  EXPECT_EQ(run_installed(root()), "1.1.25\n");
  auto host = headless();
  host.result("check_updates");
  // Success is answered with null, not with true or a record.
  EXPECT_EQ(host.result("update_application", {{"updateId", "app"}, {"onProgress", "__CHANNEL__:2"}}), nullptr);
  EXPECT_EQ(run_installed(root()), "1.1.26\n");
  // The link is relative, so it stays valid if the whole install folder is moved. The replaced
  // version stays on disk for rolling back.
  EXPECT_EQ(fs::read_symlink(root() / "previous"), "versions/1.1.25");
  const auto progress = host.channel_messages(2);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0]["phase"], "downloading");
  EXPECT_EQ(progress[1]["phase"], "restarting");
}

// With relaunching on, the new tree's program takes the place of the process that installed it.
TEST_F(SelfUpdateTest, RelaunchStartsTheNewVersionInPlace) {
  // The configuration is changed before the process starts, as it is passed on the command line.
  json settings = json::parse(read_text(config_));
  settings["relaunch"] = true;
  write_text(config_, settings.dump());
  auto host = headless();
  host.result("check_updates");
  // No reply is awaited, since the new program takes over the process. The output is read to its
  // end instead.
  host.send("update_application", {{"updateId", "app"}, {"onProgress", "__CHANNEL__:1"}});
  std::vector<std::string> lines;
  while (auto line = host.process().read_line()) lines.push_back(*line);
  // The program replaces the process in place, so this is the exit status of the new version's
  // script.
  EXPECT_EQ(host.process().wait(), 0);
  ASSERT_FALSE(lines.empty());
  // Earlier lines may be replies of the old program, so only the last one is compared.
  EXPECT_EQ(lines.back(), "1.1.26");  // printed by versions/1.1.26/bin/pelk-programmer
  EXPECT_EQ(run_installed(root()), "1.1.26\n");
}

TEST_F(SelfUpdateTest, RefusalsLeaveTheTreeUnchanged) {
  auto host = headless();
  EXPECT_EQ(host.error("update_application", {{"updateId", "app"}, {"onProgress", "__CHANNEL__:1"}}),
            "应用更新清单已过期，请重新检查更新");  // no check in this process

  const std::string package = read_text(cache() / "app-1.1.26");
  std::string changed = package;
  // Flips one bit in the middle. The size stays the same, so only the digest can show the change.
  changed[changed.size() / 2] ^= 0x01;
  write_text(cache() / "app-1.1.26", changed);
  EXPECT_EQ(update_error(host), "缓存的应用更新包 SHA-256 校验失败，请重新下载");
  // Each damaged file is put back before the next case, so that one thing at a time is wrong.
  write_text(cache() / "app-1.1.26", package);

  // A signature made by the reference tool with a key of its own.
  const auto key = work_.path() / "other.key";
  // Makes a key pair without a password, so that the tool asks for nothing during the test. The
  // signature is valid in form but belongs to a key the settings do not trust.
  ASSERT_EQ(run_tool({"/usr/bin/minisign", "-G", "-W", "-f", "-p", (work_.path() / "other.pub").string(), "-s", key.string()}).status, 0);
  ASSERT_EQ(run_tool({"/usr/bin/minisign", "-S", "-s", key.string(), "-m", (cache() / "app-1.1.26").string(), "-x",
                      (work_.path() / "other.sig").string()}).status, 0);
  const std::string signature = read_text(cache() / "app-1.1.26.sig");
  // The cached .sig file holds the whole minisign text in base64, so the foreign signature is
  // encoded in the same way.
  write_text(cache() / "app-1.1.26.sig", base64_encode(read_text(work_.path() / "other.sig")));
  EXPECT_EQ(update_error(host), "Orvel updater 签名校验失败：The signature was created with a different key than the one provided");
  fs::remove(cache() / "app-1.1.26.sig");
  EXPECT_EQ(update_error(host).rfind("读取应用更新签名失败：", 0), 0u);
  write_text(cache() / "app-1.1.26.sig", signature);

  // The updater record now names 1.1.27 while the confirmed manifest still says 1.1.26, and the
  // two must agree.
  service_.publish(kLatestPath, update_sign({"latest", "1.1.27", service_.url(kAppPath), (service_.root() / (kAppPath + 1)).string()}));
  EXPECT_EQ(update_error(host), "应用 updater 版本与已确认的更新清单不一致，请重新检查更新");
  // 1.1.25 is the installed version, so the updater record offers nothing newer.
  service_.publish(kLatestPath, update_sign({"latest", "1.1.25", service_.url(kAppPath), (service_.root() / (kAppPath + 1)).string()}));
  EXPECT_EQ(update_error(host), "Orvel updater 未返回可安装版本");

  // The check succeeds and confirms "app2", but the request still asks for "app", which the
  // confirmed manifest no longer holds.
  publish_manifest(signed_manifest([](json& d) { d["artifacts"]["application"]["id"] = "app2"; }));
  EXPECT_EQ(update_error(host), "应用更新清单已过期，请重新检查更新");
  EXPECT_EQ(run_installed(root()), "1.1.25\n");
  EXPECT_FALSE(fs::exists(root() / "versions/1.1.26"));
}

// A kill at any moment of the install leaves a tree that runs (the old or the new version),
// and a later install still succeeds.
TEST_F(SelfUpdateTest, KilledAtAnyMomentLeavesARunnableTree) {
  // Measures one undisturbed install so that the kills can be spread over its length on the
  // machine at hand.
  std::chrono::microseconds whole{0};
  {
    auto host = headless();
    host.result("check_updates");
    const auto start = std::chrono::steady_clock::now();
    host.result("update_application", {{"updateId", "app"}, {"onProgress", "__CHANNEL__:1"}});
    whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    // Goes back to 1.1.25, so that the first killed install has an update to make.
    ASSERT_TRUE(roll_back_installed_tree(root()));
  }
  for (int step = 0; step <= 10; ++step) {
    auto host = headless();
    host.result("check_updates");
    host.send("update_application", {{"updateId", "app"}, {"onProgress", "__CHANNEL__:1"}});
    // Eleven kills from the start to the full measured time. If an install took 200 ms they come
    // after 0, 20, 40 and so on up to 200 ms.
    std::this_thread::sleep_for(whole * step / 10);
    host.process().kill_now();
    // The process must be gone before the tree is run, or the install could still be changing it.
    host.process().wait();
    const std::string version = run_installed(root());
    EXPECT_TRUE(version == "1.1.25\n" || version == "1.1.26\n") << "step " << step << ": " << version;
    if (version == "1.1.26\n") {
      // An install that finished before the kill is rolled back, so that the next step again
      // starts from 1.1.25.
      ASSERT_TRUE(roll_back_installed_tree(root()));
    }
  }
  // Whatever the killed installs left in the tree must not stop a normal one.
  auto host = headless();
  host.result("check_updates");
  EXPECT_EQ(host.result("update_application", {{"updateId", "app"}, {"onProgress", "__CHANNEL__:1"}}), nullptr);
  EXPECT_EQ(run_installed(root()), "1.1.26\n");
}

}  // namespace
}  // namespace pelk
