#pragma once
// The simulated programmer behind every transport: takes the host's bytes, finds the frames,
// lets the running personality (application firmware or bootloader, as the state says)
// answer each one, and hands back the bytes to send, shaped by the failure knobs.
//
// Threads: not thread-safe; each transport drives its engine from one thread at a time
// (the fake transports lock around every call).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/device/application_firmware.hpp"
#include "sim/device/bootloader_firmware.hpp"
#include "sim/device/device_command.hpp"
#include "sim/device/device_state_store.hpp"
#include "sim/device/stk500_frame.hpp"

namespace pelk::sim::device {

/// What the device sends after one batch of host bytes.
struct DeviceOutput {
  std::vector<std::vector<std::uint8_t>> pieces;  // in order; a split answer gives several
  std::vector<DeviceEvent> events;                // restarts, after their answer was sent
  bool reenumerates = true;                       // false: after a restart the device stays off the bus
};

/// One request and what became of it, for logs and test assertions.
struct Exchange {
  std::uint8_t sequence = 0;
  std::uint8_t command = 0;
  std::vector<std::uint8_t> data;                 // the request's body after the command byte
  bool bootloader = false;                        // which personality answered
  std::optional<std::vector<std::uint8_t>> reply;  // the answer body; none when not answered
  std::string error;                              // state or knob trouble behind a refusal
};

using ExchangeObserver = std::function<void(const Exchange&)>;

class DeviceEngine {
 public:
  explicit DeviceEngine(DeviceStateStore& store) : store_(store) {}

  /// Feeds bytes from the host and answers every frame they complete.
  DeviceOutput receive(std::span<const std::uint8_t> bytes);

  /// True while an incomplete frame is buffered.
  bool has_partial_input() const { return receiver_.has_partial_input(); }
  /// Drops an incomplete frame (after a pause in the host's bytes).
  void discard_partial_input() { receiver_.clear(); }

  /// Called after every frame, answered or not.
  void set_observer(ExchangeObserver observer) { observer_ = std::move(observer); }

  const ApplicationFirmware& application() const { return application_; }
  const BootloaderFirmware& bootloader() const { return bootloader_; }

 private:
  void answer(const Frame& frame, DeviceOutput& output);
  /// The answer body for one frame; none when the device stays silent.
  std::optional<std::vector<std::uint8_t>> respond(const Frame& frame, DeviceKnobs& knobs, Exchange& exchange,
                                                   DeviceOutput& output);

  DeviceStateStore& store_;
  FrameReceiver receiver_;
  ApplicationFirmware application_;
  BootloaderFirmware bootloader_;
  ExchangeObserver observer_;
};

}  // namespace pelk::sim::device
