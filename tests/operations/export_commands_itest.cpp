// export_memory_region and save_intel_hex_file through the real pelk-headless. Regions come
// from a real read of the simulated chip (tool and device simulators on one state file) and
// go back unchanged, as the front end sends them; every written file is compared byte for byte
// with a text built here from the simulated chip's own memory.

#include <cstdio>

#include "common/base64.hpp"
#include "operations/sim_session.hpp"
#include "support/file_text.hpp"
#include "support/intel_hex_text.hpp"

namespace pelk {
namespace {

using namespace sim_session;
using testing_support::intel_hex_text;
using testing_support::read_text;
using testing_support::write_text;

/// The export document written out by hand: members alphabetical, one byte a line.
std::string expected_json(const json& region, const Bytes& bytes) {
  // The members stand in the order crc32, data, region, size. Only the data comes from the chip's
  // own bytes; checksum, name and size are copied from the region, so this text proves that they
  // are passed on, not that they are right.
  std::string text = "{\n  \"crc32\": \"" + region["crc32"].get<std::string>() + "\",\n  \"data\": [";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    // The separator goes in front of each byte, which leaves no comma after the last: bytes 01 02
    // become two lines with a comma after the first only.
    text += std::string(i == 0 ? "\n" : ",\n") + "    \"" + digits + "\"";
  }
  text += bytes.empty() ? "]" : "\n  ]";
  return text + ",\n  \"region\": \"" + region["id"].get<std::string>() + "\",\n  \"size\": " +
         std::to_string(region["size"].get<std::uint64_t>()) + "\n}";
}

// Reads the named regions from the simulated chip and returns them keyed by region id. A failed
// read is recorded with EXPECT, since gtest's ASSERT macros need a function returning void; the
// test then goes on with whatever the reply holds.
json read_regions(Headless& app, const DeviceSimulator& device, const std::string& chip, const std::string& protocol,
                  const std::vector<std::string>& regions) {
  const auto outcome = app.call("read_target", {{"deviceId", device.device_id()}, {"chipId", chip},
                                                {"protocol", protocol}, {"regions", regions}});
  EXPECT_EQ(outcome.reply["ok"], true) << outcome.reply;
  return outcome.reply["result"]["regions"];
}

// Sends one export and returns the bare reply without judging it, so the same helper serves
// exports that must succeed and ones that must be refused.
json export_region(Headless& app, const fs::path& path, const json& region, const std::string& format) {
  return app.wait_for(app.send("export_memory_region", {{"path", path.string()}, {"region", region}, {"format", format}}))
      .reply;
}

TEST(ExportMemoryRegion, WritesAReadRegionInEveryFormat) {
  Workspace workspace;
  workspace.seat("pelk6f346b");
  DeviceSimulator device(workspace);
  Headless app(workspace);
  const json regions = read_regions(app, device, "pelk6f346b", "ISP", {"flash", "eeprom", "lfuse"});

  for (const std::string id : {"flash", "eeprom", "lfuse"}) {
    const Bytes memory = workspace.memory(id);
    const json& region = regions[id];
    ASSERT_EQ(region["size"], memory.size()) << id;
    for (const std::string format : {"json", "bin", "hex"}) {
      const fs::path path = workspace.path(id + "." + format);
      const json reply = export_region(app, path, region, format);
      ASSERT_EQ(reply["ok"], true) << id << " " << format << ": " << reply;
      EXPECT_TRUE(reply["result"].is_null());
      // The expected file is built from the simulator's memory and not from the region's data, so
      // an error in the read shows up as well as one in the export. Hex records start at address 0
      // for each region.
      const std::string expected = format == "json"  ? expected_json(region, memory)
                                   : format == "bin" ? std::string(memory.begin(), memory.end())
                                                     : intel_hex_text(0, memory);
      EXPECT_EQ(read_text(path), expected) << id << " " << format;
    }
  }
}

TEST(ExportMemoryRegion, WordRegionsKeepTheirLittleEndianPairs) {
  Workspace workspace;
  workspace.seat("pelk2f904");
  DeviceSimulator device(workspace);
  Headless app(workspace);
  const json regions = read_regions(app, device, "pelk2f904", "ICSP", {"flash", "userid"});

  for (const std::string id : {"flash", "userid"}) {
    const Bytes memory = workspace.memory(id);
    ASSERT_EQ(memory.size() % 2, 0U);
    ASSERT_EQ(export_region(app, workspace.path(id + ".bin"), regions[id], "bin")["ok"], true);
    // The bytes must come out in stored order, low byte of each word first; an export that swapped
    // the pairs would fail here.
    EXPECT_EQ(read_text(workspace.path(id + ".bin")), std::string(memory.begin(), memory.end())) << id;
    ASSERT_EQ(export_region(app, workspace.path(id + ".hex"), regions[id], "hex")["ok"], true);
    EXPECT_EQ(read_text(workspace.path(id + ".hex")), intel_hex_text(0, memory)) << id;
  }
}

TEST(ExportMemoryRegion, ReplacesAnExistingFileWhole) {
  Workspace workspace;
  Headless app(workspace);
  const fs::path path = workspace.path("region.hex");
  // Longer than either export that follows, so a file overwritten in place without being cut would
  // still end in # characters.
  write_text(path, std::string(4096, '#'));
  const json region{{"id", "eeprom"}, {"label", "EEPROM"}, {"kind", "eeprom"},       {"size", 2},
                    {"validLength", 2}, {"crc32", "B6CC4292"}, {"data", base64_encode(Bytes{0x01, 0x02})}};

  ASSERT_EQ(export_region(app, path, region, "hex")["ok"], true);
  // The data record holds 2 bytes at address 0000, type 00: 02 + 00 + 00 + 00 + 01 + 02 = 05, and
  // the checksum is its two's complement, FB. The second line is the end-of-file record.
  EXPECT_EQ(read_text(path), ":020000000102FB\n:00000001FF\n");
  ASSERT_EQ(export_region(app, path, region, "json")["ok"], true);
  EXPECT_EQ(read_text(path), "{\n  \"crc32\": \"B6CC4292\",\n  \"data\": [\n    \"01\",\n    \"02\"\n  ],\n"
                            "  \"region\": \"eeprom\",\n  \"size\": 2\n}");

  // A refused export leaves the last file as it was, and nothing beside it.
  EXPECT_EQ(export_region(app, path, region, "HEX")["error"], "不支持的导出格式");
  EXPECT_EQ(read_text(path), "{\n  \"crc32\": \"B6CC4292\",\n  \"data\": [\n    \"01\",\n    \"02\"\n  ],\n"
                            "  \"region\": \"eeprom\",\n  \"size\": 2\n}");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    if (entry.path().filename().string().starts_with(".tmp")) names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{});
}

