#pragma once
// The supply calibration's polynomial: actual target voltage as a function of the set voltage,
// fitted to the seven measured set points, and its inverse. Pure computations in 64-bit
// floating point; any thread.

#include <array>
#include <cstdint>
#include <vector>

#include "common/result.hpp"

namespace pelk {

/// The set points of a calibration run, volts, in the order they are sampled and stored.
inline constexpr std::array<double, 7> calibration_set_points{6.0, 5.5, 5.0, 4.5, 4.0, 3.5, 3.0};

/// One measured set point.
struct VoltageSample {
  double set_voltage = 0;
  double actual_voltage = 0;      // mean of the readings
  std::vector<double> readings;   // oldest first

  bool operator==(const VoltageSample&) const = default;
};

/// actual = quadratic * set^2 + linear * set + constant, usable for actual voltages within
/// [min_actual_voltage, max_actual_voltage].
struct VoltageFit {
  std::uint64_t degree = 1;
  double quadratic = 0;
  double linear = 0;
  double constant = 0;
  double rmse = 0;
  double max_error = 0;
  double min_actual_voltage = 0;
  double max_actual_voltage = 0;

  bool operator==(const VoltageFit&) const = default;
};

/// Least-squares polynomial of degree 1 or 2 over the samples (readings unused).
Result<VoltageFit> fit_voltage_polynomial(const std::vector<VoltageSample>& samples, std::uint64_t degree);

/// Leave-one-out error of the given degree over exactly seven samples.
Result<double> voltage_fit_cv_error(const std::vector<VoltageSample>& samples, std::uint64_t degree);

/// Checks the seven samples, picks degree 1 or 2, checks the error and clamps the usable range.
/// The one entry point for fresh and stored samples alike: a stored fit is never trusted.
Result<VoltageFit> build_voltage_fit(const std::vector<VoltageSample>& samples);

/// The set voltage that gives the wanted actual voltage, by bisection over 3-6 V.
Result<double> invert_voltage_fit(const VoltageFit& fit, double wanted_actual);

}  // namespace pelk
