// The real pelk-headless with Debian's avrdude as the programming tool (a stock build: no
// "stk500icsp", no vendor "-x" parameters, no "dryrun") and the device simulator as the
// programmer on a pseudo-terminal. The firmware is built here with avr-gcc (an ELF with
// .eeprom, .fuse and .lock sections) and its sections are taken apart by avr-objcopy, whose
// output the inspection must reproduce byte for byte.

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/base64.hpp"
#include "operations/sim_session.hpp"

namespace pelk {
namespace {

using namespace sim_session;

const std::string kChip = "pelk6f346b";  // atmega328pb
// The refusal text is split around the name of the missing feature, so a test can put the two
// halves around that name and compare the whole message for equality.
const std::string kStockRefusalStart = "当前 AVRDUDE 是标准版本，不支持 ";
const std::string kStockRefusalEnd = "；此功能需要 Pelk Programmer 配套的 AVRDUDE 运行时";

// Code with initialised data (its bytes follow .text in flash), EEPROM, the three fuses of the
// part and its lock byte (0xFF: the chip stays readable).
constexpr const char* kFirmwareSource = R"(#include <avr/io.h>
#include <avr/eeprom.h>
#include <avr/fuse.h>
#include <avr/lock.h>
FUSES = { .low = 0xE2, .high = 0xD9, .extended = 0xF7 };
LOCKBITS = 0xFF;
uint8_t EEMEM table[8] = { 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88 };
volatile uint8_t pattern[4] = { 0xA5, 0x5A, 0xC3, 0x3C };
int main(void) {
  DDRB = 0xFF;
  for (;;) PORTB ^= eeprom_read_byte(&table[1]) ^ pattern[2];
}
)";

// A file that cannot be opened gives an empty result rather than an error, so callers check sizes
// or contents before they index into it.
Bytes read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return Bytes(text.begin(), text.end());
}

// The command goes through the shell; a non-zero exit status, a shell that cannot start and a
// death by signal all count as failure.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Returns a pointer into the given inspection, which must therefore outlive it, or null when no
// region has the id. The inspection must already hold a "regions" list, because a const lookup
// cannot add one.
const json* find_region(const json& inspection, const std::string& id) {
  for (const auto& region : inspection["regions"]) {
    if (region["id"] == id) return &region;
  }
  return nullptr;
}

// Expects valid base64 under "data", since the decoded value is dereferenced at once.
Bytes data_of(const json& region) { return *base64_decode(region["data"].get<std::string>()); }

bool have_tools() {
  return fs::exists(debian_avrdude) && fs::exists(debian_avrdude_conf) && run("command -v avr-gcc avr-objcopy >/dev/null 2>&1");
}

