// write_memory_region through the real pelk-headless, with the tool simulator as the
// programming tool and the device simulator as the programmer. The user's read is made with
// read_target as the front end makes it; every write is checked on the simulated chip, and
// every refusal by the chip being left as it was.

#include "common/base64.hpp"
#include "common/crc32.hpp"
#include "common/text.hpp"
#include "operations/sim_session.hpp"

namespace pelk {
namespace {

using namespace sim_session;

// Plays the user's round trip: read a region, edit the bytes, send them back with the CRC of the
// read, and see whether the application still finds that content on the chip before writing. The
// tests share one workspace log of tool runs, to which the user's read adds its own, so the run
// count is taken after the read and write_runs returns what came later. start has to be called
// first, because the part it stores decides the chip id and protocol of later requests.
class WriteMemoryRegion : public SimulatedTargetTest {
 protected:
  void start(const std::string& part, const json& knobs = json::object()) {
    part_ = part;
    // The qualified name reaches the base class; a plain start here would call itself without end.
    SimulatedTargetTest::start(part, knobs);
  }

  std::string protocol() const { return part_ == "pelk6f346b" ? "ISP" : "ICSP"; }

  /// The user's read of one region, as the memory view holds it.
  json read_region(const std::string& region) {
    const auto outcome = app_->call("read_target", {{"deviceId", device_->device_id()}, {"chipId", part_},
                                                    {"protocol", protocol()}, {"regions", {region}}});
    // This has to be EXPECT, as the ASSERT macros cannot be used in a function that returns a
    // value. After a failed read the test therefore carries on.
    EXPECT_EQ(outcome.reply["ok"], true) << outcome.reply;
    return outcome.reply["result"]["regions"][region];
  }

  // baseCrc32 is passed on as text and not parsed here, so a test can send it in another letter
  // case or malformed. allowIdentityMismatch is left for the caller to add.
  json request(const std::string& region, const std::string& base_crc, const Bytes& data) const {
    return {{"deviceId", device_->device_id()}, {"chipId", part_},         {"protocol", protocol()},
            {"region", region},                 {"baseCrc32", base_crc}, {"data", base64_encode(data)}};
  }

  /// The runs of the write alone (the user's read came before).
  std::vector<json> write_runs(std::size_t runs_before) const {
    const auto argvs = workspace_.tool_argvs();
    // The count must come from an earlier look at the same log, so that it cannot exceed the
    // present size.
    return {argvs.begin() + static_cast<std::ptrdiff_t>(runs_before), argvs.end()};
  }

