/*
 * Turns raw USB device nodes into programmer records, one per usable interface, and looks records
 * up by id. A node passes an id filter and is classified by its interface number or device class;
 * the records are then sorted by transport and thinned of repeats. A lookup runs that whole
 * enumeration again, so it sees only the records that survive it, and it notes the serial number
 * of the one it returns.
 */
#include "programmer/discovery.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "programmer/discovery_serials.hpp"
#include "programmer/programmer_info.hpp"

namespace pelk {
namespace {

constexpr std::string_view filter_text = "VID_16C0&PID_05DF";

std::string ascii_upper(std::string_view text) { return text::ascii_uppercase(text); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Yields at least one part, even for empty text, so callers may index the first. The views point
// into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

int transport_rank(std::string_view transport) {
  if (transport == "serial") return 0;
  if (transport == "hid") return 1;
  return 2;
}

// Serial nodes: the device file the node names, else "COMn" from its name or its id.
std::optional<std::string> serial_port_of(const UsbDeviceNode& node) {
  if (node.port && !node.port->empty()) return node.port;
  if (auto port = extract_com_port(node.display_name.value_or(""))) return port;
  return extract_com_port(node.instance_id);
}

// The record's serial number: the USB serial when not blank, else the id's last component.
std::string serial_number_of(const UsbDeviceNode& node) {
  // Trimming only decides whether the serial is blank; the value itself is returned untrimmed.
  if (node.usb_serial && !text::trim_white_space(*node.usb_serial).empty()) return *node.usb_serial;
  const auto slash = node.instance_id.rfind('\\');
  return slash == std::string::npos ? node.instance_id : node.instance_id.substr(slash + 1);
}

}  // namespace

std::optional<std::string> extract_com_port(std::string_view text) {
  const std::string upper = ascii_upper(text);
  const auto at = upper.find("COM");
  if (at == std::string::npos) return std::nullopt;
  std::size_t end = at + 3;
  while (end < upper.size() && upper[end] >= '0' && upper[end] <= '9') ++end;
  // At least one digit is required: "usb (com12)" gives "COM12", while "COM port" gives none.
  if (end == at + 3) return std::nullopt;
  return upper.substr(at, end - at);
}

std::optional<std::string> usb_serial_of_device_id(std::string_view device_id) {
  const auto components = split(device_id, '\\');
  if (components.size() < 3 || ascii_upper(components[0]) != "USB") return std::nullopt;
  bool vid = false;
  bool pid = false;
  // The order of VID and PID does not matter, and further parts such as a revision are ignored.
  for (const auto part : split(components[1], '&')) {
    const std::string upper = ascii_upper(part);
    if (upper.starts_with("MI_")) return std::nullopt;  // one interface of a composite device
    vid = vid || upper == "VID_16C0";
    pid = pid || upper == "PID_05DF";
  }
  const auto serial = text::trim_white_space(components[2]);
  if (!vid || !pid || serial.empty()) return std::nullopt;
  return std::string(serial);
}

std::optional<ProgrammerDevice> list_programmer_interfaces(const UsbDeviceNode& node) {
  const std::string upper_id = ascii_upper(node.instance_id);
  if (!upper_id.starts_with("USB\\") || !contains(upper_id, filter_text)) return std::nullopt;
  const std::string upper_class = ascii_upper(node.device_class.value_or(""));

  ProgrammerDevice device;
  // The serial test comes first, so a node of class PORTS is serial whatever its interface number.
  // The class lets a node through whose id has no MI_ part; a node that matches by neither, such
  // as the composite parent, gives no record.
  if (contains(upper_id, "&MI_01") || upper_class == "PORTS") {
    auto port = serial_port_of(node);
    if (!port) return std::nullopt;
    device.transport = "serial";
    // The endpoint is copied before the port is moved from.
    device.endpoint = *port;
    device.port = std::move(port);
    device.baud_rate = 115200;
  } else if (contains(upper_id, "&MI_00") || upper_class == "HIDCLASS") {
    device.transport = "hid";
    device.endpoint = "avrdoper";
  } else if (contains(upper_id, "&MI_03") || upper_class == "USBDEVICE") {
    device.transport = "winusb";
    device.endpoint = "avrdoper-usb";
  } else {
    return std::nullopt;
  }
  // Kept exactly as the node gives it, because the lookup compares ids byte for byte.
  device.id = node.instance_id;
  device.serial_number = serial_number_of(node);
  device.state = node.node_status == "OK" ? "available" : "error";
  return device;
}

Result<std::vector<ProgrammerDevice>> enumerate_programmers(DeviceNodeSource& source) {
  auto nodes = source.list_nodes();
  if (!nodes) return std::move(nodes).take_error();
  std::vector<ProgrammerDevice> records;
  for (const auto& node : *nodes) {
    // Sources filter already; the id test here keeps a loose source from adding strangers.
    if (!contains(ascii_upper(node.instance_id), filter_text)) continue;
    if (auto record = list_programmer_interfaces(node)) records.push_back(std::move(*record));
  }
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return transport_rank(a.transport) < transport_rank(b.transport);
  });
  // Only neighbours are compared, and the sort has put equal transports side by side. HID records
  // share one fixed endpoint, so just the first of them stays; serial records on COM3, COM4, COM3
  // all stay, as no two neighbours match.
  const auto last = std::unique(records.begin(), records.end(), [](const auto& kept, const auto& next) {
    return kept.transport == next.transport && kept.endpoint == next.endpoint;
  });
  records.erase(last, records.end());
  return records;
}

Result<std::vector<ProgrammerDevice>> enumerate_programmers() {
  const auto source = make_device_node_source();
  return enumerate_programmers(*source);
}

Result<ProgrammerDevice> find_programmer_by_id(DeviceNodeSource& source, std::string_view id) {
  auto records = enumerate_programmers(source);
  if (!records) return std::move(records).take_error();
  for (auto& record : *records) {
    if (record.id != id) continue;
    // Only the record handed out is remembered, under its endpoint; a failed lookup changes
    // nothing in the map.
    remember_programmer_serial(record);
    return std::move(record);
  }
  return fail("设备已断开或未找到");
}

Result<ProgrammerDevice> find_programmer_by_id(std::string_view id) {
  const auto source = make_device_node_source();
  return find_programmer_by_id(*source, id);
}

}  // namespace pelk
