/*
 * Carries out one run of the simulated tool and yields its exit code. run_tool loads the state,
 * derives the knobs from it and only then creates the output, since the knobs choose encoding and
 * line ends. A RunContext built on its locals then passes through run_steps: arguments are
 * checked, the programmer is contacted unless the run is dry, and work_on_target applies the erase
 * and the actions. The first failing step skips the rest of run_steps, after which run_tool still
 * prints the closing lines.
 */
#include "tool_run.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "common/text.hpp"
#include "invocation_log.hpp"
#include "offline_store.hpp"

namespace pelk::sim::tool {
namespace {

constexpr const char* kProgrammers[] = {"stk500v2", "stk500hvsp", "stk500icsp", "dryrun"};

// Searches the raw arguments because the state file is needed before parse_tool_args runs: its
// knobs decide how even a parse error is printed. The first match wins, and a last "--state"
// without a value falls back to the environment here and is refused later by the parser.
std::optional<std::filesystem::path> state_option(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--state" && i + 1 < args.size()) return args[i + 1];
    if (args[i].rfind("--state=", 0) == 0) return args[i].substr(8);
  }
  return sim_state_path_from_env();
}

// The definition file the tool reads without "-C": avrdude.conf beside the executable.
std::vector<std::string> default_configs() {
  // The error code overloads keep a failed lookup from throwing; it gives an empty list instead.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto conf = exe.parent_path() / "avrdude.conf";
  if (!std::filesystem::exists(conf, ec)) return {};
  return {conf.string()};
}

// Admits digits only, since strtoull alone would also take leading spaces, a sign or trailing
// text. "115200" passes, "0" and "-5" do not, and a number too large for the type saturates and
// still counts as positive.
bool positive_integer(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::strtoull(text.c_str(), nullptr, 10) > 0;
}

Status check_timing(const RunContext& ctx) {
  const auto& a = ctx.args;
  if (a.bitclock) {
    // For this programmer the option is a level of exactly one digit, so "3" passes while "5" and
    // "03" fail; for the others it is a period.
    if (a.programmer == std::optional<std::string>("stk500icsp")) {
      if (a.bitclock->size() != 1 || (*a.bitclock)[0] < '0' || (*a.bitclock)[0] > '4') {
        return fail("avrdude: invalid ICSP speed level \"" + *a.bitclock + "\", expected 0 to 4");
      }
    } else {
      char* end = nullptr;
      const double period = std::strtod(a.bitclock->c_str(), &end);
      // The whole text must be a finite number above zero: "0.5" passes, "10us" stops at the u,
      // and "inf" and "nan", which strtod accepts, are refused here.
      if (end == a.bitclock->c_str() || *end != '\0' || !std::isfinite(period) || period <= 0.0) {
        return fail("avrdude: invalid bit clock period specified \"" + *a.bitclock + "\"");
      }
    }
  }
  if (a.baud && !positive_integer(*a.baud)) return fail("avrdude: invalid baud rate specified \"" + *a.baud + "\"");
  if (a.isp_delay && !positive_integer(*a.isp_delay)) {
    return fail("avrdude: invalid isp clock delay specified \"" + *a.isp_delay + "\"");
  }
  return ok_status();
}

// Opens no device: the knobs and the environment decide the outcome. The programmer must already
// be set, because its name is read without a check; run_steps sees to that.
Status open_port(RunContext& ctx) {
  const auto& a = ctx.args;
  if (!a.port) {
    return fail("avrdude: no port has been specified on the command line or in the config file\n"
                "         Specify a port using the -P option and try again");
  }
  const auto& port = *a.port;
  const auto unable = "avrdude: unable to open port " + port + " for programmer " + *a.programmer;
  const auto& k = ctx.knobs;
  // An empty port in the knob makes every port fail, a named one only itself.
  if (k.port_open_failure && (k.port_open_failure_port.empty() || k.port_open_failure_port == port)) {
    return fail("avrdude: ser_open(): can't open device \"" + port + "\": No such file or directory\n" + unable);
  }
  const char* owner = std::getenv("PELK_PROGRAMMER_WINUSB_SESSION_OWNER");
  if (k.require_session_owner && port == "avrdoper-usb" && (owner == nullptr || std::string(owner) != "1")) {
    return fail("avrdude: usbdev_open(): the WinUSB interface is held by another process\n" + unable);
  }
  return ok_status();
}

// Port, banner, programmer block, power, voltages and the programmer-only commands.
Status talk_to_programmer(RunContext& ctx) {
  PELK_TRY_STATUS(open_port(ctx));
  print_banner(ctx);
  PELK_TRY_STATUS(ctx.faults.at_connect());
  if (ctx.args.verbosity >= 1 || ctx.ext.appinfo) print_programmer_block(ctx);
  PELK_TRY_STATUS(apply_power_params(ctx));
  print_voltage_lines(ctx);
  // A hang that has a percentage set does not start here.
  if (ctx.knobs.hang.enabled && !ctx.knobs.hang.at_percent) hang_forever();
  return run_programmer_commands(ctx);
}

// Looks the part up twice, first in the loaded definition files and then in the simulator's
// catalog, which supplies the memory layout. On success the returned pointer and conf_part are
// both non-null; work_on_target relies on this when it dereferences them.
Result<const SimPart*> resolve_part(const RunContext& ctx, const std::string& wanted, const ConfPart*& conf_part) {
  conf_part = ctx.conf.find(wanted);
  if (conf_part == nullptr) {
    return fail("avrdude: cannot find part \"" + wanted + "\" in the loaded configuration files");
  }
  const auto& catalog = sim_catalog();
  const SimPart* part = catalog.find(conf_part->id);
  // The two sources may name a part differently, so the id is tried first, then the description,
  // then the name as the user typed it.
  if (part == nullptr && !conf_part->desc.empty()) part = catalog.find(conf_part->desc);
  if (part == nullptr) part = catalog.find(wanted);
  if (part == nullptr) {
    std::string why = "avrdude: part \"" + wanted + "\" has no memory layout in the simulator's device table (" +
                      catalog.origin() + ")";
    if (!catalog.load_problem().empty()) why += "\n         catalog not used: " + catalog.load_problem();
    return fail(why);
  }
  return part;
}

// The chip this run works on: a fresh erased one for dryrun, else the seated chip (seated
// anew with "autoSeat" when -p names another part), answering with the identity the
// "chipIdMismatch" knob asks for.
Result<SimTarget> make_target(RunContext& ctx, const SimPart& part) {
  // A dry run gets no state file and leaves the seated chip alone.
  if (ctx.dryrun) return SimTarget(part, erased_chip(part), std::nullopt);
  if (ctx.knobs.auto_seat && !text::ascii_iequals(ctx.state.chip.catalog_id, part.catalog_id)) {
    ctx.state.chip = default_chip(part);
    if (ctx.state_file) {
      const SimChip seated = ctx.state.chip;
      // Only the chip is assigned to the stored state. Writing ctx.state back whole would also
      // save its knobs, which are the merged ones by now.
      auto saved = update_sim_state(*ctx.state_file, [&](SimState& s) { s.chip = seated; });
      if (!saved) return fail("avrdude: simulator state: " + saved.error());
    }
  }
  // Works on a copy, so that the reported identity set below does not replace the one in
  // ctx.state.
  SimChip chip = ctx.state.chip;
  chip.chip_id = sim_reported_chip_id(ctx.state);
  const auto knob = ctx.state.knobs.find("chipIdMismatch");
  if (knob != ctx.state.knobs.end() && knob->is_boolean() && knob->get<bool>() && chip.signature.size() == 3) {
    // Flips the lowest bit of the third signature byte, for example 0x0F to 0x0E, which always
    // gives a different signature.
    chip.signature[2] ^= 0x01;
  }
  return SimTarget(part, std::move(chip), ctx.state_file);
}

// Considers -U items only; a terminal command that writes flash does not count and so triggers no
// automatic erase.
bool writes_flash(const ToolArgs& a) {
  for (const auto& action : a.actions) {
    if (action.memory && action.memory->op == 'w' && action.memory->memory == "flash") return true;
  }
  return false;
}

Status work_on_target(RunContext& ctx, const SimPart& part, const ConfPart& conf_part) {
  const auto& a = ctx.args;
  auto made = make_target(ctx, part);
  if (!made) return std::move(made).take_error();
  SimTarget& target = *made;
  if (a.verbosity >= 1) {
    ctx.out.err("         AVR part              : " + (conf_part.desc.empty() ? part.part_id : conf_part.desc));
  }
  // Comes before the erase and the actions, so that a mismatch reported as a failure leaves the
  // chip's contents untouched.
  PELK_TRY_STATUS(check_identity(ctx, target, conf_part));
  // Recording mode: the programmer stores the task instead of programming the chip.
  if (ctx.ext.workmode == 2) return record_offline_task(ctx, target, part);
  // An explicit -e erases without a note, even beside -D. Otherwise a flash write brings its own
  // erase, unless -D or -n is given. Either way it happens once, ahead of the first action: two
  // flash writes in one run do not erase between them.
  if (a.erase) {
    PELK_TRY_STATUS(erase_chip(ctx, target, nullptr));
  } else if (writes_flash(a) && !a.no_auto_erase && !a.no_write) {
    PELK_TRY_STATUS(erase_chip(ctx, target,
                               "avrdude: NOTE: \"flash\" memory has been specified, an erase cycle will be performed\n"
                               "         To disable this feature, specify the -D option."));
  }
  for (const auto& action : a.actions) {
    if (action.memory) {
      PELK_TRY_STATUS(run_memory_item(ctx, target, *action.memory));
    } else {
      PELK_TRY_STATUS(run_terminal_command(ctx, target, action.terminal));
    }
  }
  finish_power(ctx);
  return ok_status();
}

Status run_steps(RunContext& ctx) {
  const auto& a = ctx.args;
  // Any -C value replaces the default file, and -N skips loading altogether, so that a later part
  // lookup has only what ctx.conf holds from the start.
  if (!a.no_config) PELK_TRY_STATUS(ctx.conf.load(a.configs.empty() ? default_configs() : a.configs));
  if (!a.programmer) {
    return fail("avrdude: no programmer has been specified on the command line or in the config file\n"
                "         Specify a programmer using the -c option and try again");
  }
  bool known = false;
  for (const char* id : kProgrammers) known = known || *a.programmer == id;
  if (!known) return fail("avrdude: cannot find programmer id \"" + *a.programmer + "\"");
  ctx.dryrun = *a.programmer == "dryrun";

  const ConfPart* conf_part = nullptr;
  const SimPart* part = nullptr;
  // Resolved before the programmer is contacted, so an unknown part fails before the banner; the
  // missing part is judged only later, because some runs do without one.
  if (a.part) {
    auto found = resolve_part(ctx, *a.part, conf_part);
    if (!found) return std::move(found).take_error();
    part = *found;
  }
  auto ext = parse_extended_params(a.extended, ctx.knobs.unsupported_params);
  if (!ext) return std::move(ext).take_error();
  ctx.ext = std::move(ext).value();
  // Needs a known programmer, since that decides how the bit clock is read.
  PELK_TRY_STATUS(check_timing(ctx));

  if (ctx.dryrun) {
    print_banner(ctx);
  } else {
    PELK_TRY_STATUS(talk_to_programmer(ctx));
  }
  if (ctx.ext.help) return ok_status();
  if (part == nullptr) {
    // A run without a part is accepted only if it carries a programmer command and asks for
    // neither an erase nor an action.
    if (!a.actions.empty() || a.erase || !ctx.ext.has_programmer_command()) {
      return fail("avrdude: no part has been specified, use -p partno");
    }
    finish_power(ctx);
    return ok_status();
  }
  return work_on_target(ctx, *part, *conf_part);
}

// Replaces the chip in the state file with the part's default one and leaves the rest of the
// stored state alone. The result is the exit code, and the exit code knob has no influence on it.
int seat_chip(const std::optional<std::filesystem::path>& state_file, const std::string& reference, ToolOutput& out) {
  const auto* part = sim_catalog().find(reference);
  if (part == nullptr) {
    out.err("pelk-tool-sim: no part \"" + reference + "\" in " + sim_catalog().origin());
    return 1;
  }
  if (!state_file) {
    out.err("pelk-tool-sim: --sim-seat needs a state file (PELK_SIM_STATE or --state)");
    return 1;
  }
  const SimChip chip = default_chip(*part);
  auto saved = update_sim_state(*state_file, [&](SimState& s) { s.chip = chip; });
  if (!saved) {
    out.err("pelk-tool-sim: " + saved.error());
    return 1;
  }
  out.line(Stream::Out, "pelk-tool-sim: seated " + part->part_id + " (" + part->catalog_id + ") in " + state_file->string());
  return 0;
}

}  // namespace

