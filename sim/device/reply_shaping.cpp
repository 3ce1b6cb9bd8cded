/*
 * Builds the bytes of one answer together with the disturbances the knobs ask for. The order is
 * noise, stale frame, damaged frame, then the correct frame, which is always present and always
 * last.
 */
#include "sim/device/reply_shaping.hpp"

#include <algorithm>

#include "sim/device/stk500_frame.hpp"

namespace pelk::sim::device {

std::vector<std::vector<std::uint8_t>> shape_reply(std::uint8_t sequence, std::span<const std::uint8_t> body,
                                                   const DeviceKnobs& knobs) {
  std::vector<std::uint8_t> wire = knobs.noise;
  const auto append = [&wire](const std::vector<std::uint8_t>& frame) { wire.insert(wire.end(), frame.begin(), frame.end()); };
  // The cast wraps around: for sequence 0 the stale frame carries 255.
  if (knobs.stale_reply) append(encode_frame(static_cast<std::uint8_t>(sequence - 1), body));
  if (knobs.corrupt_checksum_first) {
    auto damaged = encode_frame(sequence, body);
    // Flipping all eight bits guarantees that the last byte differs from the right one.
    damaged.back() ^= 0xFF;
    append(damaged);
  }
  append(encode_frame(sequence, body));

  if (knobs.split_replies == 0) return {std::move(wire)};
  std::vector<std::vector<std::uint8_t>> pieces;
  // With split_replies at 4, a wire of 10 bytes becomes pieces of 4, 4 and 2.
  for (std::size_t at = 0; at < wire.size(); at += knobs.split_replies) {
    const auto end = std::min(wire.size(), at + knobs.split_replies);
    pieces.emplace_back(wire.begin() + static_cast<std::ptrdiff_t>(at), wire.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return pieces;
}

}  // namespace pelk::sim::device
