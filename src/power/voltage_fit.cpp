/*
 * Fits a curve from set voltage to measured voltage and inverts it to find the setting for a
 * wanted output. build_voltage_fit checks the samples, fits degrees 1 and 2 by least squares,
 * picks one and limits the range it may be used in. invert_voltage_fit then searches the 3-6 V
 * settings within that range. The samples must come in the order of calibration_set_points,
 * highest voltage first, as both the set-point and the step checks go by position.
 */
#include "power/voltage_fit.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/number_text.hpp"

namespace pelk {
namespace {

constexpr const char* kTooFewPoints = "采样点不足以拟合电压";
constexpr const char* kUnstableSamples = "电压采样缺失或反馈不稳定，请检查连接和负载";
constexpr const char* kNotRising = "电压反馈未随设定值正常变化，不能应用拟合";
constexpr const char* kErrorTooLarge = "拟合最大误差超过 0.10 V，请检查供电后重新采样";

// For settings of 3-6 V, u stays within -1.5 to 1.5, so the highest power summed, the fourth, is
// at most about 5.06 instead of 6^4 = 1296. This keeps the matrix entries closer in size and the
// elimination more accurate.
constexpr double kCentre = 4.5;  // middle of the set points; the fit works in u = set - 4.5

double evaluate(const VoltageFit& fit, double set) {
  return fit.quadratic * set * set + fit.linear * set + fit.constant;
}

double residual(const VoltageFit& fit, const VoltageSample& sample) {
  return fit.linear * sample.set_voltage + fit.quadratic * sample.set_voltage * sample.set_voltage + fit.constant -
         sample.actual_voltage;
}

/// Solves the augmented m x (m+1) system in place by Gauss-Jordan elimination with partial
/// pivoting; the right-hand column then holds the coefficients.
Status solve_in_place(std::vector<std::vector<double>>& rows) {
  const std::size_t m = rows.size();
  for (std::size_t h = 0; h < m; ++h) {
    std::size_t pivot = h;
    for (std::size_t r = h; r < m; ++r) {
      if (std::fabs(rows[r][h]) >= std::fabs(rows[pivot][h])) pivot = r;  // a later row wins a tie
    }
    std::swap(rows[h], rows[pivot]);
    const double divisor = rows[h][h];
    // Written as a negated comparison so that a NaN divisor fails too. A pivot near zero means too
    // few distinct set voltages for the degree, such as two points for a parabola.
    if (!(std::fabs(divisor) >= 1e-9)) return fail(kTooFewPoints);
    for (double& entry : rows[h]) entry /= divisor;
    for (std::size_t r = 0; r < m; ++r) {
      if (r == h) continue;
      // Copied first, because the loop below overwrites rows[r][h] when c reaches h.
      const double factor = rows[r][h];
      // Rows above the pivot are cleared as well as those below, so no back substitution is
      // needed.
      for (std::size_t c = 0; c <= m; ++c) rows[r][c] -= factor * rows[h][c];
    }
  }
  return ok_status();
}

// Needs at least one sample. An empty list does not get here, as its all-zero matrix is already
// refused by solve_in_place.
void fill_quality(VoltageFit& fit, const std::vector<VoltageSample>& samples) {
  double squares = 0;
  fit.max_error = 0;
  fit.min_actual_voltage = samples.front().actual_voltage;
  fit.max_actual_voltage = samples.front().actual_voltage;
  for (const auto& sample : samples) {
    const double r = residual(fit, sample);
    squares += r * r;
    fit.max_error = std::max(fit.max_error, std::fabs(r));
    fit.min_actual_voltage = std::min(fit.min_actual_voltage, sample.actual_voltage);
    fit.max_actual_voltage = std::max(fit.max_actual_voltage, sample.actual_voltage);
  }
  fit.rmse = std::sqrt(squares / static_cast<double>(samples.size()));
}

// A sample needs the exact set point, a plausible voltage and three finite readings that agree
// with each other and with the stored mean. Readings of 4.98, 5.01 and 5.05 spread by 0.07 V and
// pass; their mean is 5.0133, so a stored 5.013 is accepted and 5.01 is not.
bool sample_is_sound(const VoltageSample& sample, double set_point) {
  if (sample.set_voltage != set_point) return false;
  const double actual = sample.actual_voltage;
  if (!std::isfinite(actual) || actual < 0.2 || actual > 7.0) return false;
  if (sample.readings.size() != 3) return false;
  if (!std::all_of(sample.readings.begin(), sample.readings.end(), [](double r) { return std::isfinite(r); })) {
    return false;
  }
  const auto [low, high] = std::minmax_element(sample.readings.begin(), sample.readings.end());
  if (*high - *low > 0.08) return false;
  const double mean = (sample.readings[0] + sample.readings[1] + sample.readings[2]) / 3;
  return std::fabs(actual - mean) <= 0.001;
}

Status check_samples(const std::vector<VoltageSample>& samples) {
  if (samples.size() != calibration_set_points.size()) return fail(kUnstableSamples);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!sample_is_sound(samples[i], calibration_set_points[i])) return fail(kUnstableSamples);
  }
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    // Set points fall from one sample to the next, so each measured voltage must be at least 0.1 V
    // below the one before it; 5.02 followed by 4.95 is refused.
    if (!(samples[i].actual_voltage - samples[i + 1].actual_voltage >= 0.1)) return fail(kNotRising);
  }
  return ok_status();
}

