/*
 * Turns host bytes into answers one frame at a time: receive drains the frame receiver, answer
 * fills an Exchange and respond chooses the body, which shape_reply then turns into the pieces to
 * send. State and knobs are loaded afresh for each frame, so a frame sees what the one before it
 * changed, even within one batch. Trouble with either becomes a refusal to the host, with the
 * reason kept in Exchange::error.
 */
#include "sim/device/device_engine.hpp"

#include "sim/device/reply_shaping.hpp"

namespace pelk::sim::device {
namespace {

// A refusal carries no parameters: [command, status] from the application firmware,
// [status] from the bootloader.
std::vector<std::uint8_t> refusal_body(bool bootloader, std::uint8_t command, std::uint8_t code) {
  if (bootloader) return {code};
  return {command, code};
}

// The cut is clamped, so an application body of 5 bytes with count 10 loses 3 and keeps [command,
// status]. A body no longer than `keep` is left alone, which also stops the subtraction from
// wrapping.
void trim(std::vector<std::uint8_t>& body, bool bootloader, std::size_t count) {
  const std::size_t keep = bootloader ? 1 : 2;  // never cut into the status
  const std::size_t cut = std::min(count, body.size() > keep ? body.size() - keep : 0);
  body.resize(body.size() - cut);
}

}  // namespace

DeviceOutput DeviceEngine::receive(std::span<const std::uint8_t> bytes) {
  DeviceOutput output;
  receiver_.feed(bytes);
  while (auto frame = receiver_.next()) answer(*frame, output);
  return output;
}

void DeviceEngine::answer(const Frame& frame, DeviceOutput& output) {
  Exchange exchange;
  exchange.sequence = frame.sequence;
  exchange.command = frame.command();
  exchange.data.assign(frame.data().begin(), frame.data().end());

  // Stays at the defaults until respond has parsed the knobs, so a refusal for unreadable state or
  // knobs goes out unshaped.
  DeviceKnobs knobs;
  exchange.reply = respond(frame, knobs, exchange, output);
  if (exchange.reply) {
    for (auto& piece : shape_reply(frame.sequence, *exchange.reply, knobs)) output.pieces.push_back(std::move(piece));
  }
  if (observer_) observer_(exchange);
}

std::optional<std::vector<std::uint8_t>> DeviceEngine::respond(const Frame& frame, DeviceKnobs& knobs,
                                                               Exchange& exchange, DeviceOutput& output) {
  const std::uint8_t command = frame.command();
  auto state = store_.load();
  // Without a state the personality is unknown, so the refusal takes the two-byte application
  // form.
  if (!state) {
    exchange.error = state.error();
    return refusal_body(false, command, status::kFailed);
  }
  const bool bootloader = state->programmer.bootloader;
  exchange.bootloader = bootloader;
  auto read = read_device_knobs(state->knobs);
  if (!read) {
    exchange.error = read.error();
    return refusal_body(bootloader, command, status::kFailed);
  }
  knobs = std::move(*read);
  // Tested before the refusal map: a command listed in both gets no answer.
  if (knobs.is_silent(command)) return std::nullopt;
  if (const auto refused = knobs.status.find(command); refused != knobs.status.end()) {
    return refusal_body(bootloader, command, refused->second);  // refused before it runs
  }

  // The state is moved away here, so later steps rely on the copied `bootloader` flag, which still
  // names the personality that answered even if the command switches it.
  CommandContext context(std::move(*state), store_, knobs);
  Response response = bootloader ? bootloader_.handle(frame, context) : application_.handle(frame, context);
  exchange.error = context.error();
  if (const auto cut = knobs.trim_reply.find(command); cut != knobs.trim_reply.end()) {
    trim(response.body, bootloader, cut->second);
  }
  if (response.event) {
    // The programmer restarts: whatever either personality held in RAM is gone.
    application_.reset();
    bootloader_.reset();
    output.events.push_back(*response.event);
    output.reenumerates = !knobs.no_reenumeration;
  }
  return std::move(response.body);
}

}  // namespace pelk::sim::device
