/*
 * Walks a task's JSON beside a constant tree of rules and stops at the first text, member name or
 * collection that is too large. Each step hands down a value, its rule and a path linked to the
 * caller's path. Some limits are constants, the others are derived once from the device catalog.
 * Only sizes are judged: a value of another JSON kind than its rule expects is checked as free
 * content, not refused for its kind.
 */
#include "rolling/task_bounds.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/stored_text.hpp"

namespace pelk {
namespace {

/// Which limit a rule takes.
enum class Limit { None, NameChars, FreeChars, ImageChars, SourceChars, RawConfigChars, Regions, ConfigValues,
                   Sources, Providers };

enum class Shape {
  Text,    ///< a string of at most `limit` characters
  Object,  ///< named members with their own rules; every other member free
  Map,     ///< at most `limit` members (None: any number), each value by `element`
  List,    ///< at most `limit` items, each by `element`
  Free,    ///< any value whose texts are free texts
};

// Rules point to other constants of this file and own nothing. Object reads `members`; Map and
// List dereference `element` without a test, so a rule of either shape must set it.
struct Rule {
  Shape shape;
  Limit limit = Limit::None;
  std::vector<std::pair<std::string_view, const Rule*>> members{};
  const Rule* element = nullptr;
};

// A rule has to be declared before another can point to it, so the tree is written from its leaves
// up to kTask.
const Rule kFree{Shape::Free};
const Rule kName{Shape::Text, Limit::NameChars};
const Rule kFreeText{Shape::Text, Limit::FreeChars};
const Rule kImage{Shape::Text, Limit::ImageChars};
const Rule kSourceData{Shape::Text, Limit::SourceChars};
const Rule kRawConfig{Shape::Text, Limit::RawConfigChars};

// One region image (FirmwareRegion), in `regions` and in the lists of `providers`.
const Rule kRegion{Shape::Object, Limit::None,
                   {{"id", &kName}, {"kind", &kName}, {"sourceId", &kName}, {"crc32", &kName},
                    {"sourceName", &kFreeText}, {"data", &kImage}}};
const Rule kRegions{Shape::Map, Limit::Regions, {}, &kRegion};
const Rule kProviderList{Shape::List, Limit::Providers, {}, &kRegion};
// Two limits multiply here: at most Regions members, each a list of at most Providers images.
const Rule kProviders{Shape::Map, Limit::Regions, {}, &kProviderList};
// One chosen firmware file (FirmwareSource) with its whole content.
const Rule kSource{Shape::Object, Limit::None,
                   {{"id", &kName}, {"format", &kName}, {"checksum", &kName}, {"assignment", &kName},
                    {"name", &kFreeText}, {"data", &kSourceData}}};
const Rule kSources{Shape::List, Limit::Sources, {}, &kSource};
// The number of warnings is not limited, only the length of each.
const Rule kWarnings{Shape::List, Limit::None, {}, &kFreeText};
const Rule kFirmwarePackage{Shape::Object, Limit::None,
                            {{"sources", &kSources}, {"regions", &kRegions}, {"providers", &kProviders},
                             {"warnings", &kWarnings}}};

const Rule kPower{Shape::Object, Limit::None,
                  {{"source", &kName}, {"icspPowerOrder", &kName}, {"resetAfterProgramming", &kName}}};
const Rule kProgramOptions{Shape::Object, Limit::None, {{"rawConfig", &kRawConfig}, {"power", &kPower}}};
const Rule kConfigValues{Shape::Map, Limit::ConfigValues, {}, &kFree};

// The embedded rolling-code profile: its texts as the rolling-code store bounds them.
const Rule kEncoding{Shape::Object, Limit::None,
                     {{"kind", &kName}, {"byteOrder", &kName}, {"prefix", &kFreeText}, {"suffix", &kFreeText}}};
const Rule kProfile{Shape::Object, Limit::None,
                    {{"id", &kName}, {"chipId", &kName}, {"memory", &kName}, {"picFlashMode", &kName},
                     {"startValue", &kName}, {"increment", &kName}, {"totalCount", &kName},
                     {"usedCount", &kName}, {"encoding", &kEncoding}}};

// A member left out of this table is still accepted, but its texts get the free-text limit. One
// that may hold longer text needs its own entry here.
const Rule kTask{Shape::Object, Limit::None,
                 {{"id", &kName},
                  {"name", &kName},
                  {"itemId", &kName},
                  {"chipId", &kName},
                  {"deviceName", &kName},
                  {"protocol", &kName},
                  {"lastRecordedState", &kName},
                  {"lastRecordedDeviceId", &kName},
                  {"firmwarePackage", &kFirmwarePackage},
                  {"programOptions", &kProgramOptions},
                  {"configValues", &kConfigValues},
                  {"rollingCodeProfile", &kProfile}}};

/// The path of a value from the entry ("firmwarePackage.sources[0].data"), rendered only for
/// a refusal.
struct Path {
  // Points into the caller's frame, so a Path may only be passed down the recursion and not be
  // kept. Null marks the entry itself.
  const Path* parent = nullptr;
  std::string_view member{};
  std::optional<std::size_t> index{};  // of a list item

