// The rules of write_config that need no tool: which values a request may carry, the
// read-back value of one register, the laying of PelkB values into the configuration area
// (checks against the copy, word preparation, widths, bounds), the write order, the immediate
// items and the answered snapshots, and the refusals that come before any programmer lookup.

#include "operations/write_config.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "operations/catalog_fixtures.hpp"
#include "support/operation_handle.hpp"

namespace pelk {
namespace {

using test::avr_entry;
using test::pic_entry;

// Calls the building blocks of write_config directly, in roughly the order a request meets them:
// admission of the ids, comparison with the chip, preparation of the area or the write items, then
// the snapshots. Catalog entries from the fixtures supply the regions and masks, so neither a chip
// nor a tool run is needed. The tables pair an input with its result or refusal, where a null
// error means acceptance. One test goes through run_write_config itself to fix what is refused
// ahead of the device lookup.
ConfigValueRequest value(std::string id, std::uint16_t old_value, std::uint16_t new_value) {
  return ConfigValueRequest{std::move(id), old_value, new_value};
}

RegisterProtection protection(std::string id, std::optional<std::uint32_t> implemented, std::uint32_t bg = 0) {
  RegisterProtection reg;
  reg.register_id = std::move(id);
  // A zero protection mask marks no bits as protected, so the expected words depend on the
  // implemented and band-gap masks alone.
  reg.protection_mask = 0;
  reg.protected_value = 0;
  reg.implemented_mask = implemented;
  reg.bg_mask = bg;
  return reg;
}

/// The 14-bit test chip with its two configuration registers: config1 implements every bit
/// and keeps band-gap calibration in bits 12-13; config2 implements only bits 8-10. A third,
/// one-byte configuration region "config3" follows them.
CatalogIndexEntry pic_with_registers() {
  CatalogIndexEntry entry = pic_entry();
  entry.regions.push_back(test::region("config3", 1, 1, 8, 255, 0x2009));
  // A new region has to be added to both lists: the admission check goes by region_ids, while
  // widths and positions come from regions.
  entry.region_ids.push_back("config3");
  // config3 gets no entry, so its byte is laid in as requested. The assignment replaces whatever
  // list the fixture came with.
  entry.register_protections = {protection("config1", 0x3FFF, 0x3000), protection("config2", 0x0700)};
  return entry;
}

// Low byte first, two bytes per word: words({0x2F72}) gives 0x72, 0x2F.
Bytes words(std::initializer_list<std::uint16_t> list) {
  Bytes bytes;
  for (const std::uint16_t w : list) {
    bytes.push_back(static_cast<std::uint8_t>(w));
    bytes.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  return bytes;
}

TEST(WriteConfigValues, WhichIdsARequestMayWrite) {
  CatalogIndexEntry no_regions = avr_entry();
  // The regions themselves stay in place, so a refusal for this entry shows that region_ids
  // decides.
  no_regions.region_ids.clear();
  const struct {
    const char* name;
    CatalogIndexEntry entry;
    std::vector<ConfigValueRequest> values;
    // Rows with a bad value behind a good one matter most: they fail if the check stops at the
    // first value. Ids are compared exactly, so "LFUSE" is not accepted for lfuse.
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"no values", avr_entry(), {}, kEmptyConfigWrite},
      {"fuses", avr_entry(), {value("lfuse", 0x62, 0xE2), value("hfuse", 0xD9, 0xDF)}, nullptr},
      {"lock listed by the device", avr_entry(), {value("lock", 0xFF, 0xFC)}, kUnwritableConfigRegion},
      {"lock after a good value", avr_entry(), {value("efuse", 0xF7, 0xF5), value("lock", 0xFF, 0xFC)},
       kUnwritableConfigRegion},
      {"id in other letter case", avr_entry(), {value("LFUSE", 0x62, 0xE2)}, kUnwritableConfigRegion},
      {"id the device lacks", avr_entry(), {value("config1", 0, 0)}, kUnwritableConfigRegion},
      {"device without region ids", no_regions, {value("lfuse", 0x62, 0xE2)}, kUnwritableConfigRegion},
      {"configuration words", pic_with_registers(), {value("config2", 0x3FFF, 0x3EFF)}, nullptr},
      // Listed regions pass here; the configuration-area mapping refuses them later.
      {"user id of a PelkB chip", pic_with_registers(), {value("userid", 0, 0)}, nullptr},
      // One tool run per value: a repeated region is refused, not written again and again.
      {"repeated region", avr_entry(), {value("lfuse", 0x62, 0xE2), value("hfuse", 0xD9, 0xDF), value("lfuse", 0x62, 0xE2)},
       kRepeatedConfigRegion},
  };
  for (const auto& c : cases) {
    const Status checked = check_config_values(c.entry, c.values);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      // The error is read only after the refusal is established.
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.error) << c.name;
    }
  }
}

