#pragma once
// The simulated programmer and chip shared by the tool simulator and the device simulator.
//
// Both simulators keep one JSON state file, named by the environment variable PELK_SIM_STATE
// (or --state FILE). A missing file is created with the defaults below. Every change is a
// locked load-modify-save: `update_sim_state` holds an exclusive flock on "<file>.lock" while it
// reads, changes and atomically replaces the file, so the two simulators never lose each
// other's writes.
//
// File format (pretty-printed JSON object):
// {
//   "programmer": { "serial": "pelk-…24 hex…", "model": "…", "controllerFirmware": "…",
//                   "applicationImage": "APP 1.2.3-build", "vtarget": 5.0, "varef": 12.0,
//                   "bootloader": false, "brand": "PELK", "supplyOn": false,
//                   "supplySetpoint": 0.0, ... },
//   "chip": { "catalogId": "pelk6f346b", "partId": "atmega328pb",
//             "signature": "1E9516", "chipId": null | number,
//             "memories": { "flash": "<Base64>", "eeprom": "<Base64>", "lfuse": "<Base64>", … } },
//   "knobs": { … failure and timing knobs, documented in sim/README.md … }
// }
// Keys a simulator does not know are kept as they are (the `extra` members), so each
// simulator's additions survive the other's writes. sim/README.md describes every key.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace pelk::sim {

struct SimProgrammer {
  std::string serial = "pelk-00112233445566778899aabb";
  std::string model = "Pelk Programmer P1";
  std::string controller_firmware = "PELK-CTL, 2.4.1";
  std::string application_image = "APP 1.2.3-build";
  float vtarget = 5.0F;
  float varef = 12.0F;
  bool bootloader = false;
  nlohmann::json extra = nlohmann::json::object();  // keys the simulators add later
  // Appended by the tool simulator (JSON keys "brand", "supplyOn", "supplySetpoint"):
  std::string brand = "PELK";    // brand word of the information block: "PELK" or "ZORVIK"
  bool supply_on = false;        // the programmer drives the target's VDD
  float supply_setpoint = 0.0F;  // last "vtarg=" value, volts
};

struct SimChip {
  std::string catalog_id = "pelk6f346b";
  std::string part_id = "atmega328pb";
  std::vector<std::uint8_t> signature{0x1E, 0x95, 0x16};
  std::optional<std::uint32_t> chip_id;
  std::map<std::string, std::vector<std::uint8_t>> memories;  // region id -> bytes
  nlohmann::json extra = nlohmann::json::object();  // unknown "chip" keys, kept as found
};

struct SimState {
  SimProgrammer programmer;
  SimChip chip;
  nlohmann::json knobs = nlohmann::json::object();
  nlohmann::json extra = nlohmann::json::object();  // unknown top-level keys, kept as found
};

/// The state file named by PELK_SIM_STATE, if set.
std::optional<std::filesystem::path> sim_state_path_from_env();

/// Loads the state; a missing file is created with the default programmer and chip
/// (pelk6f346b, flash filled with a fixed non-trivial pattern, default fuses).
Result<SimState> load_sim_state(const std::filesystem::path& file);

/// Locked load-modify-save; `change` edits the state in place.
Result<SimState> update_sim_state(const std::filesystem::path& file,
                                  const std::function<void(SimState&)>& change);

/// JSON form of the state (the file's content) and back.
nlohmann::json sim_state_to_json(const SimState& state);
Result<SimState> sim_state_from_json(const nlohmann::json& json);

// ---- Extensions (tool simulator) ----

/// The state a missing file is created with: the default programmer and the chip named by
/// PELK_SIM_CHIP (any catalog reference), else pelk6f346b (atmega328pb).
SimState default_sim_state();

/// Replaces the file's content with `state` (same lock and atomic replace as update_sim_state).
Status save_sim_state(const std::filesystem::path& file, const SimState& state);

/// VDD the programmer measures on the target: the supply model when the programmer drives
/// it (knob "supplyPolynomial"; else knob "supplyModel": "quadratic" for 0.04 S^2 + 0.7 S - 0.1;
/// else actual = setpoint - 0.70), else `programmer.vtarget` (the external supply).
float sim_measured_vdd(const SimState& state);

/// Chip id the target answers with: `chip.chipId`, altered by the knob "chipIdMismatch"
/// (true flips bit 5, inside every catalog mask; a number replaces it).
std::optional<std::uint32_t> sim_reported_chip_id(const SimState& state);

}  // namespace pelk::sim
