/*
 * Turns the input of a "-U" item into sorted (address, byte) pairs for one memory, and turns bytes
 * read from a memory back into a file or standard output. load_memory_input picks a reader by the
 * item's format; raw, HEX, ELF and immediate input alike end in place, which does the address
 * mapping and the range check. A caller that gets pairs may therefore index a buffer of
 * memory_size bytes with their addresses directly. Failures come back as a Result or Status that
 * carries the text to print.
 */
#include "memory_files.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "elf_image.hpp"

namespace pelk::sim::tool {
namespace {

// A memory without an entry gives nullopt, which makes place skip the bytes of a combined file
// instead of failing. lfuse and fuse share one address, and so do lock and lockbits.
std::optional<std::uint64_t> combined_base(const std::string& memory) {
  static const std::map<std::string, std::uint64_t> kBases = {
      {"flash", 0x000000},  {"eeprom", 0x810000}, {"lfuse", 0x820000},    {"fuse", 0x820000},
      {"hfuse", 0x820001},  {"efuse", 0x820002},  {"lock", 0x830000},     {"lockbits", 0x830000},
      {"signature", 0x840000}};
  const auto it = kBases.find(memory);
  if (it == kBases.end()) return std::nullopt;
  return it->second;
}

Result<std::string> read_input(const MemoryItem& item) {
  if (item.file == "-") {
    std::stringstream text;
    text << std::cin.rdbuf();
    return text.str();
  }
  std::ifstream in(item.file, std::ios::binary);
  if (!in) return fail("avrdude: can't open input file \"" + item.file + "\": " + std::strerror(errno));
  std::stringstream text;
  // An empty file sets the fail bit of text because no character was inserted, but str() still
  // returns an empty string, so empty input is not an error at this point.
  text << in.rdbuf();
  return text.str();
}

char detect_format(const std::string& content) {
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7F
  // escape. compare clamps to the characters present, so short content just does not match.
  if (content.compare(0, 4, "\x7F" "ELF") == 0) return 'e';
  const auto first = content.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && content[first] == ':') return 'i';
  if (first != std::string::npos && content[first] == 'S' && first + 1 < content.size() &&
      std::isdigit(static_cast<unsigned char>(content[first + 1]))) {
    return 's';
  }
  return 'r';
}

// Maps file addresses to memory addresses (see the header) and checks the range.
Result<HexPairs> place(const HexPairs& file_pairs, const MemoryItem& item, std::uint64_t size, bool combined) {
  // A single address at or above 0x800000 switches the whole file. For an eeprom item, 0x810005
  // then becomes address 5, while a byte at 0x000005 in the same file belongs to flash and is
  // skipped.
  const bool use_combined =
      combined || std::any_of(file_pairs.begin(), file_pairs.end(), [](const auto& p) { return p.first >= 0x800000; });
  const auto base = use_combined ? combined_base(item.memory) : std::optional<std::uint64_t>(0);
  // The map supplies both promises of the header: ascending addresses, and the last byte winning
  // when an address occurs twice.
  std::map<std::uint64_t, std::uint8_t> placed;
  for (const auto& [address, value] : file_pairs) {
    if (use_combined) {
      if (!base || address < *base || address >= *base + size) continue;  // another memory's bytes
      placed[address - *base] = value;
      continue;
    }
    // Relative addresses have no other memory to belong to, so one past the end fails the whole
    // load. With a size of 512, 0x1ff is accepted and 0x200 is refused.
    if (address >= size) {
      char text[64];
      std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
      return fail("avrdude: ERROR: address " + std::string(text) + " out of range for " + item.memory +
                  " memory (" + std::to_string(size) + " bytes) in file \"" + item.file + "\"");
    }
    placed[address] = value;
  }
  return HexPairs(placed.begin(), placed.end());
}

std::string list_output(const std::vector<std::uint8_t>& bytes, char format) {
  std::string out;
  char text[16];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ',';
    switch (format) {
      case 'h': std::snprintf(text, sizeof text, "0x%02x", bytes[i]); break;
      // The leading 0 lets parse_immediate read the value back as octal: 8 is written as 010.
      case 'o': std::snprintf(text, sizeof text, "0%o", bytes[i]); break;
      case 'b': {
        std::string bits = "0b";
        for (int b = 7; b >= 0; --b) bits += ((bytes[i] >> b) & 1) ? '1' : '0';
        std::snprintf(text, sizeof text, "%s", bits.c_str());
        break;
      }
      default: std::snprintf(text, sizeof text, "%u", bytes[i]); break;
    }
    out += text;
  }
  return out + "\n";
}

}  // namespace

