// Drives the real pelk-headless binary with JSON lines, as reviewers and later suites do.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/headless_instance.hpp"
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

// A value nested thousands deep once overflowed the stack when the request was copied and
// destroyed; every such line is now answered with its id and the host goes on.
TEST(Headless, DeeplyNestedRequestsAreRefusedWithTheirId) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const auto deep = nested(20000);
  int status = -1;
  auto replies = run_headless({R"({"id":1,"cmd":"preview_rolling_code","args":{"request":)" + deep + "}}",
                               R"({"id":2,"cmd":"transport_status","args":)" + deep + "}",
                               R"({"id":3,"cmd":"transport_status","args":{"a":)" + nested(128) + "}}",
                               R"({"id":4,"cmd":"transport_status","args":{"a":)" + nested(129) + "}}",
                               "[" + deep + "]",
                               R"({"id":5,"cmd":"transport_status"})"},
                              &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(replies.size(), 6u);
  std::map<int, nlohmann::json> by_id;
  for (const auto& reply : replies) by_id[reply["id"].is_null() ? 0 : reply["id"].get<int>()] = reply;
  for (const int id : {1, 2, 4}) {
    EXPECT_EQ(by_id[id]["ok"], false) << by_id[id];
    EXPECT_EQ(by_id[id]["error"], "recursion limit exceeded") << by_id[id];
  }
  EXPECT_EQ(by_id[0]["error"], "request must be a JSON object");
  EXPECT_EQ(by_id[3]["result"], "real-linux");  // 128 levels inside the arguments are read
  EXPECT_EQ(by_id[5]["result"], "real-linux");
}

// An object with many members is read in linear time (it once took seconds, quadratic in the
// number of members); duplicate keys keep the last value.
TEST(Headless, RequestWithManyMembersIsAnsweredAndDuplicatesKeepTheLast) {
  std::string members;
  for (int i = 0; i < 20000; ++i) members += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  int status = -1;
  auto replies = run_headless({R"({"id":1,"cmd":"set_avrdude_verbosity","args":{)" + members + R"("level":9,"level":2}})",
                               R"({"id":2,"cmd":"transport_status"})"},
                              &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["ok"], true) << replies[0];
  EXPECT_EQ(replies[1]["result"], "real-linux");
}

// Start-up that cannot take its data folder ends at once with exit code 101 and says why on
// standard error, before any request is read.
TEST(Headless, AFailedSetupStepEndsWithCode101) {
  const pelk::testing_support::TempDir temp("pelk-headless-start-");
  const fs::path not_a_folder = temp.path() / "data";
  std::ofstream(not_a_folder) << "a file where the data folder should be";
  const fs::path err = temp.path() / "err.txt";
  const std::string command = std::string(PELK_BUILD_DIR) + "/pelk-headless --data-dir " + not_a_folder.string() +
                              " < /dev/null > /dev/null 2> " + err.string();
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  std::ifstream in(err);
  const std::string message((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(message.starts_with("pelk-headless: ")) << message;
  EXPECT_GT(message.size(), std::string("pelk-headless: \n").size()) << message;
}

}  // namespace

namespace {

// A save killed between writing its temporary file and moving it leaves the file beside the
// store; the next start removes such files, and nothing else.
TEST(Headless, StartRemovesStaleTemporaryFilesOfTheStoresOnly) {
  const pelk::testing_support::TempDir temp("pelk-headless-temp-");
  const fs::path data = temp.path() / "data";
  fs::create_directories(data);
  const auto make = [&](const std::string& name, bool old) {
    std::ofstream(data / name) << "{";
    if (old) fs::last_write_time(data / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
  };
  make(".tmpAb12Cd", true);   // stale: removed
  make(".tmp0a9Zz3", true);   // stale: removed
  make(".tmpNew123", false);  // a save running now in another process: kept
  make(".tmpAb12C", true);    // other names: kept
  make(".tmpAb12Cd.json", true);
  make("notes.tmp", true);
  make("rolling-code.json", true);
  fs::create_directory(data / ".tmpFolder");
  fs::create_symlink(data / "notes.tmp", data / ".tmpLink01");

  pelk::testing_support::HeadlessInstance headless(data);
  EXPECT_EQ(headless.result("transport_status"), "real-linux");
  EXPECT_EQ(headless.end(), 0);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(data)) names.insert(entry.path().filename().string());
  for (const char* removed : {".tmpAb12Cd", ".tmp0a9Zz3"}) EXPECT_FALSE(names.contains(removed)) << removed;
  for (const char* kept :
       {".tmpNew123", ".tmpAb12C", ".tmpAb12Cd.json", "notes.tmp", "rolling-code.json", ".tmpFolder", ".tmpLink01"}) {
    EXPECT_TRUE(names.contains(kept)) << kept;
  }
}

}  // namespace
