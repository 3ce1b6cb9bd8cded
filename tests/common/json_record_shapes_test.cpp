/*
 * Covers the two ways a type can go beyond a plain list of fields. Shape supplies a json_codec
 * with a read and a write function of its own, and the record code uses it wherever a Shape
 * stands: alone, in a list or as an optional. Reservation flattens the record of Slot, so both
 * share one JSON object. The tests write a value, compare the exact text, read it back, and then
 * check the order in which errors are found.
 */
#include "common/json_record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json_write.hpp"

namespace pelk::record_shapes {

// A tagged variant with its own codec next to it, and records that flatten another record
// into their own object: the two shapes a plain list of fields does not cover.
struct Circle {
  std::uint32_t radius = 0;
  bool operator==(const Circle&) const = default;
};
struct Square {
  std::uint32_t side = 0;
  std::string fill;
  bool operator==(const Square&) const = default;
};
struct Shape {
  std::variant<Circle, Square> form;
  bool operator==(const Shape&) const = default;
};

// Holds shapes in a list and in an optional, so the codec is reached through both containers.
struct Drawing {
  std::string name;
  std::vector<Shape> shapes;
  std::optional<Shape> frame;
  bool operator==(const Drawing&) const = default;
};

struct Slot {
  std::string id;
  std::uint64_t size = 0;
  bool operator==(const Slot&) const = default;
};
struct Reservation {
  Slot slot;  // its members stand in the reservation's own object
  std::string owner;
  std::uint64_t at = 0;
  bool operator==(const Reservation&) const = default;
};

// A plain function and not a json_record overload, because a Circle is read and written only as
// part of a Shape, which calls this directly.
const strict_json::Record<Circle>& circle_record() {
  static const auto record = strict_json::Record<Circle>("Circle").required("radius", &Circle::radius);
  return record;
}
const strict_json::Record<Square>& square_record() {
  static const auto record =
      strict_json::Record<Square>("Square").required("side", &Square::side).required("fill", &Square::fill);
  return record;
}

// Looks for "kind" first, wherever it stands in the object, and then lets the record of the chosen
// form read the same object.
Result<Shape> read_shape(const strict_json::Value& value) {
  if (!value.is_object()) return fail("not a shape");
  for (const auto& member : value.members()) {
    if (member.key != "kind") continue;
    if (member.value.leaf() == "circle") {
      // The record gets the whole object, "kind" included. That works because records skip
      // undeclared keys; with refuse_unknown_keys on the circle record it would fail.
      auto circle = circle_record().read(value);
      if (!circle) return std::move(circle).take_error();
      return Shape{*circle};
    }
    auto square = square_record().read(value);
    if (!square) return std::move(square).take_error();
    return Shape{*square};
  }
  // This message carries no line or column, and one of the tests relies on that.
  return fail("missing field `kind`");
}

// The form's record writes an object of its own, whose members are then copied in after "kind".
// This keeps everything in one flat object with "kind" first, as the expected texts require.
strict_json::Written write_shape(const Shape& shape) {
  strict_json::Written out = strict_json::Written::object();
  out["kind"] = std::holds_alternative<Circle>(shape.form) ? "circle" : "square";
  const strict_json::Written members = std::holds_alternative<Circle>(shape.form)
                                           ? circle_record().write(std::get<Circle>(shape.form))
                                           : square_record().write(std::get<Square>(shape.form));
  for (const auto& item : members.items()) out[item.key()] = item.value();
  return out;
}

// Found by argument-dependent lookup through Tag<Shape>, so it has to stay in the namespace of
// Shape. The codec is static because callers get a reference to it.
const strict_json::Codec<Shape>& json_codec(strict_json::Tag<Shape>) {
  static const strict_json::Codec<Shape> codec{read_shape, write_shape};
  return codec;
}

const strict_json::Record<Drawing>& json_record(strict_json::Tag<Drawing>) {
  using R = Drawing;
  static const auto record = strict_json::Record<R>("Drawing")
                                 .required("name", &R::name)
                                 .required("shapes", &R::shapes)
                                 .optional("frame", &R::frame);
  return record;
}

const strict_json::Record<Slot>& json_record(strict_json::Tag<Slot>) {
  static const auto record =
      strict_json::Record<Slot>("Slot").required("id", &Slot::id).required("size", &Slot::size);
  return record;
}

const strict_json::Record<Reservation>& json_record(strict_json::Tag<Reservation>) {
  using R = Reservation;
  // The place of flatten in this chain decides where the members of Slot are written, here before
  // owner and at.
  static const auto record = strict_json::Record<R>("Reservation")
                                 .flatten(&R::slot)
                                 .required("owner", &R::owner)
                                 .required("at", &R::at);
  return record;
}

namespace {

using strict_json::read_text;
using strict_json::write;

TEST(CommonJsonRecordShapes, TaggedVariantTravelsThroughItsCodecWhereverItStands) {
  // The empty fill must be written and read back as an empty string, not dropped.
  const Drawing drawing{"d", {Shape{Circle{3}}, Shape{Square{2, "red"}}}, Shape{Square{9, ""}}};
  const std::string text = json_write::compact(write(drawing));
  EXPECT_EQ(text,
            R"({"name":"d","shapes":[{"kind":"circle","radius":3},{"kind":"square","side":2,"fill":"red"}],)"
            R"("frame":{"kind":"square","side":9,"fill":""}})");
  const auto back = read_text<Drawing>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, drawing);

