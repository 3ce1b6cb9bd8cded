/*
 * Checks the JSON parser: its error texts with line and column, the kind it gives each number,
 * repeated keys, the nesting limit and the places it records. Text goes either through parse(),
 * which yields a Value tree that to_json() converts, or through parse_as(), which yields an
 * nlohmann tree directly; several cases take both ways and expect the same result. Lines count
 * from 1, and a column is the number of bytes read on its line, so it is 0 right after a line end.
 */
#include "common/strict_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace pelk::strict_json {
namespace {

// The error is compared whole, so a case fixes both the wording and the place.
struct SyntaxCase {
  std::string text;
  std::string error;
};

// GoogleTest finds this overload by argument-dependent lookup and prints a failing parameter as
// its JSON text.
void PrintTo(const SyntaxCase& c, std::ostream* out) { *out << c.text; }

class CommonStrictJsonSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(CommonStrictJsonSyntax, ReportsTheErrorWithItsPlace) {
  const auto result = parse(GetParam().text);
  ASSERT_FALSE(result.ok()) << GetParam().text;
  EXPECT_EQ(result.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CommonStrictJsonSyntax,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"  \n ", "EOF while parsing a value at line 2 column 1"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"[1", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"1 x", "trailing characters at line 1 column 3"},
        SyntaxCase{"{}   x", "trailing characters at line 1 column 6"},
        SyntaxCase{"[1] 2", "trailing characters at line 1 column 5"},
        SyntaxCase{"{\"a\":1}\n\n  }", "trailing characters at line 3 column 3"},
        SyntaxCase{"1\x0c", "trailing characters at line 1 column 2"},
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"x", "expected value at line 1 column 1"},
        SyntaxCase{"[1,x]", "expected value at line 1 column 4"},
        SyntaxCase{"trux", "expected ident at line 1 column 4"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"[1\n,\n2\n,]", "trailing comma at line 4 column 2"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"[1:2]", "expected `,` or `]` at line 1 column 3"},
        SyntaxCase{"[1 \"a\"]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"[-01]", "invalid number at line 1 column 4"},
        SyntaxCase{"1.x", "invalid number at line 1 column 3"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"}));

TEST(CommonStrictJson, NulInsideTheTextIsNotTheEnd) {
  // The length is given because the constructor from a plain literal would stop at the NUL and
  // keep only "[1", which fails with the end-of-text error instead.
  const std::string text("[1\0]", 4);
  const auto result = parse(text);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "expected `,` or `]` at line 1 column 3");
  EXPECT_EQ(parse(std::string("1\0", 2)).error(), "trailing characters at line 1 column 2");
}

TEST(CommonStrictJson, AcceptsBlanksTabsAndLineEndsAfterTheValue) {
  const auto result = parse("{\"a\":[true,null]} \t\r\n\n");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->to_json<nlohmann::json>(), nlohmann::json::parse(R"({"a":[true,null]})"));
}

struct NumberCase {
  std::string text;
  Kind kind;
  std::string dumped;  // nlohmann's text of the converted value
};

// Whole numbers that fit 64 bits are Unsigned, or Signed when negative; the rest are Float.
// 18446744073709551615 is 2^64 - 1, so one more no longer fits and becomes a rounded double. A
// fraction or an exponent gives Float even for a whole value, as "2.0" and "2e0" show. "-0" is
// Float as well, since an integer could not keep its sign.
TEST(CommonStrictJson, KeepsTheKindOfEveryNumber) {
  const NumberCase cases[] = {
      {"0", Kind::Unsigned, "0"},
      {"18446744073709551615", Kind::Unsigned, "18446744073709551615"},
      {"18446744073709551616", Kind::Float, "1.8446744073709552e+19"},
      {"-1", Kind::Signed, "-1"},
      {"-9223372036854775808", Kind::Signed, "-9223372036854775808"},
      {"-9223372036854775809", Kind::Float, "-9.223372036854776e+18"},
      {"-0", Kind::Float, "-0.0"},
      {"2.0", Kind::Float, "2.0"},
      {"2e0", Kind::Float, "2.0"},
      {"1.5", Kind::Float, "1.5"},
  };
  for (const NumberCase& c : cases) {
    const auto value = parse(c.text);
    ASSERT_TRUE(value.ok()) << c.text << ": " << value.error();
    EXPECT_EQ(value->kind(), c.kind) << c.text;
    EXPECT_EQ(value->to_json<nlohmann::json>().dump(), c.dumped) << c.text;
    // Parsing straight into an nlohmann tree must end in the same text as the way through Value.
    const auto direct = parse_as<nlohmann::json>(c.text);
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(direct->dump(), c.dumped) << c.text;
  }
  const auto negative_zero = parse("-0");
  // -0.0 compares equal to 0.0, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(negative_zero->leaf().get<double>()));
}

TEST(CommonStrictJson, TreeKeepsRepeatedKeysInDocumentOrder) {
  const auto value = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(value.ok());
  ASSERT_EQ(value->members().size(), 3u);
  EXPECT_EQ(value->members()[0].key, "b");
  EXPECT_EQ(value->members()[1].key, "a");
  EXPECT_EQ(value->members()[2].key, "b");
  // find() answers the first "b", which is 1 and not 3, whereas conversion to an nlohmann tree
  // keeps the last one.
  EXPECT_EQ(value->find("b")->leaf(), 1);
}

// The last value of "b" wins, but in ordered_json it stands where the first "b" stood, ahead of
// "a". nlohmann::json sorts its keys, so "a" comes first there. Both ways of parsing must agree on
// this.
TEST(CommonStrictJson, NlohmannTreesKeepTheLastOccurrence) {
  const std::string text = R"({"b":{"x":1},"a":2,"b":[3]})";
  const auto sorted = parse_as<nlohmann::json>(text);
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(sorted->dump(), R"({"a":2,"b":[3]})");
  const auto ordered = parse_as<nlohmann::ordered_json>(text);
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(ordered->dump(), R"({"b":[3],"a":2})");
  const auto via_tree = parse(text);
  EXPECT_EQ(via_tree->to_json<nlohmann::ordered_json>().dump(), R"({"b":[3],"a":2})");
  EXPECT_EQ(via_tree->to_json<nlohmann::json>().dump(), R"({"a":2,"b":[3]})");
}

// By default 127 open levels pass and the 128th fails at its own bracket, hence column 128.
// Objects count like arrays: with a limit of 2, the third brace is refused, and it is byte 11 of
// the text.
TEST(CommonStrictJson, LimitsNesting) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).ok());
  EXPECT_TRUE(parse_as<nlohmann::json>(ok).ok());
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse(deep).error(), "recursion limit exceeded at line 1 column 128");
  const std::string objects = "{\"a\":{\"a\":{\"a\":1}}}";
  EXPECT_TRUE(parse(objects, {.max_nesting = 3}).ok());
  EXPECT_EQ(parse(objects, {.max_nesting = 2}).error(),
            "recursion limit exceeded at line 1 column 11");
}

