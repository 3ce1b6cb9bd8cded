// The in-process HID and bulk transports: report and transfer framing, and the bulk
// interface leaving and rejoining the bus when the programmer restarts.

#include "sim/device/fake_transports.hpp"

#include <gtest/gtest.h>

#include "device_test_support.hpp"
#include "sim/device/application_firmware.hpp"

namespace pelk::sim::device {
namespace {

using testing::Bytes;
using testing::hex;

// Checks how frames travel through the simulated HID and bulk transports. On HID, a frame is cut
// into reports that start with an id and a payload count and are filled up with zeros; the
// transport gathers payloads until a frame is complete, passes it to the engine and queues the
// answer as input reports. On bulk, bytes pass through an outgoing and an incoming pipe on an
// opened handle. A restart of the programmer ends that handle, so the host has to open the
// interface again before it can go on.
Bytes padded(Bytes bytes, std::size_t size) {
  bytes.resize(size, 0x00);
  return bytes;
}

// An id 1 report carries up to 13 payload bytes and an id 2 report up to 29, each after two header
// bytes. The cutter uses id 2 while at least 14 bytes remain, so 45 splits into 29 + 16 and 42
// into 29 + 13, one on each side of that limit.
TEST(SimDeviceHidReports, CutFramesAsTheHostDoes) {
  // The 7-byte read request: one 15-byte report with id 1.
  EXPECT_EQ(cut_into_hid_reports(hex("1B 01 00 01 0E A0 B5"), kHidSmallReport, kHidLargeReport),
            std::vector<Bytes>{padded(hex("01 07 1B 01 00 01 0E A0 B5"), 15)});
  // The 16-byte write request: one 31-byte report with id 2.
  const auto write = hex("1B 01 00 0A 0E A1 01 00 01 01 00 10 27 F4 01 7C 16");
  // Guards the premise of the checks below: 17 bytes are too many for id 1, so one id 2 report
  // must hold them all.
  ASSERT_EQ(write.size(), 17U);
  const auto reports = cut_into_hid_reports(write, kHidSmallReport, kHidLargeReport);
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].size(), 31U);
  EXPECT_EQ(reports[0][0], 2);
  EXPECT_EQ(reports[0][1], 17);
  // 45 bytes: 29 with id 2, then 16 (still 14 or more) with id 2, nothing left for id 1.
  const auto long_reports = cut_into_hid_reports(Bytes(45, 0xAA), kHidSmallReport, kHidLargeReport);
  ASSERT_EQ(long_reports.size(), 2U);
  EXPECT_EQ(long_reports[0][1], 29);
  EXPECT_EQ(long_reports[1][0], 2);
  EXPECT_EQ(long_reports[1][1], 16);
  // 42 bytes: 29 with id 2, then 13 with id 1.
  const auto split = cut_into_hid_reports(Bytes(42, 0xAA), kHidSmallReport, kHidLargeReport);
  ASSERT_EQ(split.size(), 2U);
  EXPECT_EQ(split[1][0], 1);
  EXPECT_EQ(split[1][1], 13);
}

// The transport works on the same engine and store as the test, so knobs set in the store shape
// the reports that are read back.
class SimDeviceHidTest : public ::testing::Test {
 protected:
  MemoryStateStore store{testing::test_state()};
  DeviceEngine engine{store};
  FakeHidTransport hid{engine};

  // Drains the queue until a read comes back empty, keeping only the counted payload of each
  // report. The zero padding is dropped, so callers can compare the result with a frame.
  Bytes read_payloads() {
    Bytes all;
    for (auto r = hid.read(); !r.empty(); r = hid.read()) {
      EXPECT_EQ(r.size(), kHidInputReport);
      // The id decides how large the count may be, although each input report has the same full
      // length.
      const std::size_t limit = r[0] == 1 ? kHidSmallPayload : kHidLargePayload;
      EXPECT_LE(r[1], limit);
      all.insert(all.end(), r.begin() + 2, r.begin() + 2 + r[1]);
    }
    return all;
  }
};

// The 7 in the second byte tells the transport where the frame ends; the padding after it must not
// reach the engine as data.
TEST_F(SimDeviceHidTest, AnswersTheHandlerReadInInputReports) {
  ASSERT_TRUE(hid.write(padded(hex("01 07 1B 01 00 01 0E A0 B5"), 15)));
  EXPECT_EQ(hid.pending_reports(), 1U);  // 17 bytes fit one id-2 report
  EXPECT_EQ(read_payloads(), hex("1B 01 00 0B 0E A0 00 01 00 01 01 00 10 27 F4 01 7C"));
  EXPECT_TRUE(hid.read().empty());  // nothing more: a time-out
}

