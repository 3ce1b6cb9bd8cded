#pragma once
// The process-wide map from programmer endpoint to USB serial number. Discovery and the
// session record each programmer they hand out; the voltage calibration finds a programmer's
// serial number by the endpoint its tool runs use.
//
// Threads: any thread; the map has its own mutex.

#include <optional>
#include <string>
#include <string_view>

#include "programmer/programmer_device.hpp"

namespace pelk {

/// Records endpoint -> serialNumber of `device`, replacing an earlier serial of the endpoint.
void remember_programmer_serial(const ProgrammerDevice& device);

/// The serial number last recorded for `endpoint`.
std::optional<std::string> remembered_programmer_serial(std::string_view endpoint);

}  // namespace pelk
