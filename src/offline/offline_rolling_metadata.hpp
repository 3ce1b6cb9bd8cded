#pragma once
// The rolling-code description an offline task hands to the programmer: its JSON record, its
// 128-byte stored form ("offline-rolling.meta") with the checks a recording makes before it is
// written, the decoder of the stored form, the PelkB programming-group lookup in the tool
// runtime's "pic10-12-16-init.xml", and the 15-byte update confirmation ("offline-update.bin").
//
// The programmer counts the values itself; the application only describes the range.
//
// Pure functions except build_offline_rolling_metadata, which reads the runtime's XML file for
// PelkB flash; any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/json_record.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"
#include "rolling/rolling_code_records.hpp"

namespace pelk {

/// The rolling-code configuration of an offline task (request field `offlineRollingCode`) and
/// of a stored package (its status's `configuration`).
struct OfflineRollingCodeMetadata {
  std::uint8_t schema_version = 1;
  bool enabled = false;
  std::string memory;               ///< "flash", "eeprom" or "userid"
  std::uint32_t start_address = 0;  ///< request: absolute; read back: offset in the region (placed later)
  std::string start_value;          ///< decimal
  std::string increment;            ///< decimal, 1-255
  std::string total_count;          ///< decimal, 1 to 2^32 - 1
  bool keep_on_failure = false;
  RollingCodeEncoding encoding;
  std::string pic_flash_mode = "retlw";
  std::uint32_t revision = 0;
  std::optional<std::string> online_profile_id;

  bool operator==(const OfflineRollingCodeMetadata&) const = default;
};

/// The stored-state confirmation of a recording that replaces a stored task.
struct OfflineRollingUpdate {
  std::string policy;  ///< "preserve", "keep-count" or "reset-count"
  bool had_rolling = false;
  std::uint32_t expected_metadata_crc = 0;
  std::uint32_t expected_reserved_count = 0;
  std::uint32_t expected_success_count = 0;

  bool operator==(const OfflineRollingUpdate&) const = default;
};

/// Twelve members in their order, `onlineProfileId` null when absent. `picFlashMode` is read
/// as the profile reads it: "retlw" or "raw", anything else refused as an unknown variant.
const strict_json::Record<OfflineRollingCodeMetadata>& json_record(strict_json::Tag<OfflineRollingCodeMetadata>);
/// Five required members; also the array form of five values.
const strict_json::Record<OfflineRollingUpdate>& json_record(strict_json::Tag<OfflineRollingUpdate>);

/// The record size of "offline-rolling.meta" and "offline-update.bin".
inline constexpr std::size_t kOfflineRollingMetaSize = 128;
inline constexpr std::size_t kOfflineRollingUpdateSize = 15;
/// The offset of the address-change confirmation byte and of the CRC in the meta record.
inline constexpr std::size_t kOfflineMetaConfirmOffset = 123;
inline constexpr std::size_t kOfflineMetaCrcOffset = 124;

using OfflineRollingMetaRecord = std::array<std::uint8_t, kOfflineRollingMetaSize>;

/// The file of the tool runtime directory that holds the PelkB programming-group sizes.
inline constexpr const char* kPicInitXmlName = "pic10-12-16-init.xml";

/// What the metadata record takes from the recording request.
struct OfflineRecordingIdentity {
  std::string protocol;  ///< as requested; compared in ASCII upper case
  std::string item_id;
  bool confirm_rolling_address_change = false;
};

/// The 128-byte record of an enabled configuration for `entry`, after the checks in their
/// order (version/memory, interface, region, USERID mode, PelkB programming group and raw mode,
/// start address, reserved words and range, encoding, numbers, range parameters, last value,
/// encoding capacity). `runtime_dir` holds "pic10-12-16-init.xml".
Result<OfflineRollingMetaRecord> build_offline_rolling_metadata(const CatalogIndexEntry& entry,
                                                                const OfflineRecordingIdentity& identity,
                                                                const OfflineRollingCodeMetadata& metadata,
                                                                const std::filesystem::path& runtime_dir);

/// The configuration a stored record describes (`startAddress` = the stored offset), or none
/// when the record is not exactly a valid, unconfirmed record.
std::optional<OfflineRollingCodeMetadata> decode_offline_rolling_metadata(ByteView bytes);

/// The CRC field of a record (little-endian at offset 124).
std::uint32_t offline_meta_crc_field(ByteView record);

/// The `latch_pgm_words` of the first `<Device>` block whose `<DeviceName>` equals `part_name`
/// (ASCII case ignored); none when no block gives a number 0-65535.
std::optional<std::uint16_t> find_pic_latch_words(std::string_view xml, std::string_view part_name);

/// The 15 bytes of "offline-update.bin": "离线滚码更新方式无效" for an unknown policy,
/// "离线滚码更新确认状态无效" for counts that cannot be a stored state.
Result<std::array<std::uint8_t, kOfflineRollingUpdateSize>> encode_offline_rolling_update(
    const OfflineRollingUpdate& update);

}  // namespace pelk