// One refused call: name becomes the test's suffix, command and args are sent, and error must
// match the whole reply text.
struct CallErrorCase {
  const char* name;
  const char* command;
  json args;  // "@" in a path stands for the test's folder
  std::string error;
};

// gtest finds this by argument type and prints the case's name in failures instead of a dump of
// the struct's contents.
void PrintTo(const CallErrorCase& c, std::ostream* os) { *os << c.name; }

class ExportCommandError : public testing::TestWithParam<CallErrorCase> {};

// Puts the folder in place of a leading @, so @/a.bin becomes the folder followed by /a.bin. A
// path that is missing or not a string, such as 7, is left alone, because those cases must reach
// the host as written. args is taken by value, so the shared case isn't changed.
json with_folder(json args, const fs::path& folder) {
  if (args.contains("path") && args["path"].is_string()) {
    std::string path = args["path"];
    if (path.starts_with("@")) args["path"] = folder.string() + path.substr(1);
  }
  return args;
}

TEST_P(ExportCommandError, AnswersItsTextAndWritesNothing) {
  Workspace workspace;
  Headless app(workspace);
  const fs::path folder = workspace.path("out");
  // Made beforehand and left empty, so is_empty at the end shows that neither a target nor a
  // temporary file was left in it. The cases with @/none rely on that subfolder not existing.
  fs::create_directories(folder);
  const json reply = app.wait_for(app.send(GetParam().command, with_folder(GetParam().args, folder))).reply;
  EXPECT_EQ(reply["ok"], false) << reply;
  EXPECT_EQ(reply["error"], GetParam().error);
  EXPECT_TRUE(fs::is_empty(folder));
}

