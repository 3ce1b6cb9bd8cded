/*
 * Turns a .bin or .hex file into address-tagged blocks inside the programmer's application window,
 * with a description of the package, and separately checks that an update image fits that window.
 * Loading a package resolves the path, picks the format from the extension, reads with a size
 * limit, builds the blocks and describes them. The update check builds no blocks: it works out the
 * image's start and length and tests those. Both HEX paths use the same base offset rule, so they
 * place a file at the same addresses.
 */
#include "updates/programmer_firmware_image.hpp"

#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <variant>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "operations/intel_hex.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// Pads to at least eight digits: 0x1F gives "0000001F". A larger value takes up to 16 digits,
// which with the final NUL fill the 17 bytes.
std::string hex8(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(value));
  return text;
}

// Absolute addresses are the reader's addresses plus this: a file that never set an extended
// address and stays below 64 KiB is relative to the window start.
std::uint64_t hex_base_offset(const IntelHexData& hex) {
  if (hex.extended_addressing) return 0;
  // One offset holds for the whole file: with 0xFFFF as the highest address everything moves up by
  // the window start, while a single byte at 0x10000 leaves all addresses as they are.
  for (const auto& pair : hex.pairs) {
    if (pair.address >= 0x10000) return 0;
  }
  return kFirmwareWindowStart;
}

// The extension after the name's last dot (a leading dot alone is no extension), upper-cased.
std::optional<std::string> firmware_format(const fs::path& path) {
  const std::string name = path.filename().string();
  // "fw.v2.hex" gives "HEX"; ".bin" and "fw." give nothing.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string extension = text::ascii_uppercase(name.substr(dot + 1));
  if (extension != "BIN" && extension != "HEX") return std::nullopt;
  return extension;
}

Result<std::vector<FirmwareImageBlock>> bin_blocks(Bytes bytes) {
  // An odd length gets one fill byte, so 5 bytes become 6. Padding comes before the size check,
  // which therefore sees the final length.
  if (bytes.size() % 2 != 0) bytes.push_back(kFirmwareFillByte);
  if (bytes.size() > kFirmwareWindowSize) {
    return fail("BIN 固件过大，应用区最多 " + std::to_string(kFirmwareWindowSize) + " 字节");
  }
  return std::vector<FirmwareImageBlock>{FirmwareImageBlock{kFirmwareWindowStart, std::move(bytes)}};
}

// The map sorts the bytes by address, whatever order the records came in, and join_into_blocks
// depends on that.
Result<std::map<std::uint32_t, std::uint8_t>> hex_bytes_in_window(const IntelHexData& hex) {
  const std::uint64_t offset = hex_base_offset(hex);
  std::map<std::uint32_t, std::uint8_t> bytes;
  for (const auto& pair : hex.pairs) {
    // The sum is made in 64 bits, so an address that is too high is caught below instead of
    // wrapping to a low one.
    const std::uint64_t address = pair.address + offset;
    if (address > 0xFFFFFFFFULL) return fail("HEX 地址超出 32 位地址空间");
    if (address < kFirmwareWindowStart || address > kFirmwareWindowLast) {
      return fail("HEX 地址 0x" + hex8(address) + " 超出烧录器应用区 0x" + hex8(kFirmwareWindowStart) + "–0x" +
                  hex8(kFirmwareWindowLast));
    }
    // emplace keeps the value already there. Writing 0xAA twice to one address is accepted; 0xAA
    // and then 0xBB is a conflict.
    const auto [at, inserted] = bytes.emplace(static_cast<std::uint32_t>(address), pair.value);
    if (!inserted && at->second != pair.value) return fail("HEX 地址 0x" + hex8(address) + " 存在冲突数据");
  }
  return bytes;
}

std::vector<FirmwareImageBlock> join_into_blocks(const std::map<std::uint32_t, std::uint8_t>& bytes) {
  std::vector<FirmwareImageBlock> blocks;
  for (const auto& [address, value] : bytes) {
    if (!blocks.empty()) {
      auto& block = blocks.back();
      // `end` is the first address after the block, and ascending keys keep `address - end` from
      // going negative. With 4 bytes at 0x1000 and the next at 0x1006 the gap is 2: if that may be
      // closed, the block grows to 6 bytes with two fill bytes, and the new value becomes the
      // seventh.
      const std::uint64_t end = std::uint64_t{block.address} + block.data.size();
      if (address - end <= kFirmwareLargestClosedGap) {
        block.data.resize(address - block.address, kFirmwareFillByte);
        block.data.push_back(value);
        continue;
      }
    }
    blocks.push_back(FirmwareImageBlock{address, Bytes{value}});
  }
  return blocks;
}

