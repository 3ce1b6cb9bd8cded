/*
 * Pins down the pieces from which read, erase and programming runs are assembled: extra tool
 * arguments, refusal texts for a stock AVRDUDE, time estimates, region selection, the read plan
 * and the temporary directory. Most cases start from an AVR or a PIC catalog fixture and alter a
 * copy where a chip needs no EEPROM or a tiny one. The helpers are called directly and their
 * argument lists or messages compared whole, so order and wording count as behaviour. No tool is
 * started.
 */
#include "operations/operation_frame.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "operations/catalog_fixtures.hpp"
#include "operations/erase_target.hpp"
#include "operations/read_target.hpp"

namespace pelk {
namespace {

using test::avr_entry;
using test::pic_entry;

TEST(PreserveEepromArgs, OnlyPicChipsWithEeprom) {
  EXPECT_EQ(preserve_eeprom_args(pic_entry(), true), (std::vector<std::string>{"-x", "preserve-eeprom=1"}));
  EXPECT_EQ(preserve_eeprom_args(pic_entry(), false), (std::vector<std::string>{"-x", "preserve-eeprom=0"}));
  auto no_eeprom = pic_entry();
  no_eeprom.eeprom_size = 0;
  EXPECT_TRUE(preserve_eeprom_args(no_eeprom, true).empty());
  EXPECT_TRUE(preserve_eeprom_args(avr_entry(), false).empty());
}

TEST(StockToolRequest, RefusesWhatOnlyTheVendorBuildDoes) {
  const auto refusal = [](const std::string& what) {
    return "当前 AVRDUDE 是标准版本，不支持 " + what + "；此功能需要 Pelk Programmer 配套的 AVRDUDE 运行时";
  };
  // Folds the Status into a string, empty for acceptance and the error text otherwise, so accepted
  // and refused requests are compared the same way and a mismatch prints the actual message.
  const auto check = [](const CatalogIndexEntry& entry, const ToolSettings& settings, bool keep_reset) {
    const Status status = check_stock_tool_request(entry, settings, keep_reset);
    return status ? std::string() : status.error();
  };
  PowerSettings external;
  PowerSettings programmer;
  programmer.source = "Programmer";
  PowerSettings hold;
  hold.reset_after_programming = "HOLD";

  EXPECT_EQ(check(avr_entry(), ToolSettings{"ISP", 250, std::nullopt, std::nullopt, std::nullopt}, true), "");
  EXPECT_EQ(check(avr_entry(), ToolSettings{"HVSP", std::nullopt, std::nullopt, std::nullopt, external}, true), "");
  // The source is spelled "Programmer", yet the refusal names it in lower case: letter case in the
  // settings must not let a request through. The "HOLD" reset policy below is held to the same
  // rule.
  EXPECT_EQ(check(avr_entry(), ToolSettings{"isp", std::nullopt, std::nullopt, std::nullopt, programmer}, false),
            refusal("power-source=programmer"));
  // A target voltage without any supply settings is still a supply the tool cannot switch.
  EXPECT_EQ(check(avr_entry(), ToolSettings{"ISP", std::nullopt, std::nullopt, 3.3F, std::nullopt}, false),
            refusal("vtarg="));
  // Only programming keeps the reset policy; every other run releases anyway.
  EXPECT_EQ(check(avr_entry(), ToolSettings{"ISP", std::nullopt, std::nullopt, std::nullopt, hold}, false), "");
  EXPECT_EQ(check(avr_entry(), ToolSettings{"ISP", std::nullopt, std::nullopt, std::nullopt, hold}, true),
            refusal("reset-after=hold"));
  // Two separate routes to one refusal: here an AVR entry asks for ICSP in lower case, and next a
  // PIC entry is refused although its protocol says ISP.
  EXPECT_EQ(check(avr_entry(), ToolSettings{"icsp", std::nullopt, 1000, std::nullopt, std::nullopt}, false),
            refusal("PelkB ICP (stk500icsp)"));
  EXPECT_EQ(check(test::pic_entry(), ToolSettings{"ISP", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, false),
            refusal("PelkB ICP (stk500icsp)"));
}

TEST(IdentityOverride, ChipIdDevicesOnly) {
  // Either flag alone is enough for the PIC entry; the AVR entry gets no override even with both
  // set.
  EXPECT_TRUE(needs_identity_override(pic_entry(), true, false));
  EXPECT_FALSE(needs_identity_override(pic_entry(), false, false));
  EXPECT_TRUE(needs_identity_override(pic_entry(), false, true));
  EXPECT_FALSE(needs_identity_override(avr_entry(), true, true));
}

TEST(EraseFlags, OrderAfterThePowerPolicy) {
  TargetActionRequest request;
  request.allow_identity_mismatch = true;
  request.preserve_eeprom = false;
  EXPECT_EQ(erase_flags(avr_entry(), request), std::vector<std::string>{"-e"});
  // The override leads and the EEPROM pair closes the list. The same request gives the AVR entry a
  // bare -e, because both extras depend on the chip.
  EXPECT_EQ(erase_flags(pic_entry(), request), (std::vector<std::string>{"-F", "-e", "-x", "preserve-eeprom=0"}));
  request.preserve_eeprom = true;
  request.allow_identity_mismatch = false;
  EXPECT_EQ(erase_flags(pic_entry(), request), (std::vector<std::string>{"-e", "-x", "preserve-eeprom=1"}));
  auto no_eeprom = pic_entry();
  no_eeprom.eeprom_size = 0;
  EXPECT_EQ(erase_flags(no_eeprom, request), std::vector<std::string>{"-e"});
}

TEST(ReadEstimate, RegionsAndInterfaces) {
  const auto avr = avr_entry();
  EXPECT_EQ(region_read_estimate_ms(avr, "flash"), 16000U);
  EXPECT_EQ(region_read_estimate_ms(avr, "eeprom"), 1600U);
  EXPECT_EQ(region_read_estimate_ms(avr, "lfuse"), 80U);
  EXPECT_EQ(region_read_estimate_ms(pic_entry(), "userid"), 3U);  // 8 bytes
  auto tiny = avr;
  // One byte still costs 1 ms, so a non-empty region does not round down to an estimate of zero.
  tiny.eeprom_size = 1;
  EXPECT_EQ(region_read_estimate_ms(tiny, "eeprom"), 1U);

  const std::vector<std::string> quick{"signature", "lfuse", "hfuse", "efuse", "lock"};
  // The interface string alone changes the estimate for the same regions: 900 ms on the serial
  // path, 630 (0.7 of it) for avrdoper-usb and 1080 (1.2 of it) for avrdoper.
  EXPECT_EQ(read_expected_ms(avr, quick, "/dev/ttyACM0"), 900U);
  EXPECT_EQ(read_expected_ms(avr, quick, "avrdoper-usb"), 630U);
  EXPECT_EQ(read_expected_ms(avr, quick, "avrdoper"), 1080U);
  EXPECT_EQ(read_operation_name(quick), "quick-read");
  // One memory outside the signature, fuse and lock group is enough to turn the run into a full
  // read.
  EXPECT_EQ(read_operation_name({"lock", "eeprom"}), "full-read");
}

TEST(SelectReadRegions, RefusesUnknownAndEmptyLists) {
  EXPECT_EQ(*select_read_regions(avr_entry(), {"lfuse", "flash"}), (std::vector<std::string>{"lfuse", "flash"}));
  // One unsupported id refuses the whole list instead of being dropped; userid belongs to the PIC
  // entry, not to this one.
  EXPECT_EQ(select_read_regions(avr_entry(), {"flash", "userid"}).error(), "请求包含不受支持的存储区");
  EXPECT_EQ(select_read_regions(avr_entry(), {}).error(), "请求包含不受支持的存储区");
  EXPECT_EQ(select_read_regions(avr_entry(), {"FLASH"}).error(), "请求包含不受支持的存储区");
}

// Thousands of repeated regions once made thousands of reads; each region is read once.
TEST(SelectReadRegions, ARepeatedRegionIsReadOnce) {
  std::vector<std::string> requested(10000, "flash");
  // Placed at index 3, after three copies of flash, so the expected result shows that first
  // appearance decides the order.
  requested.insert(requested.begin() + 3, "lfuse");
  EXPECT_EQ(*select_read_regions(avr_entry(), requested), (std::vector<std::string>{"flash", "lfuse"}));
  // The bad id now sits behind more than ten thousand entries and must still be found: dropping
  // repeats may not cut the validation short.
  requested.push_back("userid");
  EXPECT_EQ(select_read_regions(avr_entry(), requested).error(), "请求包含不受支持的存储区");
}

TEST(PlanReadItems, PicReadsTheWholeConfigurationAreaOnce) {
  // Both configuration words and the chip id come out of a single config.bin, so three requested
  // regions add one -U item; userid keeps its own file.
  const auto items = plan_read_items(pic_entry(), {"config1", "config2", "chipid", "userid"}, "/tmp/x");
  EXPECT_TRUE(items.whole_config);
  EXPECT_EQ(items.args, (std::vector<std::string>{"-U", "config:r:/tmp/x/config.bin:r", "-U",
                                                  "userid:r:/tmp/x/userid.bin:r"}));
  const auto avr = plan_read_items(avr_entry(), {"signature", "flash"}, "/tmp/y");
  EXPECT_FALSE(avr.whole_config);
  EXPECT_EQ(avr.args, (std::vector<std::string>{"-U", "signature:r:/tmp/y/signature.bin:r", "-U",
                                                "flash:r:/tmp/y/flash.bin:r"}));
}

TEST(OperationTempDir, IsRemovedWithItsFiles) {
  std::filesystem::path kept;
  {
    auto dir = OperationTempDir::create("无法创建读取临时目录：");
    ASSERT_TRUE(dir.ok()) << dir.error();
    // Copied out because the directory object dies at the end of this block, while the path is
    // still needed to check the removal.
    kept = dir->path();
    EXPECT_EQ(kept.filename().string().substr(0, 4), ".tmp");
    std::ofstream(dir->file("flash.bin")) << "data";
    // A subdirectory makes the clean-up prove that it removes a tree, not just plain files.
    std::filesystem::create_directories(kept / "nested");
    EXPECT_TRUE(std::filesystem::exists(kept / "flash.bin"));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(PowerPolicyOf, CarriesTheTextsAsGiven) {
  EXPECT_FALSE(power_policy_of(std::nullopt));
  PowerSettings settings;
  settings.source = "Programmer";
  const auto policy = power_policy_of(settings);
  ASSERT_TRUE(policy);
  // The capital letter survives: the policy carries the text unchanged, and interpreting its case
  // is left to others. The two members not set here arrive as "device-default" and "release".
  EXPECT_EQ(policy->source, "Programmer");
  EXPECT_EQ(policy->icsp_power_order, "device-default");
  EXPECT_EQ(policy->reset_after_programming, "release");
}

}  // namespace
}  // namespace pelk
