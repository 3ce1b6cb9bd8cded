/*
 * Converts the handler signal settings between a JSON record, a struct and nine wire bytes, and
 * carries them to and from the programmer. Both runs follow one path: claim the port, confirm the
 * application firmware through the injected ports, open the link, exchange one command. A read
 * decodes the reply and then validates it; a write validates and encodes before the link is
 * opened, so a bad value ends the run without a link. The claim and the link are locals, so they
 * are given up on every return path.
 */
#include "offline/handler_config.hpp"

#include <string>

#include "programmer/programmer_info_query.hpp"

namespace pelk {

const strict_json::Record<HandlerConfig>& json_record(strict_json::Tag<HandlerConfig>) {
  using R = HandlerConfig;
  // Built on the first call and shared afterwards; initialisation of a local static is
  // thread-safe, so no lock is needed around it.
  static const auto record = strict_json::Record<R>("HandlerConfig")
                                 .required("sotLevel", &R::sot_level)
                                 .required("eotLevel", &R::eot_level)
                                 .required("busyLevel", &R::busy_level)
                                 .required("passLevel", &R::pass_level)
                                 .required("ngLevel", &R::ng_level)
                                 .required("delayMsBinToEot", &R::delay_ms_bin_to_eot)
                                 .required("delayMsMinTestTime", &R::delay_ms_min_test_time);
  return record;
}

Status validate_handler_config(const HandlerConfig& config) {
  // The order of this table decides which key is named when several levels are wrong: with
  // eotLevel = 2 and ngLevel = 5 the message speaks of eotLevel.
  const std::pair<const char*, std::uint8_t> levels[] = {{"sotLevel", config.sot_level},
                                                         {"eotLevel", config.eot_level},
                                                         {"busyLevel", config.busy_level},
                                                         {"passLevel", config.pass_level},
                                                         {"ngLevel", config.ng_level}};
  for (const auto& [key, level] : levels) {
    if (level > 1) return fail(std::string("Handler ") + key + " 必须为 0 或 1");
  }
  // The delays are unsigned 16-bit, so zero needs no check and 60001 to 65535 is the range that
  // fits the field and is still refused.
  if (config.delay_ms_bin_to_eot > 60000) return fail("Handler delayMsBinToEot 必须在 0-60000 ms 范围内");
  if (config.delay_ms_min_test_time > 60000) return fail("Handler delayMsMinTestTime 必须在 0-60000 ms 范围内");
  return ok_status();
}

std::array<std::uint8_t, kHandlerConfigSize> encode_handler_config(const HandlerConfig& config) {
  // Low byte first for both delays: 1000 ms is 0x03E8, so byte 5 becomes 0xE8 and byte 6 becomes
  // 0x03. Values are not checked here; callers validate first.
  return {config.sot_level,
          config.eot_level,
          config.busy_level,
          config.pass_level,
          config.ng_level,
          static_cast<std::uint8_t>(config.delay_ms_bin_to_eot & 0xFF),
          static_cast<std::uint8_t>(config.delay_ms_bin_to_eot >> 8),
          static_cast<std::uint8_t>(config.delay_ms_min_test_time & 0xFF),
          static_cast<std::uint8_t>(config.delay_ms_min_test_time >> 8)};
}

HandlerConfig decode_handler_config(const std::array<std::uint8_t, kHandlerConfigSize>& bytes) {
  // The bytes widen to int before the shift, so the high byte is kept: 0xE8 | (0x03 << 8) gives
  // 1000 again. Any nine bytes decode, levels above 1 included, which is why the read run
  // validates the result.
  return HandlerConfig{bytes[0],
                       bytes[1],
                       bytes[2],
                       bytes[3],
                       bytes[4],
                       static_cast<std::uint16_t>(bytes[5] | (bytes[6] << 8)),
                       static_cast<std::uint16_t>(bytes[7] | (bytes[8] << 8))};
}

HandlerLinkPorts default_handler_link_ports() {
  return HandlerLinkPorts{[](const ProgrammerDevice& device) { return read_programmer_facts(device); },
                          [](const ProgrammerDevice& device) { return open_direct_link(device); },
                          [](const ProgrammerDevice& device) { return claim_programmer_for_run(device); }};
}

namespace {

// The claim over a whole handler command; refused before anything is asked of the programmer.
Result<PortClaim> claim_for_handler(const ProgrammerDevice& programmer, const HandlerLinkPorts& ports) {
  // Calling an empty std::function throws, so a missing claim port is answered with a default
  // PortClaim and the run goes on.
  if (!ports.claim) return PortClaim();
  return ports.claim(programmer);
}

}  // namespace

Status check_programmer_application_mode(const ProgrammerDevice& programmer, const HandlerLinkPorts& ports) {
  auto info = ports.read_info(programmer);
  // Two different refusals: a failed query keeps its own error text behind the prefix, while a
  // query that succeeds without a version means the application is not running.
  if (!info) return fail("无法确认烧录器 Programmer 应用模式：" + info.error());
  if (!info->application_version) return fail("烧录器未处于 Programmer 应用模式，无法操作 Handler 配置");
  return ok_status();
}

Result<HandlerConfig> run_read_handler_config(const ProgrammerDevice& programmer, const HandlerLinkPorts& ports,
                                              Clock& clock) {
  // Declared before the link, so it is destroyed after it: the port stays claimed until the link
  // is gone.
  auto claim = claim_for_handler(programmer, ports);
  if (!claim) return std::move(claim).take_error();
  PELK_TRY_STATUS(check_programmer_application_mode(programmer, ports));
  auto link = ports.open_link(programmer);
  if (!link) return std::move(link).take_error();
  std::uint8_t sequence = 0;
  auto reply = direct_command(**link, sequence, kHandlerReadCommand, {}, kHandlerConfigSize, kHandlerLabel, clock);
  if (!reply) return std::move(reply).take_error();
  std::array<std::uint8_t, kHandlerConfigSize> bytes{};
  // The destination holds exactly kHandlerConfigSize bytes; the copy relies on the reply length
  // requested in the call above.
  std::copy(reply->begin(), reply->end(), bytes.begin());
  const HandlerConfig config = decode_handler_config(bytes);
  PELK_TRY_STATUS(validate_handler_config(config));
  return config;
}

Status run_write_handler_config(const ProgrammerDevice& programmer, const HandlerConfig& config,
                                const HandlerLinkPorts& ports, Clock& clock) {
  auto claim = claim_for_handler(programmer, ports);
  if (!claim) return std::move(claim).take_error();
  PELK_TRY_STATUS(check_programmer_application_mode(programmer, ports));
  PELK_TRY_STATUS(validate_handler_config(config));
  const auto bytes = encode_handler_config(config);
  auto link = ports.open_link(programmer);
  if (!link) return std::move(link).take_error();
  std::uint8_t sequence = 0;
  // The 0 stands where the read passes kHandlerConfigSize: a write expects no data bytes back, so
  // success is the whole answer.
  auto reply = direct_command(**link, sequence, kHandlerWriteCommand, bytes, 0, kHandlerLabel, clock);
  if (!reply) return std::move(reply).take_error();
  return ok_status();
}

}  // namespace pelk
