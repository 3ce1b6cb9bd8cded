#include "operations/region_records.hpp"


namespace pelk {
namespace {

template <typename J>
J firmware_region_value(const FirmwareRegion& region) {
  J out = J::object();
  out["id"] = region.id;
  out["kind"] = region.kind;
  out["sourceId"] = region.source_id;
  out["sourceName"] = region.source_name;
  out["size"] = region.size;
  out["validLength"] = region.valid_length;
  out["crc32"] = region.crc32;
  out["startAddress"] = region.start_address;
  out["endAddress"] = region.end_address;
  out["data"] = region.data;
  out["enabled"] = region.enabled;
  out["dangerous"] = region.dangerous;
  return out;
}

}  // namespace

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

Json firmware_region_json(const FirmwareRegion& region) { return firmware_region_value<Json>(region); }

nlohmann::json firmware_region_tree(const FirmwareRegion& region) {
  return firmware_region_value<nlohmann::json>(region);
}

Json memory_region_snapshot_json(const MemoryRegionSnapshot& snapshot) {
  Json out = Json::object();
  out["id"] = snapshot.id;
  out["label"] = snapshot.label;
  out["kind"] = snapshot.kind;
  out["size"] = snapshot.size;
  out["validLength"] = snapshot.valid_length;
  out["crc32"] = snapshot.crc32;
  out["data"] = snapshot.data;
  return out;
}

Json program_target_result_json(const std::optional<Json>& rolling_code_allocation) {
  Json out = Json::object();
  if (rolling_code_allocation && !rolling_code_allocation->is_null()) out["rollingCode"] = *rolling_code_allocation;
  return out;
}

}  // namespace pelk
