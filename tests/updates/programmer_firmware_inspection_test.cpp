// The checks before a firmware update: every outcome of the inspection against a confirmed
// artifact, the cache and the simulated programmer, and the package source of the update.

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "updates/bootloader_protocol.hpp"
#include "updates/programmer_firmware_inspection.hpp"
#include "updates/simulated_programmer.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using testing_support::SimulatedProgrammer;

// The values describe the whole window: 134266880 is 0x0800C000, 134742015 is 0x0807FFFF, and
// 475136 is the number of bytes from one to the other, both included. Tests change one key of this
// at a time.
Json fitting_metadata() {
  return Json::parse(R"({"imageFormat":"raw-bin","vid":"16C0","pid":"05DF","baseAddress":134266880,)"
                     R"("maxAddress":134742015,"maxSize":475136,"chunkSize":256})");
}

// A confirmed manifest and a cache, as the update subsystem provides them.
class FakeAccess final : public FirmwarePackageAccess {
 public:
  Result<fs::path> update_cache_dir() override {
    if (cache_error) return fail(*cache_error);
    return fs::path("/cache");
  }
  std::optional<FirmwareArtifact> confirmed_programmer_firmware() override { return artifact; }
  Result<std::string> firmware_file_extension(std::string_view format) override {
    if (format == "raw-bin") return std::string("bin");
    if (format == "intel-hex") return std::string("hex");
    return fail("固件 imageFormat 不受支持");
  }
  Result<fs::path> find_cached_update_package(const fs::path&, std::string_view id, std::string_view version,
                                              std::string_view extension) override {
    // Records the lookup before the outcome is known, so failed ones are listed too and a test can
    // check that the cache was not asked at all.
    lookups.push_back(std::string(id) + "/" + std::string(version) + "." + std::string(extension));
    if (!package) return fail(package_error);
    return *package;
  }
  Result<std::string> read_sidecar_text(const fs::path&) override { return sidecar_text; }
  // Ignores the text it is given and returns the prepared sidecar, so tests set the parsed result
  // directly. An empty sidecar stands for text that does not parse.
  Result<FirmwareArtifact> read_update_artifact(std::string_view) override {
    if (!sidecar) return fail("missing field `sha256`");
    return *sidecar;
  }
  Status verify_update_artifact_signature(const FirmwareArtifact&) override {
    if (signature_error) return fail(*signature_error);
    return ok_status();
  }
  // Passes the cached path through unchanged, so whatever file the test put there reaches the
  // image check.
  Result<PreparedFirmwareFile> prepare_firmware_upgrade_file(const fs::path& path, std::string_view) override {
    return PreparedFirmwareFile{path, std::nullopt};
  }

  std::optional<FirmwareArtifact> artifact;
  std::optional<std::string> cache_error;
  // Empty means that the lookup fails with package_error, which confirm() does not touch.
  std::optional<fs::path> package;
  std::string package_error = "没有已校验的更新包";
  std::string sidecar_text = "{}";
  std::optional<FirmwareArtifact> sidecar;
  std::optional<std::string> signature_error;
  std::vector<std::string> lookups;
};

class Inspection : public testing::Test {
 protected:
  // Sets the manifest and the cached package together. A test that wants another package, or none,
  // has to change access.package after this call.
  void confirm(const std::string& version, Json metadata = fitting_metadata()) {
    access.artifact = FirmwareArtifact{"programmer-firmware:" + version, version, std::string(64, 'a'), std::move(metadata)};
    access.package = "/cache/package.bin";
  }
  // The programmer reports its version from this text: "APP 1.4.0" reads as 1.4.0, while "V1.4"
  // has no application version.
  void programmer_runs(const std::string& image) {
    programmer.change_state([&](sim::SimState& state) { state.programmer.application_image = image; });
  }
  Json inspect(const std::string& update_id) {
    return programmer_firmware_update_support_json(inspect_programmer_firmware(access, programmer, update_id));
  }

  FakeAccess access;
  SimulatedProgrammer programmer;
};

TEST_F(Inspection, WithoutAConfirmedArtifactTheTargetComesFromTheUpdateId) {
  EXPECT_EQ(inspect("programmer-firmware:2.1.0").dump(),
            R"({"supported":false,"reason":"请先下载并校验固件包","currentVersion":null,"targetVersion":"2.1.0",)"
            R"("bootloaderVersion":null,"transport":null,"supportsResume":false,"supportsRollback":false})");
  // The target is the part after the first colon, up to the next one: "a:b:c" gives "b". Without a
  // colon there is no target, while "ends:" has an empty one.
  EXPECT_TRUE(inspect("no-colon")["targetVersion"].is_null());
  EXPECT_EQ(inspect("a:b:c")["targetVersion"], "b");
  EXPECT_EQ(inspect("ends:")["targetVersion"], "");
  // The confirmed artifact counts for its own id alone; another version is answered as if nothing
  // had been downloaded.
  confirm("2.1.0");
  EXPECT_EQ(inspect("programmer-firmware:2.2.0")["reason"], "请先下载并校验固件包");
}

