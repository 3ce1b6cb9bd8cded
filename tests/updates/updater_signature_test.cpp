/*
 * Checks updater signature verification against signatures made in the test with the fixed test
 * keys, and against the minisign command-line tool. The helpers turn a verification into a string,
 * "ok" or the error message, so each case pins the exact wording as well as the outcome. The
 * settings given to the verifier and the signing functions draw on the same test keys, so a
 * signature made here matches by default, and a case fails only through the one thing it changes.
 * The tool test needs /usr/bin/minisign on the machine.
 */
#include "updates/updater_signature.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "update_sign/signing_keys.hpp"

namespace pelk {
namespace {

using testing_support::run_tool;

const std::string kPackage = "package bytes\n";

// Builds the settings from the same test_keys() that the tests sign with. Cases needing another
// key overwrite updater_public_key on their own copy.
UpdateSettings settings_with_test_key() {
  UpdateSettings settings;
  settings.base_url = "https://updates.example.test";
  settings.updater_public_key = signing::updater_public_key_setting(signing::test_keys());
  return settings;
}

// Folds the result into one string, so a single EXPECT_EQ covers success and failure alike and a
// mismatch prints the actual message.
std::string verify_text(std::string_view package, std::string_view signature,
                        const UpdateSettings& settings = settings_with_test_key()) {
  auto verified = verify_updater_signature(as_bytes(package), signature, settings);
  return verified ? "ok" : verified.error();
}

TEST(UpdaterSignature, AcceptsThePackagesPrehashedSignature) {
  const auto keys = signing::test_keys();
  const std::string signature = signing::minisign_signature_setting(as_bytes(kPackage), keys);
  // The key file is a 39-character comment prefix, 16 hex digits and a newline (56), then 56
  // Base64 characters and a newline (57). Those 113 bytes encode to 38 groups of four, hence 152.
  EXPECT_EQ(settings_with_test_key().updater_public_key.size(), 152u);
  EXPECT_EQ(verify_text(kPackage, signature), "ok");
  // Whitespace around the setting, including a Windows line end, must not spoil the Base64.
  EXPECT_EQ(verify_text(kPackage, "  " + signature + "\r\n"), "ok");
}

TEST(UpdaterSignature, ThePackagesDigestMadeOnTheWayVerifiesAsItsBytesDo) {
  const auto keys = signing::test_keys();
  const std::string signature = signing::minisign_signature_setting(as_bytes(kPackage), keys);
  // libsodium has to be initialised before the hash below. A return of 1 means it already was, so
  // only a negative value is a failure.
  ASSERT_GE(sodium_init(), 0);
  MinisignPrehash digest{};
  // Unkeyed, over the whole package, as minisign_signature_file hashes it; a key or another digest
  // length would give a digest the signature does not cover.
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(kPackage.data()),
                     kPackage.size(), nullptr, 0);
  EXPECT_TRUE(verify_updater_signature(digest, signature, settings_with_test_key()));
  // One flipped bit stands for different content, so the digest overload must answer with the same
  // message as the byte overload does for other bytes.
  digest[0] ^= 1;  // another package's digest
  const auto refused = verify_updater_signature(digest, signature, settings_with_test_key());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), verify_text("other bytes\n", signature));
  EXPECT_EQ(verify_updater_signature(digest, "", settings_with_test_key()).error(), verify_text(kPackage, ""));
}

