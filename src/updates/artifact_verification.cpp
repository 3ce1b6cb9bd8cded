/*
 * Decides whether an update artifact and its address are acceptable under the given settings. The
 * signature check rebuilds the signed text from the artifact's own fields, with a digest computed
 * here from the metadata, and verifies it with the configured key. Changing a field that enters
 * this text therefore invalidates the signature.
 */
#include "updates/artifact_verification.hpp"

#include <sodium.h>

#include "common/base64.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "updates/canonical_json.hpp"
#include "updates/url_origin.hpp"

namespace pelk {

std::string metadata_digest(const nlohmann::json& metadata) { return sha256_hex(as_bytes(canonical_json_text(metadata))); }

std::string signature_kind_word(std::string_view kind) {
  if (kind == "application") return "application";
  if (kind == "programmer-firmware") return "firmware";
  return std::string(kind);
}

// Every line, the last included, ends in a newline, and signer and verifier must agree on each
// byte. Firmware 1.2.0 of 4096 bytes gives "tool", "corvane", "firmware", "1.2.0", the platform,
// "4096" and the two digests.
std::string signature_payload_text(const UpdateArtifact& artifact, std::string_view metadata_digest_hex) {
  std::string text = "tool\ncorvane\n";
  text += signature_kind_word(artifact.kind) + "\n";
  text += artifact.version + "\n";
  text += std::string(kUpdatePlatform) + "\n";
  text += std::to_string(artifact.size) + "\n";
  text += text::ascii_lowercase(artifact.sha256) + "\n";
  text += std::string(metadata_digest_hex) + "\n";
  return text;
}

Status verify_update_artifact_signature(const UpdateArtifact& artifact, const UpdateSettings& settings) {
  // The empty test comes first because an artifact without a key id would otherwise match settings
  // without one.
  if (settings.trusted_key_id.empty() || artifact.key_id != settings.trusted_key_id) {
    return fail("更新公钥未配置或 keyId 不受信任");
  }
  if (artifact.signature_payload_version != 2) return fail("更新包签名版本不受支持");
  const std::string digest = metadata_digest(artifact.metadata);
  // Hexadecimal text: Unicode lower-casing is ASCII lower-casing; other text then differs.
  if (text::ascii_lowercase(artifact.metadata_sha256) != digest) return fail("更新 metadata 摘要不匹配");
  const std::string payload = signature_payload_text(artifact, digest);

  auto key = base64_decode(settings.public_key);
  if (!key) return fail("更新公钥不是有效 Base64");
  // libsodium reads a fixed number of bytes through a bare pointer, so the length has to be
  // checked before the key is used; the same holds for the signature below.
  if (key->size() != crypto_sign_PUBLICKEYBYTES) return fail("更新公钥长度无效");
  // sodium_init answers 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0 || crypto_core_ed25519_is_valid_point(key->data()) != 1) return fail("更新公钥无效");

  auto signature = base64_decode(artifact.signature);
  if (!signature) return fail("更新签名不是有效 Base64");
  if (signature->size() != crypto_sign_BYTES) return fail("更新签名长度无效");

  if (crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(payload.data()),
                                  payload.size(), key->data()) != 0) {
    return fail("更新包签名校验失败");
  }
  return ok_status();
}

bool is_trusted_update_url(std::string_view url, const UpdateSettings& settings) {
  const auto base = parse_url_origin(settings.base_url);
  const auto address = parse_url_origin(url);
  // Both addresses must parse before they are compared, since two empty optionals would otherwise
  // compare equal.
  return base && address && *base == *address;
}

}  // namespace pelk