// A complete region that exports without error; the two helpers below spoil one member of a copy
// at a time. AQ== is the single byte 0x01, in line with a size of 1.
const json kRegion{{"id", "eeprom"}, {"label", "EEPROM"}, {"kind", "eeprom"}, {"size", 1},
                   {"validLength", 1}, {"crc32", "A505DF1B"}, {"data", "AQ=="}};

json region_without(const std::string& member) {
  json region = kRegion;
  region.erase(member);
  return region;
}

json region_with(const std::string& member, json value) {
  json region = kRegion;
  region[member] = std::move(value);
  return region;
}

// The cases pin the order of the checks as well as the texts. Arguments are checked as path,
// region, format: with no path, a region of 1 and a format of 2, the path is reported. The data is
// decoded next, so AQ, which lacks its padding, is reported even when the format is the unknown
// Json.
INSTANTIATE_TEST_SUITE_P(
    Calls, ExportCommandError,
    testing::Values(
        CallErrorCase{"MissingPath", "export_memory_region", {{"region", kRegion}, {"format", "bin"}},
                      "invalid args `path` for command `export_memory_region`: command export_memory_region "
                      "missing required key path"},
        CallErrorCase{"PathNotAText", "export_memory_region", {{"path", 7}, {"region", kRegion}, {"format", "bin"}},
                      "invalid args `path` for command `export_memory_region`: invalid type: integer `7`, "
                      "expected a string"},
        CallErrorCase{"PathBeforeRegion", "export_memory_region", {{"region", 1}, {"format", 2}},
                      "invalid args `path` for command `export_memory_region`: command export_memory_region "
                      "missing required key path"},
        CallErrorCase{"MissingRegion", "export_memory_region", {{"path", "@/a.bin"}, {"format", "bin"}},
                      "invalid args `region` for command `export_memory_region`: command export_memory_region "
                      "missing required key region"},
        CallErrorCase{"RegionWithoutLabel", "export_memory_region",
                      {{"path", "@/a.bin"}, {"region", region_without("label")}, {"format", "bin"}},
                      "invalid args `region` for command `export_memory_region`: missing field `label`"},
        CallErrorCase{"RegionSizeNegative", "export_memory_region",
                      {{"path", "@/a.bin"}, {"region", region_with("size", -1)}, {"format", "bin"}},
                      "invalid args `region` for command `export_memory_region`: invalid value: integer `-1`, "
                      "expected u64"},
        CallErrorCase{"RegionBeforeFormat", "export_memory_region", {{"path", "@/a.bin"}, {"region", "x"}},
                      "invalid args `region` for command `export_memory_region`: invalid type: string \"x\", "
                      "expected struct MemoryRegionSnapshot"},
        CallErrorCase{"MissingFormat", "export_memory_region", {{"path", "@/a.bin"}, {"region", kRegion}},
                      "invalid args `format` for command `export_memory_region`: command export_memory_region "
                      "missing required key format"},
        CallErrorCase{"BadBase64", "export_memory_region",
                      {{"path", "@/a.bin"}, {"region", region_with("data", "AQ")}, {"format", "bin"}},
                      "导出数据不是有效 Base64"},
        CallErrorCase{"BadBase64BeforeFormat", "export_memory_region",
                      {{"path", "@/a.bin"}, {"region", region_with("data", "AQ")}, {"format", "Json"}},
                      "导出数据不是有效 Base64"},
        CallErrorCase{"UnknownFormat", "export_memory_region",
                      {{"path", "@/a.elf"}, {"region", kRegion}, {"format", "elf"}}, "不支持的导出格式"},
        CallErrorCase{"MissingFolder", "export_memory_region",
                      {{"path", "@/none/a.json"}, {"region", kRegion}, {"format", "json"}},
                      "保存 JSON 失败：No such file or directory (os error 2)"},
        CallErrorCase{"SaveMissingContents", "save_intel_hex_file", {{"path", "@/a.hex"}},
                      "invalid args `contents` for command `save_intel_hex_file`: command save_intel_hex_file "
                      "missing required key contents"},
        CallErrorCase{"SaveContentsNotAText", "save_intel_hex_file", {{"path", "@/a.hex"}, {"contents", nullptr}},
                      "invalid args `contents` for command `save_intel_hex_file`: invalid type: null, "
                      "expected a string"},
        CallErrorCase{"SaveMissingFolder", "save_intel_hex_file",
                      {{"path", "@/none/a.hex"}, {"contents", ":00000001FF\n"}},
                      "保存 HEX 失败：No such file or directory (os error 2)"}),
    [](const testing::TestParamInfo<CallErrorCase>& info) { return info.param.name; });

