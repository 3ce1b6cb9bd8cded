/*
 * Parses a catalog text, checks it in layers and returns the parsed tree itself, or the message of
 * the first check that fails. The envelope comes first, because the later steps index `version`,
 * `deviceCount` and `devices` without testing for them again. The typed reader then has to accept
 * the same tree, and last each device is walked with its backend and memory regions. Sets of seen
 * ids are passed down that walk, one for the whole catalog and one per device.
 */
#include "catalog/catalog_validation.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "catalog/catalog_document.hpp"
#include "catalog/catalog_reader.hpp"
#include "catalog/embedded_catalog.hpp"
#include "catalog/semantic_version.hpp"

namespace pelk {
namespace {

/// The member `key` of an object, or null.
const Json* member(const Json& object, std::string_view key) {
  // On a value that is not an object, find gives end(), so the result is null there too. The
  // pointer refers into the tree and lasts only as long as the tree does.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

/// A non-negative integer written as one: 1.0, 1e0, -1 and "1" are not.
bool is_count(const Json* value) { return value != nullptr && value->is_number_unsigned(); }
// Call only after is_count: get converts between number types unchecked, so -1 would come back as
// 18446744073709551615, and a string would throw.
std::uint64_t count_of(const Json& value) { return value.get<std::uint64_t>(); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

Status check_envelope(const Json& root) {
  const Json* schema = member(root, "schemaVersion");
  if (!is_count(schema) || count_of(*schema) != 1) return fail("器件目录 schemaVersion 必须为 1");

  const Json* version = member(root, "version");
  if (version == nullptr || !version->is_string()) return fail("器件目录缺少 version");
  if (!is_semantic_version(version->get_ref<const std::string&>())) return fail("器件目录 version 不是语义版本");

  const Json* generated = member(root, "generatedAt");
  if (generated == nullptr || !generated->is_string() || generated->get_ref<const std::string&>().empty()) {
    return fail("器件目录缺少 generatedAt");
  }

  const Json* digest = member(root, "sourceDigest");
  if (digest == nullptr || !digest->is_string()) return fail("器件目录缺少 sourceDigest");
  const auto& digest_text = digest->get_ref<const std::string&>();
  if (digest_text.size() != 64 || !std::all_of(digest_text.begin(), digest_text.end(), is_hex_digit)) {
    return fail("器件目录 sourceDigest 无效");
  }

  const Json* devices = member(root, "devices");
  if (devices == nullptr || !devices->is_array()) return fail("器件目录缺少 devices");
  const Json* device_count = member(root, "deviceCount");
  if (!is_count(device_count)) return fail("器件目录缺少 deviceCount");
  // An empty list is refused even when deviceCount is 0.
  if (devices->empty() || count_of(*device_count) != devices->size()) return fail("器件目录 deviceCount 不匹配");
  return ok_status();
}

/// The typed records must read from the same value and agree with the envelope.
Status check_typed_records(const Json& root) {
  auto typed = read_catalog_root_from_value(root);
  if (!typed) return fail("器件目录 schema 无效：" + typed.error());
  // The const operator[] does not handle a missing key; these two lookups rely on check_envelope
  // having passed.
  if (typed->version != root["version"].get_ref<const std::string&>() ||
      typed->devices.size() != count_of(root["deviceCount"])) {
    return fail("器件目录 schema 与封套不一致");
  }
  return ok_status();
}

/// A region of `size` bytes from `start` must have bytes and end within the 64-bit space.
bool fits_address_space(std::uint64_t start, std::uint64_t size) {
  // Comparing with size - 1 avoids an overflowing sum and admits a region that ends on the last
  // address: for size 16 the highest start is 0xFFFFFFFFFFFFFFF0, while size 17 from there fails.
  // The test for zero has to come first, since 0 - 1 wraps to the maximum and would let start 0
  // pass.
  return size > 0 && start <= std::numeric_limits<std::uint64_t>::max() - (size - 1);
}

Status check_region(const Json& region, const std::string& device_id, std::set<std::string>& seen_regions) {
  const Json* id = region.is_object() ? member(region, "id") : nullptr;
  if (id == nullptr || !id->is_string()) return fail("器件 " + device_id + " 存储区缺少 id");
  const auto& region_id = id->get_ref<const std::string&>();
  // insert reports false in `second` when the id is already in the set, so one call both tests and
  // records it.
  if (!seen_regions.insert(region_id).second) return fail("器件 " + device_id + " 存储区 ID 重复：" + region_id);

  const Json* start = member(region, "startAddress");
  if (!is_count(start)) return fail("器件 " + device_id + " 地址无效");
  const Json* size = member(region, "size");
  if (!is_count(size)) return fail("器件 " + device_id + " 大小无效");
  if (!fits_address_space(count_of(*start), count_of(*size))) return fail("器件 " + device_id + " 地址范围无效");
  const Json* per_location = member(region, "bytesPerLocation");
  if (!is_count(per_location) || count_of(*per_location) == 0) {
    return fail("器件 " + device_id + " 存储区 " + region_id + " bytesPerLocation 无效");
  }
  return ok_status();
}

// Needs `platform` to be present and a string already; check_device sees to that before calling.
Status check_backend(const Json& device, const std::string& id) {
  const Json* backend = member(device, "backend");
  if (backend == nullptr || !backend->is_object()) return fail("器件 " + id + " 缺少 backend");
  const Json* kind = member(*backend, "kind");
  static const std::set<std::string, std::less<>> kKinds = {"avrdude", "none", "pic-icsp"};
  if (kind == nullptr || !kind->is_string() || !kKinds.contains(kind->get_ref<const std::string&>())) {
    return fail("器件 " + id + " backend 无效");
  }
  const auto& kind_text = kind->get_ref<const std::string&>();
  const auto& platform = device["platform"].get_ref<const std::string&>();
  // Ties two platforms to one kind each: "pic" with "avrdude" or "none" fails. Any other platform
  // text may go with any of the three kinds.
  if ((platform == "pic" && kind_text != "pic-icsp") || (platform == "avr" && kind_text != "avrdude")) {
    return fail("器件 " + id + " platform 与 backend 不匹配");
  }
  // A backend of kind "none" may leave out partId; the other two kinds need a non-empty one.
  if (kind_text != "none") {
    const Json* part = member(*backend, "partId");
    if (part == nullptr || !part->is_string() || part->get_ref<const std::string&>().empty()) {
      return fail("器件 " + id + " backend 缺少 partId");
    }
  }
  return ok_status();
}

Status check_device(const Json& device, std::set<std::string>& seen_devices) {
  if (!device.is_object()) return fail("器件条目必须是对象");
  const Json* id_value = member(device, "id");
  if (id_value == nullptr || !id_value->is_string()) return fail("器件缺少 id");
  const auto& id = id_value->get_ref<const std::string&>();
  // The set spans all devices of the document, so an id may occur only once in the catalog.
  if (!seen_devices.insert(id).second) return fail("器件 ID 重复：" + id);

  const Json* platform = member(device, "platform");
  if (platform == nullptr || !platform->is_string()) return fail("器件 " + id + " 缺少 platform");
  PELK_TRY_STATUS(check_backend(device, id));

  const Json* regions = member(device, "memoryRegions");
  if (regions == nullptr || !regions->is_array()) return fail("器件 " + id + " 缺少 memoryRegions");
  // Starts empty for each device: two devices may both have a region of the same id, but one
  // device may not have it twice.
  std::set<std::string> seen_regions;
  for (const Json& region : *regions) PELK_TRY_STATUS(check_region(region, id, seen_regions));
  return ok_status();
}

}  // namespace

Result<Json> validate_catalog_document(std::string_view document) {
  auto parsed = parse_catalog_document(document);
  if (!parsed) return fail("内置器件目录 JSON 无效：" + parsed.error());
  const Json& root = *parsed;
  if (!root.is_object()) return fail("器件目录必须是 JSON 对象");
  PELK_TRY_STATUS(check_envelope(root));
  PELK_TRY_STATUS(check_typed_records(root));
  std::set<std::string> seen_devices;
  for (const Json& device : root["devices"]) PELK_TRY_STATUS(check_device(device, seen_devices));
  // `root` refers into `parsed`, and the checks only read it, so the tree goes back as it was
  // parsed.
  return parsed;
}

Result<Json> get_device_catalog() { return validate_catalog_document(embedded_catalog_text()); }

}  // namespace pelk