TEST_F(Inspection, MetadataMustHoldExactlyTheWindowAndChunk) {
  struct Case {
    const char* key;
    Json value;
    bool fits;
  };
  // The type counts as well as the value: 134266880.0 is the right number but a float, and the
  // address as text is refused too. The ids compare without regard to case but not to an
  // additional leading zero.
  for (const auto& c : std::vector<Case>{{"chunkSize", 512, false},
                                         {"vid", "16c0", true},
                                         {"pid", "05df", true},
                                         {"vid", "016C0", false},
                                         {"baseAddress", 134266880.0, false},
                                         {"baseAddress", "0x0800C000", false},
                                         {"imageFormat", "hex", false},
                                         {"imageFormat", "intel-hex", true}}) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.dump());
    Json metadata = fitting_metadata();
    metadata[c.key] = c.value;
    EXPECT_EQ(firmware_metadata_fits(metadata), c.fits);
  }
  Json missing = fitting_metadata();
  missing.erase("maxSize");
  EXPECT_FALSE(firmware_metadata_fits(missing));
  EXPECT_FALSE(firmware_metadata_fits(Json(nullptr)));

  // The id matches and a package is cached, so the empty metadata is the reason for the refusal.
  // The target version is still reported.
  confirm("2.1.0", Json::object());
  const Json refused = inspect("programmer-firmware:2.1.0");
  EXPECT_EQ(refused["reason"], "固件 metadata 不满足 WinUSB 固件升级约束");
  EXPECT_EQ(refused["targetVersion"], "2.1.0");
}

TEST_F(Inspection, OutcomesFromTheCacheToTheVersionComparison) {
  programmer_runs("APP 1.4.0");
  confirm("1.4.1");
  // Undoes the package that confirm() has just set, so the lookup is made and fails.
  access.package.reset();
  EXPECT_EQ(inspect("programmer-firmware:1.4.1")["reason"], "请先下载并校验固件包");  // not downloaded yet
  EXPECT_EQ(access.lookups, std::vector<std::string>{"programmer-firmware:1.4.1/1.4.1.bin"});

  access.package = "/cache/package.bin";
  // The WinUSB interface is examined, though serial and HID come first in the list.
  EXPECT_EQ(inspect("programmer-firmware:1.4.1").dump(),
            R"({"supported":true,"reason":"设备、版本和固件包已通过升级前检查","currentVersion":"1.4.0",)"
            R"("targetVersion":"1.4.1","bootloaderVersion":null,"transport":"winusb","supportsResume":false,)"
            R"("supportsRollback":false})");

  // An equal version is refused; the target has to be higher than the running one.
  confirm("1.4.0");
  const Json same = inspect("programmer-firmware:1.4.0");
  EXPECT_EQ(same["reason"], "目标固件版本 1.4.0 不高于当前版本 1.4.0");
  EXPECT_EQ(same["currentVersion"], "1.4.0");
  programmer_runs("APP 1.4.1");
  // A pre-release ranks below its release, so 1.4.1-beta is no upgrade for 1.4.1.
  confirm("1.4.1-beta");
  EXPECT_EQ(inspect("programmer-firmware:1.4.1-beta")["reason"], "目标固件版本 1.4.1-beta 不高于当前版本 1.4.1");

  confirm("1.5.0");
  // The version is read after the interface has been chosen, so the failure already reports the
  // winusb transport. The error stays set until it is reset below.
  programmer.info_error = "AVRDUDE 操作失败（端点 avrdoper-usb）";
  const Json failed = inspect("programmer-firmware:1.5.0");
  EXPECT_EQ(failed["reason"], "无法读取烧录器固件版本：AVRDUDE 操作失败（端点 avrdoper-usb）");
  EXPECT_EQ(failed["transport"], "winusb");
  programmer.info_error.reset();

  programmer_runs("V1.4");  // no application version: the merged record keeps "unknown"
  const Json unreadable = inspect("programmer-firmware:1.5.0");
  EXPECT_EQ(unreadable["reason"], "无法读取有效的烧录器应用固件版本，已禁止升级");
  EXPECT_EQ(unreadable["targetVersion"], "1.5.0");
}

