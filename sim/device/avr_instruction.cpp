/*
 * Turns the four bytes of a serial programming instruction into an operation, a region name, a
 * byte address and a value. The decoder switches on the first byte and hands the AC group to a
 * second decoder keyed on the second byte. It holds no state and touches no chip: the caller
 * supplies the extended address byte and carries out the result.
 */
#include "sim/device/avr_instruction.hpp"

namespace pelk::sim::device {
namespace {

AvrInstruction read_of(std::string region, std::uint32_t address = 0) {
  return AvrInstruction{AvrOp::read, std::move(region), address, 0};
}

AvrInstruction write_of(std::string region, std::uint8_t value, std::uint32_t address = 0) {
  return AvrInstruction{AvrOp::write, std::move(region), address, value};
}

// Second byte of the AC group: which fuse or lock byte a write targets.
AvrInstruction decode_write_group(const std::array<std::uint8_t, 4>& b) {
  if (b[1] == 0x53) return AvrInstruction{AvrOp::program_enable, {}, 0, 0};
  if ((b[1] & 0xE0) == 0x80) return AvrInstruction{AvrOp::chip_erase, {}, 0, 0};
  if (b[1] == 0xA0) return write_of("lfuse", b[3]);
  if (b[1] == 0xA8) return write_of("hfuse", b[3]);
  if (b[1] == 0xA4) return write_of("efuse", b[3]);
  if ((b[1] & 0xE0) == 0xE0) return write_of("lock", b[3]);
  // An empty result carries AvrOp::unknown from the struct's default, so an unmatched pattern
  // names no region.
  return {};
}

}  // namespace

AvrInstruction decode_avr_instruction(const std::array<std::uint8_t, 4>& b, std::uint8_t extended_address) {
  // Flash is addressed in 16-bit words, so the cases below double this: 28 01 02 with extended
  // byte 1 gives word 0x10102 and high byte address 0x20205.
  const std::uint32_t word = (std::uint32_t{extended_address} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
  const std::uint32_t eeprom_address = (std::uint32_t{b[1]} << 8) | b[2];
  switch (b[0]) {
    case 0xAC: return decode_write_group(b);
    case 0xF0: return AvrInstruction{AvrOp::poll_ready, {}, 0, 0};
    case 0x4D: return AvrInstruction{AvrOp::load_extended_address, {}, 0, b[2]};
    case 0x20: return read_of("flash", word * 2);
    case 0x28: return read_of("flash", word * 2 + 1);
    case 0xA0: return read_of("eeprom", eeprom_address);
    case 0xC0: return write_of("eeprom", b[3], eeprom_address);
    case 0x30: return read_of("signature", b[2] & 0x03);
    case 0x38: return read_of("calibration", b[2]);
    case 0x50: return read_of(b[1] == 0x08 ? "efuse" : "lfuse");
    case 0x58: return read_of(b[1] == 0x08 ? "hfuse" : "lock");
    default: return {};
  }
}

}  // namespace pelk::sim::device
