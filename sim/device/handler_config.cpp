/*
 * Converts the handler configuration between its nine wire bytes and the JSON object kept in the
 * programmer's extra data. The key tables give the wire order, and both directions index them, so
 * reordering a table changes which byte a key stands for. Reading is strict and stops at the first
 * bad field, while storing writes all seven keys.
 */
#include "sim/device/handler_config.hpp"

#include "common/json_value.hpp"

namespace pelk::sim::device {
namespace {

constexpr const char* kLevelKeys[] = {"sotLevel", "eotLevel", "busyLevel", "passLevel", "ngLevel"};
constexpr const char* kDelayKeys[] = {"delayMsBinToEot", "delayMsMinTestTime"};
constexpr const char* kExtraKey = "handlerConfig";

}  // namespace

Result<HandlerConfigBytes> stored_handler_config(const SimProgrammer& programmer) {
  if (!programmer.extra.is_object() || !programmer.extra.contains(kExtraKey)) return kDefaultHandlerConfig;
  const auto& stored = programmer.extra.at(kExtraKey);
  if (!stored.is_object()) return fail("handlerConfig: " + json_value::invalid_type(stored, "a map"));

  HandlerConfigBytes bytes{};
  for (std::size_t i = 0; i < 5; ++i) {
    if (!stored.contains(kLevelKeys[i])) return fail(std::string("handlerConfig: missing field `") + kLevelKeys[i] + "`");
    auto level = json_value::as_u8(stored.at(kLevelKeys[i]));
    if (!level) return fail(std::string("handlerConfig.") + kLevelKeys[i] + ": " + level.error());
    bytes[i] = *level;
  }
  for (std::size_t i = 0; i < 2; ++i) {
    if (!stored.contains(kDelayKeys[i])) return fail(std::string("handlerConfig: missing field `") + kDelayKeys[i] + "`");
    auto delay = json_value::as_u16(stored.at(kDelayKeys[i]));
    if (!delay) return fail(std::string("handlerConfig.") + kDelayKeys[i] + ": " + delay.error());
    // The delays sit at bytes 5-6 and 7-8, low byte first: 10000 is 0x2710, stored as 0x10, 0x27.
    bytes[5 + 2 * i] = static_cast<std::uint8_t>(*delay & 0xFF);
    bytes[6 + 2 * i] = static_cast<std::uint8_t>(*delay >> 8);
  }
  return bytes;
}

nlohmann::json handler_config_to_json(const HandlerConfigBytes& bytes) {
  nlohmann::json object = nlohmann::json::object();
  for (std::size_t i = 0; i < 5; ++i) object[kLevelKeys[i]] = bytes[i];
  // The bytes are promoted to int before the shift, so nothing is lost: 0x27 << 8 is 9984, and
  // with 0x10 gives 10000.
  for (std::size_t i = 0; i < 2; ++i) object[kDelayKeys[i]] = bytes[5 + 2 * i] | (bytes[6 + 2 * i] << 8);
  return object;
}

void store_handler_config(SimProgrammer& programmer, const HandlerConfigBytes& bytes) {
  // Anything but an object is replaced, since it could not take the key; an existing object keeps
  // its other members.
  if (!programmer.extra.is_object()) programmer.extra = nlohmann::json::object();
  programmer.extra[kExtraKey] = handler_config_to_json(bytes);
}

}  // namespace pelk::sim::device