// Gives each test its own workspace, freshly built firmware, a running simulator and a back end
// pointed at the stock runtime.
class Stocdebian_avrdude : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so device_ and app_ stay null, and googletest does not
    // run the test body.
    if (!have_tools()) GTEST_SKIP() << "avrdude, gcc-avr or binutils-avr is not installed";
    workspace_.seat(kChip);
    const std::string runtime = workspace_.stock_runtime();
    // A fatal assertion in here leaves build_firmware alone and SetUp carries on, but googletest
    // still does not run the test body after it.
    build_firmware();
    device_ = std::make_unique<DeviceSimulator>(workspace_);
    // The id goes into the requests of the tests, so an empty one stops the set-up before the back
    // end is started.
    ASSERT_FALSE(device_->device_id().empty());
    app_ = std::make_unique<Headless>(workspace_, runtime);
  }

  fs::path file(const std::string& name) const { return workspace_.path(name); }

  // Writes the firmware in several shapes from one ELF, so that the inspection of each input
  // format can be held against the same reference bytes.
  void build_firmware() {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // source before the compiler opens it.
    std::ofstream(file("app.c")) << kFirmwareSource;
    const std::string elf = file("app.elf").string();
    ASSERT_TRUE(run("avr-gcc -mmcu=atmega328p -Os -o " + elf + " " + file("app.c").string()));
    const std::string objcopy = "avr-objcopy ";
    // The memories as avr-objcopy cuts them out, each from address 0 of its own.
    ASSERT_TRUE(run(objcopy + "-O binary -j .text -j .data " + elf + " " + file("flash.bin").string()));
    // The AVR toolchain gives these sections load addresses far above the flash (the EEPROM starts
    // at 0x810000); moving them to 0 makes each file start at its own memory's first byte.
    for (const char* section : {"eeprom", "fuse", "lock"}) {
      ASSERT_TRUE(run(objcopy + "-O binary -j ." + section + " --change-section-lma ." + section + "=0 " + elf + " " +
                      file(std::string(section) + ".bin").string()));
    }
    // The whole image in one HEX file, the flash alone, and the EEPROM as an EEP file.
    ASSERT_TRUE(run(objcopy + "-O ihex " + elf + " " + file("all.hex").string()));
    // Unlike all.hex, which keeps the high load addresses that tell the memories apart, this file
    // holds plain low addresses that would fit flash or EEPROM alike.
    ASSERT_TRUE(run(objcopy + "-O ihex -j .text -j .data " + elf + " " + file("app.hex").string()));
    ASSERT_TRUE(run(objcopy + "-O ihex -j .eeprom --change-section-lma .eeprom=0 " + elf + " " +
                    file("app.eep").string()));
  }

  /// The STK500v2 commands the programmer received so far, as upper-case hexadecimal.
  std::vector<std::string> device_commands() const {
    // The log is read again from its start on each call, so a test that wants the new exchanges
    // notes the count beforehand and skips that many. A log that does not exist yet counts as no
    // commands.
    std::vector<std::string> commands;
    std::ifstream in(file("exchanges.jsonl"));
    for (std::string line; std::getline(in, line);) commands.push_back(json::parse(line)["command"].get<std::string>());
    return commands;
  }

  // Waits for the reply and drops the progress records; tests that look at the records use
  // app_->call instead.
  json call(const std::string& command, const json& args) { return app_->wait_for(app_->send(command, args)).reply; }

  // With "auto" the inspection itself decides which memory the bytes belong to; "flash" or
  // "eeprom" settles it for files whose addresses do not.
  json inspect_path(const std::string& name, const std::string& assignment) {
    return call("inspect_firmware_path",
                {{"path", file(name).string()}, {"sourceId", "src"}, {"chipId", kChip}, {"assignment", assignment}});
  }

  /// The regions the ELF inspection hands the front end.
  json elf_regions() {
    // EXPECT rather than ASSERT, because a fatal assertion can stand only in a function that
    // returns void.
    const json reply = inspect_path("app.elf", "auto");
    EXPECT_EQ(reply["ok"], true) << reply;
    return reply["result"]["regions"];
  }

  // The base request for programming, verifying and erasing; tests add a "power" object or
  // overwrite the chip and protocol on the result.
  json firmware_request(json regions) const {
    return {{"deviceId", device_->device_id()}, {"chipId", kChip},          {"protocol", "ISP"},
            {"regions", std::move(regions)},     {"eraseBeforeWrite", true}, {"verifyAfterWrite", true}};
  }

  /// The flash as avrdude itself reads it from the simulated chip, past the device simulator.
  Bytes direct_flash_read() {
    const fs::path out = file("direct-flash.bin");
    // The first node is the simulator's pseudo-terminal, which avrdude opens here without the back
    // end in between.
    const std::string port = read_json_file(file("nodes.json"))[0]["port"].get<std::string>();
    EXPECT_TRUE(run(debian_avrdude.string() + " -q -q -C " + debian_avrdude_conf.string() + " -c stk500v2 -p m328pb -P " + port +
                    " -U flash:r:" + out.string() + ":r"));
    return read_bytes(out);
  }

  // Members are destroyed in reverse order: the back end goes first, then the simulator, and last
  // the workspace whose files both of them use.
  Workspace workspace_;
  std::unique_ptr<DeviceSimulator> device_;
  std::unique_ptr<Headless> app_;
};