TEST(CommonStrictJson, GivesEveryValueItsPlace) {
  const auto value = parse("{\n  \"a\": [1, \"xy\"],\n  \"b\": {}\n}");
  ASSERT_TRUE(value.ok());
  const Value& a = *value->find("a");
  // begin() counts the bytes before the value: two blanks, the quoted key, the colon and a blank
  // make 7, so the bracket is byte 8. end() includes the last byte, here the closing bracket at
  // 16.
  EXPECT_EQ(a.begin(), (Position{2, 7}));
  EXPECT_EQ(a.end(), (Position{2, 16}));
  EXPECT_EQ(a.items()[0].end(), (Position{2, 9}));
  // The error position of this string is its closing quote, byte 15, not its start.
  EXPECT_EQ(a.items()[1].error_position(), (Position{2, 15}));
  // A key is likewise placed at its closing quote, byte 5 of the line.
  EXPECT_EQ(value->members()[0].key_position, (Position{2, 5}));
  EXPECT_EQ(value->end(), (Position{4, 1}));
}

// Members come out sorted even though the source keeps "z" before "a". No text was read, so there
// are no places to record and known() is false.
TEST(CommonStrictJson, FromJsonSortsMembersAndKnowsNoPlaces) {
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = nlohmann::ordered_json::array({true, -2, 0.5, "s", nullptr});
  const Value value = Value::from_json(ordered);
  ASSERT_EQ(value.members().size(), 2u);
  EXPECT_EQ(value.members()[0].key, "a");
  EXPECT_EQ(value.members()[1].key, "z");
  EXPECT_FALSE(value.end().known());
  EXPECT_EQ(value.members()[0].value.items()[1].kind(), Kind::Signed);
  // ordered_json keeps the order of insertion, so this dump shows the order held in the Value;
  // nlohmann::json would sort the keys itself and hide it.
  EXPECT_EQ(value.to_json<nlohmann::ordered_json>().dump(), R"({"a":[true,-2,0.5,"s",null],"z":1})");
}

TEST(CommonStrictJson, LocatedAddsOnlyKnownPlaces) {
  EXPECT_EQ(located("missing field `x`", {3, 14}), "missing field `x` at line 3 column 14");
  // An empty position is not known, so the message stays as it is.
  EXPECT_EQ(located("missing field `x`", {}), "missing field `x`");
}

}  // namespace
}  // namespace pelk::strict_json
