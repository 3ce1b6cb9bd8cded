#pragma once
// The typed records of the device catalog document: plain data read once from the
// document and then only read. A record owns everything below it; nothing refers back into
// the document text. Only the keys the back end uses have a field here; every other key of
// the document is carried for the front end by `get_device_catalog` and never read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_value.hpp"

namespace pelk {

struct CatalogIdentity {
  std::string kind;                      ///< "chipId", "signature" or "none" (not checked)
  std::optional<std::uint64_t> address;  ///< start address of the identity region
  Json value;                         ///< number, list of three bytes, or null
  std::optional<Json> mask;           ///< absent or null: none
};

struct CatalogBackend {
  std::string kind;                     ///< "pic-icsp", "avrdude" or "none"
  std::optional<std::string> part_id;   ///< the tool's part name
};

struct CatalogMemoryRegion {
  std::string id;
  std::uint64_t size = 0;  ///< bytes
  bool writable = false;
  std::uint64_t start_address = 0;
  std::uint64_t location_count = 0;
  std::uint64_t bytes_per_location = 1;
  std::string address_unit;  ///< "word" or "byte"
  std::uint8_t implemented_bits = 8;
  std::uint32_t erased_value = 255;
};

struct CatalogConfigurationOption {
  std::string name;
  std::uint32_t value = 0;  ///< register content of the field's bits, in register position
};

struct CatalogConfigurationField {
  std::string id;
  std::uint32_t raw_mask = 0;
  std::vector<CatalogConfigurationOption> options;
};

struct CatalogConfigurationRegister {
  std::string id;
  std::optional<std::uint32_t> implemented_mask;
  std::vector<CatalogConfigurationField> fields;
};

struct CatalogConfiguration {
  std::vector<CatalogConfigurationRegister> registers;
};

/// Voltage limits in volts.
struct CatalogElectrical {
  float vcc_min = 1.8f;
  float vcc_max = 5.5f;
  std::optional<float> vpp_max;
};

struct CatalogProgramming {
  bool supports_program_memory_read = false;
  std::vector<std::uint64_t> osccal_word_addresses;  ///< word addresses in program memory
};

struct CatalogDevice {
  std::string id;
  std::string name;
  std::vector<std::string> aliases;
  std::string platform;  ///< "pic" or "avr" (not checked)
  CatalogIdentity identity;
  CatalogBackend backend;
  std::vector<CatalogMemoryRegion> memory_regions;
  std::optional<CatalogConfiguration> configuration;
  CatalogElectrical electrical;
  CatalogProgramming programming;
};

struct CatalogRoot {
  std::string version;
  std::vector<CatalogDevice> devices;
};

}  // namespace pelk
