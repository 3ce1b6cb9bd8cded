#pragma once
// Where discovery gets its device nodes: every present device node of 16C0:05DF, as the
// platform's device manager describes it. Discovery turns nodes into programmer records;
// a source only reports what is there and opens no device.
//
// Threads: a source keeps no state between calls; any thread may list nodes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace pelk {

/// One present device node that passed the vendor/product filter.
struct UsbDeviceNode {
  /// The node's instance id, "USB\VID_16C0&PID_05DF&MI_01\<node>": the id the front end names
  /// the interface by. On Linux the last component is the USB interface's sysfs name
  /// ("1-2:1.1"), so the id stays the same for as long as the programmer stays plugged in.
  std::string instance_id;
  /// Setup class: "Ports" (serial), "HIDClass" (HID) or "USBDevice" (the vendor interface).
  std::optional<std::string> device_class;
  /// Friendly name, or the device description when there is none.
  std::optional<std::string> display_name;
  /// "OK", or "ERROR" when the node has a problem (on Linux: its device file is not readable
  /// and writable by this user, typically because the udev rule is not installed).
  std::string node_status = "OK";
  /// The USB serial number of the node or of its composite parent.
  std::optional<std::string> usb_serial;
  /// The serial device file of a serial node ("/dev/ttyACM0"); Windows names its COM port in
  /// the display name instead, and discovery falls back to that.
  std::optional<std::string> port;

  bool operator==(const UsbDeviceNode&) const = default;
};

class DeviceNodeSource {
 public:
  virtual ~DeviceNodeSource() = default;
  /// Every present node in the platform's enumeration order, or the enumeration error text
  /// "无法枚举 Windows 设备：{reason}".
  virtual Result<std::vector<UsbDeviceNode>> list_nodes() = 0;
};

/// "无法枚举 Windows 设备：{reason}"
std::string enumeration_error(std::string_view reason);

/// Test seam: the environment variable naming a JSON file of nodes that replaces the
/// platform's device manager (see `JsonFileNodeSource`).
inline constexpr const char* device_nodes_variable = "PELK_DEVICE_NODES";

/// Nodes read from a JSON file on every call, so a simulated programmer enumerates like a
/// real one. The file holds an array of nodes, or an object whose "nodes" member is one:
///
///   {"nodes": [{"instanceId": "USB\\VID_16C0&PID_05DF&MI_01\\SIM-1",
///               "deviceClass": "Ports", "displayName": "Pelk Programmer (/dev/pts/4)",
///               "status": "OK", "usbSerial": "pelk-0123456789abcdef01234567",
///               "port": "/dev/pts/4"}]}
///
/// `instanceId` is required; `deviceClass`, `displayName`, `usbSerial` and `port` may be
/// absent or null; `status` defaults to "OK". Unknown members are ignored. A file that cannot
/// be read or parsed is an enumeration error.
class JsonFileNodeSource final : public DeviceNodeSource {
 public:
  explicit JsonFileNodeSource(std::string path) : path_(std::move(path)) {}
  Result<std::vector<UsbDeviceNode>> list_nodes() override;

 private:
  std::string path_;
};

/// Reads nodes from the text of such a file.
Result<std::vector<UsbDeviceNode>> parse_device_nodes(std::string_view json_text);

/// The platform's device manager (implemented in linux/).
std::unique_ptr<DeviceNodeSource> make_platform_node_source();

/// The source discovery uses: the JSON file named by PELK_DEVICE_NODES when it is set and not
/// empty, else the platform's device manager.
std::unique_ptr<DeviceNodeSource> make_device_node_source();

}  // namespace pelk