/// Degree 2 only when it rises clearly at both ends, degree 1 is visibly off, and degree 2
/// predicts left-out points clearly better.
Result<bool> prefer_quadratic(const std::vector<VoltageSample>& samples, const VoltageFit& linear,
                              const VoltageFit& quadratic) {
  // The slope of the curve at 3 V, and below at 6 V. The slope of a parabola changes linearly, so
  // if it exceeds 0.1 at both ends it does so in between, and the curve can be inverted by
  // bisection. With quadratic 0.01 and linear 0.95 the slopes are 1.01 and 1.07.
  if (!(2 * quadratic.quadratic * 3 + quadratic.linear > 0.1)) return false;
  if (!(2 * quadratic.quadratic * 6 + quadratic.linear > 0.1)) return false;
  if (!(linear.max_error > 0.02)) return false;
  auto quadratic_cv = voltage_fit_cv_error(samples, 2);
  if (!quadratic_cv) return std::move(quadratic_cv).take_error();
  auto linear_cv = voltage_fit_cv_error(samples, 1);
  if (!linear_cv) return std::move(linear_cv).take_error();
  // The parabola must cut the left-out error by more than a fifth: against 0.020 V for the line it
  // needs less than 0.016 V.
  return *quadratic_cv < 0.8 * *linear_cv;
}

}  // namespace

// Builds the normal equations in u: entry (i, j) is the sum of u^(i+j), and the right-hand column
// the sum of u^i times the measured voltage. Only coefficients up to degree 2 are carried into the
// result.
Result<VoltageFit> fit_voltage_polynomial(const std::vector<VoltageSample>& samples, std::uint64_t degree) {
  const std::size_t m = degree + 1;
  std::vector<std::vector<double>> rows(m, std::vector<double>(m + 1, 0.0));
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      for (const auto& s : samples) rows[i][j] += std::pow(s.set_voltage - kCentre, static_cast<double>(i + j));
    }
    for (const auto& s : samples) rows[i][m] += std::pow(s.set_voltage - kCentre, static_cast<double>(i)) * s.actual_voltage;
  }
  PELK_TRY_STATUS(solve_in_place(rows));

  const double c0 = rows[0][m];
  const double c1 = m > 1 ? rows[1][m] : 0.0;
  const double c2 = m > 2 ? rows[2][m] : 0.0;
  VoltageFit fit;
  fit.degree = degree;
  fit.quadratic = c2;
  // Expands c2*(set - 4.5)^2 + c1*(set - 4.5) + c0 into powers of the set voltage: 9 is 2 * 4.5
  // and 20.25 is 4.5 squared. These factors must change together with kCentre.
  fit.linear = c1 - 9 * c2;
  fit.constant = c0 - 4.5 * c1 + 20.25 * c2;
  fill_quality(fit, samples);
  return fit;
}

// Leaves out each sample in turn, fits the others and measures how far that fit misses the one
// left out. A parabola that merely follows noise scores badly here, though its ordinary residuals
// are never meant to be worse than a line's.
Result<double> voltage_fit_cv_error(const std::vector<VoltageSample>& samples, std::uint64_t degree) {
  double squares = 0;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    std::vector<VoltageSample> others;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (i != k) others.push_back(samples[i]);
    }
    auto fit = fit_voltage_polynomial(others, degree);
    if (!fit) return std::move(fit).take_error();
    const double set = samples[k].set_voltage;
    const double error = fit->constant + fit->linear * set + fit->quadratic * set * set - samples[k].actual_voltage;
    squares += error * error;
  }
  // The divisor is the number of calibration set points, a count check_samples has enforced before
  // build_voltage_fit gets here.
  return std::sqrt(squares / 7);
}

Result<VoltageFit> build_voltage_fit(const std::vector<VoltageSample>& samples) {
  PELK_TRY_STATUS(check_samples(samples));
  auto linear = fit_voltage_polynomial(samples, 1);
  if (!linear) return linear;
  auto quadratic = fit_voltage_polynomial(samples, 2);
  if (!quadratic) return quadratic;
  auto quadratic_wins = prefer_quadratic(samples, *linear, *quadratic);
  if (!quadratic_wins) return std::move(quadratic_wins).take_error();

  VoltageFit chosen = *quadratic_wins ? *quadratic : *linear;
  if (chosen.max_error > 0.10) return fail(kErrorTooLarge);
  const double at_low = evaluate(chosen, 3.0);
  const double at_high = evaluate(chosen, 6.0);
  // Narrows the measured range to what the curve reaches between 3 and 6 V, so that an accepted
  // target has a setting there. If the lowest measurement is 2.98 V but the curve gives 3.01 V at
  // 3 V, the minimum becomes 3.01 V.
  if (!std::isnan(at_low)) chosen.min_actual_voltage = std::max(chosen.min_actual_voltage, at_low);
  if (!std::isnan(at_high)) chosen.max_actual_voltage = std::min(chosen.max_actual_voltage, at_high);
  return chosen;
}

Result<double> invert_voltage_fit(const VoltageFit& fit, double wanted_actual) {
  // The margin of a millionth of a volt lets a target equal to a limit pass despite rounding.
  if (wanted_actual < fit.min_actual_voltage - 0.000001 || wanted_actual > fit.max_actual_voltage + 0.000001) {
    return fail("目标电压超出拟合实测范围 " + fixed_text(fit.min_actual_voltage, 2) + "-" +
                fixed_text(fit.max_actual_voltage, 2) + " V，请恢复默认补偿或重新采样");
  }
  double lo = 3.0;
  double hi = 6.0;
  // Bisection relies on a rising curve: a value below the target at mid means the setting lies
  // higher. For a target of 5.0 V and 4.6 V at the first mid of 4.5, the search goes on in 4.5-6.
  // After 48 halvings the 3 V interval is about 1e-14 V wide.
  for (int i = 0; i < 48; ++i) {
    const double mid = (lo + hi) * 0.5;
    if (wanted_actual > evaluate(fit, mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (lo + hi) * 0.5;
}

}  // namespace pelk
