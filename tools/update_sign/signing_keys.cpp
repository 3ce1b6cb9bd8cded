/*
 * Derives Ed25519 key pairs from 32-byte seeds and uses them for two separate jobs: signing update
 * artifacts, and producing minisign-format keys and signatures for the updater. SigningKeys holds
 * only seeds and ids; the pair is derived again at each use. The updater functions build on one
 * another, from key line to key file to Base64 setting, and from signature file to its setting.
 */
#include "update_sign/signing_keys.hpp"

#include <sodium.h>

#include "common/base64.hpp"
#include "common/hex.hpp"
#include "common/sha256.hpp"
#include "common/strict_json.hpp"
#include "updates/artifact_verification.hpp"

namespace pelk::signing {
namespace {

struct KeyPair {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
};

// The same seed gives the same pair each time. Initialising here means callers need no set-up of
// their own, and repeated calls to sodium_init are harmless.
KeyPair key_pair(const Seed& seed) {
  if (sodium_init() < 0) std::abort();
  KeyPair pair;
  crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed.data());
  return pair;
}

std::array<std::uint8_t, 64> sign(ByteView message, const KeyPair& pair) {
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), pair.secret_key.data());
  return signature;
}

// SHA-256 yields exactly the 32 bytes a seed needs, whatever the label's length.
Seed seed_of(std::string_view label) { return sha256(as_bytes(label)); }

Result<Seed> seed_from_hex(std::string_view text) {
  auto bytes = hex_decode(text);
  // The length must be checked before the copy, which would otherwise run past the 32-byte array
  // or leave part of it zero.
  if (!bytes || bytes->size() != 32) return fail("a seed is 64 hexadecimal digits");
  Seed seed{};
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  return seed;
}

}  // namespace

// Everything is derived from fixed labels, so each run gets identical keys without a file.
// Changing a label changes the key, and settings or signatures made earlier stop matching.
SigningKeys test_keys() {
  SigningKeys keys;
  keys.artifact_seed = seed_of("pelk update-sign test artifact key");
  keys.key_id = "pelk-test-key-2026a";
  keys.updater_seed = seed_of("pelk update-sign test updater key");
  const auto id = seed_of("pelk update-sign test updater key id");
  std::copy_n(id.begin(), 8, keys.updater_key_id.begin());
  return keys;
}

Result<SigningKeys> read_keys(std::string_view json_text) {
  auto json = strict_json::parse_as<nlohmann::json>(json_text);
  if (!json) return std::move(json).take_error();
  SigningKeys keys;
  // at() throws for a missing member and get() for one of the wrong type; the catch turns both
  // into an ordinary error result.
  try {
    auto artifact = seed_from_hex(json->at("signingSeed").get<std::string>());
    auto updater = seed_from_hex(json->at("updaterSeed").get<std::string>());
    auto id = hex_decode(json->at("updaterKeyId").get<std::string>());
    if (!artifact || !updater) return fail("a seed is 64 hexadecimal digits");
    // Checked before the copy below, since the id array holds eight bytes.
    if (!id || id->size() != 8) return fail("updaterKeyId is 16 hexadecimal digits");
    keys.artifact_seed = *artifact;
    keys.updater_seed = *updater;
    std::copy(id->begin(), id->end(), keys.updater_key_id.begin());
    keys.key_id = json->at("keyId").get<std::string>();
  } catch (const nlohmann::json::exception& error) {
    return fail(std::string("keys file: ") + error.what());
  }
  return keys;
}

// The bare 32-byte key as 44 Base64 characters, without the key id or algorithm bytes that the
// updater's key line carries.
std::string artifact_public_key(const SigningKeys& keys) {
  return base64_encode(ByteView(key_pair(keys.artifact_seed).public_key));
}

std::string updater_public_key_line(const SigningKeys& keys) {
  // Two algorithm bytes, eight of key id and 32 of key make 42 bytes, so the line is 56 Base64
  // characters with no padding. The key says "Ed" even though prehashed signatures say "ED".
  Bytes line = {'E', 'd'};
  line.insert(line.end(), keys.updater_key_id.begin(), keys.updater_key_id.end());
  const auto pair = key_pair(keys.updater_seed);
  line.insert(line.end(), pair.public_key.begin(), pair.public_key.end());
  return base64_encode(ByteView(line));
}

std::string updater_public_key_file(const SigningKeys& keys) {
  // The comment shows the id with its last byte first: bytes 01 02 to 08 read as 0807060504030201.
  // The encoded line keeps the stored order.
  Bytes shown(keys.updater_key_id.rbegin(), keys.updater_key_id.rend());
  return "untrusted comment: minisign public key " + hex_upper(shown) + "\n" + updater_public_key_line(keys) + "\n";
}

std::string updater_public_key_setting(const SigningKeys& keys) { return base64_encode(updater_public_key_file(keys)); }

// The id, version and metadata digest are set before the payload text is built from the artifact,
// so it is built from their final values. Changing the metadata afterwards leaves the stored
// digest and signature out of date.
void sign_artifact(UpdateArtifact& artifact, const SigningKeys& keys) {
  artifact.key_id = keys.key_id;
  artifact.signature_payload_version = 2;
  artifact.metadata_sha256 = metadata_digest(artifact.metadata);
  const std::string payload = signature_payload_text(artifact, artifact.metadata_sha256);
  artifact.signature = base64_encode(ByteView(sign(as_bytes(payload), key_pair(keys.artifact_seed))));
}

std::string minisign_signature_file(ByteView data, const SigningKeys& keys, const MinisignOptions& options) {
  const auto pair = key_pair(keys.updater_seed);
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  // The default signs the 64-byte digest, legacy mode the data itself. The algorithm bytes below
  // must agree with this choice, as they tell a verifier which was signed.
  const auto signature = options.legacy ? sign(data, pair) : sign(ByteView(digest), pair);
  Bytes line = {'E', static_cast<std::uint8_t>(options.legacy ? 'd' : 'D')};
  line.insert(line.end(), keys.updater_key_id.begin(), keys.updater_key_id.end());
  line.insert(line.end(), signature.begin(), signature.end());
  // The second signature covers the 64 raw bytes of the first, without algorithm or key id,
  // followed by the trusted comment. That binds the comment to this signature, so the text written
  // below must be the very text signed here.
  Bytes global(signature.begin(), signature.end());
  global.insert(global.end(), options.trusted_comment.begin(), options.trusted_comment.end());
  const auto global_signature = sign(ByteView(global), pair);
  return "untrusted comment: signature from update-sign secret key\n" + base64_encode(ByteView(line)) +
         "\ntrusted comment: " + options.trusted_comment + "\n" + base64_encode(ByteView(global_signature)) + "\n";
}

// Encodes the whole four-line file again, so it fits in a single-line setting or JSON string.
std::string minisign_signature_setting(ByteView data, const SigningKeys& keys, const MinisignOptions& options) {
  return base64_encode(minisign_signature_file(data, keys, options));
}

}  // namespace pelk::signing
