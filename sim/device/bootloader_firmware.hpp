#pragma once
// The programmer's resident bootloader, which rewrites the application firmware. It answers
// [status, data...] without echoing the command byte (so the host pairs answers by sequence
// number alone). Numbers in command data are big-endian.
//
//   0x01 SIGN_ON                      -> 00 "PELK_BL"
//   0x1C READ_VERSION                 -> 00 version text
//   0x10 ENTER_PROGMODE  u32 length   -> 00; the application area is erased
//   0x06 LOAD_ADDRESS    u32 address  -> 00; READ/PROGRAM continue from it
//   0x13 PROGRAM_FLASH   u16 n, bytes -> 00
//   0x14 READ_FLASH      u16 n        -> 00 n bytes
//   0x11 LEAVE_PROGMODE  01|00        -> 00; 01 marks the image complete
//   0x1D START_APP                    -> 00; then the application starts (a restart)
// Anything refused answers C0; an unknown command C9.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/device/device_command.hpp"
#include "sim/device/stk500_frame.hpp"

namespace pelk::sim::device {

/// The application area of the programmer's flash.
inline constexpr std::uint32_t kApplicationBase = 0x0800C000;
inline constexpr std::uint32_t kApplicationSize = 0x74000;  // up to 0x0807FFFF
/// Largest chunk PROGRAM_FLASH and READ_FLASH move.
inline constexpr std::size_t kMaxChunk = 256;
/// The bootloader's version text unless programmer.extra["bootloaderVersion"] names another.
inline constexpr char kDefaultBootloaderVersion[] = "1.0.0";

namespace bootloader_cmd {
inline constexpr std::uint8_t kSignOn = 0x01;
inline constexpr std::uint8_t kLoadAddress = 0x06;
inline constexpr std::uint8_t kEnterProgmode = 0x10;
inline constexpr std::uint8_t kLeaveProgmode = 0x11;
inline constexpr std::uint8_t kProgramFlash = 0x13;
inline constexpr std::uint8_t kReadFlash = 0x14;
inline constexpr std::uint8_t kReadVersion = 0x1C;
inline constexpr std::uint8_t kStartApp = 0x1D;
}  // namespace bootloader_cmd

class BootloaderFirmware {
 public:
  BootloaderFirmware();

  Response handle(const Frame& request, CommandContext& context);

  /// A restart: programming mode left. The flash (the image) keeps its contents.
  void reset();

  /// The application area as the bootloader has written it (0xFF where nothing was written).
  const std::vector<std::uint8_t>& image() const { return image_; }
  /// True after LEAVE_PROGMODE 01 (the host wrote and read back the whole image).
  bool image_complete() const { return image_complete_; }

 private:
  Response enter_progmode(const Frame& request);
  Response load_address(const Frame& request);
  Response program_flash(const Frame& request, const CommandContext& context);
  Response read_flash(const Frame& request, const CommandContext& context);
  Response start_application(CommandContext& context);
  /// The version text of the application in the image: the first "APP " followed by a digit,
  /// up to the first byte that is not printable ASCII; empty when there is none.
  std::string version_in_image() const;

  bool progmode_ = false;
  bool image_complete_ = false;
  std::uint32_t address_ = kApplicationBase;
  std::vector<std::uint8_t> image_;
};

}  // namespace pelk::sim::device
