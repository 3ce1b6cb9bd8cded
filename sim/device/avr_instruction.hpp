#pragma once
// The 4-byte AVR serial programming instructions that the programmer passes through to the
// chip (SPI_MULTI and the instruction bytes embedded in the fuse, lock and signature
// commands), decoded into what they do to the simulated chip.

#include <array>
#include <cstdint>
#include <string>

namespace pelk::sim::device {

enum class AvrOp {
  program_enable,         // AC 53 00 00: the chip echoes 0x53 in the third byte
  chip_erase,             // AC 80 00 00
  poll_ready,             // F0 00 00 00: 0 = ready
  load_extended_address,  // 4D 00 ext 00
  read,                   // flash, eeprom, signature, fuses, lock, calibration
  write,                  // eeprom byte, fuses, lock
  unknown,                // anything else: no effect, reads 0
};

struct AvrInstruction {
  AvrOp op = AvrOp::unknown;
  std::string region;         // region id, or "signature"
  std::uint32_t address = 0;  // byte address in the region
  std::uint8_t value = 0;     // the byte a write programs; for load_extended_address the byte
};

/// Decodes one instruction; `extended_address` is the byte of the last load-extended-address
/// instruction (flash beyond 128 KiB).
AvrInstruction decode_avr_instruction(const std::array<std::uint8_t, 4>& bytes, std::uint8_t extended_address);

}  // namespace pelk::sim::device
