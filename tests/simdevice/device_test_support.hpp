#pragma once
// Helpers for the device simulator's tests: a known chip, hex byte literals, and a minimal
// host that frames requests and unpacks answers independently of the simulator's own codec.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.hpp"
#include "sim/common/sim_state.hpp"
#include "sim/device/device_engine.hpp"
#include "sim/device/device_state_store.hpp"

namespace pelk::sim::device::testing {

using Bytes = std::vector<std::uint8_t>;

/// "1B 01 00 01" -> bytes (blanks optional; anything else that is not a digit pair fails the test).
inline Bytes hex(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  auto bytes = hex_decode(digits);
  EXPECT_TRUE(bytes.ok()) << "not a hex literal: " << text;
  return bytes.ok() ? std::move(bytes).value() : Bytes{};
}

/// A 32 KiB flash with a counting pattern, 1 KiB of erased EEPROM, the ATmega328PB's fuses.
inline SimState test_state() {
  SimState state;
  Bytes flash(32768);
  for (std::size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  state.chip.memories["flash"] = flash;
  state.chip.memories["eeprom"] = Bytes(1024, 0xFF);
  state.chip.memories["lfuse"] = {0x62};
  state.chip.memories["hfuse"] = {0xD9};
  state.chip.memories["efuse"] = {0xF7};
  state.chip.memories["lock"] = {0xFF};
  state.chip.signature = {0x1E, 0x95, 0x16};
  return state;
}

/// One frame: 0x1B, sequence, size (big-endian), 0x0E, body, XOR checksum.
inline Bytes frame(std::uint8_t sequence, const Bytes& body) {
  Bytes bytes{0x1B, sequence, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size()), 0x0E};
  bytes.insert(bytes.end(), body.begin(), body.end());
  std::uint8_t sum = 0;
  for (const auto b : bytes) sum ^= b;
  bytes.push_back(sum);
  return bytes;
}

inline Bytes joined(const DeviceOutput& output) {
  Bytes all;
  for (const auto& piece : output.pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

struct Answer {
  std::uint8_t sequence = 0;
  Bytes body;
};

/// Unpacks bytes that must be exactly one well-formed frame.
inline std::optional<Answer> single_frame(const Bytes& bytes) {
  if (bytes.size() < 6 || bytes[0] != 0x1B || bytes[4] != 0x0E) return std::nullopt;
  const std::size_t size = (std::size_t{bytes[2]} << 8) | bytes[3];
  if (bytes.size() != size + 6) return std::nullopt;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum ^= bytes[i];
  if (sum != bytes.back()) return std::nullopt;
  return Answer{bytes[1], Bytes(bytes.begin() + 5, bytes.end() - 1)};
}

/// Drives an engine the way the back end's direct link does: a running sequence counter
/// that starts at 0 and is incremented before every command.
class TestHost {
 public:
  explicit TestHost(DeviceEngine& engine) : engine_(engine) {}

  /// Sends one command; the body of the one answer frame, or none when there was no
  /// (well-formed) answer.
  std::optional<Bytes> command(std::uint8_t command, const Bytes& data = {}) {
    Bytes body{command};
    body.insert(body.end(), data.begin(), data.end());
    ++sequence_;
    last_output_ = engine_.receive(frame(sequence_, body));
    const auto answer = single_frame(joined(last_output_));
    if (!answer) return std::nullopt;
    EXPECT_EQ(answer->sequence, sequence_);
    return answer->body;
  }

  void set_sequence(std::uint8_t sequence) { sequence_ = sequence; }
  std::uint8_t sequence() const { return sequence_; }
  const DeviceOutput& last_output() const { return last_output_; }

 private:
  DeviceEngine& engine_;
  std::uint8_t sequence_ = 0;
  DeviceOutput last_output_;
};

/// Sets `knobs.device` in a store.
inline void set_device_knobs(DeviceStateStore& store, const nlohmann::json& device) {
  ASSERT_TRUE(store.update([&](SimState& state) { state.knobs["device"] = device; }).ok());
}

}  // namespace pelk::sim::device::testing
