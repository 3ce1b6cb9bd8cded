/*
 * Answers three ICSP commands from two pieces of state, the selected device and an active flag.
 * Entering needs a selection, and reading the chip id needs a session that has been entered.
 * Leaving clears the flag but keeps the selection, so the host can enter again without selecting;
 * reset() drops both.
 */
#include "sim/device/icsp_session.hpp"

namespace pelk::sim::device {

bool IcspSession::handles(std::uint8_t command) {
  return command == cmd::kEnterIcsp || command == cmd::kLeaveIcsp || command == cmd::kReadIcspChipId;
}

bool IcspSession::select_device(std::span<const std::uint8_t> value) {
  if (value.size() < 3) return false;
  // Low byte first: the bytes 01 34 12 give family 1 and index 0x1234. Bytes after the third are
  // ignored.
  selection_ = IcspSelection{value[0], static_cast<std::uint16_t>(value[1] | (value[2] << 8))};
  return true;
}

void IcspSession::reset() {
  selection_.reset();
  active_ = false;
}

Response IcspSession::handle(const Frame& request, CommandContext& context) {
  const std::uint8_t command = request.command();
  switch (command) {
    case cmd::kEnterIcsp:
      if (!selection_) return echo_status(command, status::kSetParamMissing);
      active_ = true;
      return echo_ok(command);
    case cmd::kLeaveIcsp:
      active_ = false;
      return echo_ok(command);
    case cmd::kReadIcspChipId: {
      const auto chip_id = sim_reported_chip_id(context.state());  // honours the shared mismatch knob
      if (!active_ || !chip_id) return echo_status(command, status::kFailed);  // no PelkB chip there
      return echo_ok(command, {static_cast<std::uint8_t>(*chip_id & 0xFF), static_cast<std::uint8_t>((*chip_id >> 8) & 0xFF)});
    }
    default: return echo_status(command, status::kUnknown);
  }
}

}  // namespace pelk::sim::device
