#include "programmer/link_facts.hpp"

#include <cstdint>
#include <vector>

namespace pelk {
namespace {

constexpr std::uint8_t kSignOn = 0x01;
constexpr std::uint8_t kGetParameter = 0x03;
constexpr std::uint8_t kSoftwareMajor = 0x91;
constexpr std::uint8_t kSoftwareMinor = 0x92;
constexpr std::uint8_t kTargetVoltage = 0x94;
constexpr std::uint8_t kApplicationVersion = 0xB7;

constexpr const char* kNoVddReading = "烧录器未返回目标端 VDD 实测值";

/// One parameter's value bytes; none when the firmware refuses or answers nothing.
std::optional<std::vector<std::uint8_t>> parameter(DirectLink& link, std::uint8_t& sequence, std::uint8_t id,
                                                   Clock& clock) {
  const std::uint8_t data[] = {id};
  auto reply = direct_command_reply(link, sequence, kGetParameter, data, kLinkFactsLabel, clock);
  if (!reply || reply->empty()) return std::nullopt;
  return std::move(*reply);
}

std::optional<float> target_voltage(DirectLink& link, std::uint8_t& sequence, Clock& clock) {
  auto value = parameter(link, sequence, kTargetVoltage, clock);
  if (!value) return std::nullopt;
  return static_cast<float>(value->front()) / 10.0F;
}

}  // namespace

Result<LinkFacts> read_link_facts(DirectLink& link, Clock& clock) {
  std::uint8_t sequence = 0;
  auto sign_on = direct_command_reply(link, sequence, kSignOn, {}, kLinkFactsLabel, clock);
  if (!sign_on) return std::move(sign_on).take_error();
  // The answer is the name's length, then the name.
  if (sign_on->empty() || sign_on->front() == 0 || sign_on->size() < 1u + sign_on->front()) {
    return fail("烧录器 SIGN_ON 应答无效");
  }
  LinkFacts facts;
  facts.sign_on.assign(sign_on->begin() + 1, sign_on->begin() + 1 + sign_on->front());

  const auto major = parameter(link, sequence, kSoftwareMajor, clock);
  const auto minor = parameter(link, sequence, kSoftwareMinor, clock);
  if (major && minor) {
    const int minor_value = minor->front();
    facts.controller_firmware = std::to_string(major->front()) + "." + (minor_value < 10 ? "0" : "") +
                                std::to_string(minor_value);
  }
  if (const auto text = parameter(link, sequence, kApplicationVersion, clock)) {
    facts.application_version = parse_firmware_version_text(std::string(text->begin(), text->end()));
  }
  facts.target_voltage = target_voltage(link, sequence, clock);
  return facts;
}

Result<float> read_link_target_voltage(DirectLink& link, Clock& clock) {
  std::uint8_t sequence = 0;
  const std::uint8_t data[] = {kTargetVoltage};
  auto reply = direct_command_reply(link, sequence, kGetParameter, data, kLinkFactsLabel, clock);
  if (!reply) return std::move(reply).take_error();
  if (reply->empty()) return fail(kNoVddReading);
  return static_cast<float>(reply->front()) / 10.0F;
}

ProgrammerInfo programmer_info_of(const LinkFacts& facts) {
  ProgrammerInfo info;
  info.firmware_version = facts.controller_firmware;
  info.application_version = facts.application_version;
  info.target_voltage = facts.target_voltage;
  return info;
}

Result<ProgrammerInfo> read_programmer_info_over_link(const ProgrammerDevice& device) {
  auto link = open_direct_link(device);
  if (!link) return std::move(link).take_error();
  auto facts = read_link_facts(**link);
  if (!facts) return std::move(facts).take_error();
  return programmer_info_of(*facts);
}

Result<float> read_target_voltage_over_link(const ProgrammerDevice& device) {
  auto link = open_direct_link(device);
  if (!link) return std::move(link).take_error();
  return read_link_target_voltage(**link);
}

}  // namespace pelk
