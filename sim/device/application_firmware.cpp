/*
 * Answers the command frames of the programmer's application firmware. Each frame is offered to
 * the ISP session, then to the ICSP session, and only then to the commands handled here. The load
 * address and the parameter table live in this object and return to their power-on values on
 * reset, whereas voltages, the bootloader flag and the handler configuration go through the
 * command context into the shared simulator state. A change the context cannot make is answered
 * with a failure status.
 */
#include "sim/device/application_firmware.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/device/handler_config.hpp"

namespace pelk::sim::device {
namespace {

// STK500v2 parameters a host may read or set, with their power-on values.
const std::map<std::uint8_t, std::uint8_t>& default_parameters() {
  // Doubles as the list of accepted ids: set_parameter and get_parameter refuse an id that is
  // missing here, unless they deal with it before the lookup.
  static const std::map<std::uint8_t, std::uint8_t> defaults{
      {0x80, 0x00},  // build number, low
      {0x81, 0x00},  // build number, high
      {0x90, 0x02},  // hardware version
      {0x91, 0x02},  // software version, major
      {0x92, 0x0A},  // software version, minor
      {0x96, 0x02},  // oscillator prescaler
      {0x97, 0x01},  // oscillator compare match
      {0x98, 0x02},  // SCK duration
      {0x9A, 0xFF},  // top card: none
      {0x9C, 0x00},  // status
      {0x9D, 0x00},  // data
      {0x9E, 0x01},  // reset polarity: active low
      {0x9F, 0x00},  // controller init
  };
  return defaults;
}

// Rounds to the nearest tenth and limits the result to one byte: 4.84 V gives 48, -0.1 V gives 0,
// and anything above 25.5 V gives 255. NaN and infinity are sorted out first because lround has no
// defined result for them.
std::uint8_t tenths_of_volt(float volts) {
  if (!std::isfinite(volts)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::lround(volts * 10.0F), 0L, 255L));
}

}  // namespace

ApplicationFirmware::ApplicationFirmware() { reset(); }

// Drops the host's parameter values and the loaded address along with both sessions. The supply
// set point and varef are not touched, as they belong to the shared state.
void ApplicationFirmware::reset() {
  address_ = 0;
  parameters_ = default_parameters();
  isp_.reset();
  icsp_.reset();
}

// The order matters: a command claimed by a session never reaches the switch. The ISP session also
// receives address_, which load_address sets in an earlier frame.
Response ApplicationFirmware::handle(const Frame& request, CommandContext& context) {
  const std::uint8_t command = request.command();
  if (IspSession::handles(command)) return isp_.handle(request, context, address_);
  if (IcspSession::handles(command)) return icsp_.handle(request, context);
  switch (command) {
    case cmd::kSignOn: return sign_on(context);
    case cmd::kSetParameter: return set_parameter(request, context);
    case cmd::kGetParameter: return get_parameter(request, context);
    // Acknowledged without any effect.
    case cmd::kOscCal: return echo_ok(command);
    case cmd::kLoadAddress: return load_address(request);
    case cmd::kEnterBootloader: return enter_bootloader(request, context);
    case cmd::kReadHandlerConfig: return read_handler_config(request, context);
    case cmd::kWriteHandlerConfig: return write_handler_config(request, context);
    default: return echo_status(command, status::kUnknown);
  }
}

// Answer: the name's length, then the name.
Response ApplicationFirmware::sign_on(const CommandContext& context) const {
  std::size_t length = std::strlen(kSignOnName);
  // Drops the last character of the name; the length byte is built from the reduced value, so the
  // answer stays consistent in itself.
  if (context.knobs().short_sign_on) --length;
  std::vector<std::uint8_t> answer{static_cast<std::uint8_t>(length)};
  answer.insert(answer.end(), kSignOnName, kSignOnName + length);
  return echo_ok(cmd::kSignOn, std::move(answer));
}

// Data: parameter id, value (parameter 0xB6 carries 79 value bytes).
Response ApplicationFirmware::set_parameter(const Frame& request, CommandContext& context) {
  const auto data = request.data();
  // Id and one value byte are the minimum; for the one-byte parameters further bytes are ignored.
  if (data.size() < 2) return echo_status(cmd::kSetParameter, status::kFailed);
  const std::uint8_t id = data[0];
  const std::uint8_t value = data[1];
  if (id == kIcspDeviceParameter) {
    // The id is cut off, so the session sees only the value bytes and decides whether they are
    // acceptable.
    return icsp_.select_device(data.subspan(1)) ? echo_ok(cmd::kSetParameter)
                                                : echo_status(cmd::kSetParameter, status::kFailed);
  }
  if (id == kParamVTarget || id == kParamVAdjust) {
    // Setting Vtarget switches the programmer's own supply on at that set point, as the
    // tool's "vtarg=" does; reading it back gives the measured VDD of the shared model.
    const bool changed = context.change([&](SimState& state) {
      // The value counts tenths of a volt: 50 means 5.0 V. With the default supply model a later
      // read of Vtarget then answers 43, since 0.70 V is lost.
      const float volts = static_cast<float>(value) / 10.0F;
      if (id == kParamVAdjust) {
        state.programmer.varef = volts;
        // Leaves before the supply lines, so adjusting varef does not switch the supply on.
        return;
      }
      state.programmer.supply_on = true;
      state.programmer.supply_setpoint = volts;
    });
    return changed ? echo_ok(cmd::kSetParameter) : echo_status(cmd::kSetParameter, status::kFailed);
  }
  // Uses find, not operator[], which would add an unknown id to the table and make it readable
  // from then on.
  const auto found = parameters_.find(id);
  if (found == parameters_.end()) return echo_status(cmd::kSetParameter, status::kFailed);
  found->second = value;
  return echo_ok(cmd::kSetParameter);
}

