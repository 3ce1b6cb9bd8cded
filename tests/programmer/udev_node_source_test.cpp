// What the udev facts of one device file or interface become as a discovery node, and how
// discovery then lists the programmer built from them.

#include "programmer/linux/udev_node_source.hpp"

#include <gtest/gtest.h>

#include "programmer/discovery.hpp"
#include "programmer/linux/libusb_bulk_link.hpp"

namespace pelk {
namespace {

// Facts as udev would give them for one interface of the programmer at port 1-2. The USB device
// part is the same for every call; tests that need other vendor, product or serial facts change
// the result afterwards.
UdevCandidate candidate(std::string device_class, std::optional<std::string> file, std::string interface_number,
                        std::string interface_sysname) {
  // The interface number is passed on as text, the way sysfs shows it, so a test can also use
  // hexadecimal digits such as "0a".
  return UdevCandidate{
      .device_class = std::move(device_class),
      .device_file = std::move(file),
      .usb_interface = {std::move(interface_sysname), {{"bInterfaceNumber", std::move(interface_number)}}},
      .usb_device = {"1-2",
                     {{"idVendor", "16c0"}, {"idProduct", "05df"}, {"serial", "pelk-0123456789abcdef01234567"},
                      {"product", "Pelk Programmer"}}},
  };
}

// Replaces the check of the device file's permissions, so that results do not depend on the rights
// of the user running the tests.
bool everything_accessible(const std::string&) { return true; }

TEST(UdevNodes, BuildWindowsShapedNodesThatDiscoveryReads) {
  const auto tty = programmer_node_of(candidate("Ports", "/dev/ttyACM0", "01", "1-2:1.1"), everything_accessible);
  ASSERT_TRUE(tty.has_value());
  // The id is put together from upper-case vendor and product ids, the interface number and the
  // interface's sysfs name: 16c0 becomes VID_16C0, and 1-2:1.1 follows the last backslash.
  EXPECT_EQ(tty->instance_id, "USB\\VID_16C0&PID_05DF&MI_01\\1-2:1.1");
  EXPECT_EQ(tty->display_name, "Pelk Programmer (/dev/ttyACM0)");
  EXPECT_EQ(tty->usb_serial, "pelk-0123456789abcdef01234567");
  EXPECT_EQ(tty->port, "/dev/ttyACM0");
  EXPECT_EQ(tty->node_status, "OK");

  const auto hid = programmer_node_of(candidate("HIDClass", "/dev/hidraw3", "00", "1-2:1.0"), everything_accessible);
  const auto bulk = programmer_node_of(candidate("USBDevice", "/dev/bus/usb/001/007", "03", "1-2:1.3"),
                                       [](const std::string&) { return false; });
  ASSERT_TRUE(hid && bulk);
  // Only the serial interface has a port; the hidraw path is not reported as one.
  EXPECT_EQ(hid->port, std::nullopt);
  EXPECT_EQ(bulk->node_status, "ERROR");  // no access without the udev rule

  // A source that hands out prepared nodes, so that discovery runs without any real device.
  class Nodes final : public DeviceNodeSource {
   public:
    std::vector<UsbDeviceNode> nodes;
    Result<std::vector<UsbDeviceNode>> list_nodes() override { return nodes; }
  } source;
  // Given in the reverse of the order expected below, which shows that discovery sorts the records
  // itself and does not keep the source's order.
  source.nodes = {*bulk, *hid, *tty};
  auto records = enumerate_programmers(source);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[0].endpoint, "/dev/ttyACM0");
  EXPECT_EQ((*records)[1].endpoint, "avrdoper");
  EXPECT_EQ((*records)[2].endpoint, "avrdoper-usb");
  EXPECT_EQ((*records)[2].state, "error");
  for (const auto& record : *records) EXPECT_EQ(record.serial_number, "pelk-0123456789abcdef01234567");
}

TEST(UdevNodes, OtherDevicesAndIncompleteFactsGiveNoNode) {
  auto other = candidate("Ports", "/dev/ttyACM1", "01", "3-1:1.1");
  // Serial and product name still match the programmer, so the differing product id alone must
  // rule the device out.
  other.usb_device.attributes["idProduct"] = "05dc";
  EXPECT_FALSE(programmer_node_of(other, everything_accessible).has_value());

  auto no_number = candidate("HIDClass", "/dev/hidraw0", "", "3-1:1.0");
  // Removes the attribute itself, so no interface number can be looked up and no id can be built.
  no_number.usb_interface.attributes.clear();
  EXPECT_FALSE(programmer_node_of(no_number, everything_accessible).has_value());

  // Unlike the interface number, a serial and a device file may be missing: a node still results,
  // and only its fields show the gap.
  auto no_serial = candidate("HIDClass", std::nullopt, "0a", "3-1:1.10");
  no_serial.usb_device.attributes.erase("serial");
  const auto node = programmer_node_of(no_serial, everything_accessible);
  ASSERT_TRUE(node.has_value());
  // The hexadecimal digit is raised to upper case as well, 0a to MI_0A.
  EXPECT_EQ(node->instance_id, "USB\\VID_16C0&PID_05DF&MI_0A\\3-1:1.10");
  EXPECT_EQ(node->usb_serial, std::nullopt);   // discovery falls back to the id's last part
  EXPECT_EQ(node->node_status, "ERROR");       // no device file to open
}

TEST(UdevNodes, TheBulkInterfaceIsFoundAgainByItsDiscoveryId) {
  const auto bulk = programmer_node_of(candidate("USBDevice", "/dev/bus/usb/001/007", "03", "1-2.4:1.3"),
                                       everything_accessible);
  ASSERT_TRUE(bulk.has_value());
  // The arguments repeat parts of the sysfs name 1-2.4:1.3, which reads as bus 1, port chain 2.4,
  // configuration 1, interface 3.
  const std::string path = bulk_interface_match_path(1, "2.4", 1);
  EXPECT_NE(path.find(normalise_interface_id(bulk->instance_id)), std::string::npos) << path;
  // A programmer plugged in at port 2 must not be taken for the one behind it at 2.4.
  EXPECT_EQ(path.find(normalise_interface_id("USB\\VID_16C0&PID_05DF&MI_03\\1-2:1.3")), std::string::npos);
  EXPECT_NE(path.find(normalise_interface_id("")), std::string::npos);  // an empty id takes the first
}

}  // namespace
}  // namespace pelk
