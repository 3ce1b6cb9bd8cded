/*
 * Sets or reads the programming voltage by running the command-line tool with its analog-reference
 * parameter and searching the printed output for the result. run_target_vpp takes the operation
 * slot and looks up the programmer and chip, then hands over to set_then_read_vpp. That holds one
 * programmer claim across the optional setting run and the reading run, each of them a call of
 * run_vpp_command. Requests are checked before the claim and again in each run, because
 * run_vpp_command can also be called alone.
 */
#include "power/target_vpp.hpp"

#include <cmath>
#include <vector>

#include "catalog/catalog_lookup.hpp"
#include "common/number_text.hpp"
#include "common/text.hpp"
#include "core/tool_run_guard.hpp"
#include "power/tool_build_gate.hpp"
#include "programmer/command_line.hpp"
#include "programmer/discovery.hpp"
#include "programmer/port_claim.hpp"
#include "programmer/programmer_info.hpp"
#include "programmer/tool_errors.hpp"

namespace pelk {
namespace {

// The platform must match "pic" exactly, while the protocol matches in any ASCII case, so "icsp"
// passes. The voltage is looked at only when one is to be set.
Status check_vpp_request(const CatalogIndexEntry& entry, std::string_view protocol, const VppRequest& request) {
  if (entry.platform != "pic" || !text::ascii_iequals(protocol, "ICSP")) {
    return fail("VPP 仅适用于 PelkB 的 ICP 接口");
  }
  if (request.set_voltage) {
    const float volts = *request.set_voltage;
    // The finite test is needed because NaN compares false with both limits and would slip
    // through; 8.0 and 14.0 themselves are accepted.
    if (!std::isfinite(volts) || volts < 8.0F || volts > 14.0F) return fail("VPP 必须在 8-14 V 范围内");
  }
  return ok_status();
}

}  // namespace

std::optional<float> parse_vpp_output(std::string_view output) {
  static constexpr std::string_view kPhrases[] = {"analog reference voltage value read as", "varef"};
  return find_labelled_number(output, kPhrases);
}

Result<std::optional<float>> run_vpp_command(const ProgrammerDevice& programmer, const CatalogIndexEntry& entry,
                                             std::string_view protocol, const VppRequest& request,
                                             const TimedToolRunOptions& options) {
  PELK_TRY_STATUS(check_vpp_request(entry, protocol, request));
  // The name passed on ends up in the refusal text, so a setting run names "varef=" and a reading
  // run "varef".
  PELK_TRY_STATUS(require_vendor_tool_feature(request.set_voltage ? "varef=" : "varef"));
  auto base = base_avrdude_args(entry, programmer.endpoint, protocol);
  if (!base) return std::move(base).take_error();
  std::vector<std::string> args = std::move(base->args);
  if (request.set_voltage) {
    // Two decimals are sent, so a request for 12.5 V becomes "varef=12.50".
    args.insert(args.end(), {"-x", "varef=" + fixed_text(*request.set_voltage, 2)});
  } else {
    args.insert(args.end(), {"-x", "varef"});
  }
  args.emplace_back("-n");

  // A hung tool must not hold the command thread, and every command behind it, for ever.
  const TimedToolRunTexts texts{(request.set_voltage ? "设置 VPP / 端点 " : "读取 VPP / 端点 ") + programmer.endpoint,
                                "", "VPP 控制响应超时（15 秒）", "等待 VPP 控制失败："};
  // No cancel flag is passed, so only the time limit can stop a run whose tool does not end.
  auto run = run_timed_tool(args, texts, nullptr, options);
  if (!run) return std::move(run).take_error();
  // The reading is looked for in both streams; the line feed keeps the last line of one from
  // running into the first line of the other.
  const std::string output = run->stdout_text + "\n" + run->stderr_text;
  // The exit code is judged before the output is parsed, so a number printed by a failed run is
  // not taken for a reading.
  if (run->exit_code != 0) return fail(translate_tool_error(output, programmer.endpoint));
  return parse_vpp_output(output);
}

Result<std::optional<float>> set_then_read_vpp(const ProgrammerDevice& programmer, const CatalogIndexEntry& entry,
                                               std::string_view protocol, std::optional<float> set_voltage,
                                               const TimedToolRunOptions& options) {
  // The set run and the read-back hold one claim, so no other instance drives the programmer
  // between them; a request that cannot run is answered before the claim.
  PELK_TRY_STATUS(check_vpp_request(entry, protocol, VppRequest{set_voltage}));
  PELK_TRY_STATUS(require_vendor_tool_feature(set_voltage ? "varef=" : "varef"));
  auto claim = claim_programmer_for_run(programmer);
  if (!claim) return std::move(claim).take_error();
  if (set_voltage) {
    // A failed setting run ends here and no reading follows, so an old voltage is not answered as
    // if it were the new one.
    auto set = run_vpp_command(programmer, entry, protocol, VppRequest{set_voltage}, options);
    if (!set) return std::move(set).take_error();
  }
  // An empty request makes this the reading run, with or without a setting run before it.
  return run_vpp_command(programmer, entry, protocol, VppRequest{}, options);
}

Result<std::optional<float>> run_target_vpp(OperationManager& manager, const std::string& device_id,
                                            const std::string& chip_id, const std::string& protocol,
                                            std::optional<float> set_voltage) {
  // The lookups are inside the callable too, so they happen under the operation slot and their
  // errors return the same way as those of the run.
  return run_tool_outside_operation(manager, [&]() -> Result<std::optional<float>> {
    auto programmer = find_programmer_by_id(device_id);
    if (!programmer) return std::move(programmer).take_error();
    const CatalogIndexEntry* entry = resolve_device_entry(chip_id);
    if (entry == nullptr) {
      return fail("当前器件 " + chip_id + (set_voltage ? " 尚未配置 AVRDUDE VPP 设置适配器" : " 尚未配置 AVRDUDE VPP 读取适配器"));
    }
    return set_then_read_vpp(*programmer, *entry, protocol, set_voltage);
  });
}

}  // namespace pelk
