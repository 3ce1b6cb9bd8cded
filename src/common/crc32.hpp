#pragma once
// CRC-32 (IEEE 802.3, the zlib/PNG polynomial), written as 8 upper-case hexadecimal digits.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace pelk {

/// CRC-32 of `bytes` ("123456789" gives 0xCBF43926).
std::uint32_t crc32(ByteView bytes);

/// The CRC-32 of `bytes` as 8 upper-case hexadecimal digits ("CBF43926").
std::string crc32_hex(ByteView bytes);

/// A CRC-32 as 8 upper-case hexadecimal digits, leading zeros kept.
std::string crc32_text(std::uint32_t crc);

/// CRC-32 over data given in pieces.
class Crc32 {
 public:
  /// Adds the next piece.
  void update(ByteView bytes);
  /// The CRC-32 of all pieces so far.
  std::uint32_t value() const { return crc_; }
  /// 8 upper-case hexadecimal digits.
  std::string hex() const { return crc32_text(crc_); }

 private:
  std::uint32_t crc_ = 0;
};

}  // namespace pelk
