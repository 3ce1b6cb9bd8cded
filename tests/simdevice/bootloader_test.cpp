// The programmer's two personalities during a firmware update: the application firmware's
// ENTER_BOOTLOADER and READ_APP_VERSION, and the bootloader's command set.

#include <gtest/gtest.h>

#include "device_test_support.hpp"
#include "sim/device/application_firmware.hpp"
#include "sim/device/bootloader_firmware.hpp"
#include "sim/device/device_engine.hpp"

namespace pelk::sim::device {
namespace {

using testing::Bytes;
using testing::hex;

// Sizes and addresses travel high byte first: 0x00000200 becomes 00 00 02 00.
Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// Puts a two-byte length, high byte first, before the data: 256 bytes are announced as 01 00. The
// length is not limited here, so tests can also build chunks that are too long.
Bytes chunk_command(const Bytes& bytes) {
  Bytes data{static_cast<std::uint8_t>(bytes.size() >> 8), static_cast<std::uint8_t>(bytes.size())};
  data.insert(data.end(), bytes.begin(), bytes.end());
  return data;
}

// A successful bootloader reply is status 0 followed by the data, without the command byte that
// the application firmware puts first.
Bytes ok_with(const Bytes& data) {
  Bytes body{0x00};
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

const Bytes kGuard(kBootloaderEntryGuard.begin(), kBootloaderEntryGuard.end());

class SimDeviceBootloaderTest : public ::testing::Test {
 protected:
  // Loads from the store that the engine works on, so it shows what the last command saved.
  SimState state() { return store.load().value(); }
  void enter_bootloader() {
    // The reply still has the application's form, command byte and then status, because the switch
    // happens after the answer.
    ASSERT_EQ(host.command(0x07, kGuard), hex("07 00"));
    ASSERT_TRUE(state().programmer.bootloader);
  }
  /// Writes `image` at the start of the application area and reads it back.
  void flash_image(const Bytes& image) {
    // The order is fixed: 0x10 opens programming mode with the image size, 0x06 sets the address,
    // then 0x13 sends the data. The address is sent once, since each chunk moves it on by its own
    // length.
    ASSERT_EQ(host.command(0x10, be32(static_cast<std::uint32_t>(image.size()))), hex("00"));
    ASSERT_EQ(host.command(0x06, be32(kApplicationBase)), hex("00"));
    // Chunks hold at most 256 bytes; an image of 600 goes out as 256, 256 and 88.
    for (std::size_t at = 0; at < image.size(); at += 256) {
      const Bytes chunk(image.begin() + static_cast<std::ptrdiff_t>(at),
                        image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + 256)));
      ASSERT_EQ(host.command(0x13, chunk_command(chunk)), hex("00"));
    }
  }

