#pragma once
// The programmer's serial interface (a CDC ACM tty, or a pseudo-terminal in tests) through
// termios: raw 8N1 without flow control at the requested speed, the modem lines left as the
// port has them, and 100 ms read and write time-outs done with poll(2).

#include <chrono>
#include <cstdint>
#include <optional>

#include "programmer/direct_link.hpp"

namespace pelk {

/// The wait of one read or one write step on the port.
inline constexpr std::chrono::milliseconds serial_timeout{100};

/// The termios speed constant of a baud rate, or none for a rate termios does not know.
std::optional<unsigned> termios_speed(std::uint32_t baud_rate);

}  // namespace pelk
