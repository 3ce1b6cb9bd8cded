// When a tool run counts as stuck: no output, or output that shows no progress.

#include "programmer/tool_stall_watch.hpp"

#include <gtest/gtest.h>

namespace pelk {
namespace {

using namespace std::chrono_literals;
using Clock = ToolStallWatch::Clock;

// One piece of tool output, with its time counted in milliseconds from the start of the watch.
struct Chunk {
  int at_ms;
  const char* text;
};

// One run: the output in time order, the moment at which the watch is asked, and the answer
// expected then.
struct StallCase {
  const char* name;
  std::vector<Chunk> output;  // what the tool prints, and when
  int look_at_ms;             // the limit is 1000 ms
  bool stalled;
};

class ToolStallWatchCases : public testing::TestWithParam<StallCase> {};

// Times are computed from a fixed start and passed in, so no case sleeps or depends on the speed
// of the machine.
TEST_P(ToolStallWatchCases, AfterTheOutput) {
  const Clock::time_point start{};
  ToolStallWatch watch(1000ms, start);
  // The whole output is fed before the single question below, so the answer rests on which chunks
  // counted as progress and on the time of the last one that did.
  for (const auto& chunk : GetParam().output) watch.on_output(chunk.text, start + std::chrono::milliseconds(chunk.at_ms));
  EXPECT_EQ(watch.stalled(start + std::chrono::milliseconds(GetParam().look_at_ms)), GetParam().stalled);
}

// avrdude 7.1 on a programmer that stopped answering, as Debian's build words it.
constexpr const char* kTimeout = "avrdude stk500v2_ReceiveMessage() error: timeout\n";
// Differs from the retry line in the table only in its attempt number, which must not pass for
// progress.
constexpr const char* kRetry = "avrdude stk500v2_getsync() warning: timeout, retrying (attempt 3)\n";

// A run is stalled when more than 1000 ms have passed since the last progress, or since the start
// if there was none: 1000 is still fine, 1001 is not. Rising percentages last move at 1400, so at
// 2300 only 900 ms have gone by. The standing bar shows nothing new after 100, and 1200 is 1100 ms
// later. The bar that starts again would be stalled at 1900 if 800 were its last progress; the
// rise to 10% at 1050 leaves 850 ms. A complaint does not restart the time even when its wording
// is new.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolStallWatchCases,
    testing::Values(
        StallCase{"NothingWithinTheLimit", {}, 1000, false},
        StallCase{"NothingPastTheLimit", {}, 1001, true},
        StallCase{"NewLinesKeepItGoing", {{600, "avrdude: AVR device initialized\n"}, {1200, "Reading flash memory\n"}}, 2100, false},
        StallCase{"OnlyTheSameTimeoutAgain", {{500, kTimeout}, {900, kTimeout}, {1300, kTimeout}, {1600, kTimeout}}, 1600, true},
        StallCase{"TheSameTimeoutAtOtherAddresses",
                  {{500, "avrdude stk500v2_paged_load() error: timeout reading page at 0x1f80\n"},
                   {900, "avrdude stk500v2_paged_load() error: timeout reading page at 0x2000\n"},
                   {1400, "avrdude stk500v2_paged_load() error: timeout reading page at 0x2080\n"}},
                  1600, true},
        StallCase{"RetriesThatOnlyCountUp", {{100, kRetry}, {700, "avrdude stk500v2_getsync() warning: timeout, retrying (attempt 4)\n"}}, 1200, true},
        StallCase{"NewlyWordedComplaintsAreNoProgress",
                  {{500, kTimeout}, {900, kRetry}, {1300, "avrdude: stk500v2_recv(): timeout communicating with programmer\n"}},
                  1001, true},
        StallCase{"AnAnswerAfterComplaintsIsProgress", {{500, kTimeout}, {1200, "avrdude: Device signature = 0x1e9516\n"}}, 2100, false},
        StallCase{"RisingPercentages", {{500, "Writing | ###   | 30% 0.50s\r"}, {1400, "Writing | ####  | 40% 1.40s\r"}}, 2300, false},
        StallCase{"ABarThatStands",
                  {{100, "Writing | ###   | 30% 0.10s\r"}, {800, "Writing | ###   | 30% 0.80s\r"}, {1000, "Writing | ###   | 30% 1.00s\r"}},
                  1200, true},
        StallCase{"ABarThatStartsAgainAndRises",
                  {{100, "Reading | ##### | 100% 0.10s\r"}, {800, "Reading |       | 0% 0.00s\r"}, {1050, "Reading | #     | 10% 0.25s\r"}},
                  1900, false},
        StallCase{"LineEndsAloneAreNothing", {{500, "\n"}, {900, "\r"}, {1000, "   \r\n"}}, 1100, true}),
    [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// The return value of on_output tells whether that chunk counted as progress. Two different
// complaints in a row do not, although each is seen for the first time, while an ordinary new line
// does.
TEST(ToolStallWatch, TellsWhichChunksShowedProgress) {
  const Clock::time_point start{};
  ToolStallWatch watch(1000ms, start);
  EXPECT_FALSE(watch.on_output(kTimeout, start));
  EXPECT_FALSE(watch.on_output(kRetry, start + 10ms));
  EXPECT_TRUE(watch.on_output("avrdude done.  Thank you.\n", start + 20ms));
}

// A complaint is recognised by its wording, with or without "error:" or "warning:" in it: the
// recv() line has neither and still counts, whereas a signature or a progress bar does not.
TEST(ToolStallWatch, TellsComplaintsFromOtherLines) {
  const std::pair<const char*, bool> lines[] = {
      {"avrdude error: programmer is not responding", true},
      {"avrdude warning: cannot set sck period", true},
      {"avrdude: stk500v2_recv(): timeout communicating with programmer", true},
      {"avrdude: Device signature = 0x1e9516", false},
      {"Reading | ################ | 100% 0.20s", false},
  };
  for (const auto& [line, complaint] : lines) EXPECT_EQ(is_complaint_line(line), complaint) << line;
}

}  // namespace
}  // namespace pelk