int run_tool(const std::vector<std::string>& args) {
  const auto state_file = state_option(args);
  SimState state;
  std::string state_problem;
  if (state_file) {
    auto loaded = load_sim_state(*state_file);
    if (loaded) {
      state = std::move(loaded).value();
    } else {
      // Held back because there is no output yet; the knobs are then built on an untouched
      // SimState.
      state_problem = loaded.error();
    }
  } else {
    state = default_sim_state();
  }
  // From here on the state's knobs are the merged ones; they are never written back.
  state.knobs = merged_knob_json(state.knobs);
  const Knobs knobs = read_knobs(state.knobs);
  ToolOutput out(knobs.encoding, knobs.crlf);
  // Logged before parsing, so that rejected command lines are recorded too.
  log_invocation(knobs.argv_log, args);
  if (!state_problem.empty()) {
    out.err("avrdude: simulator state: " + state_problem);
    return 1;
  }

  auto parsed = parse_tool_args(args);
  if (!parsed) {
    out.err_lines(parsed.error());
    return knobs.exit_code.value_or(1);
  }
  if (parsed->seat) return seat_chip(state_file, *parsed->seat, out);
  // An empty -l value is ignored. When the file cannot be opened the error stream is unchanged, so
  // the message still reaches standard error.
  if (parsed->logfile && !parsed->logfile->empty() && !out.redirect_errors(*parsed->logfile)) {
    out.err("avrdude: cannot open log file \"" + *parsed->logfile + "\"");
    return 1;
  }

  Faults faults(knobs, out);
  ProgressBar bar(knobs, out, faults, parsed->quell > 0);
  // Holds references to the locals above, which must outlive it. The values follow the member
  // order of RunContext; vdd_reading is left out and starts empty.
  RunContext ctx{*parsed, knobs, out, faults, bar, state_file, state, {}, {}, false};
  const auto result = run_steps(ctx);
  if (!result) out.err_lines(result.error());

  // Printed after failed runs as well as successful ones, like the closing lines below.
  for (const auto& line : knobs.stdout_lines) out.line(Stream::Out, line);
  for (const auto& line : knobs.error_lines) out.err(line);
  faults.at_end();
  out.err("");
  out.err("avrdude done.  Thank you.");
  out.err("");
  // The knob wins over the outcome: set to 0, it makes even a failed run exit with 0.
  return knobs.exit_code.value_or(result ? 0 : 1);
}

}  // namespace pelk::sim::tool
