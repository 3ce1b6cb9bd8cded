#include "operations/region_records.hpp"

#include <string_view>
#include <unordered_set>

namespace pelk {
const strict_json::Record<FirmwareRegion>& json_record(strict_json::Tag<FirmwareRegion>) {
  using R = FirmwareRegion;
  static const auto record = strict_json::Record<R>("FirmwareRegion")
                                 .required("id", &R::id)
                                 .required("kind", &R::kind)
                                 .required("sourceId", &R::source_id)
                                 .required("sourceName", &R::source_name)
                                 .required("size", &R::size)
                                 .required("validLength", &R::valid_length)
                                 .required("crc32", &R::crc32)
                                 .required("startAddress", &R::start_address)
                                 .required("endAddress", &R::end_address)
                                 .required("data", &R::data)
                                 .required("enabled", &R::enabled)
                                 .required("dangerous", &R::dangerous);
  return record;
}

const strict_json::Record<MemoryRegionSnapshot>& json_record(strict_json::Tag<MemoryRegionSnapshot>) {
  using R = MemoryRegionSnapshot;
  static const auto record = strict_json::Record<R>("MemoryRegionSnapshot")
                                 .required("id", &R::id)
                                 .required("label", &R::label)
                                 .required("kind", &R::kind)
                                 .required("size", &R::size)
                                 .required("validLength", &R::valid_length)
                                 .required("crc32", &R::crc32)
                                 .required("data", &R::data);
  return record;
}

Result<FirmwareRegion> read_firmware_region(const Json& value) { return strict_json::read_json<FirmwareRegion>(value); }

Result<MemoryRegionSnapshot> read_memory_region_snapshot(const Json& value) {
  return strict_json::read_json<MemoryRegionSnapshot>(value);
}

namespace {

template <typename Item, typename IdOf>
Status check_distinct(const std::vector<Item>& items, IdOf id_of) {
  std::unordered_set<std::string_view> seen;
  for (const Item& item : items) {
    const std::string& id = id_of(item);
    if (!seen.insert(id).second) return fail(kRepeatedRegionPrefix + id);
  }
  return ok_status();
}

}  // namespace

Status check_distinct_region_ids(const std::vector<std::string>& ids) {
  return check_distinct(ids, [](const std::string& id) -> const std::string& { return id; });
}

Status check_distinct_region_ids(const std::vector<FirmwareRegion>& regions) {
  return check_distinct(regions, [](const FirmwareRegion& region) -> const std::string& { return region.id; });
}

Json firmware_region_json(const FirmwareRegion& region) { return strict_json::write(region); }

nlohmann::json firmware_region_tree(const FirmwareRegion& region) {
  return strict_json::write_as<nlohmann::json>(region);
}

Json memory_region_snapshot_json(const MemoryRegionSnapshot& snapshot) { return strict_json::write(snapshot); }

Json program_target_result_json(const std::optional<Json>& rolling_code_allocation) {
  Json out = Json::object();
  if (rolling_code_allocation && !rolling_code_allocation->is_null()) out["rollingCode"] = *rolling_code_allocation;
  return out;
}

}  // namespace pelk
