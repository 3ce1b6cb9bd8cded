/*
 * Maps the calibration structs to JSON and back. Each json_record overload ties the JSON names to
 * struct members; the parse and write functions hand the text or struct to strict_json, which
 * works from these tables. A change to a table therefore changes reading and writing together.
 */
#include "power/voltage_calibration.hpp"

#include "common/json_write.hpp"

namespace pelk {

using strict_json::Record;
using strict_json::Tag;

// The tag parameter carries no data and only selects the overload.
const Record<VoltageSample>& json_record(Tag<VoltageSample>) {
  using R = VoltageSample;
  // The table is built on the first call and kept for the life of the program, so the returned
  // reference stays valid; C++ makes this first initialisation safe across threads. The quoted
  // names are the stored format: as every member is required, renaming one makes existing files
  // unreadable.
  static const auto record = Record<R>("VoltageSample")
                                 .required("setVoltage", &R::set_voltage)
                                 .required("actualVoltage", &R::actual_voltage)
                                 .required("readings", &R::readings);
  return record;
}

const Record<VoltageFit>& json_record(Tag<VoltageFit>) {
  using R = VoltageFit;
  static const auto record = Record<R>("VoltageFit")
                                 .required("degree", &R::degree)
                                 .required("quadratic", &R::quadratic)
                                 .required("linear", &R::linear)
                                 .required("constant", &R::constant)
                                 .required("rmse", &R::rmse)
                                 .required("maxError", &R::max_error)
                                 .required("minActualVoltage", &R::min_actual_voltage)
                                 .required("maxActualVoltage", &R::max_actual_voltage);
  return record;
}

const Record<VoltageCalibration>& json_record(Tag<VoltageCalibration>) {
  using R = VoltageCalibration;
  static const auto record = Record<R>("VoltageCalibration")
                                 .required("serialNumber", &R::serial_number)
                                 .required("samples", &R::samples)
                                 .required("fit", &R::fit)
                                 .required("createdAt", &R::created_at);
  return record;
}

// The outermost object has the single member "devices", whose keys are the serial numbers.
const Record<CalibrationFile>& json_record(Tag<CalibrationFile>) {
  static const auto record = Record<CalibrationFile>("CalibrationFile").required("devices", &CalibrationFile::devices);
  return record;
}

Result<CalibrationFile> parse_calibration_file(std::string_view text) {
  return strict_json::read_text<CalibrationFile>(text);
}

Json voltage_sample_json(const VoltageSample& sample) { return strict_json::write(sample); }

Json voltage_fit_json(const VoltageFit& fit) { return strict_json::write(fit); }

Json voltage_calibration_json(const VoltageCalibration& calibration) { return strict_json::write(calibration); }

// Only the store is pretty-printed; the functions above return Json values and leave the layout to
// their callers.
std::string write_calibration_file(const CalibrationFile& file) { return json_write::pretty(strict_json::write(file)); }

}  // namespace pelk
