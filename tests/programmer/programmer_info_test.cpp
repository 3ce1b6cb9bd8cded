// The information parser's labels and overrides, the labelled numbers, the firmware version
// text and the programmer identity rule.

#include "programmer/programmer_info.hpp"

#include <gtest/gtest.h>

namespace pelk {
namespace {

// Feeds tool output and short texts to the parsers and compares the fields, numbers and identities
// they return. The first test reads a complete output; the parameterised ones then give a line or
// two each and compare the whole result, which also proves that the other fields stay absent. The
// last tests call the helpers for numbers, version text and identities directly. An absent value
// and an empty one count as different results throughout.
TEST(ProgrammerInfo, ReadsAFullAppinfoOutput) {
  // The lines mix CRLF and LF endings, and one has a blank before its end, so the values below
  // also show that line ends and outer blanks are cut off.
  const std::string output =
      "avrdude: Version 7.1\r\n"
      "         PELK controller FW   : stm32, 2.1.0\r\n"
      "         PELK application image : APP 01.04.000-rc1\n"
      "         ZORVIK USB serial      : zorvik-0123456789ABCDEF01234567 \n"
      "         PELK programmer model : PP-200\n"
      "         Vtarget               : 5.0 V\n"
      "         Varef                : 12.00 V\n"
      "\n"
      "avrdude: Device signature = 0x1e9516 (probably m328pb)\n";
  const ProgrammerInfo info = parse_programmer_info(output);
  // The controller line reads "stm32, 2.1.0"; only the part after the comma is the version.
  EXPECT_EQ(info.firmware_version, "2.1.0");
  // "APP 01.04.000-rc1" loses its prefix, its leading zeros and its suffix, which leaves 1.4.0.
  EXPECT_EQ(info.application_version, "1.4.0");
  // The serial keeps the case it was printed in; only the blank after it goes.
  EXPECT_EQ(info.usb_serial, "zorvik-0123456789ABCDEF01234567");
  EXPECT_EQ(info.programmer_model, "PP-200");
  EXPECT_EQ(info.target_voltage, 5.0f);
  EXPECT_EQ(info.varef, 12.0f);
  // The six digits 1e9516 are put in upper case and split into pairs behind a single 0x.
  EXPECT_EQ(info.signature, "0x1E 95 16");
  // The text between the brackets is taken whole, including the word "probably".
  EXPECT_EQ(info.part_name, "probably m328pb");
}

// One output text with the complete result it must give. The text in what is printed only on
// failure, to tell the cases apart.
struct LinesCase {
  const char* what;
  std::string output;
  ProgrammerInfo expected;
};

class ParseLines : public testing::TestWithParam<LinesCase> {};

TEST_P(ParseLines, GivesTheFields) { EXPECT_EQ(parse_programmer_info(GetParam().output), GetParam().expected) << GetParam().what; }

// Sets a single field through a pointer to member and leaves the rest as default-built, so a case
// states just the field its line should fill.
ProgrammerInfo with(auto member, auto value) {
  ProgrammerInfo info;
  info.*member = value;
  return info;
}

// Lines are read in turn and a later one can undo an earlier one: "a, b" gives b, then "c," has
// nothing after its comma and clears the version again. A malformed signature behaves differently
// and leaves the earlier value in place.
INSTANTIATE_TEST_SUITE_P(
    Rules, ParseLines,
    testing::Values(
        LinesCase{"a later controller line ending in a comma clears the version",
                  "PELK controller FW   : a, b\nPELK controller FW   : c,\n", ProgrammerInfo{}},
        LinesCase{"controller line without comma", "PELK controller FW   :  1.2 ",
                  with(&ProgrammerInfo::firmware_version, std::string("1.2"))},
        LinesCase{"unbranded FW version label keeps an empty value", "FW version controller :   ",
                  with(&ProgrammerInfo::firmware_version, std::string(""))},
        LinesCase{"a brand label needs its brand word", "controller FW   : 1.0\nUSB serial      : s", ProgrammerInfo{}},
        LinesCase{"PELK is tried before ZORVIK", "ZORVIK USB serial      : z PELK USB serial      : p",
                  with(&ProgrammerInfo::usb_serial, std::string("p"))},
        LinesCase{"bad application version clears it",
                  "PELK application image : 1.2.3\nPELK application image : 1.2", ProgrammerInfo{}},
        LinesCase{"Vtarget that is no number is absent", "Vtarget               : n/a V", ProgrammerInfo{}},
        LinesCase{"Vtarget with several trailing V", "Vtarget               : 3.3VV",
                  with(&ProgrammerInfo::target_voltage, 3.3f)},
        LinesCase{"Varef with fifteen spaces", "Varef               := 9.5v",
                  with(&ProgrammerInfo::varef, 9.5f)},
        LinesCase{"signature as three pairs leaves the part name alone",
                  "AVR part              : ATmega328PB\nDevice signature = 1E 95 16",
                  [] {
                    ProgrammerInfo info;
                    // Comes from the "AVR part" line. The signature line has no bracketed name, so
                    // it must not clear this one.
                    info.part_name = "ATmega328PB";
                    info.signature = "0x1E 95 16";
                    return info;
                  }()},
        LinesCase{"five digits leave the signature unchanged",
                  "Device signature = 0x1e9516\nDevice signature = 0x1e951", with(&ProgrammerInfo::signature, std::string("0x1E 95 16"))},
        LinesCase{"an empty bracketed name counts", "Device signature = 0X1E9516 ())",
                  [] {
                    ProgrammerInfo info;
                    info.signature = "0x1E 95 16";
                    // Brackets with nothing between them give an empty name, which is not the same
                    // as no name.
                    info.part_name = "";
                    return info;
                  }()},
        LinesCase{"model labels of both kinds, last wins",
                  "PELK programmer model : A\nProgrammer model      : B", with(&ProgrammerInfo::programmer_model, std::string("B"))},
        LinesCase{"labels are matched with their exact spacing", "Vtarget : 5.0 V\nAVR part : m8", ProgrammerInfo{}}));

// Separators before the number are skipped and whatever follows it is ignored: "=:\t4.9 V extra"
// gives 4.9. The texts "inf" and "nan" are refused although common float parsers accept them, so a
// result is always a finite reading in these cases.
TEST(ProgrammerInfo, LabelledNumbers) {
  const std::vector<std::pair<std::string, std::optional<float>>> cases{
      {": 4.9 V", 4.9f}, {"= 4.9V", 4.9f}, {"  4.9v", 4.9f}, {"4.9,", 4.9f}, {"=:\t4.9 V extra", 4.9f},
      {"V", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt}, {"nan V", std::nullopt},
      {";12.5;", 12.5f}, {"+1e1", 10.0f}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_labelled_number(text), value) << '"' << text << '"';
}

// Exactly three numeric parts are required. The prefix is accepted as "APP" or "app" but not as
// "App", and a sign or a blank inside the numbers makes the whole text invalid instead of being
// skipped.
TEST(ProgrammerInfo, FirmwareVersionText) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"1.4.0", "1.4.0"}, {" APP 01.04.000-rc ", "1.4.0"}, {"app1.2.3", "1.2.3"}, {"App 1.2.3", std::nullopt},
      {"1.2", std::nullopt}, {"1.2.3.4", std::nullopt}, {"1..3", std::nullopt}, {"1.2.x", std::nullopt},
      {"1.2.-3", std::nullopt}, {"", std::nullopt}, {"1. 2.3", std::nullopt}};
  for (const auto& [text, version] : cases) EXPECT_EQ(parse_firmware_version_text(text), version) << text;
}

