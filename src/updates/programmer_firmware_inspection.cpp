/*
 * Decides whether the confirmed firmware package may be flashed on the attached programmer, and
 * describes a local firmware file. The package check goes from the manifest and its metadata to
 * the cache and only then to the device, and the first failure ends it with a verdict that says
 * why. Versions are parsed before they are compared, and support is granted only for a strictly
 * higher one. The local file check runs the loader and turns its package description into JSON.
 */
#include "updates/programmer_firmware_inspection.hpp"

#include "common/text.hpp"
#include "programmer/session.hpp"
#include "updates/programmer_firmware_image.hpp"
#include "updates/programmer_firmware_version.hpp"

namespace pelk {
namespace {

constexpr const char* kDownloadFirst = "请先下载并校验固件包";

// A signed value is tested for its sign before the conversion, since -1 read as unsigned would
// become 2^64-1. A floating-point 256.0 or the text "256" does not match 256.
bool is_json_integer(const Json& value, std::uint64_t expected) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == expected;
  if (value.is_number_integer()) return value.get<std::int64_t>() >= 0 && value.get<std::uint64_t>() == expected;
  return false;
}

// Exactly four characters in any letter case: "16c0" matches "16C0", "0x16C0" does not.
bool is_id_text(const Json& value, std::string_view expected) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 4 && text::ascii_iequals(text, expected);
}

// The flags keep their false defaults. The optional members show how far the inspection came: a
// transport is given once an interface was found, a current version once one was read.
ProgrammerFirmwareUpdateSupport refused(std::string reason, std::optional<std::string> target,
                                        std::optional<std::string> transport = std::nullopt,
                                        std::optional<std::string> current = std::nullopt) {
  ProgrammerFirmwareUpdateSupport support;
  support.reason = std::move(reason);
  support.target_version = std::move(target);
  support.transport = std::move(transport);
  support.current_version = std::move(current);
  return support;
}

// A failed enumeration gives the same empty result as a list without WinUSB, so the caller reports
// both with one text.
std::optional<ProgrammerDevice> first_winusb_interface(FirmwareUpdateDevices& devices) {
  auto listed = devices.enumerate_programmers();
  if (!listed) return std::nullopt;
  for (const auto& entry : *listed) {
    if (entry.transport == "winusb") return entry;
  }
  return std::nullopt;
}

}  // namespace

const strict_json::Record<ProgrammerFirmwareUpdateSupport>& json_record(
    strict_json::Tag<ProgrammerFirmwareUpdateSupport>) {
  using R = ProgrammerFirmwareUpdateSupport;
  static const auto record = strict_json::Record<R>("ProgrammerFirmwareUpdateSupport")
                                 .required("supported", &R::supported)
                                 .required("reason", &R::reason)
                                 .optional("currentVersion", &R::current_version)
                                 .optional("targetVersion", &R::target_version)
                                 .optional("bootloaderVersion", &R::bootloader_version)
                                 .optional("transport", &R::transport)
                                 .required("supportsResume", &R::supports_resume)
                                 .required("supportsRollback", &R::supports_rollback);
  return record;
}

Json programmer_firmware_update_support_json(const ProgrammerFirmwareUpdateSupport& support) {
  return strict_json::write(support);
}

bool firmware_metadata_fits(const Json& metadata) {
  if (!metadata.is_object()) return false;
  const auto member = [&](const char* key) -> const Json* {
    const auto found = metadata.find(key);
    return found == metadata.end() ? nullptr : &*found;
  };
  const Json* format = member("imageFormat");
  if (format == nullptr || !format->is_string() || (*format != "raw-bin" && *format != "intel-hex")) return false;
  const Json* vid = member("vid");
  if (vid == nullptr || !is_id_text(*vid, "16C0")) return false;
  const Json* pid = member("pid");
  if (pid == nullptr || !is_id_text(*pid, "05DF")) return false;
  // The window numbers have to agree with each other: 0x0807FFFF - 0x0800C000 + 1 = 0x74000.
  const std::pair<const char*, std::uint64_t> numbers[] = {
      {"baseAddress", kFirmwareWindowStart}, {"maxAddress", kFirmwareWindowLast}, {"maxSize", kFirmwareWindowSize},
      {"chunkSize", 256}};
  for (const auto& [key, expected] : numbers) {
    const Json* value = member(key);
    if (value == nullptr || !is_json_integer(*value, expected)) return false;
  }
  return true;
}

