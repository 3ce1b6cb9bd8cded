#pragma once
// The two guards every artifact passes before it is offered, downloaded or written to the
// programmer: its Ed25519 signature under the trusted key, and its download address on the
// update service's own origin. Pure functions of their arguments and the settings given.
//
// The Ed25519 check is libsodium's, which also refuses public keys and R points of small
// order and non-canonical encodings; no signature made by a real signer has them.

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "updates/update_manifest.hpp"
#include "updates/update_settings.hpp"

namespace pelk {

/// The SHA-256 of the canonical text of `metadata`, 64 lower-case hexadecimal digits.
std::string metadata_digest(const nlohmann::json& metadata);

/// "application" → "application", "programmer-firmware" → "firmware", others unchanged.
std::string signature_kind_word(std::string_view kind);

/// The eight-line text an artifact signature covers (layout version 2).
std::string signature_payload_text(const UpdateArtifact& artifact, std::string_view metadata_digest_hex);

/// Key id, payload version, metadata digest and the Ed25519 signature, in this order; the
/// first failure gives its message.
Status verify_update_artifact_signature(const UpdateArtifact& artifact, const UpdateSettings& settings);

/// True only when `url` has the scheme, host and port of the settings' base URL.
bool is_trusted_update_url(std::string_view url, const UpdateSettings& settings);

}  // namespace pelk