TEST(UpdaterSignature, EdgeCases) {
  const auto keys = signing::test_keys();
  const std::string signature = signing::minisign_signature_setting(as_bytes(kPackage), keys);
  const std::string file = signing::minisign_signature_file(as_bytes(kPackage), keys);
  // Stripping the padding changes the text only if the encoded file ends in '='. With a file
  // length divisible by three the case would hold a valid signature and fail.
  std::string unpadded = signature;
  while (unpadded.back() == '=') unpadded.pop_back();
  std::string edited = file;
  // Both strings are 11 characters, so only one digit of the trusted comment changes. The package
  // signature still matches; the second signature, made over the first one plus the comment, no
  // longer does.
  edited.replace(edited.find("timestamp:0"), 11, "timestamp:1");
  std::string no_key_settings_message;
  UpdateSettings no_key = settings_with_test_key();
  // A key of nothing but whitespace counts as not configured, not as bad Base64.
  no_key.updater_public_key = " \n";
  UpdateSettings bad_key = settings_with_test_key();
  // The outer Base64 and the two-line layout are sound here, but RWQ= decodes to just the two
  // bytes "Ed", with no key id or key after them.
  bad_key.updater_public_key = base64_encode(std::string("untrusted comment: k\nRWQ=\n"));

  // Each row spoils one layer: the outer Base64, the UTF-8 text, the minisign layout, the
  // algorithm, the signatures or the key. The message shows which layer refused it.
  const struct {
    const char* name;
    std::string package;
    std::string signature;
    UpdateSettings settings;
    std::string message;
  } cases[] = {
      {"unpadded", kPackage, unpadded, settings_with_test_key(), "Orvel updater 签名不是有效 Base64"},
      {"not utf-8", kPackage, base64_encode(std::string("\xff\xfe")), settings_with_test_key(), "Orvel updater 签名不是有效 UTF-8"},
      {"other package", "other bytes", signature, settings_with_test_key(), "Orvel updater 签名校验失败：The signature verification failed"},
      {"legacy", kPackage, signing::minisign_signature_setting(as_bytes(kPackage), keys, {.legacy = true}),
       settings_with_test_key(), "Orvel updater 签名校验失败：Unexpected signature algorithm"},
      {"edited trusted comment", kPackage, base64_encode(edited), settings_with_test_key(),
       "Orvel updater 签名校验失败：The signature verification failed"},
      {"not a signature file", kPackage, base64_encode(std::string("hello")), settings_with_test_key(),
       "Orvel updater 签名无效：Invalid encoding in minisign data"},
      {"no key", kPackage, signature, no_key, "Orvel updater 公钥未配置"},
      {"key not base64", kPackage, signature, [] { auto s = settings_with_test_key(); s.updater_public_key = "%%%"; return s; }(),
       "Orvel updater 公钥不是有效 Base64"},
      {"broken key", kPackage, signature, bad_key, "Orvel updater 公钥无效：Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_text(c.package, c.signature, c.settings), c.message) << c.name;
}

// The reference tool: a key of its own is another key; its legacy mode is refused; its
// verification accepts what update-sign signs.
TEST(UpdaterSignature, AgainstTheMinisignTool) {
  testing_support::TempDir dir("pelk-minisign-");
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };
  testing_support::write_text(path("package"), kPackage);
  // -W makes a key without a password, so the tool does not stop to ask for one. These steps are
  // ASSERTs because the later reads need the files they write.
  ASSERT_EQ(run_tool({"/usr/bin/minisign", "-G", "-W", "-f", "-p", path("other.pub"), "-s", path("other.key")}).status, 0);
  ASSERT_EQ(run_tool({"/usr/bin/minisign", "-S", "-s", path("other.key"), "-m", path("package"), "-x", path("other.sig")}).status, 0);
  ASSERT_EQ(run_tool({"/usr/bin/minisign", "-S", "-l", "-s", path("other.key"), "-m", path("package"), "-x", path("legacy.sig")}).status, 0);
  const std::string other = base64_encode(testing_support::read_text(path("other.sig")));
  // The wording differs from the one for altered bytes, so a foreign key is told apart from a
  // changed package.
  EXPECT_EQ(verify_text(kPackage, other),
            "Orvel updater 签名校验失败：The signature was created with a different key than the one provided");

  UpdateSettings their_key = settings_with_test_key();
  their_key.updater_public_key = base64_encode(testing_support::read_text(path("other.pub")));
  EXPECT_EQ(verify_text(kPackage, other, their_key), "ok");
  // The key is the right one this time, so the refusal comes from the legacy algorithm alone.
  EXPECT_EQ(verify_text(kPackage, base64_encode(testing_support::read_text(path("legacy.sig"))), their_key),
            "Orvel updater 签名校验失败：Unexpected signature algorithm");

  const auto keys = signing::test_keys();
  testing_support::write_text(path("test.pub"), signing::updater_public_key_file(keys));
  // With no -x given, -V looks for the signature beside the package under this name. Both files
  // are written in plain minisign form, without the outer Base64 of the settings.
  testing_support::write_text(path("package.minisig"), signing::minisign_signature_file(as_bytes(kPackage), keys));
  EXPECT_EQ(run_tool({"/usr/bin/minisign", "-V", "-q", "-p", path("test.pub"), "-m", path("package")}).status, 0);
}

}  // namespace
}  // namespace pelk
