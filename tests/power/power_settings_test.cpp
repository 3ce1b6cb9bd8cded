/*
 * Checks how power settings are read from JSON, written back, and turned into the voltage a run
 * should set. Reading fills absent members with defaults but refuses wrong kinds with an exact
 * message. It keeps texts as given, so the rule that the source matches in any letter case belongs
 * to effective_target_voltage, tested last.
 */
#include "power/power_settings.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/json_write.hpp"

namespace pelk {
namespace {

// On a refusal this records the failure and returns defaults, so the calling test goes on to its
// own checks.
PowerSettings read_ok(const char* text) {
  auto read = read_power_settings(Json::parse(text));
  EXPECT_TRUE(read.ok()) << read.error();
  return read ? *read : PowerSettings{};
}

TEST(PowerSettingsReader, EmptyObjectGivesEveryDefault) {
  const auto settings = read_ok("{}");
  EXPECT_EQ(settings.source, "external");
  EXPECT_EQ(settings.target_voltage, 5.0F);
  EXPECT_EQ(settings.icsp_power_order, "device-default");
  EXPECT_EQ(settings.reset_after_programming, "release");
}

TEST(PowerSettingsReader, ArrayFormFillsTrailingDefaults) {
  // Array elements follow the declared order: source, then target voltage. The two members left
  // out take their defaults.
  const auto settings = read_ok(R"(["programmer", 3.3])");
  EXPECT_EQ(settings.source, "programmer");
  EXPECT_EQ(settings.target_voltage, 3.3F);
  EXPECT_EQ(settings.icsp_power_order, "device-default");
  EXPECT_EQ(settings.reset_after_programming, "release");
}

TEST(PowerSettingsReader, KeysAreCaseSensitiveAndTextsKeptAsGiven) {
  // The capital S makes this an unknown member, which is ignored, so the default source remains.
  EXPECT_EQ(read_ok(R"({"Source":"programmer"})").source, "external");
  EXPECT_EQ(read_ok(R"({"source":"External","targetVoltage":5})").source, "External");
  EXPECT_EQ(read_ok(R"({"targetVoltage":5})").target_voltage, 5.0F);
}

struct Refusal {
  const char* json;
  const char* message;
};

// A null or a number in quotes is refused rather than replaced by the default. An array may hold
// at most four elements, one for each member.
TEST(PowerSettingsReader, RefusesWrongKindsAndLongArrays) {
  const Refusal cases[] = {
      {R"("programmer")", "invalid type: string \"programmer\", expected struct PowerSettings"},
      {"true", "invalid type: boolean `true`, expected struct PowerSettings"},
      {R"({"targetVoltage":null})", "invalid type: null, expected f32"},
      {R"({"targetVoltage":"5"})", "invalid type: string \"5\", expected f32"},
      {R"({"source":1})", "invalid type: integer `1`, expected a string"},
      {R"(["programmer",5,"vdd-first","hold","x"])", "invalid length 5, expected fewer elements in array"},
      // Members are read in ascending byte order of their names: icspPowerOrder comes first.
      {R"({"source":1,"icspPowerOrder":2})", "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = read_power_settings(Json::parse(c.json));
    ASSERT_FALSE(read.ok()) << c.json;
    EXPECT_EQ(read.error(), c.message) << c.json;
  }
}

TEST(PowerSettingsWriter, WritesDeclaredOrderWithShortestFloat) {
  PowerSettings settings;
  // 4.98 has no exact float, and widening it to double would print extra digits; the writer must
  // give the shortest text that stands for the float.
  settings.target_voltage = 4.98F;
  EXPECT_EQ(power_settings_json(settings).dump(),
            R"({"source":"external","targetVoltage":4.98,"icspPowerOrder":"device-default","resetAfterProgramming":"release"})");
}

// An empty expected value means that no target voltage results, which differs from a voltage of
// zero.
struct VoltageCase {
  const char* name;
  std::optional<PowerSettings> power;
  std::optional<float> request;
  std::optional<float> expected;
};

PowerSettings with_source(const char* source, float voltage = 5.0F) {
  PowerSettings settings;
  settings.source = source;
  settings.target_voltage = voltage;
  return settings;
}

// An external source gives no voltage whatever is requested. Otherwise the request wins, and the
// settings are the fallback: 4.0 in the settings with 3.3 requested gives 3.3, and 4.0 without a
// request.
TEST(EffectiveTargetVoltage, FollowsSourceThenRequestThenSettings) {
  const VoltageCase cases[] = {
      {"no power, no voltage", std::nullopt, std::nullopt, std::nullopt},
      {"no power, request voltage", std::nullopt, 3.3F, 3.3F},
      {"external ignores request", with_source("external"), 3.3F, std::nullopt},
      {"external in any case", with_source("EXTERNAL"), 3.3F, std::nullopt},
      {"programmer uses request first", with_source("programmer", 4.0F), 3.3F, 3.3F},
      {"programmer falls back to settings", with_source("programmer", 4.0F), std::nullopt, 4.0F},
      // Only the exact word counts as external; anything else is judged by the argument builder.
      {"longer word is not external", with_source("externals", 4.0F), std::nullopt, 4.0F},
  };
  for (const auto& c : cases) EXPECT_EQ(effective_target_voltage(c.power, c.request), c.expected) << c.name;
}

}  // namespace
}  // namespace pelk
