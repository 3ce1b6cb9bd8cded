/*
 * Checks how json_write turns JSON trees into text. compact() and pretty() take the same trees and
 * differ in layout, f32() and optional_f32() prepare floats before they enter a tree, and quoted()
 * shows the string escaping by itself. Most expectations are exact text, so key order and number
 * form matter as much as the values.
 */
#include "common/json_write.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pelk::json_write {
namespace {

nlohmann::ordered_json sample() {
  nlohmann::ordered_json record;
  record["id"] = "flash";
  record["size"] = 4;
  // Stored directly, the float would widen to a double and print as 4.980000019073486; f32 keeps
  // it at 4.98.
  record["voltage"] = f32(4.98f);
  record["offset"] = -2;
  record["flags"] = nlohmann::ordered_json::array({true, false, nullptr});
  // A default-constructed tree is null, so the empty object and the empty array have to be asked
  // for by name.
  record["empty"] = nlohmann::ordered_json::object();
  record["none"] = nlohmann::ordered_json::array();
  return record;
}

TEST(CommonJsonWrite, CompactKeepsInsertionOrder) {
  EXPECT_EQ(compact(sample()),
            R"({"id":"flash","size":4,"voltage":4.98,"offset":-2,"flags":[true,false,null],"empty":{},"none":[]})");
}

TEST(CommonJsonWrite, PrettyIndentsByTwo) {
  nlohmann::ordered_json nested;
  nested["schemaVersion"] = 1;
  // Indexing the missing "profiles" entry creates it and turns it into an object to hold "p1".
  nested["profiles"]["p1"] = sample()["flags"];
  nested["empty"] = nlohmann::ordered_json::object();
  EXPECT_EQ(pretty(nested),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"profiles\": {\n"
            "    \"p1\": [\n"
            "      true,\n"
            "      false,\n"
            "      null\n"
            "    ]\n"
            "  },\n"
            "  \"empty\": {}\n"
            "}");
}

TEST(CommonJsonWrite, SortedTreesAreWrittenInKeyOrder) {
  const auto sorted = nlohmann::json::parse(R"({"b":1,"a":[2.5,1e16,-0.0]})");
  EXPECT_EQ(compact(sorted), R"({"a":[2.5,1e16,-0.0],"b":1})");
}

TEST(CommonJsonWrite, FloatsAreShortest) {
  struct Case {
    float value;
    std::string text;
  };
  // 1e16f is really 10000000272564224, yet "1e16" is enough to identify it among floats.
  const Case cases[] = {{4.98f, "4.98"}, {3.3f, "3.3"}, {5.0f, "5.0"}, {0.1f, "0.1"},
                        {1.8f, "1.8"},   {13.5f, "13.5"}, {1e16f, "1e16"}};
  for (const Case& c : cases) {
    EXPECT_EQ(compact(nlohmann::ordered_json(f32(c.value))), c.text);
  }
  EXPECT_EQ(nlohmann::ordered_json(f32(4.98f)).dump(), "4.98");  // nlohmann's writer agrees
  EXPECT_EQ(static_cast<float>(f32(4.98f)), 4.98f);
  EXPECT_EQ(compact(optional_f32(std::nullopt)), "null");
  EXPECT_EQ(compact(optional_f32(6.0f)), "6.0");
  EXPECT_EQ(compact(nlohmann::json(std::numeric_limits<double>::quiet_NaN())), "null");
}

TEST(CommonJsonWrite, EscapesStrings) {
  EXPECT_EQ(quoted("a\"b\\c/\b\f\n\r\t\x01\x1f"), R"("a\"b\\c/\b\f\n\r\t\u0001\u001f")");
  EXPECT_EQ(quoted("高级设置 é"), "\"高级设置 é\"");
  // A lone 0xFF byte is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD, instead of
  // causing an error.
  EXPECT_EQ(quoted("bad\xff"), "\"bad\xEF\xBF\xBD\"");
  // A braced pair that starts with a string makes an object, so this newline sits in a key and
  // shows that keys are escaped too.
  EXPECT_EQ(compact(nlohmann::json{{"k\n", "v"}}), R"({"k\n":"v"})");
}

}  // namespace
}  // namespace pelk::json_write
