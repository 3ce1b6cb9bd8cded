// STK500v2 frames: the encoded layout, and parsing of valid, trailing, short and damaged input.

#include "programmer/stk500v2_frame.hpp"

#include <gtest/gtest.h>

namespace pelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the STK500v2 frame builder and parser against fixed byte sequences and against each
// other. frame_of wraps the builder for inputs that must succeed: a refusal records a failure and
// yields an empty vector, so the test goes on without dereferencing an error. The parsing tests
// start from such built frames, then append, cut or overwrite bytes.
Bytes frame_of(std::uint8_t sequence, std::uint8_t command, const Bytes& data) {
  auto frame = build_stk500_frame(sequence, command, data);
  EXPECT_TRUE(frame.ok());
  return frame.ok() ? *frame : Bytes{};
}

TEST(Stk500Frame, BuildsTheDocumentedBytes) {
  EXPECT_EQ(frame_of(1, 0xA0, {}), (Bytes{0x1B, 0x01, 0x00, 0x01, 0x0E, 0xA0, 0xB5}));
  EXPECT_EQ(frame_of(1, 0xA1, {0x01, 0x00, 0x01, 0x01, 0x00, 0x10, 0x27, 0xF4, 0x01}),
            (Bytes{0x1B, 0x01, 0x00, 0x0A, 0x0E, 0xA1, 0x01, 0x00, 0x01, 0x01, 0x00, 0x10, 0x27, 0xF4, 0x01, 0x7C}));
}

TEST(Stk500Frame, BodySizeIsLimitedToTheSizeField) {
  const Bytes largest(0xFFFE, 0xAA);  // body = command + 65534 bytes = 65535
  auto built = build_stk500_frame(7, 0x13, largest);
  ASSERT_TRUE(built.ok());
  // The 7 extra bytes are the five before the body, the command and the checksum: 65534 + 7 =
  // 65541.
  EXPECT_EQ(built->size(), largest.size() + 7);
  EXPECT_EQ((*built)[2], 0xFF);
  EXPECT_EQ((*built)[3], 0xFF);
  auto parsed = parse_stk500_frame(*built);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->data.size(), largest.size());

  const Bytes too_large(0xFFFF, 0xAA);
  auto refused = build_stk500_frame(7, 0x13, too_large);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "STK500v2 消息体过长：65536 字节，最多 65535 字节");
}

TEST(Stk500Frame, ParsesAMessageFollowedByOtherBytes) {
  Bytes bytes = frame_of(0x42, 0xA0, {0x00, 0x01, 0x02});
  bytes.insert(bytes.end(), {0xDE, 0xAD});
  auto frame = parse_stk500_frame(bytes);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->sequence, 0x42);
  EXPECT_EQ(frame->command, 0xA0);
  EXPECT_EQ(frame->data, (Bytes{0x00, 0x01, 0x02}));
  // The body is 4 bytes, command plus three data; start, sequence, two size bytes, token and
  // checksum add 6. The trailing 0xDE 0xAD are not counted.
  EXPECT_EQ(frame->frame_length, 4u + 6u);
}

TEST(Stk500Frame, RefusesInvalidInput) {
  // Eight bytes with a size field of 2. Raising that to 3 below calls for nine, one more than the
  // input holds.
  const Bytes good = frame_of(3, 0x01, {0x00});
  auto damaged = [&](std::size_t index, std::uint8_t value) {
    Bytes copy = good;
    copy[index] = value;
    return copy;
  };
  const std::vector<std::pair<const char*, Bytes>> cases{
      {"empty", {}},
      {"five bytes", Bytes(good.begin(), good.begin() + 5)},
      {"wrong start", damaged(0, 0x1C)},
      {"wrong token", damaged(4, 0x0F)},
      {"size beyond the input", damaged(3, 0x03)},
      {"one byte missing", Bytes(good.begin(), good.end() - 1)},
      {"wrong checksum", damaged(good.size() - 1, static_cast<std::uint8_t>(good.back() ^ 1))},
      // A size-0 message has no command byte; its six bytes must not be read past.
      {"size zero", Bytes{0x1B, 0x01, 0x00, 0x00, 0x0E, 0x1B ^ 0x01 ^ 0x0E}},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(parse_stk500_frame(bytes).has_value()) << what;
}

}  // namespace
}  // namespace pelk
