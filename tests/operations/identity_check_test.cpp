/*
 * Checks how a chip's identity is found and judged: ids and device selections are parsed from tool
 * output or a definitions text, an id is read through STK500v2 frames, and the values are compared
 * with a catalog entry. For the exchange, a scripted link parses each written frame, records its
 * command, asks a handler for the answer and queues the framed reply until the next read. The
 * handlers can refuse a chosen command or shorten the sign-on, which lets the tests compare both
 * the error text and the order of commands sent.
 */
#include "operations/identity_check.hpp"

#include <deque>
#include <functional>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/manual_clock.hpp"
#include "operations/catalog_fixtures.hpp"
#include "operations/region_data.hpp"
#include "programmer/stk500v2_frame.hpp"

namespace pelk {
namespace {

using test::avr_entry;
using test::pic_entry;

TEST(ParseIcspDeviceId, TakesTheWordAfterRead) {
  // The expected value stands earlier in the line, so taking the first hex number would give
  // 0x2700 instead of 0x2701.
  EXPECT_EQ(parse_icsp_device_id("avrdude: ICSP DEVICEID VERIFIED (expected=0x2700 read=0x2701 mask=0x3FE0)\n"),
            0x2701U);
  // Case does not matter, neither in the words nor in the 0X prefix, and the semicolon ends the
  // number.
  EXPECT_EQ(parse_icsp_device_id("x\r\navrdude: icsp device id mismatch: READ 0X0A43;\r\n"), 0x0A43U);
  // A line without a usable pair is passed over.
  EXPECT_EQ(parse_icsp_device_id("icsp deviceid verified read=zz\nicsp deviceid mismatch read=+1F\n"), 0x1FU);
  // Nine hex digits make 2^32, one more than 32 bits hold; the result is no id rather than a
  // truncated one.
  EXPECT_EQ(parse_icsp_device_id("icsp deviceid verified read=100000000\n"), std::nullopt);
  // A read pair counts only in a line that also speaks of the ICSP device id.
  EXPECT_EQ(parse_icsp_device_id("read=0x2701\n"), std::nullopt);
  EXPECT_EQ(parse_icsp_device_id(""), std::nullopt);
}

TEST(ParseKeyNumber, DecimalOrHexAfterTheKey) {
  // Without a prefix the digits are decimal here, whereas the ICSP id parser above takes bare
  // digits as hex.
  EXPECT_EQ(parse_key_number("programmer verified device identity family=1 index=57", "index"), 57U);
  EXPECT_EQ(parse_key_number("FAMILY = 0x1f", "family"), 0x1FU);
  // Only an equals sign joins key and value; a colon gives nothing.
  EXPECT_EQ(parse_key_number("family: 1", "family"), std::nullopt);
  EXPECT_EQ(parse_key_number("family=", "family"), std::nullopt);
  EXPECT_EQ(parse_key_number("index=99999999999", "index"), std::nullopt);
}

TEST(DeviceSelection, FromOutputThenFromDefinitions) {
  EXPECT_EQ(selection_from_output("avrdude: programmer verified device identity family=2 index=0x10\n"),
            (PelkbDeviceSelection{2, 16}));
  // The family travels as a single byte, so 300 must be refused and not wrapped to 44.
  EXPECT_FALSE(selection_from_output("programmer verified device identity family=300 index=1\n"));

  // The second part has a lower-case id and a doubled semicolon, and still has to be found by its
  // upper-case name. The third has no index line of its own.
  const char* definitions =
      "part\n  # [xml idx 12]\n  id = \"PIC16F84A\";\n"
      "part\n  # [xml idx 57]\n  desc = \"x\";\n  id = \"pic16f628a\" ;;\n"
      "part\n  id = \"PIC10F200\";\n";
  EXPECT_EQ(*selection_from_definitions(definitions, "PIC16F628A"), (PelkbDeviceSelection{1, 57}));
  // The 57 of the part above must not carry over to PIC10F200; a known part without an index gives
  // the same error as an unknown part.
  EXPECT_EQ(selection_from_definitions(definitions, "PIC10F200").error(), "PelkB 配置文件缺少 PIC10F200 的设备索引");
  EXPECT_EQ(selection_from_definitions(definitions, "PIC99").error(), "PelkB 配置文件缺少 PIC99 的设备索引");
  EXPECT_EQ(selection_from_definitions("part\n# [xml idx x]\nid = \"A\";\n", "A").error(), "PelkB 配置文件缺少 A 的设备索引");
}

/// A programmer firmware stand-in: answers each request frame with the handler's reply body.
class ScriptedLink final : public DirectLink {
 public:
  using Handler = std::function<std::optional<std::vector<std::uint8_t>>(const Stk500Frame&)>;
  explicit ScriptedLink(Handler handler) : handler_(std::move(handler)) {}

