/*
 * Turns a firmware file, sent as Base64 or read from disk, into the memory regions of a chosen
 * chip. Both ways meet in inspect_content, which checks chip, format and content and then hands
 * over to the reader of the chip's family. A request with Base64 data is decoded first, while
 * load_firmware_file passes on the bytes it has just read. A converter factory travels along for
 * AVR-type chips; tests can supply their own through the second inspect_firmware_image.
 */
#include "operations/firmware_inspection.hpp"

#include <chrono>
#include <system_error>

#include "catalog/catalog_lookup.hpp"
#include "common/base64.hpp"
#include "common/clock.hpp"
#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "operations/avr_firmware.hpp"
#include "operations/dryrun_converter.hpp"
#include "operations/in_process_converter.hpp"
#include "operations/pelkb_firmware.hpp"
#include "operations/region_data.hpp"
#include "programmer/tool_build.hpp"

namespace pelk {
namespace {

constexpr const char* kUnsupportedFormat = "不支持的固件格式";
constexpr const char* kUnreadableFile = "无法读取固件文件：";

// Size and checksum are computed from the decoded bytes; the other fields are copied from the
// request, including the Base64 text, which is kept as it came.
FirmwareSource make_source(const InspectFirmwareRequest& request, ByteView content) {
  FirmwareSource source;
  source.id = request.source_id;
  source.name = request.name;
  source.size = content.size();
  source.format = request.format;
  source.checksum = format_crc32_hex(content);
  source.modified_at = request.modified_at;
  source.data = request.data;
  source.assignment = request.assignment;
  return source;
}

/// The request format of a file name's extension (the text after its last dot, any letter case).
Result<std::string> format_of_file_name(const std::string& name) {
  // Only the last dot counts: "app.v2.hex" gives HEX. A name ending in a dot has an empty
  // extension and is refused below.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return fail(kUnsupportedFormat);
  const std::string extension = text::ascii_uppercase(std::string_view(name).substr(dot + 1));
  // EEP files hold Intel HEX text, and firmware_format_named knows no name of its own for them.
  if (extension == "HEX" || extension == "EEP") return std::string("HEX");
  if (extension == "BIN" || extension == "ELF") return extension;
  return fail(kUnsupportedFormat);
}

/// The converter of the runtime's tool, chosen when a conversion is first needed: a stock
/// tool has no simulated programmer to convert with. (Most files need no conversion, and
/// finding the tool's build reads the tool.)
Result<std::unique_ptr<FirmwareConverter>> open_runtime_converter(const CatalogIndexEntry& entry, ByteView content,
                                                                  FirmwareFormat format) {
  if (is_stock_tool()) return open_in_process_converter(entry, content, format);
  return open_dryrun_converter(entry, content, format);
}

/// The inspection of content already decoded from the request's Base64 `data`.
Result<FirmwareInspection> inspect_content(const InspectFirmwareRequest& request, ByteView content,
                                           const FirmwareConverterFactory& open_converter) {
  // Looked up here as well because load_firmware_file arrives without passing the check in
  // inspect_firmware_image.
  const CatalogIndexEntry* entry = resolve_device_entry(request.chip_id);
  if (entry == nullptr) return fail("当前器件不支持固件解析");
  const auto format = firmware_format_named(request.format);
  if (!format) return fail(kUnsupportedFormat);
  // Said as it is, before a format reader reports what an empty file lacks (a HEX end record).
  if (content.empty()) return fail("固件文件为空");

  FirmwareInspection inspection{make_source(request, content), {}, {}, false};
  // Only the AVR path receives the factory, so a PelkB chip never causes a converter to be opened.
  auto inspected = entry->platform == "pic"
                       ? inspect_pelkb_firmware(*entry, request, *format, content)
                       : inspect_avr_firmware(*entry, request, *format, content, open_converter);
  if (!inspected) return std::move(inspected).take_error();
  inspection.regions = std::move(inspected->regions);
  inspection.assignment_required = inspected->assignment_required;
  return inspection;
}

/// A file's request and the content it was made from.
struct FirmwareFile {
  // Its `data` holds the Base64 text of `content` below, so the two must stay in step.
  InspectFirmwareRequest request;
  // The raw bytes, kept so that load_firmware_file need not decode them again.
  std::string content;
};

Result<FirmwareFile> read_firmware_file(const std::filesystem::path& path, std::string source_id,
                                        std::string chip_id, std::string assignment) {
  // The size limit is handed to the reader, which answers with either the file or a fault. The two
  // faults with a cause of their own get a fixed text; failures to open or read carry the system's
  // text.
  auto file = read_chosen_file(path, kMaxFirmwareFileBytes);
  if (const auto* error = std::get_if<ChosenFileError>(&file)) {
    switch (error->fault) {
      case ChosenFileFault::NotRegular: return fail("所选路径不是固件文件");
      case ChosenFileFault::TooLarge: return fail(kFirmwareFileTooLarge);
      case ChosenFileFault::Open:
      case ChosenFileFault::Read: break;
    }
    return fail(kUnreadableFile + error->os_text);
  }
  // Bound by reference, which lets the content be moved out at the end instead of being copied.
  auto& [content, modified] = std::get<ChosenFile>(file);
  const std::string name = path.filename().string();
  // The name ends up in the JSON answer, and JSON text has to be valid UTF-8.
  if (name.empty() || !text::is_valid_utf8(name)) return fail("固件文件名无效");
  auto format = format_of_file_name(name);
  if (!format) return std::move(format).take_error();

  FirmwareFile out;
  auto& request = out.request;
  request.source_id = std::move(source_id);
  request.chip_id = std::move(chip_id);
  request.name = name;
  request.format = std::move(*format);
  request.modified_at = unix_millis_of(modified);
  request.assignment = std::move(assignment);
  // Must come before the move below, which leaves `content` without its bytes.
  request.data = base64_encode(std::string_view(content));
  out.content = std::move(content);
  return out;
}

}  // namespace

const strict_json::Record<FirmwareSource>& json_record(strict_json::Tag<FirmwareSource>) {
  using R = FirmwareSource;
  // Built on the first call and shared afterwards. Initialisation of a local static is
  // thread-safe, which matters because inspections may run at the same time.
  static const auto record = strict_json::Record<R>("FirmwareSource")
                                 .required("id", &R::id)
                                 .required("name", &R::name)
                                 .required("size", &R::size)
                                 .required("format", &R::format)
                                 .required("checksum", &R::checksum)
                                 .required("modifiedAt", &R::modified_at)
                                 .required("data", &R::data)
                                 .required("assignment", &R::assignment);
  return record;
}

const strict_json::Record<FirmwareInspection>& json_record(strict_json::Tag<FirmwareInspection>) {
  using R = FirmwareInspection;
  // The nested source is written through its own json_record. The key strings here are what the
  // front end reads, so renaming a C++ member must leave them as they are.
  static const auto record = strict_json::Record<R>("FirmwareInspection")
                                 .required("source", &R::source)
                                 .required("regions", &R::regions)
                                 .required("warnings", &R::warnings)
                                 .required("assignmentRequired", &R::assignment_required);
  return record;
}

Json firmware_source_json(const FirmwareSource& source) { return strict_json::write(source); }

Json firmware_inspection_json(const FirmwareInspection& inspection) { return strict_json::write(inspection); }

Result<FirmwareInspection> inspect_firmware_image(const InspectFirmwareRequest& request) {
  // The factory is only passed along here; which converter it opens is decided when the AVR path
  // calls it.
  return inspect_firmware_image(request, open_runtime_converter);
}

Result<FirmwareInspection> inspect_firmware_image(const InspectFirmwareRequest& request,
                                                  const FirmwareConverterFactory& open_converter) {
  // An unknown chip is answered before content that is not Base64.
  if (resolve_device_entry(request.chip_id) == nullptr) return fail("当前器件不支持固件解析");
  auto content = base64_decode(request.data);
  if (!content) return fail("固件内容不是有效 Base64");
  return inspect_content(request, *content, open_converter);
}

// Returns the request alone, without inspecting it: the raw bytes are dropped and the caller gets
// the content as Base64 text. The chip id is not checked at this stage.
Result<InspectFirmwareRequest> firmware_file_request(const std::filesystem::path& path, std::string source_id,
                                                     std::string chip_id, std::string assignment) {
  auto file = read_firmware_file(path, std::move(source_id), std::move(chip_id), std::move(assignment));
  if (!file) return std::move(file).take_error();
  return std::move(file->request);
}

Result<FirmwareInspection> load_firmware_file(const std::filesystem::path& path, std::string source_id,
                                              std::string chip_id, std::string assignment) {
  // The content read is the one the request's Base64 text holds: inspected as it is, without
  // decoding that text again.
  auto file = read_firmware_file(path, std::move(source_id), std::move(chip_id), std::move(assignment));
  if (!file) return std::move(file).take_error();
  // The byte view points into `file`, which lives until the inspection has returned.
  return inspect_content(file->request, as_bytes(file->content), open_runtime_converter);
}

}  // namespace pelk
