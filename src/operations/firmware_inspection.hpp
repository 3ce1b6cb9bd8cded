#pragma once
// The firmware inspection: a firmware file picked for a chip (Intel HEX or EEP, raw BIN, ELF)
// turned into the FirmwareRegion images of that chip's memories. PelkB (PIC-type) chips are
// read here directly; AVR-type chips are converted by the programming tool's simulated
// programmer (in this process with a stock tool, see in_process_converter.hpp). No device
// operation: nothing talks to the programmer, nothing reports progress or can be cancelled.
//
// Threads: blocking (files, tool runs); called on a blocking-pool thread. Inspections share
// nothing, so several may run at once and beside a device operation.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_record.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"
#include "operations/firmware_converter.hpp"
#include "operations/region_records.hpp"
#include "operations/target_requests.hpp"

namespace pelk {

/// The largest firmware file read from a path: 64 MiB, 256 times the largest memory of any
/// chip in the catalog, room for Intel HEX text and ELF files with debugging sections.
inline constexpr std::uint64_t kMaxFirmwareFileBytes = 64u * 1024u * 1024u;
inline constexpr const char* kFirmwareFileTooLarge = "固件文件超过 64 MB 限制";

/// The inspected file as the front end keeps it.
struct FirmwareSource {
  std::string id;
  std::string name;
  std::uint64_t size = 0;  // bytes of the decoded content
  std::string format;
  std::string checksum;  // CRC-32 of the decoded content, 8 upper-case hexadecimal digits
  std::uint64_t modified_at = 0;  // ms since the Unix epoch
  std::string data;               // the Base64 text as received
  std::string assignment;

  bool operator==(const FirmwareSource&) const = default;
};

/// What a chip family's path made of the file: its regions, or none with
/// `assignment_required` when the file could mean more than one memory.
struct InspectedRegions {
  std::vector<FirmwareRegion> regions;
  bool assignment_required = false;
};

/// The answer of both inspection commands.
struct FirmwareInspection {
  FirmwareSource source;
  std::vector<FirmwareRegion> regions;
  std::vector<std::string> warnings;  // none on any path today
  bool assignment_required = false;
};

/// {id, name, size, format, checksum, modifiedAt, data, assignment}
const strict_json::Record<FirmwareSource>& json_record(strict_json::Tag<FirmwareSource>);
/// {source, regions, warnings, assignmentRequired}
const strict_json::Record<FirmwareInspection>& json_record(strict_json::Tag<FirmwareInspection>);

/// {id, name, size, format, checksum, modifiedAt, data, assignment}
Json firmware_source_json(const FirmwareSource& source);
/// {source, regions, warnings, assignmentRequired}
Json firmware_inspection_json(const FirmwareInspection& inspection);

/// The body of inspect_firmware, converting AVR-type files with the programming tool's
/// simulated programmer, or in this process when the runtime's tool is a stock avrdude.
Result<FirmwareInspection> inspect_firmware_image(const InspectFirmwareRequest& request);
/// The same with another converter for AVR-type files.
Result<FirmwareInspection> inspect_firmware_image(const InspectFirmwareRequest& request,
                                                  const FirmwareConverterFactory& open_converter);

/// The request for a file on disk: its name, its format from the extension (HEX and EEP are
/// "HEX", BIN "BIN", ELF "ELF", any letter case), its last-write time and its content.
Result<InspectFirmwareRequest> firmware_file_request(const std::filesystem::path& path, std::string source_id,
                                                     std::string chip_id, std::string assignment);

/// The body of inspect_firmware_path: the file's request, inspected.
Result<FirmwareInspection> load_firmware_file(const std::filesystem::path& path, std::string source_id,
                                              std::string chip_id, std::string assignment);

}  // namespace pelk
