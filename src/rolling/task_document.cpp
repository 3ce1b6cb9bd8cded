/*
 * Turns JSON text into a list of checked, normalised entries, and such a list back into JSON text.
 * Reading parses the text strictly, picks the entries out of the root, checks them all and only
 * then normalises them, so one bad entry refuses the whole document. Writing rebuilds the entries
 * with sorted members and puts the list beside a schema version. No state is kept between calls.
 */
#include "rolling/task_document.hpp"

#include <nlohmann/json.hpp>

#include "catalog/catalog_lookup.hpp"
#include "common/json_write.hpp"
#include "common/strict_json.hpp"
#include "common/text.hpp"

namespace pelk {
namespace {

constexpr const char* kNoEntries = "所选文件不包含 Pelk Programmer 离线项目";
constexpr const char* kInvalidEntry = "所选文件包含无效的 Pelk Programmer 离线项目";
constexpr const char* kRequiredMembers[] = {"id", "name", "itemId", "chipId", "protocol"};

/// The entries of the root in any accepted form, or none.
std::optional<std::vector<Json>> document_entries(const Json& root) {
  // An empty array gives an empty list, which reads as a document without entries; only a root of
  // no accepted form gives nullopt.
  if (root.is_array()) return std::vector<Json>(root.begin(), root.end());
  if (!root.is_object()) return std::nullopt;
  auto list = root.find("tasks");
  if (list == root.end()) list = root.find("projects");
  // A list member that is no array falls through to the `id` test: {"tasks": 5, "id": "a"} is read
  // as one entry.
  if (list != root.end() && list->is_array()) return std::vector<Json>(list->begin(), list->end());
  if (root.contains("id")) return std::vector<Json>{root};
  return std::nullopt;
}

bool valid_entry(const Json& entry) {
  if (!entry.is_object()) return false;
  for (const char* key : kRequiredMembers) {
    auto member = entry.find(key);
    // The type test must come before get_ref, which throws on a value that is not a string.
    if (member == entry.end() || !member->is_string() || text::is_blank(member->get_ref<const std::string&>())) {
      return false;
    }
  }
  return true;
}

void normalise_entry(Json& entry) {
  // Needs an entry that passed valid_entry, because `chipId` is read as a string without a test.
  // An id that resolves to no device leaves both members as they were.
  if (const auto* device = resolve_device_entry(entry["chipId"].get_ref<const std::string&>())) {
    entry["chipId"] = device->id;
    entry["deviceName"] = device->name;
  }
  auto profile = entry.find("rollingCodeProfile");
  if (profile == entry.end() || !profile->is_object()) return;
  auto chip = profile->find("chipId");
  if (chip == profile->end() || !chip->is_string()) return;
  if (const auto* device = resolve_device_entry(chip->get_ref<const std::string&>())) *chip = device->id;
}

/// The same value with every object's members sorted by name (nlohmann::json keeps them so).
nlohmann::json sorted(const Json& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) out[key] = sorted(member);
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  // Unsigned is tested first because is_number_integer is also true for unsigned numbers:
  // 18446744073709551615 read as int64_t would turn into -1.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>();
  return nullptr;
}

std::string document_text(const char* list_key, const std::vector<Json>& entries, int schema_version) {
  nlohmann::json document = nlohmann::json::object();
  document["schemaVersion"] = schema_version;
  nlohmann::json list = nlohmann::json::array();
  for (const Json& entry : entries) list.push_back(sorted(entry));
  document[list_key] = std::move(list);
  return json_write::pretty(document);
}

}  // namespace

Result<std::vector<Json>> parse_task_document(std::string_view text) {
  auto root = strict_json::parse_as<Json>(text);
  if (!root) return fail("离线项目文件损坏：" + root.error());
  auto entries = document_entries(*root);
  if (!entries) return fail(kNoEntries);
  for (const Json& entry : *entries) {
    if (!valid_entry(entry)) return fail(kInvalidEntry);
  }
  for (Json& entry : *entries) normalise_entry(entry);
  return std::move(*entries);
}

std::string task_document_text(const std::vector<Json>& entries) {
  return document_text("tasks", entries, kTaskDocumentSchemaVersion);
}

std::string project_document_text(const std::vector<Json>& entries) {
  return document_text("projects", entries, kProjectDocumentSchemaVersion);
}

}  // namespace pelk
