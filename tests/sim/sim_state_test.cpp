// The shared state file: defaults, JSON form, unknown keys kept, locked updates.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "sim/common/sim_catalog.hpp"
#include "sim/common/sim_state.hpp"
#include "support/temp_dir.hpp"

namespace pelk::sim {
namespace {

// Members are initialised in the order of declaration, so temp_ has to stay ahead of dir_ and dir_
// ahead of file_. No state file is written here; a test starts without one.
class SimStateTest : public ::testing::Test {
 protected:
  testing_support::TempDir temp_{"pelk-sim-state-"};
  std::filesystem::path dir_ = temp_.path();
  std::filesystem::path file_ = dir_ / "state.json";
};

TEST_F(SimStateTest, MissingFileIsCreatedWithTheDefaultChip) {
  auto state = load_sim_state(file_);
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_TRUE(std::filesystem::exists(file_));
  EXPECT_EQ(state->chip.catalog_id, "pelk6f346b");
  EXPECT_EQ(state->chip.part_id, "atmega328pb");
  EXPECT_EQ(state->chip.signature, (std::vector<std::uint8_t>{0x1E, 0x95, 0x16}));
  EXPECT_EQ(state->chip.memories.at("flash").size(), 32768U);
  EXPECT_EQ(state->chip.memories.at("lfuse"), std::vector<std::uint8_t>{0x62});
  EXPECT_EQ(state->programmer.serial, "pelk-00112233445566778899aabb");
}

// Unknown keys are planted at three levels, programmer, chip and top. The final comparison turns
// the parsed state back into JSON, which also catches a known field lost on the way.
TEST_F(SimStateTest, JsonRoundTripKeepsUnknownKeys) {
  SimState s = default_sim_state();
  s.programmer.extra["offlineStore"] = {{"packages", nlohmann::json::array()}};
  s.chip.extra["socket"] = "zif";
  s.extra["deviceLog"] = {1, 2, 3};
  s.programmer.vtarget = 4.98F;
  s.chip.chip_id = 0x2701;
  const auto json = sim_state_to_json(s);
  // 4.98F widened to double would print with extra digits after 4.98, so this checks that the JSON
  // holds the short decimal.
  EXPECT_EQ(json["programmer"]["vtarget"].dump(), "4.98");
  auto back = sim_state_from_json(json);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->programmer.extra["offlineStore"], s.programmer.extra["offlineStore"]);
  EXPECT_EQ(back->chip.extra["socket"], "zif");
  EXPECT_EQ(back->extra["deviceLog"], s.extra["deviceLog"]);
  EXPECT_EQ(back->chip.memories, s.chip.memories);
  EXPECT_EQ(back->chip.chip_id, 0x2701U);
  EXPECT_EQ(sim_state_to_json(*back), json);
}

TEST_F(SimStateTest, MalformedStatesAreErrors) {
  // Each text is valid JSON, so parse succeeds and the error has to come from sim_state_from_json.
  // The faults are an array at the top, an odd number of hex digits, letters that are not hex,
  // odd-length memory text, knobs that are not an object, and strings where numbers belong.
  for (const char* text : {R"([])", R"({"chip":{"signature":"1E9"}})", R"({"chip":{"signature":"XYZW"}})",
                           R"({"chip":{"memories":{"flash":"abc"}}})", R"({"knobs":[]})", R"({"chip":{"chipId":"x"}})",
                           R"({"programmer":{"vtarget":"five"}})"}) {
    EXPECT_FALSE(sim_state_from_json(nlohmann::json::parse(text)).ok()) << text;
  }
}

TEST_F(SimStateTest, ConcurrentUpdatesLoseNothing) {
  // The file is created before the threads start, so they compete over updates and not over its
  // creation.
  ASSERT_TRUE(load_sim_state(file_).ok());
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Reading and writing the counter both happen inside the callback. Two updates working
        // from the same old value would leave the total below 4 * 25 = 100.
        auto r = update_sim_state(file_, [](SimState& s) { s.extra["counter"] = s.extra.value("counter", 0) + 1; });
        // A failed ASSERT returns from the lambda, so it ends this thread's loop and not the test;
        // the total below then falls short as well.
        ASSERT_TRUE(r.ok()) << r.error();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_sim_state(file_)->extra["counter"], kThreads * kEach);
}

TEST_F(SimStateTest, SupplyModelAndReportedChipId) {
  SimState s = default_sim_state();
  s.programmer.vtarget = 3.3F;
  EXPECT_FLOAT_EQ(sim_measured_vdd(s), 3.3F) << "supply off: the external voltage";
  s.programmer.supply_on = true;
  s.programmer.supply_setpoint = 5.7F;
  EXPECT_NEAR(sim_measured_vdd(s), 5.0F, 1e-5);
  // Coefficients run from the constant upwards: 0 + 1 * 5.7 + 0.01 * 32.49 = 6.0249 V. Without
  // them the same 5.7 V setpoint measures 5.0 V.
  s.knobs["supplyPolynomial"] = {0.0, 1.0, 0.01};
  EXPECT_NEAR(sim_measured_vdd(s), 5.7 + 0.01 * 5.7 * 5.7, 1e-4);

  s.chip.chip_id = 0x2061;
  EXPECT_EQ(sim_reported_chip_id(s), 0x2061U);
  // With `true` the reported id differs from the real one in a single bit, 0x0020; a number is
  // reported as it stands.
  s.knobs["chipIdMismatch"] = true;
  EXPECT_EQ(sim_reported_chip_id(s), 0x2041U);
  s.knobs["chipIdMismatch"] = 0x1234;
  EXPECT_EQ(sim_reported_chip_id(s), 0x1234U);
}

TEST(SimCatalogTable, BuiltInTableNamesBothParts) {
  const auto table = SimCatalog::builtin();
  const auto* avr = table.find("m328pb");
  ASSERT_NE(avr, nullptr);
  EXPECT_EQ(avr->catalog_id, "pelk6f346b");
  // Comparing addresses shows that the short and the full name, whatever its case, lead to the
  // same table entry.
  EXPECT_EQ(table.find("ATMega328PB"), avr);
  const auto* pic = table.find("pic16f886");
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->config_regions().size(), 2U);
  const auto chip = default_chip(*pic);
  EXPECT_EQ(chip.chip_id, 0x2061U);
  EXPECT_EQ(chip.memories.at("flash").size(), 16384U);
  // Words are stored low byte first, so byte 1 is the high half of word 0. Its top two bits lie
  // beyond the 14 bits and must be clear.
  EXPECT_EQ(chip.memories.at("flash")[1] & 0xC0, 0) << "14-bit words";
}

}  // namespace
}  // namespace pelk::sim
