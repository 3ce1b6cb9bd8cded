#pragma once
// What the programmer tells about itself over the direct link, without the programming tool:
// the STK500v2 sign-on, the controller firmware version (parameters 0x91/0x92), the
// application firmware version (parameter 0xB7, where the firmware reports it) and the
// target's VDD (parameter 0x94, tenths of a volt). With a stock avrdude, which knows nothing of
// the vendor's information block, connecting and the external-supply check take their facts
// from here.
//
// Threads: blocking; one link per call, opened and closed on the calling thread.

#include <optional>
#include <string>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "programmer/direct_link.hpp"
#include "programmer/programmer_device.hpp"
#include "programmer/programmer_info.hpp"

namespace pelk {

/// The exchange label of these commands in the direct link's messages.
inline constexpr const char* kLinkFactsLabel = "STK500v2 ";

struct LinkFacts {
  std::string sign_on;                               // the name the firmware signs on with
  std::optional<std::string> controller_firmware;    // "major.minor", e.g. "2.10"
  std::optional<std::string> application_version;    // "major.minor.patch"
  std::optional<float> target_voltage;               // volts
};

/// Sign-on, then the parameters; a parameter the firmware refuses (or answers without a value)
/// stays absent. After the sign-on, an exchange that gets no answer or whose link fails ends the
/// read with "设备已断开或未找到": the programmer went away. The sign-on's
/// failure (or a sign-on answer without a name) is the error.
Result<LinkFacts> read_link_facts(DirectLink& link, Clock& clock = system_clock());

/// The measured target VDD (parameter 0x94); the exchange's error, or a refused parameter
/// "烧录器未返回目标端 VDD 实测值".
Result<float> read_link_target_voltage(DirectLink& link, Clock& clock = system_clock());

/// The facts as the connection merges them: versions and the target voltage; no serial
/// number (discovery's stays) and no model.
ProgrammerInfo programmer_info_of(const LinkFacts& facts);

/// Opens the record's link and reads its facts as `programmer_info_of` gives them.
Result<ProgrammerInfo> read_programmer_info_over_link(const ProgrammerDevice& device);

/// Opens the record's link and reads the target VDD.
Result<float> read_target_voltage_over_link(const ProgrammerDevice& device);

}  // namespace pelk
