#pragma once
// Programmer firmware images: a local ".bin" or ".hex" file read into address blocks of the
// programmer's application window, and the window check of a downloaded image.
//
// Pure functions on files the caller names; no state; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/json_record.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"

namespace pelk {

/// The programmer's application window: the bootloader writes nothing outside it.
inline constexpr std::uint32_t kFirmwareWindowStart = 0x0800C000;
inline constexpr std::uint32_t kFirmwareWindowLast = 0x0807FFFF;
inline constexpr std::uint32_t kFirmwareWindowSize = 0x74000;  // 475136 bytes, the largest image
/// What fills gaps inside a block and the odd byte of a BIN image.
inline constexpr std::uint8_t kFirmwareFillByte = 0xFF;
/// The largest HEX text read: a full window written one data byte a record (15 characters a
/// byte with CR LF) stays below it.
inline constexpr std::uint64_t kMaxFirmwareHexFileBytes = 16ull * kFirmwareWindowSize;
/// Larger gaps between HEX data start a new block.
inline constexpr std::uint32_t kFirmwareLargestClosedGap = 1024;

/// One contiguous run of the image at its absolute address.
struct FirmwareImageBlock {
  std::uint32_t address = 0;
  Bytes data;

  bool operator==(const FirmwareImageBlock&) const = default;
};

/// What the front end is told about a local firmware file.
struct ProgrammerFirmwarePackage {
  std::string update_id;  // the file's canonical path
  std::string name;
  std::string format;     // "BIN" or "HEX"
  std::uint64_t size = 0;
  std::string sha256;     // of the file as read
  std::uint32_t start_address = 0;
  std::uint32_t end_address = 0;
  std::uint64_t block_count = 0;
  std::string target = "STM32F103VET6";
  std::string bootloader = "STK500v2";
  std::optional<std::string> transport = "winusb";
  bool verified = true;
  std::optional<std::string> warning = "本地固件未经过发布签名验证，请确认文件来源可信。";
};

const strict_json::Record<ProgrammerFirmwarePackage>& json_record(strict_json::Tag<ProgrammerFirmwarePackage>);

/// The JSON object, keys in the order of the members above.
Json programmer_firmware_package_json(const ProgrammerFirmwarePackage& package);

struct LoadedProgrammerFirmware {
  ProgrammerFirmwarePackage package;
  std::vector<FirmwareImageBlock> blocks;  // ascending, not overlapping, inside the window
};

/// Reads a local ".bin" or ".hex" file (extension in any letter case). A BIN image is one
/// block at the window start, an odd length padded with one 0xFF; a HEX image is every data
/// byte inside the window (a file without extended address records whose data all lie below
/// 0x10000 is taken as relative to the window start), gaps of up to 1024 bytes filled with
/// 0xFF. The file is opened without blocking and only a regular file is read (checked again on
/// what was opened); a BIN file longer than the window or a HEX text longer than
/// kMaxFirmwareHexFileBytes is refused before it is read. Errors, in the order checked:
///   "无法访问固件文件：{reason}" (also for a path holding a NUL byte), "固件路径不是文件",
///   "烧录器固件必须是 .bin 或 .hex 文件", "读取固件文件失败：{reason}",
///   "HEX 固件文件过大，最多 7602176 字节", "固件文件为空", "BIN 固件过大，应用区最多 475136 字节",
///   the Intel HEX reader's texts, "Intel HEX 中没有有效数据", "HEX 地址超出 32 位地址空间",
///   "HEX 地址 0x{A} 超出烧录器应用区 0x0800C000–0x0807FFFF", "HEX 地址 0x{A} 存在冲突数据".
Result<LoadedProgrammerFirmware> load_programmer_firmware_file(std::string_view path);

/// Checks a downloaded image of `image_format` "raw-bin" or "intel-hex" against the window
/// (its extent only: gaps and repeated addresses are not examined). Errors:
///   "读取固件失败：{reason}", the Intel HEX reader's texts, "Intel HEX 中没有有效应用数据",
///   the texts of check_firmware_image_range, "固件 imageFormat 不受支持".
Status load_firmware_update_image(std::string_view path, std::string_view image_format);

/// Whether `length` bytes from `start` fit the window:
///   "固件映像长度超过 0x74000 或为空", "固件地址溢出",
///   "固件地址范围必须位于 0x0800C000..0x0807FFFF".
Status check_firmware_image_range(std::uint64_t length, std::uint32_t start);

}  // namespace pelk