// Data: parameter id. Answer: its value (one byte; the application version is a text).
Response ApplicationFirmware::get_parameter(const Frame& request, const CommandContext& context) const {
  const auto data = request.data();
  if (data.empty()) return echo_status(cmd::kGetParameter, status::kFailed);
  const auto& programmer = context.state().programmer;
  // These values come from the shared state at the moment of the request, so changes made by the
  // other simulator can show up here; the rest comes from the local table.
  switch (data[0]) {
    case kParamApplicationVersion: {
      const auto& text = programmer.application_image;
      // Sent without a length byte, unlike the sign-on name; the host has to take the length from
      // the frame.
      return echo_ok(cmd::kGetParameter, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    case kParamVTarget: return echo_ok(cmd::kGetParameter, {tenths_of_volt(sim_measured_vdd(context.state()))});
    case kParamVAdjust: return echo_ok(cmd::kGetParameter, {tenths_of_volt(programmer.varef)});
    default: break;
  }
  const auto found = parameters_.find(data[0]);
  if (found == parameters_.end()) return echo_status(cmd::kGetParameter, status::kFailed);
  return echo_ok(cmd::kGetParameter, {found->second});
}

// Data: the address, 32 bits, most significant byte first.
Response ApplicationFirmware::load_address(const Frame& request) {
  const auto data = request.data();
  // A wrong length leaves the previously loaded address in force.
  if (data.size() != 4) return echo_status(cmd::kLoadAddress, status::kFailed);
  // Each byte is widened before the shift, since a promoted int could overflow into its sign bit.
  // The bytes 80 00 01 00 give 0x80000100.
  address_ = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) | (std::uint32_t{data[2]} << 8) | data[3];
  return echo_ok(cmd::kLoadAddress);
}

// Data: the entry guard. The firmware answers, then restarts into its bootloader.
Response ApplicationFirmware::enter_bootloader(const Frame& request, CommandContext& context) {
  const auto data = request.data();
  // This form of std::equal compares lengths as well, so a guard that is too short, too long or
  // empty is refused without reading past either end.
  if (!std::equal(data.begin(), data.end(), kBootloaderEntryGuard.begin(), kBootloaderEntryGuard.end())) {
    return echo_status(cmd::kEnterBootloader, status::kFailed);
  }
  // The flag is stored before the answer is built; if that fails, the host gets a failure and no
  // restart event is raised.
  if (!context.change([](SimState& state) { state.programmer.bootloader = true; })) {
    return echo_status(cmd::kEnterBootloader, status::kFailed);
  }
  // The knob reduces the answer to a lone status byte, without the command echoed in front.
  Response response = context.knobs().bare_enter_bootloader_reply ? Response{{status::kOk}, std::nullopt}
                                                                   : echo_ok(cmd::kEnterBootloader);
  // Set for both forms of the answer, so the knob alters only what the host sees, not the restart.
  response.event = DeviceEvent::enter_bootloader;
  return response;
}

Response ApplicationFirmware::read_handler_config(const Frame& request, CommandContext& context) const {
  // The command takes no arguments; any data makes it fail.
  if (!request.data().empty()) return echo_status(cmd::kReadHandlerConfig, status::kFailed);
  const auto stored = stored_handler_config(context.state().programmer);
  if (!stored) {
    // The host learns only that the read failed, so the reason is handed to the context.
    context.note_error(stored.error());
    return echo_status(cmd::kReadHandlerConfig, status::kFailed);
  }
  return echo_ok(cmd::kReadHandlerConfig, std::vector<std::uint8_t>(stored->begin(), stored->end()));
}

// Data: the 9 configuration bytes.
Response ApplicationFirmware::write_handler_config(const Frame& request, CommandContext& context) {
  const auto data = request.data();
  // The exact length also protects the copy below, which would otherwise run past the fixed-size
  // array.
  if (data.size() != HandlerConfigBytes{}.size()) return echo_status(cmd::kWriteHandlerConfig, status::kFailed);
  HandlerConfigBytes bytes{};
  std::copy(data.begin(), data.end(), bytes.begin());
  if (!context.change([&](SimState& state) { store_handler_config(state.programmer, bytes); })) {
    return echo_status(cmd::kWriteHandlerConfig, status::kFailed);
  }
  return echo_ok(cmd::kWriteHandlerConfig);
}

}  // namespace pelk::sim::device