Result<std::vector<std::uint8_t>> parse_immediate(const std::string& text, std::uint32_t location_width) {
  std::vector<std::uint8_t> out;
  std::string normalized = text;
  std::replace(normalized.begin(), normalized.end(), ',', ' ');
  std::istringstream words(normalized);
  std::string word;
  while (words >> word) {
    int base = 10;
    std::string digits = word;
    // The length tests send a bare "0x" on to the octal branch, where strtoull stops at the x and
    // the word is refused.
    if (digits.size() > 2 && (digits.compare(0, 2, "0x") == 0 || digits.compare(0, 2, "0X") == 0)) {
      base = 16;
      digits = digits.substr(2);
    } else if (digits.size() > 2 && (digits.compare(0, 2, "0b") == 0 || digits.compare(0, 2, "0B") == 0)) {
      base = 2;
      digits = digits.substr(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
      base = 8;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // make a good value look too large.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits.c_str(), &end, base);
    if (digits.empty() || *end != '\0' || errno == ERANGE) {
      return fail("avrdude: invalid immediate value \"" + word + "\"");
    }
    // The width follows the value, not the digits typed. 0x3FFF becomes FF 3F; 0xD9 is one byte,
    // or D9 00 when a location is two bytes wide.
    std::size_t width = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFFULL ? 4 : 8;
    width = std::max<std::size_t>(width, location_width);
    // Shifting a 64-bit value by 64 or more is undefined, so bytes past the eighth are written as
    // zero.
    for (std::size_t k = 0; k < width; ++k) out.push_back(static_cast<std::uint8_t>(k < 8 ? value >> (8 * k) : 0));
  }
  if (out.empty()) return fail("avrdude: no immediate values in \"" + text + "\"");
  return out;
}

Result<HexPairs> load_memory_input(const MemoryItem& item, std::uint64_t memory_size, std::uint32_t location_width) {
  if (item.format == 'm') {
    // For this format item.file holds the values themselves, not a path. They are placed from
    // address 0 upwards.
    auto bytes = parse_immediate(item.file, location_width);
    if (!bytes) return std::move(bytes).take_error();
    HexPairs pairs;
    for (std::size_t i = 0; i < bytes->size(); ++i) pairs.emplace_back(i, (*bytes)[i]);
    return place(pairs, item, memory_size, false);
  }
  if (std::string_view("hdob").find(item.format) != std::string_view::npos) {
    return fail(std::string("avrdude: file format '") + item.format + "' can only be used for output");
  }
  auto content = read_input(item);
  if (!content) return std::move(content).take_error();
  const char format = item.format == 'a' ? detect_format(*content) : item.format;
  if (format == 's') return fail("avrdude: Motorola S-Record files are not supported by the tool simulator");
  if (format == 'i') {
    auto pairs = parse_intel_hex(*content);
    if (!pairs) return fail(pairs.error() + " of \"" + item.file + "\"");
    return place(*pairs, item, memory_size, false);
  }
  if (format == 'e') {
    auto pairs = read_elf_image(*content);
    if (!pairs) return fail(pairs.error() + ": \"" + item.file + "\"");
    return place(*pairs, item, memory_size, true);
  }
  HexPairs pairs;
  for (std::size_t i = 0; i < content->size(); ++i) pairs.emplace_back(i, static_cast<std::uint8_t>((*content)[i]));
  return place(pairs, item, memory_size, false);
}

Status write_memory_output(const MemoryItem& item, const std::vector<std::uint8_t>& bytes, ToolOutput& out) {
  std::string content;
  switch (item.format) {
    case 'r': content.assign(bytes.begin(), bytes.end()); break;
    case 'i': content = write_intel_hex(bytes); break;
    case 'h':
    case 'd':
    case 'o':
    case 'b': content = list_output(bytes, item.format); break;
    case 's': return fail("avrdude: Motorola S-Record files are not supported by the tool simulator");
    default: return fail(std::string("avrdude: file format '") + item.format + "' cannot be used for output");
  }
  if (item.file == "-") {
    if (item.format == 'r') {
      out.bytes(Stream::Out, content);
    } else {
      out.text(Stream::Out, content);
    }
    return ok_status();
  }
  std::ofstream file(item.file, std::ios::binary | std::ios::trunc);
  if (!file) return fail("avrdude: can't open output file \"" + item.file + "\": " + std::strerror(errno));
  file << content;
  // The stream buffers its output, so without the flush a write error could first occur in the
  // destructor, after the check below.
  file.flush();
  if (!file) return fail("avrdude: error writing output file \"" + item.file + "\"");
  return ok_status();
}

}  // namespace pelk::sim::tool
