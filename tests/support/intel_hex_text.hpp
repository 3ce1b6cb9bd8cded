#pragma once
// Test helper: Intel HEX text written independently of any parser under test.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pelk::testing_support {

/// One data record (type 00) of `data` at `address`, with its checksum and a line feed.
inline std::string intel_hex_record(std::uint16_t address, const std::vector<std::uint8_t>& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF);
  char text[16];
  std::snprintf(text, sizeof text, ":%02X%04X00", static_cast<unsigned>(data.size()), address);
  std::string line = text;
  for (const auto b : data) {
    std::snprintf(text, sizeof text, "%02X", b);
    line += text;
    sum += b;
  }
  std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + text;
}

/// `data` placed at `address` as 16-byte data records, then the end record.
inline std::string intel_hex_text(std::uint32_t address, const std::vector<std::uint8_t>& data) {
  std::string text;
  for (std::size_t at = 0; at < data.size(); at += 16) {
    const std::size_t count = std::min<std::size_t>(16, data.size() - at);
    const std::vector<std::uint8_t> chunk(data.begin() + static_cast<std::ptrdiff_t>(at),
                                          data.begin() + static_cast<std::ptrdiff_t>(at + count));
    text += intel_hex_record(static_cast<std::uint16_t>(address + at), chunk);
  }
  return text + ":00000001FF\n";
}

}  // namespace pelk::testing_support
