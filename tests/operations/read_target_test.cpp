/*
 * Fills TargetReadResult values by hand and checks the JSON that target_read_result_json makes of
 * them, without a tool or device. One test compares the entire compact text, which fixes member
 * names, order and number format; the other checks how an undetermined identity is written.
 */
#include "operations/read_target.hpp"

#include <gtest/gtest.h>

#include "common/json_write.hpp"

namespace pelk {
namespace {

TEST(TargetReadResultWriter, FixedMemberOrderAndShortestVoltages) {
  TargetReadResult result;
  result.device_id = "dev";
  result.chip_id = "pelk6f346b";
  result.detected_name = "PELK6F346B";
  result.identity = IdentityCheck{"signature", "0x1E 95 16", true, {"pelk6f346b"}};
  // 4.98 has no exact float value, and widening it to double would print further digits. The
  // expected 4.98 is the shortest text that gives the same float back.
  result.target_voltage = 4.98F;
  result.read_at = 1700000000000;
  result.regions["lfuse"] = MemoryRegionSnapshot{"lfuse", "LFUSE", "fuse", 1, 1, "A1B2C3D4", "Yg=="};
  EXPECT_EQ(json_write::compact(target_read_result_json(result)),
            R"({"deviceId":"dev","chipId":"pelk6f346b","detectedName":"PELK6F346B",)"
            R"("identity":{"kind":"signature","value":"0x1E 95 16","matches":true,"candidateDeviceIds":["pelk6f346b"]},)"
            R"("targetVoltage":4.98,"vppVoltage":null,"readAt":1700000000000,"complete":false,)"
            R"("regions":{"lfuse":{"id":"lfuse","label":"LFUSE","kind":"fuse","size":1,"validLength":1,"crc32":"A1B2C3D4","data":"Yg=="}},)"
            R"("warnings":[]})");
}

TEST(TargetReadResultWriter, UnknownIdentityIsWrittenAsNulls) {
  TargetReadResult result;
  // Both optionals are empty: the members stay present as null, and no candidates gives [] rather
  // than null.
  result.identity = IdentityCheck{"chipId", std::nullopt, std::nullopt, {}};
  result.warnings = {"未读取到目标 Chip ID，无法确认器件身份"};
  const Json written = target_read_result_json(result);
  EXPECT_EQ(json_write::compact(written["identity"]),
            R"({"kind":"chipId","value":null,"matches":null,"candidateDeviceIds":[]})");
  EXPECT_EQ(written["warnings"].size(), 1U);
}

}  // namespace
}  // namespace pelk
