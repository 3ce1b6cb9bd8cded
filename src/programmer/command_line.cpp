/*
 * Builds the avrdude argument vector piece by piece: the base call supplies configuration,
 * programmer, part and port, and later calls append clock, voltages, power policy and memory
 * operations to the same vector. The base result also carries the endpoint and an optional VPP,
 * which the clock and voltage step reads, so the base call must come first. Target voltages pass
 * through one process-wide calibration, guarded by a mutex; with none installed a fixed 0.7 V is
 * added. A failing step may leave items it has already appended, so a list is usable only when
 * every step succeeded.
 */
#include "programmer/command_line.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "common/number_text.hpp"
#include "common/text.hpp"
#include "core/process_flags.hpp"
#include "programmer/output_decoding.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

constexpr const char* kTargetVoltageRange = "目标电压必须在 1.8-6.0 V 范围内";

// Both bounds are inclusive; NaN and the infinities are outside every range.
bool within(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

// The installed calibration, swapped under a lock and used through its own reference.
struct CalibrationSlot {
  std::mutex mutex;
  // Null means that no calibration is installed; read and written only with the mutex held.
  std::shared_ptr<const SupplyCalibration> calibration;
};

// A function-local static is built on first use, and C++ makes that safe against concurrent first
// calls.
CalibrationSlot& calibration_slot() {
  static CalibrationSlot slot;
  return slot;
}

void push_extended(std::vector<std::string>& args, std::string item) {
  args.emplace_back("-x");
  args.push_back(std::move(item));
}

// Zero is refused before the protocol split, which also keeps it out of the division in
// isp_clock_period_text. After "-B" an ICSP run gets a one-character speed level, the others a
// period: 1000 kHz becomes "3" for ICSP but "1" for ISP.
Status clock_args(std::vector<std::string>& args, bool icsp, std::uint32_t khz) {
  if (khz == 0) return fail("接口速率必须大于 0 kHz");
  if (icsp) {
    if (khz < 500 || khz > 4500) return fail("ICP 速率必须在 500-4500 kHz 范围内");
    args.emplace_back("-B");
    // This is the count-and-character string constructor: one copy of the level digit.
    args.emplace_back(1, icsp_clock_level(khz));
    return ok_status();
  }
  if (khz > 2000) return fail("ISP/HVSP 速率超出支持范围");
  args.emplace_back("-B");
  args.push_back(isp_clock_period_text(khz));
  return ok_status();
}

// One of `allowed`, compared in lower case; the lower-cased value.
std::optional<std::string> one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  // Only the value is lowered, so the allowed words must themselves be written in lower case.
  std::string lowered = text::ascii_lowercase(value);
  for (std::string_view candidate : allowed) {
    if (lowered == candidate) return lowered;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> avrdude_programmer_id(std::string_view protocol) {
  const std::string upper = text::ascii_uppercase(protocol);
  if (upper == "ISP") return std::string("stk500v2");
  if (upper == "HVSP") return std::string("stk500hvsp");
  if (upper == "ICSP") return std::string("stk500icsp");
  return fail("不支持 AVRDUDE 的编程接口 " + std::string(protocol));
}

void push_arg(std::vector<std::string>& args, std::string arg) { args.push_back(std::move(arg)); }

void push_verbosity_flags(std::vector<std::string>& args, std::uint8_t level) {
  for (int i = 0; i < std::min<int>(level, 4); ++i) args.emplace_back("-v");
}

Result<AvrdudeBaseArgs> base_avrdude_args(const CatalogIndexEntry& entry, std::string_view endpoint,
                                          std::string_view protocol) {
  return base_avrdude_args(entry, endpoint, protocol, avrdude_runtime_paths(), avrdude_verbosity().load());
}

Result<AvrdudeBaseArgs> base_avrdude_args(const CatalogIndexEntry& entry, std::string_view endpoint,
                                          std::string_view protocol, const AvrdudeRuntimePaths& runtime,
                                          std::uint8_t verbosity) {
  auto programmer_id = avrdude_programmer_id(protocol);
  if (!programmer_id) return std::move(programmer_id).take_error();
  AvrdudeBaseArgs base;
  base.args = {"-C", path_text(runtime.avrdude_conf), "-c", *programmer_id, "-p", entry.part_id, "-P",
               std::string(endpoint)};
  push_verbosity_flags(base.args, verbosity);
  base.endpoint = std::string(endpoint);
  // Two separate fields decide here: the platform selects the programming voltage, the backend
  // kind the additional definition file.
  if (entry.platform == "pic") base.vpp = entry.vpp_max;
  if (entry.backend_kind == "pic-icsp") PELK_TRY_STATUS(add_tarnwick_config(base.args, runtime));
  return base;
}

std::string isp_clock_period_text(std::uint32_t khz) {
  // The floor of 0.1 takes effect only above 10000 kHz; clock_args stops at 2000 kHz, which gives
  // 0.5.
  const double period = std::max(1000.0 / static_cast<double>(khz), 0.1);
  std::string text = fixed_text(period, 3);
  while (!text.empty() && text.back() == '0') text.pop_back();
  // The zeros go first and the point after them, so zeros before the point survive: 1 kHz goes
  // from "1000.000" through "1000." to "1000".
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// A higher clock gives a lower digit, and each limit belongs to the slower step: 1000 kHz gives
// '3', 1001 kHz gives '2'. The function checks no range; clock_args does that before calling it.
char icsp_clock_level(std::uint32_t khz) {
  if (khz <= 500) return '4';
  if (khz <= 1000) return '3';
  if (khz <= 2000) return '2';
  if (khz <= 4000) return '1';
  return '0';
}

Status interface_clock_and_voltage_args(AvrdudeBaseArgs& base, std::string_view protocol,
                                        std::optional<std::uint32_t> isp_clock_khz,
                                        std::optional<std::uint32_t> icsp_clock_khz,
                                        std::optional<float> target_voltage) {
  const bool icsp = text::ascii_uppercase(protocol) == "ICSP";
  // Only the clock of the chosen protocol is looked at; when it is absent no "-B" is added, even
  // if the other clock is set.
  if (const auto clock = icsp ? icsp_clock_khz : isp_clock_khz) PELK_TRY_STATUS(clock_args(base.args, icsp, *clock));
  if (target_voltage) {
    // The wanted voltage is checked here as well, so the range holds whichever calibration is
    // installed.
    if (!within(*target_voltage, 1.8F, 6.0F)) return fail(kTargetVoltageRange);
    auto set_value = calibrated_set_voltage(base.endpoint, *target_voltage);
    if (!set_value) return std::move(set_value).take_error();
    // Without a calibration, a wanted 5.0 V is sent as "vtarg=5.70".
    push_extended(base.args, "vtarg=" + fixed_text(*set_value, 2));
  }
  if (base.vpp) {
    // The VPP comes from the catalog entry, not from the caller, so an entry that carries one
    // fails here for any protocol but ICSP.
    if (!icsp) return fail("VPP 仅适用于 PelkB 的 ICP 接口");
    if (!within(*base.vpp, 8.0F, 14.0F)) return fail("VPP 必须在 8-14 V 范围内");
    push_extended(base.args, "varef=" + fixed_text(*base.vpp, 2));
  }
  return ok_status();
}

Status power_policy_args(std::vector<std::string>& args, const std::optional<PowerPolicy>& power,
                         const std::optional<std::string>& offline_metadata, bool honour_reset) {
  if (offline_metadata) push_extended(args, "offline-meta=" + lossy_utf8(*offline_metadata));
  if (!power) return ok_status();
  // All three texts and their combination are checked before the first power parameter is
  // appended, so a bad policy adds none of them.
  const auto source = one_of(power->source, {"external", "programmer"});
  if (!source) return fail("供电方式必须为 programmer 或 external");
  const auto order = one_of(power->icsp_power_order, {"vdd-first", "vpp-first", "device-default"});
  if (!order) return fail("ICP 上电顺序无效");
  if (*source == "external" && *order == "vpp-first") return fail("外部供电只能在 VDD 稳定后施加 VPP");
  const auto reset = one_of(power->reset_after_programming, {"hold", "release"});
  if (!reset) return fail("烧录结束复位策略无效");
  push_extended(args, "power-source=" + *source);
  push_extended(args, "power-order=" + *order);
  // With honour_reset false, a request for "hold" is accepted but sent as "reset-after=release".
  push_extended(args, "reset-after=" + (honour_reset ? *reset : std::string("release")));
  return ok_status();
}

void memory_op_arg(std::vector<std::string>& args, std::string_view memory, MemoryOperation operation,
                   const std::filesystem::path& file, bool raw) {
  // Indexed by the numeric value of MemoryOperation, so the letters must stay in the enum's order.
  static constexpr char kLetters[] = {'r', 'w', 'v'};
  const std::string file_text = tool_file_text(file);
  args.emplace_back("-U");
  args.push_back(std::string(memory) + ":" + kLetters[static_cast<int>(operation)] + ":" + file_text + ":" +
                 (raw ? "r" : "i"));
}

// For example, memory "lfuse" with value "0xE2" gives "lfuse:w:0xE2:m".
void memory_value_arg(std::vector<std::string>& args, std::string_view memory, std::string_view value) {
  args.emplace_back("-U");
  args.push_back(std::string(memory) + ":w:" + std::string(value) + ":m");
}

Result<float> uncalibrated_set_voltage(float wanted) {
  if (!within(wanted, 1.8F, 6.0F)) return fail(kTargetVoltageRange);
  // The range applies to the wanted voltage, not to the result: 6.0 V gives a set value of 6.7 V.
  return wanted + 0.7F;
}

void install_supply_calibration(std::shared_ptr<const SupplyCalibration> calibration) {
  auto& slot = calibration_slot();
  std::lock_guard lock(slot.mutex);
  slot.calibration = std::move(calibration);
}

Result<float> calibrated_set_voltage(std::string_view endpoint, float wanted) {
  // The reference is copied under the lock and used after it is released. The copy keeps the
  // calibration alive if another thread replaces it meanwhile, and a slow calibration does not
  // block the slot; several threads may therefore be inside the same calibration at once.
  std::shared_ptr<const SupplyCalibration> calibration;
  {
    auto& slot = calibration_slot();
    std::lock_guard lock(slot.mutex);
    calibration = slot.calibration;
  }
  if (!calibration) return uncalibrated_set_voltage(wanted);
  return calibration->calibrated_set_voltage(endpoint, wanted);
}

}  // namespace pelk