TEST(WriteConfigValues, RefusedBeforeTheProgrammerIsLookedFor) {
  // The device id names no programmer: each answer proves that the lookup never ran.
  const OperationHandle handle = testing_support::fresh_operation_handle();
  // The last row writes the chip id in capitals and still gets the answer about the region, so
  // this lookup does find the chip. Its first value is admissible, which leaves the lock id as the
  // cause.
  const struct {
    const char* chip;
    std::vector<ConfigValueRequest> values;
    const char* error;
  } cases[] = {
      {"no-such-chip", {value("lfuse", 0x62, 0xE2)}, kNoConfigWriteAdapter},
      {"pelk6f346b", {}, kEmptyConfigWrite},
      {"pelk6f346b", {value("lock", 0xFF, 0xFC)}, kUnwritableConfigRegion},
      {"PELK2F904", {value("config1", 0x3FFF, 0x3F72), value("lock", 0, 0)}, kUnwritableConfigRegion},
  };
  for (const auto& c : cases) {
    WriteConfigRequest request;
    request.device_id = "no-such-programmer";
    request.chip_id = c.chip;
    request.values = c.values;
    const auto answer = run_write_config(request, handle, nullptr);
    ASSERT_FALSE(answer) << c.chip;
    EXPECT_EQ(answer.error(), c.error) << c.chip;
  }
  // A refused request must not switch off cancelling, which belongs to the writing stage.
  EXPECT_TRUE(handle.is_cancellable());
}

TEST(WriteConfigValues, ReadBackValueOfOneRegister) {
  EXPECT_EQ(config_value_of(Bytes{}), 0);
  EXPECT_EQ(config_value_of(Bytes{0x62}), 0x62);
  // The first byte is the low one: 0xFF + 0x3E * 256 = 0x3EFF. A single byte stands for itself,
  // and no bytes give 0.
  EXPECT_EQ(config_value_of(Bytes{0xFF, 0x3E}), 0x3EFF);
  EXPECT_EQ(config_value_of(Bytes{0x01, 0x02, 0x03}), 0x0201);  // further bytes ignored

  EXPECT_TRUE(check_config_value_unchanged(value("hfuse", 0xD9, 0xDF), 0xD9));
  // The request expects 0x62 and the chip gave 0x42; the new value plays no part. The message
  // names the id in capitals.
  const Status changed = check_config_value_unchanged(value("lfuse", 0x62, 0xE2), 0x42);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "LFUSE 已变化，请重新读取");
}

TEST(WriteConfigValues, ReadBackProgressStepsInEightBits) {
  // The start is 2 + 5 * index and the end lies 5 higher. At index 50 the start is 252 and the end
  // would be 257, which wraps to 1 in eight bits.
  const struct {
    std::size_t index;
    int start;
    int end;
  } cases[] = {{0, 2, 7}, {1, 7, 12}, {2, 12, 17}, {50, 252, 1}};
  for (const auto& c : cases) {
    const BaselineProgress progress = config_value_baseline_progress(c.index);
    EXPECT_EQ(progress.operation, "write-config");
    EXPECT_EQ(progress.start_progress, c.start) << c.index;
    EXPECT_EQ(progress.end_progress, c.end) << c.index;
  }
}

