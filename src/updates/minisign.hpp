#pragma once
// minisign public keys and signatures, and their verification on libsodium's primitives.
//
// Public-key file: an untrusted comment line, then Base64 of "Ed", the 8-byte key id and the
// 32-byte Ed25519 key. Signature file: an untrusted comment line, Base64 of the algorithm
// ("ED" prehashed: the BLAKE2b-512 digest of the data is signed; "Ed" legacy: the data
// itself), the key id and the 64-byte signature; then "trusted comment: …" and Base64 of the
// global signature over the signature bytes followed by the trusted comment. Only prehashed
// signatures are accepted. Failure descriptions are the English texts other minisign
// verifiers use ("The signature verification failed").

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace pelk {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

/// Reads a public-key file's text (or the bare key line).
Result<MinisignPublicKey> read_minisign_public_key(std::string_view text);

/// Reads a signature file's text.
Result<MinisignSignature> read_minisign_signature(std::string_view text);

/// Verifies `data` with the key and signature; the error is the failure's description.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, ByteView data);

/// The unkeyed BLAKE2b-512 digest of the data, which a prehashed signature signs.
using MinisignPrehash = std::array<std::uint8_t, 64>;

/// verify_minisign with the data's digest made beforehand (while the data was received).
Status verify_minisign_prehashed(const MinisignPublicKey& key, const MinisignSignature& signature,
                                 const MinisignPrehash& prehash);

}  // namespace pelk
