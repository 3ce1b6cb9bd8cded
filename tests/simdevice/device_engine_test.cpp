// The engine as the back end's direct link meets it: handler configuration, sequence numbers,
// refusals and the knobs that damage, delay or suppress answers.

#include "sim/device/device_engine.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "device_test_support.hpp"
#include "sim/device/handler_config.hpp"

namespace pelk::sim::device {
namespace {

using testing::Bytes;
using testing::hex;

// Sends framed commands to an engine and compares its answers, and the state it leaves behind,
// with exact bytes. Requests go through the test host, which numbers the frames and unpacks one
// answer, or directly into the engine where the raw frame or the split into pieces matters. Engine
// and test share one store, so a test can change settings or knobs between commands and read back
// what a command saved. The knob tests put entries under the device knobs and expect the next
// answer to be refused, trimmed, withheld, split or preceded by other bytes. The last two tests
// use a store backed by a file instead of memory.
class SimDeviceEngineTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the store must stay ahead of the engine that takes
  // it, and the engine ahead of the host.
  MemoryStateStore store{testing::test_state()};
  DeviceEngine engine{store};
  testing::TestHost host{engine};

  // Loads afresh on each call, so an assertion sees what the last command stored and not an
  // earlier copy.
  SimState state() { return store.load().value(); }
};

// The body is 11 bytes (size 00 0B): command, status, five level bytes, then two delays with the
// low byte first. 10 27 is 0x2710 = 10000 ms and F4 01 is 0x01F4 = 500 ms.
TEST_F(SimDeviceEngineTest, HandlerReadAnswersTheStoredConfigurationByteForByte) {
  const auto output = engine.receive(hex("1B 01 00 01 0E A0 B5"));
  EXPECT_EQ(testing::joined(output), hex("1B 01 00 0B 0E A0 00 01 00 01 01 00 10 27 F4 01 7C"));
}

// The first write is a literal frame, so framing and checksum are checked without the helper. The
// host's counter also starts at 1 afterwards, so the engine has to accept a sequence number it has
// just seen.
TEST_F(SimDeviceEngineTest, HandlerWriteStoresTheConfigurationAndReadsItBack) {
  const auto output = engine.receive(hex("1B 01 00 0A 0E A1 01 00 01 01 00 10 27 F4 01 7C 16"));
  EXPECT_EQ(testing::joined(output), hex("1B 01 00 02 0E A1 00 B7"));

  const Bytes config = hex("00 01 00 00 01 60 EA 00 00");  // 60000 ms, 0 ms
  EXPECT_EQ(host.command(0xA1, config), hex("A1 00"));
  // The configuration is stored as named numbers, not as raw bytes: 60 EA on the wire becomes
  // 0xEA60 = 60000.
  EXPECT_EQ(state().programmer.extra["handlerConfig"],
            (nlohmann::json{{"sotLevel", 0}, {"eotLevel", 1}, {"busyLevel", 0}, {"passLevel", 0}, {"ngLevel", 1},
                            {"delayMsBinToEot", 60000}, {"delayMsMinTestTime", 0}}));
  auto expected = hex("A0 00");
  expected.insert(expected.end(), config.begin(), config.end());
  EXPECT_EQ(host.command(0xA0), expected);
}

// A write needs exactly nine data bytes and a read none, so eight, ten and one are all refused
// with C0. The key must still be absent afterwards, which shows that the refusal came before
// anything was stored.
TEST_F(SimDeviceEngineTest, HandlerCommandsWithTheWrongDataLengthAreRefusedAndChangeNothing) {
  EXPECT_EQ(host.command(0xA1, hex("00 01 00 00 01 60 EA 00")), hex("A1 C0"));
  EXPECT_EQ(host.command(0xA1, hex("00 01 00 00 01 60 EA 00 00 00")), hex("A1 C0"));
  EXPECT_EQ(host.command(0xA0, hex("00")), hex("A0 C0"));
  EXPECT_FALSE(state().programmer.extra.contains("handlerConfig"));
}

// The read does not validate or clamp: a level of 5 goes out as 05 and 65535 as FF FF. The values
// are put into the state directly, so no write command has a chance to reject them.
TEST_F(SimDeviceEngineTest, HandlerReadReturnsOutOfRangeValuesTheProgrammerHolds) {
  ASSERT_TRUE(store.update([](SimState& s) {
    s.programmer.extra["handlerConfig"] = {{"sotLevel", 5}, {"eotLevel", 0}, {"busyLevel", 1}, {"passLevel", 1},
                                          {"ngLevel", 0}, {"delayMsBinToEot", 65535}, {"delayMsMinTestTime", 500}};
  }));
  EXPECT_EQ(host.command(0xA0), hex("A0 00 05 00 01 01 00 FF FF F4 01"));
}

// The answer carries the request's own number, not a counter kept by the engine. Each frame is
// built by hand here because the host would choose the number itself.
TEST_F(SimDeviceEngineTest, AnswersRepeatTheRequestSequenceAcrossTheWrap) {
  for (const std::uint8_t sequence : {0xFE, 0xFF, 0x00, 0x01}) {
    const auto output = engine.receive(testing::frame(sequence, hex("A0")));
    const auto answer = testing::single_frame(testing::joined(output));
    // Converted to int so that a failure prints a number instead of a raw character.
    ASSERT_TRUE(answer) << int{sequence};
    EXPECT_EQ(answer->sequence, sequence);
  }
}

TEST_F(SimDeviceEngineTest, UnknownCommandsAreAnsweredAsUnknown) {
  EXPECT_EQ(host.command(0x7E), hex("7E C9"));
}

// The byte after the status is the text length, 8, followed by that many characters.
TEST_F(SimDeviceEngineTest, SignOnNamesAnStk500) {
  EXPECT_EQ(host.command(0x01), hex("01 00 08 53 54 4B 35 30 30 5F 32"));  // "STK500_2"
}

// The text follows the status directly, with neither a length byte nor a terminator, so the host
// must take its length from the frame size.
TEST_F(SimDeviceEngineTest, GetParameterB7AnswersTheApplicationImageText) {
  auto expected = hex("03 00");
  for (const char c : std::string("APP 1.2.3-build")) expected.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(host.command(0x03, hex("B7")), expected);
}

// Order matters: the first two reads see the untouched external supply, and setting parameter 94
// then switches the programmer's own supply on. One unit is 0.1 V, so 0x28 = 40 sets 4.0 V, and
// the later read gives 0x21 = 33, the measured voltage and not the set point.
TEST_F(SimDeviceEngineTest, VoltageParametersFollowTheSharedSupplyModelInTenthsOfAVolt) {
  EXPECT_EQ(host.command(0x03, hex("94")), hex("03 00 32"));  // 5.0 V from the external supply
  EXPECT_EQ(host.command(0x03, hex("95")), hex("03 00 78"));  // 12.0 V
  EXPECT_EQ(host.command(0x02, hex("94 28")), hex("02 00"));  // own supply at 4.0 V
  EXPECT_TRUE(state().programmer.supply_on);
  EXPECT_FLOAT_EQ(state().programmer.supply_setpoint, 4.0F);
  EXPECT_EQ(host.command(0x03, hex("94")), hex("03 00 21"));  // measured 3.3 V (set point - 0.70)
  EXPECT_EQ(host.command(0x02, hex("95 6E")), hex("02 00"));
  EXPECT_FLOAT_EQ(state().programmer.varef, 11.0F);
}

// Knobs, each against an untouched engine: what the host then receives.
struct KnobCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  // The complete device knob object for the case; it replaces whatever was there.
  nlohmann::json device;
  std::uint8_t command;
  Bytes data;
  std::optional<Bytes> expected_body;  // none: not one clean answer frame
};

