#pragma once
// The command router: every front-end command by name, its arguments extracted by key, each
// call answered exactly once.
//
// Threads: `invoke` may be called from any thread (the host's reader or UI thread). Sync
// commands run one after another on the command thread, async commands as tasks on the async
// pool, and immediate commands (cancel requests that only set a flag) at once on the caller's
// thread, so that a long synchronous command never delays a cancel.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "core/app_handle.hpp"
#include "core/app_state.hpp"
#include "core/channel.hpp"
#include "core/executors.hpp"

namespace pelk {

/// Turns a channel number from "__CHANNEL__:N" into the host's channel object.
using ChannelOpener = std::function<ChannelPtr(std::uint32_t id)>;

/// Answers one call with the result's compact JSON text or the error text; the router calls it
/// exactly once.
using Reply = std::function<void(Result<std::string>)>;

struct CommandMessage {
  std::string name;
  Json payload = Json::object();
  bool bytes_payload = false;  // a raw byte payload makes every argument lookup fail
  ChannelOpener open_channel;
};

/// What a command body sees: its arguments by key, the managed states and the host services.
/// Each accessor gives the typed value or the full argument error text
/// ("invalid args `{key}` for command `{command}`: {message}").
class CommandCall {
 public:
  CommandCall(const CommandMessage& message, ManagedStates& states, Executors& executors)
      : message_(message), states_(states), executors_(executors) {}

  const std::string& command() const { return message_.name; }
  ManagedStates& states() { return states_; }
  OperationManager& manager() { return states_.manager; }
  Executors& executors() { return executors_; }
  /// The application handle (shell-supplied; null only before start-up has published it).
  std::shared_ptr<AppHandle> app() const { return app_handle(); }

  Result<std::string> string_arg(std::string_view key) const;
  Result<std::optional<std::string>> optional_string_arg(std::string_view key) const;
  Result<bool> bool_arg(std::string_view key) const;
  Result<std::uint8_t> u8_arg(std::string_view key) const;
  Result<std::uint32_t> u32_arg(std::string_view key) const;
  Result<float> number_arg(std::string_view key) const;
  Result<Json> json_arg(std::string_view key) const;
  Result<std::vector<Json>> json_list_arg(std::string_view key) const;
  Result<ChannelPtr> channel_arg(std::string_view key) const;

  /// A record read by its own reader; the reader's message becomes the argument error.
  template <typename T, typename Reader>
  Result<T> record_arg(std::string_view key, Reader&& reader) const {
    auto value = required_value(key);
    if (!value) return std::move(value).take_error();
    Result<T> record = reader(**value);
    if (!record) return fail(argument_error(key, record.error()));
    return record;
  }

  /// An optional record: absent key or null means not given.
  template <typename T, typename Reader>
  Result<std::optional<T>> optional_record_arg(std::string_view key, Reader&& reader) const {
    const Json* value = lookup(key);
    if (message_.bytes_payload) return fail(argument_error(key, bytes_payload_message(key)));
    if (value == nullptr || value->is_null()) return std::optional<T>{};
    Result<T> record = reader(*value);
    if (!record) return fail(argument_error(key, record.error()));
    return std::optional<T>(std::move(record).value());
  }

  /// "invalid args `{key}` for command `{command}`: {message}"
  std::string argument_error(std::string_view key, std::string_view message) const;

 private:
  const Json* lookup(std::string_view key) const;
  Result<const Json*> required_value(std::string_view key) const;
  std::string bytes_payload_message(std::string_view key) const;
  template <typename T, typename Convert>
  Result<T> typed_arg(std::string_view key, Convert convert) const;

  const CommandMessage& message_;
  ManagedStates& states_;
  Executors& executors_;
};

enum class CommandMode { Sync, Async, Immediate };

using CommandBody = std::function<Result<Json>(CommandCall&)>;

class Router {
 public:
  Router(ManagedStates& states, Executors& executors) : states_(states), executors_(executors) {}

  /// Registers a command; a second registration of a name fails (start-up treats it as fatal).
  Status add(std::string name, CommandMode mode, CommandBody body);

  /// Routes one call. False when the name is no command: the host then answers
  /// "Command {name} not found" itself (see `not_found_text`).
  bool invoke(CommandMessage message, Reply reply);

  bool has(std::string_view name) const;
  /// The mode of a registered command; none for a name that is no command.
  std::optional<CommandMode> mode(std::string_view name) const;
  std::vector<std::string> names() const;

  ManagedStates& states() { return states_; }
  Executors& executors() { return executors_; }

 private:
  struct Entry {
    CommandMode mode;
    CommandBody body;
  };

  void run(const Entry& entry, const CommandMessage& message, const Reply& reply);

  ManagedStates& states_;
  Executors& executors_;
  std::map<std::string, Entry, std::less<>> commands_;
};

/// "Command {name} not found"
std::string not_found_text(std::string_view name);

/// Routes the call, answering "Command {name} not found" when no command has that name.
void invoke_or_not_found(Router& router, CommandMessage message, const Reply& reply);

}  // namespace pelk
