#pragma once
// The programmer's application firmware: STK500v2 (what Debian's avrdude speaks with
// "-c stk500v2") plus our own commands: the ICSP chip-id exchange, the handler signal
// configuration (0xA0 read, 0xA1 write), the application version (GET_PARAMETER 0xB7) and
// ENTER_BOOTLOADER (0x07). Every answer has the echo form: command, status, parameters.

#include <array>
#include <cstdint>
#include <map>

#include "sim/device/device_command.hpp"
#include "sim/device/icsp_session.hpp"
#include "sim/device/isp_session.hpp"
#include "sim/device/stk500_frame.hpp"
#include "updates/bootloader_entry_guard.hpp"

namespace pelk::sim::device {

/// The two bytes ENTER_BOOTLOADER must carry before the firmware restarts into its
/// bootloader: the back end's own constant, so both sides always agree.
using pelk::kBootloaderEntryGuard;

/// The sign-on name: avrdude treats "STK500_2" as an STK500, which also reports Vtarget and
/// Varef from parameters 0x94 and 0x95.
inline constexpr char kSignOnName[] = "STK500_2";

/// GET_PARAMETER ids with a meaning of their own.
inline constexpr std::uint8_t kParamVTarget = 0x94;            // measured VDD / supply set point, 0.1 V units
inline constexpr std::uint8_t kParamVAdjust = 0x95;            // reference (Varef), 0.1 V units
inline constexpr std::uint8_t kParamApplicationVersion = 0xB7;  // the application image text

class ApplicationFirmware {
 public:
  ApplicationFirmware();

  Response handle(const Frame& request, CommandContext& context);

  /// A restart: programming modes left, parameters and address pointer back to their defaults.
  void reset();

  const IcspSession& icsp() const { return icsp_; }
  const IspSession& isp() const { return isp_; }

 private:
  Response sign_on(const CommandContext& context) const;
  Response set_parameter(const Frame& request, CommandContext& context);
  Response get_parameter(const Frame& request, const CommandContext& context) const;
  Response load_address(const Frame& request);
  Response enter_bootloader(const Frame& request, CommandContext& context);
  Response read_handler_config(const Frame& request, CommandContext& context) const;
  Response write_handler_config(const Frame& request, CommandContext& context);

  std::uint32_t address_ = 0;
  std::map<std::uint8_t, std::uint8_t> parameters_;
  IspSession isp_;
  IcspSession icsp_;
};

}  // namespace pelk::sim::device
