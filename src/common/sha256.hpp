#pragma once
// SHA-256, written as 64 lower-case hexadecimal digits.

#include <array>
#include <cstdint>
#include <string>

#include <sodium.h>

#include "common/bytes.hpp"

namespace pelk {

/// A SHA-256 digest.
using Sha256Digest = std::array<std::uint8_t, 32>;

/// SHA-256 of `bytes`.
Sha256Digest sha256(ByteView bytes);

/// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(ByteView bytes);

/// SHA-256 over data given in pieces. finish() ends it; update() after finish() is not allowed.
class Sha256 {
 public:
  Sha256();
  /// Adds the next piece.
  void update(ByteView bytes);
  /// The digest of all pieces.
  Sha256Digest finish();
  /// finish() as 64 lower-case hexadecimal digits.
  std::string finish_hex();

 private:
  crypto_hash_sha256_state state_;
};

}  // namespace pelk
