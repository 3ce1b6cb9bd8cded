#pragma once
// The signing side of the update service: Ed25519 artifact signatures and minisign
// signatures of application packages, from 32-byte seeds. The test keys come from fixed
// seeds so that tests and the test server agree on them; a release passes its own.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "updates/update_manifest.hpp"

namespace pelk::signing {

using Seed = std::array<std::uint8_t, 32>;

struct SigningKeys {
  Seed artifact_seed{};
  std::string key_id;                       // 19 characters
  Seed updater_seed{};
  std::array<std::uint8_t, 8> updater_key_id{};
};

/// The fixed test keys (never a release's).
SigningKeys test_keys();

/// Reads {"signingSeed": hex, "keyId": text, "updaterSeed": hex, "updaterKeyId": 16 hex digits}.
Result<SigningKeys> read_keys(std::string_view json_text);

/// Base64 of the artifact-signing public key (44 characters).
std::string artifact_public_key(const SigningKeys& keys);

/// The key line of the updater key's minisign public-key file ("RW…", what `minisign -P`
/// takes to verify a package), the whole file, and its Base64 (the updater key setting).
std::string updater_public_key_line(const SigningKeys& keys);
std::string updater_public_key_file(const SigningKeys& keys);
std::string updater_public_key_setting(const SigningKeys& keys);

/// Fills keyId, signaturePayloadVersion 2, metadataSha256 and signature of `artifact` (its
/// size and sha256 must be set).
void sign_artifact(UpdateArtifact& artifact, const SigningKeys& keys);

struct MinisignOptions {
  std::string trusted_comment = "timestamp:0\tfile:package\thashed";
  bool legacy = false;  // sign the data itself ("Ed") instead of its BLAKE2b-512 digest ("ED")
};

/// The minisign signature file of `data`, and its Base64 (the updaterSignature text).
std::string minisign_signature_file(ByteView data, const SigningKeys& keys, const MinisignOptions& options = {});
std::string minisign_signature_setting(ByteView data, const SigningKeys& keys, const MinisignOptions& options = {});

}  // namespace pelk::signing
