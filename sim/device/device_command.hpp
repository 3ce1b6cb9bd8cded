#pragma once
// What every part of the simulated firmware shares: the command and status bytes, the
// context a command runs in and the answer it gives.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/common/sim_state.hpp"
#include "sim/device/device_knobs.hpp"
#include "sim/device/device_state_store.hpp"

namespace pelk::sim::device {

/// Command bytes of the application firmware (STK500v2 plus our own).
namespace cmd {
inline constexpr std::uint8_t kSignOn = 0x01;
inline constexpr std::uint8_t kSetParameter = 0x02;
inline constexpr std::uint8_t kGetParameter = 0x03;  // parameter 0xB7: the application version
inline constexpr std::uint8_t kOscCal = 0x05;
inline constexpr std::uint8_t kLoadAddress = 0x06;
inline constexpr std::uint8_t kEnterBootloader = 0x07;
inline constexpr std::uint8_t kEnterProgmodeIsp = 0x10;
inline constexpr std::uint8_t kLeaveProgmodeIsp = 0x11;
inline constexpr std::uint8_t kChipEraseIsp = 0x12;
inline constexpr std::uint8_t kProgramFlashIsp = 0x13;
inline constexpr std::uint8_t kReadFlashIsp = 0x14;
inline constexpr std::uint8_t kProgramEepromIsp = 0x15;
inline constexpr std::uint8_t kReadEepromIsp = 0x16;
inline constexpr std::uint8_t kProgramFuseIsp = 0x17;
inline constexpr std::uint8_t kReadFuseIsp = 0x18;
inline constexpr std::uint8_t kProgramLockIsp = 0x19;
inline constexpr std::uint8_t kReadLockIsp = 0x1A;
inline constexpr std::uint8_t kReadSignatureIsp = 0x1B;
inline constexpr std::uint8_t kReadOscCalIsp = 0x1C;
inline constexpr std::uint8_t kSpiMulti = 0x1D;
inline constexpr std::uint8_t kEnterIcsp = 0x40;
inline constexpr std::uint8_t kLeaveIcsp = 0x41;
inline constexpr std::uint8_t kReadIcspChipId = 0x4B;
inline constexpr std::uint8_t kReadHandlerConfig = 0xA0;
inline constexpr std::uint8_t kWriteHandlerConfig = 0xA1;
}  // namespace cmd

/// Status bytes (0 = accepted).
namespace status {
inline constexpr std::uint8_t kOk = 0x00;
inline constexpr std::uint8_t kSetParamMissing = 0x82;
inline constexpr std::uint8_t kFailed = 0xC0;
inline constexpr std::uint8_t kUnknown = 0xC9;
}  // namespace status

/// A restart of the programmer that takes it off the USB bus and brings it back in
/// another personality.
enum class DeviceEvent { enter_bootloader, start_application };

/// The state one command runs against, and where its changes go.
class CommandContext {
 public:
  CommandContext(SimState state, DeviceStateStore& store, const DeviceKnobs& knobs)
      : state_(std::move(state)), store_(store), knobs_(knobs) {}

  /// The state loaded for this frame, with the command's own changes applied.
  const SimState& state() const { return state_; }
  const DeviceKnobs& knobs() const { return knobs_; }

  /// Writes a change through to the store at once (the chip keeps what was programmed even
  /// if the host goes away); the snapshot follows. False when the store fails; `error` says why.
  bool change(const std::function<void(SimState&)>& edit) {
    auto updated = store_.update(edit);
    if (!updated) {
      error_ = updated.error();
      return false;
    }
    state_ = std::move(*updated);
    return true;
  }
  /// Records why a command failed, for the exchange log.
  void note_error(std::string text) { error_ = std::move(text); }
  const std::string& error() const { return error_; }

 private:
  SimState state_;
  DeviceStateStore& store_;
  const DeviceKnobs& knobs_;
  std::string error_;
};

/// A command's answer body (for the application firmware: command, status, parameters; for
/// the bootloader: status, data) and the restart it causes, if any.
struct Response {
  std::vector<std::uint8_t> body;
  std::optional<DeviceEvent> event;
};

/// The application firmware's answer forms.
inline Response echo_ok(std::uint8_t command, std::vector<std::uint8_t> parameters = {}) {
  std::vector<std::uint8_t> body{command, status::kOk};
  body.insert(body.end(), parameters.begin(), parameters.end());
  return Response{std::move(body), std::nullopt};
}
inline Response echo_status(std::uint8_t command, std::uint8_t code) {
  return Response{{command, code}, std::nullopt};
}

}  // namespace pelk::sim::device