struct LayCase {
  const char* name;
  Bytes baseline;  // config1, config2, config3
  std::vector<ConfigValueRequest> values;
  // Rows that expect a refusal leave this empty, and it is not looked at when error is set.
  Bytes area;         // expected on success
  const char* error;  // or the refusal
};

class LayConfigValues : public ::testing::TestWithParam<LayCase> {};

TEST_P(LayConfigValues, IntoTheChipsArea) {
  const LayCase& c = GetParam();
  const auto area = lay_config_values(pic_with_registers(), c.baseline, c.values);
  if (c.error != nullptr) {
    ASSERT_FALSE(area);
    EXPECT_EQ(area.error(), c.error);
    // A refused call has no area to compare, so the success checks must not run.
    return;
  }
  ASSERT_TRUE(area) << area.error();
  // Comparing the whole area also catches a change to a word the request did not name.
  EXPECT_EQ(*area, c.area);
}

// Five bytes in the regions' order: area_of(0x2F72, 0x3EFF, 0xA5) gives 72 2F FF 3E A5, with
// config2 at offset 2 and config3 at offset 4.
Bytes area_of(std::uint16_t config1, std::uint16_t config2, std::uint8_t config3) {
  Bytes bytes = words({config1, config2});
  bytes.push_back(config3);
  return bytes;
}

// Band-gap row: the chip's 0x1FFF gives 0x1000 for bits 12-13 and the request's 0x3084 gives
// 0x0084 below them, so 0x1084 is laid. In the paired second-value rows the first request for
// 0x0000 leaves 0x38FF, so an old value of 0x38FF passes and 0x0000 fails. 0x100 needs nine bits
// and cannot fit config3's single byte. With a two-byte baseline config2 would start at offset 2,
// just past the end, and is refused without reading there.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayConfigValues,
    ::testing::Values(
        LayCase{"OtherWordsKeptFromTheChip", area_of(0x2F72, 0x3FFF, 0xA5), {value("config2", 0x3FFF, 0x3EFF)},
                area_of(0x2F72, 0x3EFF, 0xA5), nullptr},
        LayCase{"UnimplementedBitsBecomeOne", area_of(0x3FFF, 0x3FFF, 0xFF), {value("config2", 0x3FFF, 0x0000)},
                area_of(0x3FFF, 0x38FF, 0xFF), nullptr},
        LayCase{"BandGapBitsComeFromTheChip", area_of(0x1FFF, 0x3FFF, 0xFF), {value("config1", 0x1FFF, 0x3084)},
                area_of(0x1084, 0x3FFF, 0xFF), nullptr},
        LayCase{"OneByteRegion", area_of(0x3FFF, 0x3FFF, 0x12), {value("config3", 0x12, 0xFE)},
                area_of(0x3FFF, 0x3FFF, 0xFE), nullptr},
        // The second value for a word is checked against what the first one left, prepared.
        LayCase{"SecondValueCheckedAgainstTheFirst", area_of(0x3FFF, 0x3FFF, 0xFF),
                {value("config2", 0x3FFF, 0x0000), value("config2", 0x38FF, 0x3BFF)}, area_of(0x3FFF, 0x3BFF, 0xFF),
                nullptr},
        LayCase{"SecondValueNotCheckedAgainstTheRequest", area_of(0x3FFF, 0x3FFF, 0xFF),
                {value("config2", 0x3FFF, 0x0000), value("config2", 0x0000, 0x3BFF)}, {}, "CONFIG2 已变化，请重新读取"},
        LayCase{"ChangedOnTheChip", area_of(0x3FFF, 0x3F7F, 0xFF), {value("config2", 0x3FFF, 0x3EFF)}, {},
                "CONFIG2 已变化，请重新读取"},
        LayCase{"ValueTooWideForAByte", area_of(0x3FFF, 0x3FFF, 0xFF), {value("config3", 0xFF, 0x100)}, {},
                "CONFIG3 配置值超出区域宽度"},
        LayCase{"RegionWiderThanAWord", area_of(0x3FFF, 0x3FFF, 0xFF), {value("config", 0x3FFF, 0x3FFF)}, {},
                "CONFIG 配置值超出区域宽度"},
        LayCase{"NotInTheArea", area_of(0x3FFF, 0x3FFF, 0xFF), {value("userid", 0, 0)}, {}, "无法映射 PelkB 配置区 userid"},
        LayCase{"PastTheAreasEnd", words({0x3FFF}), {value("config2", 0x3FFF, 0x3EFF)}, {},
                "PelkB 配置区 config2 地址越界"},
        LayCase{"EmptyArea", Bytes{}, {value("config1", 0x3FFF, 0x3EFF)}, {}, "PelkB 配置区 config1 地址越界"}),
    [](const ::testing::TestParamInfo<LayCase>& info) { return std::string(info.param.name); });

