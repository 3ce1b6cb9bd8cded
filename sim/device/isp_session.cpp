#include "sim/device/isp_session.hpp"

#include <algorithm>

#include "sim/device/chip_memory.hpp"

namespace pelk::sim::device {
namespace {

constexpr std::uint32_t kExtendedFlag = 0x80000000;

bool is_flash_command(std::uint8_t command) {
  return command == cmd::kProgramFlashIsp || command == cmd::kReadFlashIsp;
}

// Flash is addressed in 16-bit words, EEPROM in bytes.
std::uint32_t byte_address(bool flash, std::uint32_t pointer) {
  const std::uint32_t offset = pointer & ~kExtendedFlag;
  return flash ? offset * 2 : offset;
}

void advance(std::uint32_t& pointer, bool flash, std::size_t bytes) {
  const auto step = static_cast<std::uint32_t>(flash ? bytes / 2 : bytes);
  pointer = (pointer & kExtendedFlag) | (((pointer & ~kExtendedFlag) + step) & ~kExtendedFlag);
}

std::array<std::uint8_t, 4> instruction_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return {bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
}

// The chip shifts its answer out one byte late: the second instruction byte comes back in
// the third place, and the last byte carries the output.
std::array<std::uint8_t, 4> shifted_out(const std::array<std::uint8_t, 4>& in, std::uint8_t output) {
  return {0x00, in[0], in[1], output};
}

std::uint8_t read_byte(const SimChip& chip, const AvrInstruction& instruction) {
  if (instruction.region == "signature") return read_signature_byte(chip, instruction.address);
  return read_chip_bytes(chip, instruction.region, instruction.address, 1).front();
}

bool write_byte(SimChip& chip, const AvrInstruction& instruction) {
  if (instruction.region == "eeprom") {
    const std::uint8_t value = instruction.value;
    return write_chip_bytes(chip, "eeprom", instruction.address, std::span(&value, 1), CellWrite::replace);
  }
  const auto mode = instruction.region == "lock" ? CellWrite::clear_bits_only : CellWrite::replace;
  write_chip_register(chip, instruction.region, instruction.value, mode);
  return true;
}

// Programs every byte of `page`, or none when one lies past the region's end.
bool program_page(CommandContext& context, const std::string& region,
                  const std::map<std::uint32_t, std::uint8_t>& page, CellWrite mode) {
  if (page.empty()) return true;
  bool stored = false;
  const bool changed = context.change([&](SimState& state) {
    if (page.rbegin()->first >= chip_region_size(state.chip, region)) return;
    for (const auto& [address, value] : page) {
      write_chip_bytes(state.chip, region, address, std::span(&value, 1), mode);
    }
    stored = true;
  });
  return changed && stored;
}

}  // namespace

bool IspSession::handles(std::uint8_t command) {
  return command >= cmd::kEnterProgmodeIsp && command <= cmd::kSpiMulti;
}

void IspSession::reset() {
  progmode_ = false;
  extended_address_ = 0;
  flash_page_.clear();
  eeprom_page_.clear();
}

Response IspSession::handle(const Frame& request, CommandContext& context, std::uint32_t& address) {
  const std::uint8_t command = request.command();
  if (command == cmd::kEnterProgmodeIsp) return enter_progmode(request, context);
  if (command == cmd::kLeaveProgmodeIsp) {
    reset();
    return echo_ok(command);
  }
  if (!progmode_) return echo_status(command, status::kFailed);  // the target is not in reset
  switch (command) {
    case cmd::kChipEraseIsp: return chip_erase(request, context);
    case cmd::kProgramFlashIsp:
    case cmd::kProgramEepromIsp: return program_memory(request, context, address);
    case cmd::kReadFlashIsp:
    case cmd::kReadEepromIsp: return read_memory(request, context, address);
    case cmd::kProgramFuseIsp:
    case cmd::kProgramLockIsp: return program_register(request, context);
    case cmd::kReadFuseIsp:
    case cmd::kReadLockIsp:
    case cmd::kReadSignatureIsp:
    case cmd::kReadOscCalIsp: return read_register(request, context);
    case cmd::kSpiMulti: return spi_multi(request, context);
    default: return echo_status(command, status::kUnknown);
  }
}

// Data: timeout, stabDelay, cmdexeDelay, synchLoops, byteDelay, pollValue, pollIndex, 4
// instruction bytes. The firmware sends the program-enable instruction and checks that the
// byte at pollIndex (1-4; 0 = no check) came back as pollValue.
Response IspSession::enter_progmode(const Frame& request, CommandContext& context) {
  const auto data = request.data();
  if (data.size() < 11) return echo_status(request.command(), status::kFailed);
  const auto instruction = instruction_at(data, 7);
  const auto output = execute(instruction, context);
  if (!output) return echo_status(request.command(), status::kFailed);
  const auto answer = shifted_out(instruction, *output);
  const std::uint8_t poll_value = data[5];
  const std::uint8_t poll_index = data[6];
  if (poll_index >= 1 && poll_index <= 4 && answer[poll_index - 1] != poll_value) {
    return echo_status(request.command(), status::kFailed);
  }
  progmode_ = true;
  return echo_ok(request.command());
}

// Data: eraseDelay, pollMethod, 4 instruction bytes (the chip-erase instruction).
Response IspSession::chip_erase(const Frame& request, CommandContext& context) {
  const auto data = request.data();
  if (data.size() < 6 || !execute(instruction_at(data, 2), context)) {
    return echo_status(request.command(), status::kFailed);
  }
  return echo_ok(request.command());
}

// Data: size (16 bits), mode, delay, 3 instruction bytes, 2 poll values, then the bytes.
// Mode bit 0 = paged memory: the bytes go to the page buffer, which bit 7 writes to the chip.
// Otherwise every byte is written at once.
Response IspSession::program_memory(const Frame& request, CommandContext& context, std::uint32_t& address) {
  const auto data = request.data();
  const bool flash = is_flash_command(request.command());
  if (data.size() < 9) return echo_status(request.command(), status::kFailed);
  const std::size_t count = (std::size_t{data[0]} << 8) | data[1];
  if (data.size() != 9 + count) return echo_status(request.command(), status::kFailed);

  const std::uint8_t mode = data[2];
  const std::uint32_t start = byte_address(flash, address);
  auto& page = flash ? flash_page_ : eeprom_page_;
  std::map<std::uint32_t, std::uint8_t> direct;
  auto& target = (mode & 0x01) ? page : direct;
  for (std::size_t i = 0; i < count; ++i) target[start + static_cast<std::uint32_t>(i)] = data[9 + i];
  advance(address, flash, count);

  const bool write_now = !(mode & 0x01) || (mode & 0x80);
  if (!write_now) return echo_ok(request.command());
  const auto cells = flash ? CellWrite::clear_bits_only : CellWrite::replace;
  const bool stored = program_page(context, flash ? "flash" : "eeprom", target, cells);
  target.clear();
  return stored ? echo_ok(request.command()) : echo_status(request.command(), status::kFailed);
}

// Data: size (16 bits), the read instruction. Answer: the bytes, then a second status.
Response IspSession::read_memory(const Frame& request, CommandContext& context, std::uint32_t& address) {
  const auto data = request.data();
  const bool flash = is_flash_command(request.command());
  if (data.size() < 3) return echo_status(request.command(), status::kFailed);
  const std::size_t count = (std::size_t{data[0]} << 8) | data[1];
  if (count == 0 || count + 3 > kMaxBodySize) return echo_status(request.command(), status::kFailed);

  auto bytes = read_chip_bytes(context.state().chip, flash ? "flash" : "eeprom", byte_address(flash, address), count);
  advance(address, flash, count);
  bytes.push_back(status::kOk);
  return echo_ok(request.command(), std::move(bytes));
}

// Data: return address (1-4: which answer byte carries the value), 4 instruction bytes.
// Answer: the value, then a second status.
Response IspSession::read_register(const Frame& request, CommandContext& context) {
  const auto data = request.data();
  if (data.size() < 5) return echo_status(request.command(), status::kFailed);
  const auto instruction = instruction_at(data, 1);
  const auto output = execute(instruction, context);
  if (!output) return echo_status(request.command(), status::kFailed);
  const auto answer = shifted_out(instruction, *output);
  const std::uint8_t place = data[0] >= 1 && data[0] <= 4 ? data[0] : 4;
  return echo_ok(request.command(), {answer[place - 1], status::kOk});
}

// Data: 4 instruction bytes. Answer: a second status.
Response IspSession::program_register(const Frame& request, CommandContext& context) {
  const auto data = request.data();
  if (data.size() < 4 || !execute(instruction_at(data, 0), context)) {
    return echo_status(request.command(), status::kFailed);
  }
  return echo_ok(request.command(), {status::kOk});
}

// Data: numTx, numRx, rxStartAddr, then numTx bytes clocked out as 4-byte instructions.
// Answer: numRx received bytes from rxStartAddr on, then a second status.
Response IspSession::spi_multi(const Frame& request, CommandContext& context) {
  const auto data = request.data();
  if (data.size() < 3 || data.size() != 3 + std::size_t{data[0]}) {
    return echo_status(request.command(), status::kFailed);
  }
  const auto sent = data.subspan(3);
  std::vector<std::uint8_t> received(sent.size(), 0x00);
  for (std::size_t at = 0; at + 4 <= sent.size(); at += 4) {
    const auto instruction = instruction_at(sent, at);
    const auto output = execute(instruction, context);
    if (!output) return echo_status(request.command(), status::kFailed);
    const auto answer = shifted_out(instruction, *output);
    std::copy(answer.begin(), answer.end(), received.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::vector<std::uint8_t> answer;
  for (std::size_t i = 0; i < data[1]; ++i) {
    const std::size_t at = data[2] + i;
    answer.push_back(at < received.size() ? received[at] : 0x00);
  }
  answer.push_back(status::kOk);
  return echo_ok(request.command(), std::move(answer));
}

std::optional<std::uint8_t> IspSession::execute(const std::array<std::uint8_t, 4>& bytes, CommandContext& context) {
  const auto instruction = decode_avr_instruction(bytes, extended_address_);
  switch (instruction.op) {
    case AvrOp::program_enable:
    case AvrOp::poll_ready:
    case AvrOp::unknown: return std::uint8_t{0};
    case AvrOp::load_extended_address: extended_address_ = instruction.value; return std::uint8_t{0};
    case AvrOp::chip_erase:
      flash_page_.clear();
      eeprom_page_.clear();
      if (!context.change([](SimState& state) { erase_chip(state.chip); })) return std::nullopt;
      return std::uint8_t{0};
    case AvrOp::read: return read_byte(context.state().chip, instruction);
    case AvrOp::write: {
      bool stored = false;
      const bool changed = context.change([&](SimState& state) { stored = write_byte(state.chip, instruction); });
      if (!changed || !stored) return std::nullopt;
      return std::uint8_t{0};
    }
  }
  return std::uint8_t{0};
}

}  // namespace pelk::sim::device
