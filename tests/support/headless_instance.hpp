#pragma once
// One pelk-headless process on a data folder of the test's own, driven call by call: each call
// sends one request line and waits for the reply with its id (channel lines in between are
// skipped). `Json` is the JSON type replies are read into (an ordered one keeps the members in
// the order they were written).

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace pelk::testing_support {

template <typename Json>
class BasicHeadlessInstance {
 public:
  explicit BasicHeadlessInstance(const std::filesystem::path& data_dir)
      : process_(std::string(PELK_BUILD_DIR) + "/pelk-headless", {"--data-dir", data_dir.string()}) {}

  /// The reply line of one call.
  Json call(const std::string& command, Json args = Json::object()) {
    const int id = ++next_id_;
    process_.write_line(Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump());
    while (auto line = process_.read_line()) {
      const Json message = Json::parse(*line);
      if (message.contains("id") && message["id"] == id) return message;
    }
    ADD_FAILURE() << "pelk-headless ended before answering " << command;
    return Json::object();
  }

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
  ChildProcess process_;
  int next_id_ = 0;
};

using HeadlessInstance = BasicHeadlessInstance<nlohmann::json>;

}  // namespace pelk::testing_support
