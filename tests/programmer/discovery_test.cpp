// Discovery: which nodes become which records, their order and de-duplication, the COM port
// and serial number rules, the lookup by id, and the PELK_DEVICE_NODES file format.

#include "programmer/discovery.hpp"

#include <gtest/gtest.h>

#include "programmer/discovery_serials.hpp"

namespace pelk {
namespace {

// Gives back the same stored outcome, nodes or an error, on each call, so one source can serve
// several lookups in a test.
class FakeNodeSource final : public DeviceNodeSource {
 public:
  explicit FakeNodeSource(Result<std::vector<UsbDeviceNode>> nodes) : nodes_(std::move(nodes)) {}
  Result<std::vector<UsbDeviceNode>> list_nodes() override { return nodes_; }

 private:
  Result<std::vector<UsbDeviceNode>> nodes_;
};

// Fills in a healthy node without a port of its own, so a COM port has to be found in the name or
// the id. Tests for a Linux port build the node by hand.
UsbDeviceNode node(std::string id, std::optional<std::string> device_class, std::optional<std::string> name = {},
                   std::optional<std::string> serial = {}, std::string status = "OK") {
  return UsbDeviceNode{.instance_id = std::move(id), .device_class = std::move(device_class),
                       .display_name = std::move(name), .node_status = std::move(status),
                       .usb_serial = std::move(serial), .port = std::nullopt};
}

const std::string serial_a = "pelk-0123456789abcdef01234567";

// One programmer with its three interfaces and the composite parent, in an order that the
// sort has to change.
std::vector<UsbDeviceNode> one_programmer() {
  // The ids carry interface 00 for HID, 01 for serial and 03 for WinUSB. Sorting by id would put
  // HID first, so the expected order of serial, HID, WinUSB shows that the transport comes before
  // the id.
  return {node("USB\\VID_16C0&PID_05DF&MI_03\\6&ABC&0&0003", "USBDevice", "Pelk WinUSB", serial_a),
          node("USB\\VID_16C0&PID_05DF\\" + serial_a, "USB", "USB Composite Device", serial_a),
          node("USB\\VID_16C0&PID_05DF&MI_00\\6&ABC&0&0000", "HIDClass", "USB Input Device", serial_a),
          node("USB\\VID_16C0&PID_05DF&MI_01\\6&ABC&0&0001", "Ports", "USB Serial Device (COM5)", serial_a)};
}

// Four nodes give three records, because the composite parent is not an interface. Only the serial
// record has a port and a baud rate; the other two have fixed endpoint names. The serial number is
// the one from the USB descriptor field: the ids end in text such as 6&ABC&0&0000, which would be
// used without it.
TEST(Discovery, OneProgrammerGivesSerialHidWinusbWithTheCompositeSerial) {
  FakeNodeSource source(one_programmer());
  auto records = enumerate_programmers(source);
  ASSERT_TRUE(records.ok()) << records.error();
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[0].transport, "serial");
  EXPECT_EQ((*records)[0].endpoint, "COM5");
  EXPECT_EQ((*records)[0].port, "COM5");
  EXPECT_EQ((*records)[0].baud_rate, 115200u);
  EXPECT_EQ((*records)[1].transport, "hid");
  EXPECT_EQ((*records)[1].endpoint, "avrdoper");
  EXPECT_EQ((*records)[1].port, std::nullopt);
  EXPECT_EQ((*records)[1].baud_rate, std::nullopt);
  EXPECT_EQ((*records)[2].transport, "winusb");
  EXPECT_EQ((*records)[2].endpoint, "avrdoper-usb");
  for (const auto& record : *records) {
    EXPECT_EQ(record.serial_number, serial_a);
    EXPECT_EQ(record.state, "available");
    EXPECT_EQ(record.firmware_version, "unknown");
    EXPECT_EQ(record.name, "Pelk Programmer");
  }
}

// HID and WinUSB endpoints are the same fixed names for any programmer, so the second programmer's
// records count as duplicates and the first one's stay. The serial ports differ and both remain.
// COM5 comes before COM12, which plain text order of the endpoints would reverse.
TEST(Discovery, TwoProgrammersKeepBothSerialPortsButOneHidAndOneWinusb) {
  auto nodes = one_programmer();
  const std::string serial_b = "pelk-fedcba9876543210fedcba98";
  nodes.push_back(node("USB\\VID_16C0&PID_05DF&MI_01\\6&DEF&0&0001", "Ports", "USB Serial Device (COM12)", serial_b));
  nodes.push_back(node("USB\\VID_16C0&PID_05DF&MI_00\\6&DEF&0&0000", "HIDClass", "USB Input Device", serial_b));
  nodes.push_back(node("USB\\VID_16C0&PID_05DF&MI_03\\6&DEF&0&0003", "USBDevice", "Pelk WinUSB", serial_b));
  FakeNodeSource source(nodes);
  auto records = enumerate_programmers(source);
  ASSERT_TRUE(records.ok());
  std::vector<std::string> seen;
  // One string per record lets a single comparison check the number of records, their order and
  // which programmer each belongs to.
  for (const auto& record : *records) seen.push_back(record.transport + " " + record.endpoint + " " + record.serial_number);
  EXPECT_EQ(seen, (std::vector<std::string>{"serial COM5 " + serial_a, "serial COM12 " + serial_b,
                                            "hid avrdoper " + serial_a, "winusb avrdoper-usb " + serial_a}));
}

// One node and the record expected from it. With no transport the remaining expectations are not
// looked at, so such rows leave them empty.
struct NodeCase {
  // Shown with a failed check, to tell which row it was.
  const char* what;
  UsbDeviceNode node;
  std::optional<std::string> transport;  // none: the node yields nothing
  std::string endpoint;
  std::string serial;
  std::string state;
};

class ListInterfaces : public testing::TestWithParam<NodeCase> {};

TEST_P(ListInterfaces, MapsTheNode) {
  const auto& c = GetParam();
  const auto record = list_programmer_interfaces(c.node);
  if (!c.transport) {
    EXPECT_FALSE(record.has_value()) << c.what;
    // Leaves before the record is dereferenced, since there is none for such a node.
    return;
  }
  ASSERT_TRUE(record.has_value()) << c.what;
  EXPECT_EQ(record->transport, *c.transport) << c.what;
  EXPECT_EQ(record->endpoint, c.endpoint) << c.what;
  EXPECT_EQ(record->serial_number, c.serial) << c.what;
  EXPECT_EQ(record->state, c.state) << c.what;
  // The record's id is the node's instance id with its case unchanged; find_programmer_by_id
  // relies on that for its exact comparison.
  EXPECT_EQ(record->id, c.node.instance_id) << c.what;
}

// The rows cover the ways a node is recognised: by the interface number in its id when the class
// is absent, or by its class when the id has no interface number. A serial node also needs a port,
// from the node itself, its name or its id, or it yields nothing. In the COM7 row the id's last
// component serves twice, as the port and as the fallback serial number. A node with a problem is
// still listed, in state "error", rather than dropped.
INSTANTIATE_TEST_SUITE_P(
    Nodes, ListInterfaces,
    testing::Values(
        NodeCase{"friendly name ends in (COM12)", node("USB\\VID_16C0&PID_05DF&MI_01\\X", "Ports", "Serial (COM12)"),
                 "serial", "COM12", "X", "available"},
        NodeCase{"COMMUNICATIONS PORT (COM3): the name's first COM has no digits, the id has none",
                 node("USB\\VID_16C0&PID_05DF&MI_01\\X", "Ports", "Communications Port (COM3)"), std::nullopt, "", "", ""},
        NodeCase{"port found in the instance id", node("USB\\VID_16C0&PID_05DF&MI_01\\COM7", "Ports", "Serial"),
                 "serial", "COM7", "COM7", "available"},
        NodeCase{"serial node without any port", node("USB\\VID_16C0&PID_05DF&MI_01\\X", std::nullopt, std::nullopt),
                 std::nullopt, "", "", ""},
        NodeCase{"Linux tty: the node's device file is the port",
                 UsbDeviceNode{.instance_id = "USB\\VID_16C0&PID_05DF&MI_01\\1-2:1.1", .device_class = "Ports",
                               .display_name = "Pelk Programmer (/dev/ttyACM0)", .node_status = "OK",
                               .usb_serial = serial_a, .port = "/dev/ttyACM0"},
                 "serial", "/dev/ttyACM0", serial_a, "available"},
        NodeCase{"lower-case id is recognised, serial keeps its case",
                 node("usb\\vid_16c0&pid_05df&mi_00\\7&abc", std::nullopt), "hid", "avrdoper", "7&abc", "available"},
        NodeCase{"class alone decides: HIDClass", node("USB\\VID_16C0&PID_05DF\\Y", "hidclass"), "hid", "avrdoper",
                 "Y", "available"},
        NodeCase{"class alone decides: USBDevice", node("USB\\VID_16C0&PID_05DF\\Y", "USBDevice"), "winusb",
                 "avrdoper-usb", "Y", "available"},
        NodeCase{"a problem node is listed in state error",
                 node("USB\\VID_16C0&PID_05DF&MI_03\\Z", std::nullopt, std::nullopt, std::nullopt, "ERROR"), "winusb",
                 "avrdoper-usb", "Z", "error"},
        NodeCase{"blank USB serial falls back to the id's last component",
                 node("USB\\VID_16C0&PID_05DF&MI_00\\6&AB&0", "HIDClass", std::nullopt, std::string("  ")), "hid",
                 "avrdoper", "6&AB&0", "available"},
        NodeCase{"USB serial is used untrimmed", node("USB\\VID_16C0&PID_05DF&MI_00\\6", "HIDClass", {}, std::string(" s1 ")),
                 "hid", "avrdoper", " s1 ", "available"},
        NodeCase{"composite parent yields nothing", node("USB\\VID_16C0&PID_05DF\\S", "USB"), std::nullopt, "", "", ""},
        NodeCase{"not an USB id", node("HID\\VID_16C0&PID_05DF&MI_00\\7", "HIDClass"), std::nullopt, "", "", ""},
        NodeCase{"another product", node("USB\\VID_16C0&PID_05DC&MI_00\\7", "HIDClass"), std::nullopt, "", "", ""}));

// The search stops at the first "COM" in any case, wherever it stands, and takes the digits right
// after it. In "COMMUNICATIONS PORT (COM3)" that first match is followed by "M", so the result is
// none and the later COM3 is not tried. Digits are copied as text: "xCOM0042y" gives COM0042 with
// its zeros, and "com12" comes out in upper case.
TEST(Discovery, ExtractComPortLooksAtTheFirstComOnly) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"USB Serial Device (COM5)", "COM5"}, {"com12", "COM12"}, {"(COM3)", "COM3"},
      {"COMMUNICATIONS PORT (COM3)", std::nullopt}, {"COM", std::nullopt}, {"", std::nullopt},
      {"xCOM0042y", "COM0042"}};
  for (const auto& [text, port] : cases) EXPECT_EQ(extract_com_port(text), port) << text;
}

