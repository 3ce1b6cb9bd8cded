#pragma once
// The programmer's bootloader and the application firmware's bootloader entry, spoken over
// the bulk link of its WinUSB interface (interface 3) in STK500v2 frames.
//
// A link and its sequence counter belong to one thread (the firmware update's worker); every
// call blocks it. Nothing here takes a lock or retries.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "programmer/direct_link.hpp"

namespace pelk {

namespace bootloader_command_byte {
inline constexpr std::uint8_t kSignOn = 0x01;
inline constexpr std::uint8_t kReadAppVersion = 0x03;
inline constexpr std::uint8_t kLoadAddress = 0x06;
inline constexpr std::uint8_t kEnterBootloader = 0x07;
inline constexpr std::uint8_t kEnterProgmode = 0x10;
inline constexpr std::uint8_t kLeaveProgmode = 0x11;
inline constexpr std::uint8_t kProgramFlash = 0x13;
inline constexpr std::uint8_t kReadFlash = 0x14;
inline constexpr std::uint8_t kReadVersion = 0x1C;
inline constexpr std::uint8_t kStartApp = 0x1D;
}  // namespace bootloader_command_byte

/// The application firmware's parameter number of its version text (READ_APP_VERSION data).
inline constexpr std::uint8_t kApplicationVersionParameter = 0xB7;
/// Reads of one exchange before it gives up on a reply with its sequence number.
inline constexpr int kBootloaderReadsPerCommand = 8;

/// The accepted reply: the first body byte and the rest of the body.
struct BootloaderReply {
  std::uint8_t status = 0;
  Bytes data;
};

/// Opens the WinUSB link of a programmer id (the platform's open_winusb_interface, or a
/// test's stand-in).
using WinUsbOpener = std::function<Result<std::unique_ptr<DirectLink>>(std::string_view programmer_id)>;

/// What a successful handshake hands on: the bootloader's version, the still open link and
/// its counter (2 after SIGN_ON and READ_VERSION).
struct BootloaderSession {
  std::string version;
  std::unique_ptr<DirectLink> link;
  std::uint8_t sequence = 0;
};

/// One exchange: adds 1 to `sequence` (255 wraps to 0), sends the frame once and reads until a
/// frame with that sequence number arrives; bytes before 0x1B, incomplete or damaged frames
/// wait for more bytes, frames of another sequence are dropped. The reply is paired by its
/// sequence alone. After 8 reads without it: "等待 Bootloader 响应超时（命令 0x{CC}）"; a
/// write or read error of the link ends the exchange with its own text.
Result<BootloaderReply> bootloader_command(DirectLink& link, std::uint8_t& sequence, std::uint8_t command,
                                           std::span<const std::uint8_t> data);

/// Opens a link, sends SIGN_ON and READ_VERSION and answers the session. Errors: the open's
/// text, the exchange texts, "Bootloader SIGN_ON 失败（状态 0x{SS}）",
/// "Bootloader READ_VERSION 失败（状态 0x{SS}）", "Bootloader 返回的版本为空". The running
/// application firmware fails the SIGN_ON test (its reply echoes 0x01 first).
Result<BootloaderSession> bootloader_handshake(const WinUsbOpener& open, std::string_view programmer_id);

/// Asks the application firmware to restart into its bootloader (ENTER_BOOTLOADER with the
/// guard) and closes the link. Refused: "设备拒绝进入 Bootloader（状态 0x{SS}）".
Status request_bootloader_mode(const WinUsbOpener& open, std::string_view programmer_id);

/// The application firmware's version (READ_APP_VERSION), normalised to major.minor.patch.
/// Errors: the open and exchange texts, "烧录器未返回有效的应用固件信息",
/// "烧录器返回的应用固件版本无效".
Result<std::string> query_application_version(const WinUsbOpener& open, std::string_view programmer_id);

/// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);

}  // namespace pelk
