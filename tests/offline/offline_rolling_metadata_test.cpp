// The offline rolling-code record: its 128 bytes, the ordered checks before it is written, the
// decoder's acceptance rules, the PelkB programming-group lookup and the update confirmation.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "catalog/catalog_lookup.hpp"
#include "common/crc32.hpp"
#include "common/hex.hpp"
#include "common/json_write.hpp"
#include "common/text.hpp"
#include "offline/offline_rolling_metadata.hpp"
#include "offline/offline_task_request.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

// Builds the 128-byte record from a valid baseline, changes one thing at a time and compares the
// stored bytes, the refusal text or what the decoder gives back. A build takes a catalog entry, an
// identity, the metadata and a directory, where PelkB flash also needs the XML file that the
// fixture writes. The later tests cover the reading of picFlashMode, the XML lookup on its own and
// the encoding of the update confirmation. Both accessors need their entry in the catalog, since
// they dereference the lookup directly.
const CatalogIndexEntry& avr() { return *resolve_device_entry("pelk6f346b"); }
const CatalogIndexEntry& pic() { return *resolve_device_entry("pelk2f904"); }

// Passes the checks with avr() as it stands: ten values from 100 end at 109, which fits two bytes.
// Tests that expect one refusal depend on this, since another bad field could fail first. The
// schema version, flash mode and profile id keep their defaults.
OfflineRollingCodeMetadata eeprom_metadata() {
  OfflineRollingCodeMetadata m;
  m.enabled = true;
  m.memory = "eeprom";
  m.start_address = 16;
  m.start_value = "100";
  m.increment = "1";
  m.total_count = "10";
  m.keep_on_failure = true;
  m.encoding = RollingCodeEncoding{RollingCodeBinaryEncoding{2, "little"}};
  m.revision = 7;
  return m;
}

// Both isp here and ISP in later tests are accepted for the AVR entry. The last member ends up in
// byte 123 of the record.
const OfflineRecordingIdentity kIsp{"isp", "000000000001", false};
const OfflineRecordingIdentity kIcsp{"ICSP", "000000000001", false};

class OfflineMetadata : public testing::Test {
 protected:
  // The member dir is declared last but constructed before this body runs, so the file can be
  // written here. Each test starts with a list of no devices.
  OfflineMetadata() { write_xml(""); }
  void write_xml(const std::string& blocks) {
    // Opening truncates, so each call replaces the whole file, and the temporary stream closes at
    // the end of the statement, before a build reads it.
    std::ofstream(dir.path() / kPicInitXmlName) << "<Devices>" << blocks << "</Devices>";
  }
  static std::string block(const std::string& name, const std::string& words) {
    return "<Device><DeviceName>" + name + "</DeviceName><latch_pgm_words>" + words + "</latch_pgm_words></Device>";
  }
  Result<OfflineRollingMetaRecord> build(const CatalogIndexEntry& entry, const OfflineRecordingIdentity& identity,
                                         const OfflineRollingCodeMetadata& m) {
    return build_offline_rolling_metadata(entry, identity, m, dir.path());
  }
  // Folds both outcomes into one string, so a table can expect "accepted" beside the refusal
  // texts.
  std::string error(const CatalogIndexEntry& entry, const OfflineRecordingIdentity& identity,
                    const OfflineRollingCodeMetadata& m) {
    auto built = build(entry, identity, m);
    return built ? std::string("accepted") : built.error();
  }

  testing_support::TempDir dir{"pelk-offline-meta-"};
};

TEST_F(OfflineMetadata, GoldenRecordAndRoundTrip) {
  const auto record = build(avr(), kIsp, eeprom_metadata());
  ASSERT_TRUE(record.ok()) << record.error();
  const ByteView bytes(record->data(), record->size());
  // Numbers are stored low byte first. From offset 14 come the address 16 in four bytes, the start
  // value 100 = 0x64 in sixteen, the increment in one, the count 10 in eight and the revision 7 in
  // four; the final 30 is the first character of the item id at offset 47. A shifted field shows
  // here even if builder and decoder agree on it, which the round trip below cannot tell.
  EXPECT_EQ(hex_lower(bytes.first(48)),
            "56544c51" "01" "00" "01" "04" "02" "00" "00" "01" "00" "00" "10000000"
            "64000000000000000000000000000000" "01" "0a00000000000000" "07000000" "30");
  EXPECT_EQ(std::string(as_text(bytes.subspan(47, 12))), "000000000001");
  EXPECT_EQ(bytes[123], 0);
  EXPECT_EQ(offline_meta_crc_field(bytes), crc32(bytes.first(124)));

  const auto decoded = decode_offline_rolling_metadata(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, eeprom_metadata());  // eeprom starts at 0: the offset is the address
  EXPECT_EQ(json_write::compact(strict_json::write(*decoded)),
            R"({"schemaVersion":1,"enabled":true,"memory":"eeprom","startAddress":16,"startValue":"100",)"
            R"("increment":"1","totalCount":"10","keepOnFailure":true,"encoding":{"kind":"binary","widthBytes":2,)"
            R"("byteOrder":"little"},"picFlashMode":"retlw","revision":7,"onlineProfileId":null})");
}

