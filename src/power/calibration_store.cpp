#include "power/calibration_store.hpp"

#include <memory>
#include <system_error>

#include "common/breakable_lock.hpp"
#include "common/file_io.hpp"
#include "common/file_lock.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "programmer/discovery_serials.hpp"
#include "programmer/programmer_info.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStateUnavailable = "电压拟合状态不可用";
constexpr const char* kStoreLockFailed = "无法锁定电压拟合文件：";

/// CALIBRATION_STORE_LOCK: held around every read for use and every read-modify-write; once a
/// failure escaped while it was held, it refuses every later use.
BreakableMutex& store_lock() {
  static BreakableMutex lock;
  return lock;
}

/// The store as read, and whether a damaged file was moved aside on the way.
struct LoadedStore {
  CalibrationFile file;
  std::optional<std::string> damage;  // the report of a damaged file that was moved aside
};

Result<LoadedStore> load_store(const fs::path& path, const Clock& clock) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return LoadedStore{};
  if (ec) return fail("读取电压拟合失败：" + os_error_text(ec));
  auto text = read_file(path);
  if (!text) return fail("读取电压拟合失败：" + text.error());
  auto parsed = parse_calibration_file(*text);
  if (parsed) return LoadedStore{std::move(*parsed), std::nullopt};

  // Keep the damaged file for the user instead of leaving every later use failing on it.
  fs::path kept = path;
  kept += ".damaged-" + std::to_string(clock.unix_millis());
  fs::rename(path, kept, ec);
  if (ec) return fail("电压拟合文件损坏：" + parsed.error());
  return LoadedStore{CalibrationFile{}, "电压拟合文件损坏：" + parsed.error() + "，已另存为 " + kept.filename().string()};
}

/// The stored calibration of `serial` with its fit recomputed from its samples.
Result<std::optional<VoltageCalibration>> refitted_entry(const CalibrationFile& file, const std::string& serial) {
  using Found = std::optional<VoltageCalibration>;
  auto it = file.devices.find(serial);
  if (it == file.devices.end()) return Found{};
  VoltageCalibration calibration = it->second;
  auto fit = build_voltage_fit(calibration.samples);
  if (!fit) return std::move(fit).take_error();
  calibration.fit = *fit;
  return Found{std::move(calibration)};
}

/// The store's folder, created when missing.
Status make_store_folder(const fs::path& path) {
  const fs::path folder = path.parent_path();
  if (folder.empty()) return fail("电压拟合路径无效");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("创建电压拟合目录失败：" + os_error_text(ec));
  return ok_status();
}

/// The lock file beside the store: "voltage-calibration.json.lock".
fs::path calibration_lock_path(const fs::path& path) {
  fs::path lock = path;
  lock += ".lock";
  return lock;
}

Result<CalibrationFile> read_store_of(const AppHandle& app) {
  auto path = voltage_calibration_path(app);
  if (!path) return std::move(path).take_error();
  return read_calibration_file(*path);
}

}  // namespace

Result<fs::path> voltage_calibration_path(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("无法定位电压拟合目录：" + dir.error());
  return *dir / kCalibrationFileName;
}

Result<CalibrationFile> read_calibration_file(const fs::path& path, const Clock& clock) {
  auto loaded = load_store(path, clock);
  if (!loaded) return std::move(loaded).take_error();
  if (loaded->damage) return fail(*loaded->damage);
  return std::move(loaded->file);
}

Status write_calibration_store(const fs::path& path, const CalibrationFile& file) {
  PELK_TRY_STATUS(make_store_folder(path));
  return write_file_atomically(path, write_calibration_file(file), {"", "", "", "保存电压拟合失败："});
}

Result<float> stored_calibration_set_voltage(std::string_view endpoint, float wanted) {
  // The range check and the default compensation, without a stored fit.
  const auto uncorrected = uncalibrated_set_voltage(wanted);
  if (!uncorrected) return uncorrected;
  const auto app = app_handle();
  if (!app) return uncorrected;
  const auto serial = remembered_programmer_serial(endpoint);
  if (!serial) return uncorrected;

  BreakableLock guard(store_lock());
  if (guard.broken()) return fail(kStateUnavailable);
  auto file = read_store_of(*app);
  if (!file) return std::move(file).take_error();
  auto entry = refitted_entry(*file, *serial);
  if (!entry) return std::move(entry).take_error();
  if (!*entry) return uncorrected;
  auto set = invert_voltage_fit((*entry)->fit, static_cast<double>(wanted));
  if (!set) return std::move(set).take_error();
  return static_cast<float>(*set);
}

Result<float> StoredSupplyCalibration::calibrated_set_voltage(std::string_view endpoint, float wanted) const {
  return stored_calibration_set_voltage(endpoint, wanted);
}

void install_stored_supply_calibration() { install_supply_calibration(std::make_shared<StoredSupplyCalibration>()); }

Result<std::optional<VoltageCalibration>> run_read_voltage_calibration(const AppHandle& app,
                                                                       const ProgrammerDevice& programmer) {
  BreakableLock guard(store_lock());
  if (guard.broken()) return fail(kStateUnavailable);
  auto file = read_store_of(app);
  if (!file) return std::move(file).take_error();
  auto entry = refitted_entry(*file, programmer.serial_number);
  if (entry && *entry) (*entry)->serial_number = programmer.serial_number;
  return entry;
}

Result<std::optional<VoltageCalibration>> run_save_voltage_calibration(
    const AppHandle& app, const ProgrammerDevice& programmer, std::optional<VoltageCalibration> calibration) {
  BreakableLock guard(store_lock());
  if (guard.broken()) return fail(kStateUnavailable);
  const std::string& serial = programmer.serial_number;
  if (text::trim_white_space(serial).empty()) return fail("烧录器未返回序列号，不能保存电压拟合");
  auto path = voltage_calibration_path(app);
  if (!path) return std::move(path).take_error();
  // Another instance of the application may save at the same time: the process lock above
  // does not reach it, so the whole read-modify-write also holds the store's file lock.
  auto folder_made = make_store_folder(*path);
  if (!folder_made) return std::move(folder_made).take_error();
  auto file_lock = FileLock::lock_exclusive(calibration_lock_path(*path));
  if (!file_lock) return fail(kStoreLockFailed + file_lock.error());
  // A damaged store has been moved aside by now; the new calibration starts a fresh one.
  auto loaded = load_store(*path, system_clock());
  if (!loaded) return std::move(loaded).take_error();
  CalibrationFile& file = loaded->file;

  if (calibration) {
    if (!same_programmer_identity(calibration->serial_number, serial)) return fail("拟合结果属于其他烧录器，请重新采样");
    calibration->serial_number = serial;
    auto fit = build_voltage_fit(calibration->samples);
    if (!fit) return std::move(fit).take_error();
    calibration->fit = *fit;
  }
  std::erase_if(file.devices, [&](const auto& item) { return same_programmer_identity(item.first, serial); });
  if (calibration) file.devices[serial] = *calibration;
  PELK_TRY_STATUS(write_calibration_store(*path, file));
  remember_programmer_serial(programmer);
  return calibration;
}

}  // namespace pelk
