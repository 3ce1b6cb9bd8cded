/*
 * Carries out request and reply exchanges with the programmer in its bootloader and in its
 * application firmware. Each public operation opens a link, starts a sequence counter at 0 and
 * sends its commands through one shared exchange routine, which collects bytes until the matching
 * frame is complete. The two firmwares answer differently: the bootloader puts its status first,
 * while the application firmware echoes the command and puts the status second. The handshake
 * hands its link and counter on to the caller; the other operations close the link when they
 * return.
 */
#include "updates/bootloader_protocol.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "common/text.hpp"
#include "programmer/programmer_info.hpp"
#include "programmer/stk500v2_frame.hpp"
#include "updates/bootloader_entry_guard.hpp"

namespace pelk {
namespace {

std::string hex2(std::uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

enum class Scan { need_more, found };

// Takes frames off the front of `buffer` until one carries `sequence` or more bytes are
// needed. A frame that is complete by its size field but does not parse (damaged checksum,
// empty body) loses its start byte, so that the frame behind it is found; frames of another
// sequence are dropped whole. Frames already buffered are examined before the next read.
Scan take_reply(Bytes& buffer, std::uint8_t sequence, Stk500Frame& reply) {
  while (true) {
    // When no start byte is present, find answers the end and the whole buffer is dropped as
    // noise.
    buffer.erase(buffer.begin(), std::find(buffer.begin(), buffer.end(), stk500_start));
    if (buffer.size() < stk500_overhead) return Scan::need_more;
    // The size field is big-endian and counts the body alone: bytes 0x01 0x02 mean 258, so the
    // frame is complete at 258 plus the overhead.
    const std::size_t body_size = (std::size_t{buffer[2]} << 8) | buffer[3];
    if (buffer.size() < body_size + stk500_overhead) return Scan::need_more;
    auto frame = parse_stk500_frame(buffer);
    if (!frame) {
      // Only one byte goes, because the size field of a damaged frame may be wrong too and
      // skipping by it could swallow a good frame.
      buffer.erase(buffer.begin());
      continue;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(frame->frame_length));
    // The frame is already off the buffer here, so each pass removes at least one byte and the
    // loop ends.
    if (frame->sequence != sequence) continue;
    reply = std::move(*frame);
    return Scan::found;
  }
}

// The text of the application firmware's reply after its status byte, normalised.
std::string trimmed_version_text(std::span<const std::uint8_t> bytes) {
  std::string_view text;
  // The view used for trimming points into this string, so it must outlive the trimming; the
  // return makes a copy.
  const std::string decoded = lossy_utf8(bytes);
  text = decoded;
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return std::string(text::trim_white_space(text));
}

}  // namespace

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text::is_valid_utf8(raw)) return std::string(raw);
  std::string text;
  // Well-formed text has returned above unchanged; this loop rebuilds the rest one code point at a
  // time, moving on by the bytes each decoding consumed.
  for (std::size_t at = 0; at < raw.size();) {
    const auto decoded = text::decode_utf8(raw.substr(at));
    text::append_utf8(text, decoded.code_point);
    at += decoded.length;
  }
  return text;
}

Result<BootloaderReply> bootloader_command(DirectLink& link, std::uint8_t& sequence, std::uint8_t command,
                                           std::span<const std::uint8_t> data) {
  // The counter moves before anything can fail and is not set back, so a late reply to a failed
  // command does not match the next one.
  sequence = static_cast<std::uint8_t>(sequence + 1);
  auto frame = build_stk500_frame(sequence, command, data);
  if (!frame) return std::move(frame).take_error();
  PELK_TRY_STATUS(link.write(*frame));

  // The buffer lives for one exchange: bytes left behind the accepted frame are discarded with it.
  Bytes buffer;
  // The limit counts reads, not frames: a reply split over three reads uses three of the eight,
  // and so do three reads that bring only frames of other sequences.
  for (int reads = 0; reads < kBootloaderReadsPerCommand; ++reads) {
    auto received = link.read();
    if (!received) return std::move(received).take_error();
    buffer.insert(buffer.end(), received->begin(), received->end());
    Stk500Frame reply;
    if (take_reply(buffer, sequence, reply) == Scan::found) {
      // The frame's "command" is the first body byte: the bootloader's status.
      return BootloaderReply{reply.command, std::move(reply.data)};
    }
  }
  return fail("等待 Bootloader 响应超时（命令 0x" + hex2(command) + "）");
}

Result<BootloaderSession> bootloader_handshake(const WinUsbOpener& open, std::string_view programmer_id) {
  auto link = open(programmer_id);
  if (!link) return std::move(link).take_error();
  std::uint8_t sequence = 0;

  auto sign_on = bootloader_command(**link, sequence, bootloader_command_byte::kSignOn, {});
  if (!sign_on) return std::move(sign_on).take_error();
  if (sign_on->status != 0) return fail("Bootloader SIGN_ON 失败（状态 0x" + hex2(sign_on->status) + "）");

  auto version = bootloader_command(**link, sequence, bootloader_command_byte::kReadVersion, {});
  if (!version) return std::move(version).take_error();
  if (version->status != 0) return fail("Bootloader READ_VERSION 失败（状态 0x" + hex2(version->status) + "）");
  std::string text = trimmed_version_text(version->data);
  // A reply holding only NULs or blanks trims to nothing and counts as no version.
  if (text.empty()) return fail("Bootloader 返回的版本为空");
  // Moving the link into the session keeps it open for the caller; on the error returns above it
  // is closed with the local pointer.
  return BootloaderSession{std::move(text), std::move(*link), sequence};
}

Status request_bootloader_mode(const WinUsbOpener& open, std::string_view programmer_id) {
  auto link = open(programmer_id);
  if (!link) return std::move(link).take_error();
  std::uint8_t sequence = 0;
  auto reply = bootloader_command(**link, sequence, bootloader_command_byte::kEnterBootloader, kBootloaderEntryGuard);
  if (!reply) return std::move(reply).take_error();
  // Two forms of acceptance are known: a body starting with 00, or the echoed command followed by
  // 00. So 07 00 is accepted, while 07 alone or 07 01 is refused, and the message then shows 0x07,
  // the first byte.
  const bool bare_ok = reply->status == 0;
  const bool echo_ok = reply->status == bootloader_command_byte::kEnterBootloader && !reply->data.empty() &&
                       reply->data.front() == 0;
  if (!bare_ok && !echo_ok) return fail("设备拒绝进入 Bootloader（状态 0x" + hex2(reply->status) + "）");
  return ok_status();
}

Result<std::string> query_application_version(const WinUsbOpener& open, std::string_view programmer_id) {
  auto link = open(programmer_id);
  if (!link) return std::move(link).take_error();
  std::uint8_t sequence = 0;
  const std::uint8_t parameter[] = {kApplicationVersionParameter};
  auto reply = bootloader_command(**link, sequence, bootloader_command_byte::kReadAppVersion, parameter);
  if (!reply) return std::move(reply).take_error();
  // The body must be 03 00 followed by the text. The empty test guards both front() and the
  // subspan below, which skips the 00.
  if (reply->status != bootloader_command_byte::kReadAppVersion || reply->data.empty() || reply->data.front() != 0) {
    return fail("烧录器未返回有效的应用固件信息");
  }
  auto version = parse_firmware_version_text(lossy_utf8(std::span(reply->data).subspan(1)));
  if (!version) return fail("烧录器返回的应用固件版本无效");
  return *version;
}

}  // namespace pelk
