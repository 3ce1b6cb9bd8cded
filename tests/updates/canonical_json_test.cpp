/*
 * Parses JSON texts strictly, writes them in canonical form and compares the result byte for byte,
 * since metadata digests depend on the exact text.
 */
#include "updates/canonical_json.hpp"

#include <gtest/gtest.h>

#include "common/strict_json.hpp"

namespace pelk {
namespace {

std::string canonical_of(const std::string& text) {
  auto value = strict_json::parse_as<nlohmann::json>(text);
  EXPECT_TRUE(value) << text;
  return canonical_json_text(*value);
}

// Integers and floating-point numbers stay distinct: 256 has no fraction, 256.0 and 2.56e2 both
// become 256.0. An integer of 2^64 no longer fits 64 bits and turns into a rounded floating-point
// number. Keys are sorted by their UTF-8 bytes, so "A" (0x41) precedes "z" (0x7A) and "é" (0xC3);
// of duplicate keys the last wins. Escapes remain only for quotes, backslashes and control
// characters below 0x20.
TEST(CanonicalJson, ExamplesOfEveryRule) {
  const struct {
    const char* input;
    const char* canonical;
  } cases[] = {
      {R"({"vid":"16C0","chunkSize":256,"imageFormat":"raw-bin"})", R"({"chunkSize":256,"imageFormat":"raw-bin","vid":"16C0"})"},
      {R"({"chunkSize":256.0})", R"({"chunkSize":256.0})"},
      {R"({"chunkSize":2.56e2})", R"({"chunkSize":256.0})"},
      {"null", "null"},
      {"{}", "{}"},
      {"[]", "[]"},
      {"[true,false,null]", "[true,false,null]"},
      {"-0", "-0.0"},
      {"0.0", "0.0"},
      {"2.50", "2.5"},
      {"0.00001", "0.00001"},
      {"1e16", "1e16"},
      {"9999999999999998.0", "9999999999999998.0"},
      {"1.5e-7", "1.5e-7"},
      {"1.25e20", "1.25e20"},
      {"-12", "-12"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {R"("a\"b\\c\/d")", R"("a\"b\\c/d")"},
      {R"("\b\t\n\f\r\u0001\u001f\u007f")", "\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\""},
      {R"("\u00e9\ud83d\ude00")", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {R"({"b":[1,{"y":1,"x":2}],"a":{}})", R"({"a":{},"b":[1,{"x":2,"y":1}]})"},
      {R"({"\u00e9":1,"z":2,"A":3})", "{\"A\":3,\"z\":2,\"\xC3\xA9\":1}"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {" [ 1 , 2 ] ", "[1,2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_of(c.input), c.canonical) << c.input;
}

}  // namespace
}  // namespace pelk
