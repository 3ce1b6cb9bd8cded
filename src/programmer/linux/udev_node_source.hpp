#pragma once
// Discovery's node source on Linux: libudev's view of the programmer's USB interfaces.
//
// Each interface of a 16C0:05DF device becomes one node with a Windows-shaped instance id,
// "USB\VID_16C0&PID_05DF&MI_<nn>\<interface sysfs name>", so that the same discovery rules
// read it:
//   - a tty under an interface      -> class "Ports", port = the tty device file;
//   - a hidraw under an interface   -> class "HIDClass";
//   - interface 3 (the bulk pipes)  -> class "USBDevice".
// The USB serial comes from the composite device ("USB\VID_16C0&PID_05DF\<serial>"). A node
// whose device file this user cannot open for reading and writing is reported as "ERROR".

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "programmer/device_node_source.hpp"

namespace pelk {

/// What udev tells about one device: its sysfs name and the attributes discovery reads.
struct UdevDeviceFacts {
  std::string sysname;
  std::map<std::string, std::string> attributes;  // absent attributes are missing

  std::string attribute(const std::string& name) const {
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::string() : found->second;
  }
};

/// One device file (tty, hidraw) or bulk interface found under a USB interface.
struct UdevCandidate {
  std::string device_class;                // "Ports", "HIDClass" or "USBDevice"
  std::optional<std::string> device_file;  // the node the user opens (the USB device file for interface 3)
  UdevDeviceFacts usb_interface;           // attribute bInterfaceNumber
  UdevDeviceFacts usb_device;              // attributes idVendor, idProduct, serial, product
};

/// The node of a candidate, or none when it does not belong to a programmer. `accessible`
/// tells whether this user can open a device file for reading and writing.
std::optional<UsbDeviceNode> programmer_node_of(const UdevCandidate& candidate,
                                                const std::function<bool(const std::string&)>& accessible);

class UdevNodeSource final : public DeviceNodeSource {
 public:
  Result<std::vector<UsbDeviceNode>> list_nodes() override;
};

}  // namespace pelk
