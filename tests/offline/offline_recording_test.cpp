// The recording request as read from JSON and the recording run's argument vector: its fixed
// order, the erase and verify choices, the PelkB configuration write, the recording voltage and
// the fallback package.

#include <gtest/gtest.h>

#include <cstdlib>

#include "catalog/catalog_lookup.hpp"
#include "offline/offline_recording.hpp"

namespace pelk {
namespace {

// The argument builders read the process's tool runtime; the source tree's holds tarnwick.conf.
const bool kRuntimeChosen = ::setenv("PELK_TOOL_DIR", PELK_SOURCE_DIR "/resources/avrdude", 1) == 0;

// Shared by the tests as the smallest request they can read. It leaves out the optional fields so
// that their defaults show, and carries an extra "unknown" key that the reader has to ignore
// instead of refusing.
const char* kMinimal =
    R"({"deviceId":"d","chipId":"pelk6f346b","itemId":"000000000001","itemDesc":"测试",)"
    R"("eraseBeforeWrite":true,"verifyAfterWrite":false,"regions":[],"unknown":{"x":1}})";

TEST(OfflineTaskRequestRecord, DefaultsAndRefusals) {
  const auto request = strict_json::read_text<OfflineTaskRequest>(kMinimal);
  ASSERT_TRUE(request.ok()) << request.error();
  // None of these fields appears in kMinimal, so the values come from the reader's defaults.
  EXPECT_EQ(request->protocol, "ISP");
  EXPECT_TRUE(request->preserve_eeprom);
  EXPECT_FALSE(request->confirm_rolling_address_change);
  EXPECT_FALSE(request->offline_rolling_code.has_value());
  EXPECT_FALSE(request->rolling_update.has_value());

  EXPECT_NE(strict_json::read_text<OfflineTaskRequest>(R"({"deviceId":"d"})").error().find("missing field `chipId`"),
            std::string::npos);
  EXPECT_NE(strict_json::read_text<OfflineTaskRequest>("7").error().find("expected struct OfflineTaskRequest"),
            std::string::npos);
  EXPECT_NE(strict_json::read_text<OfflineTaskRequest>(R"({"deviceId":"d","deviceId":"e"})").error().find(
                "duplicate field `deviceId`"),
            std::string::npos);
  // The 9 characters replaced are the key "unknown" with its quotes. The new text ends in the key
  // "u", which takes over the old {"x":1} value, so the JSON stays well formed and the array given
  // for offlineRollingCode is the only thing to refuse.
  const std::string bad_meta = std::string(kMinimal).replace(std::string(kMinimal).find("\"unknown\""), 9,
                                                             "\"offlineRollingCode\":[1],\"u\"");
  EXPECT_NE(strict_json::read_text<OfflineTaskRequest>(bad_meta).error().find("struct OfflineRollingCodeMetadata"),
            std::string::npos);
}

// Sets only the id, the file and the bytes; the other members keep their defaults.
PreparedRegion prepared(const std::string& id, const std::string& file, Bytes bytes) {
  PreparedRegion region;
  region.region.id = id;
  region.file = file;
  region.bytes = std::move(bytes);
  return region;
}

// Starts from kMinimal, so each request has erase on, verify off and no regions until a test
// changes it. The result is dereferenced unchecked, which relies on kMinimal staying readable.
OfflineTaskRequest request_for(const std::string& chip) {
  auto request = strict_json::read_text<OfflineTaskRequest>(kMinimal);
  request->chip_id = chip;
  return std::move(*request);
}

// Returns the arguments from one before the match, so the "-x" that introduces it is included. No
// match gives an empty vector; the match must not be the very first argument, since nothing
// precedes it.
std::vector<std::string> tail_from(const std::vector<std::string>& args, const std::string& first) {
  const auto at = std::find(args.begin(), args.end(), first);
  return {at == args.end() ? args.end() : at - 1, args.end()};
}

TEST(OfflineWriteArgs, FixedOrderOnPelkA) {
  ASSERT_TRUE(kRuntimeChosen);
  const CatalogIndexEntry& entry = *resolve_device_entry("pelk6f346b");
  OfflineTaskRequest request = request_for("pelk6f346b");
  // Listed in the reverse of the expected write order, so the test shows that the builder sorts
  // them: flash, eeprom, then lfuse. The one-byte fuse is written as the immediate value 0x62:m,
  // not from its file.
  const std::vector<PreparedRegion> regions{prepared("lfuse", "/t/lfuse.bin", {0x62}),
                                            prepared("eeprom", "/t/eeprom.hex", {1}),
                                            prepared("flash", "/t/flash.hex", {1, 2})};
  const auto args = build_offline_write_args(entry, "/dev/pts/9", request, regions, std::nullopt,
                                             std::filesystem::path("/t/offline-rolling.meta"));
  ASSERT_TRUE(args.ok()) << args.error();
  // Comparing from vtarg onwards leaves the earlier arguments unpinned. The item description is
  // sent as lowercase hex of its GB2312 bytes: 测 is b2e2 and 试 is cad4.
  EXPECT_EQ(tail_from(*args, "vtarg=5.70"),
            (std::vector<std::string>{"-x", "vtarg=5.70", "-x", "offline-meta=/t/offline-rolling.meta", "-x",
                                      "power-source=programmer", "-x", "power-order=device-default", "-x",
                                      "reset-after=release", "-x", "workmode=2", "-x", "itemid=000000000001", "-x",
                                      "itemdescgb2312=b2e2cad4", "-e", "-V", "-U", "flash:w:/t/flash.hex:i", "-U",
                                      "eeprom:w:/t/eeprom.hex:i", "-U", "lfuse:w:0x62:m"}));

  request.erase_before_write = false;
  request.verify_after_write = true;
  // An empty description still produces its key, with nothing after the equals sign.
  request.item_desc = "";
  const auto no_erase = build_offline_write_args(entry, "p", request, regions, std::nullopt, std::nullopt);
  ASSERT_TRUE(no_erase.ok());
  // avrdude erases by itself before a flash write, so leaving out -e is not enough and -D has to
  // turn that off.
  EXPECT_EQ(std::count(no_erase->begin(), no_erase->end(), "-D"), 1);
  EXPECT_EQ(std::count(no_erase->begin(), no_erase->end(), "-V"), 0);
  EXPECT_EQ(std::count(no_erase->begin(), no_erase->end(), "itemdescgb2312="), 1);
  EXPECT_EQ(std::count_if(no_erase->begin(), no_erase->end(), [](const std::string& a) { return a.starts_with("offline-meta="); }), 0);
  // With no flash region there is no automatic erase to suppress, so neither -D nor -e is
  // expected.
  const auto eeprom_only = build_offline_write_args(entry, "p", request, {regions[1]}, std::nullopt, std::nullopt);
  ASSERT_TRUE(eeprom_only.ok());
  EXPECT_EQ(std::count(eeprom_only->begin(), eeprom_only->end(), "-D"), 0);
  EXPECT_EQ(std::count(eeprom_only->begin(), eeprom_only->end(), "-e"), 0);
}

TEST(OfflineWriteArgs, PelkBConfigurationGoesInOnceAtTheEnd) {
  const CatalogIndexEntry& entry = *resolve_device_entry("pelk2f904");
  OfflineTaskRequest request = request_for("pelk2f904");
  request.protocol = "ICSP";
  request.power = PowerSettings{"external", 3.3F, "vpp-first", "hold"};
  const std::vector<PreparedRegion> regions{prepared("config1", "/t/config1.bin", {0xFF, 0x3F}),
                                            prepared("flash", "/t/flash.hex", {1, 2}),
                                            prepared("config", "/t/config.bin", {0xFF, 0x3F})};
  const auto args = build_offline_write_args(entry, "p", request, regions, std::filesystem::path("/t/config.hex"),
                                             std::nullopt);
  ASSERT_TRUE(args.ok()) << args.error();
  EXPECT_EQ(std::count(args->begin(), args->end(), "vtarg=4.00"), 1);  // power's 3.3 V, uncalibrated
  EXPECT_EQ(std::count(args->begin(), args->end(), "power-order=vpp-first"), 1);
  // The request asked for "external" and "hold", yet the recording run keeps programmer power and
  // release; only the voltage and the power order are taken from its power settings.
  EXPECT_EQ(std::count(args->begin(), args->end(), "power-source=programmer"), 1);
  EXPECT_EQ(std::count(args->begin(), args->end(), "reset-after=release"), 1);
  // Flash directly precedes the configuration write although it was listed between the two config
  // regions. That write uses the separately passed config.hex, not either region's .bin file.
  EXPECT_EQ(std::vector<std::string>(args->end() - 4, args->end()),
            (std::vector<std::string>{"-U", "flash:w:/t/flash.hex:i", "-U", "config:w:/t/config.hex:i"}));
}

TEST(OfflineWriteArgs, RecordingVoltageDefaultsAndLimits) {
  // A copy, so the limits can be changed here without touching the catalog's entry.
  CatalogIndexEntry entry = *resolve_device_entry("pelk6f346b");
  OfflineTaskRequest request = request_for("pelk6f346b");
  entry.vcc_min = 1.8F;
  entry.vcc_max = 5.5F;
  auto args = build_offline_write_args(entry, "p", request, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(std::count(args->begin(), args->end(), "vtarg=5.70"), 1);
  // A ceiling of 3.6 V lowers the default and gives 4.30, which is 0.70 above the ceiling, the
  // same step as 3.3 V to 4.00 in the PelkB test.
  entry.vcc_max = 3.6F;
  args = build_offline_write_args(entry, "p", request, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(std::count(args->begin(), args->end(), "vtarg=4.30"), 1);
  entry.vcc_min = 2.0F;
  entry.vcc_max = 5.5F;
  // A requested voltage outside the entry's range is refused, not clamped. The range applies to
  // the request and not to the vtarg sent, since 5.70 was accepted above with a 5.5 V maximum.
  request.target_voltage = 6.0F;
  EXPECT_EQ(build_offline_write_args(entry, "p", request, {}, std::nullopt, std::nullopt).error(),
            "离线目标电压必须在 2.00-5.50 V 范围内");
}

TEST(OfflineFallbackPackage, FollowsTheLastListedIndex) {
  const CatalogIndexEntry& entry = *resolve_device_entry("pelk2f904");
  OfflineTaskRequest request = request_for("pelk2f904");
  FirmwareRegion flash;
  flash.id = "flash";
  flash.valid_length = 513;
  flash.start_address = 4;
  flash.crc32 = "0000ABCD";
  request.regions = {flash};
  OfflinePackage last;
  // The package after index 31 is expected at 0, so the numbering wraps instead of reaching 32.
  last.index = 31;
  const OfflinePackage package = offline_fallback_package(entry, request, {last});
  EXPECT_EQ(package.index, 0U);
  EXPECT_EQ(package.arch, 1U);
  // 513 is 2 x 256 + 1, so in 256-byte packets the single leftover byte needs a third one.
  EXPECT_EQ(package.packets, 3U);
  EXPECT_EQ(package.size, 513U);
  EXPECT_EQ(package.flash_address, 4U);
  EXPECT_EQ(package.crc32, "0000ABCD");
  EXPECT_EQ(package.chip_id, "pelk2f904");
  EXPECT_FALSE(package.active);
  EXPECT_FALSE(package.rolling_status.has_value());
  // With no regions and nothing listed, the index starts at 0 and the packet count is still 1, not
  // 0.
  const OfflinePackage empty = offline_fallback_package(entry, request_for("pelk2f904"), {});
  EXPECT_EQ(empty.index, 0U);
  EXPECT_EQ(empty.packets, 1U);
  EXPECT_EQ(empty.crc32, "");
}

}  // namespace
}  // namespace pelk
