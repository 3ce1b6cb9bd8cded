/*
 * Connects a programmer, runs the tool once against it and merges what the output tells into the
 * device record. The stock tool and the other build print different reports, so is_stock_tool
 * selects the parser; both give a ProgrammerInfo, and from there the path is the same. Connecting
 * must come first, since it supplies the endpoint for the command line.
 */
#include "programmer/probe.hpp"

#include <cctype>

#include "common/clock.hpp"
#include "core/process_flags.hpp"
#include "programmer/programmer_info_query.hpp"
#include "programmer/session.hpp"
#include "programmer/tool_errors.hpp"
#include "programmer/tool_build.hpp"
#include "programmer/tool_output.hpp"
#include "programmer/tool_runtime.hpp"
#include "common/text.hpp"

namespace pelk {
namespace {

/// "0x" and three upper-case pairs of the first six hexadecimal digits after "0x", or none.
std::optional<std::string> signature_display(std::string_view value) {
  const auto at = value.find("0x");
  if (at == std::string_view::npos) return std::nullopt;
  std::string digits;
  // Stops at the first character that is not a hexadecimal digit or after six digits: "0x1e9516
  // (probably m328pb)" becomes "0x1E 95 16", while "0x1e95" is too short and gives none.
  for (std::size_t i = at + 2; i < value.size() && digits.size() < 6 && std::isxdigit(static_cast<unsigned char>(value[i])); ++i) {
    digits += text::ascii_upper(value[i]);
  }
  if (digits.size() != 6) return std::nullopt;
  return "0x" + digits.substr(0, 2) + " " + digits.substr(2, 2) + " " + digits.substr(4, 2);
}

/// The value after "<label> <blanks>:" at the start of a trimmed line, or none.
std::optional<std::string_view> labelled_value(std::string_view line, std::string_view label) {
  if (!line.starts_with(label)) return std::nullopt;
  std::string_view rest = line.substr(label.size());
  const std::size_t colon = rest.find_first_not_of(' ');
  // Only blanks may stand between label and colon, so "Vtarget : 5.0 V" yields " 5.0 V" but a
  // longer word that merely begins with the label is refused.
  if (colon == std::string_view::npos || rest[colon] != ':') return std::nullopt;
  return rest.substr(colon + 1);
}

}  // namespace

ProgrammerInfo parse_stock_probe_output(std::string_view output) {
  ProgrammerInfo info;
  for (std::string_view raw : split_tool_lines(output)) {
    const std::string_view line = text::trim_white_space(raw);
    constexpr std::string_view kSignature = "device signature = ";
    // Searched anywhere in the line, because the tool may print its own name in front; the voltage
    // labels below must start the line.
    if (const auto at = line.find(kSignature); at != std::string_view::npos) {
      const std::string_view value = line.substr(at + kSignature.size());
      // A value that does not parse leaves an earlier signature in place.
      if (auto signature = signature_display(value)) info.signature = std::move(signature);
      constexpr std::string_view kProbably = "(probably ";
      if (const auto open = value.find(kProbably); open != std::string_view::npos) {
        std::string_view part = value.substr(open + kProbably.size());
        // If the closing bracket is missing, find gives npos and the rest of the line is taken as
        // the name.
        part = part.substr(0, part.find(')'));
        info.part_name = std::string(text::trim_white_space(part));
      }
    } else if (auto vtarget = labelled_value(line, "Vtarget")) {
      info.target_voltage = parse_labelled_number(*vtarget);
    } else if (auto varef = labelled_value(line, "Varef")) {
      info.varef = parse_labelled_number(*varef);
    }
  }
  return info;
}

std::vector<std::string> build_probe_args(std::string_view endpoint) {
  std::vector<std::string> args{"-C", avrdude_conf_path(), "-c", "stk500v2", "-p", probe_part,
                                "-P", std::string(endpoint), "-n"};
  push_info_verbosity_flags(args, avrdude_verbosity().load());
  return args;
}

ProgrammerDevice apply_probe_findings(ProgrammerDevice device, const ProgrammerInfo& found, std::uint64_t now_ms) {
  // The target fields are overwritten even when the probe found nothing, so readings from an
  // earlier target do not linger.
  device.target_name = found.part_name;
  device.target_signature = found.signature;
  device.target_voltage = found.target_voltage;
  device.vpp_voltage = found.varef;
  // The time is set and cleared together with the reading, so there is never a timestamp without a
  // voltage.
  device.vpp_voltage_read_at = found.varef ? std::optional<std::uint64_t>(now_ms) : std::nullopt;
  // Unlike the target fields, a model already known from connecting is kept when the probe reports
  // none.
  if (found.programmer_model) device.programmer_model = found.programmer_model;
  device.vpp_voltage_writable = true;
  return device;
}

Result<ProgrammerDevice> probe_programmer(std::string_view device_id) {
  auto connected = connect_programmer(device_id);
  // From here on the programmer is connected, and the failure returns below do not disconnect it.
  if (!connected) return std::move(connected).take_error();
  const std::string endpoint = connected->endpoint;
  const std::string label = "探测端点 " + endpoint + " / 器件 " + probe_part;

  auto run = run_tool_to_completion(label, build_probe_args(endpoint), {.time_limit = kProbeTimeLimit});
  if (!run) return std::move(run).take_error();
  // Checked before the output is parsed, so a run that was stopped is reported as a time-out even
  // if it had already printed a signature.
  if (run->timed_out) {
    return fail("探测烧录器超时（" +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kProbeTimeLimit).count()) + " 秒）");
  }
  const bool stock = is_stock_tool();
  const ProgrammerInfo found = stock ? parse_stock_probe_output(run->output) : parse_programmer_info(run->output);
  // Both conditions are needed: a non-zero exit with a signature still counts as a probe, and a
  // zero exit without one returns a device whose target signature is empty.
  if (run->exit_code != 0 && !found.signature) return fail(translate_tool_error(run->output, endpoint));
  ProgrammerDevice probed = apply_probe_findings(std::move(connected).value(), found, system_clock().unix_millis());
  // The stock tool cannot set the programmer's VPP either.
  if (stock) probed.vpp_voltage_writable = false;
  return probed;
}

}  // namespace pelk
