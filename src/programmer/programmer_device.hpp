#pragma once
// ProgrammerDevice: one programmer interface (serial, HID or WinUSB) as listed by discovery,
// connected or probed, described once (json_record) for its JSON form. Plain data; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json_record.hpp"
#include "common/json_value.hpp"

namespace pelk {

/// One programmer interface. The JSON form always carries all 21 keys in the order of the
/// members below; an absent optional is written as null.
struct ProgrammerDevice {
  std::string id;                 // the interface node's instance id, byte for byte
  std::string name = "Pelk Programmer";
  std::string transport;          // "serial", "hid" or "winusb"
  std::string state = "available";  // "available", "error" or "connected"
  std::string vid = "16C0";
  std::string pid = "05DF";
  std::string serial_number;
  std::string firmware_version = "unknown";
  std::string endpoint;           // the tool's port argument
  std::optional<std::string> port;
  std::optional<std::uint32_t> baud_rate;
  std::optional<std::string> target_name;
  std::optional<std::string> target_signature;
  std::optional<float> target_voltage;
  std::optional<bool> target_voltage_writable;
  std::optional<std::uint64_t> target_voltage_read_at;  // ms since the Unix epoch
  std::optional<float> vpp_voltage;
  std::optional<bool> vpp_voltage_writable;
  std::optional<std::uint64_t> vpp_voltage_read_at;     // ms since the Unix epoch
  std::optional<std::string> programmer_model;
  std::optional<std::string> last_error;

  bool operator==(const ProgrammerDevice&) const = default;
};

/// Written with every key, an absent optional as null, floats in their shortest form
/// (3.3f as 3.3); read with every key required in this order (every_key_in_declared_order).
const strict_json::Record<ProgrammerDevice>& json_record(strict_json::Tag<ProgrammerDevice>);

/// The 21-key JSON object, keys in their fixed order.
Json programmer_device_json(const ProgrammerDevice& device);

/// nlohmann's conversion hook, so that `Json(device)` and lists of devices serialise alike.
inline void to_json(Json& out, const ProgrammerDevice& device) { out = programmer_device_json(device); }

/// Reads the JSON form back (all 21 keys required, nulls for absent values); the error
/// names the first key that is missing or of the wrong type.
Result<ProgrammerDevice> programmer_device_from_json(const Json& value);

}  // namespace pelk
