// Voltages in messages and in the calibration store under a numeric locale whose decimal mark
// is a comma. The desktop shell adopts the user's locale when the toolkit starts, so every
// number the back end writes must keep its decimal point whatever that locale says.

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "power/voltage_calibration.hpp"
#include "power/voltage_fit.hpp"
#include "power/voltage_samples.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

bool comma_decimal_locale_active() {
  const std::lconv* conventions = std::localeconv();
  return conventions != nullptr && std::string(conventions->decimal_point) == ",";
}

bool try_comma_locales() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr && comma_decimal_locale_active()) return true;
  }
  return false;
}

/// LC_NUMERIC switched to a comma-decimal locale for the object's life: an installed one, else
/// one compiled with localedef into a private folder (glibc finds it through LOCPATH).
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() : dir_(fs::temp_directory_path() / ("pelk-locale-" + std::to_string(::getpid()))) {
    if (try_comma_locales()) return;
    fs::create_directories(dir_);
    const std::string build = "localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) return;
    ::setenv("LOCPATH", dir_.c_str(), 1);
    try_comma_locales();
  }
  ~CommaDecimalLocale() {
    std::setlocale(LC_NUMERIC, "C");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

 private:
  fs::path dir_;
};

TEST(NumericLocale, FittedRangeMessageKeepsItsDecimalPoint) {
  CommaDecimalLocale locale;
  if (!comma_decimal_locale_active()) GTEST_SKIP() << "no comma-decimal locale available";
  auto outside = invert_voltage_fit(test::lossy_supply_fit(), 5.31);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error(), "目标电压超出拟合实测范围 2.30-5.30 V，请恢复默认补偿或重新采样");
}

TEST(NumericLocale, CalibrationStoreKeepsItsDecimalPoints) {
  CommaDecimalLocale locale;
  if (!comma_decimal_locale_active()) GTEST_SKIP() << "no comma-decimal locale available";
  VoltageCalibration calibration;
  calibration.serial_number = "pelk-0123456789abcdef01234567";
  calibration.samples = {{6.0, 5.54, {5.5, 5.54, 5.58}}};
  calibration.fit.linear = 1.06;
  CalibrationFile file;
  file.devices[calibration.serial_number] = calibration;
  const std::string text = write_calibration_file(file);
  EXPECT_NE(text.find("\"setVoltage\": 6.0,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"linear\": 1.06,"), std::string::npos) << text;
  auto back = parse_calibration_file(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, file);
}

}  // namespace
}  // namespace pelk