  std::string part_;
};

TEST_F(WriteMemoryRegion, EepromEditedByTheUserIsWrittenBack) {
  start("pelk6f346b");
  const json read = read_region("eeprom");
  Bytes edited = *base64_decode(read["data"].get<std::string>());
  ASSERT_EQ(edited.size(), 1024U);
  // The 48 bytes run from 0xA0 to 0xCF. None is 0xFF, so together with the erased tail below the
  // valid length is exactly 48.
  for (std::size_t i = 0; i < 48; ++i) edited[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::fill(edited.begin() + 48, edited.end(), 0xFF);
  // Flash is kept for comparison because writing the EEPROM must not disturb it.
  const Bytes flash_before = workspace_.memory("flash");
  const std::size_t runs = workspace_.tool_argvs().size();

  // The CRC as the user's read gave it, in lower case.
  const auto outcome = app_->call("write_memory_region",
                                  request("eeprom", text::ascii_lowercase(read["crc32"].get<std::string>()), edited));
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  EXPECT_EQ(workspace_.memory("eeprom"), edited);
  EXPECT_EQ(workspace_.memory("flash"), flash_before);

  const json& snapshot = outcome.reply["result"];
  EXPECT_EQ(snapshot["id"], "eeprom");
  EXPECT_EQ(snapshot["size"], 1024);
  EXPECT_EQ(snapshot["validLength"], 48);
  // The CRC covers all 1024 bytes, including the erased tail that validLength leaves out.
  EXPECT_EQ(snapshot["crc32"], crc32_hex(edited));
  EXPECT_EQ(snapshot["data"], base64_encode(edited));

  // A read-only read-back of the region, then the write without erase or "-V".
  const auto argvs = write_runs(runs);
  ASSERT_EQ(argvs.size(), 2U);
  EXPECT_TRUE(has_item(argvs[0], "-n"));
  ASSERT_EQ(memory_items(argvs[0]).size(), 1U);
  EXPECT_TRUE(memory_items(argvs[0])[0].starts_with("eeprom:r:"));
  EXPECT_TRUE(memory_items(argvs[0])[0].ends_with("/baseline.bin:r"));
  // Without "-e" the rest of the chip keeps its content, which the flash comparison above
  // confirms.
  for (const char* flag : {"-n", "-e", "-V", "-F"}) EXPECT_FALSE(has_item(argvs[1], flag)) << flag;
  ASSERT_EQ(memory_items(argvs[1]).size(), 1U);
  EXPECT_TRUE(memory_items(argvs[1])[0].starts_with("eeprom:w:"));
  EXPECT_TRUE(memory_items(argvs[1])[0].ends_with("/write.bin:r"));

  const auto& records = outcome.records;
  ASSERT_GE(records.size(), 3U);
  EXPECT_EQ(records.front()["stage"], "verify-baseline");
  EXPECT_EQ(records.front()["progress"], 2);
  int last = 0;
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    const json& record = records[i];
    const int progress = record["progress"];
    EXPECT_EQ(record["operation"], "write-memory");
    EXPECT_EQ(record["region"], "eeprom");
    EXPECT_GE(progress, last) << record;
    last = progress;
    // One flag drives the checks that differ by stage: a read-back can be cancelled and stays at
    // or below 24, the write cannot be cancelled and stays at or below 98.
    const bool baseline = record["stage"] == "verify-baseline";
    EXPECT_TRUE(baseline || record["stage"] == "write") << record;
    EXPECT_EQ(record["cancellable"], baseline) << record;
    EXPECT_LE(progress, baseline ? 24 : 98) << record;
    if (!baseline) {
      EXPECT_EQ(record["message"], "正在写入并校验存储区");
    }
  }
  // The whole record is compared, so an extra or missing field fails too. The elapsed time differs
  // from run to run and is taken from the record itself.
  EXPECT_EQ(records.back(), (json{{"operation", "write-memory"}, {"stage", "done"}, {"region", "eeprom"},
                                  {"progress", 100}, {"message", "写回与校验完成"},
                                  {"elapsedMs", records.back()["elapsedMs"]}, {"cancellable", false}}));
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

struct RegionCase {
  const char* name;
  const char* part;
  const char* region;
  // What the request permits, as opposed to override, which is what the tool must then be given;
  // the two can differ.
  bool allow_mismatch;
  bool erase;     // "-e" before the write item
  bool override;  // "-F"
};

// The fixture already derives from the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class WriteBackRegion : public WriteMemoryRegion, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(WriteBackRegion, WrittenAsEditedWhileTheToolTrimsItsReads) {
  const RegionCase& c = GetParam();
  // The tool leaves out trailing erased flash bytes: the read-back must still match the
  // user's read, which was fitted to the whole region.
  start(c.part, {{"trimTrailingFf", true}});
  const json read = read_region(c.region);
  Bytes edited = *base64_decode(read["data"].get<std::string>());
  // The first two and last two bytes are edited below, so the region must be large enough to keep
  // them apart.
  ASSERT_GE(edited.size(), 8U);
  // The first location cleared, the last one (erased on a fresh chip's flash) given a value.
  edited[0] = 0x00;
  edited[1] = 0x00;
  // Low byte first, this makes the last word 0x1234. A last byte other than 0xFF also makes the
  // valid length equal the full size, as expected further down.
  edited[edited.size() - 2] = 0x34;
  edited[edited.size() - 1] = 0x12;
  const std::size_t runs = workspace_.tool_argvs().size();

  json accepted = request(c.region, read["crc32"], edited);
  // The field is sent in all rows, also when it is false.
  accepted["allowIdentityMismatch"] = c.allow_mismatch;
  const auto outcome = app_->call("write_memory_region", accepted);
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  EXPECT_EQ(workspace_.memory(c.region), edited);
  EXPECT_EQ(outcome.reply["result"]["crc32"], crc32_hex(edited));
  EXPECT_EQ(outcome.reply["result"]["validLength"], edited.size());

  const auto argvs = write_runs(runs);
  ASSERT_EQ(argvs.size(), 2U);
  const json& write = argvs[1];
  const auto erase = std::find(write.begin(), write.end(), "-e");
  const auto item = std::find(write.begin(), write.end(), "-U");
  EXPECT_EQ(erase != write.end(), c.erase);
  if (c.erase) {
    // Comparing positions matters because an erase placed after the write item would suggest that
    // the new content is wiped again.
    EXPECT_LT(erase, item);
  }
  EXPECT_EQ(has_item(write, "-F"), c.override);
  EXPECT_EQ(memory_items(write).size(), 1U);
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

// Flash is erased before writing and the user id is not. The override takes both a chip-id part
// and the user's acceptance: the first row accepts a mismatch but has a signature chip, so "-F" is
// still absent.
INSTANTIATE_TEST_SUITE_P(
    Regions, WriteBackRegion,
    ::testing::Values(RegionCase{"SignatureChipFlash", "pelk6f346b", "flash", true, true, false},
                      RegionCase{"ChipIdChipFlash", "pelk2f904", "flash", true, true, true},
                      RegionCase{"ChipIdChipUserId", "pelk2f904", "userid", false, false, false}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

TEST_F(WriteMemoryRegion, ChipChangedSinceTheUsersReadIsNotWritten) {
  start("pelk6f346b");
  const json read = read_region("eeprom");
  Bytes on_chip = workspace_.memory("eeprom");
  // Flipping one bit changes the byte whatever it held, and a single changed bit in the region
  // must be enough for a refusal.
  on_chip[7] ^= 0x01;  // someone else wrote the chip
  workspace_.set_memory("eeprom", on_chip);
  const json before = workspace_.chip();
  // Counted after the user's read, so the one run found below is the read-back.
  const std::size_t runs = workspace_.tool_argvs().size();

  const Bytes edited(1024, 0x00);
  const auto outcome = app_->call("write_memory_region", request("eeprom", read["crc32"], edited));
  EXPECT_EQ(outcome.reply["ok"], false);
  EXPECT_EQ(outcome.reply["error"], "器件内容已变化，请重新读取后再写回");
  EXPECT_EQ(workspace_.chip(), before);
  const auto argvs = write_runs(runs);
  ASSERT_EQ(argvs.size(), 1U);
  EXPECT_TRUE(has_item(argvs[0], "-n"));
  for (const auto& record : outcome.records) EXPECT_NE(record["stage"], "done");
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

TEST_F(WriteMemoryRegion, CrcTextMustBeTheWholeEightDigits) {
  start("pelk6f346b");
  const json read = read_region("eeprom");
  const std::string crc = read["crc32"];
  const json before = workspace_.chip();
  // The right digits are present but with a prefix, a leading space, one digit missing or one too
  // many. A lenient number parser could take some of these for the same value, so the text itself
  // must match.
  for (const std::string& base : {"0x" + crc, " " + crc, crc.substr(1), crc + "0"}) {
    const auto outcome = app_->call("write_memory_region", request("eeprom", base, Bytes(1024, 0x00)));
    EXPECT_EQ(outcome.reply["error"], "器件内容已变化，请重新读取后再写回") << base;
  }
  // One look after the loop is enough, as a write by one of the four requests would still show.
  EXPECT_EQ(workspace_.chip(), before);
}

TEST_F(WriteMemoryRegion, RefusedBeforeAnyToolRun) {
  start("pelk6f346b");
  // Data of the right length, so that rows about other faults do not fail on the size.
  const Bytes eeprom(1024, 0x00);
  const std::string device = device_->device_id();
  const auto with = [&](json changes) {
    // The CRC is a placeholder: these refusals come before a read-back, so it is not compared with
    // the chip.
    json r = request("eeprom", "00000000", eeprom);
    for (const auto& [key, value] : changes.items()) r[key] = value;
    return r;
  };
  // The row with both a bad region and a missing device gets the region's answer, so the region is
  // checked first. "AAAA" is valid base64 for three bytes and fails on length, 1023 bytes are one
  // short, and "AAA" and "AA AA" fail in decoding for lack of padding and for the space.
  const struct {
    json request;
    std::string error;
  } cases[] = {
      {with({{"chipId", "no-such-chip"}}), "当前器件尚未配置真实写回适配器"},
      {with({{"chipId", "PELK6F346B"}}), "写回请求不受支持"},  // the display name
      {with({{"region", "lock"}}), "写回请求不受支持"},
      {with({{"region", "lfuse"}}), "写回请求不受支持"},
      {with({{"region", "signature"}}), "写回请求不受支持"},
      {with({{"region", "Flash"}}), "写回请求不受支持"},
      {with({{"region", "userid"}}), "写回请求不受支持"},  // not a region of this chip
      {with({{"region", "lock"}, {"deviceId", "gone"}}), "写回请求不受支持"},
      {with({{"deviceId", "gone"}}), "设备已断开或未找到"},
      {with({{"data", "AAAA"}}), "写回数据长度与器件容量不一致"},
      {with({{"data", base64_encode(Bytes(1023, 0x00))}}), "写回数据长度与器件容量不一致"},
      {with({{"data", "AAA"}}), "写回数据不是有效 Base64"},
      {with({{"data", "AA AA"}}), "写回数据不是有效 Base64"},
      {with({{"baseCrc32", nullptr}}),
       "invalid args `request` for command `write_memory_region`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    const auto outcome = app_->call("write_memory_region", c.request);
    EXPECT_EQ(outcome.reply["ok"], false) << c.request;
    EXPECT_EQ(outcome.reply["error"], c.error) << c.request;
  }
  // No user's read is made in this test, so the list must be wholly empty.
  EXPECT_TRUE(workspace_.tool_pids().empty());
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

TEST_F(WriteMemoryRegion, CancelDuringTheReadBackEndsTheOperation) {
  start("pelk6f346b");
  const json read = read_region("eeprom");
  // The delay is added after the user's read, which would otherwise be slowed down as well.
  workspace_.merge_knobs({{"stepDelayMs", 400}});
  const json before = workspace_.chip();
  const std::size_t runs = workspace_.tool_argvs().size();

  const int write = app_->start("write_memory_region", request("eeprom", read["crc32"], Bytes(1024, 0x00)));
  int cancel = 0;
  const auto outcome = app_->wait_for(write, [&](const json& record) {
    // The stored id keeps later read-back records from sending a second cancel.
    if (cancel != 0 || record["stage"] != "verify-baseline") return;
    EXPECT_EQ(record["cancellable"], true);
    cancel = app_->send("cancel_operation", json::object());
  });
  // Makes sure that a cancel was really sent; otherwise the checks below would prove nothing.
  ASSERT_NE(cancel, 0);
  EXPECT_EQ(outcome.reply["ok"], false);
  EXPECT_EQ(outcome.reply["error"], "CANCELLED");
  EXPECT_EQ(app_->wait_for(cancel).reply["result"], true);
  EXPECT_EQ(workspace_.chip(), before);
  // Only the read-back ran; it may be stopped before it has logged its arguments.
  const auto runs_since = write_runs(runs);
  // The user's read is already left out, so at most the cancelled read-back remains.
  ASSERT_LE(runs_since.size(), 1U);
  for (const auto& argv : runs_since) EXPECT_TRUE(has_item(argv, "-n"));
  workspace_.expect_tools_ended();
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

TEST_F(WriteMemoryRegion, CancelDuringTheWriteIsRefused) {
  start("pelk6f346b");
  const json read = read_region("eeprom");
  workspace_.merge_knobs({{"stepDelayMs", 40}});
  // One value for all 1024 bytes, so a write that stopped halfway would show up in the comparison
  // at the end.
  const Bytes edited(1024, 0x5A);

  const int write = app_->start("write_memory_region", request("eeprom", read["crc32"], edited));
  int cancel = 0;
  const auto outcome = app_->wait_for(write, [&](const json& record) {
    if (cancel != 0 || record["stage"] != "write") return;
    EXPECT_EQ(record["cancellable"], false);
    cancel = app_->send("cancel_operation", json::object());
  });
  ASSERT_NE(cancel, 0);
  // False means the cancel was turned down, and the write must go on to a normal reply with the
  // full content on the chip.
  EXPECT_EQ(app_->wait_for(cancel).reply["result"], false);
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  EXPECT_EQ(workspace_.memory("eeprom"), edited);
  EXPECT_EQ(outcome.records.back()["stage"], "done");
}

}  // namespace
}  // namespace pelk
