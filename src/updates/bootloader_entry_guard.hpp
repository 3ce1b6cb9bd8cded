#pragma once
// The two bytes ENTER_BOOTLOADER must carry before the programmer's application firmware
// restarts into its bootloader, so that a stray 0x07 command never leaves the application.
// The same value for every programmer; the device simulator expects this constant too.

#include <array>
#include <cstdint>

namespace pelk {

inline constexpr std::array<std::uint8_t, 2> kBootloaderEntryGuard{0x42, 0x4C};  // "BL"

}  // namespace pelk
