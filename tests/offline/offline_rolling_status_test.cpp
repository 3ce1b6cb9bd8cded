// The stored rolling-code report: its three forms, the checks that pass a line over, the stored
// record agreeing with the counts, and the placing of the offset in the catalog region.

#include <gtest/gtest.h>

#include "catalog/catalog_lookup.hpp"
#include "common/hex.hpp"
#include "common/json_write.hpp"
#include "offline/offline_rolling_status.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

// Checks how a rolling report line for one index becomes a status, and how that status is then
// placed in the catalog. parse() puts the line's opening in front, and meta_hex() runs the record
// builder on the same eeprom_metadata() values that the full line reports, so the two agree until
// a case changes one of them. A parsed address is an offset within its memory, so placement has to
// follow before it can serve as a device address.
OfflineRollingCodeMetadata eeprom_metadata(std::uint32_t start_address) {
  OfflineRollingCodeMetadata m;
  m.enabled = true;
  m.memory = "eeprom";
  m.start_address = start_address;
  m.start_value = "100";
  m.increment = "1";
  m.total_count = "10";
  m.encoding = RollingCodeEncoding{RollingCodeBinaryEncoding{4, "little"}};
  m.revision = 1;
  return m;
}

// The record an AVR task with its value at EEPROM address 16 stores.
std::string meta_hex() {
  // An empty directory is enough for an EEPROM record. Its 128 bytes become 256 hex digits.
  testing_support::TempDir dir("pelk-offline-status-");
  const auto record = build_offline_rolling_metadata(*resolve_device_entry("pelk6f346b"),
                                                     {"ISP", "000000000001", false}, eeprom_metadata(16), dir.path());
  return hex_lower(ByteView(record->data(), record->size()));
}

// Agrees with the record for reserved=3 and remaining=7: 100 + 3 * 1 = 103 = 0x67, and 3 + 7 is
// the planned 10.
const std::string kFull = "memory=eeprom address=0x10 bytes=4 storagebytes=4 unit=byte current=0x67 increment=1";

std::optional<OfflineRollingStatus> parse(const std::string& rest, std::uint32_t index = 0) {
  return parse_offline_rolling_report("Pelk offline rolling " + std::to_string(index) + ": " + rest, index);
}

TEST(OfflineRollingReport, CountsOnlyAndNoRollingCode) {
  const auto counts = parse("reserved=5 success=3 remaining=+95");
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(json_write::compact(strict_json::write(*counts)),
            R"({"reservedCount":5,"successCount":3,"remainingCount":95,"currentValue":null,"configurationAvailable":false})");
  // The word none states that there is no record, so availability is true with a checksum of 0,
  // while the counts-only line leaves it false and omits the checksum. A reserved count of 1
  // beside none is refused.
  const auto none = parse("reserved=0 success=0 remaining=0 metadata=none");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(json_write::compact(strict_json::write(*none)),
            R"({"reservedCount":0,"successCount":0,"remainingCount":0,"currentValue":null,"metadataCrc":0,)"
            R"("configurationAvailable":true})");
  EXPECT_FALSE(parse("reserved=1 success=0 remaining=0 metadata=none").has_value());
}

TEST(OfflineRollingReport, FullFormWithAgreeingRecord) {
  const auto status = parse("reserved=3 success=2 remaining=7 " + kFull + " metadata=" + meta_hex());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->current_value, "103");
  EXPECT_EQ(status->start_address, 16U);
  EXPECT_TRUE(status->configuration_available);
  EXPECT_EQ(status->configuration, eeprom_metadata(16));
  EXPECT_TRUE(status->metadata_crc.has_value());
  // Without metadata the line still parses, but there is no configuration and no checksum, and the
  // current value is not compared with a record.
  const auto seven = parse("reserved=3 success=2 remaining=7 " + kFull);
  ASSERT_TRUE(seven.has_value());
  EXPECT_FALSE(seven->configuration_available);
  EXPECT_FALSE(seven->metadata_crc.has_value());
  // Here 0xff counts as the value 255 and not as empty storage.
  const auto ff = parse("reserved=3 success=2 remaining=7 memory=eeprom address=0x10 bytes=4 storagebytes=4 "
                        "unit=byte current=0xff increment=1");
  ASSERT_TRUE(ff.has_value());
  EXPECT_EQ(ff->current_value, "255");
}

