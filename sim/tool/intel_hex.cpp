/*
 * Converts between Intel HEX text and bytes. Reading validates a record by itself, then interprets
 * it with the upper address carried over from earlier records. The result is a list of pairs, not
 * a flat buffer, so gaps and repeated addresses come through as the file has them. Writing takes
 * one contiguous block and splits it into records.
 */
#include "intel_hex.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace pelk::sim::tool {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On success the bytes are laid out as count, two address bytes, type, data from index 4,
// checksum. The length check ties the count to the real size, so parse_intel_hex can index the
// data by it.
Result<std::vector<std::uint8_t>> record_bytes(const std::string& line, int number) {
  const auto where = " at line " + std::to_string(number);
  // The shortest record is ":" plus five bytes in hex, 11 characters; the digits after the ":"
  // must pair up.
  if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2 != 0) {
    return fail("avrdude: invalid record" + where);
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
    const int hi = hex_digit(line[i]);
    const int lo = hex_digit(line[i + 1]);
    if (hi < 0 || lo < 0) return fail("avrdude: invalid hexadecimal digit" + where);
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  if (bytes.size() != static_cast<std::size_t>(bytes[0]) + 5) return fail("avrdude: record length mismatch" + where);
  unsigned sum = 0;
  for (const auto b : bytes) sum += b;
  // The checksum makes all bytes sum to 0 modulo 256: for the end record, 00 00 00 01 FF sum to
  // 0x100.
  if ((sum & 0xFF) != 0) return fail("avrdude: checksum mismatch" + where);
  return bytes;
}

}  // namespace

Result<HexPairs> parse_intel_hex(const std::string& text) {
  HexPairs pairs;
  std::istringstream lines(text);
  std::string line;
  // Holds until the next address record replaces it, so data before the first one lands at its
  // plain 16-bit offset.
  std::uint64_t upper = 0;
  int number = 0;
  bool ended = false;
  while (!ended && std::getline(lines, line)) {
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) continue;
    auto rec = record_bytes(line, number);
    if (!rec) return std::move(rec).take_error();
    const auto& r = *rec;
    const std::size_t count = r[0];
    const std::uint64_t offset = (static_cast<std::uint64_t>(r[1]) << 8) | r[2];
    switch (r[3]) {
      case 0x00:
        // The sum does not wrap at 64 KiB: with `upper` 0x10000 and offset 0xFFFF, the second byte
        // goes to 0x20000.
        for (std::size_t i = 0; i < count; ++i) pairs.emplace_back(upper + offset + i, r[4 + i]);
        break;
      case 0x01: ended = true; break;
      case 0x02:
        if (count != 2) return fail("avrdude: bad extended segment address record at line " + std::to_string(number));
        // A segment counts in units of 16 bytes, so 0x1000 gives 0x10000.
        upper = ((static_cast<std::uint64_t>(r[4]) << 8) | r[5]) << 4;
        break;
      case 0x04:
        if (count != 2) return fail("avrdude: bad extended linear address record at line " + std::to_string(number));
        // Here the value is the top half of a 32-bit address, so 0x0001 gives the same 0x10000.
        upper = ((static_cast<std::uint64_t>(r[4]) << 8) | r[5]) << 16;
        break;
      case 0x03:
      case 0x05: break;  // start addresses: nothing to load
      default: return fail("avrdude: unknown record type " + std::to_string(r[3]) + " at line " + std::to_string(number));
    }
  }
  return pairs;
}

std::string write_intel_hex(const std::vector<std::uint8_t>& bytes, std::uint64_t base) {
  std::string out;
  char buffer[64];
  // Starting at 0 means that a block in the first 64 KiB gets no type-04 record.
  std::uint64_t current_upper = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint64_t address = base + i;
    const std::uint64_t upper = address >> 16;
    if (upper != current_upper) {
      const unsigned u = static_cast<unsigned>(upper & 0xFFFF);
      // The 2 is the byte count and the 4 the record type; the address field is zero. For `upper`
      // 1 the sum is 7 and the checksum F9.
      const unsigned sum = 2 + 4 + (u >> 8) + (u & 0xFF);
      std::snprintf(buffer, sizeof buffer, ":02000004%04X%02X\n", u, (0x100 - (sum & 0xFF)) & 0xFF);
      out += buffer;
      current_upper = upper;
    }
    // A record never crosses a 64 KiB boundary.
    const std::size_t room = 0x10000 - static_cast<std::size_t>(address & 0xFFFF);
    // With `base` 0xFFF8 the room is 8, so the first record holds 8 bytes and the next starts at
    // 0x10000, after a type-04 record.
    const std::size_t n = std::min<std::size_t>({16, bytes.size() - i, room});
    const unsigned low = static_cast<unsigned>(address & 0xFFFF);
    unsigned sum = static_cast<unsigned>(n) + (low >> 8) + (low & 0xFF);
    std::snprintf(buffer, sizeof buffer, ":%02X%04X00", static_cast<unsigned>(n), low);
    out += buffer;
    for (std::size_t k = 0; k < n; ++k) {
      std::snprintf(buffer, sizeof buffer, "%02X", bytes[i + k]);
      out += buffer;
      sum += bytes[i + k];
    }
    std::snprintf(buffer, sizeof buffer, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out += buffer;
    i += n;
  }
  out += ":00000001FF\n";
  return out;
}

}  // namespace pelk::sim::tool
