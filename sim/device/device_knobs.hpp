#pragma once
// The failure knobs of the device simulator, read from the "device" member of the state
// file's "knobs" object on every frame (so a test can change them while the simulator runs).
// Their JSON form is documented in sim/README.md, section "Device simulator".

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace pelk::sim::device {

/// A bootloader PROGRAM_FLASH refused when its chunk covers `address`.
struct AddressFault {
  std::uint32_t address = 0;
  std::uint8_t status = 0xC0;
};

struct DeviceKnobs {
  bool short_sign_on = false;                   // sign-on names 7 characters instead of 8
  std::map<std::uint8_t, std::uint8_t> status;  // command -> refusal status (command not run)
  std::set<std::uint8_t> silent;                // commands that get no answer at all
  bool silent_all = false;
  std::map<std::uint8_t, std::size_t> trim_reply;  // command -> bytes cut off its answer's end
  std::size_t split_replies = 0;                   // send answers in pieces of this size; 0: whole
  std::vector<std::uint8_t> noise;                 // bytes sent before every answer
  bool stale_reply = false;                        // a copy with the previous sequence first
  bool corrupt_checksum_first = false;             // a copy with a wrong checksum first
  std::optional<AddressFault> fail_at_address;     // bootloader PROGRAM_FLASH refusal
  std::optional<std::uint32_t> corrupt_read_at;    // bootloader READ_FLASH flips this byte
  bool no_reenumeration = false;                   // the USB device stays away after a restart
  std::optional<std::string> version_after_start;  // application image text after START_APP
  bool bare_enter_bootloader_reply = false;        // ENTER_BOOTLOADER answers [00], not [07 00]

  bool is_silent(std::uint8_t command) const { return silent_all || silent.contains(command); }
};

/// Reads `knobs["device"]`; a missing member gives the defaults (a well-behaved device).
/// A malformed knob is an error naming it, e.g. "knobs.device.status: key \"zz\" is not a
/// command byte".
Result<DeviceKnobs> read_device_knobs(const nlohmann::json& knobs);

}  // namespace pelk::sim::device
