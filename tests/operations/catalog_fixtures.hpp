#pragma once
// Hand-made catalog entries for the pure region tests: a 14-bit PelkB (PIC-type) chip with
// word regions and a PelkA (AVR-type) chip with byte regions.

#include <string>

#include "catalog/catalog_index.hpp"

namespace pelk::test {

inline CatalogRegionInfo region(std::string id, std::uint64_t size, std::uint64_t bytes_per_location,
                                std::uint8_t implemented_bits, std::uint32_t erased_value,
                                std::uint64_t start_address = 0) {
  CatalogRegionInfo info;
  info.id = std::move(id);
  info.address_unit = bytes_per_location == 2 ? "word" : "byte";
  info.size = size;
  info.start_address = start_address;
  info.location_count = bytes_per_location == 0 ? 0 : size / bytes_per_location;
  info.bytes_per_location = bytes_per_location;
  info.erased_value = erased_value;
  info.implemented_bits = implemented_bits;
  info.writable = true;
  return info;
}

/// 14-bit words: flash 4096 bytes, userid 8 bytes with 7 implemented bits, config1/config2,
/// chipid at word 0x2006, EEPROM 64 bytes.
inline CatalogIndexEntry pic_entry() {
  CatalogIndexEntry entry;
  entry.id = "pelk-test-pic";
  entry.name = "PelkB Test";
  entry.part_id = "PIC16F628A";
  entry.platform = "pic";
  entry.backend_kind = "pic-icsp";
  entry.identity_kind = "chipId";
  entry.chip_id_value = 0x1060;
  entry.chip_id_mask = 0x3FE0;
  entry.flash_size = 4096;
  entry.eeprom_size = 64;
  entry.regions = {region("flash", 4096, 2, 14, 16383), region("userid", 8, 2, 7, 16383, 0x2000),
                   region("chipid", 2, 2, 14, 16383, 0x2006), region("config1", 2, 2, 14, 16383, 0x2007),
                   region("config2", 2, 2, 14, 16383, 0x2008), region("eeprom", 64, 1, 8, 255)};
  for (const auto& r : entry.regions) entry.region_ids.push_back(r.id);
  entry.vcc_min = 2.0F;
  entry.vcc_max = 5.5F;
  entry.vpp_max = 13.0F;
  return entry;
}

/// Bytes everywhere: flash 32 KiB, EEPROM 1 KiB, three fuses, lock, signature 1E 95 16.
inline CatalogIndexEntry avr_entry() {
  CatalogIndexEntry entry;
  entry.id = "pelk-test-avr";
  entry.name = "PelkA Test";
  entry.part_id = "atmega328pb";
  entry.platform = "avr";
  entry.backend_kind = "avrdude";
  entry.identity_kind = "signature";
  entry.signature = std::array<std::uint8_t, 3>{0x1E, 0x95, 0x16};
  entry.flash_size = 32768;
  entry.eeprom_size = 1024;
  entry.regions = {region("flash", 32768, 1, 8, 255), region("eeprom", 1024, 1, 8, 255),
                   region("lfuse", 1, 1, 8, 255), region("hfuse", 1, 1, 8, 255), region("efuse", 1, 1, 8, 255),
                   region("lock", 1, 1, 8, 255), region("signature", 3, 1, 8, 255)};
  for (const auto& r : entry.regions) entry.region_ids.push_back(r.id);
  entry.vcc_min = 1.8F;
  entry.vcc_max = 5.5F;
  return entry;
}

}  // namespace pelk::test