TEST(WriteConfigValues, WrittenByMemoryKindWithImmediateItems) {
  // The input is deliberately out of order. Extended, high and low fuse come first, and bodlevel,
  // which is none of these, follows them although it was second in the request.
  const auto ordered = config_write_order(
      {value("lfuse", 0x62, 0xE2), value("bodlevel", 0, 0x5), value("hfuse", 0xDF, 0xD9), value("efuse", 0xF7, 0)});
  std::vector<std::string> ids;
  for (const auto& v : ordered) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"efuse", "hfuse", "lfuse", "bodlevel"}));
  // Values are written in capital hex digits without padding, so zero becomes 0x0. Each item has
  // its own "-U" in front.
  EXPECT_EQ(config_value_write_args(ordered),
            (std::vector<std::string>{"-U", "efuse:w:0x0:m", "-U", "hfuse:w:0xD9:m", "-U", "lfuse:w:0xE2:m", "-U",
                                      "bodlevel:w:0x5:m"}));

  // Configuration words share one rank and keep the request's order.
  const auto words_order = config_write_order({value("config2", 0, 0x3FFF), value("config1", 0, 0x3F72)});
  EXPECT_EQ(words_order[0].id, "config2");
  EXPECT_EQ(words_order[1].id, "config1");
}

TEST(WriteConfigValues, SnapshotsOfTheNewValues) {
  // The values are given in request order, yet the snapshots must come out in write order with
  // efuse first.
  const auto avr = config_value_snapshots(avr_entry(), {value("lfuse", 0x62, 0xE2), value("hfuse", 0xDF, 0xD9),
                                                        value("efuse", 0x07, 0x1FF)});
  ASSERT_EQ(avr.size(), 3U);
  EXPECT_EQ(avr[0].id, "efuse");
  // 0x1FF does not fit one byte, so it becomes 0xFF, 0x01. Values up to 255 take a single byte, as
  // hfuse shows below.
  EXPECT_EQ(avr[0].data, base64_encode(Bytes{0xFF, 0x01}));  // two bytes from 256 on
  EXPECT_EQ(avr[1].id, "hfuse");
  EXPECT_EQ(avr[1].data, base64_encode(Bytes{0xD9}));
  EXPECT_EQ(avr[1].size, 1U);
  EXPECT_EQ(avr[1].label, "HFUSE");
  EXPECT_EQ(avr[2].id, "lfuse");
  EXPECT_EQ(avr[2].data, base64_encode(Bytes{0xE2}));

  // PelkB: the region's width, whatever the value.
  const auto pic =
      config_value_snapshots(pic_with_registers(), {value("config2", 0x3FFF, 0x0012), value("config3", 0xFF, 0x34)});
  ASSERT_EQ(pic.size(), 2U);
  EXPECT_EQ(pic[0].id, "config2");
  // 0x0012 would fit one byte but fills both bytes of config2. The bits that config2 does not
  // implement are not set to 1 here: the snapshot repeats the request, not the prepared word.
  EXPECT_EQ(pic[0].data, base64_encode(Bytes{0x12, 0x00}));
  EXPECT_EQ(pic[0].size, 2U);
  EXPECT_EQ(pic[1].data, base64_encode(Bytes{0x34}));
}

}  // namespace
}  // namespace pelk
