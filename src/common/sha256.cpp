/*
 * Wraps libsodium's incremental SHA-256: the one-shot functions run a single update and finish
 * over the whole input, and the text forms pass the digest through hex_lower.
 */
#include "common/sha256.hpp"

#include "common/hex.hpp"

namespace pelk {

Sha256::Sha256() { crypto_hash_sha256_init(&state_); }

void Sha256::update(ByteView bytes) {
  crypto_hash_sha256_update(&state_, bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest;
  crypto_hash_sha256_final(&state_, digest.data());
  return digest;
}

std::string Sha256::finish_hex() { return hex_lower(finish()); }

Sha256Digest sha256(ByteView bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::string sha256_hex(ByteView bytes) { return hex_lower(sha256(bytes)); }

}  // namespace pelk