TEST_F(Stocdebian_avrdude, ConnectingAndProbingTakeTheLinkAndTheToolsPlainOutput) {
  const json connected = call("connect_programmer", {{"deviceId", device_->device_id()}});
  ASSERT_EQ(connected["ok"], true) << connected;
  const json& device = connected["result"];
  EXPECT_EQ(device["state"], "connected");
  EXPECT_EQ(device["firmwareVersion"], "1.2.3");  // the application image over the direct link
  // The stock tool cannot deliver the vendor details, so the model stays null and both voltages
  // are reported as not writable, yet connecting still succeeds.
  EXPECT_TRUE(device["programmerModel"].is_null());
  EXPECT_EQ(device["targetVoltageWritable"], false);
  EXPECT_EQ(device["vppVoltageWritable"], false);
  // The limitation is carried in lastError of a successful reply. Just the opening is compared, as
  // the rest of the text is not the concern here.
  EXPECT_TRUE(device["lastError"].get<std::string>().starts_with("当前 AVRDUDE 是标准版本")) << device;

  const json probed = call("probe_programmer", {{"deviceId", device_->device_id()}});
  ASSERT_EQ(probed["ok"], true) << probed;
  // The probe adds what needs the target: its signature, and the part name that belongs to it.
  EXPECT_EQ(probed["result"]["targetSignature"], "0x1E 95 16");
  EXPECT_EQ(probed["result"]["targetName"], "m328pb");
  EXPECT_EQ(probed["result"]["targetVoltage"], 5.0);
}

TEST_F(Stocdebian_avrdude, InspectionGivesTheSectionsAvrObjcopyCutsOut) {
  const Bytes flash = read_bytes(file("flash.bin"));
  const Bytes eeprom = read_bytes(file("eeprom.bin"));
  const Bytes fuses = read_bytes(file("fuse.bin"));
  const Bytes lock = read_bytes(file("lock.bin"));
  // These checks tie the reference files to the firmware source: eight table bytes, then low, high
  // and extended fuse in that order. They are fatal because the fuses are indexed right below.
  ASSERT_EQ(eeprom.size(), 8U);
  ASSERT_EQ(fuses, (Bytes{0xE2, 0xD9, 0xF7}));
  ASSERT_EQ(lock, (Bytes{0xFF}));
  // The one fuse section of three bytes must come out as three regions of one byte each, for
  // example 0xD9 as "hfuse".
  const std::vector<std::pair<std::string, Bytes>> expected = {
      {"flash", flash},           {"eeprom", eeprom},         {"lfuse", Bytes{fuses[0]}},
      {"hfuse", Bytes{fuses[1]}}, {"efuse", Bytes{fuses[2]}}, {"lock", lock}};

  for (const std::string name : {"app.elf", "all.hex"}) {
    SCOPED_TRACE(name);
    const json reply = inspect_path(name, "auto");
    ASSERT_EQ(reply["ok"], true) << reply;
    const json& inspection = reply["result"];
    EXPECT_EQ(inspection["assignmentRequired"], false);
    // An equal count, together with finding each expected id below, leaves no room for an extra
    // region.
    ASSERT_EQ(inspection["regions"].size(), expected.size()) << inspection["regions"];
    for (const auto& [id, bytes] : expected) {
      const json* region = find_region(inspection, id);
      ASSERT_NE(region, nullptr) << id;
      EXPECT_EQ(data_of(*region), bytes) << id;
      // Addresses count from the start of the region's own memory: EEPROM data linked at 0x810000
      // is reported at 0.
      EXPECT_EQ((*region)["startAddress"], 0) << id;
    }
  }

  // The flash HEX alone could be meant for either memory; assigned, it is the flash.
  EXPECT_EQ(inspect_path("app.hex", "auto")["result"]["assignmentRequired"], true);
  const json hex = inspect_path("app.hex", "flash");
  ASSERT_EQ(hex["ok"], true) << hex;
  ASSERT_EQ(hex["result"]["regions"].size(), 1U);
  EXPECT_EQ(data_of(hex["result"]["regions"][0]), flash);

  const json eep = inspect_path("app.eep", "eeprom");
  ASSERT_EQ(eep["ok"], true) << eep;
  ASSERT_EQ(eep["result"]["regions"].size(), 1U);
  // The file's addresses start at 0 like those of a flash image, so the id has to come from the
  // assignment.
  EXPECT_EQ(eep["result"]["regions"][0]["id"], "eeprom");
  EXPECT_EQ(data_of(eep["result"]["regions"][0]), eeprom);

  // A raw image assigned to the EEPROM lands at its address 0.
  const json bin = inspect_path("eeprom.bin", "eeprom");
  ASSERT_EQ(bin["ok"], true) << bin;
  EXPECT_EQ(data_of(bin["result"]["regions"][0]), eeprom);
}

