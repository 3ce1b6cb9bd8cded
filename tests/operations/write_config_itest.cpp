// write_config through the real pelk-headless, with the tool simulator as the programming tool
// and the device simulator as the programmer. Both share one state file, so every write is
// checked on the simulated chip itself, and every refusal by the chip being left as it was.

#include "common/base64.hpp"
#include "operations/sim_session.hpp"

namespace pelk {
namespace {

using namespace sim_session;

// Seats a simulated chip, sends write_config to a running application and judges the outcome by
// the reply, the chip's memories, the tool's logged arguments and the progress records. In the
// fixture tests start comes first, because request reads the device id from device_; the
// parameterized test builds its workspace, device and application itself. Chip contents are copied
// after the set-up writes and before the call, so a later difference can only come from the
// operation. Fuses take one read-back per value and one joint write, while PelkB words take one
// read and one write of the whole area.
json config_value(const std::string& id, int old_value, int new_value) {
  return {{"id", id}, {"oldValue", old_value}, {"newValue", new_value}};
}

// Low byte first, as the chip's memories hold a word: word(0x2F72) gives 0x72, 0x2F.
Bytes word(std::uint16_t w) { return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)}; }

/// The answered snapshot of one value: its id and its bytes.
void expect_snapshot(const json& snapshot, const std::string& id, const Bytes& bytes) {
  EXPECT_EQ(snapshot["id"], id);
  // The size counts decoded bytes, not base64 characters: a two-byte word has size 2 although its
  // text is four characters long.
  EXPECT_EQ(snapshot["size"], bytes.size()) << snapshot;
  EXPECT_EQ(snapshot["data"], base64_encode(bytes)) << snapshot;
}

/// The chip's memories without those named.
json memories_except(const Workspace& workspace, const std::vector<std::string>& written) {
  // This is a copy, so the erasures below leave the workspace alone. Taken before and after a
  // call, it shows whether a memory outside the named ones was touched.
  json memories = workspace.chip()["memories"];
  for (const auto& id : written) memories.erase(id);
  return memories;
}

class WriteConfig : public SimulatedTargetTest {
 protected:
  // The protocol follows from the chip: pelk6f346b gets ISP and any other id gets ICSP, so a
  // further ISP chip needs a change here. Optional fields such as allowIdentityMismatch are left
  // out, and a test that wants them adds them to the returned object.
  json request(const std::string& chip, const json& values) const {
    return {{"deviceId", device_->device_id()}, {"chipId", chip}, {"protocol", chip == "pelk6f346b" ? "ISP" : "ICSP"},
            {"values", values}};
  }
};