// "a:1.2.0:b" and "a:1.2.0" both give "1.2.0"; "a:" gives a blank version, not none.
std::optional<std::string> version_of_update_id(std::string_view update_id) {
  const auto first = update_id.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto rest = update_id.substr(first + 1);
  return std::string(rest.substr(0, rest.find(':')));
}

ProgrammerFirmwareUpdateSupport inspect_programmer_firmware(FirmwarePackageAccess& access,
                                                            FirmwareUpdateDevices& devices,
                                                            std::string_view update_id) {
  // The id must match as well, so an id taken from a manifest that has since been replaced is
  // refused. Without a matching artifact, the id itself is the only source for the target version
  // in the verdict.
  const auto artifact = access.confirmed_programmer_firmware();
  if (!artifact || artifact->id != update_id) return refused(kDownloadFirst, version_of_update_id(update_id));
  const std::string& target_text = artifact->version;
  if (!firmware_metadata_fits(artifact->metadata)) {
    return refused("固件 metadata 不满足 WinUSB 固件升级约束", target_text);
  }

  auto cache_dir = access.update_cache_dir();
  if (!cache_dir) return refused(kDownloadFirst, target_text);
  // The dereference relies on firmware_metadata_fits above: it let through only a string that is
  // "raw-bin" or "intel-hex", so the other case here is "raw-bin".
  const std::string extension = *firmware_image_format(artifact->metadata) == "intel-hex" ? "hex" : "bin";
  if (!access.find_cached_update_package(*cache_dir, artifact->id, artifact->version, extension)) {
    return refused(kDownloadFirst, target_text);
  }

  const auto programmer = first_winusb_interface(devices);
  if (!programmer) return refused("未找到已连接的 WinUSB MI_03 设备", target_text);
  auto info = devices.read_programmer_info(programmer->endpoint);
  if (!info) return refused("无法读取烧录器固件版本：" + info.error(), target_text, programmer->transport);
  const ProgrammerDevice merged = merge_programmer_info(*programmer, *info);

  const auto current = parse_firmware_version(merged.firmware_version);
  const auto target = parse_firmware_version(target_text);
  // Either version failing to parse refuses the update, and the verdict then carries both texts as
  // they were read instead of the normalised form used below.
  if (!current || !target) {
    return refused("无法读取有效的烧录器应用固件版本，已禁止升级", target_text, programmer->transport,
                   merged.firmware_version);
  }
  const std::string current_text = firmware_version_text(*current);
  const std::string parsed_target = firmware_version_text(*target);
  // An equal version is refused just like a lower one.
  if (compare_firmware_versions(*target, *current) != std::strong_ordering::greater) {
    return refused("目标固件版本 " + parsed_target + " 不高于当前版本 " + current_text, parsed_target,
                   programmer->transport, current_text);
  }
  ProgrammerFirmwareUpdateSupport support;
  support.supported = true;
  support.reason = "设备、版本和固件包已通过升级前检查";
  support.current_version = current_text;
  support.target_version = parsed_target;
  support.transport = programmer->transport;
  return support;
}

// The whole file is decoded and checked against the window, so a bad image is reported here and
// not first when flashing. The path in the description can later serve as the update id that
// resolve_firmware_source takes for a local file.
Result<Json> inspect_programmer_firmware_file(std::string_view path) {
  auto loaded = load_programmer_firmware_file(path);
  if (!loaded) return std::move(loaded).take_error();
  return programmer_firmware_package_json(loaded->package);
}

}  // namespace pelk
