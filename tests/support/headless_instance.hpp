#pragma once
// One pelk-headless process on a data folder of the test's own, driven call by call: each call
// sends one request line and waits for the reply with its id (channel lines in between are
// kept for channel_messages()). `Json` is the JSON type replies are read into (an ordered one
// keeps the members in the order they were written). send() and reply() split a call for tests
// that act while it runs.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace pelk::testing_support {

template <typename Json>
class BasicHeadlessInstance {
 public:
  explicit BasicHeadlessInstance(const std::filesystem::path& data_dir, const std::vector<std::string>& extra_args = {})
      : BasicHeadlessInstance(std::string(PELK_BUILD_DIR) + "/pelk-headless", data_dir, extra_args) {}

  /// The same with another pelk-headless program (an installed one).
  BasicHeadlessInstance(const std::string& program, const std::filesystem::path& data_dir,
                        const std::vector<std::string>& extra_args)
      : process_(program, arguments(data_dir, extra_args)) {}

  /// The same with variables set for the host on top of the test's environment.
  BasicHeadlessInstance(const std::filesystem::path& data_dir, const std::vector<std::string>& extra_args,
                        std::map<std::string, std::string> environment)
      : process_(std::string(PELK_BUILD_DIR) + "/pelk-headless", arguments(data_dir, extra_args),
                 std::move(environment)) {}

  /// The reply line of one call.
  Json call(const std::string& command, Json args = Json::object()) { return reply(send(command, std::move(args))); }

  /// Sends one request; its id.
  int send(const std::string& command, Json args = Json::object()) {
    const int id = ++next_id_;
    process_.write_line(Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump());
    return id;
  }

  /// The reply line of the request with `id` (other lines read meanwhile are kept).
  Json reply(int id) {
    for (auto it = early_replies_.begin(); it != early_replies_.end(); ++it) {
      if ((*it)["id"] == id) {
        Json found = *it;
        early_replies_.erase(it);
        return found;
      }
    }
    while (auto message = next_message()) {
      if (message->contains("id") && (*message)["id"] == id) return *message;
      if (message->contains("id")) early_replies_.push_back(*message);
    }
    ADD_FAILURE() << "pelk-headless ended before answering request " << id;
    return Json::object();
  }

  /// Reads until channel `channel` has sent a message; false when the output ended first.
  bool wait_for_channel_message(int channel) {
    return wait_for_channel(channel, [](const std::vector<Json>& messages) { return !messages.empty(); });
  }

  /// Reads until `done` holds for the messages channel `channel` sent so far; false when the
  /// output ended first.
  bool wait_for_channel(int channel, const std::function<bool(const std::vector<Json>&)>& done) {
    while (!done(channel_messages(channel))) {
      auto message = next_message();
      if (!message) return false;
      if (message->contains("id")) early_replies_.push_back(*message);
    }
    return true;
  }

  /// The messages channel `channel` sent so far, in order.
  std::vector<Json> channel_messages(int channel) const {
    std::vector<Json> messages;
    for (const Json& line : channel_lines_) {
      if (line["channel"] == channel && line.contains("message")) messages.push_back(line["message"]);
    }
    return messages;
  }

  ChildProcess& process() { return process_; }

  /// The result of a call that must succeed.
  Json result(const std::string& command, Json args = Json::object()) {
    const Json reply = call(command, std::move(args));
    EXPECT_EQ(reply.value("ok", false), true) << command << ": " << reply;
    return reply.value("result", Json());
  }

  /// The error text of a call that must fail.
  std::string error(const std::string& command, Json args = Json::object()) {
    const Json reply = call(command, std::move(args));
    EXPECT_EQ(reply.value("ok", true), false) << command << ": " << reply;
    return reply.value("error", std::string());
  }

  /// Closes the input and answers the exit status.
  int end() {
    process_.close_input();
    return process_.wait();
  }

 private:
  static std::vector<std::string> arguments(const std::filesystem::path& data_dir, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--data-dir", data_dir.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // The next output line as JSON (channel lines are kept); none at the end of the output.
  std::optional<Json> next_message() {
    auto line = process_.read_line();
    if (!line) return std::nullopt;
    Json message = Json::parse(*line);
    if (message.contains("channel")) channel_lines_.push_back(message);
    return message;
  }

  ChildProcess process_;
  int next_id_ = 0;
  std::vector<Json> channel_lines_;
  std::vector<Json> early_replies_;
};

using HeadlessInstance = BasicHeadlessInstance<nlohmann::json>;

}  // namespace pelk::testing_support