// An identity is a brand word, a hyphen and exactly 24 hexadecimal digits. The key that comes back
// is the digits alone, without the brand.
TEST(ProgrammerIdentity, KeysAndComparison) {
  const std::string digits = "0123456789abcdef01234567";
  EXPECT_EQ(parse_programmer_identity("pelk-" + digits), digits);
  EXPECT_EQ(parse_programmer_identity("ZORVIK-" + digits), digits);
  EXPECT_EQ(parse_programmer_identity("pelk-" + digits.substr(1)), std::nullopt);  // 23 digits
  EXPECT_EQ(parse_programmer_identity("pelk-" + digits + "0"), std::nullopt);      // 25 digits
  // The length is right here, but the last character is not a hexadecimal digit.
  EXPECT_EQ(parse_programmer_identity("pelk-0123456789abcdef0123456g"), std::nullopt);
  EXPECT_EQ(parse_programmer_identity("pelkx-" + digits), std::nullopt);
  EXPECT_EQ(parse_programmer_identity(digits), std::nullopt);

  // Both sides reduce to the same 24 digits, so neither the brand nor the case of the letters
  // matters.
  EXPECT_TRUE(same_programmer_identity("zorvik-" + digits, "PELK-0123456789ABCDEF01234567"));
  // Texts that are no identity are compared as they stand, and there the case does matter.
  EXPECT_TRUE(same_programmer_identity(std::string("COM5"), std::string("COM5")));
  EXPECT_FALSE(same_programmer_identity(std::string("com5"), std::string("COM5")));
  // Two empty texts are equal as strings but identify no programmer, so they must not match.
  EXPECT_FALSE(same_programmer_identity(std::string(""), std::string("")));
  EXPECT_FALSE(same_programmer_identity(std::nullopt, "pelk-" + digits));
  EXPECT_FALSE(same_programmer_identity("pelk-" + digits, "pelk-fedcba9876543210fedcba98"));
}

}  // namespace
}  // namespace pelk