TEST_F(Stocdebian_avrdude, ProgramVerifyAndReadBackAgreeWithTheToolsOwnRead) {
  // The regions are wrapped in an object again because find_region looks them up under "regions".
  json inspection = json::object();
  inspection["regions"] = elf_regions();
  const json& regions = inspection["regions"];
  const json* flash_region = find_region(inspection, "flash");
  ASSERT_NE(flash_region, nullptr);
  const Bytes flash = data_of(*flash_region);

  // This call keeps the progress records next to the reply, so the closing message can be checked
  // too.
  const auto programmed = app_->call("program_target", firmware_request(regions));
  ASSERT_EQ(programmed.reply["ok"], true) << programmed.reply;
  EXPECT_EQ(programmed.records.back()["message"], "烧录与校验完成");

  const auto verified = app_->call("verify_target", firmware_request(regions));
  ASSERT_EQ(verified.reply["ok"], true) << verified.reply;

  const auto read = app_->call("read_target", {{"deviceId", device_->device_id()}, {"chipId", kChip},
                                               {"protocol", "ISP"}, {"regions", {"flash", "eeprom", "hfuse", "signature"}}});
  ASSERT_EQ(read.reply["ok"], true) << read.reply;
  const json& result = read.reply["result"];
  EXPECT_EQ(result["identity"]["value"], "0x1E 95 16");
  EXPECT_EQ(result["identity"]["matches"], true);
  // Here the regions are an object keyed by id, unlike the inspection's list, so find_region and
  // data_of's callers' pattern do not apply.
  const Bytes read_flash = *base64_decode(result["regions"]["flash"]["data"].get<std::string>());
  const Bytes direct = direct_flash_read();
  // The comparison runs in two steps: the firmware must be the start of what avrdude reads, and
  // that in turn the start of what the back end reads.
  ASSERT_GE(direct.size(), flash.size());
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), direct.begin()));
  // avrdude drops trailing 0xFF bytes when it saves flash to a file, so its read may be shorter
  // than the back end's.
  ASSERT_GE(read_flash.size(), direct.size());
  EXPECT_TRUE(std::equal(direct.begin(), direct.end(), read_flash.begin()));
  const Bytes read_eeprom = *base64_decode(result["regions"]["eeprom"]["data"].get<std::string>());
  // The read covers more than the firmware's table, so just the first eight bytes are compared.
  EXPECT_EQ(Bytes(read_eeprom.begin(), read_eeprom.begin() + 8), read_bytes(file("eeprom.bin")));
  EXPECT_EQ(*base64_decode(result["regions"]["hfuse"]["data"].get<std::string>()), (Bytes{0xD9}));

  // One byte changed: the tool's mismatch line names the address and both bytes.
  json changed = regions;
  for (auto& region : changed) {
    if (region["id"] != "flash") {
      // With the other regions switched off, a mismatch can come from the flash alone.
      region["enabled"] = false;
      continue;
    }
    Bytes bytes = data_of(region);
    // Flipping the lowest bit always gives a different value: 0x34 would become 0x35, and 0x35
    // would become 0x34.
    bytes[2] = static_cast<std::uint8_t>(bytes[2] ^ 0x01);
    region["data"] = base64_encode(bytes);
  }
  const auto mismatch = app_->call("verify_target", firmware_request(changed));
  ASSERT_EQ(mismatch.reply["ok"], false);
  char detail[64];
  // The device side is the byte programmed earlier and the input side the altered one, so a flash
  // byte 0x34 gives "device 0x34 != input 0x35 at addr 0x0002".
  std::snprintf(detail, sizeof detail, "device 0x%02x != input 0x%02x at addr 0x0002", flash[2], flash[2] ^ 0x01);
  EXPECT_NE(mismatch.reply["error"].get<std::string>().find(detail), std::string::npos) << mismatch.reply;
  EXPECT_NE(mismatch.reply["error"].get<std::string>().find("verification mismatch"), std::string::npos);
}

