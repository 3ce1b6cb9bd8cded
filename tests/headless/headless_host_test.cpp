// Drives the real pelk-headless binary with JSON lines, as reviewers and later suites do.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<nlohmann::json> run_headless(const std::vector<std::string>& lines, int* exit_status) {
  const pelk::testing_support::TempDir temp("pelk-headless-test-");
  const fs::path& dir = temp.path();
  {
    std::ofstream in(dir / "in.jsonl");
    for (const auto& line : lines) in << line << '\n';
  }
  const std::string command = std::string(PELK_BUILD_DIR) + "/pelk-headless --data-dir " + (dir / "data").string() +
                              " < " + (dir / "in.jsonl").string() + " > " + (dir / "out.jsonl").string();
  const int status = std::system(command.c_str());
  *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::vector<nlohmann::json> replies;
  std::ifstream out(dir / "out.jsonl");
  for (std::string line; std::getline(out, line);) replies.push_back(nlohmann::json::parse(line));
  return replies;
}

TEST(Headless, AnswersInOrderAndExitsOnEndOfInput) {
  int status = -1;
  auto replies = run_headless({R"({"id":1,"cmd":"set_avrdude_verbosity","args":{"level":5}})",
                               R"({"id":2,"cmd":"set_avrdude_verbosity","args":{"level":4}})",
                               R"({"id":3,"cmd":"nope","args":{}})", R"({"id":4,"cmd":"cancel_operation","args":{}})"},
                              &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0], nlohmann::json::parse(R"({"id":1,"ok":false,"error":"AVRDUDE 详细级别必须在 0 到 4 之间"})"));
  EXPECT_EQ(replies[1], nlohmann::json::parse(R"({"id":2,"ok":true,"result":null})"));
  EXPECT_EQ(replies[2], nlohmann::json::parse(R"({"id":3,"ok":false,"error":"Command nope not found"})"));
  EXPECT_EQ(replies[3], nlohmann::json::parse(R"({"id":4,"ok":true,"result":false})"));
}

TEST(Headless, MalformedLinesAreAnsweredAndReadingGoesOn) {
  int status = -1;
  auto replies = run_headless({"not json", "[1,2]", R"({"id":7})", R"({"id":8,"cmd":"transport_status"})"}, &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(replies.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(replies[i]["id"].is_null() || replies[i]["id"] == 7) << replies[i];
    EXPECT_EQ(replies[i]["ok"], false);
    EXPECT_TRUE(replies[i]["error"].is_string());
  }
  EXPECT_TRUE(replies[0]["id"].is_null());
  EXPECT_EQ(replies[3]["result"], "real-linux");
}

}  // namespace
