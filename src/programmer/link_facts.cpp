/*
 * Asks the programmer for its sign-on and a few parameters, and converts the raw bytes into
 * version texts and volts. The full read sends the sign-on first and then one parameter at a time,
 * all on one sequence counter. The functions that take a device open a link, run one read on it
 * and close it on return.
 */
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
// The text of a programmer that went away: the one a lookup of a record no longer listed gives.
constexpr const char* kProgrammerGone = "设备已断开或未找到";

/// One parameter's value bytes; none when the firmware refuses it or answers it without a
/// value (a fact it does not give). An exchange that gets no answer, or whose link fails, is
/// the programmer gone: the error.
Result<std::optional<std::vector<std::uint8_t>>> parameter(DirectLink& link, std::uint8_t& sequence,
                                                           std::uint8_t id, Clock& clock) {
  const std::uint8_t data[] = {id};
  auto answer = direct_exchange(link, sequence, kGetParameter, data, kLinkFactsLabel, clock);
  // The link's own error text is replaced here, so a programmer lost at any parameter is reported
  // the same way.
  if (!answer) return fail(kProgrammerGone);
  // The empty optional inside a successful result keeps a refusal apart from a lost programmer, so
  // the read goes on without this fact.
  if (answer->status != 0 || answer->parameters.empty()) return std::optional<std::vector<std::uint8_t>>{};
  return std::optional<std::vector<std::uint8_t>>(std::move(answer->parameters));
}

}  // namespace

Result<LinkFacts> read_link_facts(DirectLink& link, Clock& clock) {
  // Each exchange raises the counter before sending, so the sign-on goes out with 1.
  std::uint8_t sequence = 0;
  auto sign_on = direct_command_reply(link, sequence, kSignOn, {}, kLinkFactsLabel, clock);
  if (!sign_on) return std::move(sign_on).take_error();
  // The answer is the name's length, then the name.
  if (sign_on->empty() || sign_on->front() == 0 || sign_on->size() < 1u + sign_on->front()) {
    return fail("烧录器 SIGN_ON 应答无效");
  }
  LinkFacts facts;
  // Bytes after the name are ignored: a length of 3 followed by "ABC" and a zero byte gives "ABC".
  // The size check above keeps this range inside the answer.
  facts.sign_on.assign(sign_on->begin() + 1, sign_on->begin() + 1 + sign_on->front());

  auto major = parameter(link, sequence, kSoftwareMajor, clock);
  if (!major) return std::move(major).take_error();
  auto minor = parameter(link, sequence, kSoftwareMinor, clock);
  if (!minor) return std::move(minor).take_error();
  if (*major && *minor) {
    // A one-digit minor is padded to two: 2 and 7 give "2.07", 2 and 10 give "2.10".
    const int minor_value = (*minor)->front();
    facts.controller_firmware = std::to_string((*major)->front()) + "." + (minor_value < 10 ? "0" : "") +
                                std::to_string(minor_value);
  }
  auto application = parameter(link, sequence, kApplicationVersion, clock);
  if (!application) return std::move(application).take_error();
  if (const auto& text = *application) {
    facts.application_version = parse_firmware_version_text(std::string(text->begin(), text->end()));
  }
  auto vdd = parameter(link, sequence, kTargetVoltage, clock);
  if (!vdd) return std::move(vdd).take_error();
  // The byte counts tenths of a volt, so 33 gives 3.3.
  if (*vdd) facts.target_voltage = static_cast<float>((*vdd)->front()) / 10.0F;
  return facts;
}

Result<float> read_link_target_voltage(DirectLink& link, Clock& clock) {
  std::uint8_t sequence = 0;
  const std::uint8_t data[] = {kTargetVoltage};
  auto reply = direct_command_reply(link, sequence, kGetParameter, data, kLinkFactsLabel, clock);
  // Here a refusal is an error, unlike in the full read, because `direct_command_reply` does not
  // hand it back as an answer.
  if (!reply) return std::move(reply).take_error();
  if (reply->empty()) return fail(kNoVddReading);
  return static_cast<float>(reply->front()) / 10.0F;
}

ProgrammerInfo programmer_info_of(const LinkFacts& facts) {
  // The sign-on name is not carried over into the result.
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
