#pragma once
// One JSON line per exchange, for the simulator's --log file and for test diagnostics:
//   {"sequence":1,"command":"A0","data":"","personality":"application",
//    "reply":"A00001000101001027F401","error":""}
// Bytes are upper-case hex without separators; "reply" is null when the device stayed silent.

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/device/device_engine.hpp"

namespace pelk::sim::device {

nlohmann::ordered_json exchange_to_json(const Exchange& exchange);

}  // namespace pelk::sim::device
