#include "operations/target_requests.hpp"

namespace pelk {
namespace {

using strict_json::Record;
using strict_json::Value;

/// A target request's record: the shared ids, the request's own members, the shared clocks and
/// voltages, then anything that stands between them and the trailing power settings.
template <typename R, typename Own, typename BeforePower = void (*)(Record<R>&)>
Record<R> target_record(const char* name, Own own, BeforePower before_power = [](Record<R>&) {}) {
  Record<R> r(name);
  r.required("deviceId", &R::device_id).required("chipId", &R::chip_id).with_default("protocol", &R::protocol);
  own(r);
  r.optional("ispClockKhz", &R::isp_clock_khz)
      .optional("icspClockKhz", &R::icsp_clock_khz)
      .optional("targetVoltage", &R::target_voltage)
      .optional("vppVoltage", &R::vpp_voltage);
  before_power(r);
  r.optional("power", &R::power);
  return r;
}

/// The rolling-code reference is read in full by its own subsystem; here only its kind.
Result<Json> rolling_code_value(const Value& value) {
  if (!value.is_object() && !value.is_array()) {
    return fail(strict_json::located(json_value::invalid_type(value.leaf(), "struct RollingCodeReference"),
                                     value.error_position()));
  }
  return value.to_json<Json>();
}

}  // namespace

const Record<ReadTargetRequest>& json_record(strict_json::Tag<ReadTargetRequest>) {
  using R = ReadTargetRequest;
  static const auto record =
      target_record<R>("ReadTargetRequest", [](Record<R>& r) { r.required("regions", &R::regions); });
  return record;
}

const Record<WriteMemoryRequest>& json_record(strict_json::Tag<WriteMemoryRequest>) {
  using R = WriteMemoryRequest;
  static const auto record = target_record<R>("WriteMemoryRequest", [](Record<R>& r) {
    r.required("region", &R::region)
        .required("baseCrc32", &R::base_crc32)
        .required("data", &R::data)
        .with_default("allowIdentityMismatch", &R::allow_identity_mismatch);
  });
  return record;
}

const Record<ConfigValueRequest>& json_record(strict_json::Tag<ConfigValueRequest>) {
  using R = ConfigValueRequest;
  static const auto record = Record<R>("ConfigValueRequest")
                                 .required("id", &R::id)
                                 .required("oldValue", &R::old_value)
                                 .required("newValue", &R::new_value);
  return record;
}

const Record<WriteConfigRequest>& json_record(strict_json::Tag<WriteConfigRequest>) {
  using R = WriteConfigRequest;
  static const auto record = target_record<R>("WriteConfigRequest", [](Record<R>& r) {
    r.required("values", &R::values).with_default("allowIdentityMismatch", &R::allow_identity_mismatch);
  });
  return record;
}

const Record<TargetActionRequest>& json_record(strict_json::Tag<TargetActionRequest>) {
  using R = TargetActionRequest;
  static const auto record = target_record<R>("TargetActionRequest", [](Record<R>& r) {
    r.with_default("allowIdentityMismatch", &R::allow_identity_mismatch)
        .with_default("preserveEeprom", &R::preserve_eeprom);
  });
  return record;
}

const Record<FirmwareActionRequest>& json_record(strict_json::Tag<FirmwareActionRequest>) {
  using R = FirmwareActionRequest;
  static const auto record = target_record<R>(
      "FirmwareActionRequest",
      [](Record<R>& r) {
        r.required("eraseBeforeWrite", &R::erase_before_write)
            .required("verifyAfterWrite", &R::verify_after_write)
            .with_default("preserveEeprom", &R::preserve_eeprom)
            .required("regions", &R::regions)
            .with_default("allowIdentityMismatch", &R::allow_identity_mismatch);
      },
      [](Record<R>& r) { r.optional("rollingCode", &R::rolling_code, rolling_code_value); });
  return record;
}

const Record<InspectFirmwareRequest>& json_record(strict_json::Tag<InspectFirmwareRequest>) {
  using R = InspectFirmwareRequest;
  static const auto record = Record<R>("InspectFirmwareRequest")
                                 .required("sourceId", &R::source_id)
                                 .required("chipId", &R::chip_id)
                                 .required("name", &R::name)
                                 .required("format", &R::format)
                                 .required("modifiedAt", &R::modified_at)
                                 .required("assignment", &R::assignment)
                                 .required("data", &R::data);
  return record;
}

Result<ReadTargetRequest> read_read_target_request(const Json& value) {
  return strict_json::read_json<ReadTargetRequest>(value);
}
Result<WriteMemoryRequest> read_write_memory_request(const Json& value) {
  return strict_json::read_json<WriteMemoryRequest>(value);
}
Result<ConfigValueRequest> read_config_value_request(const Json& value) {
  return strict_json::read_json<ConfigValueRequest>(value);
}
Result<WriteConfigRequest> read_write_config_request(const Json& value) {
  return strict_json::read_json<WriteConfigRequest>(value);
}
Result<TargetActionRequest> read_target_action_request(const Json& value) {
  return strict_json::read_json<TargetActionRequest>(value);
}
Result<FirmwareActionRequest> read_firmware_action_request(const Json& value) {
  return strict_json::read_json<FirmwareActionRequest>(value);
}
Result<InspectFirmwareRequest> read_inspect_firmware_request(const Json& value) {
  return strict_json::read_json<InspectFirmwareRequest>(value);
}

}  // namespace pelk