  // Declaration order is construction order: the engine needs the store and the host needs the
  // engine.
  MemoryStateStore store{testing::test_state()};
  DeviceEngine engine{store};
  testing::TestHost host{engine};
};

TEST_F(SimDeviceBootloaderTest, TheApplicationAnswersInEchoFormAndFailsTheBootloaderHandshake) {
  const auto sign_on = host.command(0x01);
  ASSERT_TRUE(sign_on);
  EXPECT_EQ(sign_on->front(), 0x01);  // not a bootloader's status 0
  // The reply is the command byte, status 0 and then the version text with no terminator.
  auto version = hex("03 00");
  const auto image = text("APP 1.2.3-build");
  version.insert(version.end(), image.begin(), image.end());
  EXPECT_EQ(host.command(0x03, hex("B7")), version);
}

TEST_F(SimDeviceBootloaderTest, EnterBootloaderNeedsTheGuard) {
  EXPECT_EQ(host.command(0x07, hex("00 00")), hex("07 C0"));
  // The first guard byte alone is refused too, so a matching prefix is not enough.
  EXPECT_EQ(host.command(0x07, {kGuard[0]}), hex("07 C0"));
  EXPECT_FALSE(state().programmer.bootloader);
  EXPECT_TRUE(host.last_output().events.empty());
}

TEST_F(SimDeviceBootloaderTest, EnterBootloaderAnswersThenRestartsIntoTheBootloader) {
  enter_bootloader();
  // The event is what tells the surroundings of the engine to restart, and `reenumerates` says
  // that the device drops off the bus and returns.
  ASSERT_EQ(host.last_output().events, std::vector{DeviceEvent::enter_bootloader});
  EXPECT_TRUE(host.last_output().reenumerates);
  EXPECT_EQ(host.command(0x01), ok_with(text("PELK_BL")));
  EXPECT_EQ(host.command(0x1C), ok_with(text(kDefaultBootloaderVersion)));
  EXPECT_EQ(host.command(0x03, hex("B7")), hex("C9"));  // the bootloader knows no such command
}

TEST_F(SimDeviceBootloaderTest, BareEnterBootloaderReplyKnob) {
  // One knob strips the echoed command byte from the reply, the other suppresses the new
  // enumeration.
  testing::set_device_knobs(store, {{"bareEnterBootloaderReply", true}, {"noReenumeration", true}});
  EXPECT_EQ(host.command(0x07, kGuard), hex("00"));
  EXPECT_FALSE(host.last_output().reenumerates);
}

TEST_F(SimDeviceBootloaderTest, WritesReadsBackAndStartsTheNewApplication) {
  enter_bootloader();
  Bytes image(600, 0x00);
  // Multiplying by 13 gives neighbouring bytes different values, so a read that is off by some
  // bytes would show up.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
  const auto version = text("APP 1.4.0-rc");
  // The version text sits in the middle of the image, across no chunk border, and ends at the zero
  // byte set below; starting the application must bring it out again.
  std::copy(version.begin(), version.end(), image.begin() + 300);
  image[300 + version.size()] = 0x00;
  flash_image(image);

  // One address serves three reads, since each read moves it on: 256 bytes up to offset 512, 88
  // (0x58) up to the end at 600, then a single byte behind the image.
  ASSERT_EQ(host.command(0x06, be32(kApplicationBase + 256)), hex("00"));
  EXPECT_EQ(host.command(0x14, hex("01 00")),
            ok_with(Bytes(image.begin() + 256, image.begin() + 512)));
  EXPECT_EQ(host.command(0x14, hex("00 58")), ok_with(Bytes(image.begin() + 512, image.end())));
  EXPECT_EQ(host.command(0x14, hex("00 01")), ok_with(hex("FF")));  // erased beyond the image

  // Argument 01 closes programming mode with the image marked complete, and 0x1D then starts it;
  // the version is taken over on this path.
  EXPECT_EQ(host.command(0x11, hex("01")), hex("00"));
  EXPECT_EQ(host.command(0x1D), hex("00"));
  EXPECT_EQ(host.last_output().events, std::vector{DeviceEvent::start_application});
  EXPECT_FALSE(state().programmer.bootloader);
  EXPECT_EQ(state().programmer.application_image, "APP 1.4.0-rc");
  EXPECT_EQ(Bytes(engine.bootloader().image().begin(), engine.bootloader().image().begin() + 600), image);
  EXPECT_EQ(host.command(0x01)->front(), 0x01);  // the application answers again
}

TEST_F(SimDeviceBootloaderTest, AnIncompleteImageKeepsTheOldVersion) {
  enter_bootloader();
  auto image = text("APP 9.9.9");
  flash_image(image);
  // With argument 00 the image counts as incomplete. The start still succeeds, but the recorded
  // version stays the old one.
  EXPECT_EQ(host.command(0x11, hex("00")), hex("00"));
  EXPECT_EQ(host.command(0x1D), hex("00"));
  EXPECT_EQ(state().programmer.application_image, "APP 1.2.3-build");
}

TEST_F(SimDeviceBootloaderTest, VersionAfterStartKnobWins) {
  enter_bootloader();
  // The knob is set after entering the bootloader and must win over the "APP 2.0.0" that the image
  // really contains.
  testing::set_device_knobs(store, {{"versionAfterStart", "APP 0.0.1"}});
  flash_image(text("APP 2.0.0"));
  EXPECT_EQ(host.command(0x11, hex("01")), hex("00"));
  EXPECT_EQ(host.command(0x1D), hex("00"));
  EXPECT_EQ(state().programmer.application_image, "APP 0.0.1");
}

TEST_F(SimDeviceBootloaderTest, FaultKnobsHitTheChunkThatCoversTheirAddress) {
  enter_bootloader();
  // Offset 300 lies in the second chunk (256 to 511), so the first succeeds and the second answers
  // the chosen status 0x42.
  testing::set_device_knobs(store, {{"failAtAddress", {{"address", kApplicationBase + 300}, {"status", 0x42}}},
                                    {"corruptReadAt", kApplicationBase + 5}});
  ASSERT_EQ(host.command(0x10, be32(512)), hex("00"));
  ASSERT_EQ(host.command(0x06, be32(kApplicationBase)), hex("00"));
  EXPECT_EQ(host.command(0x13, chunk_command(Bytes(256, 0x00))), hex("00"));
  EXPECT_EQ(host.command(0x13, chunk_command(Bytes(256, 0x00))), hex("42"));

  // The writes moved the address, so it is set back to the base before reading. The corrupted byte
  // at offset 5 then reads 0xFF instead of 0x00.
  ASSERT_EQ(host.command(0x06, be32(kApplicationBase)), hex("00"));
  auto expected = Bytes(8, 0x00);
  expected[5] = 0xFF;
  EXPECT_EQ(host.command(0x14, hex("00 08")), ok_with(expected));
}

TEST_F(SimDeviceBootloaderTest, OutOfRangeAndMalformedCommandsAreRefused) {
  enter_bootloader();
  EXPECT_EQ(host.command(0x13, chunk_command(Bytes(4, 0))), hex("C0"));  // not in programming mode
  EXPECT_EQ(host.command(0x10, be32(0)), hex("C0"));
  EXPECT_EQ(host.command(0x10, be32(kApplicationSize + 1)), hex("C0"));
  // A size equal to the whole application area is the largest accepted; 0 and one byte more were
  // refused above.
  ASSERT_EQ(host.command(0x10, be32(kApplicationSize)), hex("00"));
  // Valid addresses run from the base up to, but not including, base plus size, so both neighbours
  // of that range are tried.
  EXPECT_EQ(host.command(0x06, be32(kApplicationBase - 1)), hex("C0"));
  EXPECT_EQ(host.command(0x06, be32(kApplicationBase + kApplicationSize)), hex("C0"));
  // This address is valid, but two bytes remain behind it, so the four-byte chunk below must be
  // refused as a whole.
  ASSERT_EQ(host.command(0x06, be32(kApplicationBase + kApplicationSize - 2)), hex("00"));
  EXPECT_EQ(host.command(0x13, chunk_command(Bytes(4, 0))), hex("C0"));  // past the end
  EXPECT_EQ(host.command(0x13, chunk_command(Bytes(257, 0))), hex("C0"));
  EXPECT_EQ(host.command(0x13, hex("00 04 00 00")), hex("C0"));  // 2 of 4 bytes
  // A read of zero bytes counts as malformed, while an unknown command gets the different status
  // C9.
  EXPECT_EQ(host.command(0x14, hex("00 00")), hex("C0"));
  EXPECT_EQ(host.command(0x42), hex("C9"));
}

TEST_F(SimDeviceBootloaderTest, RefusalKnobUsesTheBootloaderForm) {
  enter_bootloader();
  // The knob is keyed by the command byte as hexadecimal text, and the bootloader sends the chosen
  // status alone, without echoing 1C.
  testing::set_device_knobs(store, {{"status", {{"1C", 0x05}}}});
  EXPECT_EQ(host.command(0x1C), hex("05"));
}

}  // namespace
}  // namespace pelk::sim::device