  // The reply is framed and queued at once, so it is ready for the next read. It repeats the
  // request's sequence number.
  Status write(std::span<const std::uint8_t> message) override {
    auto frame = parse_stk500_frame(message);
    if (!frame) return fail("bad frame");
    // Recorded before the handler runs, so refused commands also show up in the sequence the tests
    // compare.
    commands.push_back(frame->command);
    if (auto body = handler_(*frame)) {
      // The first byte of a body is the command and goes into the frame separately; a handler must
      // therefore return at least one byte, or no body at all for silence.
      std::vector<std::uint8_t> data(body->begin() + 1, body->end());
      auto reply = build_stk500_frame(frame->sequence, (*body)[0], data);
      pending_.insert(pending_.end(), reply->begin(), reply->end());
    }
    return ok_status();
  }
  // Hands out everything queued and empties the queue, so no byte is delivered twice; with nothing
  // pending the result is an empty success, not an error.
  Result<std::vector<std::uint8_t>> read() override {
    std::vector<std::uint8_t> out(pending_.begin(), pending_.end());
    pending_.clear();
    return out;
  }

  std::vector<std::uint8_t> commands;

 private:
  Handler handler_;
  std::deque<std::uint8_t> pending_;
};

/// Replies of a working firmware; `fail_command` answers with status 0x80 instead.
ScriptedLink::Handler firmware(std::uint16_t chip_id, int fail_command = -1, std::size_t sign_on_length = 9) {
  // Captures by value because the handler outlives this call and its parameters.
  return [=](const Stk500Frame& request) -> std::optional<std::vector<std::uint8_t>> {
    // The default of -1 equals no command byte, so nothing is refused unless a test asks for it.
    if (request.command == fail_command) return std::vector<std::uint8_t>{request.command, 0x80};
    switch (request.command) {
      case 0x01: {
        std::vector<std::uint8_t> body{0x01, 0x00, 8, 'S', 'T', 'K', '5', '0', '0', '_', '2'};
        // The full body has 11 bytes: command, status and nine parameters (the length byte 8 and
        // eight characters). A length of 5 cuts it to 7 bytes while the length byte still says 8.
        body.resize(2 + sign_on_length);
        return body;
      }
      case 0x4B:
        // Low byte first: 0x2061 is sent as 0x61, 0x20.
        return std::vector<std::uint8_t>{0x4B, 0x00, static_cast<std::uint8_t>(chip_id),
                                         static_cast<std::uint8_t>(chip_id >> 8)};
      default:
        return std::vector<std::uint8_t>{request.command, 0x00};
    }
  };
}

TEST(ExchangeIcspChipId, ReadsTheIdAndLeavesProgrammingMode) {
  ManualClock clock;
  std::vector<std::uint8_t> selection_data;
  ScriptedLink link([&](const Stk500Frame& request) {
    // Keeps the selection request's data for the checks below, then lets the normal firmware
    // answer.
    if (request.command == 0x02) selection_data = request.data;
    return firmware(0x2061)(request);
  });
  // An index above 0xFF shows both of its bytes in the request: 0x39 at offset 2 and 0x01 at
  // offset 3.
  auto id = exchange_icsp_chip_id(link, {1, 0x0139}, 0x2006, clock);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, 0x2061U);
  // 0x41 must come last, since it ends the programming mode that 0x40 began.
  EXPECT_EQ(link.commands, (std::vector<std::uint8_t>{0x01, 0x02, 0x40, 0x06, 0x4B, 0x41}));
  ASSERT_EQ(selection_data.size(), 80U);
  EXPECT_EQ(selection_data[0], 0xB6);
  EXPECT_EQ(selection_data[1], 1);
  EXPECT_EQ(selection_data[2], 0x39);
  EXPECT_EQ(selection_data[3], 0x01);
}

TEST(ExchangeIcspChipId, FailuresAndTheClosingCommand) {
  ManualClock clock;
  {
    ScriptedLink link(firmware(0x2061, 0x4B));
    auto id = exchange_icsp_chip_id(link, {1, 1}, 0x2006, clock);
    EXPECT_EQ(id.error(), "ICSP 命令 0x4B 被拒绝（状态码 0x80）");
    EXPECT_EQ(link.commands.back(), 0x41);  // programming mode is left after a failed read
  }
  {
    ScriptedLink link([](const Stk500Frame& request) -> std::optional<std::vector<std::uint8_t>> {
      if (request.command == 0x06 || request.command == 0x41) return std::vector<std::uint8_t>{request.command, 0x81};
      return firmware(0)(request);
    });
    // When the closing command fails too, its error is appended and the original failure stays in
    // front.
    EXPECT_EQ(exchange_icsp_chip_id(link, {1, 1}, 0x2006, clock).error(),
              "ICSP 命令 0x06 被拒绝（状态码 0x81）；退出 ICP 失败：ICSP 命令 0x41 被拒绝（状态码 0x81）");
  }
  {
    ScriptedLink link(firmware(0x2061, 0x40));
    EXPECT_EQ(exchange_icsp_chip_id(link, {1, 1}, 0x2006, clock).error(), "ICSP 命令 0x40 被拒绝（状态码 0x80）");
    EXPECT_EQ(link.commands.back(), 0x40);  // no closing command without programming mode
  }
  {
    ScriptedLink link(firmware(0x2061, -1, 5));
    // The parameter count is checked although the status byte reports success.
    EXPECT_EQ(exchange_icsp_chip_id(link, {1, 1}, 0x2006, clock).error(),
              "ICSP 命令 0x01 应答参数长度错误：期望 9，实际 5");
  }
}

TEST(ReadIcspChipId, LeavesANoteInsteadOfFailing) {
  const auto entry = pic_entry();
  ProgrammerDevice programmer;
  // Fails the test if called, which proves that the cases using it stop before any link is opened.
  const auto never = [](const ProgrammerDevice&) -> Result<std::unique_ptr<DirectLink>> {
    ADD_FAILURE() << "the link must not be opened";
    return fail("no link");
  };
  const auto known = read_icsp_chip_id(0x1061, "", entry, programmer, "/nonexistent", never);
  EXPECT_EQ(known.chip_id, 0x1061U);

  const auto no_file = read_icsp_chip_id(std::nullopt, "", entry, programmer, "/nonexistent/tarnwick.conf", never);
  EXPECT_FALSE(no_file.chip_id);
  ASSERT_TRUE(no_file.note);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the reason after the colon open.
  EXPECT_EQ(no_file.note->rfind("无法读取 PelkB 配置文件 /nonexistent/tarnwick.conf：", 0), 0U);

  auto no_address = entry;
  // Depends on the order of regions in the fixture: the chip id region has to stay third there.
  no_address.regions.erase(no_address.regions.begin() + 2);  // chipid
  const auto missing = read_icsp_chip_id(std::nullopt, "programmer verified device identity family=1 index=3",
                                         no_address, programmer, "/nonexistent", never);
  EXPECT_EQ(missing.note, "器件目录缺少 Chip ID 地址");

  // The opener's error does not escape as a failure; it becomes the note, behind a fixed prefix.
  const auto link_fails = read_icsp_chip_id(
      std::nullopt, "programmer verified device identity family=1 index=3", entry, programmer, "/nonexistent",
      [](const ProgrammerDevice&) -> Result<std::unique_ptr<DirectLink>> { return fail("未找到烧录器串口"); });
  EXPECT_EQ(link_fails.note, "目标 Chip ID 读取失败：未找到烧录器串口");
}

TEST(ChipIdIdentity, MatchUnderTheMaskAndWarnings) {
  const auto entry = pic_entry();  // value 0x1060, mask 0x3FE0
  std::vector<std::string> warnings;
  // 0x1061 & 0x3FE0 is 0x1060, so the differing lowest bit is ignored; 0x1081 below gives 0x1080
  // and fails.
  auto matched = check_chip_id_identity(entry, {0x1061, std::nullopt}, warnings);
  EXPECT_EQ(matched.value, "0x1061");
  EXPECT_EQ(matched.matches, true);
  EXPECT_TRUE(warnings.empty());

  auto mismatched = check_chip_id_identity(entry, {0x1081, std::nullopt}, warnings);
  EXPECT_EQ(mismatched.matches, false);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0], "目标 Chip ID 不匹配：读取 0x1081，期望 0x1060（掩码 0x3FE0）。确认后才可继续操作。");

  warnings.clear();
  auto unknown = check_chip_id_identity(entry, {std::nullopt, std::nullopt}, warnings);
  EXPECT_FALSE(unknown.value);
  // Unset, not false: an id that was not read is neither a match nor a mismatch.
  EXPECT_FALSE(unknown.matches);
  EXPECT_TRUE(unknown.candidate_device_ids.empty());
  EXPECT_EQ(warnings, std::vector<std::string>{"未读取到目标 Chip ID，无法确认器件身份"});

  warnings.clear();
  // A note from the reading step takes the place of the general warning, so only one is given.
  check_chip_id_identity(entry, {std::nullopt, std::string("目标 Chip ID 读取失败：x")}, warnings);
  EXPECT_EQ(warnings, std::vector<std::string>{"目标 Chip ID 读取失败：x"});
}

