/*
 * Wraps zlib's running checksum; the one-shot functions go through a fresh accumulator, so whole
 * and piecewise input share one calculation.
 */
#include "common/crc32.hpp"

#include <cstdio>

#include <zlib.h>

namespace pelk {

void Crc32::update(ByteView bytes) {
  crc_ = static_cast<std::uint32_t>(::crc32_z(crc_, bytes.data(), bytes.size()));
}

std::uint32_t crc32(ByteView bytes) {
  Crc32 crc;
  crc.update(bytes);
  return crc.value();
}

std::string crc32_text(std::uint32_t crc) {
  // Eight digits plus the terminating NUL.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
  return text;
}

std::string crc32_hex(ByteView bytes) { return crc32_text(crc32(bytes)); }

}  // namespace pelk
