/*
 * Scans udev in three passes (tty, hidraw, then USB interfaces) and turns what belongs to the
 * programmer into discovery nodes. Each pass appends candidates that hold copies of the sysfs
 * strings, so nothing in them depends on a udev handle once its device is released. Only after all
 * passes does programmer_node_of filter the candidates by vendor and product id and shape the
 * survivors. Node order is therefore pass order, then udev's order within a pass.
 */
#include "programmer/linux/udev_node_source.hpp"

#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/os_error.hpp"
#include "common/text.hpp"
#include "programmer/discovery.hpp"

namespace pelk {
namespace {

// One deleter serves the three handle types by overload, so each UdevPtr drops its reference with
// the matching unref call on every return path.
struct UdevDeleter {
  void operator()(udev* handle) const { udev_unref(handle); }
  void operator()(udev_enumerate* handle) const { udev_enumerate_unref(handle); }
  void operator()(udev_device* handle) const { udev_device_unref(handle); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// Copies the strings out of the device, because libudev owns them and frees them with the handle.
UdevDeviceFacts facts_of(udev_device* device, std::initializer_list<const char*> names) {
  UdevDeviceFacts facts;
  facts.sysname = udev_device_get_sysname(device);
  for (const char* name : names) {
    // An attribute sysfs does not have comes back as null and is left out of the map; attribute()
    // later reads it as an empty string.
    if (const char* value = udev_device_get_sysattr_value(device, name)) facts.attributes[name] = value;
  }
  return facts;
}

// A device without a device file gives none, which later makes its node "ERROR".
std::optional<std::string> devnode_of(udev_device* device) {
  const char* devnode = udev_device_get_devnode(device);
  if (devnode == nullptr) return std::nullopt;
  return std::string(devnode);
}

// The candidate for a device whose ancestors include a USB interface of a USB device.
std::optional<UdevCandidate> candidate_of(udev_device* usb_interface, const char* device_class,
                                          std::optional<std::string> device_file) {
  // The parent is borrowed: libudev ties it to the child's lifetime, so it must not be put in a
  // UdevPtr or unreferenced.
  udev_device* usb_device = udev_device_get_parent_with_subsystem_devtype(usb_interface, "usb", "usb_device");
  if (usb_device == nullptr) return std::nullopt;
  return UdevCandidate{
      .device_class = device_class,
      .device_file = std::move(device_file),
      .usb_interface = facts_of(usb_interface, {"bInterfaceNumber"}),
      .usb_device = facts_of(usb_device, {"idVendor", "idProduct", "serial", "product"}),
  };
}

bool accessible_file(const std::string& path) { return ::access(path.c_str(), R_OK | W_OK) == 0; }

// Every device of one subsystem (optionally one devtype), in udev's order.
template <typename Visit>
Status for_each_device(udev* context, const char* subsystem, const char* devtype, Visit visit) {
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context));
  if (!enumerate) return fail(enumeration_error(last_os_error_text()));
  udev_enumerate_add_match_subsystem(enumerate.get(), subsystem);
  if (devtype != nullptr) udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", devtype);
  // libudev returns a negative errno value here, hence the sign change before it is turned into
  // text.
  if (const int error = udev_enumerate_scan_devices(enumerate.get()); error < 0) {
    return fail(enumeration_error(os_error_text(-error)));
  }
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    // The list holds only sysfs paths, so each device is opened anew and released at the end of
    // its turn; visit must copy whatever it wants to keep.
    UdevPtr<udev_device> device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
    if (device) visit(device.get());  // a device gone since the scan is skipped
  }
  return ok_status();
}

}  // namespace

std::optional<UsbDeviceNode> programmer_node_of(const UdevCandidate& candidate,
                                                const std::function<bool(const std::string&)>& accessible) {
  const auto& device = candidate.usb_device;
  // Comparing in lower case accepts either spelling of the hexadecimal ids. A missing id reads as
  // empty and fails the match, so other makers' devices leave here before their files are tested
  // for access.
  if (text::ascii_lowercase(device.attribute("idVendor")) != "16c0" ||
      text::ascii_lowercase(device.attribute("idProduct")) != "05df") {
    return std::nullopt;
  }
  const std::string number = text::ascii_uppercase(candidate.usb_interface.attribute("bInterfaceNumber"));
  // Without an interface number no instance id can be formed, so the candidate is dropped.
  if (number.empty()) return std::nullopt;

  UsbDeviceNode node;
  // Interface number "03" with sysfs name "1-2:1.3" gives "USB\VID_16C0&PID_05DF&MI_03\1-2:1.3".
  node.instance_id = "USB\\VID_16C0&PID_05DF&MI_" + number + "\\" + candidate.usb_interface.sysname;
  node.device_class = candidate.device_class;
  const std::string product = device.attribute("product");
  node.display_name = (product.empty() ? std::string("Pelk Programmer") : product) +
                      (candidate.device_file ? " (" + *candidate.device_file + ")" : std::string());
  // The && binds tighter than the ?:, so a candidate without a device file is "ERROR" and
  // accessible is not called for it.
  node.node_status = candidate.device_file && accessible(*candidate.device_file) ? "OK" : "ERROR";
  node.usb_serial = usb_serial_of_device_id("USB\\VID_16C0&PID_05DF\\" + device.attribute("serial"));
  // Only tty candidates carry a port; the other classes leave it empty even though they may have a
  // device file.
  if (candidate.device_class == "Ports") node.port = candidate.device_file;
  return node;
}

Result<std::vector<UsbDeviceNode>> UdevNodeSource::list_nodes() {
  UdevPtr<udev> context(udev_new());
  if (!context) return fail(enumeration_error(last_os_error_text()));
  std::vector<UdevCandidate> candidates;

  // Serial and HID interfaces show up as device files below the interface.
  for (const auto& [subsystem, device_class] : {std::pair{"tty", "Ports"}, std::pair{"hidraw", "HIDClass"}}) {
    PELK_TRY_STATUS(for_each_device(context.get(), subsystem, nullptr, [&](udev_device* device) {
      // Ttys and hidraws that do not hang below a USB interface, such as virtual consoles, have no
      // such parent and are skipped.
      udev_device* usb_interface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
      if (usb_interface == nullptr) return;
      if (auto candidate = candidate_of(usb_interface, device_class, devnode_of(device))) {
        candidates.push_back(std::move(*candidate));
      }
    }));
  }
  // Interface 3 has no device file of its own: the USB device file decides its status.
  PELK_TRY_STATUS(for_each_device(context.get(), "usb", "usb_interface", [&](udev_device* usb_interface) {
    const char* number = udev_device_get_sysattr_value(usb_interface, "bInterfaceNumber");
    // sysfs writes the number as two digits, so the text compared is "03", not "3". The null test
    // has to come first, since a std::string must not be built from null.
    if (number == nullptr || std::string(number) != "03") return;
    udev_device* usb_device = udev_device_get_parent_with_subsystem_devtype(usb_interface, "usb", "usb_device");
    if (usb_device == nullptr) return;
    // The device file is taken from the parent USB device, while the facts still come from the
    // interface itself.
    if (auto candidate = candidate_of(usb_interface, "USBDevice", devnode_of(usb_device))) {
      candidates.push_back(std::move(*candidate));
    }
  }));

  std::vector<UsbDeviceNode> nodes;
  for (const auto& candidate : candidates) {
    if (auto node = programmer_node_of(candidate, accessible_file)) nodes.push_back(std::move(*node));
  }
  return nodes;
}

std::unique_ptr<DeviceNodeSource> make_platform_node_source() { return std::make_unique<UdevNodeSource>(); }

}  // namespace pelk
