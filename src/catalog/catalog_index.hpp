#pragma once
// The runtime catalog index: every device of the embedded catalog that the back end can
// drive, condensed into what the operations need. The build reads the embedded document with
// the typed reader and writes its index as C++ (tools/catalog_index/), so a process never
// parses the document for it; the process index is made from that source on first use, then
// read by any thread without locking; it never changes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_records.hpp"
#include "common/result.hpp"

namespace pelk {

/// One memory region of an index entry.
struct CatalogRegionInfo {
  std::string id;
  std::string address_unit;
  std::uint64_t size = 0;  ///< bytes
  std::uint64_t start_address = 0;
  std::uint64_t location_count = 0;
  std::uint64_t bytes_per_location = 0;
  std::uint32_t erased_value = 0;
  std::uint8_t implemented_bits = 0;
  bool writable = false;

  bool operator==(const CatalogRegionInfo&) const = default;
};

/// Code-protection facts of one configuration register: a register value v is protected when
/// (v & protection_mask) == protected_value. A mask of 0 carries no information. The register's
/// implemented bits and its band-gap calibration bits (the raw masks of its fields named "bg",
/// ORed) decide how a configuration word is prepared for writing.
struct RegisterProtection {
  std::string register_id;
  std::uint16_t protection_mask = 0;
  std::uint16_t protected_value = 0;
  std::optional<std::uint32_t> implemented_mask{};
  std::uint32_t bg_mask = 0;

  bool operator==(const RegisterProtection&) const = default;
};

/// One admitted device.
struct CatalogIndexEntry {
  std::string id;
  std::string name;
  std::string part_id;  ///< the tool's part name
  std::vector<std::string> aliases;
  std::string platform;       ///< "pic" or "avr"
  std::string backend_kind;   ///< "pic-icsp" or "avrdude"
  std::string identity_kind;  ///< as the document writes it
  std::optional<std::uint32_t> chip_id_value;
  std::optional<std::uint32_t> chip_id_mask;
  std::optional<std::array<std::uint8_t, 3>> signature;
  std::uint64_t flash_size = 0;   ///< bytes
  std::uint64_t eeprom_size = 0;  ///< bytes; 0 without EEPROM
  std::vector<std::string> region_ids;
  std::vector<CatalogRegionInfo> regions;
  std::vector<RegisterProtection> register_protections;
  std::vector<std::uint64_t> osccal_word_addresses;
  bool supports_program_memory_read = false;
  float vcc_min = 0;  ///< volts
  float vcc_max = 0;  ///< volts
  std::optional<float> vpp_max;

  bool operator==(const CatalogIndexEntry&) const = default;
};

/// The protection facts of one register of a device of `platform`.
RegisterProtection derive_register_protection(const CatalogConfigurationRegister& reg, std::string_view platform);

/// The index entry of one device, or none when the back end cannot drive it (platform and
/// back end do not pair, the identity region is missing, no flash, no tool part).
std::optional<CatalogIndexEntry> build_catalog_index(const CatalogDevice& device);

/// Reads a catalog document text with the typed reader and builds its index, in document
/// order. The build runs it on the embedded document (pelk-catalog-index-gen); tests and tools
/// use it on their own documents.
Result<std::vector<CatalogIndexEntry>> build_catalog_index_from_text(std::string_view document);

/// The index of the embedded catalog, made on the first call from the index the build wrote
/// (`embedded_catalog_index_entries`); later callers wait for it. The reference stays valid
/// until the process ends.
const std::vector<CatalogIndexEntry>& catalog_index();

}  // namespace pelk
