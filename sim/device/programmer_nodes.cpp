/*
 * Describes the simulated programmer's serial interface and publishes a list of such nodes as
 * JSON. serial_node fills in what differs from run to run and leaves the rest at the struct's
 * defaults; write_programmer_nodes converts each node and swaps the finished file into place.
 */
#include "sim/device/programmer_nodes.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace pelk::sim::device {

ProgrammerNode serial_node(const std::string& tty_path, const std::string& serial, long process_id) {
  ProgrammerNode node;
  node.path = tty_path;
  node.serial = serial;
  node.instance_id = "USB\\VID_16C0&PID_05DF&MI_01\\SIM-" + std::to_string(process_id);
  node.display_name = "Pelk Programmer (" + tty_path + ")";
  return node;
}

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// file.
nlohmann::ordered_json programmer_node_to_json(const ProgrammerNode& node) {
  nlohmann::ordered_json json;
  json["kind"] = node.kind;
  json["path"] = node.path;
  json["vendorId"] = node.vendor_id;
  json["productId"] = node.product_id;
  json["interface"] = node.interface;
  json["serial"] = node.serial;
  json["instanceId"] = node.instance_id;
  json["deviceClass"] = node.device_class;
  json["displayName"] = node.display_name;
  json["status"] = node.status;
  json["usbSerial"] = node.serial;
  json["port"] = node.path;
  return json;
}

Result<void> write_programmer_nodes(const std::filesystem::path& file, const std::vector<ProgrammerNode>& nodes) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& node : nodes) array.push_back(programmer_node_to_json(node));

  // The suffix goes after the whole name, so nodes.json becomes nodes.json.tmp in the same
  // directory, which keeps the rename within one directory.
  auto temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << array.dump(2) << '\n';
    // Closing flushes the buffer, so a late write error shows in the check below, before the old
    // file is replaced.
    out.close();
    if (!out) return fail("cannot write " + temporary.string() + ": " + std::strerror(errno));
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) return fail("cannot replace " + file.string() + ": " + error.message());
  return {};
}

}  // namespace pelk::sim::device