TEST_F(WriteConfig, FusesAreCheckedInRequestOrderAndWrittenByKind) {
  start("pelk6f346b");
  // Both fuses are set explicitly because the request's old values must equal what the read-back
  // finds, or the write is refused.
  workspace_.set_memory("lfuse", {0x62});
  workspace_.set_memory("hfuse", {0xDF});
  const json untouched = memories_except(workspace_, {"lfuse", "hfuse"});

  // The request names lfuse before hfuse, the reverse of the order expected for the write. That
  // lets the checks below tell request order from write order.
  const json values = json::array({config_value("lfuse", 0x62, 0xE2), config_value("hfuse", 0xDF, 0xD9)});
  const auto outcome = app_->call("write_config", request("pelk6f346b", values));
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;

  EXPECT_EQ(workspace_.memory("lfuse"), Bytes{0xE2});
  EXPECT_EQ(workspace_.memory("hfuse"), Bytes{0xD9});
  EXPECT_EQ(memories_except(workspace_, {"lfuse", "hfuse"}), untouched);

  const json& result = outcome.reply["result"];
  ASSERT_EQ(result.size(), 2U);
  // Snapshots come back in write order, so hfuse leads although it was requested second.
  expect_snapshot(result[0], "hfuse", {0xD9});
  expect_snapshot(result[1], "lfuse", {0xE2});
  EXPECT_EQ(result[0]["label"], "HFUSE");

  // Two read-only runs in request order, then one writing run.
  const auto argvs = workspace_.tool_argvs();
  // The assertion ends the test here if a run is missing, which keeps the indexing of argvs below
  // within bounds.
  ASSERT_EQ(argvs.size(), 3U);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(has_item(argvs[i], "-n"));
    ASSERT_EQ(memory_items(argvs[i]).size(), 1U);
  }
  EXPECT_TRUE(memory_items(argvs[0])[0].starts_with("lfuse:r:"));
  EXPECT_TRUE(memory_items(argvs[0])[0].ends_with("/lfuse-baseline.bin:r"));
  EXPECT_TRUE(memory_items(argvs[1])[0].ends_with("/hfuse-baseline.bin:r"));
  EXPECT_FALSE(has_item(argvs[2], "-n"));
  EXPECT_FALSE(has_item(argvs[2], "-F"));
  // Both fuses travel in a single run as immediate items, with the value in the item text instead
  // of a file. Two writing runs could leave one fuse changed if the second failed.
  EXPECT_EQ(memory_items(argvs[2]), (std::vector<std::string>{"hfuse:w:0xD9:m", "lfuse:w:0xE2:m"}));

  // Read-backs at 2-7 and 7-12 while cancellable, the write at 25-98 without, then done.
  const auto& records = outcome.records;
  // Four is the least that two read-backs, the write and the final record can give. More are
  // accepted, as the number of steps in between is not fixed.
  ASSERT_GE(records.size(), 4U);
  EXPECT_EQ(records.front()["stage"], "verify-baseline");
  EXPECT_EQ(records.front()["progress"], 2);
  int last = 0;
  // The loop leaves out the last record, whose stage and region follow other rules and are checked
  // after it.
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    const json& record = records[i];
    const int progress = record["progress"];
    EXPECT_EQ(record["operation"], "write-config");
    // Equal percentages may follow one another; only a step backwards fails.
    EXPECT_GE(progress, last) << record;
    last = progress;
    if (record["stage"] == "verify-baseline") {
      EXPECT_EQ(record["cancellable"], true);
      // The region tells which band applies: lfuse runs from 2 to 7 and hfuse from 7 to 12, with 7
      // belonging to both.
      const bool first = record["region"] == "lfuse";
      EXPECT_TRUE(first || record["region"] == "hfuse") << record;
      EXPECT_GE(progress, first ? 2 : 7) << record;
      EXPECT_LE(progress, first ? 7 : 12) << record;
    } else {
      // Anything that is not a read-back must be the write, so an unexpected stage fails here too.
      EXPECT_EQ(record["stage"], "write");
      EXPECT_EQ(record["cancellable"], false);
      EXPECT_EQ(record["message"], "正在写入并校验配置位");
      EXPECT_GE(progress, 25);
      EXPECT_LE(progress, 98);
    }
  }
  const json& done = records.back();
  EXPECT_EQ(done["stage"], "done");
  EXPECT_EQ(done["progress"], 100);
  EXPECT_EQ(done["message"], "配置位写入完成");
  EXPECT_EQ(done["cancellable"], false);
  // The last record speaks for both fuses and therefore names no region.
  EXPECT_TRUE(done["region"].is_null());
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

