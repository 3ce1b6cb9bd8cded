// The programmer side of a run: banner, programmer block, power, voltages and the
// programmer-only extended commands.

#include <cstdio>

#include "tool_run.hpp"
#include "offline_store.hpp"

namespace pelk::sim::tool {
namespace {

std::string volts(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Strips only spaces and tabs, at both ends; inner blanks stay.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  // A blank or empty string has no first character to keep. Without this return, substr would be
  // called with npos and throw.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// With "1, 15, 2.10" the result is "2.10". Text without a comma comes back whole, apart from the
// trimming, and text that ends in a comma gives an empty string.
std::string after_last_comma(const std::string& s) {
  const auto comma = s.rfind(',');
  return trimmed(comma == std::string::npos ? s : s.substr(comma + 1));
}

std::string description(const std::string& programmer) {
  if (programmer == "stk500hvsp") return "Pelk Programmer, HVSP mode";
  if (programmer == "stk500icsp") return "Pelk Programmer, PelkB ICSP mode";
  return "Pelk Programmer, ISP mode (STK500v2)";
}

// The supply value a "target-vdd" reading reports: the next scripted reading, else the model.
float next_vdd_reading(RunContext& ctx) {
  auto& extra = ctx.state.programmer.extra;
  // The count sits in the programmer's saved state, so a script goes on from one run to the next;
  // a missing count is taken as 0. With two readings, the first two calls take entries 0 and 1 and
  // later calls fall through to the model. Only the working copy is advanced here: the caller has
  // to commit it.
  const auto used = extra.value("vddReadingsUsed", 0U);
  if (used < ctx.knobs.vdd_readings.size()) {
    extra["vddReadingsUsed"] = used + 1;
    return static_cast<float>(ctx.knobs.vdd_readings[used]);
  }
  return sim_measured_vdd(ctx.state);
}

void print_appinfo(RunContext& ctx) {
  const auto& p = ctx.state.programmer;
  const std::string brand = "         " + p.brand + " ";
  ctx.out.err("avrdude: programmer information:");
  ctx.out.err(brand + "controller FW   : " + p.controller_firmware);
  if (!p.bootloader) ctx.out.err(brand + "application image : " + p.application_image);
  ctx.out.err(brand + "USB serial      : " + p.serial);
  ctx.out.err(brand + "programmer model : " + p.model);
}

}  // namespace

// Replaces the programmer section of the state file as a whole and leaves the other sections as
// the file has them, so chip regions saved by SimTarget::commit are not overwritten with this
// run's older copy. Without a state file the changes live only in `ctx` and the call succeeds.
Status commit_programmer(RunContext& ctx) {
  if (!ctx.state_file) return ok_status();
  const SimProgrammer mine = ctx.state.programmer;
  auto saved = update_sim_state(*ctx.state_file, [&](SimState& s) { s.programmer = mine; });
  if (!saved) return fail("avrdude: simulator state: " + saved.error());
  return ok_status();
}

void print_banner(RunContext& ctx) {
  if (ctx.args.verbosity < 1) return;
  ctx.out.err("");
  ctx.out.err("avrdude: Version 7.1-pelk (tool simulator)");
  for (const auto& c : ctx.args.configs) {
    // A leading '+' marks an additional file and is not part of its name: "+my.conf" is reported
    // as "my.conf".
    if (!c.empty() && c[0] == '+') {
      ctx.out.err("         Additional configuration file is \"" + c.substr(1) + "\"");
    } else {
      ctx.out.err("         System wide configuration file is \"" + c + "\"");
    }
  }
  ctx.out.err("");
  if (ctx.args.port) ctx.out.err("         Using Port                    : " + *ctx.args.port);
  ctx.out.err("         Using Programmer              : " + ctx.args.programmer.value_or(""));
}

void print_programmer_block(RunContext& ctx) {
  const auto& p = ctx.state.programmer;
  const auto& id = ctx.args.programmer.value_or("");
  ctx.out.err("         Programmer Type       : STK500V2");
  ctx.out.err("         Description           : " + description(id));
  ctx.out.err("         Programmer model      : " + p.model);
  ctx.out.err("         FW version controller : " + after_last_comma(p.controller_firmware));
}

Status apply_power_params(RunContext& ctx) {
  auto& p = ctx.state.programmer;
  const auto& ext = ctx.ext;
  // The old values are kept so that a run which asks for what is already set does not write the
  // state file.
  const bool before_on = p.supply_on;
  const float before_set = p.supply_setpoint;
  const float before_varef = p.varef;
  // The order of these steps decides who wins. A set point switches the supply on first, then the
  // power source may overrule it: 5.0 V together with "external" stores the set point 5.0 but
  // leaves the supply off, and "programmer" with a set point of 0 ends switched off.
  if (ext.vtarg) {
    p.supply_setpoint = *ext.vtarg;
    p.supply_on = true;
  }
  // An absent option compares unequal to the wrapped text, so no separate test for presence is
  // needed.
  if (ext.power_source == std::optional<std::string>("programmer")) p.supply_on = p.supply_setpoint > 0.0F;
  if (ext.power_source == std::optional<std::string>("external")) p.supply_on = false;
  if (ext.varef) p.varef = *ext.varef;
  if (ext.power_order) p.extra["powerOrder"] = *ext.power_order;
  // The power order has no saved old value to compare with, so its mere presence counts as a
  // change.
  const bool changed = before_on != p.supply_on || before_set != p.supply_setpoint || before_varef != p.varef ||
                       ext.power_order.has_value();
  return changed ? commit_programmer(ctx) : ok_status();
}

void print_voltage_lines(RunContext& ctx) {
  if (!ctx.knobs.drop_vtarget) ctx.out.err("         Vtarget               : " + volts(sim_measured_vdd(ctx.state)) + " V");
  if (!ctx.knobs.drop_varef) ctx.out.err("         Varef                : " + volts(ctx.state.programmer.varef) + " V");
}

// Answers the reading commands first and changes the supply last, so a reading asked for in the
// same run as a release still sees the supply as it was.
Status run_programmer_commands(RunContext& ctx) {
  const auto& ext = ctx.ext;
  auto& p = ctx.state.programmer;
  bool changed = false;
  if (ext.help) ctx.out.err_lines(extended_params_help());
  if (ext.appinfo) print_appinfo(ctx);
  if (ext.varef_read) ctx.out.err("avrdude: Analog reference voltage value read as " + volts(p.varef));
  if (ext.target_vdd) {
    ctx.out.err("avrdude: Target pin VDD value read as " + volts(next_vdd_reading(ctx)) + " V");
    // Only a scripted reading moves the saved count; a value from the model leaves nothing to
    // store.
    changed = changed || !ctx.knobs.vdd_readings.empty();
  }
  if (ext.workmode) {
    p.extra["workmode"] = *ext.workmode;
    changed = true;
  }
  // Saved before the offline commands run, so the work mode and the reading count are kept even
  // when one of those commands fails.
  if (changed) PELK_TRY_STATUS(commit_programmer(ctx));
  // Cleared so that the commit at the end happens only for a target release.
  changed = false;
  PELK_TRY_STATUS(run_offline_commands(ctx));
  if (ext.release_target) {
    p.supply_on = false;
    p.extra["resetHeld"] = false;
    ctx.out.err("avrdude: target released (supply off, reset released)");
    changed = true;
  }
  return changed ? commit_programmer(ctx) : ok_status();
}

void finish_power(RunContext& ctx) {
  if (!ctx.ext.reset_after) return;
  // Only "hold" keeps the reset line held; another value releases it.
  ctx.state.programmer.extra["resetHeld"] = *ctx.ext.reset_after == "hold";
  (void)commit_programmer(ctx);  // best effort: the run's own result stands
}

}  // namespace pelk::sim::tool
