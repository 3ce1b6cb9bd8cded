// inspect_firmware and inspect_firmware_path through the real pelk-headless, with the tool
// simulator as the programming tool: AVR-type files are converted by its "dryrun" programmer,
// so the regions here are what the tool read back, one run per memory.

#include <fstream>

#include "common/base64.hpp"
#include "common/crc32.hpp"
#include "operations/sim_session.hpp"
#include "support/file_text.hpp"
#include "support/intel_hex_text.hpp"

namespace pelk {
namespace {

using namespace sim_session;
using testing_support::intel_hex_record;
using testing_support::read_text;

// PELK_SOURCE_DIR comes from the build, so the fixture is found whatever folder the test is
// started in.
const fs::path kElfFixture = fs::path(PELK_SOURCE_DIR) / "tests/fixtures/operations/avr-firmware.elf";

/// An AVR HEX file in the combined address space: flash bytes at 0, EEPROM bytes at 0x810000
/// and the high fuse at 0x820001.
std::string combined_hex() {
  // The two type 04 records set the upper 16 address bits for the records after them: 0x0081 puts
  // offset 0 at 0x810000, and 0x0082 puts offset 1 at 0x820001. Each needs its own checksum, for
  // example 02+04+81 = 0x87, whose two's complement is 0x79.
  return intel_hex_record(0x0000, {0x0C, 0x94, 0x34, 0x00}) + ":02000004008179\n" +
         intel_hex_record(0x0000, {0x11, 0x22}) + ":02000004008278\n" + intel_hex_record(0x0001, {0xD9}) +
         ":00000001FF\n";
}

// Builds the request object of inspect_firmware. The content is Base64 because JSON text cannot
// carry arbitrary bytes. The format is stated by the caller here, while the path command is given
// no format.
json inspect_request(const std::string& chip, const std::string& format, const std::string& assignment,
                     const std::string& content, const std::string& name) {
  return {{"sourceId", "src-1"}, {"chipId", chip}, {"name", name}, {"format", format},
          {"modifiedAt", 1700000000000ULL}, {"assignment", assignment}, {"data", base64_encode(content)}};
}

// Keeps the order of the reply, so a comparison with this list also checks the order in which the
// regions are reported.
std::vector<std::string> region_ids(const json& inspection) {
  std::vector<std::string> ids;
  for (const auto& region : inspection["regions"]) ids.push_back(region["id"]);
  return ids;
}

// Returns a reference into `inspection`, so the caller has to keep that object alive while it uses
// the region.
const json& region_named(const json& inspection, const std::string& id) {
  for (const auto& region : inspection["regions"]) {
    if (region["id"] == id) return region;
  }
  // A missing region ends the test with its id in the message instead of letting the later byte
  // comparisons run on nothing.
  throw std::runtime_error("no region " + id);
}

Bytes data_of(const json& region) { return *base64_decode(region["data"].get<std::string>()); }

class InspectionCommands : public testing::Test {
 protected:
  // Seats the chip before a test body creates its Headless. Tests that need a failing or hanging
  // tool seat the same chip again with extra settings.
  InspectionCommands() { workspace_.seat("pelk6f346b"); }

  // Sends the command and blocks until its own reply arrives. A test that wants two inspections in
  // flight must call send twice itself, as the concurrency test does.
  json inspect(Headless& app, const json& request) {
    return app.wait_for(app.send("inspect_firmware", {{"request", request}})).reply;
  }
  json inspect_path(Headless& app, const fs::path& path, const std::string& chip, const std::string& assignment) {
    const json args{{"path", path.string()}, {"sourceId", "src-2"}, {"chipId", chip}, {"assignment", assignment}};
    return app.wait_for(app.send("inspect_firmware_path", args)).reply;
  }

