// The verify's pure rules: which baseline it reads, when a read-protected chip is refused,
// the compare's argument list and its run description.

#include "operations/verify_target.hpp"

#include <gtest/gtest.h>

#include "operations/catalog_fixtures.hpp"
#include "operations/config_baselines.hpp"

namespace pelk {
namespace {

using test::avr_entry;
using test::pic_entry;

// The expected argument strings in the VerifyFlags tests spell this folder out literally, so a
// change here has to be repeated in them.
const std::filesystem::path kDir = "/tmp/.tmpK2f9";

// Keeps the ids in the order given and drops no duplicates, which the argument-order tests rely
// on. The single zero byte only fills the field; the protection tests pass their chip readings
// separately as the baseline.
std::vector<PreparedRegion> prepared(const std::vector<std::string>& ids) {
  std::vector<PreparedRegion> list;
  for (const auto& id : ids) {
    PreparedRegion p;
    p.region.id = id;
    p.region.enabled = true;
    p.file = kDir / region_file_name(id);
    p.bytes = {0x00};
    list.push_back(std::move(p));
  }
  return list;
}

/// The test AVR chip with the lock register's "lb" field (PROG_VER_DISABLED = 0).
CatalogIndexEntry avr_with_lock() {
  // The lfuse entry has mask 0, meaning no protection field, so a lookup has to pass over it and
  // reach lock, the entry with a real mask.
  auto entry = avr_entry();
  entry.register_protections = {
      RegisterProtection{.register_id = "lfuse", .protection_mask = 0, .protected_value = 0},
      RegisterProtection{.register_id = "lock", .protection_mask = 0x03, .protected_value = 0},
  };
  return entry;
}

/// The test PIC chip with a "cp" field in config1 (bit 6, ON = 0) and none in config2.
CatalogIndexEntry pic_with_cp() {
  // The order matters: the baselines in the protection cases hold two bytes per register, config1
  // first, and pic_without_cp changes config1 by its index.
  auto entry = pic_entry();
  entry.register_protections = {
      RegisterProtection{.register_id = "config1", .protection_mask = 0x40, .protected_value = 0,
                         .implemented_mask = 0x3FFF, .bg_mask = 0},
      RegisterProtection{.register_id = "config2", .protection_mask = 0, .protected_value = 0,
                         .implemented_mask = 0x3FFF, .bg_mask = 0},
  };
  return entry;
}

/// The test PIC chip whose registers have no protection field.
CatalogIndexEntry pic_without_cp() {
  auto entry = pic_with_cp();
  // Index 0 is config1, the one register that pic_with_cp gives a mask; with it cleared, no
  // register has a protection field.
  entry.register_protections[0].protection_mask = 0;
  return entry;
}

// The chip is held as a builder function, called in the test body, so each case works on a fresh
// entry.
struct BaselineCase {
  const char* name;
  CatalogIndexEntry (*entry)();
  std::vector<std::string> regions;
  VerifyBaseline expected;
};

class VerifyBaselinePlan : public ::testing::TestWithParam<BaselineCase> {};

TEST_P(VerifyBaselinePlan, ReadsOnlyWhatTheCompareNeeds) {
  const auto& c = GetParam();
  EXPECT_EQ(plan_verify_baseline(c.entry(), prepared(c.regions)), c.expected);
}

// On the AVR chip, the lock region is read only when flash is listed and a register has a
// protection mask. On the PIC chip, flash with a mask needs the configuration area, and so does
// listing config2 beside flash with no mask at all, as configuration regions are compared as one
// area.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyBaselinePlan,
    ::testing::Values(
        BaselineCase{"AvrFlashWithLockBits", avr_with_lock, {"eeprom", "flash"}, VerifyBaseline::LockRegion},
        BaselineCase{"AvrEepromOnly", avr_with_lock, {"eeprom", "lfuse"}, VerifyBaseline::None},
        BaselineCase{"AvrWithoutProtection", avr_entry, {"flash"}, VerifyBaseline::None},
        BaselineCase{"PicFlashWithCp", pic_with_cp, {"flash"}, VerifyBaseline::ConfigArea},
        BaselineCase{"PicFlashWithoutCp", pic_without_cp, {"flash"}, VerifyBaseline::None},
        BaselineCase{"PicConfigWithoutCp", pic_without_cp, {"flash", "config2"}, VerifyBaseline::ConfigArea},
        BaselineCase{"PicEepromWithCp", pic_with_cp, {"eeprom", "userid"}, VerifyBaseline::None},
        // "Flash" is not the flash region: ids are compared exactly.
        BaselineCase{"AvrOtherCaseOfFlash", avr_with_lock, {"Flash"}, VerifyBaseline::None}),
    [](const ::testing::TestParamInfo<BaselineCase>& info) { return std::string(info.param.name); });

// An empty refusal means the verify may go ahead; otherwise the text must match exactly.
struct ProtectionCase {
  const char* name;
  CatalogIndexEntry (*entry)();
  std::vector<std::string> regions;
  Bytes baseline;
  std::optional<std::string> refusal;
};

class VerifyProtection : public ::testing::TestWithParam<ProtectionCase> {};

TEST_P(VerifyProtection, RefusesAReadProtectedFlash) {
  const auto& c = GetParam();
  EXPECT_EQ(verify_protection_refusal(c.entry(), prepared(c.regions), c.baseline), c.refusal);
}

// A register counts as protected when its value under the mask equals protected_value. For lock,
// 0xFC & 0x03 = 0 refuses, while 0xFF gives 3 and 0xFE gives 2, so both pass. PIC words are stored
// low byte first: 0xBF, 0x3F is 0x3FBF, and & 0x40 gives 0, so it refuses; 0x3FFF gives 0x40 and
// passes. A baseline that is empty or shorter than the word yields no refusal, and neither does a
// list without flash.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyProtection,
    ::testing::Values(
        ProtectionCase{"AvrLockedFlash", avr_with_lock, {"flash"}, {0xFC}, kLockBitsRefusal},
        ProtectionCase{"AvrUnlocked", avr_with_lock, {"flash"}, {0xFF}, std::nullopt},
        // lb = 10: programming disabled only, the flash can still be read back.
        ProtectionCase{"AvrWriteLockOnly", avr_with_lock, {"flash"}, {0xFE}, std::nullopt},
        ProtectionCase{"AvrLockedWithoutFlash", avr_with_lock, {"eeprom"}, {0xFC}, std::nullopt},
        ProtectionCase{"AvrEmptyBaseline", avr_with_lock, {"flash"}, {}, std::nullopt},
        ProtectionCase{"PicCodeProtected", pic_with_cp, {"flash", "config1"}, {0xBF, 0x3F, 0xFF, 0x3F},
                       kCodeProtectionRefusal},
        ProtectionCase{"PicUnprotected", pic_with_cp, {"flash"}, {0xFF, 0x3F, 0xFF, 0x3F}, std::nullopt},
        ProtectionCase{"PicProtectedWithoutFlash", pic_with_cp, {"config1"}, {0xBF, 0x3F, 0xFF, 0x3F},
                       std::nullopt},
        ProtectionCase{"PicBaselineTooShort", pic_with_cp, {"flash"}, {0xBF}, std::nullopt}),
    [](const ::testing::TestParamInfo<ProtectionCase>& info) { return std::string(info.param.name); });

