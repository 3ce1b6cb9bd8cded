#pragma once
// How an answer goes onto the wire once the knobs that disturb answers have had their say.

#include <cstdint>
#include <span>
#include <vector>

#include "sim/device/device_knobs.hpp"

namespace pelk::sim::device {

/// The bytes the device sends for one answer body, in the pieces it sends them: the noise
/// bytes, a stale copy (previous sequence number), a copy with a wrong checksum, then the
/// answer itself; cut into pieces of `split_replies` bytes when that knob is set, else one piece.
std::vector<std::vector<std::uint8_t>> shape_reply(std::uint8_t sequence, std::span<const std::uint8_t> body,
                                                   const DeviceKnobs& knobs);

}  // namespace pelk::sim::device
