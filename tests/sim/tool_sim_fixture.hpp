/*
 * Runs the staged avrdude as a child process against a private state file, so that a test can set
 * up a chip, run the tool and inspect what it left behind. The command line builders feed run(),
 * which hands the state file and optional fault knobs to the child through environment variables.
 * Tool and test share nothing but files: state() and region() load the state file anew on each
 * call and therefore see what the last run stored. Seat a part before changing its memories, since
 * seating replaces the whole chip.
 */
#pragma once
// A temporary directory with its own state file, and the staged runtime
// build/sim/runtime/{avrdude,avrdude.conf,tarnwick.conf} that the back end runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/common/sim_catalog.hpp"
#include "sim/common/sim_state.hpp"
#include "sim_process.hpp"
#include "support/temp_dir.hpp"

namespace pelk::sim::test {

using Bytes = std::vector<std::uint8_t>;

// Base of the tool tests. GoogleTest builds a new object for each test, so each one starts with
// its own directory.
class ToolSimTest : public ::testing::Test {
 public:
  static std::string runtime(const std::string& file) { return std::string(PELK_BUILD_DIR) + "/sim/runtime/" + file; }
  static std::string tool() { return runtime("avrdude"); }
  static std::string conf() { return runtime("avrdude.conf"); }
  static std::string tarnwick() { return "+" + runtime("tarnwick.conf"); }

 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  /// "-C conf -c stk500v2 -p atmega328pb -P /dev/ttyACM0" followed by `more`.
  static std::vector<std::string> avr(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-C", conf(), "-c", "stk500v2", "-p", "atmega328pb", "-P", "/dev/ttyACM0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  /// The PelkB form: "-C conf -c stk500icsp -p PIC16F886 -P avrdoper -C +tarnwick.conf".
  static std::vector<std::string> pic(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-C", conf(), "-c", "stk500icsp", "-p", "PIC16F886", "-P", "avrdoper", "-C", tarnwick()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  Finished run(const std::vector<std::string>& args, const nlohmann::json& knobs = nlohmann::json::object(),
               EnvChanges env = {}) const {
    // `env` is a by-value copy, so the caller's changes are kept and extended, but a state path of
    // its own would be overwritten here.
    env["PELK_SIM_STATE"] = state_.string();
    // Without knobs the variable is not set by this function, so a value passed in `env` stays in
    // force.
    if (!knobs.empty()) env["PELK_SIM_KNOBS"] = knobs.dump();
    return run_child(tool(), args, env);
  }

  SimState state() const {
    auto loaded = load_sim_state(state_);
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    // A failed load is recorded as a test failure, and the default state lets the caller carry on
    // without touching a missing value.
    return loaded.ok() ? loaded.value() : SimState{};
  }
  void change_state(const std::function<void(SimState&)>& change) const {
    auto saved = update_sim_state(state_, change);
    // ASSERT leaves just this helper, not the calling test, which runs on with the failure
    // recorded.
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
  void seat(const std::string& part) const {
    const auto* found = sim_catalog().find(part);
    ASSERT_NE(found, nullptr) << part;
    change_state([&](SimState& s) { s.chip = default_chip(*found); });
  }
  /// The bytes the seated chip holds in `region`, as the seated part lays them out.
  Bytes region(const std::string& id) const {
    const auto s = state();
    const auto* part = sim_catalog().find(s.chip.catalog_id);
    const auto* r = part != nullptr ? part->region(id) : nullptr;
    EXPECT_NE(r, nullptr) << id;
    // An unknown part or region yields no bytes next to the recorded failure, so the null pointer
    // is not dereferenced.
    return r != nullptr ? chip_region_bytes(s.chip, *r) : Bytes{};
  }

  static Bytes read_bytes(const std::string& file) {
    // A file that cannot be opened reads as empty; tests notice it through the comparison that
    // follows.
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void write_bytes(const std::string& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static void write_text(const std::string& file, const std::string& text) { std::ofstream(file) << text; }

  // The order of these three members matters: each initializer uses the one before it.
  testing_support::TempDir temp_{"pelk-tool-sim-"};
  std::filesystem::path dir_ = temp_.path();
  std::filesystem::path state_ = dir_ / "state.json";
};

}  // namespace pelk::sim::test