TEST(OfflineRollingReport, LinesThatArePassedOver) {
  auto full = [](const std::string& from, const std::string& to) {
    std::string rest = "reserved=3 success=2 remaining=7 " + kFull;
    rest.replace(rest.find(from), from.size(), to);
    return rest;
  };
  // Keys have a fixed order, and 0X is refused although parse_offline_number accepts it. Rows with
  // the record break one agreement each: 3 + 6 = 9 is not the planned 10, 0x68 is 104 where the
  // counts give 103, 0x11 is not address 16, and dropping a digit leaves 255. A word unit is
  // refused for EEPROM, as are lengths of 0 and 257.
  const std::string cases[] = {
      "reserved=2 success=3 remaining=7",
      "success=2 reserved=3 remaining=7",
      "reserved=3 success=2",
      "reserved=3 success=2 remaining=7 memory=eeprom",
      full("unit=byte", "unit=word"),
      full("memory=eeprom", "memory=userid"),
      full("bytes=4 storagebytes=4", "bytes=0 storagebytes=0"),
      full("bytes=4 storagebytes=4", "bytes=257 storagebytes=257"),
      full("storagebytes=4", "storagebytes=8"),
      full("current=0x67", "current=none"),
      full("current=0x67", "current=0X67"),
      full("address=0x10", "address=0X10"),
      full("increment=1", "increment=0"),
      "reserved=3 success=2 remaining=0 " + std::string("memory=eeprom address=0x10 bytes=4 storagebytes=4 unit=byte current=0x67 increment=1"),
      "reserved=3 success=2 remaining=6 " + kFull + " metadata=" + meta_hex(),   // total differs
      full("current=0x67", "current=0x68") + " metadata=" + meta_hex(),          // current differs
      full("address=0x10", "address=0x11") + " metadata=" + meta_hex(),          // address differs
      "reserved=3 success=2 remaining=7 " + kFull + " metadata=" + meta_hex().substr(1),
  };
  for (const auto& rest : cases) EXPECT_FALSE(parse(rest).has_value()) << rest;
  // A word unit is fine in flash; a later consistent line with the same key is taken.
  const std::string flash_word = "reserved=0 success=0 remaining=1 memory=flash address=0x0 bytes=2 storagebytes=4 "
                                 "unit=word current=0x1 increment=1";
  EXPECT_TRUE(parse(flash_word).has_value());
  // The first line has more successes than reservations and is skipped, so the search goes on to
  // the second, whose first word differs.
  const auto later = parse_offline_rolling_report(
      "Pelk offline rolling 3: reserved=2 success=3 remaining=7\nZORVIK offline rolling 3: reserved=3 success=3 remaining=7",
      3);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->success_count, 3U);
  EXPECT_FALSE(parse_offline_rolling_report("Pelk offline rolling 3: reserved=1 success=0 remaining=1", 4).has_value());
}

TEST(OfflineRollingPlacement, OffsetBecomesTheRegionAddress) {
  const CatalogIndexEntry& pic = *resolve_device_entry("pelk2f904");  // EEPROM at 0x2100
  OfflineRollingStatus status;
  status.memory = "eeprom";
  status.start_address = 2;
  status.byte_count = 4;
  status.configuration = eeprom_metadata(2);
  const auto placed = place_offline_rolling_address(status, pic);
  // Both copies of the address move, 0x2100 + 2 = 0x2102, so status and configuration stay in
  // step.
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->start_address, 0x2102U);
  EXPECT_EQ(placed->configuration->start_address, 0x2102U);

  status.start_address = 253;  // 4 bytes from 253 run past the 256-byte EEPROM
  EXPECT_FALSE(place_offline_rolling_address(status, pic).has_value());
  // Userid fails on the AVR entry even at offset 0, whereas the status below, with no memory set,
  // passes through unchanged.
  status.memory = "userid";
  status.start_address = 0;
  EXPECT_FALSE(place_offline_rolling_address(status, *resolve_device_entry("pelk6f346b")).has_value());
  OfflineRollingStatus counts_only;
  EXPECT_EQ(place_offline_rolling_address(counts_only, pic), counts_only);
}

}  // namespace
}  // namespace pelk