// The 17-byte frame is sent as 5 + 12 bytes. The first report holds just the frame header, so no
// answer may be queued until the second one completes the body and checksum.
TEST_F(SimDeviceHidTest, AFrameSpreadOverReportsIsAssembled) {
  const auto frame = hex("1B 01 00 0A 0E A1 01 00 01 01 00 10 27 F4 01 7C 16");
  ASSERT_TRUE(hid.write(padded(Bytes{0x01, 0x05, frame[0], frame[1], frame[2], frame[3], frame[4]}, 15)));
  EXPECT_EQ(hid.pending_reports(), 0U);
  Bytes rest{0x01, static_cast<std::uint8_t>(frame.size() - 5)};
  rest.insert(rest.end(), frame.begin() + 5, frame.end());
  ASSERT_TRUE(hid.write(padded(rest, 15)));
  EXPECT_EQ(read_payloads(), hex("1B 01 00 02 0E A1 00 B7"));
}

// The count must fit the id, the length must match the id, and the id must be known; a single byte
// has no count at all. None of these may leave an answer waiting.
TEST_F(SimDeviceHidTest, MalformedOutputReportsAreRefused) {
  EXPECT_FALSE(hid.write(padded(hex("01 0E"), 15)));     // id 1 carries at most 13
  EXPECT_FALSE(hid.write(padded(hex("02 1E"), 31)));     // id 2 carries at most 29
  EXPECT_FALSE(hid.write(padded(hex("01 07"), 31)));     // id 1 is 15 bytes long
  EXPECT_FALSE(hid.write(padded(hex("03 01 1B"), 15)));  // no such report
  EXPECT_FALSE(hid.write(hex("01")));
  EXPECT_EQ(hid.pending_reports(), 0U);
}

// Pieces are not merged again: 17 bytes in pieces of 5 give 5, 5, 5 and 2, so four reports,
// although one id 2 report could hold them all.
TEST_F(SimDeviceHidTest, SplitRepliesBecomeSeparateReports) {
  testing::set_device_knobs(store, {{"splitReplies", 5}});
  ASSERT_TRUE(hid.write(padded(hex("01 07 1B 01 00 01 0E A0 B5"), 15)));
  EXPECT_EQ(hid.pending_reports(), 4U);
  EXPECT_EQ(read_payloads(), hex("1B 01 00 0B 0E A0 00 01 00 01 01 00 10 27 F4 01 7C"));
}

// The serial comes from the programmer's state, while the ids and the product name are fixed.
TEST(SimDeviceHidInfo, NamesTheProgrammer) {
  SimProgrammer programmer;
  const auto info = hid_device_info(programmer);
  EXPECT_EQ(info.vendor_id, 0x16C0);
  EXPECT_EQ(info.product_id, 0x05DF);
  EXPECT_EQ(info.usage_page, 0xFF00);
  EXPECT_EQ(info.product, "Pelk Programmer");
  EXPECT_EQ(info.serial, programmer.serial);
}

class SimDeviceBulkTest : public ::testing::Test {
 protected:
  MemoryStateStore store{testing::test_state()};
  DeviceEngine engine{store};
  FakeBulkTransport bulk{engine};
  // The bytes that must follow command 07 for the programmer to restart into its bootloader.
  const Bytes guard{kBootloaderEntryGuard.begin(), kBootloaderEntryGuard.end()};

  // Command 07 followed by the guard, framed with sequence 1.
  Bytes enter_bootloader_frame() {
    Bytes body{0x07};
    body.insert(body.end(), guard.begin(), guard.end());
    return testing::frame(1, body);
  }
};

