/*
 * Turns the update manifest and its artifact records into C++ values and back, with one field
 * table per type that serves both directions. The tables nest: the manifest's leads to the slots'
 * table, and that to the artifact's. The same artifact table reads a slot of the service's reply
 * and a package's metadata companion, so a change to it affects both.
 */
#include "updates/update_manifest.hpp"

#include "common/json_write.hpp"

namespace pelk {
namespace {

// Arrays and objects open at one time, counted from the document's root.
constexpr strict_json::ParseOptions kManifestParse{.max_nesting = 128};

}  // namespace

const strict_json::Record<UpdateArtifact>& json_record(strict_json::Tag<UpdateArtifact>) {
  using R = UpdateArtifact;
  // Built once, on the first call. The order of the entries is the order of the written members,
  // and renaming a key would make companions already in the cache unreadable.
  static const auto record = strict_json::Record<R>("UpdateArtifact")
                                 .required("id", &R::id)
                                 .required("kind", &R::kind)
                                 .required("version", &R::version)
                                 .required("url", &R::url)
                                 .required("size", &R::size)
                                 .required("sha256", &R::sha256)
                                 .required("keyId", &R::key_id)
                                 .required("signature", &R::signature)
                                 .required("signaturePayloadVersion", &R::signature_payload_version)
                                 .required("metadataSha256", &R::metadata_sha256)
                                 .required("metadata", &R::metadata)
                                 .required("releaseNotes", &R::release_notes)
                                 .required("publishedAt", &R::published_at);
  return record;
}

const strict_json::Record<UpdateArtifacts>& json_record(strict_json::Tag<UpdateArtifacts>) {
  using R = UpdateArtifacts;
  // A manifest may leave out a slot, which then stays empty. `download_update` has no kind for
  // `devicePackage`.
  static const auto record = strict_json::Record<R>("UpdateArtifacts")
                                 .optional("application", &R::application)
                                 .optional("devicePackage", &R::device_package)
                                 .optional("programmerFirmware", &R::programmer_firmware);
  return record;
}

const strict_json::Record<UpdateManifest>& json_record(strict_json::Tag<UpdateManifest>) {
  using R = UpdateManifest;
  static const auto record = strict_json::Record<R>("UpdateManifest")
                                 .required("schemaVersion", &R::schema_version)
                                 .required("channel", &R::channel)
                                 .required("platform", &R::platform)
                                 .required("generatedAt", &R::generated_at)
                                 .required("artifacts", &R::artifacts);
  return record;
}

Result<UpdateManifest> read_update_manifest(std::string_view text) {
  return strict_json::read_text<UpdateManifest>(text, kManifestParse);
}

Result<UpdateArtifact> read_update_artifact(std::string_view text) {
  // The shared limit leaves the metadata more room here: it opens at level 2 in a companion but at
  // level 4 in a manifest (root, artifacts, slot, metadata), so 127 levels against 125. Metadata
  // accepted from a manifest therefore never nests too deep for its companion.
  return strict_json::read_text<UpdateArtifact>(text, kManifestParse);
}

std::string write_update_artifact_json(const UpdateArtifact& artifact) {
  // `download_update` stores this text beside the package, and `read_update_artifact` reads it
  // back.
  return json_write::compact(update_artifact_json(artifact));
}

nlohmann::ordered_json update_artifact_json(const UpdateArtifact& artifact) { return strict_json::write(artifact); }

nlohmann::ordered_json update_manifest_json(const UpdateManifest& manifest) { return strict_json::write(manifest); }

}  // namespace pelk
