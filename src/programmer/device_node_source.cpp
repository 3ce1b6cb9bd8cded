/*
 * Turns JSON text into device nodes and chooses where discovery gets its nodes from. The file
 * source reads its path afresh on each call, hands the text to the parser and wraps a failure in
 * the enumeration error text. The parser settles the outer shape first, then reads the nodes in
 * file order; the first bad node fails the whole list, so a caller never gets a partial one.
 */
#include "programmer/device_node_source.hpp"

#include <cstdlib>

#include "common/bounded_json.hpp"
#include "common/file_io.hpp"
#include "common/json_value.hpp"

namespace pelk {
namespace {

// Absent and null both succeed with an empty optional; a value of another type fails with the key
// in front of the reason.
Result<std::optional<std::string>> optional_text(const Json& node, const char* key) {
  const auto found = node.find(key);
  if (found == node.end() || found->is_null()) return std::optional<std::string>();
  auto text = json_value::as_string(*found);
  if (!text) return fail(std::string(key) + ": " + text.error());
  return std::optional<std::string>(std::move(text).value());
}

Result<UsbDeviceNode> read_node(const Json& value, std::size_t index) {
  // The index counts from 0, and each layer adds its own prefix, so a bad port in the second node
  // reads "node 1: port: …".
  const std::string where = "node " + std::to_string(index) + ": ";
  if (!value.is_object()) return fail(where + json_value::invalid_type(value, "a node object"));
  UsbDeviceNode node;
  const auto id = value.find("instanceId");
  if (id == value.end()) return fail(where + "missing field `instanceId`");
  auto id_text = json_value::as_string(*id);
  if (!id_text) return fail(where + "instanceId: " + id_text.error());
  node.instance_id = std::move(id_text).value();
  struct Field {
    const char* key;
    // A pointer to member lets one loop fill four fields under the same rule.
    std::optional<std::string> UsbDeviceNode::*member;
  };
  for (const Field field : {Field{"deviceClass", &UsbDeviceNode::device_class},
                            Field{"displayName", &UsbDeviceNode::display_name},
                            Field{"usbSerial", &UsbDeviceNode::usb_serial},
                            Field{"port", &UsbDeviceNode::port}}) {
    auto text = optional_text(value, field.key);
    if (!text) return fail(where + text.error());
    node.*field.member = std::move(text).value();
  }
  auto status = optional_text(value, "status");
  if (!status) return fail(where + status.error());
  // Assigned only when a text is present, so an absent or null status keeps the struct's "OK".
  if (*status) node.node_status = **status;
  return node;
}

}  // namespace

std::string enumeration_error(std::string_view reason) {
  return "无法枚举 Windows 设备：" + std::string(reason);
}

Result<std::vector<UsbDeviceNode>> parse_device_nodes(std::string_view json_text) {
  auto bounded = parse_bounded_json(json_text);
  if (!bounded) return fail("the device node file is not valid JSON");
  if (bounded->too_deep) return fail(kNestingTooDeep);
  const Json& document = bounded->value;
  // Points into the parsed document without copying it, so `bounded` has to stay alive until the
  // loop is done.
  const Json* list = &document;
  if (document.is_object()) {
    const auto nodes = document.find("nodes");
    if (nodes == document.end()) return fail("missing field `nodes`");
    list = &*nodes;
  }
  if (!list->is_array()) return fail(json_value::invalid_type(*list, "a sequence of nodes"));
  std::vector<UsbDeviceNode> nodes;
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto node = read_node((*list)[i], i);
    if (!node) return std::move(node).take_error();
    nodes.push_back(std::move(node).value());
  }
  return nodes;
}

Result<std::vector<UsbDeviceNode>> JsonFileNodeSource::list_nodes() {
  const auto text = read_file(path_);
  if (!text) return fail(enumeration_error("cannot read " + path_));
  auto nodes = parse_device_nodes(*text);
  if (!nodes) return fail(enumeration_error(path_ + ": " + nodes.error()));
  return nodes;
}

std::unique_ptr<DeviceNodeSource> make_device_node_source() {
  const char* path = std::getenv(device_nodes_variable);
  // An empty variable counts as unset; otherwise it would select a file with no name.
  if (path != nullptr && path[0] != '\0') return std::make_unique<JsonFileNodeSource>(path);
  return make_platform_node_source();
}

}  // namespace pelk