Result<std::vector<FirmwareImageBlock>> hex_blocks(const Bytes& bytes) {
  auto hex = parse_intel_hex(std::span<const std::uint8_t>(bytes));
  if (!hex) return std::move(hex).take_error();
  // Refusing this here means a successful result holds at least one block, which describe needs.
  if (hex->pairs.empty()) return fail("Intel HEX 中没有有效数据");
  auto in_window = hex_bytes_in_window(*hex);
  if (!in_window) return std::move(in_window).take_error();
  return join_into_blocks(*in_window);
}

// The file read with the bounded reader: what is opened is checked again, so a FIFO or device
// put under the name after the check above is refused instead of holding the thread, and no
// file larger than its format can hold in the window is read.
Result<std::string> read_firmware_bytes(const fs::path& canonical, std::string_view format) {
  const bool bin = format == "BIN";
  auto file = read_chosen_file(canonical, bin ? kFirmwareWindowSize : kMaxFirmwareHexFileBytes);
  if (auto* chosen = std::get_if<ChosenFile>(&file)) return std::move(chosen->content);
  const auto& error = std::get<ChosenFileError>(file);
  switch (error.fault) {
    case ChosenFileFault::NotRegular: return fail("固件路径不是文件");
    case ChosenFileFault::TooLarge:
      if (bin) return fail("BIN 固件过大，应用区最多 " + std::to_string(kFirmwareWindowSize) + " 字节");
      return fail("HEX 固件文件过大，最多 " + std::to_string(kMaxFirmwareHexFileBytes) + " 字节");
    // Both faults leave the switch for the message below, which adds the system's text.
    case ChosenFileFault::Open:
    case ChosenFileFault::Read: break;
  }
  return fail("读取固件文件失败：" + error.os_text);
}

// `blocks` must not be empty, nor may a block's data be. The size is the sum of the blocks, so it
// includes padding and closed gaps, while the digest covers the file's own bytes. The target,
// bootloader, transport, verified and warning members are not set here and keep their defaults.
ProgrammerFirmwarePackage describe(const fs::path& canonical, std::string format, const Bytes& file_bytes,
                                   const std::vector<FirmwareImageBlock>& blocks) {
  ProgrammerFirmwarePackage package;
  package.update_id = path_text(canonical);
  // A name that is not valid UTF-8 cannot go into JSON text, so "firmware" stands in for it.
  const std::string file_name = canonical.filename().string();
  package.name = text::is_valid_utf8(file_name) && !file_name.empty() ? file_name : "firmware";
  package.format = std::move(format);
  package.sha256 = sha256_hex(file_bytes);
  package.block_count = blocks.size();
  package.start_address = blocks.front().address;
  // The end address is that of the last byte, not one past it: 16 bytes at 0x1000 end at 0x100F.
  for (const auto& block : blocks) {
    package.size += block.data.size();
    package.end_address = std::max<std::uint32_t>(
        package.end_address, static_cast<std::uint32_t>(block.address + block.data.size() - 1));
  }
  return package;
}

}  // namespace

const strict_json::Record<ProgrammerFirmwarePackage>& json_record(strict_json::Tag<ProgrammerFirmwarePackage>) {
  using R = ProgrammerFirmwarePackage;
  // Built once, on the first call. The quoted names are the JSON keys, so renaming a member does
  // not change the JSON.
  static const auto record = strict_json::Record<R>("ProgrammerFirmwarePackage")
                                 .required("updateId", &R::update_id)
                                 .required("name", &R::name)
                                 .required("format", &R::format)
                                 .required("size", &R::size)
                                 .required("sha256", &R::sha256)
                                 .required("startAddress", &R::start_address)
                                 .required("endAddress", &R::end_address)
                                 .required("blockCount", &R::block_count)
                                 .required("target", &R::target)
                                 .required("bootloader", &R::bootloader)
                                 .optional("transport", &R::transport)
                                 .required("verified", &R::verified)
                                 .optional("warning", &R::warning);
  return record;
}

