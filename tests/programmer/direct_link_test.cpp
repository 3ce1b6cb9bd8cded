// One direct exchange over a scripted link with a hand-stepped clock: resynchronisation on
// noise, answers split over reads, refusal and length errors, the deadline, sequence wrap.

#include "programmer/direct_link.hpp"

#include <deque>

#include <gtest/gtest.h>

#include "common/manual_clock.hpp"
#include "programmer/stk500v2_frame.hpp"

namespace pelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Replays scripted reads (then silence) and records what was written.
class ScriptedLink final : public DirectLink {
 public:
  std::vector<Bytes> written;
  // One entry is the outcome of one read, so the way a test divides the bytes over entries decides
  // how an answer is split in time.
  std::deque<Result<Bytes>> reads;
  std::optional<std::string> write_error;
  // Counts the reads that return silence or an error as well.
  int read_calls = 0;

  Status write(std::span<const std::uint8_t> message) override {
    if (write_error) return fail(*write_error);
    written.emplace_back(message.begin(), message.end());
    return ok_status();
  }
  Result<Bytes> read() override {
    ++read_calls;
    // Silence is an empty success. It does not move the clock, so the exchange gets to its
    // deadline through its own pauses.
    if (reads.empty()) return Bytes{};
    auto next = std::move(reads.front());
    reads.pop_front();
    return next;
  }
};

// Builds a well-formed answer with the product's frame builder, checksum included. The body starts
// with the status byte, zero for success, followed by the parameters. The result is dereferenced
// unchecked, so pass only bodies the builder accepts.
Bytes answer(std::uint8_t sequence, std::uint8_t command, const Bytes& body_after_command) {
  return *build_stk500_frame(sequence, command, body_after_command);
}

// Puts several messages into one buffer, so that a single read delivers them together.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// GoogleTest makes a new fixture for each test, so the counter starts at 0 and the first exchange
// has sequence 1. Further runs inside one test go on counting, and the scripted answers have to
// follow.
class DirectCommand : public testing::Test {
 protected:
  Result<Bytes> run(std::uint8_t command, std::size_t expected_length, const Bytes& data = {}) {
    return direct_command(link, counter, command, data, expected_length, "Handler ", clock);
  }
  ScriptedLink link;
  ManualClock clock;  // time moves only when the exchange pauses
  // The last sequence used. direct_command takes it by reference and advances it.
  std::uint8_t counter = 0;
};

TEST_F(DirectCommand, SendsOnceWithTheNextSequenceAndReturnsTheParameters) {
  link.reads.push_back(answer(1, 0xA0, {0x00, 1, 0, 1, 1, 0, 0x10, 0x27, 0xF4, 0x01}));
  auto parameters = run(0xA0, 9);
  ASSERT_TRUE(parameters.ok()) << parameters.error();
  EXPECT_EQ(*parameters, (Bytes{1, 0, 1, 1, 0, 0x10, 0x27, 0xF4, 0x01}));
  EXPECT_EQ(counter, 1);
  ASSERT_EQ(link.written.size(), 1u);
  // Start byte, sequence 1, the size 0x0001 with its high byte first (the command alone), 0x0E,
  // the command, and the XOR of those six bytes.
  EXPECT_EQ(link.written[0], (Bytes{0x1B, 0x01, 0x00, 0x01, 0x0E, 0xA0, 0xB5}));
}

// Whatever is not the awaited answer must be passed over without ending the exchange. It all comes
// in one read, so the search has to go on in the bytes already received and not wait for more.
TEST_F(DirectCommand, SkipsNoiseStrayStartsDamagedAndForeignMessages) {
  Bytes damaged = answer(1, 0xA1, {0x00});
  // The checksum is the last byte of a frame, so flipping it leaves the sequence, the size and the
  // command right.
  damaged.back() ^= 0xFF;
  // The two false headers give sizes 0x0001 and 0x0401. An answer has at least a command and a
  // status, so 1 is too small, and 1025 is above the limit. Were the second one believed, the
  // exchange would wait for a body that never comes and miss the real answer behind it.
  link.reads.push_back(join({
      {0x00, 0x55, 0xFF},                   // noise before any start byte
      {0x1B, 0x07, 0x00, 0x01, 0x0E},       // a start byte with an impossible size (1)
      {0x1B, 0x07, 0x04, 0x01, 0x0E},       // ... and one above 1024
      damaged,                              // right sequence, bad checksum
      answer(0, 0xA1, {0x00}),              // an old sequence
      answer(1, 0xA0, {0x00}),              // another command
      answer(1, 0xA1, {0x00}),              // the answer
  }));
  auto parameters = run(0xA1, 0);
  ASSERT_TRUE(parameters.ok()) << parameters.error();
  EXPECT_TRUE(parameters->empty());
}