class SimDeviceEngineKnobs : public ::testing::TestWithParam<KnobCase> {};

// Store, engine and host are local so that no knob or stored configuration carries over from one
// case to the next. The host returns no body both for silence and for a malformed frame, so an
// expected body also proves that the frame's size and checksum were right after trimming.
TEST_P(SimDeviceEngineKnobs, ShapeTheAnswer) {
  const auto& c = GetParam();
  MemoryStateStore store(testing::test_state());
  testing::set_device_knobs(store, c.device);
  DeviceEngine engine(store);
  testing::TestHost host(engine);
  EXPECT_EQ(host.command(c.command, c.data), c.expected_body);
}

// Command keys are hexadecimal, with or without 0x. Trimming shortens the body before it is framed
// but keeps command and status: cutting 9 from the two-byte A1 00 leaves it whole. A knob that
// cannot be understood, a status of zero included, turns the answer into C0 instead of being
// ignored. Writes send nine zero bytes because that is the length the command accepts.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimDeviceEngineKnobs,
    ::testing::Values(
        KnobCase{"refusal_status", {{"status", {{"A0", 0x81}}}}, 0xA0, {}, hex("A0 81")},
        KnobCase{"refusal_key_with_prefix", {{"status", {{"0xa1", 1}}}}, 0xA1, Bytes(9, 0), hex("A1 01")},
        KnobCase{"refusal_of_another_command", {{"status", {{"A1", 0x81}}}}, 0xA0, {},
                 hex("A0 00 01 00 01 01 00 10 27 F4 01")},
        KnobCase{"trimmed_reply", {{"trimReply", {{"A0", 1}}}}, 0xA0, {}, hex("A0 00 01 00 01 01 00 10 27 F4")},
        KnobCase{"trim_never_cuts_the_status", {{"trimReply", {{"A1", 9}}}}, 0xA1, Bytes(9, 0), hex("A1 00")},
        KnobCase{"silent_command", {{"silent", {"A0"}}}, 0xA0, {}, std::nullopt},
        KnobCase{"silent_everything", {{"silent", true}}, 0x01, {}, std::nullopt},
        KnobCase{"short_sign_on", {{"shortSignOn", true}}, 0x01, {}, hex("01 00 07 53 54 4B 35 30 30 5F")},
        KnobCase{"malformed_knob_refuses", {{"status", {{"zz", 1}}}}, 0xA0, {}, hex("A0 C0")},
        KnobCase{"zero_status_is_a_malformed_knob", {{"status", {{"A0", 0}}}}, 0xA0, {}, hex("A0 C0")}),
    [](const auto& info) { return std::string(info.param.name); });

