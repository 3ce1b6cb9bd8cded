/*
 * Turns a region snapshot, or text that is already composed, into one file on disk. The snapshot's
 * Base64 data is decoded first, then the format name picks the serializer; both public saves end
 * in the same helper, which puts the caller's text in front of any error.
 */
#include "operations/memory_export.hpp"

#include <cerrno>

#include "common/base64.hpp"
#include "common/file_io.hpp"
#include "common/hex.hpp"
#include "common/json_value.hpp"
#include "common/json_write.hpp"
#include "common/os_error.hpp"
#include "operations/intel_hex.hpp"

namespace pelk {
namespace {

// `failure` is joined to the error text without a separator, so it has to bring its own colon.
Status write_whole_file(const std::filesystem::path& path, std::string_view content, std::string_view failure) {
  // The system's calls would end the name at a NUL and write some other file.
  if (path.native().find('\0') != std::string::npos) return fail(std::string(failure) + os_error_text(EINVAL));
  Status written = write_file_atomically(path, content);
  if (!written) return fail(std::string(failure) + written.error());
  return ok_status();
}

}  // namespace

std::string memory_export_json(const MemoryRegionSnapshot& region, ByteView data) {
  Json bytes = Json::array();
  for (const std::uint8_t byte : data) bytes.push_back(hex_upper(ByteView(&byte, 1)));
  Json document = Json::object();
  document["crc32"] = region.crc32;
  document["data"] = std::move(bytes);
  document["region"] = region.id;
  document["size"] = region.size;
  return json_write::pretty(document);
}

Status export_memory_region(const std::filesystem::path& path, const MemoryRegionSnapshot& region,
                            std::string_view format) {
  auto data = base64_decode(region.data);
  if (!data) return fail("导出数据不是有效 Base64");
  if (format == "json") return write_whole_file(path, memory_export_json(region, *data), "保存 JSON 失败：");
  if (format == "bin") return write_whole_file(path, as_text(*data), "保存 BIN 失败：");
  // Start address 0 makes the file's addresses relative to the region, not to the chip. Nothing is
  // skipped as erased: 20 bytes give a 16-byte record at 0, a 4-byte record at 0x10 and the end
  // record.
  if (format == "hex") return write_whole_file(path, write_intel_hex(*data, 0, false, {}), "保存 HEX 失败：");
  return fail("不支持的导出格式");
}

Status save_intel_hex_file(const std::filesystem::path& path, std::string_view contents) {
  return write_whole_file(path, contents, "保存 HEX 失败：");
}

}  // namespace pelk
