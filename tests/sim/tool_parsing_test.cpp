// The simulator's own parsers: command line, "-U" items, Intel HEX, immediate values,
// definition files.

#include <gtest/gtest.h>

#include "config_files.hpp"
#include "intel_hex.hpp"
#include "memory_files.hpp"
#include "tool_args.hpp"

namespace pelk::sim::tool {
namespace {

TEST(ToolSimMemoryItem, SplitsMemoryOperationFileAndFormat) {
  struct Case {
    const char* text;
    const char* memory;
    char op;
    const char* file;
    char format;
  };
  // The drive letter cases make sure that the colon in "C:/" is not taken for a separator. The
  // last two leave the format out: a write then gets 'a' and a read gets 'r'.
  for (const auto& c : {Case{"flash:r:/tmp/x/flash.bin:r", "flash", 'r', "/tmp/x/flash.bin", 'r'},
                        Case{"flash:r:C:/Temp/x/flash.bin:r", "flash", 'r', "C:/Temp/x/flash.bin", 'r'},
                        Case{"hfuse:w:0xD9:m", "hfuse", 'w', "0xD9", 'm'},
                        Case{"eeprom:v:/a/b.hex:i", "eeprom", 'v', "/a/b.hex", 'i'},
                        Case{"flash:w:C:/fw.hex", "flash", 'w', "C:/fw.hex", 'a'},
                        Case{"flash:r:out.bin", "flash", 'r', "out.bin", 'r'}}) {
    auto item = parse_memory_item(c.text);
    ASSERT_TRUE(item.ok()) << c.text << ": " << item.error();
    EXPECT_EQ(item->memory, c.memory) << c.text;
    EXPECT_EQ(item->op, c.op) << c.text;
    EXPECT_EQ(item->file, c.file) << c.text;
    EXPECT_EQ(item->format, c.format) << c.text;
  }
  // In order: no operation, empty memory name, unknown operation, empty file name, unknown format
  // letter, and an operation of two letters.
  for (const char* bad : {"flash", ":r:x:r", "flash:x:f:r", "flash:r:", "flash:w:f:z", "flash:rw:f"}) {
    EXPECT_FALSE(parse_memory_item(bad).ok()) << bad;
  }
}

TEST(ToolSimArgs, ReadsOptionsTheWayGetoptDoes) {
  // Mixes values attached to their option (-Pavrdoper), values given separately, and repeated
  // flags: "-vvv" plus "-v" makes verbosity 4, "-qq" makes quell 2.
  auto a = parse_tool_args({"-C", "/r/avrdude.conf", "-c", "stk500icsp", "-p", "PIC16F886", "-Pavrdoper", "-vvv", "-v",
                            "-C", "+/r/tarnwick.conf", "-B", "4", "-x", "vtarg=5.70", "-F", "-e", "-U",
                            "flash:w:/t/flash.hex:i", "-T", "dump flash", "-qq", "-s"});
  ASSERT_TRUE(a.ok()) << a.error();
  // Both files are kept in command line order, and the leading "+" stays part of the name.
  EXPECT_EQ(a->configs, (std::vector<std::string>{"/r/avrdude.conf", "+/r/tarnwick.conf"}));
  EXPECT_EQ(a->port, "avrdoper");
  EXPECT_EQ(a->verbosity, 4);
  EXPECT_EQ(a->quell, 2);
  EXPECT_EQ(a->bitclock, "4");
  EXPECT_TRUE(a->force && a->erase);
  // "-U" and "-T" share one list in the order given, so each entry holds either a memory item or a
  // terminal command.
  ASSERT_EQ(a->actions.size(), 2U);
  EXPECT_EQ(a->actions[0].memory->file, "/t/flash.hex");
  EXPECT_EQ(a->actions[1].terminal, "dump flash");
  EXPECT_EQ(a->ignored, std::vector<std::string>{"-s"});

  // In order: unknown option, missing value, stray positional argument, long option, and a "-U"
  // item that does not parse.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"-z"}, {"-p"}, {"stray"}, {"--bogus"}, {"-U", "flash"}}) {
    EXPECT_FALSE(parse_tool_args(bad).ok()) << bad.front();
  }
}

TEST(ToolSimIntelHex, ReadsRecordsAndRefusesMalformedOnes) {
  // The first record sets the upper half to 0x01F0 and the second starts at 0xFFFF, so its two
  // bytes belong at 0x01F0FFFF and 0x01F10000. The carry goes into the upper half instead of
  // wrapping back to 0x01F00000.
  auto pairs = parse_intel_hex(":0200000401F009\n:02FFFF00AABB9B\n:00000001FF\n:0100000011EE\n");
  ASSERT_TRUE(pairs.ok()) << pairs.error();
  ASSERT_EQ(pairs->size(), 2U) << "data after the end record is not read";
  EXPECT_EQ((*pairs)[0], (std::pair<std::uint64_t, std::uint8_t>{0x01F0FFFF, 0xAA}));
  EXPECT_EQ((*pairs)[1].first, 0x01F10000U) << "a record runs on past 64 KiB";

  struct Bad {
    const char* text;
    const char* error;
  };
  // The last two texts carry correct checksums, so the length and the record type are the sole
  // reasons to refuse them: 03+11 gives EC, and 01+06+04 gives F5. The third has an odd number of
  // digits.
  for (const auto& c : {Bad{"0100000011EE\n", "invalid record at line 1"},
                        Bad{":0100000011EF\n", "checksum mismatch at line 1"},
                        Bad{":02000000110\n", "invalid record"},
                        Bad{":0100000G11EE\n", "invalid hexadecimal digit"},
                        Bad{":020000001122CB\n:0300000011EC\n", "record length mismatch at line 2"},
                        Bad{":0100000604F5\n", "unknown record type"}}) {
    auto parsed = parse_intel_hex(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.text << " → " << parsed.error();
  }
}

TEST(ToolSimIntelHex, WriterRoundTripsAcross64KiB) {
  std::vector<std::uint8_t> bytes(40);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  // Starting at 0xFFF0, 16 of the 40 bytes fit below 64 KiB and 24 lie beyond, so the writer must
  // emit a record that sets the upper address half to 1.
  const auto text = write_intel_hex(bytes, 0xFFF0);
  EXPECT_NE(text.find(":020000040001F9\n"), std::string::npos) << text;
  auto pairs = parse_intel_hex(text);
  ASSERT_TRUE(pairs.ok());
  ASSERT_EQ(pairs->size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ((*pairs)[i], (std::pair<std::uint64_t, std::uint8_t>{0xFFF0 + i, bytes[i]}));
  }
}

TEST(ToolSimImmediate, ValuesAreLittleEndianAndAtLeastOneLocationWide) {
  // The second argument is the width of one location in bytes, and short values are padded with
  // zero high bytes: 0x84 at width 2 gives 84 00.
  EXPECT_EQ(*parse_immediate("0xD9", 1), (std::vector<std::uint8_t>{0xD9}));
  EXPECT_EQ(*parse_immediate("0x3FFF", 2), (std::vector<std::uint8_t>{0xFF, 0x3F}));
  EXPECT_EQ(*parse_immediate("0x84", 2), (std::vector<std::uint8_t>{0x84, 0x00}));
  // Values may be separated by commas or spaces, and the prefix picks the base: 010 is octal 8 and
  // 0b11 is binary 3.
  EXPECT_EQ(*parse_immediate("1, 0x2 010 0b11", 1), (std::vector<std::uint8_t>{1, 2, 8, 3}));
  EXPECT_EQ(*parse_immediate("0x0", 1), (std::vector<std::uint8_t>{0}));
  for (const char* bad : {"", "zz", "0x", "12abc"}) EXPECT_FALSE(parse_immediate(bad, 1).ok()) << bad;
}

TEST(ToolSimConfParts, ReadsIdsSignaturesAndDeviceIndexes) {
  ConfParts conf;
  conf.add_text(
      "programmer\n  id = \"stk500v2\";\n;\n"
      "part\n    desc = \"ATmega328PB\";\n    id = \"m328pb\";\n    signature = 0x1e 0x95 0x16;\n"
      "    memory \"flash\"\n        size = 32768;\n    ;\n;\n"
      "part\n  # [xml idx 25]\n  id = \"PIC16F886\";\n;\n"
      "part\n  # [xml idx x]\n  id = \"PIC16F887\";\n;\n",
      "test.conf");
  // The lookup matches the description without regard to case; the part's id is the different
  // "m328pb".
  const auto* avr = conf.find("ATMEGA328PB");
  ASSERT_NE(avr, nullptr);
  EXPECT_EQ(avr->id, "m328pb");
  EXPECT_EQ(conf.find_by_signature({0x1E, 0x95, 0x16}), avr);
  ASSERT_NE(conf.find("pic16f886"), nullptr);
  EXPECT_EQ(conf.find("pic16f886")->xml_index, 25U);
  // An index comment without a number leaves the index empty, but the part itself is still listed.
  EXPECT_FALSE(conf.find("PIC16F887")->xml_index.has_value());
  EXPECT_EQ(conf.find("stk500v2"), nullptr) << "programmers are not parts";
}

}  // namespace
}  // namespace pelk::sim::tool