  // read<T> and write on their own, and the codec's messages as they are.
  EXPECT_EQ(json_write::compact(write(Shape{Circle{1}})), R"({"kind":"circle","radius":1})");
  EXPECT_EQ(read_text<Shape>(R"({"radius":1})").error(), "missing field `kind`");
  // Column 39 is the closing brace of the circle object, the point where radius is known to be
  // missing.
  EXPECT_EQ(read_text<Drawing>(R"({"name":"d","shapes":[{"kind":"circle"}]})").error(),
            "missing field `radius` at line 1 column 39");
}

TEST(CommonJsonRecordShapes, FlattenedRecordIsWrittenInPlaceAndReadFromTheWholeObject) {
  const Reservation reservation{{"flash", 4096}, "tool", 17};
  const std::string text = json_write::compact(write(reservation));
  EXPECT_EQ(text, R"({"id":"flash","size":4096,"owner":"tool","at":17})");
  const auto back = read_text<Reservation>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, reservation);

  // Members of both records may come mixed and in any order, and an undeclared key is still
  // skipped.
  const auto shuffled = read_text<Reservation>(R"({"at":1,"size":2,"owner":"o","id":"i","extra":0})");
  ASSERT_TRUE(shuffled.ok()) << shuffled.error();
  EXPECT_EQ(*shuffled, (Reservation{{"i", 2}, "o", 1}));
}

TEST(CommonJsonRecordShapes, FlattenedRecordIsCheckedAfterTheOwnFields) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In the first case both owner and size are missing, and owner is named although the slot is
  // declared first. In the third, id is already wrong at column 7, yet the error is for owner at
  // column 17, since the flattened members are checked only after the record's own.
  for (const Case& c : {
           // The record's own fields first, then the flattened one's.
           Case{R"({"id":"i"})", "missing field `owner` at line 1 column 10"},
           Case{R"({"owner":"o","at":1})", "missing field `id` at line 1 column 20"},
           Case{R"({"id":1,"owner":2,"at":1})", "invalid type: integer `2`, expected a string at line 1 column 17"},
           Case{R"({"owner":"o","owner":"p","at":1})", "duplicate field `owner` at line 1 column 20"},
           Case{R"({"id":"i","size":1,"id":"j","owner":"o","at":1})", "duplicate field `id` at line 1 column 23"},
           // An object only: the array form has no place for the flattened members.
           Case{R"(["i",1,"o",1])", "invalid type: sequence, expected struct Reservation at line 1 column 0"},
       }) {
    EXPECT_EQ(read_text<Reservation>(c.text).error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace pelk::record_shapes
