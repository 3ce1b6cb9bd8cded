#pragma once
// The file through which the simulated programmer shows up in the back end's discovery
// (the back end reads the file named by PELK_DEVICE_NODES on every enumeration). It holds a
// JSON array with one object per USB interface node:
//   {"kind":"serial","path":"/dev/pts/7","vendorId":"16C0","productId":"05DF","interface":1,
//    "serial":"pelk-…","instanceId":"USB\\VID_16C0&PID_05DF&MI_01\\SIM-4242",
//    "deviceClass":"Ports","displayName":"Pelk Programmer (/dev/pts/7)","status":"OK",
//    "usbSerial":"pelk-…","port":"/dev/pts/7"}
// The last five keys repeat the first ones in the names the back end's node reader uses.
// An empty array means the programmer is unplugged.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace pelk::sim::device {

/// One USB interface of the programmer as discovery would find it.
struct ProgrammerNode {
  std::string kind = "serial";  // "serial": path is a tty
  std::string path;
  std::string vendor_id = "16C0";
  std::string product_id = "05DF";
  int interface = 1;
  std::string serial;       // the programmer's USB serial number
  std::string instance_id;  // unique per interface and simulator process
  std::string device_class = "Ports";
  std::string display_name;
  std::string status = "OK";
};

/// The node of the simulator's serial interface (interface 1).
ProgrammerNode serial_node(const std::string& tty_path, const std::string& serial, long process_id);

nlohmann::ordered_json programmer_node_to_json(const ProgrammerNode& node);

/// Replaces `file` with the array of `nodes` (written beside it, then renamed over it, so a
/// reader never sees half a file).
Result<void> write_programmer_nodes(const std::filesystem::path& file, const std::vector<ProgrammerNode>& nodes);

}  // namespace pelk::sim::device