  Workspace workspace_;
};

TEST_F(InspectionCommands, ElfIsConvertedMemoryByMemoryByTheDryrunProgrammer) {
  Headless app(workspace_);
  // Taken before the inspection and compared at the end, to show that converting a file leaves the
  // seated chip's state alone.
  const json chip_before = workspace_.chip();
  const std::string elf = read_text(kElfFixture);
  ASSERT_FALSE(elf.empty());

  const json reply = inspect(app, inspect_request("pelk6f346b", "ELF", "auto", elf, "blink.elf"));
  ASSERT_EQ(reply["ok"], true) << reply;
  const json& inspection = reply["result"];
  EXPECT_EQ(region_ids(inspection), (std::vector<std::string>{"flash", "eeprom", "efuse", "hfuse", "lfuse", "lock"}));
  EXPECT_EQ(inspection["assignmentRequired"], false);
  EXPECT_EQ(inspection["warnings"], json::array());
  // The source's checksum and size are those of the ELF file as it was sent, while each region's
  // crc32 covers the bytes converted from it.
  EXPECT_EQ(inspection["source"]["checksum"], crc32_hex(as_bytes(elf)));
  EXPECT_EQ(inspection["source"]["size"], elf.size());

  // Flash holds .text and the load image of .data; the other segments land in their memories.
  const json& flash = region_named(inspection, "flash");
  EXPECT_EQ(flash["startAddress"], 0);
  // The end address is inclusive: 20 bytes from address 0 end at 19.
  EXPECT_EQ(flash["endAddress"], 19);
  EXPECT_EQ(data_of(flash), (Bytes{0x0C, 0x94, 0x34, 0x00, 0x0C, 0x94, 0x3E, 0x00, 0x11, 0x24, 0x1F, 0xBE, 0xCF, 0xEF,
                                   0xD8, 0xE0, 0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(flash["crc32"], crc32_hex(data_of(flash)));
  EXPECT_EQ(data_of(region_named(inspection, "eeprom")), (Bytes{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(data_of(region_named(inspection, "lfuse")), Bytes{0xE2});
  EXPECT_EQ(data_of(region_named(inspection, "hfuse")), Bytes{0xD9});
  EXPECT_EQ(data_of(region_named(inspection, "efuse")), Bytes{0xFD});
  EXPECT_EQ(data_of(region_named(inspection, "lock")), Bytes{0xFC});

  // One dryrun per memory, each writing the file and reading the memory back raw.
  const auto argvs = workspace_.tool_argvs();
  // Must stop the test on a mismatch, because the loop below indexes region_order by the run
  // number and that array has six entries.
  ASSERT_EQ(argvs.size(), 6U);
  const std::string region_order[] = {"flash", "eeprom", "efuse", "hfuse", "lfuse", "lock"};
  for (std::size_t i = 0; i < argvs.size(); ++i) {
    const json& argv = argvs[i];
    const std::string& id = region_order[i];
    // Guards the fixed positions read below, the highest of which is argv[10].
    ASSERT_GE(argv.size(), 11U) << argv;
    EXPECT_EQ(argv[2], "-c");
    EXPECT_EQ(argv[3], "dryrun");
    EXPECT_EQ(argv[5], "atmega328pb");
    // -V turns off avrdude's verification after a write.
    EXPECT_EQ(argv[6], "-V");
    const std::string write = argv[8];
    const std::string read = argv[10];
    // The suffix after the last colon is avrdude's file format: e reads an ELF file, r is raw
    // binary. For flash the pair is "flash:w:<folder>/source.elf:e" and then
    // "flash:r:<folder>/flash.bin:r", in one command line, so the read sees what the write has
    // just put into that run's memory.
    EXPECT_TRUE(write.starts_with(id + ":w:") && write.ends_with("/source.elf:e")) << write;
    EXPECT_TRUE(read.starts_with(id + ":r:") && read.ends_with("/" + id + ".bin:r")) << read;
    // The source file lies in a folder whose name starts with .tmp below the workspace's own
    // temporary folder. That is what makes the check for leftovers after the loop meaningful.
    EXPECT_NE(write.find(workspace_.path("tmp").string() + "/.tmp"), std::string::npos) << write;
  }
  EXPECT_TRUE(workspace_.temporary_entries().empty());
  EXPECT_EQ(workspace_.chip(), chip_before) << "the seated chip is never touched";
}

// An explicit assignment limits the work to one memory: a single tool run for flash although the
// ELF has data for six, and raw binary, which carries no addresses, goes to the memory named by
// the request.
TEST_F(InspectionCommands, AssignmentNarrowsTheConversions) {
  Headless app(workspace_);
  const std::string elf = read_text(kElfFixture);
  const json flash_only = inspect(app, inspect_request("pelk6f346b", "ELF", "flash", elf, "blink.elf"));
  ASSERT_EQ(flash_only["ok"], true) << flash_only;
  EXPECT_EQ(region_ids(flash_only["result"]), std::vector<std::string>{"flash"});
  EXPECT_EQ(workspace_.tool_argvs().size(), 1U);

  const std::string bin("\x01\x02\x03", 3);
  const json eeprom = inspect(app, inspect_request("pelk6f346b", "BIN", "eeprom", bin, "ee.bin"));
  ASSERT_EQ(eeprom["ok"], true) << eeprom;
  EXPECT_EQ(region_ids(eeprom["result"]), std::vector<std::string>{"eeprom"});
  EXPECT_EQ(data_of(region_named(eeprom["result"], "eeprom")), (Bytes{0x01, 0x02, 0x03}));
  // The log still holds the flash run from the first half, so the last entry is the one to look
  // at. The ten characters "eeprom:w:/" also show that the tool is given an absolute path.
  EXPECT_EQ(workspace_.tool_argvs().back()[8].get<std::string>().substr(0, 10), "eeprom:w:/");
  EXPECT_TRUE(workspace_.tool_argvs().back()[8].get<std::string>().ends_with("/source.bin:r"));
}

TEST_F(InspectionCommands, CombinedHexTakesOnlyTheMemoriesTheToolFindsDataFor) {
  Headless app(workspace_);
  const json reply = inspect(app, inspect_request("pelk6f346b", "HEX", "auto", combined_hex(), "all.hex"));
  ASSERT_EQ(reply["ok"], true) << reply;
  // The file names lfuse, hfuse and efuse through one address; only hfuse has a byte.
  EXPECT_EQ(region_ids(reply["result"]), (std::vector<std::string>{"flash", "eeprom", "hfuse"}));
  EXPECT_EQ(data_of(region_named(reply["result"], "eeprom")), (Bytes{0x11, 0x22}));
  EXPECT_EQ(data_of(region_named(reply["result"], "hfuse")), Bytes{0xD9});
  // Five runs for three regions: flash, eeprom and the three fuses are tried, and lock is not. The
  // runs for lfuse and efuse find no byte, which drops those regions without failing the request.
  EXPECT_EQ(workspace_.tool_argvs().size(), 5U);
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

// With "auto", a HEX file that has data just at low addresses does not say which memory it is
// meant for. The reply is then a success with assignmentRequired set and an empty region list, and
// the caller repeats the request with a memory named.
TEST_F(InspectionCommands, FlashOnlyHexAsksWhichMemoryWithoutRunningTheTool) {
  Headless app(workspace_);
  const std::string hex = testing_support::intel_hex_text(0, {0x0C, 0x94, 0x34, 0x00});
  const json asked = inspect(app, inspect_request("pelk6f346b", "HEX", "auto", hex, "app.hex"));
  ASSERT_EQ(asked["ok"], true) << asked;
  EXPECT_EQ(asked["result"]["assignmentRequired"], true);
  EXPECT_EQ(asked["result"]["regions"], json::array());
  // Has to be checked before the second request, which does run the tool and adds to the same log.
  EXPECT_TRUE(workspace_.tool_argvs().empty());

  const json assigned = inspect(app, inspect_request("pelk6f346b", "HEX", "flash", hex, "app.hex"));
  ASSERT_EQ(assigned["ok"], true) << assigned;
  EXPECT_EQ(data_of(region_named(assigned["result"], "flash")), (Bytes{0x0C, 0x94, 0x34, 0x00}));
}

TEST_F(InspectionCommands, FailedConversionsLeaveNoRegion) {
  workspace_.seat("pelk6f346b", {{"exitCode", 1}});  // every tool run fails
  Headless app(workspace_);
  const json reply =
      inspect(app, inspect_request("pelk6f346b", "ELF", "auto", read_text(kElfFixture), "blink.elf"));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "固件中未找到适用于当前器件的存储区");
  // The first failure does not stop the conversion: the six memories are each tried, and the error
  // comes from none of them having produced a region.
  EXPECT_EQ(workspace_.tool_argvs().size(), 6U);
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

// An empty tool folder has no executable to start, so the error carries the system's ENOENT text.
// The request names flash because the same file with "auto" would be answered with a question and
// would not reach the tool.
TEST_F(InspectionCommands, ToolThatCannotStartIsReported) {
  const fs::path empty_runtime = workspace_.path("no-runtime");
  fs::create_directories(empty_runtime);
  Headless app(workspace_, empty_runtime.string());
  const json reply =
      inspect(app, inspect_request("pelk6f346b", "HEX", "flash", testing_support::intel_hex_text(0, {0x01}), "a.hex"));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "无法启动 AVRDUDE 固件解析：No such file or directory (os error 2)");
  // The temporary folder has to be removed on this path too, where no tool process ever existed.
  EXPECT_TRUE(workspace_.temporary_entries().empty());
}

TEST_F(InspectionCommands, PathCommandReadsTheFileItself) {
  Headless app(workspace_);
  const json elf = inspect_path(app, kElfFixture, "pelk6f346b", "flash");
  ASSERT_EQ(elf["ok"], true) << elf;
  EXPECT_EQ(elf["result"]["source"]["name"], "avr-firmware.elf");
  EXPECT_EQ(elf["result"]["source"]["format"], "ELF");
  EXPECT_EQ(elf["result"]["source"]["id"], "src-2");
  EXPECT_EQ(elf["result"]["source"]["data"], base64_encode(read_text(kElfFixture)));
  EXPECT_EQ(region_ids(elf["result"]), std::vector<std::string>{"flash"});

  // An EEP file is Intel HEX; a PelkB file is read without the tool.
  const fs::path eep = workspace_.path("FW.Eep");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program opens it. Byte address 0x1FFE is word 0x0FFF, and its word is what the
  // reply reports as the config region.
  std::ofstream(eep) << intel_hex_record(0x0000, {0x25, 0x0C}) << intel_hex_record(0x1FFE, {0xEA, 0x0F})
                     << ":00000001FF\n";
  // The ELF inspection above has already logged a run, so the check compares counts instead of
  // expecting an empty log.
  const std::size_t runs_before = workspace_.tool_argvs().size();
  const json pic = inspect_path(app, eep, "pelk0f218", "auto");
  ASSERT_EQ(pic["ok"], true) << pic;
  // The mixed-case extension "Eep" is still recognised.
  EXPECT_EQ(pic["result"]["source"]["format"], "HEX");
  EXPECT_EQ(region_ids(pic["result"]), (std::vector<std::string>{"flash", "config"}));
  EXPECT_EQ(workspace_.tool_argvs().size(), runs_before);

  // A folder that exists gets its own message, while a path that does not exist gets the system's
  // error.
  EXPECT_EQ(inspect_path(app, workspace_.path("tmp"), "pelk6f346b", "auto")["error"], "所选路径不是固件文件");
  EXPECT_EQ(inspect_path(app, workspace_.path("gone.hex"), "pelk6f346b", "auto")["error"],
            "无法读取固件文件：No such file or directory (os error 2)");
}

TEST_F(InspectionCommands, ArgumentsAreCheckedBeforeAnyWork) {
  Headless app(workspace_);
  // The file /x.hex need not exist: the missing key is reported before the path is looked at.
  const json no_assignment = app.wait_for(app.send("inspect_firmware_path", {{"path", "/x.hex"}, {"sourceId", "s"},
                                                                             {"chipId", "pelk6f346b"}}))
                                 .reply;
  EXPECT_EQ(no_assignment["error"],
            "invalid args `assignment` for command `inspect_firmware_path`: command inspect_firmware_path missing "
            "required key assignment");
  // Here the gap is inside the request object, so the message names the argument `request` and the
  // missing field instead of a missing key of the command.
  json request = inspect_request("pelk6f346b", "HEX", "auto", "", "a.hex");
  request.erase("data");
  const json no_data = inspect(app, request);
  EXPECT_EQ(no_data["error"], "invalid args `request` for command `inspect_firmware`: missing field `data`");
  EXPECT_TRUE(workspace_.tool_argvs().empty());
}

// The erase is held open by a hanging tool. Two inspections are sent and answered during that
// time, and then the test kills the erase's tool so that the erase can end.
TEST_F(InspectionCommands, RunsBesideADeviceOperationAndBesideEachOther) {
  workspace_.seat("pelk6f346b", {{"hang", true}});  // the erase's tool waits until it is killed
  DeviceSimulator device(workspace_);
  Headless app(workspace_);
  const std::string elf = read_text(kElfFixture);

  const int erase = app.start("erase_target", {{"deviceId", device.device_id()}, {"chipId", "pelk6f346b"}});
  bool inspected = false;
  const auto erased = app.wait_for(erase, [&](const json& record) {
    // The callback sees each record of the erase. The flag keeps the inspections to one round if
    // the stage is reported again, and the bare return keeps the lambda void, which the ASSERT
    // macros inside it need.
    if (inspected || record["stage"] != "erase") return;
    inspected = true;
    const json whole = inspect_request("pelk6f346b", "ELF", "auto", elf, "a.elf");
    const json lock_only = inspect_request("pelk6f346b", "ELF", "lock", elf, "b.elf");
    // Both requests go out before either reply is awaited, so the second is sent while the first
    // is still unanswered.
    const int first = app.send("inspect_firmware", {{"request", whole}});
    const int second = app.send("inspect_firmware", {{"request", lock_only}});
    const json first_reply = app.wait_for(first).reply;
    const json second_reply = app.wait_for(second).reply;
    ASSERT_EQ(first_reply["ok"], true) << first_reply;
    ASSERT_EQ(second_reply["ok"], true) << second_reply;
    EXPECT_EQ(region_ids(first_reply["result"]).size(), 6U);
    EXPECT_EQ(region_ids(second_reply["result"]), std::vector<std::string>{"lock"});
    // The erase is still running; end its tool (it logs itself as it starts).
    bool killed = false;
    // Waits up to about 5 s (500 tries of 10 ms), reading the log afresh each time because the
    // erase's tool may not have written its line yet.
    for (int tries = 0; !killed && tries < 500; ++tries) {
      std::ifstream log(workspace_.path("argv.jsonl"));
      for (std::string line; std::getline(log, line);) {
        const json run = json::parse(line);
        // Inspection runs carry "dryrun" in their arguments. Skipping them leaves the erase's tool
        // as the process to kill.
        if (has_item(run["argv"], "dryrun")) continue;
        killed = ::kill(run["pid"].get<pid_t>(), SIGKILL) == 0;
      }
      if (!killed) ::usleep(10000);
    }
    EXPECT_TRUE(killed);
  });
  // Without this, an erase that failed early for another reason would also satisfy the check
  // below, with no inspection made.
  ASSERT_TRUE(inspected);
  EXPECT_EQ(erased.reply["ok"], false);  // its tool was killed
}

}  // namespace
}  // namespace pelk