FirmwareActionRequest request(bool allow_identity_mismatch) {
  FirmwareActionRequest r;
  r.allow_identity_mismatch = allow_identity_mismatch;
  return r;
}

using Args = std::vector<std::string>;

// The configuration item takes the place of the first configuration region, here between flash and
// eeprom, and config2 adds nothing more. Its path is the last argument, not the file prepared for
// config1 or config2. The fourth argument is true in the tests that list configuration regions and
// false in the others.
TEST(VerifyFlags, PicConfigurationRegionsAreComparedOnceAsTheWholeArea) {
  const auto list = prepared({"flash", "config1", "eeprom", "config2"});
  EXPECT_EQ(verify_flags(pic_with_cp(), request(false), list, true, kDir / "config.hex"),
            (Args{"-U", "flash:v:/tmp/.tmpK2f9/flash.hex:i", "-U", "config:v:/tmp/.tmpK2f9/config.hex:i", "-U",
                  "eeprom:v:/tmp/.tmpK2f9/eeprom.hex:i"}));
}

TEST(VerifyFlags, IdentityOverrideOnlyForAcceptedChipIdMismatch) {
  const auto pic = prepared({"userid"});
  const Args userid{"-U", "userid:v:/tmp/.tmpK2f9/userid.hex:i"};
  EXPECT_EQ(verify_flags(pic_with_cp(), request(false), pic, false, kDir / "config.hex"), userid);
  // The override comes before the -U items, and the rest of the list stays the same.
  Args forced{"-F"};
  forced.insert(forced.end(), userid.begin(), userid.end());
  EXPECT_EQ(verify_flags(pic_with_cp(), request(true), pic, false, kDir / "config.hex"), forced);

  // A signature chip is never forced, whatever the request says.
  EXPECT_EQ(verify_flags(avr_with_lock(), request(true), prepared({"lfuse"}), false, kDir / "config.hex"),
            (Args{"-U", "lfuse:v:/tmp/.tmpK2f9/lfuse.bin:r"}));
}

