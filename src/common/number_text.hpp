#pragma once
// Decimal texts of floating-point numbers, each shortest (the fewest digits that read back as
// the same number) and in one fixed layout:
// - display: never an exponent, no point on whole numbers ("2", "0.5", "100000000000000000000");
// - JSON: always a point or an exponent ("5.0", "4.98", "1e16", "1.5e-7", "-0.0");
// - fixed: a given number of decimals, correctly rounded ("3.30").

#include <string>

namespace pelk {

/// Shortest text that reads back as the same double, in plain notation without exponent and
/// without a point for whole numbers: 2 → "2", 0.5 → "0.5", 1e20 → "100000000000000000000",
/// -0.0 → "-0"; "NaN", "inf", "-inf" for the non-finite values.
std::string display_f64(double value);

/// As display_f64 for a 32-bit float: 4.98f → "4.98" (not 4.980000019073486).
std::string display_f32(float value);

/// JSON number text of a double: shortest digits, plain notation from 1e-5 up to (not
/// including) 1e16 with at least one digit after the point ("256.0", "0.00001"), otherwise one
/// digit, the rest only when needed, "e" and the exponent ("1e16", "1.5e-7", "1.25e20").
/// Zero is "0.0", negative zero "-0.0". Non-finite values have no JSON form: "null".
std::string json_f64_text(double value);

/// JSON number text of a 32-bit float: as json_f64_text with the float's shortest digits and
/// plain notation from 1e-6 up to (not including) 1e13 ("4.98", "6.0", "1e13").
std::string json_f32_text(float value);

/// The value with exactly `decimals` digits after the point, rounded from its exact binary
/// value to the nearest (ties to even): (3.3f, 2) → "3.30", (2.675, 2) → "2.67".
std::string fixed_text(double value, int decimals);

}  // namespace pelk