// The data has the valid length, so only the knob can cause this refusal, and a refused write must
// not reach the stored state.
TEST_F(SimDeviceEngineTest, RefusedWriteLeavesTheConfigurationAlone) {
  testing::set_device_knobs(store, {{"status", {{"A1", 0x81}}}});
  EXPECT_EQ(host.command(0xA1, hex("00 01 00 00 01 60 EA 00 00")), hex("A1 81"));
  EXPECT_FALSE(state().programmer.extra.contains("handlerConfig"));
}

TEST_F(SimDeviceEngineTest, SilentCommandsLeaveOthersAnswered) {
  testing::set_device_knobs(store, {{"silent", {"A0"}}});
  EXPECT_EQ(host.command(0xA0), std::nullopt);
  // The missing body alone could also mean a damaged frame; an empty piece list proves that
  // nothing was sent.
  EXPECT_TRUE(host.last_output().pieces.empty());
  EXPECT_EQ(host.command(0xA1, Bytes(9, 0)), hex("A1 00"));
}

// One engine serves both reads, so knobs cached at construction or at the first frame would make
// the second answer fail.
TEST_F(SimDeviceEngineTest, KnobsAreReadAgainForEveryFrame) {
  testing::set_device_knobs(store, {{"status", {{"A0", 0x81}}}});
  EXPECT_EQ(host.command(0xA0), hex("A0 81"));
  testing::set_device_knobs(store, nlohmann::json::object());
  EXPECT_EQ(host.command(0xA0), hex("A0 00 01 00 01 01 00 10 27 F4 01"));
}

