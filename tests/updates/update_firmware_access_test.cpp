/*
 * Checks the firmware access interface against a signed artifact in a confirmed manifest. The test
 * sets the trusted key and the confirmed manifest, which are shared state, then installs the
 * access and asks it for the artifact, its file extension and the signature check. It then changes
 * one signed field at a time and expects the check to refuse.
 */
#include "updates/update_firmware_access.hpp"

#include <gtest/gtest.h>

#include "update_sign/signing_keys.hpp"
#include "updates/programmer_firmware_source.hpp"
#include "updates/update_check.hpp"
#include "updates/update_settings.hpp"

namespace pelk {
namespace {

TEST(UpdateFirmwareAccess, ConfirmedArtifactAndItsCompanionChecks) {
  const auto keys = signing::test_keys();
  UpdateSettings settings;
  settings.base_url = "https://updates.example.test";
  settings.trusted_key_id = keys.key_id;
  settings.public_key = signing::artifact_public_key(keys);
  set_update_settings(settings);

  UpdateArtifact artifact;
  artifact.id = "fw";
  artifact.kind = "programmer-firmware";
  artifact.version = "1.0.5";
  artifact.url = "https://updates.example.test/fw.bin";
  artifact.size = 4;
  artifact.sha256 = std::string(64, 'a');
  artifact.metadata = nlohmann::json{{"imageFormat", "raw-bin"}};
  // Signing comes after the fields are filled in, because a later change to the version or the
  // size makes the signature check fail.
  signing::sign_artifact(artifact, keys);
  UpdateManifest manifest;
  manifest.artifacts.programmer_firmware = artifact;
  ConfirmedUpdateManifest::store(manifest);

  install_update_firmware_package_access();
  auto access = firmware_package_access();
  const auto confirmed = access->confirmed_programmer_firmware();
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->version, "1.0.5");
  EXPECT_EQ(*access->firmware_file_extension("raw-bin"), "bin");

  auto read = access->read_update_artifact(write_update_artifact_json(artifact));
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(access->verify_update_artifact_signature(*read));
  // The copy is changed after reading, so the check must go by the record's present fields and not
  // by an earlier result.
  FirmwareArtifact unread = *read;
  unread.version = "1.0.6";
  EXPECT_EQ(access->verify_update_artifact_signature(unread).error(), "更新包签名校验失败");

  // Keeps the signature made for size 4 while stating 5. Reading still succeeds; the refusal comes
  // from the separate signature check.
  UpdateArtifact forged = artifact;
  forged.size = 5;
  auto forged_read = access->read_update_artifact(write_update_artifact_json(forged));
  ASSERT_TRUE(forged_read);
  EXPECT_EQ(access->verify_update_artifact_signature(*forged_read).error(), "更新包签名校验失败");
  // Puts the built-in settings back so that the test key does not stay trusted for later tests in
  // this process.
  set_update_settings(built_in_update_settings());
}

}  // namespace
}  // namespace pelk