// Only an id of the form USB, this vendor and product, then the last component holds the serial
// number. With &MI_01 the component belongs to an interface, so 6&1 must not pass for a serial.
// Blanks around the serial are removed here and a blank one counts as none, whereas
// list_programmer_interfaces uses a given USB serial untrimmed.
TEST(Discovery, UsbSerialComesOnlyFromTheCompositeDeviceId) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"USB\\VID_16C0&PID_05DF\\pelk-1", "pelk-1"},
      {"usb\\vid_16c0&pid_05df\\ abc ", "abc"},
      {"USB\\VID_16C0&PID_05DF&MI_01\\6&1", std::nullopt},
      {"USB\\VID_16C0&PID_05DF\\  ", std::nullopt},
      {"USB\\VID_16C0&PID_05DC\\x", std::nullopt},
      {"HID\\VID_16C0&PID_05DF\\x", std::nullopt},
      {"USB\\VID_16C0&PID_05DF", std::nullopt}};
  for (const auto& [id, serial] : cases) EXPECT_EQ(usb_serial_of_device_id(id), serial) << id;
}

// The lookup has a lasting effect besides its result: it stores the serial number under the
// record's endpoint. The endpoint "avrdoper" is the same for any programmer, so the remembered
// serial is what tells them apart later.
TEST(Discovery, FindByIdIsCaseSensitiveAndRemembersTheSerial) {
  FakeNodeSource source(one_programmer());
  auto found = find_programmer_by_id(source, "USB\\VID_16C0&PID_05DF&MI_00\\6&ABC&0&0000");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->transport, "hid");
  EXPECT_EQ(remembered_programmer_serial("avrdoper"), serial_a);

  // The same id in lower case would be recognised as a programmer's node, but the lookup compares
  // ids exactly and reports the device as gone.
  auto other_case = find_programmer_by_id(source, "usb\\vid_16c0&pid_05df&mi_00\\6&abc&0&0000");
  ASSERT_FALSE(other_case.ok());
  EXPECT_EQ(other_case.error(), "设备已断开或未找到");
}

