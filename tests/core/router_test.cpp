/*
 * Exercises a Router holding the core commands plus small echo commands, from a named JSON payload
 * to the answer text. The fixture registers the commands once per test, and its call helper turns
 * the callback-style dispatch into a plain return value that is either JSON text or an error
 * string. Channels opened during a call write into the fixture, so a test can check which ids were
 * opened and what was sent. Later tests run the real core commands, some of which change flags and
 * levels that live outside the fixture, so the order of calls within those tests matters.
 */
#include "core/router.hpp"

#include <future>

#include <gtest/gtest.h>

#include "core/core_commands.hpp"
#include "core/process_flags.hpp"

namespace pelk {
namespace {

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : router(states, executors) {
    // EXPECT is required here because the fatal ASSERT macros contain a return with a value-less
    // failure path that a constructor cannot use.
    EXPECT_TRUE(register_core_commands(router));
    // Test commands: one argument of each kind, echoed back.
    add_echo("echo_string", [](CommandCall& c) { return to_json(c.string_arg("value")); });
    // A missing key and an explicit null both arrive as an empty optional and are answered as
    // null, while a value of the wrong type is still an error.
    add_echo("echo_optional", [](CommandCall& c) -> Result<Json> {
      auto v = c.optional_string_arg("value");
      if (!v) return std::move(v).take_error();
      // The first star opens the Result and the second the optional inside it, so the optional has
      // to be tested before it is read.
      return *v ? Json(**v) : Json(nullptr);
    });
    add_echo("echo_bool", [](CommandCall& c) { return to_json(c.bool_arg("value")); });
    add_echo("echo_u8", [](CommandCall& c) { return to_json(c.u8_arg("value")); });
    add_echo("echo_u32", [](CommandCall& c) { return to_json(c.u32_arg("value")); });
    add_echo("echo_number", [](CommandCall& c) { return to_json(c.number_arg("value")); });
    add_echo("echo_list", [](CommandCall& c) -> Result<Json> {
      auto v = c.json_list_arg("value");
      if (!v) return std::move(v).take_error();
      return Json(v->size());
    });
    add_echo("echo_channel", [](CommandCall& c) -> Result<Json> {
      auto channel = c.channel_arg("onEvent");
      if (!channel) return std::move(channel).take_error();
      (*channel)->send("{\"n\":1}");
      return Json(nullptr);
    });
    add_echo("two_args", [](CommandCall& c) -> Result<Json> {
      auto a = c.string_arg("deviceId");
      if (!a) return std::move(a).take_error();
      auto b = c.string_arg("chipId");
      if (!b) return std::move(b).take_error();
      return Json(*a + *b);
    });
    // Neither byte can occur in UTF-8, so the body itself succeeds and the problem only arises
    // when the Json is turned into text.
    add_echo("bad_utf8", [](CommandCall&) -> Result<Json> { return Json(std::string("\xFF\xFE")); });
    add_echo("throws", [](CommandCall&) -> Result<Json> { throw std::runtime_error("exploded"); });
  }

  template <typename T>
  static Result<Json> to_json(Result<T> value) {
    // The error is moved out unchanged, so the tests see the exact text the argument reader
    // produced.
    if (!value) return std::move(value).take_error();
    return Json(*value);
  }

  // ASSERT works here because the function returns void; a failure leaves only this function, and
  // the constructor goes on with the next command.
  void add_echo(const char* name, CommandBody body) {
    ASSERT_TRUE(router.add(name, CommandMode::Sync, std::move(body)));
  }

