/*
 * Resolves the chip and programmer of an operation, builds the tool's command line from the
 * request's settings and runs the tool. The resolved context goes through common_tool_args, which
 * branches for a stock tool, then target_tool_args, which adds the operation's flags, and
 * run_target_tool hands the result to the runner. The first failure ends the chain and its text
 * travels back in the Result. The external-supply check is not part of that chain, so an operation
 * that needs it has to call it separately.
 */
#include "operations/operation_frame.hpp"

#include <algorithm>
#include <system_error>

#include "catalog/catalog_lookup.hpp"
#include "common/number_text.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "power/target_supply.hpp"
#include "programmer/discovery.hpp"
#include "programmer/tool_build.hpp"

namespace pelk {

Result<TargetContext> resolve_target_context(std::string_view device_id, std::string_view chip_id,
                                             std::string_view missing_chip_text) {
  const CatalogIndexEntry* entry = resolve_device_entry(chip_id);
  if (entry == nullptr) return fail(std::string(missing_chip_text));
  auto programmer = find_programmer_by_id(device_id);
  if (!programmer) return std::move(programmer).take_error();
  // The entry is copied, so the context does not depend on the catalog pointer afterwards.
  return TargetContext{*entry, std::move(*programmer)};
}

std::optional<PowerPolicy> power_policy_of(const std::optional<PowerSettings>& power) {
  if (!power) return std::nullopt;
  return PowerPolicy{power->source, power->icsp_power_order, power->reset_after_programming};
}

// The first match decides the text: a "pic" part that also asks for the programmer's supply is
// refused for the tool feature, not for the power source.
Status check_stock_tool_request(const CatalogIndexEntry& entry, const ToolSettings& settings,
                                bool keep_reset_policy) {
  if (entry.platform == "pic" || entry.backend_kind == "pic-icsp" || text::ascii_iequals(settings.protocol, "ICSP")) {
    return fail(stock_tool_refusal(kPelkbToolFeature));
  }
  // A request without power settings passes here; only settings that name a supply other than an
  // external one are refused.
  if (settings.power && !is_external_power(settings.power)) return fail(stock_tool_refusal("power-source=programmer"));
  if (effective_target_voltage(settings.power, settings.target_voltage)) return fail(stock_tool_refusal("vtarg="));
  // Without `keep_reset_policy` a "hold" setting is let through, because the run would not keep
  // the target in reset anyway.
  if (keep_reset_policy && settings.power && text::ascii_iequals(settings.power->reset_after_programming, "hold")) {
    return fail(stock_tool_refusal("reset-after=hold"));
  }
  return ok_status();
}

namespace {

/// The common arguments for a stock tool: the request is checked as for the vendor's build, but
/// the tool gets none of the vendor's parameters. It would ignore them; an external supply and
/// a target released at the end are what it does anyway, and anything else is refused.
Result<AvrdudeBaseArgs> stock_tool_args(const TargetContext& context, const ToolSettings& settings,
                                        bool keep_reset_policy) {
  // Refused before the base arguments are built, so a "pic" part gets this text and not one from
  // the builder.
  if (context.entry.platform == "pic") return fail(stock_tool_refusal(kPelkbToolFeature));
  auto base = base_avrdude_args(context.entry, context.programmer.endpoint, settings.protocol);
  if (!base) return base;
  AvrdudeBaseArgs checked = *base;
  // Works on the arguments that are returned, so whatever it adds stays in the command line. The
  // voltage is withheld here; a requested one is refused further down.
  PELK_TRY_STATUS(interface_clock_and_voltage_args(checked, settings.protocol, settings.isp_clock_khz,
                                                   settings.icsp_clock_khz, std::nullopt));
  // A scratch list that is dropped: the policy builder is called only for the errors it reports.
  std::vector<std::string> policy;
  PELK_TRY_STATUS(power_policy_args(policy, power_policy_of(settings.power), std::nullopt, keep_reset_policy));
  // Comes after the builders, so a setting they reject is reported with their text before any
  // refusal.
  PELK_TRY_STATUS(check_stock_tool_request(context.entry, settings, keep_reset_policy));
  return checked;
}

}  // namespace

Result<AvrdudeBaseArgs> common_tool_args(const TargetContext& context, const ToolSettings& settings,
                                         bool keep_reset_policy) {
  if (is_stock_tool()) return stock_tool_args(context, settings, keep_reset_policy);
  auto base = base_avrdude_args(context.entry, context.programmer.endpoint, settings.protocol);
  if (!base) return base;
  PELK_TRY_STATUS(interface_clock_and_voltage_args(*base, settings.protocol, settings.isp_clock_khz,
                                                   settings.icsp_clock_khz,
                                                   effective_target_voltage(settings.power, settings.target_voltage)));
  // Written into the same argument list as the base arguments, unlike in the stock-tool path, so
  // the policy reaches the tool.
  PELK_TRY_STATUS(power_policy_args(base->args, power_policy_of(settings.power), std::nullopt, keep_reset_policy));
  return base;
}

// Fields not set here keep the defaults of AvrdudeRunSpec; a run that leaves the chip unchanged is
// then passed through read_only_run.
AvrdudeRunSpec run_progress(std::string operation, std::string stage, std::vector<std::string> regions,
                            std::string message, std::uint8_t start_progress, std::uint8_t end_progress) {
  AvrdudeRunSpec spec;
  spec.operation = std::move(operation);
  spec.stage = std::move(stage);
  spec.region_names = std::move(regions);
  spec.message = std::move(message);
  spec.start_progress = start_progress;
  spec.end_progress = end_progress;
  return spec;
}

AvrdudeRunSpec read_only_run(AvrdudeRunSpec spec) {
  spec.writes = false;
  return spec;
}

Result<std::vector<std::string>> target_tool_args(const TargetContext& context, const ToolSettings& settings,
                                                  std::vector<std::string> flags, bool keep_reset_policy) {
  auto base = common_tool_args(context, settings, keep_reset_policy);
  if (!base) return std::move(base).take_error();
  std::vector<std::string> args = std::move(base->args);
  for (auto& flag : flags) args.push_back(std::move(flag));
  return args;
}

AvrdudeRunResult run_tool_on_target(const TargetContext& context, const std::vector<std::string>& args,
                                    const AvrdudeRunSpec& progress, const OperationHandle& handle,
                                    const ChannelPtr& sink, MonotonicTime started) {
  // The endpoint comes from the same context that common_tool_args uses, so `args` must have been
  // built from this context for the command line and the runner to agree on the programmer.
  return run_avrdude(args, context.programmer.endpoint, handle, sink, started, progress);
}

Result<std::string> run_target_tool(const TargetContext& context, const ToolSettings& settings,
                                    const TargetToolRun& run, const OperationHandle& handle, const ChannelPtr& sink,
                                    MonotonicTime started) {
  auto args = target_tool_args(context, settings, run.flags, run.keep_reset_policy);
  if (!args) return std::move(args).take_error();
  auto outcome = run_tool_on_target(context, *args, run.progress, handle, sink, started);
  // Only the message survives here; a caller that needs the rest of the runner's error has to use
  // run_tool_on_target directly.
  if (!outcome) return fail(outcome.error().message);
  return std::move(outcome).take_output();
}

bool needs_identity_override(const CatalogIndexEntry& entry, bool read_only, bool allow_identity_mismatch) {
  // For any other identity kind the answer is false, even when the user accepted a mismatch.
  if (entry.identity_kind != "chipId") return false;
  return read_only || allow_identity_mismatch;
}

std::vector<std::string> preserve_eeprom_args(const CatalogIndexEntry& entry, bool preserve_eeprom) {
  if (entry.platform != "pic" || entry.eeprom_size == 0) return {};
  // The choice is passed either way, so a false value is stated to the tool as 0 and not left out.
  return {"-x", preserve_eeprom ? "preserve-eeprom=1" : "preserve-eeprom=0"};
}

std::uint64_t region_read_estimate_ms(const CatalogIndexEntry& entry, std::string_view region_id) {
  // Multiplying before dividing keeps partial KiB: 512 bytes at 1600 ms give 800, while dividing
  // first would give 0. One byte at 500 ms rounds down to 0 and is raised to 1, as is a region of
  // size 0.
  const auto per_kib = [](std::uint64_t bytes, std::uint64_t ms) { return std::max<std::uint64_t>(1, bytes * ms / 1024); };
  if (region_id == "flash") return per_kib(entry.flash_size, 500);
  if (region_id == "eeprom") return per_kib(entry.eeprom_size, 1600);
  if (region_id == "userid") return per_kib(region_size(entry, "userid"), 500);
  return 80;
}

Status check_external_supply(const TargetContext& context, const std::optional<PowerSettings>& power,
                             std::string_view protocol, const ChannelPtr& sink, std::string_view operation) {
  if (!is_external_power(power)) return ok_status();
  auto vdd = check_external_power(context.entry, context.programmer, protocol);
  // A failed check returns before the progress record is sent, so the record's text about the
  // allowed range only appears after a successful check.
  if (!vdd) return std::move(vdd).take_error();
  emit_power_check_progress(sink, std::chrono::steady_clock::now(), operation,
                            "外部供电 VDD " + fixed_text(*vdd, 2) + " V，在器件允许范围内");
  return ok_status();
}

Result<OperationTempDir> OperationTempDir::create(std::string_view failure_prefix) {
  auto made = OwnedTempDir::create();
  if (!made) return fail(std::string(failure_prefix) + made.error());
  // Ownership moves from `made` into the returned object, which from then on decides how long the
  // directory lives.
  return OperationTempDir(std::move(*made));
}

}  // namespace pelk
