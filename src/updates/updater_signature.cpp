#include "updates/updater_signature.hpp"

#include "common/base64.hpp"
#include "common/json_write.hpp"
#include "common/strict_json.hpp"
#include "common/text.hpp"
#include "updates/minisign.hpp"

namespace pelk {

std::string updater_configuration_text(const UpdateSettings& settings) {
  nlohmann::ordered_json endpoints = nlohmann::ordered_json::array();
  if (!settings.base_url.empty()) endpoints.push_back(settings.base_url + kUpdaterEndpointPath);
  nlohmann::ordered_json document = {
      {"updater", {{"active", !settings.base_url.empty()}, {"endpoints", endpoints}, {"pubkey", settings.updater_public_key}}}};
  return json_write::compact(document);
}

Result<std::string> decode_updater_text(std::string_view text, std::string_view label) {
  auto bytes = base64_decode(text::trim_white_space(text));
  if (!bytes) return fail(std::string(label) + "不是有效 Base64");
  std::string decoded(as_text(*bytes));
  if (!text::is_valid_utf8(decoded)) return fail(std::string(label) + "不是有效 UTF-8");
  return decoded;
}

namespace {

// The key and signature the settings and text give, read and checked.
struct UpdaterProof {
  MinisignPublicKey key;
  MinisignSignature signature;
};

Result<UpdaterProof> read_updater_proof(std::string_view signature_text, const UpdateSettings& settings) {
  if (auto configuration = strict_json::parse(updater_configuration_text(settings)); !configuration) {
    return fail("Orvel updater 配置无效：" + configuration.error());
  }
  const std::string_view key_text = text::trim_white_space(settings.updater_public_key);
  if (key_text.empty()) return fail("Orvel updater 公钥未配置");
  auto key_file = decode_updater_text(key_text, "Orvel updater 公钥");
  if (!key_file) return std::move(key_file).take_error();
  auto signature_file = decode_updater_text(signature_text, "Orvel updater 签名");
  if (!signature_file) return std::move(signature_file).take_error();
  auto key = read_minisign_public_key(*key_file);
  if (!key) return fail("Orvel updater 公钥无效：" + key.error());
  auto signature = read_minisign_signature(*signature_file);
  if (!signature) return fail("Orvel updater 签名无效：" + signature.error());
  return UpdaterProof{*key, *signature};
}

Status verified_or_text(Status verified) {
  if (!verified) return fail("Orvel updater 签名校验失败：" + verified.error());
  return ok_status();
}

}  // namespace

Status verify_updater_signature(ByteView package, std::string_view signature_text, const UpdateSettings& settings) {
  auto proof = read_updater_proof(signature_text, settings);
  if (!proof) return std::move(proof).take_error();
  return verified_or_text(verify_minisign(proof->key, proof->signature, package));
}

Status verify_updater_signature(const MinisignPrehash& package_blake2b512, std::string_view signature_text,
                                const UpdateSettings& settings) {
  auto proof = read_updater_proof(signature_text, settings);
  if (!proof) return std::move(proof).take_error();
  return verified_or_text(verify_minisign_prehashed(proof->key, proof->signature, package_blake2b512));
}

}  // namespace pelk
