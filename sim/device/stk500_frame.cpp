/*
 * Builds checksummed messages and finds them again in a byte stream that may also carry noise.
 * Received bytes gather in one buffer through feed, and a call to next takes at most one frame off
 * its front, so a caller repeats next until it returns none.
 */
#include "sim/device/stk500_frame.hpp"

#include <algorithm>

namespace pelk::sim::device {
namespace {

std::uint8_t xor_of(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (const auto b : bytes) sum ^= b;
  return sum;
}

}  // namespace

std::vector<std::uint8_t> encode_frame(std::uint8_t sequence, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> frame;
  frame.reserve(body.size() + 6);
  frame.push_back(kMessageStart);
  frame.push_back(sequence);
  frame.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  frame.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
  frame.push_back(kMessageToken);
  frame.insert(frame.end(), body.begin(), body.end());
  // The argument is computed before the push, so the checksum covers the start byte up to the last
  // body byte.
  frame.push_back(xor_of(frame));
  return frame;
}

void FrameReceiver::feed(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Frame> FrameReceiver::next() {
  for (;;) {
    const auto start = std::find(buffer_.begin(), buffer_.end(), kMessageStart);
    buffer_.erase(buffer_.begin(), start);
    if (buffer_.empty()) return std::nullopt;
    if (buffer_.size() < 5) return std::nullopt;

    // Size bytes 0x01 0x02 give 258. The range is tested before waiting for the body; otherwise a
    // stray start byte could stall the receiver until 65535 bytes had come in.
    const std::size_t size = (std::size_t{buffer_[2]} << 8) | buffer_[3];
    if (buffer_[4] != kMessageToken || size == 0 || size > kMaxBodySize) {
      buffer_.erase(buffer_.begin());  // not a frame start: look again from the next byte
      continue;
    }
    if (buffer_.size() < size + 6) return std::nullopt;

    const auto whole = std::span(buffer_).first(size + 6);
    if (xor_of(whole.first(size + 5)) != whole[size + 5]) {
      buffer_.erase(buffer_.begin());
      continue;
    }
    // The body is copied out before the erase, which invalidates `whole`, a view into buffer_.
    Frame frame{buffer_[1], std::vector<std::uint8_t>(whole.begin() + 5, whole.begin() + 5 + size)};
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size + 6));
    return frame;
  }
}

}  // namespace pelk::sim::device
