/*
 * Turns a catalog document into a C++ function that rebuilds its index from literals. The document
 * is read into entries first; then one SourceWriter collects the text, with a fixed prologue, one
 * push_back statement for each entry and a closing part. The write_ functions set out the structs
 * and leave the spelling of values to the writer. The prologue's includes and using-directive
 * serve the literals, so the two must change together.
 */
#include "catalog_index_source.hpp"

#include <cmath>
#include <cstdio>

#include "catalog/catalog_index.hpp"

namespace pelk {
namespace {

/// Appends C++ initialiser text; each writer names the type it writes.
class SourceWriter {
 public:
  std::string text;

  // The value is a compile-time constant in the generated braces, so the suffix causes no
  // narrowing error as long as it fits the field.
  void u64(std::uint64_t value) { text += std::to_string(value) + "ull"; }
  void u32(std::uint32_t value) { text += std::to_string(value) + "u"; }
  void boolean(bool value) { text += value ? "true" : "false"; }
  void string(std::string_view value) { text += cpp_string_literal(value); }

  // Infinity needs its own branch because %a prints it as "inf", which is no literal. A finite 5.5
  // becomes 0x1.6p+2f with glibc: 1.375 times 4. Widening to double for printf loses nothing.
  void f32(float value) {
    if (std::isinf(value)) {
      text += value < 0 ? "-std::numeric_limits<float>::infinity()" : "std::numeric_limits<float>::infinity()";
      return;
    }
    // A hexadecimal literal of the float's own value reads back to the same bits.
    char digits[64];
    std::snprintf(digits, sizeof digits, "%a", static_cast<double>(value));
    text += digits;
    text += 'f';
  }

  // Calls `write` only when there is a value, so an absent number stays distinct from a present
  // zero: std::nullopt against 0u.
  template <typename T, typename Write>
  void optional(const std::optional<T>& value, Write write) {
    if (value) {
      write(*value);
    } else {
      text += "std::nullopt";
    }
  }

  // Writes only the braces and items; callers put the type name in front. An empty list gives {}.
  template <typename List, typename Write>
  void list(const List& items, Write write) {
    text += '{';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) text += ", ";
      write(items[i]);
    }
    text += '}';
  }

  /// Starts a designated member of the entry being written (`first` for its first member).
  void member(std::string_view name, bool first = false) {
    // The comma goes before each later member instead of after each one, so the entry can be
    // closed without removing a trailing comma.
    if (!first) text += ',';
    text += "\n      .";
    text += name;
    text += " = ";
  }
};

// Designated initialisers must follow the declaration order of CatalogRegionInfo, or the generated
// file does not compile. Pick the writer by the field's width: a 64-bit value passed to u32 would
// be cut here, before it is written.
void write_region(SourceWriter& out, const CatalogRegionInfo& region) {
  out.text += "CatalogRegionInfo{.id = ";
  out.string(region.id);
  out.text += ", .address_unit = ";
  out.string(region.address_unit);
  out.text += ", .size = ";
  out.u64(region.size);
  out.text += ", .start_address = ";
  out.u64(region.start_address);
  out.text += ", .location_count = ";
  out.u64(region.location_count);
  out.text += ", .bytes_per_location = ";
  out.u64(region.bytes_per_location);
  out.text += ", .erased_value = ";
  out.u32(region.erased_value);
  out.text += ", .implemented_bits = ";
  out.u32(region.implemented_bits);
  out.text += ", .writable = ";
  out.boolean(region.writable);
  out.text += '}';
}

void write_protection(SourceWriter& out, const RegisterProtection& protection) {
  out.text += "RegisterProtection{.register_id = ";
  out.string(protection.register_id);
  out.text += ", .protection_mask = ";
  out.u32(protection.protection_mask);
  out.text += ", .protected_value = ";
  out.u32(protection.protected_value);
  out.text += ", .implemented_mask = ";
  out.optional(protection.implemented_mask, [&](std::uint32_t mask) { out.u32(mask); });
  out.text += ", .bg_mask = ";
  out.u32(protection.bg_mask);
  out.text += '}';
}

