/*
 * Ties the members of ProgrammerDevice to their JSON keys in one table, which both the writer and
 * the reader go through, so the two directions cannot drift apart.
 */
#include "programmer/programmer_device.hpp"

namespace pelk {

const strict_json::Record<ProgrammerDevice>& json_record(strict_json::Tag<ProgrammerDevice>) {
  using R = ProgrammerDevice;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; C++ makes the initialisation of a local static thread-safe. The order of the lines is
  // the order of the keys. A new member needs a line here in its proper place, and an
  // std::optional member belongs under optional; otherwise it stays out of the JSON.
  static const auto record = strict_json::Record<R>("ProgrammerDevice")
                                 .required("id", &R::id)
                                 .required("name", &R::name)
                                 .required("transport", &R::transport)
                                 .required("state", &R::state)
                                 .required("vid", &R::vid)
                                 .required("pid", &R::pid)
                                 .required("serialNumber", &R::serial_number)
                                 .required("firmwareVersion", &R::firmware_version)
                                 .required("endpoint", &R::endpoint)
                                 .optional("port", &R::port)
                                 .optional("baudRate", &R::baud_rate)
                                 .optional("targetName", &R::target_name)
                                 .optional("targetSignature", &R::target_signature)
                                 .optional("targetVoltage", &R::target_voltage)
                                 .optional("targetVoltageWritable", &R::target_voltage_writable)
                                 .optional("targetVoltageReadAt", &R::target_voltage_read_at)
                                 .optional("vppVoltage", &R::vpp_voltage)
                                 .optional("vppVoltageWritable", &R::vpp_voltage_writable)
                                 .optional("vppVoltageReadAt", &R::vpp_voltage_read_at)
                                 .optional("programmerModel", &R::programmer_model)
                                 .optional("lastError", &R::last_error)
                                 .every_key_in_declared_order();
  return record;
}

Json programmer_device_json(const ProgrammerDevice& device) { return strict_json::write(device); }

// The ordered-keys rule of the record applies here too, so an object with a key left out is an
// error even if that key's value could be null.
Result<ProgrammerDevice> programmer_device_from_json(const Json& value) {
  return strict_json::read_json<ProgrammerDevice>(value);
}

}  // namespace pelk
