/*
 * Reads the catalog document into its typed records by means of one field table per record. Each
 * table ties a key to its presence rule, its member and the reader for its value, and
 * `read_record` applies it. Readers nest: the root reads devices, a device reads its identity,
 * back end, regions and configuration, down to single options, so inner readers are defined before
 * the outer tables that name them. All of them are templates over the node type, which lets a text
 * and an already parsed value go through the same tables.
 */
#include "catalog/catalog_reader.hpp"

#include "catalog/record_reading.hpp"

namespace pelk {
namespace {

using namespace record_reading;

constexpr auto kRequired = Presence::Required;
constexpr auto kDefaulted = Presence::Defaulted;
constexpr auto kOptional = Presence::Optional;

// Value readers by type; `Node` is strict_json::Value (from a text) or Json (a parsed value).
template <typename Node>
Result<std::string> text_of(const Node& node) {
  return read_string(node);
}
template <typename Node>
Result<std::uint64_t> u64_of(const Node& node) {
  // The type is given twice, as template argument and as name; the two must be changed together,
  // here and in the other unsigned readers.
  return read_unsigned<std::uint64_t>(node, "u64");
}
template <typename Node>
Result<std::uint32_t> u32_of(const Node& node) {
  return read_unsigned<std::uint32_t>(node, "u32");
}
template <typename Node>
Result<std::uint8_t> u8_of(const Node& node) {
  return read_unsigned<std::uint8_t>(node, "u8");
}
template <typename Node>
Result<bool> bool_of(const Node& node) {
  return read_bool(node);
}
template <typename Node>
Result<float> f32_of(const Node& node) {
  return read_f32(node);
}
// Keeps the value as JSON without settling its type. The identity value may be a number, a list or
// null, and it is `build_catalog_index` that later decides which of these it can use.
template <typename Node>
Result<Json> any_of(const Node& node) {
  return to_any(node);
}
template <typename Node>
Result<std::vector<std::string>> texts_of(const Node& node) {
  return read_list<std::string>(node, text_of<Node>);
}
template <typename Node>
Result<std::vector<std::uint64_t>> u64s_of(const Node& node) {
  return read_list<std::uint64_t>(node, u64_of<Node>);
}
// The element reader is a template argument and not a parameter, so each instantiation is a plain
// function taking one node. That gives it the same form as the scalar readers, and it can stand in
// a field table like them.
template <typename T, typename Node, Result<T> (*Read)(const Node&)>
Result<std::vector<T>> records_of(const Node& node) {
  return read_list<T>(node, Read);
}

// One description per record, fields in declaration order.

template <typename Node>
Result<CatalogIdentity> identity_of(const Node& node) {
  using R = CatalogIdentity;
  // Built once per node type on first use, then only read; the language makes that first
  // initialisation safe across threads. Row order is part of the format: it numbers the elements
  // of a record written as an array and sets which missing field is reported first. "value" must
  // be present even where it is null, while "kind" may be left out.
  static const Fields<Node, R> fields = {
      field<Node>("kind", kDefaulted, &R::kind, text_of<Node>),
      field<Node>("address", kOptional, &R::address, u64_of<Node>),
      field<Node>("value", kRequired, &R::value, any_of<Node>),
      field<Node>("mask", kOptional, &R::mask, any_of<Node>),
  };
  return read_record(node, "CatalogIdentity", fields);
}

template <typename Node>
Result<CatalogBackend> backend_of(const Node& node) {
  using R = CatalogBackend;
  // "partId" may be absent without a reading error, but `build_catalog_index` then leaves the
  // device out of the index.
  static const Fields<Node, R> fields = {
      field<Node>("kind", kRequired, &R::kind, text_of<Node>),
      field<Node>("partId", kOptional, &R::part_id, text_of<Node>),
  };
  return read_record(node, "CatalogBackend", fields);
}

template <typename Node>
Result<CatalogMemoryRegion> region_of(const Node& node) {
  using R = CatalogMemoryRegion;
  // "writable" stands third, ahead of the address fields, as in `CatalogMemoryRegion`; the index's
  // `CatalogRegionInfo` has another order, so the two lists cannot be copied from each other. An
  // element added in the middle would shift the meaning of every later one in array form.
  static const Fields<Node, R> fields = {
      field<Node>("id", kRequired, &R::id, text_of<Node>),
      field<Node>("size", kRequired, &R::size, u64_of<Node>),
      field<Node>("writable", kRequired, &R::writable, bool_of<Node>),
      field<Node>("startAddress", kDefaulted, &R::start_address, u64_of<Node>),
      field<Node>("locationCount", kDefaulted, &R::location_count, u64_of<Node>),
      field<Node>("bytesPerLocation", kDefaulted, &R::bytes_per_location, u64_of<Node>),
      field<Node>("addressUnit", kDefaulted, &R::address_unit, text_of<Node>),
      field<Node>("implementedBits", kDefaulted, &R::implemented_bits, u8_of<Node>),
      field<Node>("erasedValue", kDefaulted, &R::erased_value, u32_of<Node>),
  };
  return read_record(node, "CatalogMemoryRegion", fields);
}

template <typename Node>
Result<CatalogConfigurationOption> option_of(const Node& node) {
  using R = CatalogConfigurationOption;
  // Values are read at 32 bits here, but register protection later keeps only the low 16 of them.
  static const Fields<Node, R> fields = {
      field<Node>("name", kRequired, &R::name, text_of<Node>),
      field<Node>("value", kRequired, &R::value, u32_of<Node>),
  };
  return read_record(node, "CatalogConfigurationOption", fields);
}

template <typename Node>
Result<CatalogConfigurationField> config_field_of(const Node& node) {
  using R = CatalogConfigurationField;
  // A field without "rawMask" still loads. Its mask of 0 then adds nothing to the band-gap mask
  // and gives no protection information.
  static const Fields<Node, R> fields = {
      field<Node>("id", kRequired, &R::id, text_of<Node>),
      field<Node>("rawMask", kDefaulted, &R::raw_mask, u32_of<Node>),
      field<Node>("options", kDefaulted, &R::options, records_of<CatalogConfigurationOption, Node, option_of<Node>>),
  };
  return read_record(node, "CatalogConfigurationField", fields);
}

template <typename Node>
Result<CatalogConfigurationRegister> register_of(const Node& node) {
  using R = CatalogConfigurationRegister;
  // Optional and not defaulted, so that an absent mask stays distinct from a written 0 all the way
  // into the index entry.
  static const Fields<Node, R> fields = {
      field<Node>("id", kRequired, &R::id, text_of<Node>),
      field<Node>("implementedMask", kOptional, &R::implemented_mask, u32_of<Node>),
      field<Node>("fields", kDefaulted, &R::fields, records_of<CatalogConfigurationField, Node, config_field_of<Node>>),
  };
  return read_record(node, "CatalogConfigurationRegister", fields);
}

template <typename Node>
Result<CatalogConfiguration> configuration_of(const Node& node) {
  using R = CatalogConfiguration;
  static const Fields<Node, R> fields = {
      field<Node>("registers", kDefaulted, &R::registers,
                  records_of<CatalogConfigurationRegister, Node, register_of<Node>>),
  };
  return read_record(node, "CatalogConfiguration", fields);
}

template <typename Node>
Result<CatalogElectrical> electrical_of(const Node& node) {
  using R = CatalogElectrical;
  // The two supply limits fall back to the record's 1.8 and 5.5 volts when absent, but an explicit
  // null is refused for them. "vppMax" accepts null and has no fallback value.
  static const Fields<Node, R> fields = {
      field<Node>("vccMin", kDefaulted, &R::vcc_min, f32_of<Node>),
      field<Node>("vccMax", kDefaulted, &R::vcc_max, f32_of<Node>),
      field<Node>("vppMax", kOptional, &R::vpp_max, f32_of<Node>),
  };
  return read_record(node, "CatalogElectrical", fields);
}

template <typename Node>
Result<CatalogProgramming> programming_of(const Node& node) {
  using R = CatalogProgramming;
  static const Fields<Node, R> fields = {
      field<Node>("supportsProgramMemoryRead", kDefaulted, &R::supports_program_memory_read, bool_of<Node>),
      field<Node>("osccalWordAddresses", kDefaulted, &R::osccal_word_addresses, u64s_of<Node>),
  };
  return read_record(node, "CatalogProgramming", fields);
}

template <typename Node>
Result<CatalogDevice> device_of(const Node& node) {
  using R = CatalogDevice;
  // "configuration" and "programming" may both be left out, with different results: the first
  // becomes none and may also be null, the second becomes a default record and refuses null.
  // "electrical" must be present even though its own fields can all be absent. Changing a presence
  // rule here changes which documents load at all, because one faulty device fails the whole
  // catalog.
  static const Fields<Node, R> fields = {
      field<Node>("id", kRequired, &R::id, text_of<Node>),
      field<Node>("name", kRequired, &R::name, text_of<Node>),
      field<Node>("aliases", kDefaulted, &R::aliases, texts_of<Node>),
      field<Node>("platform", kRequired, &R::platform, text_of<Node>),
      field<Node>("identity", kRequired, &R::identity, identity_of<Node>),
      field<Node>("backend", kRequired, &R::backend, backend_of<Node>),
      field<Node>("memoryRegions", kRequired, &R::memory_regions, records_of<CatalogMemoryRegion, Node, region_of<Node>>),
      field<Node>("configuration", kOptional, &R::configuration, configuration_of<Node>),
      field<Node>("electrical", kRequired, &R::electrical, electrical_of<Node>),
      field<Node>("programming", kDefaulted, &R::programming, programming_of<Node>),
  };
  return read_record(node, "CatalogDevice", fields);
}

template <typename Node>
Result<CatalogRoot> root_of(const Node& node) {
  using R = CatalogRoot;
  // A missing "version" is accepted, a missing "devices" is not.
  static const Fields<Node, R> fields = {
      field<Node>("version", kDefaulted, &R::version, text_of<Node>),
      field<Node>("devices", kRequired, &R::devices, records_of<CatalogDevice, Node, device_of<Node>>),
  };
  return read_record(node, "CatalogRoot", fields);
}

}  // namespace

Result<CatalogRoot> read_catalog_root(std::string_view document) {
  auto tree = strict_json::parse(document);
  // A syntax fault is passed on unchanged before any record is read.
  if (!tree) return std::move(tree).take_error();
  // `tree` ends with this function, so the records must own their strings and values and not refer
  // back into it.
  return root_of(*tree);
}

// Uses the same tables with `Json` as the node type, so a field added to a table is read on both
// paths.
Result<CatalogRoot> read_catalog_root_from_value(const Json& document) { return root_of(document); }

}  // namespace pelk