TEST(SaveIntelHexFile, WritesTheContentsByteForByte) {
  Workspace workspace;
  Headless app(workspace);
  const fs::path path = workspace.path("image.hex");
  write_text(path, std::string(10000, 'z'));
  // The same file is rewritten three times: CRLF line ends must not be translated, a text with
  // non-ASCII letters and no final newline must gain nothing, and the last, empty text must leave
  // a file of no bytes. The second is not pure Intel HEX, so the command saves contents without
  // checking their form.
  for (const std::string& contents :
       {std::string(":0100000041BE\r\n:00000001FF\r\n"), std::string("烧录镜像\n:00000001FF"), std::string()}) {
    const json reply = app.wait_for(app.send("save_intel_hex_file", {{"path", path.string()}, {"contents", contents}})).reply;
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_TRUE(reply["result"].is_null());
    EXPECT_EQ(read_text(path), contents);
  }
}

TEST(ExportCommands, AnswerWhileADeviceOperationRuns) {
  Workspace workspace;
  workspace.seat("pelk6f346b", {{"hang", true}});  // the read's tool waits until it is killed
  DeviceSimulator device(workspace);
  Headless app(workspace);

  const int read = app.start("read_target", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"},
                                             {"regions", {"lfuse"}}});
  int exported = 0;
  int saved = 0;
  int cancel = 0;
  // The callback runs on a record of the read, whose tool hangs, so both file commands are
  // answered while the read is still open.
  const auto outcome = app.wait_for(read, [&](const json&) {
    if (exported != 0) return;
    exported = app.send("export_memory_region",
                        {{"path", workspace.path("during.bin").string()}, {"region", kRegion}, {"format", "bin"}});
    EXPECT_EQ(app.wait_for(exported).reply["ok"], true);
    saved = app.send("save_intel_hex_file", {{"path", workspace.path("during.hex").string()}, {"contents", ":00000001FF\n"}});
    EXPECT_EQ(app.wait_for(saved).reply["ok"], true);
    // Cancelling comes last because it ends the read; without it nothing here would stop the
    // hanging tool that the outer wait depends on.
    cancel = app.send("cancel_operation", json::object());
    EXPECT_EQ(app.wait_for(cancel).reply["result"], true);
  });
  // Zero would mean that no record arrived and the callback's checks were skipped.
  ASSERT_NE(cancel, 0);
  EXPECT_EQ(outcome.reply["error"], "CANCELLED");
  EXPECT_EQ(read_text(workspace.path("during.bin")), std::string(1, '\x01'));
  EXPECT_EQ(read_text(workspace.path("during.hex")), ":00000001FF\n");
}

}  // namespace
}  // namespace pelk
