// The ProgrammerDevice JSON form: 21 keys in a fixed order, nulls for absent values, 32-bit
// floats in their shortest form, and a reader that takes the form back.

#include "programmer/programmer_device.hpp"

#include <gtest/gtest.h>

namespace pelk {
namespace {

// Builds one HID record and checks its JSON form in both directions, writer first and then reader.
// The tests start from the same record and change only what they need, so a failure points at the
// changed member. Written values are compared as dumped text as well as through the reader,
// because a round trip alone would miss a mistake made the same way on both sides. The reader's
// errors are compared word for word, key name included.
ProgrammerDevice hid_record() {
  ProgrammerDevice device;
  device.id = "USB\\VID_16C0&PID_05DF&MI_00\\7&1&0&0000";
  device.transport = "hid";
  device.serial_number = "pelk-0123456789abcdef01234567";
  device.endpoint = "avrdoper";
  return device;
}

TEST(ProgrammerDeviceJson, CarriesAllKeysInOrderWithNullsForAbsentValues) {
  const Json json = programmer_device_json(hid_record());
  // The expected order is not alphabetical, so this also relies on Json keeping its keys in the
  // order of insertion.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  const std::vector<std::string> expected{
      "id", "name", "transport", "state", "vid", "pid", "serialNumber", "firmwareVersion", "endpoint", "port",
      "baudRate", "targetName", "targetSignature", "targetVoltage", "targetVoltageWritable", "targetVoltageReadAt",
      "vppVoltage", "vppVoltageWritable", "vppVoltageReadAt", "programmerModel", "lastError"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(json.dump(),
            R"({"id":"USB\\VID_16C0&PID_05DF&MI_00\\7&1&0&0000","name":"Pelk Programmer","transport":"hid",)"
            R"("state":"available","vid":"16C0","pid":"05DF","serialNumber":"pelk-0123456789abcdef01234567",)"
            R"("firmwareVersion":"unknown","endpoint":"avrdoper","port":null,"baudRate":null,"targetName":null,)"
            R"("targetSignature":null,"targetVoltage":null,"targetVoltageWritable":null,"targetVoltageReadAt":null,)"
            R"("vppVoltage":null,"vppVoltageWritable":null,"vppVoltageReadAt":null,"programmerModel":null,)"
            R"("lastError":null})");
}

TEST(ProgrammerDeviceJson, WritesFloatsShortestAndReadsTheFormBack) {
  ProgrammerDevice device = hid_record();
  device.transport = "serial";
  device.port = "/dev/ttyACM0";
  device.baud_rate = 115200;
  // The nearest 32-bit float to 4.98 is about 4.98000002. Widened to a double and printed as such
  // it would show those extra digits, so the writer has to shorten it as a float.
  device.target_voltage = 4.98f;
  device.vpp_voltage = 12.0f;
  // Larger than 4294967295, so the time only survives if it is carried in 64 bits.
  device.vpp_voltage_read_at = 1700000000123ull;
  device.target_voltage_writable = true;
  device.last_error = "x";
  const Json json = programmer_device_json(device);
  EXPECT_EQ(json["targetVoltage"].dump(), "4.98");
  EXPECT_EQ(json["vppVoltage"].dump(), "12.0");
  EXPECT_EQ(json["vppVoltageReadAt"].dump(), "1700000000123");

  auto back = programmer_device_from_json(json);
  ASSERT_TRUE(back.ok()) << back.error();
  // Holds only if the text 4.98 is turned back into the very same float.
  EXPECT_EQ(*back, device);
}

TEST(ProgrammerDeviceJson, ReaderNamesTheKeyThatIsMissingOrWrong) {
  Json json = programmer_device_json(hid_record());
  // An erased key differs from a null one: lastError was null here and would have been accepted.
  json.erase("lastError");
  auto missing = programmer_device_from_json(json);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `lastError`");

  json = programmer_device_json(hid_record());
  // An integer, but outside the unsigned 32-bit range, so the error names the value and not its
  // type.
  json["baudRate"] = -1;
  auto wrong = programmer_device_from_json(json);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "baudRate: invalid value: integer `-1`, expected u32");

  // Keys are checked in their declared order: the first wrong one is named, whatever the
  // order of the object; a null optional is absent, a null text is wrong; only objects read.
  json = programmer_device_json(hid_record());
  // Two keys are made wrong at once. The key vid is the fifth and lastError the last, so vid has
  // to be the one reported.
  json["lastError"] = 5;
  json["vid"] = nullptr;
  EXPECT_EQ(programmer_device_from_json(json).error(), "vid: invalid type: null, expected a string");
  json = programmer_device_json(hid_record());
  json["port"] = nullptr;
  ASSERT_TRUE(programmer_device_from_json(json).ok());
  EXPECT_FALSE(programmer_device_from_json(json)->port.has_value());
  // The top-level type is checked before the keys, so the message carries no key name.
  EXPECT_EQ(programmer_device_from_json(Json::array()).error(), "invalid type: sequence, expected struct ProgrammerDevice");
}

}  // namespace
}  // namespace pelk
