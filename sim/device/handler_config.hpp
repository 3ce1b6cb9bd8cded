#pragma once
// The handler signal configuration the programmer keeps: 9 bytes on the wire
//   sotLevel, eotLevel, busyLevel, passLevel, ngLevel (1 byte each),
//   delayMsBinToEot, delayMsMinTestTime (16 bits each, low byte first)
// stored in the state as programmer.extra["handlerConfig"], an object with those seven keys.
// The firmware keeps whatever it is sent; the host checks the limits.

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "sim/common/sim_state.hpp"

namespace pelk::sim::device {

using HandlerConfigBytes = std::array<std::uint8_t, 9>;

/// Levels 1, 0, 1, 1, 0, delays 10000 ms and 500 ms.
inline constexpr HandlerConfigBytes kDefaultHandlerConfig{0x01, 0x00, 0x01, 0x01, 0x00, 0x10, 0x27, 0xF4, 0x01};

/// The stored configuration; the default when none is stored. A stored object with a missing
/// key or a value out of range is an error naming it.
Result<HandlerConfigBytes> stored_handler_config(const SimProgrammer& programmer);

/// Stores the configuration in programmer.extra["handlerConfig"].
void store_handler_config(SimProgrammer& programmer, const HandlerConfigBytes& bytes);

/// The JSON object form of the 9 bytes.
nlohmann::json handler_config_to_json(const HandlerConfigBytes& bytes);

}  // namespace pelk::sim::device
