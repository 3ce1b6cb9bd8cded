// The target VDD one run reads: scripted readings first, else the supply model. A run takes
// its reading once, so its "Vtarget" line and its "target-vdd" answer always agree.
//
// Scripts (knobs):
// - "vddReadings": one reading per run that reads the supply, whatever the set point
//   (the count used is kept in programmer.vddReadingsUsed);
// - "settleReadings": per set point ("6.00"), the readings of the read runs after the supply
//   was set to it, oldest first: how a supply settles. A run that sets "vtarg=" and reads
//   "target-vdd" (as every set run of a calibration does) reads the model and starts the
//   script again (programmer.settleReadingsUsed).

#include <cstdio>

#include "tool_run.hpp"

namespace pelk::sim::tool {
namespace {

std::string set_point_key(float volts) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(volts));
  return text;
}

/// The next reading of a script whose use count is kept under `counter`, or none.
std::optional<float> next_scripted(RunContext& ctx, const std::vector<double>& script, const char* counter) {
  auto& extra = ctx.state.programmer.extra;
  const auto used = extra.value(counter, 0U);
  if (used >= script.size()) return std::nullopt;
  extra[counter] = used + 1;
  (void)commit_programmer(ctx);  // best effort: a lost count only replays a reading
  return static_cast<float>(script[used]);
}

std::optional<float> settle_reading(RunContext& ctx) {
  const auto& p = ctx.state.programmer;
  if (ctx.ext.vtarg || !p.supply_on) return std::nullopt;
  const auto it = ctx.knobs.settle_readings.find(set_point_key(p.supply_setpoint));
  if (it == ctx.knobs.settle_readings.end()) return std::nullopt;
  return next_scripted(ctx, it->second, "settleReadingsUsed");
}

}  // namespace

float run_vdd_reading(RunContext& ctx) {
  if (ctx.vdd_reading) return *ctx.vdd_reading;
  if (ctx.ext.vtarg) {
    ctx.state.programmer.extra["settleReadingsUsed"] = 0U;
    (void)commit_programmer(ctx);
  }
  std::optional<float> reading = next_scripted(ctx, ctx.knobs.vdd_readings, "vddReadingsUsed");
  if (!reading) reading = settle_reading(ctx);
  ctx.vdd_reading = reading ? *reading : sim_measured_vdd(ctx.state);
  return *ctx.vdd_reading;
}

}  // namespace pelk::sim::tool
