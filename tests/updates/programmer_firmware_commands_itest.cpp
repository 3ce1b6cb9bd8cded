// The firmware commands through the real pelk-headless: a local file described, the verdict
// without a confirmed manifest, and an update refused before any device operation begins.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "support/headless_instance.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds the environment the headless program starts in: an empty device list and a data folder of
// its own.
class FirmwareCommands : public testing::Test {
 protected:
  FirmwareCommands() {
    // With no nodes listed, the outcome does not depend on hardware attached to the machine. The
    // variable has to be set before the test body creates the instance.
    std::ofstream(dir.path() / "nodes.json") << R"({"nodes": []})";
    ::setenv("PELK_DEVICE_NODES", (dir.path() / "nodes.json").c_str(), 1);
    fs::create_directories(dir.path() / "data");
  }
  // Keeps the setting from reaching later tests in the same process, whose temporary folder would
  // be gone.
  ~FirmwareCommands() override { ::unsetenv("PELK_DEVICE_NODES"); }

  testing_support::TempDir dir{"pelk-firmware-commands-"};
};

TEST_F(FirmwareCommands, LocalFilesInspectionAndAStaleUpdate) {
  // An odd length on purpose: 999 bytes are padded by one, so the reported size is 1000.
  std::ofstream(dir.path() / "app.bin", std::ios::binary) << std::string(999, 'a');
  testing_support::HeadlessInstance app(dir.path() / "data");

  const json package = app.result("inspect_programmer_firmware_file", {{"path", (dir.path() / "app.bin").string()}});
  EXPECT_EQ(package["updateId"], fs::canonical(dir.path() / "app.bin").string());
  EXPECT_EQ(package["size"], 1000);
  EXPECT_EQ(package["format"], "BIN");
  EXPECT_FALSE(package.contains("blocks"));
  EXPECT_EQ(app.error("inspect_programmer_firmware_file", {{"path", dir.path().string()}}), "固件路径不是文件");

  const json support = app.result("inspect_programmer_firmware", {{"updateId", "programmer-firmware:2.1.0"}});
  EXPECT_EQ(support.dump(),
            R"({"bootloaderVersion":null,"currentVersion":null,"reason":"请先下载并校验固件包","supported":false,)"
            R"("supportsResume":false,"supportsRollback":false,"targetVersion":"2.1.0","transport":null})");

  // This id is neither an existing file nor part of a confirmed manifest, so the request stops at
  // the package source.
  const json stale{{"deviceId", "USB\\VID_16C0&PID_05DF&MI_03\\1-1:1.3"},
                   {"updateId", "programmer-firmware:2.1.0"},
                   {"expectedSha256", nullptr},
                   {"onProgress", "__CHANNEL__:1"}};
  EXPECT_EQ(app.error("update_programmer_firmware", stale), "固件更新清单已过期，请重新检查更新");

  // With the path and digest reported by the inspection, the same request gets past the package
  // source and then fails at the empty device list.
  json local = stale;
  local["updateId"] = package["updateId"];
  local["expectedSha256"] = package["sha256"];
  EXPECT_EQ(app.error("update_programmer_firmware", local), "设备已断开或未找到");
  EXPECT_EQ(app.end(), 0);
}

}  // namespace
}  // namespace pelk
