/*
 * Parses the "device" knobs into a DeviceKnobs that starts with the defaults, so an absent member
 * needs no handling beyond an early return. read_device_knobs handles the two per-command maps
 * first, then runs four readers over the same object. The first malformed knob ends the parse, and
 * the caller gets an error instead of a half-filled result. Messages get their
 * "knobs.device.<name>" prefix from knob_error, and code that passes an already prefixed error
 * upward must not add it again.
 */
#include "sim/device/device_knobs.hpp"

#include <cctype>
#include <charconv>

#include "common/hex.hpp"
#include "common/json_value.hpp"

namespace pelk::sim::device {
namespace {

using nlohmann::json;

Error knob_error(std::string_view name, std::string_view message) {
  return fail("knobs.device." + std::string(name) + ": " + std::string(message));
}

/// "A0", "a0" or "0xA0".
std::optional<std::uint8_t> command_byte(std::string_view text) {
  // The prefix goes only when something follows it: "0xA0" becomes "A0" and gives 160. A bare "0x"
  // stays whole and fails below, because parsing stops at the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 2) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars accepts a valid beginning, so "1g" would pass as 1 without the check that the whole
  // text was used.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

Result<std::uint8_t> command_key(std::string_view name, std::string_view key) {
  const auto byte = command_byte(key);
  // Going through json quotes and escapes the key, so odd characters in it stay readable in the
  // message.
  if (!byte) return knob_error(name, "key " + json(std::string(key)).dump() + " is not a command byte");
  return *byte;
}

Result<std::vector<std::uint8_t>> hex_bytes(std::string_view name, const json& value) {
  auto text = json_value::as_string(value);
  if (!text) return knob_error(name, text.error());
  // Checked before decoding so that a lost digit gets its own message rather than "not hex
  // digits".
  if (text->size() % 2 != 0) return knob_error(name, "odd number of hex digits");
  auto bytes = hex_decode(*text);
  if (!bytes) return knob_error(name, "not hex digits");
  return bytes;
}

// Calls `read` with the decoded command byte and the JSON value of each entry. An error from
// `read` has no knob name yet and gets it here, while one from command_key already carries it and
// is passed on unchanged.
template <typename Read>
Result<void> read_command_map(const json& device, std::string_view name, Read read) {
  if (!device.contains(name)) return {};
  const json& map = device.at(name);
  if (!map.is_object()) return knob_error(name, json_value::invalid_type(map, "a map"));
  for (const auto& [key, value] : map.items()) {
    auto command = command_key(name, key);
    if (!command) return std::move(command).take_error();
    if (auto done = read(*command, value); !done) return knob_error(name, done.error());
  }
  return {};
}

Result<void> read_silent(const json& device, DeviceKnobs& knobs) {
  if (!device.contains("silent")) return {};
  const json& value = device.at("silent");
  // The boolean form switches all commands at once; false is the same as leaving the knob out.
  if (value.is_boolean()) {
    knobs.silent_all = value.get<bool>();
    return {};
  }
  auto list = json_value::as_array(value);
  if (!list) return knob_error("silent", list.error());
  for (const auto& item : *list) {
    auto text = json_value::as_string(item);
    if (!text) return knob_error("silent", text.error());
    if (*text == "*") {
      knobs.silent_all = true;
      // Goes on instead of returning, so entries after "*" are still validated and a bad one is
      // reported.
      continue;
    }
    auto command = command_key("silent", *text);
    if (!command) return std::move(command).take_error();
    knobs.silent.insert(*command);
  }
  return {};
}

Result<void> read_flag(const json& device, std::string_view name, bool& flag) {
  if (!device.contains(name)) return {};
  auto value = json_value::as_bool(device.at(name));
  if (!value) return knob_error(name, value.error());
  flag = *value;
  return {};
}

Result<void> read_flags(const json& device, DeviceKnobs& knobs) {
  // Pairs each JSON name with the member it sets, so a new flag needs one more row here and a
  // field in DeviceKnobs.
  const std::pair<std::string_view, bool*> flags[] = {
      {"shortSignOn", &knobs.short_sign_on},
      {"staleReply", &knobs.stale_reply},
      {"corruptChecksumFirst", &knobs.corrupt_checksum_first},
      {"noReenumeration", &knobs.no_reenumeration},
      {"bareEnterBootloaderReply", &knobs.bare_enter_bootloader_reply},
  };
  for (const auto& [name, flag] : flags) {
    if (auto done = read_flag(device, name, *flag); !done) return done;
  }
  return {};
}

Result<void> read_reply_shape(const json& device, DeviceKnobs& knobs) {
  if (device.contains("splitReplies")) {
    // Read as 16 bits, so a piece size is at most 65535; 0 is accepted and leaves answers whole.
    auto size = json_value::as_u16(device.at("splitReplies"));
    if (!size) return knob_error("splitReplies", size.error());
    knobs.split_replies = *size;
  }
  if (device.contains("noise")) {
    auto noise = hex_bytes("noise", device.at("noise"));
    if (!noise) return std::move(noise).take_error();
    knobs.noise = std::move(*noise);
  }
  return {};
}

Result<void> read_bootloader_knobs(const json& device, DeviceKnobs& knobs) {
  if (device.contains("failAtAddress")) {
    const json& fault = device.at("failAtAddress");
    if (!fault.is_object() || !fault.contains("address")) {
      return knob_error("failAtAddress", "expected {\"address\": N, \"status\": S}");
    }
    auto address = json_value::as_u32(fault.at("address"));
    if (!address) return knob_error("failAtAddress", address.error());
    // The status is optional: {"address": 256} alone gives a fault at 256 with status 0xC0.
    AddressFault parsed{*address, 0xC0};
    if (fault.contains("status")) {
      auto status = json_value::as_u8(fault.at("status"));
      // A failed conversion is tested first, so the value is dereferenced only when there is one.
      // Zero is turned down just as in the "status" map.
      if (!status || *status == 0) return knob_error("failAtAddress", "status must be 1-255");
      parsed.status = *status;
    }
    knobs.fail_at_address = parsed;
  }
  if (device.contains("corruptReadAt")) {
    auto address = json_value::as_u32(device.at("corruptReadAt"));
    if (!address) return knob_error("corruptReadAt", address.error());
    knobs.corrupt_read_at = *address;
  }
  if (device.contains("versionAfterStart")) {
    auto version = json_value::as_string(device.at("versionAfterStart"));
    if (!version) return knob_error("versionAfterStart", version.error());
    knobs.version_after_start = *version;
  }
  return {};
}

}  // namespace

Result<DeviceKnobs> read_device_knobs(const json& knobs) {
  DeviceKnobs parsed;
  // A knobs value that is not an object counts as having no device knobs, whereas a "device"
  // member of the wrong type is an error.
  if (!knobs.is_object() || !knobs.contains("device")) return parsed;
  const json& device = knobs.at("device");
  if (!device.is_object()) return fail("knobs.device: " + json_value::invalid_type(device, "a map"));

  auto status = read_command_map(device, "status", [&](std::uint8_t command, const json& value) -> Result<void> {
    auto code = json_value::as_u8(value);
    if (!code) return std::move(code).take_error();
    if (*code == 0) return fail("a refusal status must be 1-255");
    // "0xA0" and "A0" are distinct JSON keys for one command. The later one overwrites the
    // earlier, and since nlohmann::json iterates its keys in sorted order, "A0" wins.
    parsed.status[command] = *code;
    return {};
  });
  if (!status) return std::move(status).take_error();
  auto trim = read_command_map(device, "trimReply", [&](std::uint8_t command, const json& value) -> Result<void> {
    auto count = json_value::as_u16(value);
    if (!count) return std::move(count).take_error();
    parsed.trim_reply[command] = *count;
    return {};
  });
  if (!trim) return std::move(trim).take_error();

  // The readers must share one signature, since the list deduces a single function pointer type.
  // Their order decides which error is reported when several knobs are malformed.
  for (auto* read : {read_silent, read_flags, read_reply_shape, read_bootloader_knobs}) {
    if (auto done = read(device, parsed); !done) return std::move(done).take_error();
  }
  return parsed;
}

}  // namespace pelk::sim::device
