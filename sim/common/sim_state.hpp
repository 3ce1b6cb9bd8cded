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
//                   "bootloader": false, ... },
//   "chip": { "catalogId": "pelk6f346b", "partId": "atmega328pb",
//             "signature": "1E9516", "chipId": null | number,
//             "memories": { "flash": "<Base64>", "eeprom": "<Base64>", "lfuse": "<Base64>", … } },
//   "knobs": { … failure and timing knobs, documented in sim/README.md … }
// }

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
};

struct SimChip {
  std::string catalog_id = "pelk6f346b";
  std::string part_id = "atmega328pb";
  std::vector<std::uint8_t> signature{0x1E, 0x95, 0x16};
  std::optional<std::uint32_t> chip_id;
  std::map<std::string, std::vector<std::uint8_t>> memories;  // region id -> bytes
};

struct SimState {
  SimProgrammer programmer;
  SimChip chip;
  nlohmann::json knobs = nlohmann::json::object();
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

}  // namespace pelk::sim
