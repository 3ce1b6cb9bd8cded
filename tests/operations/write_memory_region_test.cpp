// The rules of write_memory_region that need no tool: which requests may write back, the
// decoding of the new contents, the comparison of the read-back with what the user read, the
// write's own arguments, and the refusals that come before any programmer lookup.

#include "operations/write_memory_region.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/crc32.hpp"
#include "common/text.hpp"
#include "operations/catalog_fixtures.hpp"
#include "support/operation_handle.hpp"

namespace pelk {
namespace {

using test::avr_entry;
using test::pic_entry;

WriteMemoryRequest request_for(const CatalogIndexEntry& entry, std::string region, const Bytes& data = {}) {
  WriteMemoryRequest request;
  request.device_id = "no-such-programmer";
  request.chip_id = entry.id;
  request.region = std::move(region);
  request.data = base64_encode(data);
  return request;
}

TEST(WriteBackTarget, OnlyWholeDataRegionsOfTheExactChip) {
  const struct {
    CatalogIndexEntry entry;
    std::string chip;  // empty: the entry's id
    std::string region;
    bool accepted;
  } cases[] = {
      {avr_entry(), "", "flash", true},
      {avr_entry(), "", "eeprom", true},
      {pic_entry(), "", "userid", true},
      {avr_entry(), "", "userid", false},  // not a region of this device
      {avr_entry(), "", "lock", false},
      {avr_entry(), "", "lfuse", false},
      {avr_entry(), "", "signature", false},
      {pic_entry(), "", "config1", false},
      {avr_entry(), "", "Flash", false},
      {avr_entry(), "PelkA Test", "flash", false},     // the name, which the lookup would accept
      {avr_entry(), "PELK-TEST-AVR", "flash", false},  // the id in another letter case
      {avr_entry(), "pelk-test-avr ", "flash", false},
  };
  for (const auto& c : cases) {
    WriteMemoryRequest request = request_for(c.entry, c.region);
    if (!c.chip.empty()) request.chip_id = c.chip;
    const Status checked = check_write_back_target(c.entry, request);
    EXPECT_EQ(static_cast<bool>(checked), c.accepted) << request.chip_id << " " << c.region;
    if (!checked) {
      EXPECT_EQ(checked.error(), kWriteBackUnsupported);
    }
  }
}

TEST(WriteBackTarget, RefusedBeforeTheProgrammerIsLookedFor) {
  // The device id names no programmer: each answer proves that the lookup never ran.
  const OperationHandle handle = testing_support::fresh_operation_handle();
  const struct {
    const char* chip;
    const char* region;
    const char* error;
  } cases[] = {
      {"no-such-chip", "flash", kNoWriteBackAdapter},
      {"PELK6F346B", "flash", kWriteBackUnsupported},  // the display name, accepted by the lookup
      {"pelk6f346b", "lock", kWriteBackUnsupported},
      {"pelk6f346b", "lfuse", kWriteBackUnsupported},
      {"pelk6f346b", "signature", kWriteBackUnsupported},
      {"pelk2f904", "config1", kWriteBackUnsupported},
      {"pelk6f346b", "Flash", kWriteBackUnsupported},
  };
  for (const auto& c : cases) {
    WriteMemoryRequest request;
    request.device_id = "no-such-programmer";
    request.chip_id = c.chip;
    request.region = c.region;
    const auto answer = run_write_memory_region(request, handle, nullptr);
    ASSERT_FALSE(answer) << c.chip << " " << c.region;
    EXPECT_EQ(answer.error(), c.error) << c.chip << " " << c.region;
  }
  EXPECT_TRUE(handle.is_cancellable());
}

TEST(WriteBackData, StrictBase64OfTheRegionsSize) {
  const CatalogIndexEntry entry = avr_entry();
  const Bytes whole(1024, 0x5A);
  const struct {
    const char* name;
    std::string data;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"whole region", base64_encode(whole), nullptr},
      {"one byte short", base64_encode(Bytes(1023, 0x5A)), kWriteBackLengthMismatch},
      {"one byte more", base64_encode(Bytes(1025, 0x5A)), kWriteBackLengthMismatch},
      {"empty", "", kWriteBackLengthMismatch},
      {"padding left out", "WlpaWg", kWriteBackNotBase64},
      {"line break", base64_encode(whole) + "\n", kWriteBackNotBase64},
      {"outside the alphabet", "Wl-a", kWriteBackNotBase64},
  };
  for (const auto& c : cases) {
    WriteMemoryRequest request = request_for(entry, "eeprom");
    request.data = c.data;
    const auto data = decode_write_back_data(entry, request);
    if (c.error == nullptr) {
      ASSERT_TRUE(data) << c.name << ": " << data.error();
      EXPECT_EQ(*data, whole);
    } else {
      ASSERT_FALSE(data) << c.name;
      EXPECT_EQ(data.error(), c.error) << c.name;
    }
  }
}

/// EEPROM contents of the test PelkA chip whose CRC text begins with a zero digit.
Bytes eeprom_with_leading_zero_crc() {
  Bytes bytes(1024, 0xFF);
  for (std::uint32_t seed = 0;; ++seed) {
    for (int k = 0; k < 4; ++k) bytes[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(seed >> (8 * k));
    if (crc32_hex(bytes)[0] == '0') return bytes;
  }
}

TEST(WriteBackBaseline, SameCrcTextAsTheUsersRead) {
  const CatalogIndexEntry entry = avr_entry();
  const Bytes read = eeprom_with_leading_zero_crc();
  const std::string crc = crc32_hex(read);
  ASSERT_EQ(crc.size(), 8U);
  const struct {
    std::string base_crc;
    bool unchanged;
  } cases[] = {
      {crc, true},
      {text::ascii_lowercase(crc), true},
      {"0x" + crc, false},
      {" " + crc, false},
      {crc + " ", false},
      {crc.substr(1), false},  // the leading zero dropped
      {"", false},
  };
  for (const auto& c : cases) {
    const Status checked = check_region_unchanged(entry, "eeprom", read, c.base_crc);
    EXPECT_EQ(static_cast<bool>(checked), c.unchanged) << '"' << c.base_crc << '"';
    if (!checked) {
      EXPECT_EQ(checked.error(), "器件内容已变化，请重新读取后再写回");
    }
  }

  Bytes changed = read;
  changed[100] = 0x00;
  EXPECT_FALSE(check_region_unchanged(entry, "eeprom", changed, crc));
}

TEST(WriteBackBaseline, ReadBackFittedToTheRegionBeforeTheComparison) {
  // The user's read was fitted to the whole region; a tool that leaves out trailing erased
  // bytes must not make an unchanged chip look changed.
  const CatalogIndexEntry pic = pic_entry();
  Bytes flash(4096);
  for (std::size_t i = 0; i < flash.size(); i += 2) {
    flash[i] = i < 1000 ? static_cast<std::uint8_t>(i) : 0xFF;
    flash[i + 1] = i < 1000 ? 0x01 : 0x3F;
  }
  const std::string crc = crc32_hex(flash);
  const Bytes trimmed(flash.begin(), flash.begin() + 1000);
  EXPECT_TRUE(check_region_unchanged(pic, "flash", trimmed, crc));
  EXPECT_TRUE(check_region_unchanged(pic, "flash", flash, crc));

  // The CRC of a read of another length never matches.
  const Bytes bytes_read(flash.begin(), flash.begin() + 2000);
  EXPECT_FALSE(check_region_unchanged(pic, "flash", bytes_read, crc32_hex(bytes_read)));

  const Status odd = check_region_unchanged(pic, "flash", Bytes(999, 0x00), crc);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "FLASH 读取长度未对齐存储字宽 2");
}

TEST(WriteBackArgs, EraseOnlyForFlashAndTheOverrideOnlyWhenAccepted) {
  const std::filesystem::path file = "/tmp/.tmpQx81/write.bin";
  CatalogIndexEntry pic_without_eeprom = pic_entry();
  pic_without_eeprom.eeprom_size = 0;
  const struct {
    CatalogIndexEntry entry;
    const char* region;
    bool allow_mismatch;
    std::vector<std::string> flags;
  } cases[] = {
      {avr_entry(), "flash", false, {"-e", "-U", "flash:w:/tmp/.tmpQx81/write.bin:r"}},
      {avr_entry(), "eeprom", false, {"-U", "eeprom:w:/tmp/.tmpQx81/write.bin:r"}},
      // A signature device never gets the identity override.
      {avr_entry(), "eeprom", true, {"-U", "eeprom:w:/tmp/.tmpQx81/write.bin:r"}},
      {pic_entry(), "userid", false, {"-U", "userid:w:/tmp/.tmpQx81/write.bin:r"}},
      // Erasing a PIC with EEPROM keeps the EEPROM.
      {pic_entry(), "flash", true,
       {"-F", "-e", "-x", "preserve-eeprom=1", "-U", "flash:w:/tmp/.tmpQx81/write.bin:r"}},
      {pic_without_eeprom, "flash", false, {"-e", "-U", "flash:w:/tmp/.tmpQx81/write.bin:r"}},
  };
  for (const auto& c : cases) {
    WriteMemoryRequest request = request_for(c.entry, c.region);
    request.allow_identity_mismatch = c.allow_mismatch;
    EXPECT_EQ(write_back_flags(c.entry, request, file), c.flags) << c.entry.id << " " << c.region;
  }
}

}  // namespace
}  // namespace pelk