// Endpoint 0x04 is the outgoing pipe and 0x84 the incoming one; in USB, bit 7 of the address marks
// the direction towards the host. A read with nothing queued times out, both before the request
// and after the answer is used up.
TEST_F(SimDeviceBulkTest, CarriesFramesOverTheTwoPipes) {
  const auto handle = bulk.open();
  ASSERT_TRUE(handle);
  EXPECT_EQ(bulk.read(*handle, 0x84, 1024).status, BulkStatus::timeout);
  EXPECT_EQ(bulk.write(*handle, 0x04, hex("1B 01 00 01 0E A0 B5")).status, BulkStatus::ok);
  // A short read must not lose the rest: 10 of the 17 bytes come now and the remaining 7 with the
  // next read.
  const auto first = bulk.read(*handle, 0x84, 10);
  const auto second = bulk.read(*handle, 0x84, 1024);
  ASSERT_EQ(first.status, BulkStatus::ok);
  ASSERT_EQ(second.status, BulkStatus::ok);
  Bytes all = first.data;
  all.insert(all.end(), second.data.begin(), second.data.end());
  EXPECT_EQ(first.data.size(), 10U);
  EXPECT_EQ(all, hex("1B 01 00 0B 0E A0 00 01 00 01 01 00 10 27 F4 01 7C"));
  EXPECT_EQ(bulk.read(*handle, 0x84, 1024).status, BulkStatus::timeout);
}

// Both endpoints exist, but each is used in the wrong direction.
TEST_F(SimDeviceBulkTest, WrongEndpointsAreRefused) {
  const auto handle = bulk.open();
  EXPECT_EQ(bulk.write(*handle, 0x84, hex("1B 01 00 01 0E A0 B5")).status, BulkStatus::invalid_endpoint);
  EXPECT_EQ(bulk.read(*handle, 0x04, 1024).status, BulkStatus::invalid_endpoint);
}

// The restart waits until the host has read the answer to command 07. Otherwise the host would
// lose the confirmation along with the device.
TEST_F(SimDeviceBulkTest, TheProgrammerRejoinsTheBusAfterItsRestart) {
  const auto application = bulk.open();
  const auto first_id = bulk.instance_id();
  ASSERT_EQ(bulk.write(*application, 0x04, enter_bootloader_frame()).status, BulkStatus::ok);
  EXPECT_TRUE(bulk.present());
  EXPECT_EQ(bulk.enumeration(), 1U);  // the answer is still to be read

  // Taking the last answer bytes triggers the restart: the enumeration count rises, the instance
  // id changes, and the old handle reports no device for reads and writes alike.
  const auto answer = bulk.read(*application, 0x84, 1024);
  ASSERT_EQ(answer.status, BulkStatus::ok);
  EXPECT_EQ(testing::single_frame(answer.data)->body, hex("07 00"));
  EXPECT_EQ(bulk.enumeration(), 2U);
  EXPECT_NE(bulk.instance_id(), first_id);
  EXPECT_EQ(bulk.read(*application, 0x84, 1024).status, BulkStatus::no_device);
  EXPECT_EQ(bulk.write(*application, 0x04, hex("1B 02 00 01 0E 01 15")).status, BulkStatus::no_device);

  // Only a newly opened handle reaches the bootloader. Its answer begins with the status 00 and
  // does not repeat the command byte, unlike the application's answers.
  const auto bootloader = bulk.open();
  ASSERT_TRUE(bootloader);
  ASSERT_EQ(bulk.write(*bootloader, 0x04, testing::frame(1, hex("1C"))).status, BulkStatus::ok);
  const auto version = bulk.read(*bootloader, 0x84, 1024);
  EXPECT_EQ(testing::single_frame(version.data)->body, hex("00 31 2E 30 2E 30"));  // "1.0.0"
}

// The restart still happens after the answer is read, but the device stays absent and cannot be
// opened until reconnect is called. That return counts as the second enumeration.
TEST_F(SimDeviceBulkTest, NoReenumerationKeepsTheDeviceAwayUntilReconnected) {
  testing::set_device_knobs(store, {{"noReenumeration", true}});
  const auto application = bulk.open();
  ASSERT_EQ(bulk.write(*application, 0x04, enter_bootloader_frame()).status, BulkStatus::ok);
  ASSERT_EQ(bulk.read(*application, 0x84, 1024).status, BulkStatus::ok);
  EXPECT_FALSE(bulk.present());
  EXPECT_FALSE(bulk.open());
  bulk.reconnect();
  EXPECT_TRUE(bulk.present());
  EXPECT_EQ(bulk.enumeration(), 2U);
  EXPECT_TRUE(bulk.open());
}

// Holds for the first enumeration; the id is different after a restart. The vendor and product
// numbers match those of the HID interface.
TEST_F(SimDeviceBulkTest, InstanceIdNamesTheBulkInterface) {
  EXPECT_EQ(bulk.instance_id(), "USB\\VID_16C0&PID_05DF&MI_03\\SIM0001");
}

}  // namespace
}  // namespace pelk::sim::device