  // Builds from the root down: "firmwarePackage", then "firmwarePackage.sources", then
  // "firmwarePackage.sources[0]". The root gives the empty text, which is why a first member gets
  // no leading dot.
  std::string text() const {
    if (parent == nullptr) return "";
    std::string before = parent->text();
    if (index) return before + "[" + std::to_string(*index) + "]";
    return before.empty() ? std::string(member) : before + "." + std::string(member);
  }
};

// Base64 takes 4 characters for every started group of 3 bytes, padding included: 4 bytes give (4
// + 2) / 3 = 2 groups, so 8 characters. The integer division has to come before the
// multiplication.
std::size_t base64_chars(std::uint64_t bytes) { return static_cast<std::size_t>((bytes + 2) / 3 * 4); }

class BoundsCheck {
 public:
  // Neither the label's characters nor the limits are copied, so both must outlive the checker.
  BoundsCheck(std::string_view label, const TaskLimits& limits) : label_(label), limits_(limits) {}

  Status check(const Json& value, const Rule& rule, const Path& path) const {
    switch (rule.shape) {
      case Shape::Text: return check_text(value, max_of(rule.limit), path);
      case Shape::Object: return check_object(value, rule, path);
      case Shape::Map: return check_map(value, rule, path);
      case Shape::List: return check_list(value, rule, path);
      case Shape::Free: return check_free(value, path);
    }
    return ok_status();
  }

 private:
  std::size_t max_of(Limit limit) const {
    switch (limit) {
      // Zero does not mean unlimited here: check_count tests for None before it asks, and a Text
      // rule without a limit would let only the empty text past the size test.
      case Limit::None: return 0;
      case Limit::NameChars: return kMaxStoredNameChars;
      case Limit::FreeChars: return kMaxStoredFreeTextChars;
      case Limit::ImageChars: return limits_.image_chars;
      case Limit::SourceChars: return kMaxTaskSourceChars;
      case Limit::RawConfigChars: return limits_.raw_config_chars;
      case Limit::Regions: return limits_.region_count;
      case Limit::ConfigValues: return limits_.config_value_count;
      case Limit::Sources: return kMaxTaskSources;
      case Limit::Providers: return kMaxTaskSources;  // one image per region from each file
    }
    return 0;
  }

  Status check_text(const Json& value, std::size_t max, const Path& path) const {
    // Numbers and null pass through check_free, while an object or array found here is still
    // walked, so long text cannot slip through inside an unexpected kind.
    if (!value.is_string()) return check_free(value, path);
    const auto& text = value.get_ref<const std::string&>();
    // size() counts bytes, and UTF-8 text never has more characters than bytes, so a text within
    // the limit here is settled. A longer one is not refused yet: only then is the path rendered,
    // and the answer of check_stored_texts is returned as it is.
    if (text.size() <= max) return ok_status();
    const std::string key = path.text();
    return check_stored_texts(label_, {{key, text, max}});
  }

  Status check_count(std::size_t count, Limit limit, const Path& path) const {
    if (limit == Limit::None || count <= max_of(limit)) return ok_status();
    return fail(std::string(label_) + path.text() + " 过多，最多 " + std::to_string(max_of(limit)) + " 项");
  }

  // A member name is bounded like a name; its refusal names it "[name]" after its object.
  Status check_member_name(const std::string& name, const Path& path) const {
    if (name.size() <= kMaxStoredNameChars) return ok_status();
    const std::string key = path.text() + "[name]";
    return check_stored_texts(label_, {{key, name}});
  }

