// The programmer's facts over the direct link: a fact the firmware refuses or answers without a
// value stays unknown, while a programmer that stops answering or whose link fails after the
// sign-on fails the read (so a connect never reports a programmer that has gone).

#include "programmer/link_facts.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "common/manual_clock.hpp"
#include "programmer/stk500v2_frame.hpp"

namespace pelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Answer {
  std::uint8_t status = 0;
  Bytes parameters;
};
struct Silence {};
struct LinkError {};
using Behaviour = std::variant<Answer, Silence, LinkError>;

constexpr std::uint8_t kSignOn = 0x01;
constexpr std::uint8_t kGetParameter = 0x03;

// A programmer whose answer to each command (a parameter request by its parameter id) is
// scripted; unscripted requests get the well-behaved answer of `defaults()`.
class ScriptedProgrammer final : public DirectLink {
 public:
  std::map<std::uint8_t, Behaviour> parameters = defaults();
  Behaviour sign_on = Answer{0, {8, 'S', 'T', 'K', '5', '0', '0', '_', '2'}};

  static std::map<std::uint8_t, Behaviour> defaults() {
    return {{0x91, Answer{0, {2}}}, {0x92, Answer{0, {10}}}, {0xB7, Answer{0, {'1', '.', '4', '.', '0'}}},
            {0x94, Answer{0, {50}}}};
  }

  Status write(std::span<const std::uint8_t> message) override {
    auto frame = parse_stk500_frame(Bytes(message.begin(), message.end()));
    if (!frame) return fail("bad frame");
    const Behaviour& behaviour =
        frame->command == kSignOn ? sign_on : parameters.at(frame->data.empty() ? 0 : frame->data.front());
    if (std::holds_alternative<LinkError>(behaviour)) return fail("串口写入失败：Input/output error (os error 5)");
    pending_.clear();
    if (const auto* answer = std::get_if<Answer>(&behaviour)) {
      Bytes body = {answer->status};
      body.insert(body.end(), answer->parameters.begin(), answer->parameters.end());
      pending_ = *build_stk500_frame(frame->sequence, frame->command, body);
    }
    return ok_status();
  }
  Result<Bytes> read() override { return std::exchange(pending_, {}); }

 private:
  Bytes pending_;
};

class LinkFactsRead : public testing::Test {
 protected:
  Result<LinkFacts> read() { return read_link_facts(programmer, clock); }
  ScriptedProgrammer programmer;
  ManualClock clock;  // a request without an answer reaches its deadline at once
};

TEST_F(LinkFactsRead, AWellBehavedProgrammerGivesEveryFact) {
  auto facts = read();
  ASSERT_TRUE(facts.ok()) << facts.error();
  EXPECT_EQ(facts->sign_on, "STK500_2");
  EXPECT_EQ(facts->controller_firmware, "2.10");
  EXPECT_EQ(facts->application_version, "1.4.0");
  EXPECT_EQ(facts->target_voltage, 5.0F);
}

TEST_F(LinkFactsRead, AFactTheFirmwareDoesNotGiveStaysUnknown) {
  struct Case {
    const char* name;
    std::uint8_t parameter;
    Answer answer;
  };
  const Case cases[] = {
      {"refused application version", 0xB7, Answer{0xC0, {}}},
      {"application version without a value", 0xB7, Answer{0, {}}},
      {"refused minor version", 0x92, Answer{0xC9, {}}},
      {"refused target voltage", 0x94, Answer{0xC0, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    programmer.parameters = ScriptedProgrammer::defaults();
    programmer.parameters[c.parameter] = c.answer;
    auto facts = read();
    ASSERT_TRUE(facts.ok()) << facts.error();
    EXPECT_EQ(facts->application_version.has_value(), c.parameter != 0xB7);
    EXPECT_EQ(facts->controller_firmware.has_value(), c.parameter != 0x92);
    EXPECT_EQ(facts->target_voltage.has_value(), c.parameter != 0x94);
  }
}

TEST_F(LinkFactsRead, AProgrammerThatGoesAwayAfterTheSignOnFailsTheRead) {
  struct Case {
    const char* name;
    std::uint8_t parameter;
    Behaviour behaviour;
  };
  const Case cases[] = {
      {"the first parameter gets no answer", 0x91, Silence{}},
      {"the link fails at the application version", 0xB7, LinkError{}},
      {"the last parameter gets no answer", 0x94, Silence{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    programmer.parameters = ScriptedProgrammer::defaults();
    programmer.parameters[c.parameter] = c.behaviour;
    auto facts = read();
    ASSERT_FALSE(facts.ok());
    EXPECT_EQ(facts.error(), "设备已断开或未找到");
  }
}

TEST_F(LinkFactsRead, ASignOnWithoutAnAnswerKeepsTheExchangeText) {
  programmer.sign_on = Silence{};
  auto facts = read();
  ASSERT_FALSE(facts.ok());
  EXPECT_EQ(facts.error(), "STK500v2 命令 0x01 等待有效应答超时");
}

}  // namespace
}  // namespace pelk
