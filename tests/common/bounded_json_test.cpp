#include "common/bounded_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/json_object_filler.hpp"

namespace pelk {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BoundedJson, KeepsWhatLiesWithinTheBoundAndMarksWhatLiesDeeper) {
  struct Case {
    std::string text;
    std::size_t bound;
    bool too_deep;
    Json value;
  };
  const Case cases[] = {
      {R"({"id":1,"a":[1,{"b":null}]})", 3, false, Json::parse(R"({"id":1,"a":[1,{"b":null}]})")},
      {R"({"id":1,"a":[1,{"b":[]}]})", 3, true, Json::parse(R"({"id":1,"a":[1,{"b":null}]})")},
      {R"({"id":7,"args":[[[[1]]]],"cmd":"x"})", 2, true, Json::parse(R"({"id":7,"args":[null],"cmd":"x"})")},
      {nested(3), 3, false, Json::parse("[[[]]]")},
      {nested(4), 3, true, Json::parse("[[[null]]]")},
      {"5", 0, false, Json(5)},
      {"[]", 0, true, Json()},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_bounded_json(c.text, c.bound);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->too_deep, c.too_deep) << c.text;
    EXPECT_EQ(parsed->value, c.value) << c.text;
  }
}

TEST(BoundedJson, ReadsAnyDepthWithoutBuildingIt) {
  const auto parsed = parse_bounded_json("{\"id\":3,\"args\":" + nested(1'000'000) + "}");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->too_deep);
  EXPECT_EQ(parsed->value["id"], 3);
  EXPECT_FALSE(parse_bounded_json(std::string(1'000'000, '[')));  // not JSON: never closed
}

TEST(BoundedJson, RefusesWhatIsNotOneJsonValue) {
  for (const char* text : {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\\x\""}) {
    EXPECT_FALSE(parse_bounded_json(text)) << text;
  }
}

TEST(BoundedJson, ManyMembersKeepTheirOrderAndARepeatedKeyItsFirstPlace) {
  std::string text = "{";
  for (int i = 0; i < 1000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":\"again\",\"k999\":\"last\"}";
  const auto parsed = parse_bounded_json(text);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->value.size(), 1000u);
  EXPECT_EQ(parsed->value.begin().key(), "k0");
  EXPECT_EQ(parsed->value["k3"], "again");
  EXPECT_EQ(parsed->value["k999"], "last");
  EXPECT_EQ(parsed->value.items().begin().key(), "k0");
  EXPECT_EQ(parsed->value.dump(), Json::parse(text).dump());  // nlohmann's own rule for repeats
}

TEST(JsonObjectFiller, FindsRepeatedKeysBelowAndAboveTheIndexSize) {
  for (const int size : {3, 16, 17, 100}) {
    Json object = Json::object();
    JsonObjectFiller<Json> filler(object);
    for (int i = 0; i < size; ++i) filler.slot("k" + std::to_string(i)) = i;
    for (int i = 0; i < size; ++i) filler.slot("k" + std::to_string(i)) = -i;
    ASSERT_EQ(object.size(), static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) EXPECT_EQ(object["k" + std::to_string(i)], -i);
  }
}

}  // namespace
}  // namespace pelk
