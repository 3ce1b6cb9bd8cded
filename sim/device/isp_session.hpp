#pragma once
// The programmer's STK500v2 ISP commands against the simulated AVR chip: programming mode,
// chip erase, paged flash and EEPROM access through the address pointer, fuse, lock,
// signature and calibration bytes, and SPI pass-through of raw serial programming instructions.
//
// What the firmware keeps in RAM lives here (programming mode, the extended address byte,
// the page buffers); the chip is the shared state, and every change to it is written through.

#include <cstdint>
#include <map>

#include "sim/device/avr_instruction.hpp"
#include "sim/device/device_command.hpp"
#include "sim/device/stk500_frame.hpp"

namespace pelk::sim::device {

class IspSession {
 public:
  /// True for the command bytes this session answers.
  static bool handles(std::uint8_t command);

  /// Answers one ISP command. `address` is the programmer's address pointer (set by
  /// LOAD_ADDRESS; flash takes word addresses, EEPROM byte addresses; bit 31 marks an
  /// extended address); paged reads and writes move it on.
  Response handle(const Frame& request, CommandContext& context, std::uint32_t& address);

  /// Back to the power-on state: out of programming mode, page buffers empty.
  void reset();
  bool in_progmode() const { return progmode_; }

 private:
  Response enter_progmode(const Frame& request, CommandContext& context);
  Response chip_erase(const Frame& request, CommandContext& context);
  Response program_memory(const Frame& request, CommandContext& context, std::uint32_t& address);
  Response read_memory(const Frame& request, CommandContext& context, std::uint32_t& address);
  Response read_register(const Frame& request, CommandContext& context);
  Response program_register(const Frame& request, CommandContext& context);
  Response spi_multi(const Frame& request, CommandContext& context);

  /// Carries out one instruction; the byte the chip shifts out last, or none when a write
  /// could not be stored.
  std::optional<std::uint8_t> execute(const std::array<std::uint8_t, 4>& bytes, CommandContext& context);

  bool progmode_ = false;
  std::uint8_t extended_address_ = 0;
  std::map<std::uint32_t, std::uint8_t> flash_page_;   // loaded bytes by byte address
  std::map<std::uint32_t, std::uint8_t> eeprom_page_;
};

}  // namespace pelk::sim::device