TEST(SignatureIdentity, MatchValueAndRefusal) {
  const auto entry = avr_entry();
  std::map<std::string, MemoryRegionSnapshot> regions;
  regions["signature"] = make_region_snapshot(entry, "signature", Bytes{0x1E, 0x95, 0x16});
  auto matched = check_signature_identity(entry, regions);
  ASSERT_TRUE(matched.ok()) << matched.error();
  EXPECT_EQ(matched->value, "0x1E 95 16");
  EXPECT_EQ(matched->matches, true);

  regions["signature"] = make_region_snapshot(entry, "signature", Bytes{0x1E, 0x95, 0x0F});
  // A wrong signature is an error that ends the check, unlike a wrong chip id, which only adds a
  // warning.
  EXPECT_EQ(check_signature_identity(entry, regions).error(), "目标签名不匹配：期望 1E 95 16");

  // A signature that was not read is no error; value and match simply stay unset.
  auto not_read = check_signature_identity(entry, {});
  ASSERT_TRUE(not_read.ok());
  EXPECT_FALSE(not_read->value);
  EXPECT_FALSE(not_read->matches);
  EXPECT_TRUE(not_read->candidate_device_ids.empty());
}

TEST(ChipIdFromRegions, FirstTwoBytesLittleEndian) {
  std::map<std::string, MemoryRegionSnapshot> regions;
  EXPECT_FALSE(chip_id_from_regions(regions));
  // 0x43 is the low byte and 0x0A the high one, giving 0x0A43; the third byte is ignored.
  regions["chipid"].data = base64_encode(Bytes{0x43, 0x0A, 0xFF});
  EXPECT_EQ(chip_id_from_regions(regions), 0x0A43U);
  // One byte is too short for an id, and it is not padded to 0x0043.
  regions["chipid"].data = base64_encode(Bytes{0x43});
  EXPECT_FALSE(chip_id_from_regions(regions));
}

}  // namespace
}  // namespace pelk