TEST_F(Stocdebian_avrdude, WhatOnlyTheVendorBuildDoesIsRefusedBeforeAnyToolRun) {
  // Taken before the refused requests, to show at the end that none of them altered the chip.
  const Bytes flash_before = workspace_.memory("flash");
  json supplied = firmware_request(elf_regions());
  supplied["power"] = {{"source", "programmer"}, {"targetVoltage", 3.3}};
  json held = firmware_request(elf_regions());
  held["power"] = {{"source", "external"}, {"resetAfterProgramming", "hold"}};
  json pelkb = firmware_request(json::array());
  pelkb["chipId"] = "pelk2f904";
  pelkb["protocol"] = "ICSP";
  // Each case pairs a request with the feature name expected in the middle of the refusal, so a
  // refusal for some other reason fails the test.
  const struct {
    std::string command;
    json request;
    std::string missing;
  } cases[] = {
      {"program_target", supplied, "power-source=programmer"},
      {"program_target", held, "reset-after=hold"},
      {"read_target",
       {{"deviceId", device_->device_id()}, {"chipId", "pelk2f904"}, {"protocol", "ICSP"}, {"regions", {"flash"}}},
       "PelkB ICP (stk500icsp)"},
      {"erase_target", pelkb, "PelkB ICP (stk500icsp)"},
      {"write_offline_task",
       {{"deviceId", device_->device_id()}, {"chipId", "pelk6f346b"}, {"itemId", "260908120000"},
        {"itemDesc", "stock"}, {"eraseBeforeWrite", true}, {"verifyAfterWrite", true}, {"regions", json::array()}},
       "workmode=2"},
  };
  // Exchanges made up to here are left out of the judgement below.
  const std::size_t exchanges_before = device_commands().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.missing);
    const auto outcome = app_->call(c.command, c.request);
    ASSERT_EQ(outcome.reply["ok"], false) << outcome.reply;
    EXPECT_EQ(outcome.reply["error"], kStockRefusalStart + c.missing + kStockRefusalEnd);
    // A refused run may still report earlier steps such as a supply check, but it must not get as
    // far as writing.
    for (const json& record : outcome.records) EXPECT_NE(record["stage"], "write") << record;
  }
  const json release = call("release_target", {{"deviceId", device_->device_id()}});
  EXPECT_EQ(release["error"], kStockRefusalStart + "release-target" + kStockRefusalEnd);
  const json packages = call("read_offline_packages", {{"deviceId", device_->device_id()}});
  EXPECT_EQ(packages["error"], kStockRefusalStart + "offline=info" + kStockRefusalEnd);
  EXPECT_EQ(workspace_.memory("flash"), flash_before) << "nothing reached the chip";
  // No tool talked to the programmer: the only exchanges are the external-supply checks'
  // VDD readings over the direct link (sign-on and GET_PARAMETER), never programming mode.
  const std::vector<std::string> commands = device_commands();
  // Without new exchanges the loop below would have nothing to check and would pass by itself.
  EXPECT_GT(commands.size(), exchanges_before) << "the external supply was checked";
  for (std::size_t i = exchanges_before; i < commands.size(); ++i) {
    EXPECT_TRUE(commands[i] == "01" || commands[i] == "03") << commands[i];
  }
}

}  // namespace
}  // namespace pelk
