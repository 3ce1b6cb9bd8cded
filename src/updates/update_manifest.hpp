#pragma once
// The update service's manifest and its artifact records: how they are read from the
// service's reply and from a package's metadata companion, and written back.
//
// Reading is strict: a member given twice is an error, nesting deeper than 128 arrays or
// objects is refused, a record may also come as an array of its member values, and only
// blanks may follow the one JSON value. `metadata` keeps what its canonical text needs:
// members by key (a repeated key keeps its last value), number kinds (unsigned, signed,
// double; a written -0 is the double -0.0).
//
// Threads: plain data and pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_record.hpp"
#include "common/result.hpp"

namespace pelk {

struct UpdateArtifact {
  std::string id;
  std::string kind;  // "application" or "programmer-firmware"
  std::string version;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string key_id;
  std::string signature;  // Base64 of the 64-byte Ed25519 signature
  std::uint8_t signature_payload_version = 0;
  std::string metadata_sha256;
  nlohmann::json metadata;  // any JSON value, members sorted by key
  std::string release_notes;
  std::string published_at;

  bool operator==(const UpdateArtifact&) const = default;
};

struct UpdateArtifacts {
  std::optional<UpdateArtifact> application;
  std::optional<UpdateArtifact> device_package;
  std::optional<UpdateArtifact> programmer_firmware;

  bool operator==(const UpdateArtifacts&) const = default;
};

struct UpdateManifest {
  std::uint8_t schema_version = 0;
  std::string channel;
  std::string platform;
  std::string generated_at;
  UpdateArtifacts artifacts;

  bool operator==(const UpdateManifest&) const = default;
};

const strict_json::Record<UpdateArtifact>& json_record(strict_json::Tag<UpdateArtifact>);
const strict_json::Record<UpdateArtifacts>& json_record(strict_json::Tag<UpdateArtifacts>);
const strict_json::Record<UpdateManifest>& json_record(strict_json::Tag<UpdateManifest>);

/// Reads the whole reply body of the update service.
Result<UpdateManifest> read_update_manifest(std::string_view text);

/// Reads one artifact record (a metadata companion's whole text).
Result<UpdateArtifact> read_update_artifact(std::string_view text);

/// Compact JSON text of one artifact, members in declared order, `metadata` by key.
std::string write_update_artifact_json(const UpdateArtifact& artifact);

/// The records as JSON values (empty artifact slots as null).
nlohmann::ordered_json update_artifact_json(const UpdateArtifact& artifact);
nlohmann::ordered_json update_manifest_json(const UpdateManifest& manifest);

/// Deep copies (the records are values; these name the step where a copy is taken).
inline UpdateArtifact copy_update_artifact(const UpdateArtifact& artifact) { return artifact; }
inline UpdateManifest copy_update_manifest(const UpdateManifest& manifest) { return manifest; }

}  // namespace pelk
