/*
 * Builds and parses messages with one shared checksum routine, so a built frame parses back to the
 * same sequence, command and data.
 */
#include "programmer/stk500v2_frame.hpp"

#include <numeric>

namespace pelk {
namespace {

std::uint8_t xor_of(std::span<const std::uint8_t> bytes) {
  return std::accumulate(bytes.begin(), bytes.end(), std::uint8_t{0},
                         [](std::uint8_t sum, std::uint8_t byte) { return static_cast<std::uint8_t>(sum ^ byte); });
}

}  // namespace

Result<std::vector<std::uint8_t>> build_stk500_frame(std::uint8_t sequence, std::uint8_t command,
                                                     std::span<const std::uint8_t> data) {
  // The extra one is the command byte, so empty data still gives a body of 1.
  const std::size_t body = data.size() + 1;
  if (body > stk500_max_body) {
    return fail("STK500v2 消息体过长：" + std::to_string(body) + " 字节，最多 65535 字节");
  }
  std::vector<std::uint8_t> frame;
  frame.reserve(body + stk500_overhead);
  frame.push_back(stk500_start);
  frame.push_back(sequence);
  // High byte first: a body of 300 (0x012C) is written as 0x01, 0x2C.
  frame.push_back(static_cast<std::uint8_t>(body >> 8));
  frame.push_back(static_cast<std::uint8_t>(body & 0xFF));
  frame.push_back(stk500_token);
  frame.push_back(command);
  frame.insert(frame.end(), data.begin(), data.end());
  // The argument is evaluated before the append, so the checksum never covers itself.
  frame.push_back(xor_of(frame));
  return frame;
}

std::optional<Stk500Frame> parse_stk500_frame(std::span<const std::uint8_t> bytes) {
  // The length test must come first; it makes the fixed header indexes readable.
  if (bytes.size() < stk500_overhead || bytes[0] != stk500_start || bytes[4] != stk500_token) {
    return std::nullopt;
  }
  const std::size_t size = (static_cast<std::size_t>(bytes[2]) << 8) | bytes[3];
  // Rejecting zero also keeps `size - 1` below from wrapping around.
  if (size == 0 || bytes.size() < size + stk500_overhead) return std::nullopt;
  // With size 3, bytes 0 to 7 are summed and compared with byte 8.
  if (xor_of(bytes.first(size + 5)) != bytes[size + 5]) return std::nullopt;
  Stk500Frame frame;
  frame.sequence = bytes[1];
  frame.command = bytes[5];
  const auto data = bytes.subspan(6, size - 1);
  frame.data.assign(data.begin(), data.end());
  frame.frame_length = size + stk500_overhead;
  return frame;
}

}  // namespace pelk
