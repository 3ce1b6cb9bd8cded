#pragma once
// The programmer's ICSP chip-id exchange for the PelkB (PIC) family:
//   SET_PARAMETER 0xB6 with 79 bytes: family, device index (16 bits, low byte first), zeros
//   0x40 [00]  enter ICSP programming mode (needs a selected device)
//   LOAD_ADDRESS  the chip-id address (handled by the application firmware)
//   0x4B       answers the chip id, 2 bytes, low byte first
//   0x41 [00]  leave ICSP programming mode

#include <cstdint>
#include <optional>
#include <span>

#include "sim/device/device_command.hpp"
#include "sim/device/stk500_frame.hpp"

namespace pelk::sim::device {

inline constexpr std::uint8_t kIcspDeviceParameter = 0xB6;

/// The device the host selected with parameter 0xB6.
struct IcspSelection {
  std::uint8_t family = 0;
  std::uint16_t index = 0;
};

class IcspSession {
 public:
  static bool handles(std::uint8_t command);

  /// SET_PARAMETER 0xB6; `value` is the parameter's bytes after its id. False when too short.
  bool select_device(std::span<const std::uint8_t> value);

  Response handle(const Frame& request, CommandContext& context);
  void reset();

  std::optional<IcspSelection> selection() const { return selection_; }
  bool active() const { return active_; }

 private:
  std::optional<IcspSelection> selection_;
  bool active_ = false;
};

}  // namespace pelk::sim::device
