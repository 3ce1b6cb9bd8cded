#pragma once
// The chips the simulators know: memory layout and identity of each catalog device.
//
// Read at run time from the device catalog (src/catalog/device-catalog.json, path compiled
// in as PELK_SIM_CATALOG_DEFAULT, overridden by the environment variable PELK_SIM_CATALOG).
// While that file is missing or unreadable a small built-in table stands in: atmega328pb
// (pelk6f346b) and PIC16F886 (pelk2f904). The file is looked at on every process start, so
// the simulators switch to it as soon as it appears.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "sim_state.hpp"

namespace pelk::sim {

struct SimField {
  std::string id;
  std::uint32_t raw_mask = 0;
};

struct SimRegion {
  std::string id;
  std::uint64_t start_address = 0;
  std::uint64_t size = 0;  // bytes
  std::uint32_t bytes_per_location = 1;
  std::uint32_t implemented_bits = 8;
  std::uint32_t erased_value = 0xFF;
  bool writable = true;
  std::optional<std::uint32_t> default_value;  // configuration register default, if any
  std::vector<SimField> fields;                // configuration fields, if any

  /// One erased location, little-endian (bytes_per_location bytes).
  std::vector<std::uint8_t> erased_location() const;
  /// The whole region erased.
  std::vector<std::uint8_t> erased_bytes() const;
  /// Mask of the implemented bits of one location.
  std::uint32_t location_mask() const;
};

struct SimPart {
  std::string catalog_id;  // "pelk6f346b"
  std::string name;        // "PELK6F346B"
  std::string part_id;     // the tool's part name, "atmega328pb" or "PIC16F886"
  std::string platform;    // "avr" or "pic"
  std::vector<std::string> aliases;
  std::string identity_kind;             // "signature", "chipId" or "none"
  std::vector<std::uint8_t> signature;   // expected signature (kind "signature")
  std::optional<std::uint32_t> chip_id;  // expected chip id (kind "chipId")
  std::optional<std::uint32_t> chip_id_mask;
  std::vector<SimRegion> regions;  // catalog order

  bool is_pic() const { return platform == "pic"; }
  const SimRegion* region(std::string_view id) const;
  /// PIC configuration area: the regions whose id starts with "config", in catalog order.
  std::vector<const SimRegion*> config_regions() const;
  /// True when `reference` names this part (catalog id, name, part id, alias or the tool's
  /// short AVR name such as "m328pb"), ASCII case ignored.
  bool answers_to(std::string_view reference) const;
  /// The tool's short name: "m328pb" for atmega328pb, "t13a" for attiny13a, else part id.
  std::string short_name() const;
};

class SimCatalog {
 public:
  /// The built-in stand-in table.
  static SimCatalog builtin();
  /// Reads a catalog document; devices it cannot read are skipped.
  static Result<SimCatalog> load(const std::filesystem::path& file);

  const std::vector<SimPart>& parts() const { return parts_; }
  const SimPart* find(std::string_view reference) const;
  const SimPart* find_by_signature(const std::vector<std::uint8_t>& signature) const;
  /// Where the table came from: the file, or "built-in table".
  const std::string& origin() const { return origin_; }
  /// Why the file was not used (empty when it was, or when there is none).
  const std::string& load_problem() const { return load_problem_; }

 private:
  std::vector<SimPart> parts_;
  std::string origin_;
  std::string load_problem_;
  friend const SimCatalog& sim_catalog();
};

/// The catalog file the simulators read: $PELK_SIM_CATALOG, else the compiled-in path.
std::filesystem::path sim_catalog_path();

/// The process-wide table: the catalog file when it reads, else the built-in table.
const SimCatalog& sim_catalog();

/// A freshly seated chip of `part`: flash filled with a fixed pattern (its last eighth
/// erased), EEPROM with 32 pattern bytes then erased, user ids 1..4, fuses and configuration
/// words at their catalog defaults, lock erased, signature or chip id (revision 1) as expected.
SimChip default_chip(const SimPart& part);

/// A chip of `part` with every region erased, answering with the part's identity as
/// default_chip does.
SimChip erased_chip(const SimPart& part);

/// The bytes of a region of `chip`, fitted to the region's size (missing bytes erased).
std::vector<std::uint8_t> chip_region_bytes(const SimChip& chip, const SimRegion& region);

}  // namespace pelk::sim
