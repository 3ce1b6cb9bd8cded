/*
 * Dispatches command messages to registered bodies and turns each outcome into a reply. invoke
 * finds the entry and runs it on the caller's thread or hands it to an executor; run wraps the
 * message in a CommandCall, calls the body and passes compact JSON or an error text to reply.
 * Required arguments pass through required_value and then a converter. Nothing here locks the
 * command table, so registration must be over before other threads invoke commands.
 */
#include "core/router.hpp"

#include <charconv>
#include <exception>

#include "common/json_write.hpp"

namespace pelk {
namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Accepts the prefix followed by decimal digits only: "__CHANNEL__:7" gives 7. "__CHANNEL__:7x"
// fails because parsing stops before the end, and 4294967296 fails because it does not fit 32
// bits.
std::optional<std::uint32_t> parse_channel_id(std::string_view text) {
  if (text.substr(0, kChannelPrefix.size()) != kChannelPrefix) return std::nullopt;
  const std::string_view digits = text.substr(kChannelPrefix.size());
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return id;
}

}  // namespace

std::string CommandCall::argument_error(std::string_view key, std::string_view message) const {
  return "invalid args `" + std::string(key) + "` for command `" + message_.name + "`: " +
         std::string(message);
}

std::string CommandCall::bytes_payload_message(std::string_view key) const {
  return "command " + message_.name + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

const Json* CommandCall::lookup(std::string_view key) const {
  // A payload that is not an object has no keys, so a required argument is then reported as
  // missing.
  if (!message_.payload.is_object()) return nullptr;
  auto it = message_.payload.find(std::string(key));
  return it == message_.payload.end() ? nullptr : &*it;
}

Result<const Json*> CommandCall::required_value(std::string_view key) const {
  // Tested before the lookup so that a bytes payload gets its own message instead of "missing
  // required key".
  if (message_.bytes_payload) return fail(argument_error(key, bytes_payload_message(key)));
  const Json* value = lookup(key);
  if (value == nullptr) {
    return fail(argument_error(key, "command " + message_.name + " missing required key " +
                                        std::string(key)));
  }
  // Points into the message, not to a copy. A key that is present with the value null also gets
  // here; the converter decides whether null is acceptable.
  return value;
}

// Fetches the value, converts it, and wraps a conversion error with the key and command name.
// Errors from required_value already carry that wrapping and pass through unchanged, so it is
// never applied twice.
template <typename T, typename Convert>
Result<T> CommandCall::typed_arg(std::string_view key, Convert convert) const {
  auto value = required_value(key);
  if (!value) return std::move(value).take_error();
  Result<T> typed = convert(**value);
  if (!typed) return fail(argument_error(key, typed.error()));
  return typed;
}

Result<std::string> CommandCall::string_arg(std::string_view key) const {
  return typed_arg<std::string>(key, [](const Json& v) { return json_value::as_string(v); });
}

Result<std::optional<std::string>> CommandCall::optional_string_arg(std::string_view key) const {
  return optional_record_arg<std::string>(key, [](const Json& v) { return json_value::as_string(v); });
}

Result<bool> CommandCall::bool_arg(std::string_view key) const {
  return typed_arg<bool>(key, [](const Json& v) { return json_value::as_bool(v); });
}

Result<std::uint8_t> CommandCall::u8_arg(std::string_view key) const {
  return typed_arg<std::uint8_t>(key, [](const Json& v) { return json_value::as_u8(v); });
}

Result<std::uint32_t> CommandCall::u32_arg(std::string_view key) const {
  return typed_arg<std::uint32_t>(key, [](const Json& v) { return json_value::as_u32(v); });
}

Result<float> CommandCall::number_arg(std::string_view key) const {
  return typed_arg<float>(key, [](const Json& v) { return json_value::as_f32(v); });
}

Result<Json> CommandCall::json_arg(std::string_view key) const {
  return typed_arg<Json>(key, [](const Json& v) -> Result<Json> { return v; });
}

Result<std::vector<Json>> CommandCall::json_list_arg(std::string_view key) const {
  return typed_arg<std::vector<Json>>(key, [](const Json& v) { return json_value::as_array(v); });
}

// Checks the type, then the format, then whether the host offers channels, and only then opens
// one. Each refusal inside the converter is plain text that typed_arg completes with the key and
// command.
Result<ChannelPtr> CommandCall::channel_arg(std::string_view key) const {
  return typed_arg<ChannelPtr>(key, [this](const Json& v) -> Result<ChannelPtr> {
    if (!v.is_string()) return fail(json_value::invalid_type(v, "a string"));
    const auto text = v.get<std::string>();
    const auto id = parse_channel_id(text);
    if (!id) return fail("invalid channel value `" + text + "`, expected a string in the `" +
                         std::string(kChannelPrefix) + "ID` format");
    if (!message_.open_channel) return fail("channels are not available in this host");
    auto channel = message_.open_channel(*id);
    if (!channel) return fail("channel " + std::to_string(*id) + " is not available");
    return channel;
  });
}

Status Router::add(std::string name, CommandMode mode, CommandBody body) {
  // Tested first because emplace would silently keep the old entry and drop the new body.
  if (commands_.count(name) != 0) return fail("command " + name + " is registered twice");
  commands_.emplace(std::move(name), Entry{mode, std::move(body)});
  return ok_status();
}

bool Router::has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::optional<CommandMode> Router::mode(std::string_view name) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return std::nullopt;
  return it->second.mode;
}

std::vector<std::string> Router::names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : commands_) names.push_back(name);
  return names;
}

void Router::run(const Entry& entry, const CommandMessage& message, const Reply& reply) {
  // The one place that catches: a stray exception becomes the call's error text.
  Result<std::string> outcome = fail("");
  try {
    CommandCall call(message, states_, executors_);
    Result<Json> value = entry.body(call);
    // Rendering the value happens inside the try, so an exception thrown while writing JSON also
    // becomes the call's error text.
    outcome = value ? Result<std::string>(json_write::compact(*value)) : Result<std::string>(std::move(value).take_error());
  } catch (const std::exception& e) {
    outcome = fail(e.what());
  } catch (...) {
    outcome = fail("command " + message.name + " failed");
  }
  // Called outside the try: an exception thrown by reply itself must not be caught above and lead
  // to a second reply.
  reply(std::move(outcome));
}

// False means the name is unknown and reply was not called. True means the command ran or was
// queued, so for the queued modes reply may come later, on another thread.
bool Router::invoke(CommandMessage message, Reply reply) {
  auto it = commands_.find(message.name);
  if (it == commands_.end()) return false;
  // Queued work keeps this reference and the router pointer, so both the entry and the router must
  // outlive it.
  const Entry& entry = it->second;
  switch (entry.mode) {
    case CommandMode::Immediate:
      // Runs on the caller's thread, and reply is called before invoke returns; a body registered
      // with this mode must therefore be quick.
      run(entry, message, reply);
      break;
    case CommandMode::Sync:
      executors_.run_on_command_thread(
          [this, &entry, message = std::move(message), reply = std::move(reply)] { run(entry, message, reply); });
      break;
    case CommandMode::Async:
      executors_.run_async(
          [this, &entry, message = std::move(message), reply = std::move(reply)] { run(entry, message, reply); });
      break;
  }
  return true;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void invoke_or_not_found(Router& router, CommandMessage message, const Reply& reply) {
  // Copied first, because the message is moved into invoke even when the lookup fails.
  const std::string name = message.name;
  if (!router.invoke(std::move(message), reply)) reply(fail(not_found_text(name)));
}

}  // namespace pelk
