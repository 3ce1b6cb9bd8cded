/*
 * Exercises signature verification of update artifacts and the origin rule for their URLs. The
 * artifact tests sign a sample with the test keys, alter a copy of it or of the settings, and
 * compare the verifier's answer with an exact message. The settings take their key id and public
 * key from the key set that signs, so an unaltered sample verifies. The RFC vectors go straight to
 * libsodium, and the URL tests need no signature.
 */
#include "updates/artifact_verification.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/hex.hpp"
#include "common/text.hpp"
#include "update_sign/signing_keys.hpp"
#include "updates/url_origin.hpp"

namespace pelk {
namespace {

UpdateSettings test_settings() {
  const auto keys = signing::test_keys();
  UpdateSettings settings;
  settings.base_url = "https://updates.example.test";
  settings.trusted_key_id = keys.key_id;
  settings.public_key = signing::artifact_public_key(keys);
  return settings;
}

// Signing comes last because it covers the fields set above it and fills in the signature and the
// metadata digest; a field changed afterwards no longer matches. The SHA-256 is upper case on
// purpose, so that the payload's lower-casing shows.
UpdateArtifact signed_artifact(const std::string& kind = "programmer-firmware") {
  UpdateArtifact artifact;
  artifact.id = "fw";
  artifact.kind = kind;
  artifact.version = "1.0.5";
  artifact.url = "https://updates.example.test/fw.hex";
  artifact.size = 1234;
  artifact.sha256 = std::string(64, 'A');
  artifact.metadata = nlohmann::json{{"vid", "16C0"}, {"chunkSize", 256}, {"imageFormat", "raw-bin"}};
  signing::sign_artifact(artifact, signing::test_keys());
  return artifact;
}

// Folds both outcomes into one string, so a failed expectation prints the verifier's own message.
std::string verify_text(const UpdateArtifact& artifact, const UpdateSettings& settings = test_settings()) {
  auto verified = verify_update_artifact_signature(artifact, settings);
  return verified ? "ok" : verified.error();
}

// Each payload line ends in a line feed, the last included. The kind "programmer-firmware" is
// shortened to "firmware", the 64 'A's become 'a's, and the digest argument "d" goes in as given.
TEST(ArtifactSignature, PayloadTextHasEightLines) {
  const UpdateArtifact artifact = signed_artifact();
  EXPECT_EQ(signature_payload_text(artifact, "d"),
            "tool\ncorvane\nfirmware\n1.0.5\nlinux-x64\n1234\n" + std::string(64, 'a') + "\nd\n");
  EXPECT_EQ(signature_kind_word("application"), "application");
  EXPECT_EQ(signature_kind_word("device-package"), "device-package");
  EXPECT_EQ(artifact.metadata_sha256, metadata_digest(nlohmann::json::parse(R"({"chunkSize":256,"imageFormat":"raw-bin","vid":"16C0"})")));
}

TEST(ArtifactSignature, EachStepRefusesWithItsMessageInOrder) {
  const UpdateArtifact good = signed_artifact();
  EXPECT_EQ(verify_text(good), "ok");
  EXPECT_EQ(verify_text(signed_artifact("application")), "ok");

  // The signature was made before the case change, so this passes only if hex case matters neither
  // in the metadata digest comparison nor in the signed payload.
  auto upper = good;
  upper.metadata_sha256 = text::ascii_uppercase(upper.metadata_sha256);
  upper.sha256 = text::ascii_uppercase(upper.sha256);
  EXPECT_EQ(verify_text(upper), "ok");

  // The first and third rows break two things at once: the message of the earlier check must win,
  // which pins the order key id, payload version, metadata digest. Two empty key ids are equal and
  // still refused. Turning chunkSize 256 into 256.0 changes the canonical text, hence the digest.
  // The last three rows pass the earlier checks and fail only at the signature, as version, size
  // and kind are part of the payload.
  const struct {
    const char* name;
    std::function<void(UpdateArtifact&, UpdateSettings&)> change;
    const char* message;
  } cases[] = {
      {"key id", [](UpdateArtifact& a, UpdateSettings&) { a.key_id = "pelk-other-key-2026"; a.signature_payload_version = 1; }, "更新公钥未配置或 keyId 不受信任"},
      {"no trusted id", [](UpdateArtifact& a, UpdateSettings& s) { a.key_id = ""; s.trusted_key_id = ""; }, "更新公钥未配置或 keyId 不受信任"},
      {"payload version", [](UpdateArtifact& a, UpdateSettings&) { a.signature_payload_version = 1; a.metadata_sha256 = "x"; }, "更新包签名版本不受支持"},
      {"metadata digest", [](UpdateArtifact& a, UpdateSettings&) { a.metadata["chunkSize"] = 256.0; }, "更新 metadata 摘要不匹配"},
      {"key base64", [](UpdateArtifact&, UpdateSettings& s) { s.public_key = "not base64"; }, "更新公钥不是有效 Base64"},
      {"key length", [](UpdateArtifact&, UpdateSettings& s) { s.public_key = base64_encode(std::string(31, 'k')); }, "更新公钥长度无效"},
      {"key point", [](UpdateArtifact&, UpdateSettings& s) { s.public_key = base64_encode(std::string(32, '\xff')); }, "更新公钥无效"},
      {"signature base64", [](UpdateArtifact& a, UpdateSettings&) { a.signature.resize(86); }, "更新签名不是有效 Base64"},
      {"signature length", [](UpdateArtifact& a, UpdateSettings&) { a.signature = base64_encode(std::string(63, 's')); }, "更新签名长度无效"},
      {"version", [](UpdateArtifact& a, UpdateSettings&) { a.version = "1.0.6"; }, "更新包签名校验失败"},
      {"platform-bound size", [](UpdateArtifact& a, UpdateSettings&) { a.size += 1; }, "更新包签名校验失败"},
      {"kind word", [](UpdateArtifact& a, UpdateSettings&) { a.kind = "application"; }, "更新包签名校验失败"},
  };
  for (const auto& c : cases) {
    UpdateArtifact artifact = good;
    UpdateSettings settings = test_settings();
    c.change(artifact, settings);
    EXPECT_EQ(verify_text(artifact, settings), c.message) << c.name;
  }
  // 64 signature bytes make 88 Base64 characters, the last two being padding; the row that cuts to
  // 86 therefore removes just the padding.
  EXPECT_EQ(good.signature.size(), 88u);
}

// RFC 8032 section 7.1, tests 1 to 3: the verifier accepts the standard's signatures.
TEST(ArtifactSignature, Rfc8032Vectors) {
  const struct {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  } vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  // libsodium answers 1 when it is already initialised, so only a negative result is a failure.
  ASSERT_GE(sodium_init(), 0);
  for (const auto& v : vectors) {
    const Bytes seed = *hex_decode(v.seed);
    const Bytes key = *hex_decode(v.public_key);
    const Bytes message = *hex_decode(v.message);
    const Bytes signature = *hex_decode(v.signature);
    unsigned char derived[32];
    unsigned char secret[64];
    // Deriving the public key from the seed checks that the two belong together; the secret key is
    // not used further, since the signature comes from the table.
    crypto_sign_seed_keypair(derived, secret, seed.data());
    EXPECT_EQ(Bytes(derived, derived + 32), key);
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()), 0);
    // An Ed25519 signature is 32 bytes of R followed by 32 bytes of S, little-endian, so byte 63
    // is the most significant byte of S.
    Bytes changed = signature;
    changed[63] ^= 0x01;  // S no longer below the group order or no longer matching
    EXPECT_NE(crypto_sign_verify_detached(changed.data(), message.data(), message.size(), key.data()), 0);
  }
}

