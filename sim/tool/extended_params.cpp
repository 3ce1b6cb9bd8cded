/*
 * Parses "-x" items into one parameter set and supplies their help text. Each item is split at its
 * first "=", checked against the refused names and then applied to the set; the first bad item
 * ends the parse with an error that quotes it. A repeated name overwrites its earlier value,
 * except in the offline group, where each item is kept.
 */
#include "extended_params.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pelk::sim::tool {
namespace {

Error invalid(const std::string& item) {
  return fail("avrdude: stk500v2_parseextparms(): invalid extended parameter '" + item + "'");
}

// The whole text must be a number from 0 to `max`. With a limit of 6.5, "5.0" passes, "5V" fails
// because strtof stops at the "V", and "7" is too high. strtof also accepts "nan" and "inf", hence
// the isfinite test.
std::optional<float> voltage(const std::string& text, float max) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || !std::isfinite(v) || v < 0.0F || v > max) return std::nullopt;
  return v;
}

bool one_of(const std::string& value, std::initializer_list<const char*> allowed) {
  return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return value == a; });
}

// A refused name may be listed as "vtarg" or "vtarg="; either form refuses the parameter with and
// without a value. `u` is a copy because the "=" is cut off it.
bool refused(const std::string& name, const std::vector<std::string>& unsupported) {
  return std::any_of(unsupported.begin(), unsupported.end(), [&](std::string u) {
    if (!u.empty() && u.back() == '=') u.pop_back();
    return u == name;
  });
}

// Applies one "name[=value]" item; false when the firmware does not know it.
bool apply(ExtendedParams& p, const std::string& name, const std::optional<std::string>& value) {
  // A missing value becomes "", which is in none of the allowed lists below. Where that is not
  // enough, `value` itself is tested: "varef" reads, "varef=12" sets.
  const std::string v = value.value_or("");
  // A deliberate assignment: it stores true and returns it as the "known" result.
  if (name == "appinfo" && !value) return p.appinfo = true;
  if (name == "release-target" && !value) return p.release_target = true;
  if (name == "target-vdd" && !value) return p.target_vdd = true;
  if (name == "help" && !value) return p.help = true;
  if (name == "varef" && !value) return p.varef_read = true;
  // The result is stored first and then asked whether it holds a number, so a voltage out of range
  // makes the item invalid.
  if (name == "vtarg" && value) return (p.vtarg = voltage(v, 6.5F)).has_value();
  if (name == "varef" && value) return (p.varef = voltage(v, 15.0F)).has_value();
  if (name == "power-source" && one_of(v, {"programmer", "external"})) return (p.power_source = v).has_value();
  if (name == "power-order" && one_of(v, {"vdd-first", "vpp-first", "device-default"})) {
    return (p.power_order = v).has_value();
  }
  if (name == "reset-after" && one_of(v, {"hold", "release"})) return (p.reset_after = v).has_value();
  // The comparison binds tighter than the assignment, so "0" stores false; has_value then still
  // reports success.
  if (name == "preserve-eeprom" && one_of(v, {"0", "1"})) return (p.preserve_eeprom = v == "1").has_value();
  if (name == "workmode" && one_of(v, {"0", "1", "2"})) return (p.workmode = v[0] - '0').has_value();
  if (one_of(name, {"offline", "offline-meta", "offline-update", "itemid", "itemdescgb2312", "standalone"}) && value) {
    // Kept as "name=value" because has_programmer_command looks for the prefix "offline=", which
    // "offline-meta=x" does not have.
    p.offline.push_back(name + "=" + v);
    return true;
  }
  return false;
}

}  // namespace

bool ExtendedParams::has_programmer_command() const {
  return appinfo || release_target || target_vdd || varef_read || help || workmode.has_value() ||
         std::any_of(offline.begin(), offline.end(), [](const std::string& o) { return o.rfind("offline=", 0) == 0; });
}

Result<ExtendedParams> parse_extended_params(const std::vector<std::string>& items,
                                             const std::vector<std::string>& unsupported) {
  ExtendedParams params;
  for (const auto& item : items) {
    // Without "=", `eq` is npos and substr takes the whole item. "offline=a=b" keeps "a=b" as its
    // value, and "vtarg=" has an empty value, which voltage refuses.
    const auto eq = item.find('=');
    const std::string name = item.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string::npos) value = item.substr(eq + 1);
    if (refused(name, unsupported) || !apply(params, name, value)) return invalid(item);
  }
  return params;
}

std::string extended_params_help() {
  return "avrdude: extended parameters of the Pelk programmer firmware:\n"
         "  -x appinfo                       show the programmer information block\n"
         "  -x vtarg=<V>                     set the target supply\n"
         "  -x varef[=<V>]                   read or set the programming voltage (VPP)\n"
         "  -x target-vdd                    read the target supply\n"
         "  -x release-target                switch the supply off and release reset\n"
         "  -x power-source=programmer|external\n"
         "  -x power-order=vdd-first|vpp-first|device-default\n"
         "  -x reset-after=hold|release\n"
         "  -x preserve-eeprom=0|1\n"
         "  -x workmode=<n>\n"
         "  -x offline=<command>, offline-meta=, offline-update=, itemid=, itemdescgb2312=, standalone=";
}

}  // namespace pelk::sim::tool