// The whole answer is 17 bytes: 5 of header, 11 of body and 1 checksum. Pieces of 4 therefore give
// four full ones and a last one of 1 byte.
TEST_F(SimDeviceEngineTest, SplitRepliesComeInPiecesOfTheGivenSize) {
  testing::set_device_knobs(store, {{"splitReplies", 4}});
  const auto output = engine.receive(hex("1B 01 00 01 0E A0 B5"));
  ASSERT_EQ(output.pieces.size(), 5U);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(output.pieces[i].size(), 4U);
  EXPECT_EQ(output.pieces[4].size(), 1U);
  EXPECT_EQ(testing::joined(output), hex("1B 01 00 0B 0E A0 00 01 00 01 01 00 10 27 F4 01 7C"));
}

// Fixes the order on the wire: noise, a copy numbered one lower, a copy with its checksum
// inverted, then the real answer. The request uses sequence 5, so the stale copy carries 4. The
// raw bytes are compared because the host accepts only a single clean frame.
TEST_F(SimDeviceEngineTest, NoiseStaleAndDamagedCopiesPrecedeTheAnswer) {
  testing::set_device_knobs(store, {{"noise", "00FF1B"}, {"staleReply", true}, {"corruptChecksumFirst", true}});
  const auto wire = testing::joined(engine.receive(hex("1B 05 00 01 0E A0 B1")));
  const Bytes answer = testing::frame(5, hex("A0 00 01 00 01 01 00 10 27 F4 01"));
  Bytes damaged = answer;
  damaged.back() ^= 0xFF;
  Bytes expected = hex("00 FF 1B");
  for (const auto& part : {testing::frame(4, hex("A0 00 01 00 01 01 00 10 27 F4 01")), damaged, answer}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(wire, expected);
}

// The observer gets the reply as a body without framing. Its error text names the knob path and
// the offending key, while the wire shows no more than C0.
TEST_F(SimDeviceEngineTest, ObserverSeesEveryExchangeWithItsError) {
  std::vector<Exchange> seen;
  engine.set_observer([&](const Exchange& e) { seen.push_back(e); });
  testing::set_device_knobs(store, {{"status", {{"zz", 1}}}});
  (void)host.command(0xA0);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].command, 0xA0);
  EXPECT_EQ(seen[0].reply, hex("A0 C0"));
  EXPECT_EQ(seen[0].error, "knobs.device.status: key \"zz\" is not a command byte");
}

TEST(SimDeviceEngineFileState, ChangesReachTheSharedStateFile) {
  // The process id keeps test runs in parallel apart, and clearing the directory first removes
  // what an aborted run may have left.
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("simdevice-file-state-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  FileStateStore store(dir / "state.json");
  DeviceEngine engine(store);
  testing::TestHost host(engine);

  // The state file does not exist yet; the command succeeds all the same and creates it. E8 03 is
  // 1000 ms and 64 00 is 100 ms.
  EXPECT_EQ(host.command(0xA1, hex("01 01 01 01 01 E8 03 64 00")), hex("A1 00"));
  // Read from disk by a separate call, so the check does not depend on anything the store may hold
  // in memory.
  const auto reloaded = load_sim_state(dir / "state.json");
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(stored_handler_config(reloaded->programmer).value(), (HandlerConfigBytes{1, 1, 1, 1, 1, 0xE8, 0x03, 0x64, 0x00}));
  std::filesystem::remove_all(dir);
}

// Here the directory itself is absent. The engine still answers, with C0, and the path reaches the
// observer's error, so a host sees a refusal and not silence.
TEST(SimDeviceEngineFileState, AStateThatCannotBeReadRefusesEveryCommand) {
  FileStateStore store("/nonexistent-simdevice-dir/state.json");
  DeviceEngine engine(store);
  std::string error;
  engine.set_observer([&](const Exchange& e) { error = e.error; });
  testing::TestHost host(engine);
  EXPECT_EQ(host.command(0xA0), hex("A0 C0"));
  EXPECT_NE(error.find("/nonexistent-simdevice-dir/state.json"), std::string::npos) << error;
}

}  // namespace
}  // namespace pelk::sim::device