// Scheme, host and port must match after normalising; user info, path, query and fragment do not
// count. A missing port is 443 for https, %65 decodes to 'e', and backslashes act as slashes. That
// last rule makes evil.test the host of the row with "\\@": the backslash ends the host before the
// '@' is reached. Port 99999 exceeds 65535, and relative addresses have no origin to compare.
TEST(UrlOrigin, TrustedOnlyOnTheServiceOrigin) {
  UpdateSettings settings;
  settings.base_url = "https://updates.example.test";
  const struct {
    const char* url;
    bool trusted;
  } cases[] = {
      {"https://updates.example.test/fw.hex", true},
      {"https://updates.example.test:443/fw.hex", true},
      {"HTTPS://UPDATES.Example.TEST/a?b#c", true},
      {"https://user:pw@updates.example.test/x", true},
      {"https:\\\\updates.example.test\\x", true},
      {"https:updates.example.test/x", true},
      {" https://updates.example.test/x\n", true},
      {"https://updates.%65xample.test/x", true},
      {"http://updates.example.test/fw.hex", false},
      {"https://updates.example.test:8443/fw.hex", false},
      {"https://cdn.updates.example.test/fw.hex", false},
      {"https://updates.example.test.evil.test/fw.hex", false},
      {"https://evil.test/?u=https://updates.example.test", false},
      {"https://evil.test\\@updates.example.test/", false},
      {"https://updates.exämple.test/", false},
      {"https://xn--updates-exmple-test/", false},
      {"//updates.example.test/fw.hex", false},
      {"/fw.hex", false},
      {"https://updates.example.test:99999/", false},
      {"https://", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_trusted_update_url(c.url, settings), c.trusted) << c.url;

  // IPv4 hosts compare by value, not spelling: 0x7f is 127, and 2130706433 is 127 * 2^24 + 1, both
  // giving 127.0.0.1. Without a port the URL means 443, which differs from 8443.
  settings.base_url = "https://127.0.0.1:8443";
  EXPECT_TRUE(is_trusted_update_url("https://127.0.0.1:8443/a", settings));
  EXPECT_TRUE(is_trusted_update_url("https://0x7f.0.0.1:8443/a", settings));
  EXPECT_TRUE(is_trusted_update_url("https://2130706433:8443/a", settings));
  EXPECT_FALSE(is_trusted_update_url("https://127.0.0.2:8443/a", settings));
  EXPECT_FALSE(is_trusted_update_url("https://127.0.0.1/a", settings));
  // A base address that cannot be parsed matches nothing.
  settings.base_url = "not a url";
  EXPECT_FALSE(is_trusted_update_url("https://127.0.0.1:8443/a", settings));
}

// A missing port or host is an empty member of a parsed origin, while an invalid URL gives no
// origin at all, as the last two lines expect. Unknown schemes have no default port and keep the
// host's case.
TEST(UrlOrigin, OriginsOfOtherSchemesAndHosts) {
  EXPECT_EQ(parse_url_origin("ws://h/")->port, 80u);
  EXPECT_EQ(parse_url_origin("wss://h/")->port, 443u);
  EXPECT_EQ(parse_url_origin("ftp://h/")->port, 21u);
  EXPECT_FALSE(parse_url_origin("foo://h/")->port);
  EXPECT_EQ(parse_url_origin("foo://H:5/")->host, "H");
  EXPECT_FALSE(parse_url_origin("mailto:a@b")->host);
  EXPECT_EQ(parse_url_origin("https://[0:0:0:0:0:0:0:1]:8443/")->host, "[::1]");
  // Of two equally long runs of zeros the first is shortened, and the hex digits become lower
  // case.
  EXPECT_EQ(parse_url_origin("https://[2001:DB8:0:0:1:0:0:1]/")->host, "[2001:db8::1:0:0:1]");
  EXPECT_FALSE(parse_url_origin("https://256.0.0.1/"));
  EXPECT_FALSE(parse_url_origin("https://a b/"));
}

}  // namespace
}  // namespace pelk
