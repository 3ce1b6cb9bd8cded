#pragma once
// Firmware conversion with the programming tool's simulated programmer "dryrun": the file is
// written into one memory of a simulated part and read back raw, and the read-back bytes are
// that memory's image. The content lives as "source.hex", "source.elf" or "source.bin" in a
// fresh temporary directory of the system's temporary folder, beside one "<region id>.bin" per
// conversion; the directory goes with the converter, whatever the outcome.
//
// Threads: blocking; each tool run is waited for, without a time limit, before the next starts.
// Reads the process-wide tool runtime, tool verbosity and WinUSB session flag.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "operations/firmware_converter.hpp"
#include "operations/firmware_format.hpp"

namespace pelk {

/// The tool's arguments for one conversion: "-C" conf, "-c" "dryrun", "-p" part, "-V",
/// "-U" "<id>:w:<source>:<letter>", "-U" "<id>:r:<read-back>:r", then the verbosity flags.
/// Paths are written with forward slashes.
std::vector<std::string> dryrun_conversion_args(std::string_view conf_path, std::string_view part_id,
                                                std::string_view region_id, const std::filesystem::path& source,
                                                FirmwareFormat format, const std::filesystem::path& read_back,
                                                std::uint8_t verbosity);

/// Makes the temporary directory ("无法创建固件解析临时目录：{}") and writes the content into it
/// ("准备固件解析失败：{}"); a FirmwareConverterFactory.
Result<std::unique_ptr<FirmwareConverter>> open_dryrun_converter(const CatalogIndexEntry& entry, ByteView content,
                                                                 FirmwareFormat format);

}  // namespace pelk
