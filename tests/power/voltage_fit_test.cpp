/*
 * Feeds made-up supply curves to the voltage fit and checks the degree it chooses, its
 * coefficients, its measured range and the sample sets it refuses. samples_of turns a function
 * from set to actual voltage into seven good samples, which the refusal tests then spoil one rule
 * at a time. A fit maps set voltage to actual voltage; the last test goes the other way, from a
 * wanted voltage to the one to set.
 */
#include "power/voltage_fit.hpp"

#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "power/voltage_samples.hpp"

namespace pelk {
namespace {

using test::samples_of;

TEST(BuildVoltageFit, OffsetSupplyGivesLinearFit) {
  auto fit = build_voltage_fit(samples_of([](double s) { return s + 0.7; }));
  ASSERT_TRUE(fit.ok()) << fit.error();
  EXPECT_EQ(fit->degree, 1U);
  EXPECT_NEAR(fit->linear, 1.0, 1e-12);
  EXPECT_NEAR(fit->constant, 0.7, 1e-12);
  EXPECT_LT(fit->max_error, 1e-12);
  EXPECT_LT(fit->rmse, 1e-12);
  // The range is the measured one, at the lowest and highest set points: 3.0 + 0.7 and 6.0 + 0.7.
  EXPECT_NEAR(fit->min_actual_voltage, 3.7, 1e-12);
  EXPECT_NEAR(fit->max_actual_voltage, 6.7, 1e-12);
}

TEST(BuildVoltageFit, CurvedSupplyChoosesQuadratic) {
  const auto samples = samples_of([](double s) { return 0.04 * s * s + 0.7 * s - 0.1; });
  auto fit = build_voltage_fit(samples);
  ASSERT_TRUE(fit.ok()) << fit.error();
  EXPECT_EQ(fit->degree, 2U);
  EXPECT_NEAR(fit->quadratic, 0.04, 1e-12);
  EXPECT_NEAR(fit->linear, 0.7, 1e-12);
  EXPECT_NEAR(fit->constant, -0.1, 1e-12);
  // The curve at set 3.0 gives 0.36 + 2.1 - 0.1 = 2.36, and at set 6.0 it gives 1.44 + 4.2 - 0.1 =
  // 5.54.
  EXPECT_NEAR(fit->min_actual_voltage, 2.36, 1e-12);
  EXPECT_NEAR(fit->max_actual_voltage, 5.54, 1e-12);

  // The best straight line through the same samples misses by at most 0.05 V, at both ends. That
  // is under the 0.10 V limit, so the quadratic is chosen for its better match and not because the
  // line would be refused.
  auto linear = fit_voltage_polynomial(samples, 1);
  ASSERT_TRUE(linear.ok());
  EXPECT_NEAR(linear->linear, 1.06, 1e-12);
  EXPECT_NEAR(linear->constant, -0.87, 1e-12);
  EXPECT_NEAR(linear->max_error, 0.05, 1e-12);
  EXPECT_NEAR(linear->rmse, 0.0346, 1e-4);
  auto cv = voltage_fit_cv_error(samples, 1);
  ASSERT_TRUE(cv.ok());
  EXPECT_NEAR(*cv, 0.0564, 1e-4);
}

// With a curvature of 0.002 the best line misses by at most 0.0025 V, too little to give up the
// simpler fit.
TEST(BuildVoltageFit, SlightCurveKeepsLinear) {
  auto fit = build_voltage_fit(samples_of([](double s) { return 0.002 * s * s + s; }));
  ASSERT_TRUE(fit.ok()) << fit.error();
  EXPECT_EQ(fit->degree, 1U);
}

constexpr const char* kUnstable = "电压采样缺失或反馈不稳定，请检查连接和负载";
constexpr const char* kNotRising = "电压反馈未随设定值正常变化，不能应用拟合";

TEST(BuildVoltageFit, RefusesBadSampleSets) {
  const auto good = samples_of([](double s) { return s + 0.7; });
  // spoil changes a copy of a good set so that it breaks the rule in question; message is the
  // refusal expected for it.
  struct Case {
    const char* name;
    std::function<void(std::vector<VoltageSample>&)> spoil;
    const char* message;
  };
  // Set points run downwards from 6.0 to 3.0. In "fall of 0.05" the actual voltage drops by only
  // 0.05 V from set 4.0 to set 3.5, too little to count as following. "large error" lifts every
  // second sample by 0.25 V: neighbouring samples still fall by at least 0.25 V and the highest is
  // 6.95 V, so the set passes the earlier checks and fails on the fit itself.
  const Case cases[] = {
      {"ascending order", [](auto& s) { std::reverse(s.begin(), s.end()); }, kUnstable},
      {"six samples", [](auto& s) { s.pop_back(); }, kUnstable},
      {"eight samples", [](auto& s) { s.push_back(s.back()); }, kUnstable},
      {"two readings", [](auto& s) { s[2].readings.pop_back(); }, kUnstable},
      {"spread 0.09", [](auto& s) { s[3].readings = {4.00, 4.05, 4.09}; s[3].actual_voltage = (4.00 + 4.05 + 4.09) / 3; }, kUnstable},
      {"mean 0.002 away", [](auto& s) { s[0].actual_voltage += 0.002; }, kUnstable},
      {"actual above 7", [](auto& s) { s[0] = {6.0, 7.01, {7.01, 7.01, 7.01}}; }, kUnstable},
      {"non-finite reading", [](auto& s) { s[1].readings[0] = NAN; }, kUnstable},
      {"flat step", [](auto& s) { s[4] = {4.0, s[3].actual_voltage, s[3].readings}; }, kNotRising},
      {"fall of 0.05", [](auto& s) { const double a = s[5].actual_voltage + 0.05; s[4] = {4.0, a, {a, a, a}}; }, kNotRising},
      {"large error", [](auto& s) { for (std::size_t i = 0; i < s.size(); i += 2) { const double a = s[i].actual_voltage + 0.25; s[i].actual_voltage = a; s[i].readings = {a, a, a}; } },
       "拟合最大误差超过 0.10 V，请检查供电后重新采样"},
  };
  for (const auto& c : cases) {
    auto samples = good;
    c.spoil(samples);
    auto fit = build_voltage_fit(samples);
    ASSERT_FALSE(fit.ok()) << c.name;
    EXPECT_EQ(fit.error(), c.message) << c.name;
  }
}

TEST(BuildVoltageFit, AcceptsSpreadAndMeanWithinTolerance) {
  auto samples = samples_of([](double s) { return s + 0.7; });
  // A spread of 3.74 - 3.67 = 0.07 V is accepted where 0.09 was refused above. In the same way a
  // stored mean 0.0005 V away from its readings passes where 0.002 did not.
  samples[6] = {3.0, (3.67 + 3.70 + 3.74) / 3, {3.67, 3.70, 3.74}};  // spread 0.07
  samples[0].actual_voltage += 0.0005;
  EXPECT_TRUE(build_voltage_fit(samples).ok());
}

// There are seven samples but only one distinct set voltage, which leaves the slope undetermined.
// The polynomial fit is called directly, so the refusal is its own.
TEST(FitVoltagePolynomial, SameSetVoltageEverywhereIsTooFewPoints) {
  std::vector<VoltageSample> samples(7, VoltageSample{5.0, 5.7, {5.7, 5.7, 5.7}});
  auto fit = fit_voltage_polynomial(samples, 1);
  ASSERT_FALSE(fit.ok());
  EXPECT_EQ(fit.error(), "采样点不足以拟合电压");
}

TEST(InvertVoltageFit, LinearFitInvertsWithinItsRange) {
  const VoltageFit fit = test::lossy_supply_fit();
  auto at_five = invert_voltage_fit(fit, 5.0);
  ASSERT_TRUE(at_five.ok());
  // The fit is actual = set - 0.7, so a target of 5.0 V needs 5.7 V set. Compared as float,
  // because the double result need not be exactly 5.7.
  EXPECT_EQ(static_cast<float>(*at_five), 5.7F);
  // A value that lands just above 5.3 once widened from float must still count as the upper edge,
  // giving about 6.0 V to set. 5.31 is truly outside and is refused.
  auto edge = invert_voltage_fit(fit, static_cast<double>(5.3000005F));
  ASSERT_TRUE(edge.ok()) << edge.error();
  EXPECT_NEAR(*edge, 6.0, 1e-6);
  auto outside = invert_voltage_fit(fit, static_cast<double>(5.31F));
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error(), "目标电压超出拟合实测范围 2.30-5.30 V，请恢复默认补偿或重新采样");
}

}  // namespace
}  // namespace pelk
