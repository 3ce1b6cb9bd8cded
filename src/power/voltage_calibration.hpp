#pragma once
// The records of a supply calibration and the JSON forms of the calibration store
// "voltage-calibration.json": one VoltageCalibration per programmer serial number.
//
// Reading (from the file's text or a command argument): objects or the array form; every
// member required; unknown members ignored; a member named twice is an error (the `devices`
// map alone keeps its later entry). Writing: members in declared order, 64-bit floats in their
// shortest form with ".0" on whole numbers, non-finite values as null. Pure; any thread.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"
#include "power/voltage_fit.hpp"

namespace pelk {

/// One programmer's calibration.
struct VoltageCalibration {
  std::string serial_number;
  std::vector<VoltageSample> samples;  // the seven set points, 6.0 V first
  VoltageFit fit;                      // recomputed from the samples whenever it is used
  std::uint64_t created_at = 0;        // ms since the Unix epoch

  bool operator==(const VoltageCalibration&) const = default;
};

/// The whole store: serial number -> calibration.
struct CalibrationFile {
  std::map<std::string, VoltageCalibration> devices;

  bool operator==(const CalibrationFile&) const = default;
};

const strict_json::Record<VoltageSample>& json_record(strict_json::Tag<VoltageSample>);
const strict_json::Record<VoltageFit>& json_record(strict_json::Tag<VoltageFit>);
const strict_json::Record<VoltageCalibration>& json_record(strict_json::Tag<VoltageCalibration>);
const strict_json::Record<CalibrationFile>& json_record(strict_json::Tag<CalibrationFile>);

/// The store from the file's text; the error is the JSON reader's message (with its place).
Result<CalibrationFile> parse_calibration_file(std::string_view text);

/// The file's text: pretty-printed, two-space indent, no line feed after the last brace.
std::string write_calibration_file(const CalibrationFile& file);

Json voltage_sample_json(const VoltageSample& sample);
Json voltage_fit_json(const VoltageFit& fit);
/// serialNumber, samples, fit, createdAt; written compactly as a command result.
Json voltage_calibration_json(const VoltageCalibration& calibration);

}  // namespace pelk
