#pragma once
// Before a firmware update: whether the downloaded programmer firmware of the confirmed
// manifest applies to the connected programmer, and what a local firmware file holds. Neither
// writes anything; every problem of the first is a verdict, never an error.
//
// Threads: the command thread; the information query blocks it until the tool has ended.

#include <optional>
#include <string>
#include <string_view>

#include "common/json_record.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"
#include "updates/programmer_firmware_devices.hpp"
#include "updates/programmer_firmware_source.hpp"

namespace pelk {

struct ProgrammerFirmwareUpdateSupport {
  bool supported = false;
  std::string reason;
  std::optional<std::string> current_version;
  std::optional<std::string> target_version;
  std::optional<std::string> bootloader_version;
  std::optional<std::string> transport;
  bool supports_resume = false;
  bool supports_rollback = false;
};

const strict_json::Record<ProgrammerFirmwareUpdateSupport>& json_record(
    strict_json::Tag<ProgrammerFirmwareUpdateSupport>);

/// The JSON object, keys in the order of the members above.
Json programmer_firmware_update_support_json(const ProgrammerFirmwareUpdateSupport& support);

/// Whether the artifact's metadata is exactly what a WinUSB firmware update needs: the
/// image format, 16C0:05DF, the application window and 256-byte chunks, as JSON integers.
bool firmware_metadata_fits(const Json& metadata);

/// The version an update id names: the text between its first and second ":" (to the end when
/// there is one), none without a ":".
std::optional<std::string> version_of_update_id(std::string_view update_id);

/// The verdict for the artifact `update_id` on the first WinUSB programmer interface.
ProgrammerFirmwareUpdateSupport inspect_programmer_firmware(FirmwarePackageAccess& access,
                                                            FirmwareUpdateDevices& devices,
                                                            std::string_view update_id);

/// The package description of a local firmware file (its blocks dropped), or the loader's text.
Result<Json> inspect_programmer_firmware_file(std::string_view path);

}  // namespace pelk
