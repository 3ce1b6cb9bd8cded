#pragma once
// The calibration store "voltage-calibration.json" in the application data directory, and
// its use: every target voltage sent to a programmer as "vtarg=" is corrected by the fit of
// that programmer's stored samples, else by the default compensation (wanted + 0.7 V).
//
// A store that cannot be parsed is moved aside as "voltage-calibration.json.damaged-<ms>"
// the first time it is read, and that read fails with a message naming the kept file; later
// reads find no store, so a new calibration can be saved and nothing is lost silently.
//
// Threads: any thread. One process-wide lock serialises every read for use and every
// read-modify-write of the file; the programmer-serial map (programmer subsystem) is only
// ever taken inside it or on its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "core/app_handle.hpp"
#include "power/voltage_calibration.hpp"
#include "programmer/command_line.hpp"
#include "programmer/programmer_device.hpp"

namespace pelk {

inline constexpr const char* kCalibrationFileName = "voltage-calibration.json";

/// The store's path in the application data directory, or "无法定位电压拟合目录：{}".
Result<std::filesystem::path> voltage_calibration_path(const AppHandle& app);

/// The store at `path`: empty when the file does not exist; "读取电压拟合失败：{}" when it
/// cannot be read; "电压拟合文件损坏：{}，已另存为 {name}" after moving a damaged file aside
/// (name: the kept file's name, with the time of `clock`), or "电压拟合文件损坏：{}" when even
/// that failed.
Result<CalibrationFile> read_calibration_file(const std::filesystem::path& path, const Clock& clock = system_clock());

/// Replaces the store at `path` crash-safely (temporary file in the same folder, flushed,
/// renamed over the old file). A failure leaves the previous file untouched.
Status write_calibration_store(const std::filesystem::path& path, const CalibrationFile& file);

/// The value to send as "vtarg=" for `wanted` volts on the programmer at `endpoint`: the
/// inverse of the fit of its stored samples when its serial number is known and stored, else
/// wanted + 0.7 (also while the application handle is not yet published).
Result<float> stored_calibration_set_voltage(std::string_view endpoint, float wanted);

/// The store-backed calibration that the command-line builders use once it is installed.
class StoredSupplyCalibration final : public SupplyCalibration {
 public:
  Result<float> calibrated_set_voltage(std::string_view endpoint, float wanted) const override;
};

/// Installs StoredSupplyCalibration for the whole process (done once when the power commands
/// are registered).
void install_stored_supply_calibration();

/// The programmer's stored calibration with its fit recomputed from the samples, or none.
Result<std::optional<VoltageCalibration>> run_read_voltage_calibration(const AppHandle& app,
                                                                       const ProgrammerDevice& programmer);

/// Stores `calibration` for the programmer (replacing every entry of the same programmer
/// identity), or removes its entry when none is given; answers what was stored.
Result<std::optional<VoltageCalibration>> run_save_voltage_calibration(
    const AppHandle& app, const ProgrammerDevice& programmer, std::optional<VoltageCalibration> calibration);

}  // namespace pelk
