/*
 * Checks the text forms of numbers: plain display, JSON layout for doubles and floats, fixed
 * decimals, and the wording json_value uses in type messages. The forms differ on purpose for the
 * same value, so 1e20 is all digits for display, gains ".0" in a message and uses an exponent in
 * JSON. The last test covers the conversion from integers to float.
 */
#include "common/number_text.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "common/json_value.hpp"

namespace pelk {
namespace {

struct DoubleCase {
  double value;
  std::string text;
};

// Display text has no exponent and no ".0". The shortest digits are padded with zeros, so 1e23
// shows a clean 1 and 23 zeros although the stored double is slightly smaller.
TEST(CommonNumberText, DisplaysShortestPlainText) {
  const DoubleCase cases[] = {
      {2.0, "2"},        {0.5, "0.5"},   {1e20, "100000000000000000000"}, {-0.0, "-0"},
      {1e23, "100000000000000000000000"},
      {1e-7, "0.0000001"}, {0.1, "0.1"}, {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const DoubleCase& c : cases) EXPECT_EQ(display_f64(c.value), c.text);
  EXPECT_EQ(display_f32(4.98f), "4.98");
  EXPECT_EQ(display_f32(3.3f), "3.3");
  EXPECT_EQ(display_f32(16777216.0f), "16777216");
  EXPECT_EQ(display_f32(1e16f), "10000000000000000");
}

// Each finite result has a point or an exponent, which marks it as a float. Plain digits run from
// 0.00001 to 1e15 in these cases; 0.000001 and 1e16 switch to an exponent.
TEST(CommonNumberText, WritesDoublesInJsonLayout) {
  const DoubleCase cases[] = {
      {2.5, "2.5"},         {256.0, "256.0"},    {0.00001, "0.00001"}, {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e-7, "1.5e-7"}, {1.25e20, "1.25e20"},
      {0.0, "0.0"},         {-0.0, "-0.0"},      {-12.75, "-12.75"},  {4.980000019073486, "4.980000019073486"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const DoubleCase& c : cases) EXPECT_EQ(json_f64_text(c.value), c.text) << c.text;
}

TEST(CommonNumberText, WritesFloatsInTheirShortestJsonForm) {
  struct FloatCase {
    float value;
    std::string text;
  };
  const FloatCase cases[] = {
      {4.98f, "4.98"}, {6.0f, "6.0"}, {5.0f, "5.0"}, {1.8f, "1.8"}, {0.1f, "0.1"},
      {1e12f, "1000000000000.0"}, {1e13f, "1e13"}, {1e16f, "1e16"}, {0.00001f, "0.00001"},
      {0.000001f, "0.000001"}, {0.0000001f, "1e-7"}, {-0.0f, "-0.0"}, {3.4028235e38f, "3.4028235e38"},
  };
  for (const FloatCase& c : cases) EXPECT_EQ(json_f32_text(c.value), c.text) << c.text;
}

TEST(CommonNumberText, FixedDecimalsRoundTheExactValue) {
  EXPECT_EQ(fixed_text(3.3f, 2), "3.30");
  EXPECT_EQ(fixed_text(2.675, 2), "2.67");  // 2.675 is stored just below 2.675
  EXPECT_EQ(fixed_text(0.125, 2), "0.12");  // an exact tie goes to the even digit
  EXPECT_EQ(fixed_text(5.0, 0), "5");
  EXPECT_EQ(fixed_text(-1.005, 1), "-1.0");
}

TEST(CommonNumberText, TypeMessagesShowFloatsWithAPoint) {
  EXPECT_EQ(json_value::float_text(5.0), "5.0");
  EXPECT_EQ(json_value::float_text(1.5), "1.5");
  EXPECT_EQ(json_value::float_text(1e20), "100000000000000000000.0");
  EXPECT_EQ(json_value::float_text(-0.0), "-0.0");
  EXPECT_EQ(json_value::describe_unexpected(nlohmann::json(2e0)), "floating point `2.0`");
}

TEST(CommonNumberText, TypeMessagesQuoteStringsWithoutThrowing) {
  EXPECT_EQ(json_value::describe_unexpected(nlohmann::json("a\"b\\c\n\t")),
            "string \"a\\\"b\\\\c\\n\\t\"");
  // The length is passed because the text contains a zero byte, at which a plain C string would
  // end.
  EXPECT_EQ(json_value::debug_quoted(std::string("\x01\x7f\0", 3)), "\"\\u{1}\\u{7f}\\0\"");
  EXPECT_EQ(json_value::debug_quoted("电压 é"), "\"电压 é\"");
  EXPECT_EQ(json_value::describe_unexpected(nlohmann::json(std::string("a\xff"))),
            "string \"a\xEF\xBF\xBD\"");
}

TEST(CommonNumberText, IntegersBecomeFloatsDirectly) {
  // 2^60 + 2^36 + 1 rounds up as a float, but to a tie (and down) through a double.
  const std::uint64_t n = (std::uint64_t{1} << 60) + (std::uint64_t{1} << 36) + 1;
  // Floats near 2^60 are 2^37 apart, so n lies just past the midpoint and becomes 2^60 + 2^37. A
  // double would drop the final 1, and the tie would then go to 2^60.
  EXPECT_EQ(*json_value::as_f32(nlohmann::json(n)), static_cast<float>(n));
  EXPECT_EQ(*json_value::as_f32(nlohmann::json(-3)), -3.0f);
}

}  // namespace
}  // namespace pelk
