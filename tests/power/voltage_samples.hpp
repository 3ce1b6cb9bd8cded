#pragma once
// Calibration samples and fits for the fit and store tests.

#include <functional>
#include <vector>

#include "power/voltage_fit.hpp"

namespace pelk::test {

/// Seven samples of actual = f(set), three equal readings each, set points in stored order.
inline std::vector<VoltageSample> samples_of(const std::function<double(double)>& f) {
  std::vector<VoltageSample> samples;
  for (double set : calibration_set_points) {
    const double actual = f(set);
    samples.push_back({set, actual, {actual, actual, actual}});
  }
  return samples;
}

/// The fit of a supply whose target sees 0.7 V less than it is set to, usable from 2.3 to 5.3 V.
inline VoltageFit lossy_supply_fit() {
  VoltageFit fit;
  fit.linear = 1;
  fit.constant = -0.7;
  fit.min_actual_voltage = 2.3;
  fit.max_actual_voltage = 5.3;
  return fit;
}

}  // namespace pelk::test
