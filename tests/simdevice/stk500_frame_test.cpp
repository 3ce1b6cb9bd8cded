// The firmware's frame codec: encoding, and finding frames in a noisy, fragmented byte stream.

#include "sim/device/stk500_frame.hpp"

#include <gtest/gtest.h>

#include "device_test_support.hpp"

namespace pelk::sim::device {
namespace {

using testing::Bytes;
using testing::hex;

// Checks encode_frame() against fixed byte strings and FrameReceiver against a table of input
// streams. Each table case passes its chunks to feed() one at a time and calls next() until it
// gives nothing more, then compares the collected bodies and whether unfinished input remains. A
// last test covers clear(), which abandons a frame that will not be completed.
TEST(SimDeviceFrameEncode, MatchesTheWireExamples) {
  // The checksum is the XOR of the bytes before it: 1B ^ 01 ^ 00 ^ 01 ^ 0E ^ A0 = B5.
  EXPECT_EQ(encode_frame(1, hex("A0")), hex("1B 01 00 01 0E A0 B5"));
  EXPECT_EQ(encode_frame(1, hex("A1 00")), hex("1B 01 00 02 0E A1 00 B7"));
  EXPECT_EQ(encode_frame(1, hex("A0 00 01 00 01 01 00 10 27 F4 01")), hex("1B 01 00 0B 0E A0 00 01 00 01 01 00 10 27 F4 01 7C"));
}

TEST(SimDeviceFrameEncode, WritesTheSizeBigEndian) {
  // 300 is 0x012C, so the two size bytes differ and a swapped order would show. The frame adds 5
  // header bytes and a checksum, 306 in all.
  const Bytes body(300, 0x55);
  const auto frame = encode_frame(7, body);
  ASSERT_EQ(frame.size(), 306U);
  EXPECT_EQ(frame[2], 0x01);
  EXPECT_EQ(frame[3], 0x2C);
}

struct ReceiveCase {
  const char* name;
  std::vector<Bytes> feeds;            // what arrives, read by read
  std::vector<Bytes> expected_bodies;  // the frames found, in order
  bool partial_left;                   // an incomplete frame stays buffered
};

class SimDeviceFrameReceive : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(SimDeviceFrameReceive, FindsExactlyTheGoodFrames) {
  const auto& c = GetParam();
  FrameReceiver receiver;
  std::vector<Bytes> bodies;
  for (const auto& feed : c.feeds) {
    receiver.feed(feed);
    while (auto frame = receiver.next()) bodies.push_back(frame->body);
  }
  EXPECT_EQ(bodies, c.expected_bodies);
  // Checked after the last drain: noise and rejected frames must not count as a frame still under
  // way.
  EXPECT_EQ(receiver.has_partial_input(), c.partial_left);
}

const Bytes kRead = hex("1B 01 00 01 0E A0 B5");

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The oversize case claims 0x0401 = 1025 bytes, one more than the largest body accepted here. In
// the hidden-frame case the 7-byte body is the whole good frame, whose bytes XOR to 0, so the
// checksum would have to be 1B and the final 00 fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimDeviceFrameReceive,
    ::testing::Values(
        ReceiveCase{"whole", {kRead}, {hex("A0")}, false},
        ReceiveCase{"noise_before", {concat({hex("00 FF 42 0E"), kRead})}, {hex("A0")}, false},
        ReceiveCase{"stray_start_with_bad_token", {concat({hex("1B 1B"), kRead})}, {hex("A0")}, false},
        ReceiveCase{"stray_start_with_size_zero", {concat({hex("1B 05 00 00 0E"), kRead})}, {hex("A0")}, false},
        ReceiveCase{"stray_start_with_oversize", {concat({hex("1B 05 04 01 0E"), kRead})}, {hex("A0")}, false},
        ReceiveCase{"damaged_checksum_then_good", {concat({hex("1B 01 00 01 0E A0 B4"), kRead})}, {hex("A0")}, false},
        // A damaged frame whose size field swallows a good one: only its start byte is dropped.
        ReceiveCase{"damaged_frame_hiding_a_good_one", {concat({hex("1B 09 00 07 0E"), kRead, hex("00")})}, {hex("A0")}, false},
        ReceiveCase{"split_in_three", {hex("1B 01"), hex("00 01 0E"), hex("A0 B5")}, {hex("A0")}, false},
        ReceiveCase{"two_in_one_read",
                    {concat({kRead, hex("1B 02 00 02 0E A1 00 B4")})},
                    {hex("A0"), hex("A1 00")},
                    false},
        ReceiveCase{"largest_body", {testing::frame(3, Bytes(1024, 0x14))}, {Bytes(1024, 0x14)}, false},
        ReceiveCase{"waits_for_the_rest", {hex("1B 01 00 01 0E A0")}, {}, true},
        ReceiveCase{"noise_only", {hex("00 01 02 03")}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimDeviceFrameReceiveClear, DropsAPartialFrameSoTheNextOneIsFound) {
  FrameReceiver receiver;
  receiver.feed(hex("1B 09 00 40 0E 01 02"));  // plausible header, the rest never comes
  EXPECT_FALSE(receiver.next());
  // The header promises 0x40 = 64 body bytes and two have come. Without this call the 7 bytes of
  // kRead would be taken as more of that body, and next() would keep waiting.
  receiver.clear();
  receiver.feed(kRead);
  const auto frame = receiver.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->sequence, 1);
  EXPECT_EQ(frame->command(), 0xA0);
}

}  // namespace
}  // namespace pelk::sim::device
