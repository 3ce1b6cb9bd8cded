#pragma once
// STK500v2 message frames as the programmer's firmware sees them:
//   0x1B, sequence, body size (16 bits, big-endian), 0x0E, body, checksum
// where the checksum is the XOR of every byte before it. A body starts with the command byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pelk::sim::device {

inline constexpr std::uint8_t kMessageStart = 0x1B;
inline constexpr std::uint8_t kMessageToken = 0x0E;
/// The largest body the firmware takes; a size field above it marks noise, not a frame.
inline constexpr std::size_t kMaxBodySize = 1024;

/// One checked message from the host.
struct Frame {
  std::uint8_t sequence = 0;
  std::vector<std::uint8_t> body;  // never empty: the command byte comes first

  std::uint8_t command() const { return body.front(); }
  /// The body after the command byte.
  std::span<const std::uint8_t> data() const { return std::span(body).subspan(1); }
};

/// Encodes one message. `body` holds 1 to 65535 bytes (the size field is 16 bits wide).
std::vector<std::uint8_t> encode_frame(std::uint8_t sequence, std::span<const std::uint8_t> body);

/// Collects the host's bytes and hands out whole, checked frames in arrival order.
///
/// Resynchronisation: bytes before a start byte are dropped; a start byte whose token, size
/// field or checksum is wrong is dropped on its own and the search goes on from the byte after
/// it, so a good frame that follows noise or a damaged frame is still found. A frame with a
/// plausible header waits for its remaining bytes; `clear` drops such a partial frame (the
/// serial server does so after a pause, as the firmware's inter-byte time-out would).
class FrameReceiver {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  /// The next complete frame, or none while no complete frame is buffered.
  std::optional<Frame> next();
  /// True while bytes of an incomplete frame are buffered.
  bool has_partial_input() const { return !buffer_.empty(); }
  void clear() { buffer_.clear(); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace pelk::sim::device
