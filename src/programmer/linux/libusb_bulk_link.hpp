#pragma once
// The programmer's vendor interface 3 through libusb: bulk OUT 0x04 and IN 0x84, 2000 ms
// transfers. The interface is claimed while the link is open, so a second open of the same
// programmer fails as the exclusive WinUSB open does on Windows.

#include <string>
#include <string_view>

namespace pelk {

/// The id a USB device's interface 3 gets from discovery, in the form the interface is
/// matched by: "usb#vid_16c0&pid_05df&mi_03#<bus>-<port>[.<port>…]:<config>.3".
std::string bulk_interface_match_path(int bus, std::string_view port_path, int configuration);

/// A wanted device id as it is matched against interface paths: ASCII lower case, "\" → "#".
std::string normalise_interface_id(std::string_view device_id);

}  // namespace pelk