// A field of CatalogIndexEntry that is not written here falls back to its default in the generated
// index, generally without a compile error, so a new field needs a line here at its declared
// position.
void write_entry(SourceWriter& out, const CatalogIndexEntry& entry) {
  const auto strings = [&](const std::string& text) { out.string(text); };
  out.text += "  entries.push_back(CatalogIndexEntry{";
  out.member("id", true);
  out.string(entry.id);
  out.member("name");
  out.string(entry.name);
  out.member("part_id");
  out.string(entry.part_id);
  out.member("aliases");
  out.text += "std::vector<std::string>";
  out.list(entry.aliases, strings);
  out.member("platform");
  out.string(entry.platform);
  out.member("backend_kind");
  out.string(entry.backend_kind);
  out.member("identity_kind");
  out.string(entry.identity_kind);
  out.member("chip_id_value");
  out.optional(entry.chip_id_value, [&](std::uint32_t value) { out.u32(value); });
  out.member("chip_id_mask");
  out.optional(entry.chip_id_mask, [&](std::uint32_t value) { out.u32(value); });
  out.member("signature");
  // Bytes go through u32 so that they appear as numbers, not characters: 30, 149, 15 becomes
  // std::array<std::uint8_t, 3>{30u, 149u, 15u}.
  out.optional(entry.signature, [&](const std::array<std::uint8_t, 3>& bytes) {
    out.text += "std::array<std::uint8_t, 3>";
    out.list(bytes, [&](std::uint8_t byte) { out.u32(byte); });
  });
  out.member("flash_size");
  out.u64(entry.flash_size);
  out.member("eeprom_size");
  out.u64(entry.eeprom_size);
  out.member("region_ids");
  out.text += "std::vector<std::string>";
  out.list(entry.region_ids, strings);
  out.member("regions");
  out.text += "std::vector<CatalogRegionInfo>";
  out.list(entry.regions, [&](const CatalogRegionInfo& region) { write_region(out, region); });
  out.member("register_protections");
  out.text += "std::vector<RegisterProtection>";
  out.list(entry.register_protections, [&](const RegisterProtection& p) { write_protection(out, p); });
  out.member("osccal_word_addresses");
  out.text += "std::vector<std::uint64_t>";
  out.list(entry.osccal_word_addresses, [&](std::uint64_t address) { out.u64(address); });
  out.member("supports_program_memory_read");
  out.boolean(entry.supports_program_memory_read);
  out.member("vcc_min");
  out.f32(entry.vcc_min);
  out.member("vcc_max");
  out.f32(entry.vcc_max);
  out.member("vpp_max");
  out.optional(entry.vpp_max, [&](float volts) { out.f32(volts); });
  out.text += "});\n";
}

}  // namespace

std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // char may be signed. Without the cast a byte such as 0xC3 would be negative, and %o would
    // print far more than three digits.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      // Always three digits, so a digit that follows cannot join the escape.
      char escape[5];
      // Five chars hold the backslash, three digits and the terminator; the largest byte gives
      // \377. A newline followed by "7" becomes \0127, read back as \012 and then 7.
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  // The s suffix takes the length from the literal, so an embedded zero byte does not end the
  // string.
  out += "\"s";
  return out;
}

Result<std::string> catalog_index_source(std::string_view document) {
  auto entries = build_catalog_index_from_text(document);
  if (!entries) return std::move(entries).take_error();
  SourceWriter out;
  out.text +=
      "// Written by pelk-catalog-index-gen from the catalog document at build time; not edited.\n"
      "#include <limits>\n"
      "#include <string>\n\n"
      "#include \"catalog/embedded_catalog_index.hpp\"\n\n"
      "namespace pelk {\n\n"
      "std::vector<CatalogIndexEntry> embedded_catalog_index_entries() {\n"
      "  using namespace std::string_literals;\n"
      "  std::vector<CatalogIndexEntry> entries;\n";
  // The count is known while generating, so the generated function allocates its vector once.
  out.text += "  entries.reserve(" + std::to_string(entries->size()) + ");\n";
  for (const auto& entry : *entries) write_entry(out, entry);
  out.text += "  return entries;\n}\n\n}  // namespace pelk\n";
  // A member of a local is not moved implicitly on return, hence the explicit std::move.
  return std::move(out.text);
}

}  // namespace pelk