// The first value matches the chip and the second does not: lfuse holds 0x42 while the request
// says 0x62. One mismatch must hold back the good hfuse value as well.
TEST_F(WriteConfig, ValueChangedOnTheChipWritesNothing) {
  start("pelk6f346b");
  workspace_.set_memory("hfuse", {0xD9});
  workspace_.set_memory("lfuse", {0x42});  // not what the user read
  // Copied after the deliberate change to lfuse, so the comparison below expects 0x42 to survive.
  const json before = workspace_.chip();

  const json values = json::array(
      {config_value("hfuse", 0xD9, 0xDF), config_value("lfuse", 0x62, 0xE2), config_value("efuse", 0xF7, 0xF5)});
  const auto outcome = app_->call("write_config", request("pelk6f346b", values));
  EXPECT_EQ(outcome.reply["ok"], false);
  EXPECT_EQ(outcome.reply["error"], "LFUSE 已变化，请重新读取");
  EXPECT_EQ(workspace_.chip(), before);

  // hfuse and lfuse were read; efuse, after the refusal, was not; nothing was written.
  const auto argvs = workspace_.tool_argvs();
  // Two runs show that reading and checking alternate: hfuse is read and accepted, lfuse is read
  // and refused, and the loop ends before efuse.
  ASSERT_EQ(argvs.size(), 2U);
  for (const auto& argv : argvs) EXPECT_TRUE(has_item(argv, "-n"));
  EXPECT_TRUE(memory_items(argvs[1]).at(0).starts_with("lfuse:r:"));
  for (const auto& record : outcome.records) EXPECT_NE(record["stage"], "done");
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

TEST_F(WriteConfig, RefusedBeforeAnyToolRun) {
  start("pelk6f346b");
  const json values = json::array({config_value("lfuse", 0x62, 0xE2)});
  const std::string device = device_->device_id();
  // Some rows carry two faults to pin the order of the checks. Empty values with the device "gone"
  // still get the answer about the values, so these are judged before the device lookup; good
  // values with the same device get the lookup's own error. The last row lacks newValue and fails
  // while the arguments are parsed.
  const struct {
    json request;
    std::string error;
  } cases[] = {
      {{{"deviceId", device}, {"chipId", "no-such-chip"}, {"values", values}}, "当前器件尚未配置真实配置位适配器"},
      {{{"deviceId", device}, {"chipId", "pelk6f346b"}, {"values", json::array()}}, "配置位写回请求无效"},
      {{{"deviceId", "gone"}, {"chipId", "pelk6f346b"}, {"values", json::array()}}, "配置位写回请求无效"},
      {{{"deviceId", device}, {"chipId", "pelk6f346b"}, {"values", json::array({config_value("lock", 0xFF, 0xFC)})}},
       "包含不可写配置区域"},
      {{{"deviceId", "gone"}, {"chipId", "pelk6f346b"}, {"values", values}}, "设备已断开或未找到"},
      {{{"deviceId", device}, {"chipId", "pelk6f346b"}, {"values", json::array({{{"id", "lfuse"}, {"oldValue", 98}}})}},
       "invalid args `request` for command `write_config`: missing field `newValue`"},
  };
  for (const auto& c : cases) {
    const auto outcome = app_->call("write_config", c.request);
    EXPECT_EQ(outcome.reply["ok"], false) << c.request;
    EXPECT_EQ(outcome.reply["error"], c.error) << c.request;
  }
  // Looking once after the loop covers all the rows, since a tool started by one of them would
  // still be listed.
  EXPECT_TRUE(workspace_.tool_pids().empty());
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

struct PelkbCase {
  const char* name;
  const char* part;
  std::map<std::string, Bytes> before;  // configuration words on the chip
  json values;
  // This also lists words that must keep their value, such as config1, because the whole area is
  // rewritten. Its ids are the ones left out of the comparison of untouched memories.
  std::map<std::string, Bytes> after;
  // A vector of pairs and not a map, because order matters and one id may occur twice. The bytes
  // are the requested value, not the prepared one: the chip may hold 0x38FF where the snapshot
  // says 0x0000.
  std::vector<std::pair<std::string, Bytes>> snapshots;
};

class PelkbWriteConfig : public ::testing::TestWithParam<PelkbCase> {};

TEST_P(PelkbWriteConfig, WholeAreaWrittenFromTheChipsOwnWords) {
  const PelkbCase& c = GetParam();
  Workspace workspace;
  // The part is seated first, so that the words set next land on that chip.
  workspace.seat(c.part);
  for (const auto& [id, bytes] : c.before) workspace.set_memory(id, bytes);
  std::vector<std::string> written;
  for (const auto& [id, bytes] : c.after) written.push_back(id);
  const json untouched = memories_except(workspace, written);
  // The device and the application both use the workspace, so it is declared before them;
  // destruction runs in reverse and ends the application first.
  DeviceSimulator device(workspace);
  Headless app(workspace);

  const auto outcome = app.call("write_config", {{"deviceId", device.device_id()}, {"chipId", c.part},
                                                 {"protocol", "ICSP"}, {"values", c.values}});
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  for (const auto& [id, bytes] : c.after) EXPECT_EQ(workspace.memory(id), bytes) << id;
  EXPECT_EQ(memories_except(workspace, written), untouched);

  const json& result = outcome.reply["result"];
  ASSERT_EQ(result.size(), c.snapshots.size());
  for (std::size_t i = 0; i < c.snapshots.size(); ++i) {
    expect_snapshot(result[i], c.snapshots[i].first, c.snapshots[i].second);
  }

  // One read of the whole area, then one write of it from "config.hex".
  const auto argvs = workspace.tool_argvs();
  // The count stays at two however many values the request has, also when two of them address one
  // word.
  ASSERT_EQ(argvs.size(), 2U);
  EXPECT_TRUE(has_item(argvs[0], "-n"));
  ASSERT_EQ(memory_items(argvs[0]).size(), 1U);
  EXPECT_TRUE(memory_items(argvs[0])[0].starts_with("config:r:"));
  EXPECT_TRUE(memory_items(argvs[0])[0].ends_with("/config-baseline.bin:r"));
  EXPECT_FALSE(has_item(argvs[1], "-n"));
  EXPECT_FALSE(has_item(argvs[1], "-F"));
  ASSERT_EQ(memory_items(argvs[1]).size(), 1U);
  EXPECT_TRUE(memory_items(argvs[1])[0].starts_with("config:w:"));
  EXPECT_TRUE(memory_items(argvs[1])[0].ends_with("/config.hex:i"));

  for (const auto& record : outcome.records) {
    if (record["stage"] == "write") {
      EXPECT_EQ(record["message"], "正在写入并校验 PelkB 配置区");
    }
    if (record["stage"] == "verify-baseline") {
      // The read of the area must end below 25, where the write's share of the progress begins.
      EXPECT_LE(record["progress"].get<int>(), 24);
    }
  }
  EXPECT_EQ(outcome.records.back()["stage"], "done");
  EXPECT_TRUE(workspace.temporary_entries().empty());
}

// For config2 the implemented bits are 0x0700, so the others add 0x38FF: a request of 0x0000 is
// written as 0x38FF, and 0x3BFF stays 0x3BFF. In the band-gap case the chip's 0x21FF supplies
// 0x2000 for bits 12-13, the request's 0x31C4 supplies 0x01C4 for the low nine bits, and bits 9-11
// are written as 1, which makes 0x2FC4.
INSTANTIATE_TEST_SUITE_P(
    Parts, PelkbWriteConfig,
    ::testing::Values(
        // config2 implements bits 8-10 only: the rest is written as 1; config1 keeps the chip's word.
        PelkbCase{"OneWordOfTwo", "pelk2f904", {{"config1", word(0x2F72)}, {"config2", word(0x3FFF)}},
                  json::array({config_value("config2", 0x3FFF, 0x0000)}),
                  {{"config1", word(0x2F72)}, {"config2", word(0x38FF)}}, {{"config2", word(0x0000)}}},
        // The second value for a word is checked against the first one's prepared word.
        PelkbCase{"TwoValuesForOneWord", "pelk2f904", {{"config1", word(0x2F72)}, {"config2", word(0x3FFF)}},
                  json::array({config_value("config2", 0x3FFF, 0x0000), config_value("config2", 0x38FF, 0x3BFF)}),
                  {{"config1", word(0x2F72)}, {"config2", word(0x3BFF)}},
                  {{"config2", word(0x0000)}, {"config2", word(0x3BFF)}}},
        // The band-gap calibration bits 12-13 stay as the chip has them, whatever the request says.
        PelkbCase{"BandGapBitsKept", "pelk1f647", {{"config", word(0x21FF)}},
                  json::array({config_value("config", 0x21FF, 0x31C4)}), {{"config", word(0x2FC4)}},
                  {{"config", word(0x31C4)}}}),
    [](const ::testing::TestParamInfo<PelkbCase>& info) { return std::string(info.param.name); });

TEST_F(WriteConfig, PelkbRefusalsComeAfterTheAreaReadAndWriteNothing) {
  start("pelk2f904");
  workspace_.set_memory("config1", word(0x2F72));
  // In the third row config2 and the first config1 value pass, and only then does the last value
  // fail: it expects 0x2F72 where the copy already has bit 1 cleared. The accepted changes must
  // not reach the chip either.
  const struct {
    json values;
    std::string error;
  } cases[] = {
      {json::array({config_value("config1", 0x3FFF, 0x3F72)}), "CONFIG1 已变化，请重新读取"},
      {json::array({config_value("userid", 1, 2)}), "无法映射 PelkB 配置区 userid"},
      // A later value for a word already changed in this request is checked against the change.
      {json::array({config_value("config2", 0x3FFF, 0x3EFF), config_value("config1", 0x2F72, 0x2F70),
                    config_value("config1", 0x2F72, 0)}),
       "CONFIG1 已变化，请重新读取"},
  };
  for (const auto& c : cases) {
    const json before = workspace_.chip();
    // The log keeps growing over the loop, so each row is measured against its own starting count.
    const std::size_t runs = workspace_.tool_argvs().size();
    const auto outcome = app_->call("write_config", request("pelk2f904", c.values));
    EXPECT_EQ(outcome.reply["ok"], false) << c.values;
    EXPECT_EQ(outcome.reply["error"], c.error) << c.values;
    EXPECT_EQ(workspace_.chip(), before) << c.values;
    const auto argvs = workspace_.tool_argvs();
    ASSERT_EQ(argvs.size(), runs + 1) << c.values;
    EXPECT_TRUE(has_item(argvs.back(), "-n"));
  }
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

TEST_F(WriteConfig, IdentityOverrideOnlyWhenTheUserAcceptedAMismatch) {
  start("pelk2f904", {{"chipIdMismatch", true}});
  json accepted = request("pelk2f904", json::array({config_value("config2", 0x3FFF, 0x3EFF)}));
  accepted["allowIdentityMismatch"] = true;
  const auto outcome = app_->call("write_config", accepted);
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  // 0x3EFF clears bit 8, one of the implemented bits, so word preparation leaves it as requested.
  EXPECT_EQ(workspace_.memory("config2"), word(0x3EFF));
  const auto argvs = workspace_.tool_argvs();
  ASSERT_EQ(argvs.size(), 2U);
  EXPECT_TRUE(has_item(argvs[0], "-F"));  // every read-back of a chip-id device
  EXPECT_TRUE(has_item(argvs[1], "-F"));

  // Not accepted: the tool refuses the mismatched chip and nothing is written.
  const json back = json::array({config_value("config2", 0x3EFF, 0x3FFF)});
  const auto refused = app_->call("write_config", request("pelk2f904", back));
  EXPECT_EQ(refused.reply["ok"], false);
  EXPECT_EQ(workspace_.memory("config2"), word(0x3EFF));
  // A read-back of this chip carries "-F", so a last run without it is the write the tool turned
  // down.
  EXPECT_FALSE(has_item(workspace_.tool_argvs().back(), "-F"));
}

TEST_F(WriteConfig, CancelDuringTheReadBackEndsTheOperation) {
  // The long step delay keeps the read-back running while the cancel request arrives.
  start("pelk6f346b", {{"stepDelayMs", 400}});
  const json before = workspace_.chip();
  const json values = json::array({config_value("lfuse", 0x62, 0xE2)});
  const int write = app_->start("write_config", request("pelk6f346b", values));
  int cancel = 0;
  const auto outcome = app_->wait_for(write, [&](const json& record) {
    // The callback sees many records but must send one cancel only; the id it stores doubles as
    // the "already sent" mark.
    if (cancel != 0 || record["stage"] != "verify-baseline") return;
    EXPECT_EQ(record["cancellable"], true);
    cancel = app_->send("cancel_operation", json::object());
  });
  // Without this check the test could pass although no read-back record ever came and nothing was
  // cancelled.
  ASSERT_NE(cancel, 0);
  EXPECT_EQ(outcome.reply["ok"], false);
  EXPECT_EQ(outcome.reply["error"], "CANCELLED");
  // Replies are waited for by id, so it does not matter which of the two was answered first.
  EXPECT_EQ(app_->wait_for(cancel).reply["result"], true);
  EXPECT_EQ(workspace_.chip(), before);
  // Only the read-back ran; it may be stopped before it has logged its arguments.
  const auto runs = workspace_.tool_argvs();
  ASSERT_LE(runs.size(), 1U);
  for (const auto& argv : runs) EXPECT_TRUE(has_item(argv, "-n"));
  // Cancelling must also end the tool's process, not just answer the request.
  workspace_.expect_tools_ended();
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

TEST_F(WriteConfig, CancelDuringTheWriteIsRefused) {
  start("pelk6f346b", {{"stepDelayMs", 40}});
  workspace_.set_memory("lfuse", {0x62});
  const json values = json::array({config_value("lfuse", 0x62, 0xE2)});
  const int write = app_->start("write_config", request("pelk6f346b", values));
  int cancel = 0;
  const auto outcome = app_->wait_for(write, [&](const json& record) {
    if (cancel != 0 || record["stage"] != "write") return;
    EXPECT_EQ(record["cancellable"], false);
    cancel = app_->send("cancel_operation", json::object());
  });
  ASSERT_NE(cancel, 0);
  // The cancel request is answered normally, but with false: once writing has begun, stopping
  // could leave the chip half written.
  EXPECT_EQ(app_->wait_for(cancel).reply["result"], false);
  ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply;
  EXPECT_EQ(workspace_.memory("lfuse"), Bytes{0xE2});
  EXPECT_EQ(outcome.records.back()["stage"], "done");
}

}  // namespace
}  // namespace pelk