// The lock and fuse files are compared as raw binary (r), flash and eeprom as Intel HEX (i).
// Listing lock first shows that the items are not sorted.
TEST(VerifyFlags, AvrRegionsInRequestOrderHexOrRaw) {
  const auto list = prepared({"lock", "flash", "hfuse", "eeprom"});
  EXPECT_EQ(verify_flags(avr_with_lock(), request(false), list, false, kDir / "config.hex"),
            (Args{"-U", "lock:v:/tmp/.tmpK2f9/lock.bin:r", "-U", "flash:v:/tmp/.tmpK2f9/flash.hex:i", "-U",
                  "hfuse:v:/tmp/.tmpK2f9/hfuse.bin:r", "-U", "eeprom:v:/tmp/.tmpK2f9/eeprom.hex:i"}));
}

// A verify must leave the chip unchanged. The override is accepted here so that the longest form
// of the list is checked too.
TEST(VerifyFlags, NoWriteEraseOrNoWriteModeItem) {
  const auto list = prepared({"flash", "config1"});
  for (const auto& arg : verify_flags(pic_with_cp(), request(true), list, true, kDir / "config.hex")) {
    // Options are whole list items and are compared as such, but the write operation sits inside
    // the value of -U, so it needs a substring search.
    EXPECT_NE(arg, "-e");
    EXPECT_NE(arg, "-n");
    EXPECT_EQ(arg.find(":w:"), std::string::npos) << arg;
  }
}

// Unlike the argument list, the region names keep config1 and config2 apart.
TEST(VerifyRunSpec, NamesEveryRegionAndRunsFrom8To98WithoutEstimate) {
  const AvrdudeRunSpec spec = verify_run_spec(prepared({"flash", "config1", "config2"}));
  EXPECT_EQ(spec.operation, "verify-target");
  EXPECT_EQ(spec.stage, "verify");
  EXPECT_EQ(spec.region_names, (Args{"flash", "config1", "config2"}));
  EXPECT_EQ(spec.message, "正在逐区域校验固件");
  EXPECT_EQ(spec.start_progress, 8);
  EXPECT_EQ(spec.end_progress, 98);
  EXPECT_FALSE(spec.expected_duration.has_value());
  EXPECT_FALSE(spec.region_weights.has_value());
}

}  // namespace
}  // namespace pelk