  Status check_object(const Json& value, const Rule& rule, const Path& path) const {
    if (!value.is_object()) return check_free(value, path);
    for (const auto& [name, member] : value.items()) {
      PELK_TRY_STATUS(check_member_name(name, path));
      const Path inner{&path, name};
      // Names must match exactly; an unknown one falls back to kFree instead of being refused.
      const auto named = std::find_if(rule.members.begin(), rule.members.end(),
                                      [&](const auto& entry) { return entry.first == name; });
      PELK_TRY_STATUS(check(member, named != rule.members.end() ? *named->second : kFree, inner));
    }
    return ok_status();
  }

  Status check_map(const Json& value, const Rule& rule, const Path& path) const {
    if (!value.is_object()) return check_free(value, path);
    // Counted first, so an oversized map is refused before its members are walked.
    PELK_TRY_STATUS(check_count(value.size(), rule.limit, path));
    for (const auto& [name, member] : value.items()) {
      PELK_TRY_STATUS(check_member_name(name, path));
      PELK_TRY_STATUS(check(member, *rule.element, Path{&path, name}));
    }
    return ok_status();
  }

  Status check_list(const Json& value, const Rule& rule, const Path& path) const {
    if (!value.is_array()) return check_free(value, path);
    PELK_TRY_STATUS(check_count(value.size(), rule.limit, path));
    std::size_t index = 0;
    for (const Json& item : value) PELK_TRY_STATUS(check(item, *rule.element, Path{&path, {}, index++}));
    return ok_status();
  }

  // Members the front end carries beyond the ones named: every text a free text.
  Status check_free(const Json& value, const Path& path) const {
    // Only strings go to check_text from here, and it sends back only other kinds, so the two
    // cannot call each other endlessly.
    if (value.is_string()) return check_text(value, kMaxStoredFreeTextChars, path);
    if (value.is_object()) {
      for (const auto& [name, member] : value.items()) {
        PELK_TRY_STATUS(check_member_name(name, path));
        PELK_TRY_STATUS(check_free(member, Path{&path, name}));
      }
    } else if (value.is_array()) {
      std::size_t index = 0;
      for (const Json& item : value) PELK_TRY_STATUS(check_free(item, Path{&path, {}, index++}));
    }
    return ok_status();
  }

  std::string_view label_;
  const TaskLimits& limits_;
};

// Lengths take the largest need of a single device, while counts take the distinct keys of all
// devices together. The sets count a key shared by several devices once.
TaskLimits limits_of(const std::vector<CatalogIndexEntry>& devices) {
  TaskLimits limits;
  // Keys of every device together: a task whose chip was changed may keep the values and
  // images of its earlier chip beside those of its new one.
  std::set<std::string> region_ids;
  std::set<std::string> config_ids;
  for (const CatalogIndexEntry& device : devices) {
    std::uint64_t largest = 0;
    for (const CatalogRegionInfo& region : device.regions) {
      largest = std::max(largest, region.size);
      region_ids.insert(region.id);
      if (region.id != "userid") continue;
      // Each location has its own key, numbered from 0: a location_count of 4 adds "userid0" to
      // "userid3".
      for (std::uint64_t i = 0; i < region.location_count; ++i) config_ids.insert("userid" + std::to_string(i));
    }
    // A protection register may appear both as a region and as a config value, so its id goes into
    // both sets.
    for (const RegisterProtection& reg : device.register_protections) {
      region_ids.insert(reg.register_id);
      config_ids.insert(reg.register_id);
    }
    // Needs the loop over regions finished, as `largest` covers the whole device. A largest region
    // of 1024 bytes allows 1368 characters.
    limits.image_chars = std::max(limits.image_chars, base64_chars(largest));
    // Allows 17 characters per register, so a device with 3 registers needs 51; the device with
    // the most sets the limit.
    limits.raw_config_chars = std::max(limits.raw_config_chars, device.register_protections.size() * 17);
  }
  limits.region_count = region_ids.size();
  limits.config_value_count = config_ids.size();
  return limits;
}

}  // namespace

// Computed on the first call and kept for the life of the process; concurrent first calls wait for
// that one computation.
const TaskLimits& task_limits() {
  static const TaskLimits limits = limits_of(catalog_index());
  return limits;
}

// The empty Path is the root of every path in a message. The label goes directly before it in the
// count message, so any separator must be part of the label.
Status check_task_bounds(const Json& entry, std::string_view label, const TaskLimits& limits) {
  return BoundsCheck(label, limits).check(entry, kTask, Path{});
}

}  // namespace pelk