// enumeration_error has already put the prefix in front of "boom". The listing and the lookup must
// hand the text on as it is, or the prefix would appear twice. The lookup must also not turn the
// failure into "not found".
TEST(Discovery, EnumerationErrorsPassThroughUnchanged) {
  FakeNodeSource source(fail(enumeration_error("boom")));
  auto records = enumerate_programmers(source);
  ASSERT_FALSE(records.ok());
  EXPECT_EQ(records.error(), "无法枚举 Windows 设备：boom");
  auto found = find_programmer_by_id(source, "x");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "无法枚举 Windows 设备：boom");
}

TEST(DeviceNodeFile, ReadsNodesFromAnArrayOrANodesObject) {
  // In a raw string the two backslashes reach the parser as a JSON escape for one. The node leaves
  // out its status, has a null serial number and carries an unknown field, so one text covers the
  // default, the null and the ignored field.
  const std::string node_text =
      R"js({"instanceId":"USB\\VID_16C0&PID_05DF&MI_01\\SIM-1","deviceClass":"Ports",)js"
      R"js("displayName":"Pelk Programmer (/dev/pts/4)","usbSerial":null,"port":"/dev/pts/4","extra":1})js";
  auto from_object = parse_device_nodes(R"({"nodes":[)" + node_text + "]}");
  ASSERT_TRUE(from_object.ok()) << from_object.error();
  auto from_array = parse_device_nodes("[" + node_text + "]");
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  // Both shapes of the file must give equal nodes, so the checks below need to look at just one of
  // them.
  EXPECT_EQ(*from_object, *from_array);
  ASSERT_EQ(from_object->size(), 1u);
  const auto& n = from_object->front();
  EXPECT_EQ(n.instance_id, "USB\\VID_16C0&PID_05DF&MI_01\\SIM-1");
  EXPECT_EQ(n.node_status, "OK");
  EXPECT_EQ(n.usb_serial, std::nullopt);
  EXPECT_EQ(n.port, "/dev/pts/4");
}

