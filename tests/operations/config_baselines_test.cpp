// The pure rules around baseline reads: the no-write flags of the read, the refusal texts, and
// the test of a baseline for a read-protected flash.

#include "operations/config_baselines.hpp"

#include <gtest/gtest.h>

#include "operations/catalog_fixtures.hpp"

namespace pelk {
namespace {

using test::avr_entry;
using test::pic_entry;

TEST(BaselineReadFlags, NoWriteReadOfOneMemory) {
  // Devices identified by chip id always get "-F" on a read-only run; signature devices never.
  EXPECT_EQ(baseline_read_flags(pic_entry(), "config", "/tmp/.tmpAb12/config-baseline.bin"),
            (std::vector<std::string>{"-F", "-n", "-U", "config:r:/tmp/.tmpAb12/config-baseline.bin:r"}));
  EXPECT_EQ(baseline_read_flags(avr_entry(), "hfuse", "/tmp/.tmpAb12/hfuse-baseline.bin"),
            (std::vector<std::string>{"-n", "-U", "hfuse:r:/tmp/.tmpAb12/hfuse-baseline.bin:r"}));
  auto unidentified = avr_entry();
  unidentified.identity_kind = "none";
  EXPECT_EQ(baseline_read_flags(unidentified, "lock", "/t/lock-baseline.bin").front(), "-n");
}

TEST(BaselineRefusals, Texts) {
  EXPECT_EQ(value_changed_refusal("lfuse"), "LFUSE 已变化，请重新读取");
  EXPECT_EQ(value_changed_refusal("config2"), "CONFIG2 已变化，请重新读取");
  EXPECT_STREQ(kContentChangedRefusal, "器件内容已变化，请重新读取后再写回");
}

RegisterProtection protection(std::string id, std::uint16_t mask, std::uint16_t protected_value) {
  RegisterProtection reg;
  reg.register_id = std::move(id);
  reg.protection_mask = mask;
  reg.protected_value = protected_value;
  return reg;
}

/// An AVR chip whose lock byte protects flash when its two lb bits read 00.
CatalogIndexEntry avr_with_lock() {
  auto entry = avr_entry();
  entry.register_protections = {protection("lfuse", 0, 0), protection("LOCK", 0x03, 0x00)};
  return entry;
}

/// A PelkB chip with code protection in bit 13 of config2 (protected when 0).
CatalogIndexEntry pic_with_cp() {
  auto entry = pic_entry();
  entry.register_protections = {protection("config1", 0, 0), protection("config9", 0x2000, 0),
                                protection("config2", 0x2000, 0)};
  return entry;
}

TEST(ReadProtection, RefusesAProtectedFlash) {
  const struct {
    const char* name;
    CatalogIndexEntry entry;
    Bytes baseline;
    std::optional<std::string> refusal;
  } cases[] = {
      {"lock bits 00", avr_with_lock(), {0xFC}, kLockBitsRefusal},
      {"lock bits 10", avr_with_lock(), {0xFE}, std::nullopt},
      {"no lock", avr_with_lock(), {0xFF}, std::nullopt},
      {"empty lock read", avr_with_lock(), {}, std::nullopt},
      {"only the first byte counts", avr_with_lock(), {0xFF, 0x00}, std::nullopt},
      {"no protection facts", avr_entry(), {0x00}, std::nullopt},
      {"cp at its protected value", pic_with_cp(), {0xFF, 0x3F, 0xFF, 0x1F}, kCodeProtectionRefusal},
      {"cp off", pic_with_cp(), {0x00, 0x00, 0xFF, 0x3F}, std::nullopt},
      {"word past the baseline", pic_with_cp(), {0xFF, 0x1F, 0xFF}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_protection_refusal(c.entry, c.baseline), c.refusal) << c.name;
}

TEST(ReadProtection, OnlyPicAndAvrChips) {
  auto other = avr_with_lock();
  other.platform = "arm";
  EXPECT_EQ(read_protection_refusal(other, Bytes{0x00}), std::nullopt);
}

}  // namespace
}  // namespace pelk
