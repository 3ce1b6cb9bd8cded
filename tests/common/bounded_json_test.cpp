/*
 * Checks that parse_bounded_json accepts well-formed text of great depth while building values
 * only down to a nesting bound, with null in place of a deeper array or object and too_deep
 * raised. It also pins down how repeated keys come back, because the record readers must still be
 * able to refuse them in the parsed value. Sized is the small record used for that, reached
 * through json_record and its Tag. The last test drives JsonObjectFiller alone, writing the same
 * keys twice.
 */
#include "common/bounded_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/json_object_filler.hpp"
#include "common/json_record.hpp"

namespace pelk {

struct Sized {
  std::string name;
  std::uint32_t size = 0;
};

const strict_json::Record<Sized>& json_record(strict_json::Tag<Sized>) {
  static const auto record = strict_json::Record<Sized>("Sized").required("name", &Sized::name).required("size", &Sized::size);
  return record;
}

namespace {

// Builds arrays only: nested(3) is "[[[]]]", and nested(0) is empty text.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BoundedJson, KeepsWhatLiesWithinTheBoundAndMarksWhatLiesDeeper) {
  struct Case {
    std::string text;
    std::size_t bound;
    bool too_deep;
    Json value;
  };
  // Each array or object counts as one level. In the first text the outer object is level 1, the
  // array 2 and the inner object 3, so bound 3 keeps it whole. Swapping the inner null for [] adds
  // a fourth level, which comes back as null. Bound 0 leaves room for scalars only.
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
  // Depth is no shortcut past the syntax check: unclosed brackets must give no result, not a value
  // marked too_deep.
  EXPECT_FALSE(parse_bounded_json(std::string(1'000'000, '[')));  // not JSON: never closed
}

TEST(BoundedJson, RefusesWhatIsNotOneJsonValue) {
  for (const char* text : {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\\x\""}) {
    EXPECT_FALSE(parse_bounded_json(text)) << text;
  }
}

TEST(BoundedJson, ManyMembersKeepTheirOrderAndARepeatedKeyStaysWithItsLastValue) {
  std::string text = "{";
  for (int i = 0; i < 1000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Each loop entry ends in a comma, so the two repeats can follow it directly and close the
  // object.
  text += "\"k3\":\"again\",\"k999\":\"last\"}";
  const auto parsed = parse_bounded_json(text);
  ASSERT_TRUE(parsed);
  // Both repeats stay as members at the end; every member of a key holds its last value.
  ASSERT_EQ(parsed->value.size(), 1002u);
  EXPECT_EQ(parsed->value.begin().key(), "k0");
  EXPECT_EQ(parsed->value["k3"], "again");
  EXPECT_EQ(parsed->value["k999"], "last");
  EXPECT_EQ(parsed->value.items().begin().key(), "k0");
  // Taken into a tree of unique keys, it is what a plain parse gives.
  EXPECT_EQ(nlohmann::json::parse(parsed->value.dump()), nlohmann::json::parse(text));
}

TEST(BoundedJson, RecordReadersSeeARepeatedFieldAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // of reading the record, empty for none
  };
  const Case cases[] = {
      {R"({"name":"a","size":1})", ""},
      {R"({"name":"a","size":1,"name":"b"})", "duplicate field `name`"},
      {R"({"name":"a","size":1,"other":2,"other":3})", ""},  // an undeclared key may repeat
      {R"({"name":"a","size":1,"inner":{"x":1,"x":2}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_bounded_json(c.text);
    ASSERT_TRUE(parsed);
    auto record = strict_json::read_json<Sized>(parsed->value);
    EXPECT_EQ(record.ok() ? std::string() : record.error(), c.error);
  }
  // The repeat sits inside a nested object, and reading that object alone must still report it,
  // although a lookup by key gives 2.
  const auto nested = parse_bounded_json(R"({"args":{"config":{"name":"a","size":1,"size":2}}})");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->value["args"]["config"]["size"], 2);
  EXPECT_EQ(strict_json::read_json<Sized>(nested->value["args"]["config"]).error(), "duplicate field `size`");
}

TEST(JsonObjectFiller, FindsRepeatedKeysBelowAndAboveTheIndexSize) {
  for (const int size : {3, 16, 17, 100}) {
    Json object = Json::object();
    JsonObjectFiller<Json> filler(object);
    for (int i = 0; i < size; ++i) filler.slot("k" + std::to_string(i)) = i;
    // The second round must find the slots made in the first. A key that was missed would be
    // appended again and the size check below would fail.
    for (int i = 0; i < size; ++i) filler.slot("k" + std::to_string(i)) = -i;
    ASSERT_EQ(object.size(), static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) EXPECT_EQ(object["k" + std::to_string(i)], -i);
  }
}

}  // namespace
}  // namespace pelk