TEST_F(Inspection, NoWinUsbInterfaceOrNoCacheFolder) {
  confirm("1.5.0");
  // A cache folder that cannot be located gives the same reason as a missing package; the
  // underlying error is not shown.
  access.cache_error = "无法定位应用数据目录：no home";
  EXPECT_EQ(inspect("programmer-firmware:1.5.0")["reason"], "请先下载并校验固件包");
  access.cache_error.reset();

  // A programmer that restarted and never came back lists nothing.
  SimulatedProgrammer unplugged;
  // Must be set before the bootloader request: that request restarts the device, and this setting
  // keeps it from being listed again.
  unplugged.change_state([](sim::SimState& state) { state.knobs["device"] = {{"noReenumeration", true}}; });
  ASSERT_TRUE(request_bootloader_mode([&](std::string_view id) { return unplugged.open_winusb(id); },
                                      unplugged.winusb_id())
                  .ok());
  // The manifest and package from confirm() are still in place, so the inspection gets as far as
  // looking for the device.
  const Json none = programmer_firmware_update_support_json(
      inspect_programmer_firmware(access, unplugged, "programmer-firmware:1.5.0"));
  EXPECT_EQ(none["reason"], "未找到已连接的 WinUSB MI_03 设备");
  EXPECT_TRUE(none["transport"].is_null());
}

// Adds real files to the fixture, because the source depends on whether the update id names an
// existing file and the image check reads the package.
class PackageSource : public Inspection {
 protected:
  testing_support::TempDir dir{"pelk-firmware-source-"};
};

TEST_F(PackageSource, AnExistingFileIsALocalSourceEvenWhenTheManifestNamesIt) {
  const fs::path file = dir.path() / "app.bin";
  std::ofstream(file) << "ab";
  // The artifact's id is the file's own path, so both interpretations fit; the file wins, its
  // manifest version is not taken over and the cache is not asked.
  access.artifact = FirmwareArtifact{file.string(), "9.9.9", "", fitting_metadata()};
  auto source = resolve_firmware_source(access, file.string(), std::nullopt);
  ASSERT_TRUE(source.ok()) << source.error();
  EXPECT_EQ(source->path, file.string());
  EXPECT_EQ(source->expected_sha256, "");
  EXPECT_FALSE(source->target_version);
  EXPECT_TRUE(access.lookups.empty());
}

TEST_F(PackageSource, APackageIsTakenWithItsSidecarsDigestAndVersion) {
  const fs::path package = dir.path() / "package.bin";
  // 64 bytes of text are a valid raw binary but no Intel HEX, which the last case of the table
  // relies on.
  std::ofstream(package) << std::string(64, 'x');
  confirm("2.0.0");
  access.package = package;
  // The digest differs from the one confirm() puts in the manifest, so the result shows that the
  // sidecar's is used. The digest passed by the caller has no effect on a package.
  access.sidecar = FirmwareArtifact{"programmer-firmware:2.0.0", "2.0.0", std::string(64, 'c'), fitting_metadata()};
  auto source = resolve_firmware_source(access, "programmer-firmware:2.0.0", std::string("ignored"));
  ASSERT_TRUE(source.ok()) << source.error();
  EXPECT_EQ(source->path, package.string());
  EXPECT_EQ(source->expected_sha256, std::string(64, 'c'));
  EXPECT_EQ(source->target_version, "2.0.0");

  struct Case {
    const char* name;
    std::function<void()> change;
    std::string error;
  };
  // Each change breaks one thing in an otherwise valid state. The usual "no package" text of the
  // lookup gets its own message and other lookup errors a general one. The last case alters the
  // sidecar's format and not the manifest's, which shows that the image is checked by the sidecar.
  const std::vector<Case> cases = {
      {"no manifest", [&] { access.artifact.reset(); }, "固件更新清单已过期，请重新检查更新"},
      {"another artifact", [&] { access.artifact->id = "programmer-firmware:2.1.0"; }, "固件更新清单已过期，请重新检查更新"},
      {"no image format", [&] { access.artifact->metadata.erase("imageFormat"); }, "固件 metadata 缺少 imageFormat"},
      {"unknown image format", [&] { access.artifact->metadata["imageFormat"] = "elf"; }, "固件 imageFormat 不受支持"},
      {"no verified package", [&] { access.package.reset(); }, "没有已校验的固件更新包"},
      {"another lookup failure",
       [&] {
         access.package.reset();
         access.package_error = "更新缓存无法读取";
       },
       "没有找到已校验的固件更新包"},
      {"a bad sidecar", [&] { access.sidecar.reset(); }, "固件元数据无效：missing field `sha256`"},
      {"a bad signature", [&] { access.signature_error = "更新签名无效"; }, "更新签名无效"},
      {"the image check fails",
       [&] { access.sidecar->metadata["imageFormat"] = "intel-hex"; },
       "Intel HEX 记录格式无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores what the previous case changed. confirm() has to come first, since it points
    // access.package at a path under /cache that the next line replaces with the real file.
    confirm("2.0.0");
    access.package = package;
    access.package_error = "没有已校验的更新包";
    access.sidecar = FirmwareArtifact{"programmer-firmware:2.0.0", "2.0.0", std::string(64, 'c'), fitting_metadata()};
    access.signature_error.reset();
    c.change();
    auto failed = resolve_firmware_source(access, "programmer-firmware:2.0.0", std::nullopt);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), c.error);
  }
}

}  // namespace
}  // namespace pelk
