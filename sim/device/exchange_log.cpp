/*
 * Flattens one Exchange into an ordered JSON object, whose members keep the order of the
 * assignments here.
 */
#include "sim/device/exchange_log.hpp"

#include "common/hex.hpp"

namespace pelk::sim::device {

nlohmann::ordered_json exchange_to_json(const Exchange& exchange) {
  nlohmann::ordered_json json;
  json["sequence"] = exchange.sequence;
  json["command"] = hex_upper(std::span(&exchange.command, 1));
  json["data"] = hex_upper(exchange.data);
  json["personality"] = exchange.bootloader ? "bootloader" : "application";
  // Null means silence, while an empty body would give an empty string; both branches need the
  // same type.
  json["reply"] = exchange.reply ? nlohmann::ordered_json(hex_upper(*exchange.reply)) : nlohmann::ordered_json(nullptr);
  json["error"] = exchange.error;
  return json;
}

}  // namespace pelk::sim::device