// One bad node refuses the whole file: in the last case node 0 is good, yet the result is an error
// about node 1. Nodes are numbered from zero in the texts. An object without "nodes" is valid JSON
// and gets its own message, apart from the one for unreadable text.
TEST(DeviceNodeFile, RefusesMalformedFiles) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "the device node file is not valid JSON"},
      {"{", "the device node file is not valid JSON"},
      {"{}", "missing field `nodes`"},
      {"7", "invalid type: integer `7`, expected a sequence of nodes"},
      {"[1]", "node 0: invalid type: integer `1`, expected a node object"},
      {R"([{"deviceClass":"Ports"}])", "node 0: missing field `instanceId`"},
      {R"([{"instanceId":"a"},{"instanceId":"b","port":5}])", "node 1: port: invalid type: integer `5`, expected a string"}};
  for (const auto& [text, message] : cases) {
    auto nodes = parse_device_nodes(text);
    ASSERT_FALSE(nodes.ok()) << text;
    EXPECT_EQ(nodes.error(), message) << text;
  }
}

// Creating the source does not report the missing file; list_nodes does, with the same prefix as
// other enumeration failures, so callers need no special case.
TEST(DeviceNodeFile, AMissingFileIsAnEnumerationError) {
  JsonFileNodeSource source("/nonexistent/pelk-nodes.json");
  auto nodes = source.list_nodes();
  ASSERT_FALSE(nodes.ok());
  EXPECT_TRUE(nodes.error().starts_with("无法枚举 Windows 设备：")) << nodes.error();
}

}  // namespace
}  // namespace pelk
