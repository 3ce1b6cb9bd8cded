#pragma once
// Programmer discovery: every present interface of 16C0:05DF (serial, HID, the vendor bulk
// interface) as one ProgrammerDevice, found afresh on every call (nothing is cached).
//
// Threads: stateless apart from the serial map of `remember_programmer_serial`; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "programmer/device_node_source.hpp"
#include "programmer/programmer_device.hpp"

namespace pelk {

/// The records of every node of `source`: serial first, then HID, then the rest (stable), with
/// a record dropped when its transport and endpoint equal those of the record before it.
Result<std::vector<ProgrammerDevice>> enumerate_programmers(DeviceNodeSource& source);
/// The same on the process's source (`make_device_node_source`).
Result<std::vector<ProgrammerDevice>> enumerate_programmers();

/// The record of one node, or none when the node is no programmer interface (the composite
/// parent, another interface, a serial node without a port).
std::optional<ProgrammerDevice> list_programmer_interfaces(const UsbDeviceNode& node);

/// Enumerates and returns the record whose id equals `id` byte for byte, remembering its
/// serial number by endpoint; "设备已断开或未找到" when none does.
Result<ProgrammerDevice> find_programmer_by_id(DeviceNodeSource& source, std::string_view id);
Result<ProgrammerDevice> find_programmer_by_id(std::string_view id);

/// "COM" and the digits right after the first "COM" (ASCII case ignored), or none.
std::optional<std::string> extract_com_port(std::string_view text);

/// The serial number a device id carries: "USB\VID_16C0&PID_05DF\<serial>" of the composite
/// device (not an "MI_" interface), its third component trimmed; none otherwise.
std::optional<std::string> usb_serial_of_device_id(std::string_view device_id);

}  // namespace pelk
