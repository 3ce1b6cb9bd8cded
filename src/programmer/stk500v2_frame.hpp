#pragma once
// STK500v2 message frames: 0x1B, sequence, 16-bit big-endian body size, 0x0E, body, and the
// XOR of every byte before the checksum. A command's body is the command byte and its data;
// an answer's body repeats the command, then a status byte (0 = accepted), then parameters.
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace pelk {

inline constexpr std::uint8_t stk500_start = 0x1B;
inline constexpr std::uint8_t stk500_token = 0x0E;
/// Start, sequence, two size bytes, token and checksum around the body.
inline constexpr std::size_t stk500_overhead = 6;
/// The size field is 16 bits wide and counts the command byte too.
inline constexpr std::size_t stk500_max_body = 0xFFFF;

/// One parsed message.
struct Stk500Frame {
  std::uint8_t sequence = 0;
  std::uint8_t command = 0;
  std::vector<std::uint8_t> data;  // the body after the command byte
  std::size_t frame_length = 0;    // body size + 6: the bytes the message took

  bool operator==(const Stk500Frame&) const = default;
};

/// The encoded message (data length + 7 bytes). A body longer than the size field can express
/// (data of more than 65534 bytes) is refused rather than written with a truncated size.
Result<std::vector<std::uint8_t>> build_stk500_frame(std::uint8_t sequence, std::uint8_t command,
                                                     std::span<const std::uint8_t> data);

/// The message at the start of `bytes`, or none when they do not start with a whole, valid
/// one. Bytes after the message are ignored. A message with an empty body (size 0) carries
/// no command and gives none; nothing past the input is ever read.
std::optional<Stk500Frame> parse_stk500_frame(std::span<const std::uint8_t> bytes);

}  // namespace pelk
