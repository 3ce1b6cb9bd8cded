/*
 * Maps the JSON of an offline task request to an OfflineTaskRequest through one member table,
 * which the strict reader applies.
 */
#include "offline/offline_task_request.hpp"

namespace pelk {

const strict_json::Record<OfflineTaskRequest>& json_record(strict_json::Tag<OfflineTaskRequest>) {
  using R = OfflineTaskRequest;
  // Built once and shared by later calls. Leaving out a required member is an error, while the
  // defaults fill gaps: a missing preserveEeprom reads as true, and a missing
  // confirmRollingAddressChange as false, so that confirmation has to be given explicitly.
  static const auto record = strict_json::Record<R>("OfflineTaskRequest")
                                 .required("deviceId", &R::device_id)
                                 .required("chipId", &R::chip_id)
                                 .with_default("protocol", &R::protocol, std::string(kDefaultProtocol))
                                 .required("itemId", &R::item_id)
                                 .required("itemDesc", &R::item_desc)
                                 .required("eraseBeforeWrite", &R::erase_before_write)
                                 .required("verifyAfterWrite", &R::verify_after_write)
                                 .with_default("preserveEeprom", &R::preserve_eeprom, true)
                                 .required("regions", &R::regions)
                                 .optional("ispClockKhz", &R::isp_clock_khz)
                                 .optional("icspClockKhz", &R::icsp_clock_khz)
                                 .optional("targetVoltage", &R::target_voltage)
                                 .optional("vppVoltage", &R::vpp_voltage)
                                 .optional("power", &R::power)
                                 .optional("offlineRollingCode", &R::offline_rolling_code)
                                 .with_default("confirmRollingAddressChange", &R::confirm_rolling_address_change, false)
                                 .optional("rollingUpdate", &R::rolling_update);
  return record;
}

// The result holds either the request or the reader's error. Relations between members, such as
// rollingUpdate and offlineRollingCode, are not compared here.
Result<OfflineTaskRequest> read_offline_task_request(const Json& value) {
  return strict_json::read_json<OfflineTaskRequest>(value);
}

}  // namespace pelk