TEST_F(OfflineMetadata, TextEncodingOnPelkBEepromStoresPrefixSuffixAndOffset) {
  OfflineRollingCodeMetadata m = eeprom_metadata();
  m.start_address = 0x2102;
  m.encoding = RollingCodeEncoding{RollingCodeTextEncoding{"SN", "#", 16, 6}};
  m.keep_on_failure = false;
  const auto record = build(pic(), kIcsp, m);
  ASSERT_TRUE(record.ok()) << record.error();
  // Byte 5 was 0 in the AVR record above. Byte 11 holds keep_on_failure, and 12 and 13 the lengths
  // of SN and #.
  EXPECT_EQ((*record)[5], 1);
  EXPECT_EQ((*record)[11], 0);
  EXPECT_EQ((*record)[12], 2);
  EXPECT_EQ((*record)[13], 1);
  const auto decoded = decode_offline_rolling_metadata(ByteView(record->data(), record->size()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->start_address, 2U);  // the offset from the region at 0x2100
  EXPECT_EQ(decoded->encoding, m.encoding);
}

TEST_F(OfflineMetadata, ConfirmedRecordIsNotDecoded) {
  const OfflineRecordingIdentity confirmed{"ISP", "000000000001", true};
  // Building succeeds with the confirmed flag set. Apart from that flag and the case of ISP the
  // inputs are those of the golden test, whose record decodes.
  const auto record = build(avr(), confirmed, eeprom_metadata());
  ASSERT_TRUE(record.ok());
  EXPECT_EQ((*record)[123], 1);
  EXPECT_FALSE(decode_offline_rolling_metadata(ByteView(record->data(), record->size())).has_value());
}

TEST_F(OfflineMetadata, ChecksRunInTheirOrder) {
  using M = OfflineRollingCodeMetadata;
  struct Case {
    const char* name;
    std::function<void(M&)> change;
    const char* error;
  };
  // Width 0 is reported as a range failure and width 17 as a bad encoding, so the text depends on
  // which check comes first. The last value is start + (count - 1) * increment: 250 + 5 = 255 fits
  // one byte, 250 + 6 = 256 does not, and 991 + 9 = 1000 needs a fourth digit. The longest start
  // value is 2^128 - 1, so adding 9 gets the overflow text instead of the width one. Counts of
  // 2^64 and 2^32 are refused with different texts.
  const Case cases[] = {
      {"memory in capitals", [](M& m) { m.memory = "Eeprom"; }, "离线滚码元数据版本或存储区无效"},
      {"schema 2", [](M& m) { m.schema_version = 2; }, "离线滚码元数据版本或存储区无效"},
      {"flash at its first address", [](M& m) { m.memory = "flash"; m.start_address = 0; m.start_value = "1"; }, "accepted"},
      {"width 0 is a range failure", [](M& m) { m.encoding = RollingCodeEncoding{RollingCodeBinaryEncoding{0, "little"}}; },
       "离线滚码地址范围超出存储区"},
      {"width 17", [](M& m) { m.encoding = RollingCodeEncoding{RollingCodeBinaryEncoding{17, "little"}}; },
       "离线二进制滚码编码参数无效"},
      {"byte order", [](M& m) { m.encoding = RollingCodeEncoding{RollingCodeBinaryEncoding{2, "Big"}}; },
       "离线二进制滚码编码参数无效"},
      {"beyond the region", [](M& m) { m.start_address = 1023; }, "离线滚码地址范围超出存储区"},
      {"256 locations", [](M& m) { m.start_address = 0; m.encoding = RollingCodeEncoding{RollingCodeTextEncoding{std::string(32, 'p'), std::string(32, 's'), 10, 39}}; m.total_count = "1"; },
       "accepted"},
      {"text radix 8", [](M& m) { m.encoding = RollingCodeEncoding{RollingCodeTextEncoding{"", "", 8, 4}}; },
       "离线文本滚码编码参数无效"},
      {"non-ASCII prefix", [](M& m) { m.encoding = RollingCodeEncoding{RollingCodeTextEncoding{"号", "", 10, 4}}; },
       "离线文本滚码编码参数无效"},
      {"leading zero", [](M& m) { m.start_value = "007"; }, "离线起始值必须是非负十进制整数"},
      {"count above 64 bits", [](M& m) { m.total_count = "18446744073709551616"; }, "离线计划数量超出支持范围"},
      {"increment 0", [](M& m) { m.increment = "0"; }, "离线滚码号段参数无效"},
      {"increment 256", [](M& m) { m.increment = "256"; }, "离线滚码号段参数无效"},
      {"count 0", [](M& m) { m.total_count = "0"; }, "离线滚码号段参数无效"},
      {"count 2^32", [](M& m) { m.total_count = "4294967296"; }, "离线滚码号段参数无效"},
      {"width 1 last 255", [](M& m) { m.encoding = RollingCodeEncoding{RollingCodeBinaryEncoding{1, "big"}}; m.start_value = "250"; m.total_count = "6"; },
       "accepted"},
      {"width 1 last 256", [](M& m) { m.encoding = RollingCodeEncoding{RollingCodeBinaryEncoding{1, "big"}}; m.start_value = "250"; m.total_count = "7"; },
       "离线滚码终值超出编码宽度"},
      {"three digits last 1000", [](M& m) { m.encoding = RollingCodeEncoding{RollingCodeTextEncoding{"", "", 10, 3}}; m.start_value = "991"; },
       "离线滚码终值超出编码宽度"},
      {"width 16 beyond 128 bits", [](M& m) { m.encoding = RollingCodeEncoding{RollingCodeBinaryEncoding{16, "little"}}; m.start_value = "340282366920938463463374607431768211455"; },
       "离线滚码终值溢出"},
  };
  for (const auto& c : cases) {
    M m = eeprom_metadata();
    c.change(m);
    EXPECT_EQ(error(avr(), kIsp, m), c.error) << c.name;
  }
  EXPECT_EQ(error(avr(), OfflineRecordingIdentity{"HVSP", "000000000001", false}, eeprom_metadata()),
            "离线滚码当前仅支持 PelkB ICP 和 PelkA ISP");
  EXPECT_EQ(error(pic(), OfflineRecordingIdentity{"ISP", "000000000001", false}, eeprom_metadata()),
            "离线滚码当前仅支持 PelkB ICP 和 PelkA ISP");
  M below = eeprom_metadata();
  // The PelkB EEPROM region begins at 0x2100, so this is one below it; the metadata takes the
  // absolute address and not the offset.
  below.start_address = 0x20FF;
  EXPECT_EQ(error(pic(), kIcsp, below), "离线滚码起始地址超出存储区");
  // One set of metadata, two refusals: the PelkB entry objects to the access mode, still the
  // default retlw, and the AVR entry to the memory itself.
  M userid = eeprom_metadata();
  userid.memory = "userid";
  userid.start_address = 0x2000;
  EXPECT_EQ(error(pic(), kIcsp, userid), "PelkB USERID 仅支持 ICP 原始数据访问方式");
  EXPECT_EQ(error(avr(), kIsp, userid), "USERID 滚码仅支持 PelkB 器件");
}

TEST_F(OfflineMetadata, PelkBFlashNeedsAProgrammingGroupOfOneTo32Words) {
  OfflineRollingCodeMetadata m = eeprom_metadata();
  m.memory = "flash";
  m.start_address = 0x100;
  const std::string part = pic().part_id;
  for (const auto& [words, expected] : std::vector<std::pair<std::string, std::string>>{
           {"0", pic().name + " 的 0 word 编程组尚未支持离线 Flash 滚码"},
           {"33", pic().name + " 的 33 word 编程组尚未支持离线 Flash 滚码"},
           {"1", "accepted"},
           {" +32 ", "accepted"}}) {
    // The OTHER block with 8 words comes first, so a lookup that ignored the name would accept the
    // rows with 0 and 33. The lower-cased name shows that the match ignores case.
    write_xml(block("OTHER", "8") + block(text::ascii_lowercase(part), words));
    EXPECT_EQ(error(pic(), kIcsp, m), expected) << words;
  }
  write_xml(block("OTHER", "8"));
  EXPECT_EQ(error(pic(), kIcsp, m), "运行时缺少 " + part + " 的 PelkB 编程组参数");
  std::filesystem::remove(dir.path() / kPicInitXmlName);
  EXPECT_TRUE(error(pic(), kIcsp, m).starts_with("离线滚码运行时不完整，无法读取 " + (dir.path() / kPicInitXmlName).string() + "："));
}

// The recording request reads `picFlashMode` as the profile commands do: only the two modes
// the record can hold, case significant, refused before anything is recorded.
TEST(OfflineMetadataReading, PicFlashModeIsRetlwOrRaw) {
  const Json rolling = Json::parse(
      R"({"schemaVersion":1,"enabled":true,"memory":"flash","startAddress":256,"startValue":"1",)"
      R"("increment":"1","totalCount":"10","encoding":{"kind":"binary","widthBytes":2,"byteOrder":"big"},)"
      R"("revision":1})");
  const Json request{{"deviceId", "dev"}, {"chipId", "pelk2f904"}, {"itemId", "000000000001"},
                     {"itemDesc", "task"}, {"eraseBeforeWrite", true}, {"verifyAfterWrite", true},
                     {"regions", Json::array()}};
  struct Case {
    const char* name;
    Json mode;  // null: the member is left out
    const char* outcome;
  };
  const Case cases[] = {
      {"absent", nullptr, "retlw"},
      {"retlw", "retlw", "retlw"},
      {"raw", "raw", "raw"},
      {"word", "word", "unknown variant `word`, expected `retlw` or `raw`"},
      {"capitals", "RAW", "unknown variant `RAW`, expected `retlw` or `raw`"},
      {"empty", "", "unknown variant ``, expected `retlw` or `raw`"},
  };
  for (const Case& c : cases) {
    Json metadata = rolling;
    if (!c.mode.is_null()) metadata["picFlashMode"] = c.mode;
    Json whole = request;
    whole["offlineRollingCode"] = metadata;
    // Both readers get the same metadata, alone and inside a whole request, so a difference
    // between them shows. The lambdas capture the row's locals by reference and are called within
    // the same round.
    for (const auto& [reader, read] :
         std::vector<std::pair<const char*, std::function<Result<std::string>()>>>{
             {"metadata", [&]() -> Result<std::string> {
                auto m = strict_json::read_json<OfflineRollingCodeMetadata>(metadata);
                if (!m) return std::move(m).take_error();
                return m->pic_flash_mode;
              }},
             {"request", [&]() -> Result<std::string> {
                auto r = read_offline_task_request(whole);
                if (!r) return std::move(r).take_error();
                return r->offline_rolling_code->pic_flash_mode;
              }}}) {
      const auto got = read();
      const std::string text = got ? *got : got.error();
      EXPECT_TRUE(text.starts_with(c.outcome)) << c.name << " (" << reader << "): " << text;
    }
  }
}

TEST(OfflineMetadataDecoding, RefusesChangedShortAndConfirmedRecords) {
  testing_support::TempDir dir{"pelk-offline-meta-"};
  const OfflineRecordingIdentity identity{"ISP", "123456789012", false};
  const auto record = build_offline_rolling_metadata(avr(), identity, eeprom_metadata(), dir.path());
  ASSERT_TRUE(record.ok());
  const Bytes good(record->begin(), record->end());
  EXPECT_TRUE(decode_offline_rolling_metadata(good).has_value());
  // Tries offsets 0, 13, 26 up to 117, which lie inside the 124 bytes under the checksum. CRC-32
  // detects any single flipped bit, so each change has to be refused.
  for (std::size_t i = 0; i < 124; i += 13) {
    Bytes changed = good;
    changed[i] ^= 0x01;
    EXPECT_FALSE(decode_offline_rolling_metadata(changed).has_value()) << i;
  }
  EXPECT_FALSE(decode_offline_rolling_metadata(ByteView(good).first(127)).has_value());
  // A field out of range with a CRC made to match is refused all the same.
  Bytes bad_memory = good;
  bad_memory[6] = 3;
  const std::uint32_t crc = crc32(ByteView(bad_memory).first(124));
  // Shifts of 0, 8, 16 and 24 store the new checksum low byte first in bytes 124 to 127, so the
  // refusal has to come from byte 6, which is 1 for eeprom in the golden record.
  for (int k = 0; k < 4; ++k) bad_memory[124 + k] = static_cast<std::uint8_t>(crc >> (8 * k));
  EXPECT_FALSE(decode_offline_rolling_metadata(bad_memory).has_value());
}

TEST(PicLatchWords, FirstBlockWithAReadableNumber) {
  struct Case {
    const char* xml;
    std::optional<std::uint16_t> words;
  };
  // A blank in the device name prevents a match, while blanks and a plus sign before the number
  // are accepted. A matching block with an unreadable number is passed over, so -1 in the first
  // leaves 16 from the second. 65536 is one more than 16 bits hold. A block needs its closing
  // Device tag but not the opening one, as the last two rows show.
  const Case cases[] = {
      {"<Device><DeviceName>PIC16F886</DeviceName><latch_pgm_words>8</latch_pgm_words></Device>", 8},
      {"<Device><DeviceName>pic16f886</DeviceName><latch_pgm_words> +4 </latch_pgm_words></Device>", 4},
      {"<Device><DeviceName> PIC16F886</DeviceName><latch_pgm_words>8</latch_pgm_words></Device>", std::nullopt},
      {"<Device><DeviceName>PIC16F886</DeviceName><latch_pgm_words>-1</latch_pgm_words></Device>"
       "<Device><DeviceName>PIC16F886</DeviceName><latch_pgm_words>16</latch_pgm_words></Device>", 16},
      {"<Device><DeviceName>PIC16F886</DeviceName><latch_pgm_words>65536</latch_pgm_words></Device>", std::nullopt},
      {"<Device><DeviceName>PIC16F886</DeviceName><latch_pgm_words>+</latch_pgm_words></Device>", std::nullopt},
      {"<Device><DeviceName>PIC16F886</DeviceName><latch_pgm_words>8</latch_pgm_words>", std::nullopt},
      {"<DeviceName>PIC16F886</DeviceName><latch_pgm_words>8</latch_pgm_words></Device>", 8},
  };
  for (const auto& c : cases) EXPECT_EQ(find_pic_latch_words(c.xml, "PIC16F886"), c.words) << c.xml;
}

TEST(OfflineRollingUpdateFile, GoldenBytesAndRefusals) {
  // After three single bytes come three 32-bit numbers, low byte first: 258 = 0x102 gives 02 01 00
  // 00, then 5 and 3. The second byte is the policy: 1 preserve, 2 keep-count, 3 reset-count.
  const auto bytes = encode_offline_rolling_update({"keep-count", true, 258, 5, 3});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(hex_upper(*bytes, " "), "01 02 01 02 01 00 00 05 00 00 00 03 00 00 00");
  EXPECT_EQ((*encode_offline_rolling_update({"preserve", false, 0, 0, 0}))[1], 1);
  EXPECT_EQ((*encode_offline_rolling_update({"reset-count", true, 0, 0, 0}))[1], 3);
  EXPECT_EQ(encode_offline_rolling_update({"Preserve", false, 0, 0, 0}).error(), "离线滚码更新方式无效");
  // With the flag false a nonzero checksum is refused; with it true, a success count of 3 above 2
  // reserved is.
  EXPECT_EQ(encode_offline_rolling_update({"preserve", false, 1, 0, 0}).error(), "离线滚码更新确认状态无效");
  EXPECT_EQ(encode_offline_rolling_update({"preserve", true, 0, 2, 3}).error(), "离线滚码更新确认状态无效");

  // An array is read in member order and has to hold all five values; the object form names the
  // missing member in its error.
  const auto from_array = strict_json::read_text<OfflineRollingUpdate>(R"(["preserve",true,1,2,1])");
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  EXPECT_EQ(*from_array, (OfflineRollingUpdate{"preserve", true, 1, 2, 1}));
  EXPECT_FALSE(strict_json::read_text<OfflineRollingUpdate>(R"(["preserve",true,1,2])").ok());
  EXPECT_NE(strict_json::read_text<OfflineRollingUpdate>(
                R"({"policy":"preserve","hadRolling":true,"expectedMetadataCrc":1,"expectedReservedCount":2})")
                .error()
                .find("missing field `expectedSuccessCount`"),
            std::string::npos);
}

}  // namespace
}  // namespace pelk
