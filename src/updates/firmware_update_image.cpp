/*
 * Checks a firmware file against the flash window 0x0800C000..0x0807FFFF without returning its
 * contents. Both formats are reduced to a start address and a length, which go through one shared
 * range test. A raw binary has no addresses and is taken to begin at the window start, while a HEX
 * file gives its lowest and highest address.
 */
#include "updates/firmware_update_image.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/file_io.hpp"
#include "operations/intel_hex.hpp"

namespace pelk {
namespace {

constexpr std::uint32_t kWindowStart = 0x0800C000;
constexpr std::uint32_t kWindowLast = 0x0807FFFF;
// Must equal kWindowLast - kWindowStart + 1: 0x0807FFFF - 0x0800C000 + 1 = 0x74000.
constexpr std::uint64_t kWindowSize = 0x74000;

Status check_window(std::uint64_t length, std::uint32_t start) {
  if (length == 0 || length > kWindowSize) return fail("固件映像长度超过 0x74000 或为空");
  // Summed in 64 bits so that overflow shows: start 0xFFFFFFFF with length 2 gives 0x100000000,
  // where 32 bits would wrap to 0.
  const std::uint64_t last = std::uint64_t{start} + length - 1;
  if (last > 0xFFFFFFFFull) return fail("固件地址溢出");
  if (start < kWindowStart || last > kWindowLast) return fail("固件地址范围必须位于 0x0800C000..0x0807FFFF");
  return ok_status();
}

// A 16-bit image without extended address records is relative to the window start.
std::uint64_t hex_base_offset(const IntelHexData& hex) {
  if (hex.extended_addressing) return 0;
  // Address 0x0100 becomes 0x0800C100; a single address of 0x10000 or more makes the whole file
  // absolute.
  const bool all_16_bit = std::all_of(hex.pairs.begin(), hex.pairs.end(), [](const HexPair& p) { return p.address < 0x10000; });
  return all_16_bit ? kWindowStart : 0;
}

}  // namespace

Status load_firmware_update_image(std::string_view path, std::string_view image_format) {
  auto bytes = read_file(std::string(path));
  if (!bytes) return fail("读取固件失败：" + bytes.error());
  if (image_format == "raw-bin") return check_window(bytes->size(), kWindowStart);
  if (image_format != "intel-hex") return fail("固件 imageFormat 不受支持");
  auto hex = parse_intel_hex(std::string_view(*bytes));
  if (!hex) return std::move(hex).take_error();
  if (hex->pairs.empty()) return fail("Intel HEX 中没有有效应用数据");
  const std::uint64_t offset = hex_base_offset(*hex);
  std::uint32_t lowest = 0xFFFFFFFF;
  std::uint32_t highest = 0;
  for (const HexPair& pair : hex->pairs) {
    const auto address = static_cast<std::uint32_t>(pair.address + offset);
    lowest = std::min(lowest, address);
    highest = std::max(highest, address);
  }
  // The span includes gaps: bytes at 0x0800C000 and 0x0800C00F alone count as 16.
  return check_window(std::uint64_t{highest} - lowest + 1, lowest);
}

}  // namespace pelk
