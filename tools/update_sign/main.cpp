// update-sign: signs what the update service publishes.
//
//   update-sign [--keys FILE] keys
//       the settings that go with the keys: {"trustedKeyId","publicKey","updaterPublicKey"},
//       and "minisignPublicKey": the updater key as `minisign -P` takes it, which the release
//       publishes for verifying a downloaded package
//   update-sign [--keys FILE] manifest DRAFT
//       the signed manifest of a draft: an UpdateManifest whose artifacts may leave out size,
//       sha256, keyId, signature, signaturePayloadVersion and metadataSha256 and name their
//       package with "file"; application artifacts get metadata.updaterSignature as well
//   update-sign [--keys FILE] minisign FILE [--legacy] [--trusted-comment TEXT] [--plain]
//       the Base64 minisign signature of FILE (--plain: the signature file itself)
//   update-sign [--keys FILE] latest VERSION URL FILE
//       the updater's endpoint document (latest.json) offering FILE as VERSION
//
// Without --keys the fixed test keys sign (a note says so on stderr unless --test-keys asks
// for them). A keys file is
// {"signingSeed": hex, "keyId": "19 characters", "updaterSeed": hex, "updaterKeyId": hex}.

#include <iostream>
#include <string>
#include <vector>

#include "common/file_io.hpp"
#include "common/json_write.hpp"
#include "common/sha256.hpp"
#include "common/strict_json.hpp"
#include "update_sign/signing_keys.hpp"
#include "updates/update_settings.hpp"

namespace {

using namespace pelk;

int usage() {
  std::cerr << "usage: update-sign [--keys FILE | --test-keys] keys | manifest DRAFT | minisign FILE [--legacy] "
               "[--trusted-comment TEXT] [--plain] | latest VERSION URL FILE\n";
  return 2;
}

int failed(const std::string& text) {
  std::cerr << "update-sign: " << text << '\n';
  return 1;
}

Result<nlohmann::ordered_json> signed_artifact(nlohmann::ordered_json draft, const signing::SigningKeys& keys) {
  std::string package;
  if (draft.contains("file")) {
    auto bytes = read_file(draft["file"].get<std::string>());
    if (!bytes) return fail(draft["file"].get<std::string>() + ": " + bytes.error());
    package = std::move(*bytes);
    draft.erase("file");
    draft["size"] = package.size();
    draft["sha256"] = sha256_hex(as_bytes(package));
    if (!draft.contains("metadata")) draft["metadata"] = nlohmann::ordered_json::object();
    if (draft.value("kind", "") == "application" && draft["metadata"].is_object() &&
        !draft["metadata"].contains("updaterSignature")) {
      draft["metadata"]["updaterSignature"] = signing::minisign_signature_setting(as_bytes(package), keys);
    }
  }
  for (const char* key : {"keyId", "signature", "metadataSha256"}) {
    if (!draft.contains(key)) draft[key] = "";
  }
  if (!draft.contains("signaturePayloadVersion")) draft["signaturePayloadVersion"] = 2;
  if (!draft.contains("releaseNotes")) draft["releaseNotes"] = "";
  if (!draft.contains("publishedAt")) draft["publishedAt"] = "";
  auto artifact = strict_json::read_json<UpdateArtifact>(draft);
  if (!artifact) return std::move(artifact).take_error();
  signing::sign_artifact(*artifact, keys);
  return update_artifact_json(*artifact);
}

int sign_manifest(const std::string& path, const signing::SigningKeys& keys) {
  auto text = read_text_file(path);
  if (!text) return failed(path + ": " + text.error());
  auto draft = strict_json::parse_as<nlohmann::ordered_json>(*text);
  if (!draft) return failed(path + ": " + draft.error());
  auto& artifacts = (*draft)["artifacts"];
  for (auto& [slot, artifact] : artifacts.items()) {
    if (artifact.is_null()) continue;
    auto signed_one = signed_artifact(artifact, keys);
    if (!signed_one) return failed(slot + ": " + signed_one.error());
    artifact = std::move(*signed_one);
  }
  std::cout << json_write::pretty(*draft) << '\n';
  return 0;
}

int minisign(const std::vector<std::string>& args, const signing::SigningKeys& keys) {
  if (args.empty()) return usage();
  signing::MinisignOptions options;
  bool plain = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--legacy") {
      options.legacy = true;
    } else if (args[i] == "--plain") {
      plain = true;
    } else if (args[i] == "--trusted-comment" && i + 1 < args.size()) {
      options.trusted_comment = args[++i];
    } else {
      return usage();
    }
  }
  auto bytes = read_file(args[0]);
  if (!bytes) return failed(args[0] + ": " + bytes.error());
  std::cout << (plain ? signing::minisign_signature_file(as_bytes(*bytes), keys, options)
                      : signing::minisign_signature_setting(as_bytes(*bytes), keys, options) + "\n");
  return 0;
}

int latest(const std::vector<std::string>& args, const signing::SigningKeys& keys) {
  if (args.size() != 3) return usage();
  auto bytes = read_file(args[2]);
  if (!bytes) return failed(args[2] + ": " + bytes.error());
  nlohmann::ordered_json document = {
      {"version", args[0]},
      {"notes", ""},
      {"pubDate", ""},
      {"platforms",
       {{kUpdatePlatform, {{"url", args[1]}, {"signature", signing::minisign_signature_setting(as_bytes(*bytes), keys)}}}}}};
  std::cout << json_write::pretty(document) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  signing::SigningKeys keys = signing::test_keys();
  if (args.size() >= 2 && args[0] == "--keys") {
    auto text = read_text_file(args[1]);
    if (!text) return failed(args[1] + ": " + text.error());
    auto read = signing::read_keys(*text);
    if (!read) return failed(args[1] + ": " + read.error());
    keys = *read;
    args.erase(args.begin(), args.begin() + 2);
  } else if (!args.empty() && args[0] == "--test-keys") {
    args.erase(args.begin());
  } else {
    std::cerr << "update-sign: signing with the fixed test keys\n";
  }
  if (args.empty()) return usage();
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "keys" && args.empty()) {
    nlohmann::ordered_json settings = {{"trustedKeyId", keys.key_id},
                                       {"publicKey", signing::artifact_public_key(keys)},
                                       {"updaterPublicKey", signing::updater_public_key_setting(keys)},
                                       {"minisignPublicKey", signing::updater_public_key_line(keys)}};
    std::cout << json_write::pretty(settings) << '\n';
    return 0;
  }
  if (command == "manifest" && args.size() == 1) return sign_manifest(args[0], keys);
  if (command == "minisign") return minisign(args, keys);
  if (command == "latest") return latest(args, keys);
  return usage();
}
