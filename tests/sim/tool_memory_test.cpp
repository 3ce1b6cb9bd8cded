// "-U" reads, writes and verifies against the simulated chip.

#include <algorithm>
#include <tuple>

#include "support/intel_hex_text.hpp"
#include "tool_sim_fixture.hpp"

namespace pelk::sim::test {
namespace {

using testing_support::intel_hex_record;

// A minimal 32-bit little-endian ELF file with one PT_LOAD segment per (load address, bytes).
std::string elf_file(const std::vector<std::pair<std::uint32_t, Bytes>>& segments) {
  // The ELF header takes 52 bytes and each program header 32, so segment data starts right behind
  // the header table: at 84 for one segment, at 148 for three. Bytes that are not set below stay
  // zero.
  std::string out(52 + 32 * segments.size(), '\0');
  // Stores the low `width` bytes of `v`, lowest first, whatever the host's byte order: 32 with
  // width 2 becomes 20 00.
  const auto put = [&](std::size_t at, std::uint32_t v, int width) {
    for (int k = 0; k < width; ++k) out[at + k] = static_cast<char>(v >> (8 * k));
  };
  // The literal is split because E is a hexadecimal digit: in one piece, the escape would swallow
  // it and no longer mean 0x7F.
  out.replace(0, 4, "\x7F" "ELF");
  out[4] = 1;  // 32-bit
  out[5] = 1;  // little-endian
  put(28, 52, 4);                                        // e_phoff
  put(42, 32, 2);                                        // e_phentsize
  put(44, static_cast<std::uint32_t>(segments.size()), 2);  // e_phnum
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::size_t ph = 52 + 32 * i;
    put(ph, 1, 4);  // PT_LOAD
    // The file offset of this segment's bytes is the current end of the file, so it must be taken
    // before the append below moves that end. With three segments the first lies at 148; if it
    // holds two bytes, the second lies at 150.
    put(ph + 4, static_cast<std::uint32_t>(out.size()), 4);
    // The load address goes into both the virtual and the physical address field, so a loader
    // finds the same place whichever one it uses.
    put(ph + 8, segments[i].first, 4);
    put(ph + 12, segments[i].first, 4);
    put(ph + 16, static_cast<std::uint32_t>(segments[i].second.size()), 4);
    out.append(segments[i].second.begin(), segments[i].second.end());
  }
  return out;
}

using ToolSimMemory = ToolSimTest;

TEST_F(ToolSimMemory, RawReadsHoldEachRegionAsTheChipStoresIt) {
  // One run reads all seven regions, so this also covers several "-U" items on one command line,
  // each with its own output file.
  const std::vector<std::string> regions{"flash", "eeprom", "signature", "efuse", "hfuse", "lfuse", "lock"};
  std::vector<std::string> more{"-n"};
  for (const auto& r : regions) {
    more.push_back("-U");
    more.push_back(r + ":r:" + path(r + ".bin") + ":r");
  }
  const auto done = run(avr(more));
  ASSERT_EQ(done.exit_code, 0) << done.err;
  // The expected bytes come from the state file through region(), not from the tool, so the two
  // sides of the comparison are obtained independently.
  for (const auto& r : regions) EXPECT_EQ(read_bytes(path(r + ".bin")), region(r)) << r;
  EXPECT_EQ(read_bytes(path("signature.bin")), (Bytes{0x1E, 0x95, 0x16}));
  EXPECT_EQ(read_bytes(path("flash.bin")).size(), 32768U);
  // Markers the back end tracks regions by, and CR-terminated bar chunks ending with LF.
  EXPECT_NE(done.err.find("avrdude: processing -U eeprom:r:" + path("eeprom.bin") + ":r\n"), std::string::npos);
  EXPECT_NE(done.err.find("Reading eeprom memory ..."), std::string::npos);
  EXPECT_NE(done.err.find("| 50% "), std::string::npos);
  EXPECT_NE(done.err.find("s\rReading | "), std::string::npos);
  EXPECT_NE(done.err.find("| 100% "), std::string::npos);
}

TEST_F(ToolSimMemory, DefaultFlashIsAPatternWithAnErasedTail) {
  const auto flash = region("flash");
  ASSERT_EQ(flash.size(), 32768U);
  // Of the first 1024 bytes more than 1000 must differ from 0xFF, which leaves room for up to 23
  // pattern bytes that happen to equal the erased value.
  EXPECT_GT(std::count_if(flash.begin(), flash.begin() + 1024, [](auto b) { return b != 0xFF; }), 1000);
  // Other tests lean on this tail: trimming has something to drop only while the default flash
  // ends in 0xFF.
  EXPECT_TRUE(std::all_of(flash.end() - 4096, flash.end(), [](auto b) { return b == 0xFF; }));
}

TEST_F(ToolSimMemory, TrimKnobDropsTrailingErasedFlashUnlessKeptWithA) {
  const auto full = region("flash");
  // The expected file is worked out here from the full contents. Popping from the back stops at
  // the last programmed byte, so 0xFF bytes further inside are kept.
  auto trimmed = full;
  while (!trimmed.empty() && trimmed.back() == 0xFF) trimmed.pop_back();
  // Without an erased tail the trimmed and untrimmed reads would be equal and the checks below
  // would prove nothing.
  ASSERT_LT(trimmed.size(), full.size());

  ASSERT_EQ(run(avr({"-n", "-U", "flash:r:" + path("t.bin") + ":r"}), {{"trimTrailingFf", true}}).exit_code, 0);
  EXPECT_EQ(read_bytes(path("t.bin")), trimmed);
  ASSERT_EQ(run(avr({"-n", "-A", "-U", "flash:r:" + path("a.bin") + ":r"}), {{"trimTrailingFf", true}}).exit_code, 0);
  EXPECT_EQ(read_bytes(path("a.bin")), full);
  ASSERT_EQ(run(avr({"-n", "-U", "eeprom:r:" + path("e.bin") + ":r"}), {{"trimTrailingFf", true}}).exit_code, 0);
  EXPECT_EQ(read_bytes(path("e.bin")).size(), 1024U) << "only flash is trimmed";
}

TEST_F(ToolSimMemory, PicConfigAreaIsTheConfigWordsBackToBack) {
  // Seating comes first because it replaces the whole chip with the part's defaults; config words
  // set before it would be lost.
  seat("PIC16F886");
  change_state([](SimState& s) {
    s.chip.memories["config1"] = {0x84, 0x3F};
    s.chip.memories["config2"] = {0xFF, 0x07};
  });
  const auto done = run(pic({"-F", "-n", "-U", "config:r:" + path("config.bin") + ":r"}));
  ASSERT_EQ(done.exit_code, 0) << done.err;
  // Each word is stored low byte first, so 0x3F84 reads as 84 3F, and config2 follows at offset 2
  // without a gap.
  EXPECT_EQ(read_bytes(path("config.bin")), (Bytes{0x84, 0x3F, 0xFF, 0x07}));

  // Writing the area from a HEX file with area-relative addresses changes config2 only.
  write_text(path("config.hex"), intel_hex_record(2, {0x00, 0x07}) + ":00000001FF\n");
  // The record starts at area address 2, the first byte of config2, since config1 takes addresses
  // 0 and 1. The file says nothing about config1, so that word must keep its value.
  const auto wrote = run(pic({"-F", "-U", "config:w:" + path("config.hex") + ":i"}));
  ASSERT_EQ(wrote.exit_code, 0) << wrote.err;
  EXPECT_EQ(region("config1"), (Bytes{0x84, 0x3F}));
  EXPECT_EQ(region("config2"), (Bytes{0x00, 0x07}));
}

// One write scenario: `format` is the letter that ends the "-U" item, and the test body picks the
// kind of source from it ("m" a value on the command line, "i" a HEX file, otherwise a raw file).
struct WriteCase {
  const char* name;
  const char* memory;
  const char* format;
  // Goes into the HEX record as a 16-bit address, so it must stay below 0x10000. Raw and immediate
  // sources carry no address, so their cases need 0 here for the stored bytes to be looked up in
  // the right place.
  std::uint64_t offset;
  Bytes data;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of a dump of the struct's bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }


class ToolSimWrite : public ToolSimTest, public ::testing::WithParamInterface<WriteCase> {};

// Takes each case through one cycle: write after an erase, compare the stored bytes, verify in a
// second run, then alter the chip and expect the same verify to fail.
TEST_P(ToolSimWrite, WrittenBytesReadBackAndVerify) {
  const auto& c = GetParam();
  std::string source;
  if (std::string(c.format) == "m") {
    char text[16];
    // An immediate item is built from the first data byte alone, so an "m" case must hold exactly
    // one byte; 0xD1 gives the text "0xD1".
    std::snprintf(text, sizeof text, "0x%X", c.data[0]);
    source = text;
  } else if (std::string(c.format) == "i") {
    source = path("in.hex");
    write_text(source, intel_hex_record(static_cast<std::uint16_t>(c.offset), c.data) + ":00000001FF\n");
  } else {
    source = path("in.bin");
    write_bytes(source, c.data);
  }
  const std::string item = std::string(c.memory) + ":w:" + source + ":" + c.format;
  // The erase matters for flash, where a write can clear bits but not set them. There is no "-V",
  // so the write run also verifies, which the next check looks for.
  const auto wrote = run(avr({"-e", "-U", item}));
  ASSERT_EQ(wrote.exit_code, 0) << wrote.err;
  EXPECT_NE(wrote.err.find("bytes of " + std::string(c.memory) + " verified"), std::string::npos);

  const auto stored = region(c.memory);
  // Compares just the slice that was written; for FlashHex that is 0x120 up to and including
  // 0x124.
  EXPECT_EQ(Bytes(stored.begin() + static_cast<long>(c.offset), stored.begin() + static_cast<long>(c.offset + c.data.size())), c.data);

  const std::string verify = std::string(c.memory) + ":v:" + source + ":" + c.format;
  EXPECT_EQ(run(avr({"-U", verify})).exit_code, 0);
  // The same file no longer matches once the chip changes under it.
  change_state([&](SimState& s) { s.chip.memories[c.memory][c.offset] ^= 0x01; });
  // Flipping bit 0 with XOR changes the byte whatever it was, for FlashHex from 0x0C to 0x0D, so
  // the verify cannot pass by chance.
  const auto mismatch = run(avr({"-U", verify}));
  EXPECT_EQ(mismatch.exit_code, 1);
  EXPECT_NE(mismatch.err.find("verification error, first mismatch at byte"), std::string::npos) << mismatch.err;
}

// The last argument names each instance after its case, as in
// Formats/ToolSimWrite.WrittenBytesReadBackAndVerify/FlashHex. GoogleTest wants these names unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, ToolSimWrite,
    ::testing::Values(WriteCase{"FlashHex", "flash", "i", 0x120, {0x0C, 0x94, 0x5C, 0x00, 0x11}},
                      WriteCase{"FlashRaw", "flash", "r", 0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
                      WriteCase{"EepromHex", "eeprom", "i", 0x10, {0xAA, 0x55}},
                      WriteCase{"FuseImmediate", "hfuse", "m", 0, {0xD1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolSimMemory, AddressBeyondTheMemoryIsRefused) {
  // The first record sets the upper address half to 1, which puts the single data byte at 0x10000,
  // far past the 1024 bytes of EEPROM.
  write_text(path("far.hex"), ":020000040001F9\n" + intel_hex_record(0, {0x01}) + ":00000001FF\n");
  const auto done = run(avr({"-U", "eeprom:w:" + path("far.hex") + ":i"}));
  EXPECT_EQ(done.exit_code, 1);
  EXPECT_NE(done.err.find("out of range for eeprom memory"), std::string::npos) << done.err;
}

TEST_F(ToolSimMemory, CorruptHexIsRefusedWithItsLine) {
  // The second record's bytes add up to 0x15, so its checksum would have to be EB, not 0B. A sound
  // record stands before it so that the reported line number must be counted.
  write_text(path("bad.hex"), intel_hex_record(0, {0x01, 0x02}) + ":0200100001020B\n:00000001FF\n");
  const auto done = run(avr({"-U", "flash:w:" + path("bad.hex") + ":i"}));
  EXPECT_EQ(done.exit_code, 1);
  EXPECT_NE(done.err.find("checksum mismatch at line 2"), std::string::npos) << done.err;
}

TEST_F(ToolSimMemory, VerifyMismatchKnobFailsAtItsAddress) {
  const auto flash = region("flash");
  // The file is a copy of the chip's own first 64 bytes, so a plain verify would match and any
  // failure comes from the knob.
  write_bytes(path("same.bin"), Bytes(flash.begin(), flash.begin() + 64));
  const auto done = run(avr({"-U", "flash:v:" + path("same.bin") + ":r"}), {{"verifyMismatchAt", 16}});
  EXPECT_EQ(done.exit_code, 1);
  EXPECT_NE(done.err.find("first mismatch at byte 0x0010"), std::string::npos) << done.err;
  // The same knob aimed at the EEPROM leaves a flash verify alone.
  EXPECT_EQ(run(avr({"-U", "flash:v:" + path("same.bin") + ":r"}), {{"verifyMismatchAt", 16}, {"verifyMismatchMemory", "eeprom"}})
                .exit_code,
            0);
}

TEST_F(ToolSimMemory, WriteFailureMidwayKeepsWhatWasWritten) {
  write_bytes(path("zeros.bin"), Bytes(1000, 0x00));
  // Half of 1000 bytes is 500. The erase sets the rest of the flash to 0xFF, so the place where
  // writing stopped can be seen in the stored bytes.
  const auto done = run(avr({"-e", "-U", "flash:w:" + path("zeros.bin") + ":r"}),
                        {{"writeFailure", "flash"}, {"writeFailureAtPercent", 50}});
  EXPECT_EQ(done.exit_code, 1);
  EXPECT_NE(done.err.find("failed to write flash memory"), std::string::npos) << done.err;
  // The progress bar must not run on past the point of failure.
  EXPECT_EQ(done.err.find("| 60% "), std::string::npos);
  const auto flash = region("flash");
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 500, [](auto b) { return b == 0x00; }));
  EXPECT_TRUE(std::all_of(flash.begin() + 500, flash.end(), [](auto b) { return b == 0xFF; }));
}

TEST_F(ToolSimMemory, FlashWrittenWithoutEraseOnlyLosesBits) {
  const auto before = region("flash");
  write_bytes(path("f0.bin"), Bytes(4, 0xF0));
  // "-D" leaves out the erase that a flash write otherwise brings along. "-V" is needed because
  // the cells end up as old AND new, which need not equal the file: an old 0x5A becomes 0x50, not
  // 0xF0.
  const auto done = run(avr({"-D", "-V", "-U", "flash:w:" + path("f0.bin") + ":r"}));
  ASSERT_EQ(done.exit_code, 0) << done.err;
  const auto after = region("flash");
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i] & 0xF0) << i;
  EXPECT_EQ(done.err.find("erasing chip"), std::string::npos);
}

TEST_F(ToolSimMemory, WritingFlashErasesFirstUnlessD) {
  const auto eeprom = region("eeprom");
  write_bytes(path("one.bin"), Bytes{0x12});
  const auto done = run(avr({"-U", "flash:w:" + path("one.bin") + ":r"}));
  ASSERT_EQ(done.exit_code, 0) << done.err;
  EXPECT_NE(done.err.find("an erase cycle will be performed"), std::string::npos);
  const auto flash = region("flash");
  EXPECT_EQ(flash[0], 0x12);
  // The file covers one byte, so 0xFF everywhere behind it shows that the whole flash was erased
  // and not just the written part.
  EXPECT_TRUE(std::all_of(flash.begin() + 1, flash.end(), [](auto b) { return b == 0xFF; }));
  EXPECT_NE(region("eeprom"), eeprom) << "a chip erase clears the EEPROM while EESAVE is unprogrammed";
}

TEST_F(ToolSimMemory, NoWriteModeChangesNothing) {
  const auto before = state();
  write_bytes(path("z.bin"), Bytes(16, 0x00));
  // Erase, flash write and fuse write are all requested, and the run must still succeed while the
  // stored memories stay equal to the earlier snapshot.
  const auto done = run(avr({"-n", "-e", "-U", "flash:w:" + path("z.bin") + ":r", "-U", "lfuse:w:0xFF:m"}));
  ASSERT_EQ(done.exit_code, 0) << done.err;
  EXPECT_EQ(state().chip.memories, before.chip.memories);
}

TEST_F(ToolSimMemory, DryrunConvertsOnlyTheMemoryTheFileHolds) {
  const auto before = state();
  // Combined AVR space: EEPROM bytes at 0x810000, nothing for flash.
  write_text(path("eep.hex"), ":02000004008179\n" + intel_hex_record(0, {0x11, 0x22}) + ":00000001FF\n");
  // Both "-U" items share one run, so the second reads back what the first left in the dryrun
  // programmer's memory.
  const auto eeprom = run({"-C", conf(), "-c", "dryrun", "-p", "atmega328p", "-V", "-U",
                           "eeprom:w:" + path("eep.hex") + ":i", "-U", "eeprom:r:" + path("eeprom.bin") + ":r"});
  ASSERT_EQ(eeprom.exit_code, 0) << eeprom.err;
  // Address 0x810000 is EEPROM offset 0, so the two file bytes land at the start and the remaining
  // 1022 read as erased.
  Bytes expected(1024, 0xFF);
  expected[0] = 0x11;
  expected[1] = 0x22;
  EXPECT_EQ(read_bytes(path("eeprom.bin")), expected);

  const auto flash = run({"-C", conf(), "-c", "dryrun", "-p", "atmega328p", "-V", "-U",
                          "flash:w:" + path("eep.hex") + ":i", "-U", "flash:r:" + path("flash.bin") + ":r"});
  EXPECT_NE(flash.exit_code, 0);
  // The failed write ends the run before the read item, so no output file appears.
  EXPECT_FALSE(std::filesystem::exists(path("flash.bin")));
  EXPECT_EQ(state().chip.memories, before.chip.memories) << "dryrun leaves the seated chip alone";
}

TEST_F(ToolSimMemory, ElfSegmentsLoadAtTheirAvrAddresses) {
  // The three segments aim at flash 0x10, EEPROM offset 2 (0x810000 + 2) and the fuse at 0x820000
  // + 1, which is hfuse. Fuse offset 0, lfuse, is left out on purpose for the last check.
  write_text(path("fw.elf"), elf_file({{0x000010, {0xDE, 0xAD}}, {0x810002, {0x42}}, {0x820001, {0xD9}}}));
  for (const auto& [memory, offset, value] : {std::tuple<std::string, std::size_t, std::uint8_t>{"flash", 0x10, 0xDE},
                                              {"eeprom", 2, 0x42},
                                              {"hfuse", 0, 0xD9}}) {
    const auto done = run({"-C", conf(), "-c", "dryrun", "-p", "m328pb", "-V", "-U", memory + ":w:" + path("fw.elf") + ":e",
                           "-U", memory + ":r:" + path(memory + ".bin") + ":r"});
    ASSERT_EQ(done.exit_code, 0) << memory << "\n" << done.err;
    // at() throws if the output is shorter than expected, where operator[] would read out of
    // bounds.
    EXPECT_EQ(read_bytes(path(memory + ".bin")).at(offset), value) << memory;
  }
  const auto lfuse = run({"-C", conf(), "-c", "dryrun", "-p", "m328pb", "-V", "-U", "lfuse:w:" + path("fw.elf") + ":e"});
  EXPECT_NE(lfuse.exit_code, 0) << "the file holds nothing for lfuse";
}

TEST_F(ToolSimMemory, TerminalDumpAnswersOnStandardOutput) {
  const auto done = run(avr({"-T", "dump eeprom 0 16"}));
  ASSERT_EQ(done.exit_code, 0) << done.err;
  // The dump must arrive on standard output, not among the messages on standard error. Address and
  // first four bytes are enough to tell that the default EEPROM was dumped from offset 0.
  EXPECT_NE(done.out.find("0000  5a 4b 78 69"), std::string::npos) << done.out;
}

}  // namespace
}  // namespace pelk::sim::test
