/*
 * Checks two ways of reporting: progress records sent as JSON text to a given Channel, and events
 * broadcast through the one AppHandle of the process. A missing or throwing channel must not
 * disturb the caller of the progress functions. Broadcasts are dropped until set_app_handle() has
 * stored a handle, and a later handle is refused, so the broadcast tests share one RecordingApp.
 */
#include "core/events.hpp"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_handle.hpp"

namespace pelk {
namespace {

// Keeps each text exactly as sent, so that a test can also compare the order of the keys.
struct RecordingChannel : Channel {
  std::vector<std::string> sent;
  bool send(const std::string& text) override {
    sent.push_back(text);
    return true;
  }
};

// Fails by throwing rather than by answering false, so the sender has to catch the exception.
struct FailingChannel : Channel {
  bool send(const std::string&) override { throw std::runtime_error("page gone"); }
};

struct RecordingApp : AppHandle {
  std::mutex mutex;
  std::vector<std::string> events;
  // Joins the event name and the compact payload into one string, so that a single comparison
  // covers the name, the key order and the values.
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back(event + " " + payload.dump());
  }
  Result<std::filesystem::path> app_data_dir() const override { return std::filesystem::path("/tmp"); }
};

TEST(ProgressRecord, KeysInOrderAndNullRegion) {
  auto channel = std::make_shared<RecordingChannel>();
  // The start time is taken in the call itself, so elapsedMs is expected to be 0 and the whole
  // record can be compared as text. The absent region is written as null, not left out.
  emit_operation_progress(channel, std::chrono::steady_clock::now(), "读取", "read", std::nullopt, 40, "正在读取", true);
  ASSERT_EQ(channel->sent.size(), 1u);
  EXPECT_EQ(channel->sent[0],
            R"({"operation":"读取","stage":"read","region":null,"progress":40,"elapsedMs":0,"message":"正在读取","cancellable":true})");
}

TEST(ProgressRecord, PowerCheckIsFixedStageProgressAndNotCancellable) {
  auto channel = std::make_shared<RecordingChannel>();
  emit_power_check_progress(channel, std::chrono::steady_clock::now(), "erase", "检查外部供电");
  ASSERT_EQ(channel->sent.size(), 1u);
  // Parsed instead of compared as text, so neither key order nor elapsed time matters here.
  const auto json = Json::parse(channel->sent[0]);
  EXPECT_EQ(json["stage"], "power-check");
  EXPECT_EQ(json["progress"], 1);
  EXPECT_EQ(json["cancellable"], false);
  EXPECT_TRUE(json["region"].is_null());
}

TEST(ProgressRecord, ElapsedCountsWholeMilliseconds) {
  using namespace std::chrono;
  // Fractions are cut off, not rounded: 2999 microseconds give 2, and 3 seconds plus 1,999,999
  // nanoseconds give 3000 + 1. A start that lies in the future makes the span negative, which
  // counts as 0.
  EXPECT_EQ(whole_milliseconds(microseconds(999)), 0u);
  EXPECT_EQ(whole_milliseconds(microseconds(2999)), 2u);
  EXPECT_EQ(whole_milliseconds(seconds(3) + nanoseconds(1'999'999)), 3001u);
  EXPECT_EQ(whole_milliseconds(-milliseconds(5)), 0u);
}

TEST(ProgressRecord, RegionIsWrittenWhenGiven) {
  auto channel = std::make_shared<RecordingChannel>();
  emit_operation_progress(channel, std::chrono::steady_clock::now(), "op", "s", std::string_view("flash"), 1, "m", false);
  EXPECT_EQ(Json::parse(channel->sent[0])["region"], "flash");
}

TEST(ProgressRecord, FailedSendAndMissingSinkAreIgnored) {
  EXPECT_NO_THROW(emit_operation_progress(std::make_shared<FailingChannel>(), std::chrono::steady_clock::now(), "o",
                                          "s", std::nullopt, 0, "m", true));
  EXPECT_NO_THROW(emit_operation_progress(nullptr, std::chrono::steady_clock::now(), "o", "s", std::nullopt, 0, "m", true));
}

// The once-cell lives for the process: every test here shares one recording handle.
std::shared_ptr<RecordingApp> recording_app() {
  // Made on first use and kept until the process ends, so whichever broadcast test runs first,
  // both install and compare the same handle.
  static auto app = std::make_shared<RecordingApp>();
  return app;
}

TEST(Broadcast, DroppedBeforeHandleIsSetThenDeliveredAndFirstHandleWins) {
  // The state without a handle exists only once in a process, so a repeated or reordered run skips
  // this test instead of failing.
  if (app_handle() != nullptr) GTEST_SKIP() << "handle already set by an earlier test in this process";
  log_avrdude_output("read", "stdout", "early line");
  emit_avrdude_command_line("read", "avrdude -p m328pb");
  auto app = recording_app();
  ASSERT_TRUE(set_app_handle(app));
  // The two broadcasts sent before the handle was set are lost, not queued for it.
  EXPECT_TRUE(app->events.empty());
  EXPECT_FALSE(set_app_handle(std::make_shared<RecordingApp>()));
  // The refused handle must not have replaced the first one.
  EXPECT_EQ(app_handle(), app);

  emit_avrdude_command_line("读取", "avrdude -p m328pb");
  ASSERT_EQ(app->events.size(), 1u);
  EXPECT_EQ(app->events[0], R"(avrdude-command {"operation":"读取","commandLine":"avrdude -p m328pb"})");
}

TEST(Broadcast, OutputLinesLoseCrLfAtBothEndsAndBlankLinesAreDropped) {
  auto app = recording_app();
  // The answer is ignored because an earlier test may already have stored this handle; the next
  // line checks that it is the one in use.
  set_app_handle(app);
  ASSERT_EQ(app_handle(), app);
  // CR and LF are cut from both ends while blanks stay, so "  indented  " arrives with all its
  // spaces. A line made up of white space alone is not sent, and that includes Unicode white space
  // such as the ideographic space.
  struct Case {
    const char* line;
    const char* expected;  // null: not sent
  } cases[] = {
      {"\r\nReading | 50%\r\n", R"(avrdude-output {"operation":"read","stream":"stderr","line":"Reading | 50%"})"},
      {"  indented  \r", R"(avrdude-output {"operation":"read","stream":"stderr","line":"  indented  "})"},
      {"    ", nullptr},
      {"\r\n", nullptr},
      {"\t \xE3\x80\x80", nullptr},
      {"\xC2\xA0\xE2\x80\x83\xC2\x85\xE2\x80\xA8", nullptr},  // NBSP, em space, NEL, line separator
      {"\xE2\x80\x8B",  // a zero-width space is not white space
       "avrdude-output {\"operation\":\"read\",\"stream\":\"stderr\",\"line\":\"\xE2\x80\x8B\"}"},
  };
  for (const auto& c : cases) {
    // The handle is shared, so events left by earlier cases or tests would upset the counts below.
    app->events.clear();
    log_avrdude_output("read", "stderr", c.line);
    if (c.expected == nullptr) {
      EXPECT_TRUE(app->events.empty()) << c.line;
    } else {
      ASSERT_EQ(app->events.size(), 1u) << c.line;
      EXPECT_EQ(app->events[0], c.expected);
    }
  }
}

}  // namespace
}  // namespace pelk