Json programmer_firmware_package_json(const ProgrammerFirmwarePackage& package) {
  return strict_json::write(package);
}

Result<LoadedProgrammerFirmware> load_programmer_firmware_file(std::string_view path) {
  const fs::path given{std::string(path)};
  // A NUL byte would end the name early and describe another file under this path.
  if (auto checked = check_path_bytes(given); !checked) return fail("无法访问固件文件：" + checked.error());
  std::error_code error;
  // Links are resolved first, so the extension checked is the real file's: a link "fw.bin" to
  // "data.txt" is refused.
  const fs::path canonical = fs::canonical(given, error);
  if (error) return fail("无法访问固件文件：" + os_error_text(error));
  if (!fs::is_regular_file(canonical, error)) return fail("固件路径不是文件");
  auto format = firmware_format(canonical);
  if (!format) return fail("烧录器固件必须是 .bin 或 .hex 文件");
  auto content = read_firmware_bytes(canonical, *format);
  if (!content) return std::move(content).take_error();
  // An empty BIN would otherwise become a block without data, and the end address in describe
  // would wrap below its start.
  if (content->empty()) return fail("固件文件为空");

  const Bytes file_bytes(content->begin(), content->end());
  auto blocks = *format == "BIN" ? bin_blocks(file_bytes) : hex_blocks(file_bytes);
  if (!blocks) return std::move(blocks).take_error();
  // bin_blocks pads its own copy, so `file_bytes` still holds what was read and the digest matches
  // the file.
  ProgrammerFirmwarePackage package = describe(canonical, *format, file_bytes, *blocks);
  return LoadedProgrammerFirmware{std::move(package), std::move(*blocks)};
}

// The caller's format name decides how the content is read; the extension plays no part. Only the
// verdict is returned, not the image.
Status load_firmware_update_image(std::string_view path, std::string_view image_format) {
  auto content = read_file(fs::path(std::string(path)));
  if (!content) return fail("读取固件失败：" + content.error());
  // A raw image carries no addresses, so it is taken to begin at the window start.
  if (image_format == "raw-bin") return check_firmware_image_range(content->size(), kFirmwareWindowStart);
  if (image_format != "intel-hex") return fail("固件 imageFormat 不受支持");

  auto hex = parse_intel_hex(std::string_view(*content));
  if (!hex) return std::move(hex).take_error();
  if (hex->pairs.empty()) return fail("Intel HEX 中没有有效应用数据");
  const std::uint64_t offset = hex_base_offset(*hex);
  // Each bound starts at the opposite extreme, so the first pair sets both.
  std::uint32_t lowest = 0xFFFFFFFF;
  std::uint32_t highest = 0;
  for (const auto& pair : hex->pairs) {
    const auto address = static_cast<std::uint32_t>(pair.address + offset);
    lowest = std::min(lowest, address);
    highest = std::max(highest, address);
  }
  // The length spans holes too: bytes only at offsets 0x00 and 0x0F from the lowest address count
  // as 16. Adding 1 in 64 bits keeps a span of the full 32-bit space from becoming 0.
  return check_firmware_image_range(std::uint64_t{highest} - lowest + 1, lowest);
}

Status check_firmware_image_range(std::uint64_t length, std::uint32_t start) {
  // Zero has to be refused before the subtraction below, which would wrap.
  if (length == 0 || length > kFirmwareWindowSize) return fail("固件映像长度超过 0x74000 或为空");
  // Inclusive, and in 64 bits: start 0xFFFFFFFF with length 2 gives 0x100000000, which the next
  // check reports as an overflow.
  const std::uint64_t last = std::uint64_t{start} + length - 1;
  if (last > 0xFFFFFFFFULL) return fail("固件地址溢出");
  if (start < kFirmwareWindowStart || last > kFirmwareWindowLast) {
    return fail("固件地址范围必须位于 0x" + hex8(kFirmwareWindowStart) + "..0x" + hex8(kFirmwareWindowLast));
  }
  return ok_status();
}

}  // namespace pelk
