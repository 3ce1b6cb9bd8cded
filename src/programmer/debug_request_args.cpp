// build_avrdude_debug_args: the debug console's request turned into the tool's arguments, in
// the order the tool reads them, with the first failing rule's text.

#include <cmath>
#include <filesystem>
#include <system_error>

#include "catalog/catalog_lookup.hpp"
#include "common/number_text.hpp"
#include "common/text.hpp"
#include "programmer/command_line_display.hpp"
#include "programmer/debug_request.hpp"

namespace pelk {
namespace {

using Args = std::vector<std::string>;

// The tests follow links and accept any existing entry that is not a directory.
bool names_a_file(const std::string& path) {
  std::error_code error;
  // The error_code overload turns a missing or unreachable path into a false result instead of an
  // exception.
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// Matches anywhere in the name and ignores ASCII case: "LFUSE" becomes "lfuse" and contains
// "fuse", while "flash" matches none of the three words. The answer only feeds a risk flag and its
// warning; it refuses nothing.
bool writes_configuration(std::string_view memory) {
  const std::string lowered = text::ascii_lowercase(memory);
  return lowered.find("fuse") != std::string::npos || lowered.find("lock") != std::string::npos ||
         lowered.find("config") != std::string::npos;
}

// A PelkB part needs the second definition file.
bool is_pelkb_part(std::string_view part) {
  const std::string lowered = text::ascii_lowercase(text::trim_white_space(part));
  if (lowered.starts_with("pic")) return true;
  // The catalog is asked only when the name does not start with "pic". A null entry, or one of
  // another platform, still falls through to the two name prefixes below.
  const CatalogIndexEntry* entry = resolve_device_entry(part);
  if (entry != nullptr && entry->platform == "pic") return true;
  return lowered.starts_with("tamsel80") || lowered.starts_with("tamsel81");
}

// An absent value passes, since no option is then emitted for it; a value that is present must be
// above zero.
Status check_numbers(const AvrdudeDebugRequest& request) {
  constexpr const char* kTiming = "连接与时序参数必须大于 0";
  if (request.baud_rate && *request.baud_rate == 0) return fail(kTiming);
  // Infinity is greater than 0, so the isfinite test is what keeps it out.
  if (request.bit_clock && !(std::isfinite(*request.bit_clock) && *request.bit_clock > 0)) return fail(kTiming);
  if (request.isp_clock_delay && *request.isp_clock_delay == 0) return fail(kTiming);
  return ok_status();
}

// Adds one "-C" pair per path, its value marked with "+" so that avrdude reads the file in
// addition to the main one: "extra.conf" gives "-C", "+extra.conf". The file test needs the path
// without the plus. A failure can leave earlier pairs in `args`, so the caller must drop the list.
Status additional_config_args(Args& args, const AvrdudeDebugRequest& request) {
  for (const std::string& path : request.additional_config_paths) {
    PELK_TRY_STATUS(require_non_blank(path, "附加配置文件路径"));
    if (!names_a_file(path)) return fail("附加配置文件不存在：" + path);
    args.emplace_back("-C");
    args.push_back("+" + path);
  }
  return ok_status();
}

// Emits the main file first, then the PelkB definitions, then the user's additional files, because
// the additions build on the main configuration. The mode is compared exactly, so "Bundled" ends
// as an unknown mode.
Status config_args(Args& args, const AvrdudeDebugRequest& request, bool pelkb, const AvrdudeRuntimePaths& runtime) {
  if (request.config_mode == "bundled") {
    args.emplace_back("-C");
    args.push_back(path_text(runtime.avrdude_conf));
    if (pelkb) PELK_TRY_STATUS(add_tarnwick_config(args, runtime));
    return additional_config_args(args, request);
  }
  if (request.config_mode == "custom") {
    // A missing path becomes an empty one, so a single blank check answers both cases.
    const std::string path = request.config_path.value_or("");
    PELK_TRY_STATUS(require_non_blank(path, "自定义配置文件路径"));
    if (!names_a_file(path)) return fail("配置文件不存在：" + path);
    args.emplace_back("-C");
    args.push_back(path);
    if (pelkb) PELK_TRY_STATUS(add_tarnwick_config(args, runtime));
    return additional_config_args(args, request);
  }
  if (request.config_mode == "none") {
    if (pelkb) return fail("PelkB/Pelk 器件必须加载 avrdude.conf 和 tarnwick.conf");
    // An empty `config_path` counts as not given, but one entry in the additional list is enough
    // to refuse, even an empty one.
    if (!request.config_path.value_or("").empty() || !request.additional_config_paths.empty()) {
      return fail("不加载配置文件时不能再指定配置文件路径");
    }
    args.emplace_back("-N");
    return ok_status();
  }
  return fail("未知的配置文件模式");
}

// Cannot fail, so it relies on the builder having checked the required texts, the levels and the
// numbers first. Part and programmer lose their surrounding white space; the port is passed on
// unchanged.
void connection_and_flag_args(Args& args, const AvrdudeDebugRequest& request) {
  // "-P" and the port must stay neighbouring elements: debug_run_port finds the port as the
  // element after the flag.
  args.insert(args.end(), {"-p", std::string(text::trim_white_space(request.part)), "-c",
                           std::string(text::trim_white_space(request.programmer)), "-P", request.port});
  if (request.baud_rate) args.insert(args.end(), {"-b", std::to_string(*request.baud_rate)});
  if (request.bit_clock) args.insert(args.end(), {"-B", display_f64(*request.bit_clock)});
  if (request.isp_clock_delay) args.insert(args.end(), {"-i", std::to_string(*request.isp_clock_delay)});
  const std::pair<bool, const char*> flags[] = {
      {request.reconnect, "-r"}, {request.keep_trailing_ff, "-A"}, {request.no_erase, "-D"},
      {request.force, "-F"},     {request.erase, "-e"},            {request.osccal, "-O"},
      {request.test_memory, "-n"}, {request.no_verify, "-V"}};
  for (const auto& [set, flag] : flags) {
    if (set) args.emplace_back(flag);
  }
  // The level is expressed by repetition: verbosity 3 adds "-v" three times, and 0 adds nothing.
  args.insert(args.end(), request.verbosity, std::string("-v"));
  args.insert(args.end(), request.quell, std::string("-q"));
  // A blank log file name is treated as no log file, not as an error.
  if (request.log_file && !text::is_blank(*request.log_file)) args.insert(args.end(), {"-l", *request.log_file});
}

// Runs every check before it touches `args` or `risk`, so a refused operation leaves both as they
// were.
Status memory_operation_args(Args& args, const AvrdudeMemoryOperation& op, AvrdudeDebugRisk& risk) {
  PELK_TRY_STATUS(require_non_blank(op.memory, "存储区"));
  PELK_TRY_STATUS(require_non_blank(op.value, "存储区文件或立即数"));
  // The colon separates the four parts of the joined argument, so one inside the memory name would
  // shift the parts after it.
  if (op.memory.find(':') != std::string::npos) return fail("存储区名称不能包含冒号");
  if (op.operation != "r" && op.operation != "v" && op.operation != "w") {
    return fail("不支持的存储区操作 " + op.operation);
  }
  // The size test refuses an empty format and longer ones such as "ih"; only then is the single
  // letter looked up.
  if (op.format.size() != 1 || std::string_view("abdhimors").find(op.format[0]) == std::string_view::npos) {
    return fail("不支持的存储区格式 " + op.format);
  }
  // Only an input file has to exist. A read creates its file, format "m" carries the data in the
  // value itself, as in "lfuse:w:0xFF:m", and "-" stands for standard input.
  if (op.operation != "r" && op.format != "m" && op.value != "-" && !names_a_file(op.value)) {
    return fail("输入文件不存在：" + op.value);
  }
  if (op.operation == "w") {
    risk.writes = true;
    // Keeps an earlier true: a fuse write followed by a flash write must still be reported as a
    // configuration write.
    risk.config_write = risk.config_write || writes_configuration(op.memory);
  }
  args.emplace_back("-U");
  // Memory "flash", operation "w", value "app.hex" and format "i" give "flash:w:app.hex:i".
  args.push_back(op.memory + ":" + op.operation + ":" + op.value + ":" + op.format);
  return ok_status();
}

Status listed_args(Args& args, const AvrdudeDebugRequest& request, AvrdudeDebugRisk& risk) {
  for (const std::string& spec : request.exit_specs) {
    PELK_TRY_STATUS(require_non_blank(spec, "退出规格"));
    args.insert(args.end(), {"-E", spec});
  }
  for (const std::string& param : request.extended_params) {
    PELK_TRY_STATUS(require_non_blank(param, "Programmer 扩展参数"));
    args.insert(args.end(), {"-x", param});
  }
  // Memory and terminal operations share one list, so their relative order in the request is kept
  // on the command line.
  for (const AvrdudeDebugOperation& operation : request.operations) {
    if (const auto* terminal = std::get_if<AvrdudeTerminalOperation>(&operation)) {
      PELK_TRY_STATUS(require_non_blank(terminal->command, "终端命令"));
      // A terminal command sets no risk flag and so brings no warning; debug_run_writes looks for
      // "-T" itself to cover it.
      args.insert(args.end(), {"-T", terminal->command});
    } else {
      PELK_TRY_STATUS(memory_operation_args(args, std::get<AvrdudeMemoryOperation>(operation), risk));
    }
  }
  for (const std::string& raw : request.extra_args) {
    PELK_TRY_STATUS(require_non_blank(raw, "原始参数"));
    PELK_TRY_STATUS(check_raw_avrdude_arg(raw));
    // The text stays one argument, spaces included; it is not split into an option and its value.
    args.push_back(raw);
  }
  return ok_status();
}

std::vector<std::string> warnings_for(const AvrdudeDebugRisk& risk) {
  std::vector<std::string> warnings;
  if (risk.erases) warnings.emplace_back("命令包含整片擦除，目标器件内容将被清除。");
  if (risk.writes) warnings.emplace_back("命令包含写入操作，中途停止可能造成目标内容不完整。");
  if (risk.config_write) warnings.emplace_back("命令将写入 Fuse、Lock 或 CONFIG。");
  if (risk.force) warnings.emplace_back("已启用 -F，将绕过签名或初始检查。");
  return warnings;
}

}  // namespace

Result<AvrdudeDebugPreview> build_avrdude_debug_args(const AvrdudeDebugRequest& request) {
  return build_avrdude_debug_args(request, avrdude_runtime_paths());
}

// The order of the checks decides which text the user sees when several rules are broken. The
// preview is local, so arguments gathered before a failure are dropped with it.
Result<AvrdudeDebugPreview> build_avrdude_debug_args(const AvrdudeDebugRequest& request,
                                                     const AvrdudeRuntimePaths& runtime) {
  PELK_TRY_STATUS(require_non_blank(request.part, "器件 Part ID"));
  PELK_TRY_STATUS(require_non_blank(request.programmer, "Programmer"));
  PELK_TRY_STATUS(require_non_blank(request.port, "端口"));
  if (request.verbosity > 4) return fail("详细输出级别必须在 0 到 4 之间");
  if (request.quell > 2) return fail("静默级别必须在 0 到 2 之间");
  PELK_TRY_STATUS(check_numbers(request));

  AvrdudeDebugPreview preview;
  PELK_TRY_STATUS(config_args(preview.args, request, is_pelkb_part(request.part), runtime));
  connection_and_flag_args(preview.args, request);
  preview.risk.erases = request.erase;
  preview.risk.force = request.force;
  PELK_TRY_STATUS(listed_args(preview.args, request, preview.risk));
  // Warnings have to wait until the operations are walked, because the write flags are set there;
  // erase and force come straight from the request.
  preview.warnings = warnings_for(preview.risk);
  preview.command_line = render_command_line(preview.args);
  return preview;
}

}  // namespace pelk
