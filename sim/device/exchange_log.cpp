#include "sim/device/exchange_log.hpp"

namespace pelk::sim::device {

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

nlohmann::ordered_json exchange_to_json(const Exchange& exchange) {
  nlohmann::ordered_json json;
  json["sequence"] = exchange.sequence;
  json["command"] = to_hex(std::span(&exchange.command, 1));
  json["data"] = to_hex(exchange.data);
  json["personality"] = exchange.bootloader ? "bootloader" : "application";
  json["reply"] = exchange.reply ? nlohmann::ordered_json(to_hex(*exchange.reply)) : nlohmann::ordered_json(nullptr);
  json["error"] = exchange.error;
  return json;
}

}  // namespace pelk::sim::device
