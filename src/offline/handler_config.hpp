#pragma once
// The handler signal configuration the programmer keeps for an automatic chip handler: the
// active level of START, EOT, BUSY, OK/PASS and NG and two delays, 9 bytes on the wire, read
// with direct command 0xA0 and written with 0xA1 over the link the programmer was found on,
// once the programmer is known to run its application firmware.
//
// The record, its checks and the wire form are pure. The two runs block their blocking-pool
// thread for one information query and one exchange (at most about 3 s after the send).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "common/json_record.hpp"
#include "common/result.hpp"
#include "programmer/direct_link.hpp"
#include "programmer/port_claim.hpp"
#include "programmer/programmer_device.hpp"
#include "programmer/programmer_info.hpp"

namespace pelk {

struct HandlerConfig {
  std::uint8_t sot_level = 0;
  std::uint8_t eot_level = 0;
  std::uint8_t busy_level = 0;
  std::uint8_t pass_level = 0;
  std::uint8_t ng_level = 0;
  std::uint16_t delay_ms_bin_to_eot = 0;
  std::uint16_t delay_ms_min_test_time = 0;
  bool operator==(const HandlerConfig&) const = default;
};

/// Seven required members in their order; also the array form of seven values.
const strict_json::Record<HandlerConfig>& json_record(strict_json::Tag<HandlerConfig>);

inline constexpr std::uint8_t kHandlerReadCommand = 0xA0;
inline constexpr std::uint8_t kHandlerWriteCommand = 0xA1;
inline constexpr std::size_t kHandlerConfigSize = 9;
inline constexpr const char* kHandlerLabel = "Handler ";

/// Levels 0 or 1 ("Handler {key} 必须为 0 或 1", first offending key in order), then the two
/// delays at most 60000 ms.
Status validate_handler_config(const HandlerConfig& config);

/// The 9 wire bytes: five levels, then the two delays little-endian.
std::array<std::uint8_t, kHandlerConfigSize> encode_handler_config(const HandlerConfig& config);
HandlerConfig decode_handler_config(const std::array<std::uint8_t, kHandlerConfigSize>& bytes);

/// What the handler runs reach the programmer through: the programmer's facts and the link.
struct HandlerLinkPorts {
  std::function<Result<ProgrammerInfo>(const ProgrammerDevice&)> read_info;
  std::function<Result<std::unique_ptr<DirectLink>>(const ProgrammerDevice&)> open_link;
  /// The claim on the programmer's port held over the query and the exchange (none when empty).
  std::function<Result<PortClaim>(const ProgrammerDevice&)> claim;
};
/// The process's own: `read_programmer_facts` (the tool's "appinfo" query, or the direct
/// link's facts with a stock tool), `open_direct_link` and `claim_programmer_for_run`.
HandlerLinkPorts default_handler_link_ports();

/// The programmer runs its application firmware when its facts report a firmware
/// version: "无法确认烧录器 Programmer 应用模式：{}" when the query fails,
/// "烧录器未处于 Programmer 应用模式，无法操作 Handler 配置" without a version.
Status check_programmer_application_mode(const ProgrammerDevice& programmer, const HandlerLinkPorts& ports);

/// The configuration the programmer holds, checked like one to be written. Both commands hold
/// the port's claim first: a programmer another instance holds is refused with the claim's text
/// before the query.
Result<HandlerConfig> run_read_handler_config(const ProgrammerDevice& programmer, const HandlerLinkPorts& ports,
                                              Clock& clock = system_clock());
/// Checks `config` and writes it; nothing is sent when a check fails.
Status run_write_handler_config(const ProgrammerDevice& programmer, const HandlerConfig& config,
                                const HandlerLinkPorts& ports, Clock& clock = system_clock());

}  // namespace pelk
