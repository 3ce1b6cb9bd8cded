#include "programmer/tool_output.hpp"

#include <gtest/gtest.h>

namespace pelk {
namespace {

// A pipe that hands out scripted reads, then the end of the stream (or an error).
class ScriptedPipe : public ToolPipe {
 public:
  ScriptedPipe(std::vector<std::string> reads, bool end_with_error = false)
      : reads_(std::move(reads)), end_with_error_(end_with_error) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    if (next_ >= reads_.size()) return end_with_error_ ? -1 : 0;
    const std::string& chunk = reads_[next_++];
    EXPECT_LE(chunk.size(), size);
    chunk.copy(buffer, chunk.size());
    return static_cast<std::ptrdiff_t>(chunk.size());
  }

 private:
  std::vector<std::string> reads_;
  std::size_t next_ = 0;
  bool end_with_error_;
};

std::vector<std::string> read_all(std::vector<std::string> reads, bool end_with_error = false) {
  auto queue = OutputQueue::create();
  EXPECT_TRUE(queue);
  read_output_pipe("stdout", std::make_unique<ScriptedPipe>(std::move(reads), end_with_error), *queue);
  std::vector<std::string> texts;
  for (auto& message : (*queue)->pop_all()) {
    EXPECT_EQ(message.stream, "stdout");
    texts.push_back(message.text);
  }
  return texts;
}

TEST(ReadOutputPipe, CutsAtEveryCrOrLfAcrossReads) {
  using V = std::vector<std::string>;
  EXPECT_EQ(read_all({"ab", "c\r", "\nd"}), (V{"abc\r", "\n", "d"}));
  EXPECT_EQ(read_all({"\rReading | 10%\rReading | 20%\r\n"}), (V{"\r", "Reading | 10%\r", "Reading | 20%\r", "\n"}));
  EXPECT_EQ(read_all({}), V{});
  // A read error ends the stream; the unterminated rest is still sent.
  EXPECT_EQ(read_all({"tail"}, true), V{"tail"});
}

TEST(ReadOutputPipe, DecodesEachChunkOnItsOwn) {
  // GBK "读" (B6 C1) split across two reads forms one chunk and decodes as one character.
  EXPECT_EQ(read_all({"\xB6", "\xC1\n"}), std::vector<std::string>{"读\n"});
}

TEST(OutputQueue, KeepsArrivalOrderAcrossProducers) {
  auto queue = OutputQueue::create();
  ASSERT_TRUE(queue);
  (*queue)->push({"stdout", "1"});
  (*queue)->push({"stderr", "2"});
  (*queue)->push({"stdout", "3"});
  const auto taken = (*queue)->pop_all();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[1].stream, "stderr");
  EXPECT_EQ(taken[2].text, "3");
  EXPECT_TRUE((*queue)->pop_all().empty());
}

TEST(SplitToolLines, DropsTheCrBeforeLfAndTheEmptyPieceAfterTheLastLf) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_tool_lines("a\r\nb\n\nc"), (V{"a", "b", "", "c"}));
  EXPECT_EQ(split_tool_lines("a\n"), (V{"a"}));
  EXPECT_EQ(split_tool_lines("a\r"), (V{"a\r"}));
  EXPECT_EQ(split_tool_lines(""), V{});
}

}  // namespace
}  // namespace pelk