// The frame is ten bytes long (five of header, four of body, one checksum) and arrives one byte
// per read, so partial headers and bodies must be kept from read to read.
TEST_F(DirectCommand, AssemblesAnAnswerSplitOverReads) {
  const Bytes whole = answer(1, 0x4B, {0x00, 0x34, 0x12});
  for (const auto byte : whole) link.reads.push_back(Bytes{byte});
  auto parameters = run(0x4B, 2);
  ASSERT_TRUE(parameters.ok()) << parameters.error();
  EXPECT_EQ(*parameters, (Bytes{0x34, 0x12}));
  // Ten bytes, ten reads: the exchange stops reading as soon as the answer is complete.
  EXPECT_EQ(link.read_calls, static_cast<int>(whole.size()));
}

TEST_F(DirectCommand, ReportsRefusalWrongLengthAndTimeout) {
  link.reads.push_back(answer(1, 0xA1, {0x81}));
  auto refused = run(0xA1, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Handler 命令 0xA1 被拒绝（状态码 0x81）");

  // Sequence 2, because the refused exchange used up 1. The frame itself is sound; it carries
  // eight parameters where nine are expected.
  link.reads.push_back(answer(2, 0xA0, {0x00, 1, 2, 3, 4, 5, 6, 7, 8}));
  auto short_answer = run(0xA0, 9);
  ASSERT_FALSE(short_answer.ok());
  EXPECT_EQ(short_answer.error(), "Handler 命令 0xA0 应答参数长度错误：期望 9，实际 8");

  const auto started = clock.now();
  // Called directly and not through run, to show that the text starts with the caller's prefix.
  // The script is used up, so each read is silent.
  auto silent = direct_command(link, counter, 0x0A, {}, 0, "ICSP ", clock);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "ICSP 命令 0x0A 等待有效应答超时");
  EXPECT_EQ(clock.now() - started, direct_command_deadline);  // gives up at the deadline, not later
}

// The link's texts already say what failed, so the caller's "Handler " prefix must not be put in
// front of them.
TEST_F(DirectCommand, LinkErrorsAreReturnedUnchanged) {
  link.write_error = "串口发送 Handler 命令失败：Input/output error (os error 5)";
  auto write_failed = run(0xA0, 9);
  ASSERT_FALSE(write_failed.ok());
  EXPECT_EQ(write_failed.error(), *link.write_error);
  // A failed write ends the exchange before it reads: no answer can be expected to a request that
  // was not sent.
  EXPECT_EQ(link.read_calls, 0);

  link.write_error.reset();
  link.reads.push_back(fail("WinUSB 读取响应失败：Operation timed out"));
  auto read_failed = run(0xA0, 9);
  ASSERT_FALSE(read_failed.ok());
  EXPECT_EQ(read_failed.error(), "WinUSB 读取响应失败：Operation timed out");
}

// The counter is one byte, so 255 + 1 is 0, and 0 is an ordinary sequence. The answer carrying 255
// is skipped like other foreign messages, although that was the counter's value when the call
// began.
TEST_F(DirectCommand, SequenceWrapsFrom255ToZero) {
  counter = 255;
  link.reads.push_back(answer(255, 0x03, {0x00}));  // an answer to the previous sequence is foreign
  link.reads.push_back(answer(0, 0x03, {0x00, 0x31}));
  auto parameters = run(0x03, 1);
  ASSERT_TRUE(parameters.ok()) << parameters.error();
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(link.written[0][1], 0);
  EXPECT_EQ(*parameters, Bytes{0x31});
}

// Transport names are compared with their case: discovery writes "serial", so "Serial" is unknown.
TEST(OpenDirectLink, RefusesAnUnknownTransport) {
  ProgrammerDevice device;
  device.transport = "Serial";
  auto link = open_direct_link(device);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), "不支持的烧录器连接方式");
}

}  // namespace
}  // namespace pelk
