#include "programmer/programmer_device.hpp"

#include "common/json_write.hpp"

namespace pelk {
namespace {

template <typename T>
Json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return Json(*value);
}

// A 32-bit float as its shortest decimal text, so 3.3f is written 3.3, not 3.299999952316284.
Json optional_json(const std::optional<float>& value) { return json_write::optional_f32(value); }

// Reads one key into `out`; a missing key or wrong type becomes "{key}: {reader message}".
template <typename T, typename Reader>
Status read_key(const Json& object, const char* key, T& out, Reader read) {
  const auto found = object.find(key);
  if (found == object.end()) return fail(std::string("missing field `") + key + "`");
  auto value = read(*found);
  if (!value) return fail(std::string(key) + ": " + value.error());
  out = std::move(*value);
  return ok_status();
}

template <typename T, typename Reader>
Status read_optional_key(const Json& object, const char* key, std::optional<T>& out, Reader read) {
  const auto found = object.find(key);
  if (found == object.end()) return fail(std::string("missing field `") + key + "`");
  if (found->is_null()) {
    out.reset();
    return ok_status();
  }
  auto value = read(*found);
  if (!value) return fail(std::string(key) + ": " + value.error());
  out = std::move(*value);
  return ok_status();
}

Result<std::string> read_string(const Json& v) { return json_value::as_string(v); }
Result<bool> read_bool(const Json& v) { return json_value::as_bool(v); }
Result<std::uint32_t> read_u32(const Json& v) { return json_value::as_u32(v); }
Result<std::uint64_t> read_u64(const Json& v) { return json_value::as_u64(v); }
Result<float> read_f32(const Json& v) { return json_value::as_f32(v); }

}  // namespace

Json programmer_device_json(const ProgrammerDevice& d) {
  Json out = Json::object();
  out["id"] = d.id;
  out["name"] = d.name;
  out["transport"] = d.transport;
  out["state"] = d.state;
  out["vid"] = d.vid;
  out["pid"] = d.pid;
  out["serialNumber"] = d.serial_number;
  out["firmwareVersion"] = d.firmware_version;
  out["endpoint"] = d.endpoint;
  out["port"] = optional_json(d.port);
  out["baudRate"] = optional_json(d.baud_rate);
  out["targetName"] = optional_json(d.target_name);
  out["targetSignature"] = optional_json(d.target_signature);
  out["targetVoltage"] = optional_json(d.target_voltage);
  out["targetVoltageWritable"] = optional_json(d.target_voltage_writable);
  out["targetVoltageReadAt"] = optional_json(d.target_voltage_read_at);
  out["vppVoltage"] = optional_json(d.vpp_voltage);
  out["vppVoltageWritable"] = optional_json(d.vpp_voltage_writable);
  out["vppVoltageReadAt"] = optional_json(d.vpp_voltage_read_at);
  out["programmerModel"] = optional_json(d.programmer_model);
  out["lastError"] = optional_json(d.last_error);
  return out;
}

Result<ProgrammerDevice> programmer_device_from_json(const Json& v) {
  if (!v.is_object()) return fail(json_value::invalid_type(v, "struct ProgrammerDevice"));
  ProgrammerDevice d;
  PELK_TRY_STATUS(read_key(v, "id", d.id, read_string));
  PELK_TRY_STATUS(read_key(v, "name", d.name, read_string));
  PELK_TRY_STATUS(read_key(v, "transport", d.transport, read_string));
  PELK_TRY_STATUS(read_key(v, "state", d.state, read_string));
  PELK_TRY_STATUS(read_key(v, "vid", d.vid, read_string));
  PELK_TRY_STATUS(read_key(v, "pid", d.pid, read_string));
  PELK_TRY_STATUS(read_key(v, "serialNumber", d.serial_number, read_string));
  PELK_TRY_STATUS(read_key(v, "firmwareVersion", d.firmware_version, read_string));
  PELK_TRY_STATUS(read_key(v, "endpoint", d.endpoint, read_string));
  PELK_TRY_STATUS(read_optional_key(v, "port", d.port, read_string));
  PELK_TRY_STATUS(read_optional_key(v, "baudRate", d.baud_rate, read_u32));
  PELK_TRY_STATUS(read_optional_key(v, "targetName", d.target_name, read_string));
  PELK_TRY_STATUS(read_optional_key(v, "targetSignature", d.target_signature, read_string));
  PELK_TRY_STATUS(read_optional_key(v, "targetVoltage", d.target_voltage, read_f32));
  PELK_TRY_STATUS(read_optional_key(v, "targetVoltageWritable", d.target_voltage_writable, read_bool));
  PELK_TRY_STATUS(read_optional_key(v, "targetVoltageReadAt", d.target_voltage_read_at, read_u64));
  PELK_TRY_STATUS(read_optional_key(v, "vppVoltage", d.vpp_voltage, read_f32));
  PELK_TRY_STATUS(read_optional_key(v, "vppVoltageWritable", d.vpp_voltage_writable, read_bool));
  PELK_TRY_STATUS(read_optional_key(v, "vppVoltageReadAt", d.vpp_voltage_read_at, read_u64));
  PELK_TRY_STATUS(read_optional_key(v, "programmerModel", d.programmer_model, read_string));
  PELK_TRY_STATUS(read_optional_key(v, "lastError", d.last_error, read_string));
  return d;
}

}  // namespace pelk
