// The offline storage reports: the summary parser with each of its texts, the package line
// grammar, the number and token readers, and the records' JSON forms.

#include <gtest/gtest.h>

#include "common/json_write.hpp"
#include "offline/offline_reports.hpp"
#include "offline/offline_rolling_status.hpp"

namespace pelk {
namespace {

// Feeds literal report text to the offline parsers and compares the values, error texts and
// compact JSON that come back. The tests share no mutable state, just two constants: this storage
// line, whose newline lets a packages line be appended, and the sample package line further down,
// which later cases alter piece by piece. Tables pair an input with its outcome, and a loop runs
// them. The last test drops exact outcomes and sends damaged text through the same parsers.
const std::string kStorage = "Pelk offline storage: total=65536 used=4096 free=61440 largest=61440\n";

struct SummaryCase {
  const char* name;
  std::string output;
  std::string error;  // empty: parsed
};

TEST(OfflineSummary, EveryFailureText) {
  // The storage rows end in a valid packages line, so the refusal comes from the storage line:
  // 65536 - 4096 is 61440 and not 61439, and a largest block of 7 exceeds the 6 free. In the hex
  // row 0x10 is 16 = 4 + 12, so the sums agree and the notation alone is refused. 4294967296 is
  // 2^32, one more than 32 bits hold.
  const SummaryCase cases[] = {
      {"no summary", kStorage, "AVRDUDE 未返回离线包概况"},
      {"no slash", "Pelk offline packages: 1, active=0", "离线包概况格式无效"},
      {"bad used", "Pelk offline packages: x/1, active=0", "离线包已用数量无效"},
      {"used 2^32", "Pelk offline packages: 4294967296/1, active=0", "离线包已用数量无效"},
      {"bad capacity", "Pelk offline packages: 1/-1, active=0", "离线包容量无效"},
      {"no active piece", "Pelk offline packages: 1/1", "离线包概况缺少 active 字段"},
      {"capital A", "Pelk offline packages: 1/1, Active=0", "离线包 active 字段格式无效"},
      {"two blanks", "Pelk offline packages: 1/1, active  =0", "离线包 active 字段格式无效"},
      {"colon", "Pelk offline packages: 1/1, active:0", "离线包 active 字段格式无效"},
      {"bad index", "Pelk offline packages: 1/1, active=zero", "离线包激活索引无效"},
      {"free mismatch", "Pelk offline storage: total=65536 used=4096 free=61439 largest=100\nPelk offline packages: 1/1, active=0",
       "离线存储容量数据无效"},
      {"largest above free", "Pelk offline storage: total=10 used=4 free=6 largest=7\nPelk offline packages: 1/1, active=0",
       "离线存储容量数据无效"},
      {"hex total", "Pelk offline storage: total=0x10 used=4 free=12 largest=1\nPelk offline packages: 1/1, active=0",
       "离线存储容量字段 total 无效"},
      {"missing largest", "Pelk offline storage: total=10 used=4 free=6\nPelk offline packages: 1/1, active=0",
       "离线存储容量字段 largest 无效"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_offline_storage_summary(c.output);
    // ASSERT ends the test here, so error() is not asked of a result that parsed.
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name;
  }
}

TEST(OfflineSummary, AcceptedForms) {
  const auto example = parse_offline_storage_summary(kStorage + "Pelk offline packages: 1/1, active=0\n");
  ASSERT_TRUE(example.ok()) << example.error();
  EXPECT_EQ(*example, (OfflinePackageSummary{1, 1, 0, OfflineStorageSpace{65536, 4096, 61440, 61440}}));
  EXPECT_EQ(json_write::compact(strict_json::write(*example)),
            R"({"used":1,"capacity":1,"activeIndex":0,"storage":{"totalBytes":65536,"usedBytes":4096,)"
            R"("freeBytes":61440,"largestFreeBytes":61440}})");

  struct Case {
    std::string output;
    OfflinePackageSummary summary;
  };
  // The first row allows text before the line, another first word, hex and quoted numbers and one
  // blank around the equals sign; two blanks before it are refused above. In the last row used=5
  // would give 5 + 6 = 11 against a total of 10, so it passes because of the later used=4.
  const Case cases[] = {
      {"noise\r\n  ZORVIK offline packages: 0x2/\"32\", active = 1 , extra", {2, 32, 1, std::nullopt}},
      {"Pelk offline packages: 0/32, active=NoNe", {0, 32, std::nullopt, std::nullopt}},
      {"Pelk offline packages: 3/4, active=0x3", {3, 4, 3, std::nullopt}},
      {"Pelk offline storage: total=+10 used=4 free=6 largest=6 used=4\nPelk offline packages: 1/1, active=0",
       {1, 1, 0, OfflineStorageSpace{10, 4, 6, 6}}},
      {"Pelk offline storage: total=10 used=5 free=6 largest=6 used=4\nPelk offline packages: 1/1, active=0",
       {1, 1, 0, OfflineStorageSpace{10, 4, 6, 6}}},  // a repeated key keeps its later value
  };
  for (const auto& c : cases) {
    const auto parsed = parse_offline_storage_summary(c.output);
    ASSERT_TRUE(parsed.ok()) << c.output << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.summary) << c.output;
  }
  EXPECT_EQ(json_write::compact(strict_json::write(cases[1].summary)),
            R"({"used":0,"capacity":32,"activeIndex":null,"storage":null})");
}

TEST(OfflineNumbers, HexDecimalSignsAndPunctuation) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // Blanks, quotes and a trailing bracket or comma are stripped, and a plus sign may also follow
  // the prefix: 0X+1F is 16 + 15 = 31. The limit is 2^64 - 1; one more gives no value instead of
  // wrapping to 0.
  const Case cases[] = {{"12", 12},         {" +12 ", 12},        {"0x1f", 31},           {"0X+1F", 31},
                        {"\"7\"", 7},       {"5),", 5},           {"", std::nullopt},     {"-1", std::nullopt},
                        {"1 2", std::nullopt}, {"0x", std::nullopt}, {"18446744073709551615", 18446744073709551615ULL},
                        {"18446744073709551616", std::nullopt}, {"+-1", std::nullopt}, {"0xg", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_offline_number(c.text), c.value) << c.text;
  EXPECT_EQ(split_item_description("A itemdescgb2312=41 itemdescgb2312=4243")->second, "4243");
  EXPECT_FALSE(split_item_description("plain").has_value());
}

const std::string kLine =
    "Pelk offline package 0: arch=0 device=3 (atmega328pb) packets=12 size=28416 flash=0x0 crc=0x1f2e3d4c "
    "itemid=000000000001 itemdesc=AB itemdescgb2312=4142";

TEST(OfflinePackageLines, TheExampleLine) {
  const auto packages = parse_offline_packages("Pelk offline packages: 1/1, active=0\n" + kLine + "\n");
  ASSERT_EQ(packages.size(), 1U);
  const OfflinePackage& p = packages[0];
  EXPECT_EQ(p.index, 0U);
  EXPECT_EQ(p.arch, 0U);
  EXPECT_EQ(p.device_index, 3U);
  EXPECT_EQ(p.device_name, "PELK6F346B");
  EXPECT_EQ(p.chip_id, "pelk6f346b");
  EXPECT_EQ(p.packets, 12U);
  EXPECT_EQ(p.size, 28416U);
  EXPECT_EQ(p.flash_address, 0U);
  EXPECT_EQ(p.crc32, "1F2E3D4C");
  EXPECT_EQ(p.item_id, "000000000001");
  EXPECT_EQ(p.item_desc, "AB");
  // Still false although the summary line above names index 0 as active: this parser does not join
  // the two lines.
  EXPECT_FALSE(p.active);
  EXPECT_EQ(json_write::compact(strict_json::write(p)),
            R"({"index":0,"arch":0,"deviceIndex":3,"deviceName":"PELK6F346B","packets":12,"size":28416,)"
            R"("flashAddress":0,"crc32":"1F2E3D4C","itemId":"000000000001","itemDesc":"AB","active":false,)"
            R"("chipId":"pelk6f346b"})");
}

TEST(OfflinePackageLines, GrammarVariants) {
  // Replaces the first occurrence. If the string is absent, find returns npos and replace throws
  // std::out_of_range, so a stale pattern cannot pass unnoticed.
  auto replaced = [](const std::string& from, const std::string& to) {
    std::string line = kLine;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  struct Case {
    const char* name;
    std::string line;
    std::function<void(const OfflinePackage&)> check;  // null: the line is skipped
  };
  // Case matters for arch= but not for the marker words. The crc is upper-cased without being
  // checked as hex, while the description has to decode: three digits are refused, and so are 130,
  // which make 65 bytes. Trailing 00 and ff bytes are dropped, so b2e2cad400ffff leaves two GB2312
  // characters. A missing itemdesc skips the line even with the hex form present, yet the hex form
  // is optional.
  const Case cases[] = {
      {"capital marker", replaced("offline package", "OFFLINE PACKAGE"), [](const OfflinePackage& p) { EXPECT_EQ(p.index, 0U); }},
      {"capital arch", replaced("arch=", "Arch="), nullptr},
      {"no name", replaced("3 (atmega328pb)", "7"),
       [](const OfflinePackage& p) {
         EXPECT_EQ(p.device_index, 7U);
         EXPECT_EQ(p.device_name, "");
         EXPECT_FALSE(p.chip_id.has_value());
       }},
      {"unknown name", replaced("atmega328pb", "XYZ))"),
       [](const OfflinePackage& p) {
         EXPECT_EQ(p.device_name, "XYZ");
         EXPECT_FALSE(p.chip_id.has_value());
       }},
      {"non-hex crc", replaced("0x1f2e3d4c", "zz-1"), [](const OfflinePackage& p) { EXPECT_EQ(p.crc32, "ZZ-1"); }},
      {"no itemid", replaced(" itemid=", " item="), nullptr},
      {"no itemdesc", replaced(" itemdesc=AB", " desc=AB"), nullptr},
      {"odd hex", replaced("=4142", "=414"), nullptr},
      {"65 bytes", replaced("=4142", "=" + std::string(130, 'a')), nullptr},
      {"padding", replaced("=4142", "=b2e2cad400ffff"), [](const OfflinePackage& p) { EXPECT_EQ(p.item_desc, "测试"); }},
      {"ff padding", replaced("=4142", "=4142ffff"), [](const OfflinePackage& p) { EXPECT_EQ(p.item_desc, "AB"); }},
      {"plain only", replaced(" itemdescgb2312=4142", ""), [](const OfflinePackage& p) { EXPECT_EQ(p.item_desc, "AB"); }},
      {"quoted plain", replaced("itemdesc=AB itemdescgb2312=4142", "itemdesc= \"Task 1\" "),
       [](const OfflinePackage& p) { EXPECT_EQ(p.item_desc, "Task 1"); }},
      {"last gb2312 wins", replaced("=4142", "=41 itemdescgb2312=4344"),
       [](const OfflinePackage& p) { EXPECT_EQ(p.item_desc, "CD"); }},
      {"arch 2^32", replaced("arch=0", "arch=4294967296"), nullptr},
      {"hex index refused", replaced("package 0:", "package 0x0:"), nullptr},
  };
  for (const auto& c : cases) {
    const auto packages = parse_offline_packages(c.line);
    if (!c.check) {
      EXPECT_TRUE(packages.empty()) << c.name;
    } else {
      ASSERT_EQ(packages.size(), 1U) << c.name << ": " << c.line;
      c.check(packages[0]);
    }
  }
}

// Cut, doubled and byte-flipped report lines never break the parsers: they fail or skip.
TEST(OfflineReports, MangledOutputIsRefusedOrSkipped) {
  const std::string good = kStorage + "Pelk offline packages: 1/1, active=0\n" + kLine + "\n" +
                           "Pelk offline rolling 0: reserved=3 success=2 remaining=7 memory=eeprom address=0x10 bytes=4 "
                           "storagebytes=4 unit=byte current=0x67 increment=1 metadata=" + std::string(256, 'f');
  std::uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed gives the same 3000 texts in each run, so a
  // failure can be repeated. Its low bits have short periods, hence the shift.
  auto next = [&seed] {
    seed = seed * 1103515245U + 12345U;
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text = good.substr(0, next() % (good.size() + 1));
    // Overwrites zero to three bytes; the empty check keeps the modulo below from dividing by
    // zero.
    for (int flips = static_cast<int>(next() % 4); flips > 0 && !text.empty(); --flips) {
      text[next() % text.size()] = static_cast<char>(next() & 0xFF);
    }
    // Doubling repeats keys and report lines, and joins the second copy to a line cut in the
    // middle.
    if (next() % 5 == 0) text += text;
    (void)parse_offline_storage_summary(text);
    // The bound of 192 bytes leaves three UTF-8 bytes for each of 64 description bytes. The other
    // two results are dropped: here it counts that the calls return.
    for (const auto& package : parse_offline_packages(text)) EXPECT_LE(package.item_desc.size(), 64U * 3U);
    (void)parse_offline_rolling_report(text, 0);
  }
}

}  // namespace
}  // namespace pelk