  // Blocks until the command's callback has delivered an answer, so a command that never answers
  // would hang the test. The promise accepts a single value: a second answer would make set_value
  // throw.
  Result<std::string> call(const std::string& name, Json payload, bool bytes = false) {
    std::promise<Result<std::string>> answer;
    CommandMessage message{name, std::move(payload), bytes, [this](std::uint32_t id) -> ChannelPtr {
                             struct Recorder : Channel {
                               std::vector<std::string>* sink;
                               bool send(const std::string& text) override {
                                 sink->push_back(text);
                                 return true;
                               }
                             };
                             auto channel = std::make_shared<Recorder>();
                             // The channel holds a plain pointer to the fixture's vector, so it
                             // must not send after the fixture is gone.
                             channel->sink = &channel_messages;
                             // The id is recorded when the channel is opened, apart from the
                             // messages, so a channel that opens but sends nothing is still
                             // noticed.
                             channel_ids.push_back(id);
                             return channel;
                           }};
    invoke_or_not_found(router, std::move(message), [&answer](Result<std::string> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  }

  // Members are built in declaration order and destroyed in reverse, so states and executors must
  // stay above router, whose constructor takes them.
  ManagedStates states;
  Executors executors;
  Router router;
  std::vector<std::string> channel_messages;
  std::vector<std::uint32_t> channel_ids;
};

struct ArgCase {
  const char* command;
  const char* payload;
  const char* expected;  // "ok:<json>" or the error text
};

// The integer rows sit on both sides of each limit: 255 passes as u8 and 256 does not, 4294967295
// passes as u32 and 4294967296 does not. A whole number written as 2.0 is refused for u32, yet
// echo_number turns 5 into 5.0.
TEST_F(RouterTest, ArgumentExtractionTable) {
  const ArgCase cases[] = {
      {"echo_string", R"({"value":""})", R"(ok:"")"},
      {"echo_string", R"({"value":null})",
       "invalid args `value` for command `echo_string`: invalid type: null, expected a string"},
      {"echo_string", R"({"value":5})",
       "invalid args `value` for command `echo_string`: invalid type: integer `5`, expected a string"},
      {"echo_string", R"({})",
       "invalid args `value` for command `echo_string`: command echo_string missing required key value"},
      {"echo_optional", R"({})", "ok:null"},
      {"echo_optional", R"({"value":null})", "ok:null"},
      {"echo_optional", R"({"value":"x"})", R"(ok:"x")"},
      {"echo_optional", R"({"value":[1]})",
       "invalid args `value` for command `echo_optional`: invalid type: sequence, expected a string"},
      {"echo_bool", R"({"value":1})",
       "invalid args `value` for command `echo_bool`: invalid type: integer `1`, expected a boolean"},
      {"echo_u8", R"({"value":255})", "ok:255"},
      {"echo_u8", R"({"value":256})",
       "invalid args `value` for command `echo_u8`: invalid value: integer `256`, expected u8"},
      {"echo_u8", R"({"value":-1})",
       "invalid args `value` for command `echo_u8`: invalid value: integer `-1`, expected u8"},
      {"echo_u8", R"({"value":1.5})",
       "invalid args `value` for command `echo_u8`: invalid type: floating point `1.5`, expected u8"},
      {"echo_u8", R"({"value":"1"})",
       "invalid args `value` for command `echo_u8`: invalid type: string \"1\", expected u8"},
      {"echo_u32", R"({"value":4294967295})", "ok:4294967295"},
      {"echo_u32", R"({"value":4294967296})",
       "invalid args `value` for command `echo_u32`: invalid value: integer `4294967296`, expected u32"},
      {"echo_u32", R"({"value":2.0})",
       "invalid args `value` for command `echo_u32`: invalid type: floating point `2.0`, expected u32"},
      {"echo_number", R"({"value":5})", "ok:5.0"},
      {"echo_number", R"({"value":{}})",
       "invalid args `value` for command `echo_number`: invalid type: map, expected f32"},
      {"echo_list", R"({"value":[1,{},null]})", "ok:3"},
      {"echo_list", R"({"value":{}})",
       "invalid args `value` for command `echo_list`: invalid type: map, expected a sequence"},
      {"echo_channel", R"({"onEvent":"__CHANNEL__:x"})",
       "invalid args `onEvent` for command `echo_channel`: invalid channel value `__CHANNEL__:x`, expected a string "
       "in the `__CHANNEL__:ID` format"},
      // The first argument that cannot be extracted ends the call.
      {"two_args", R"({"chipId":7})",
       "invalid args `deviceId` for command `two_args`: command two_args missing required key deviceId"},
      {"two_args", R"({"deviceId":"a","chipId":"b","extra":1})", R"(ok:"ab")"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, Json::parse(c.payload));
    // The prefix keeps a successful answer from being mistaken for an error text: an empty string
    // comes back as ok: followed by two quotes.
    const std::string got = answer ? "ok:" + *answer : answer.error();
    EXPECT_EQ(got, c.expected) << c.command << " " << c.payload;
  }
}

// The payload is an empty object, which would normally give the missing-key error; the different
// text shows that the bytes flag takes precedence.
TEST_F(RouterTest, BytesPayloadFailsEveryLookup) {
  auto answer = call("echo_string", Json::object(), true);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "invalid args `value` for command `echo_string`: command echo_string expected a value for key value but "
            "the IPC call used a bytes payload");
}

TEST_F(RouterTest, ChannelArgumentOpensTheHostChannel) {
  auto answer = call("echo_channel", Json::parse(R"({"onEvent":"__CHANNEL__:42"})"));
  ASSERT_TRUE(answer) << answer.error();
  // Comparing the whole vector also proves that the channel was opened exactly once.
  ASSERT_EQ(channel_ids, std::vector<std::uint32_t>{42});
  EXPECT_EQ(channel_messages, std::vector<std::string>{"{\"n\":1}"});
}

TEST_F(RouterTest, NamesMatchExactly) {
  for (const char* name : {"Cancel_operation", "cancel_operation ", "nope", ""}) {
    auto answer = call(name, Json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Command " + std::string(name) + " not found");
  }
}

TEST_F(RouterTest, DuplicateRegistrationFails) {
  // The fixture's constructor has already registered this name through register_core_commands, so
  // this is the second registration.
  auto again = router.add("cancel_operation", CommandMode::Sync, [](CommandCall&) -> Result<Json> { return Json(1); });
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("cancel_operation"), std::string::npos);
}

TEST_F(RouterTest, InvalidUtf8IsReplacedAndExceptionsBecomeErrors) {
  // Tool output can carry bytes that are not UTF-8: the answer shows U+FFFD instead of failing.
  auto bad = call("bad_utf8", Json::object());
  ASSERT_TRUE(bad) << bad.error();
  // Each bad byte becomes its own three-byte U+FFFD, so two bytes in give six bytes between the
  // JSON quotes.
  EXPECT_EQ(*bad, "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
  auto thrown = call("throws", Json::object());
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "exploded");
}

TEST_F(RouterTest, CoreCommands) {
  EXPECT_EQ(*call("transport_status", Json::parse(R"({"ignored":1})")), "\"real-linux\"");
  EXPECT_EQ(*call("cancel_operation", Json::object()), "false");
  // Cleared first so that the true read below can only come from cancel_update.
  update_cancel_flag() = false;
  EXPECT_EQ(*call("cancel_update", Json::object()), "true");
  EXPECT_TRUE(update_cancel_flag().load());
  EXPECT_EQ(call("verify_update_artifact", Json::parse(R"({"updateId":"x"})")).error(), "没有待校验的更新包");
  // No update package is waiting here either, but the missing argument is reported first.
  EXPECT_EQ(call("verify_update_artifact", Json::object()).error(),
            "invalid args `updateId` for command `verify_update_artifact`: command verify_update_artifact missing "
            "required key updateId");
}

TEST_F(RouterTest, VerbosityKeepsItsLevelOnEveryRefusal) {
  EXPECT_EQ(*call("set_avrdude_verbosity", Json::parse(R"({"level":4})")), "null");
  EXPECT_EQ(avrdude_verbosity().load(), 4);
  EXPECT_EQ(call("set_avrdude_verbosity", Json::parse(R"({"level":5})")).error(), "AVRDUDE 详细级别必须在 0 到 4 之间");
  // Narrowed to eight bits, 256 would become 0, an allowed level; the check for 4 below would
  // catch that.
  EXPECT_FALSE(call("set_avrdude_verbosity", Json::parse(R"({"level":256})")));
  EXPECT_FALSE(call("set_avrdude_verbosity", Json::parse(R"({"level":1.5})")));
  EXPECT_EQ(avrdude_verbosity().load(), 4);
  // The level outlives the fixture, so the test leaves it at 0 for whatever runs next in this
  // process.
  EXPECT_EQ(*call("set_avrdude_verbosity", Json::parse(R"({"level":0})")), "null");
}

TEST_F(RouterTest, CancelOperationAnswersForTheRunningOperation) {
  // Started directly on the manager inside the states given to the router, so cancel_operation has
  // to find it there.
  auto op = states.manager.begin_operation();
  ASSERT_TRUE(op);
  EXPECT_EQ(*call("cancel_operation", Json::object()), "true");
  EXPECT_TRUE(op->handle.is_cancel_requested());
  // The operation has not been finished, but once it is no longer cancellable the command answers
  // false, as it does when nothing runs.
  op->handle.clear_cancellable();
  EXPECT_EQ(*call("cancel_operation", Json::object()), "false");
}

}  // namespace
}  // namespace pelk
