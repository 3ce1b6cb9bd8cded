// preview_avrdude_debug and run_avrdude_debug through the real pelk-headless, with the tool
// simulator as the runtime (PELK_TOOL_DIR).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

// Drives a real pelk-headless child over pipes, one JSON object per line, and checks how it
// previews, runs, cancels and refuses debug commands. Headless owns the child: its constructor
// spawns it, send writes requests, and a reader thread collects the answers in a list shared under
// a mutex. The waiting helpers search that list, so answers may arrive in any order. Each test
// starts its own host with its own state directory, and the destructor closes the input, waits for
// the exit and joins the reader.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // keeps the members in the order they were written

const fs::path kHeadless = fs::path(PELK_BUILD_DIR) / "pelk-headless";
const fs::path kSimRuntime = fs::path(PELK_BUILD_DIR) / "sim/runtime";

// pelk-headless with a pipe on each side: requests are written while it runs, its answer
// lines are collected by a reader thread.
class Headless {
 public:
  Headless(const fs::path& tool_dir, const std::string& knobs) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      // Inherited simulator settings are dropped so that the developer's shell cannot change a
      // result; the values wanted here are added afterwards.
      if (!entry.starts_with("PELK_TOOL_DIR=") && !entry.starts_with("PELK_SIM_")) env.push_back(entry);
    }
    env.push_back("PELK_TOOL_DIR=" + tool_dir.string());
    env.push_back("PELK_SIM_STATE=" + (state_ / "sim-state.json").string());
    if (!knobs.empty()) env.push_back("PELK_SIM_KNOBS=" + knobs);
    std::vector<std::string> args = {kHeadless.string(), "--data-dir", (state_ / "data").string()};

    int in[2];
    int out[2];
    // Close-on-exec keeps the original descriptors out of the child, while the copies made by dup2
    // at 0 and 1 stay open. If the child inherited in[1], it would hold its own input open and
    // never see it end.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    auto argv = pointers(args);
    auto envp = pointers(env);
    EXPECT_EQ(::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_host_ = in[1];
    // The reader sees the end of the stream once no write end is left open, which is why the
    // parent has just closed its copy of out[1].
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
  }

  // A host still busy ten seconds after its input closed is killed, so that a broken run
  // fails the test instead of hanging it.
  ~Headless() {
    close_input();
    int status = 0;
    // 1000 polls of 10 ms make the ten seconds. A poll that reaps the child ends the loop, and the
    // next waitpid then returns -1 rather than 0, so the kill is skipped.
    for (int i = 0; i < 1000 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    // The thread uses the mutex, the list and the condition variable, so it must finish before the
    // members are destroyed.
    reader_.join();
  }

  void send(const json& request) {
    const std::string line = request.dump() + "\n";
    // A failed assertion leaves send but not the calling test, which then fails on the missing
    // reply.
    ASSERT_EQ(::write(to_host_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  void close_input() {
    if (to_host_ >= 0) ::close(to_host_);
    // The -1 makes a second call harmless, as when the destructor follows an explicit close.
    to_host_ = -1;
  }

  // The first line that satisfies `match`; ten seconds guard against a hang.
  std::optional<json> wait_for(const std::function<bool(const json&)>& match) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    // Each wake-up searches from the first line again, so a line that came before the call is
    // found too. `match` runs with the mutex held and must not call reply, channel or events,
    // which lock it themselves.
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& line : lines_) {
        if (match(line)) {
          found = line;
          return true;
        }
      }
      // Once the output has closed no further line can come, so the wait ends early with an empty
      // result.
      return closed_;
    });
    return found;
  }
  std::optional<json> reply(int id) {
    return wait_for([id](const json& line) { return line.contains("id") && line["id"] == id; });
  }

  // The messages of one channel, in index order, once it has ended.
  std::vector<json> channel(int number) {
    // The result is ignored: if the end line does not come in time, the messages collected so far
    // are returned.
    wait_for([number](const json& line) { return line.value("channel", -1) == number && line.contains("end"); });
    std::lock_guard lock(mutex_);
    std::vector<json> messages;
    for (const auto& line : lines_) {
      if (line.value("channel", -1) == number && line.contains("message")) messages.push_back(line["message"]);
    }
    return messages;
  }
  // Takes a snapshot without waiting, so call it after something that marks the end of the work,
  // such as channel().
  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    std::vector<json> events;
    for (const auto& line : lines_) {
      if (line.contains("event")) events.push_back(line);
    }
    return events;
  }

 private:
  // The pointers refer to the strings' own buffers, so `texts` must stay alive and unchanged until
  // the spawn call returns. Both argv and envp need the closing null.
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  }

  void read_lines(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      // One read may hold several lines or part of one. With `{"id":1}\n{"id"` the first object is
      // stored and `{"id"` stays in the buffer for the next read.
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        std::lock_guard lock(mutex_);
        // Output must be one JSON value per line: a parse error would throw out of the thread
        // function and end the test program.
        lines_.push_back(json::parse(buffer.substr(0, end)));
        buffer.erase(0, end + 1);
        arrived_.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a waiter cannot miss it between its check and its sleep.
    closed_ = true;
    arrived_.notify_all();
  }

  // Declared before state_, which is initialised from it, and destroyed after the destructor body
  // has seen the child exit.
  pelk::testing_support::TempDir temp_{"pelk-debug-itest-"};
  fs::path state_ = temp_.path();
  pid_t pid_ = -1;
  int to_host_ = -1;
  std::thread reader_;
  // Guards lines_ and closed_, which the reader writes and the test thread reads.
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<json> lines_;
  bool closed_ = false;
};

// The value "-" sends the memory contents to standard output, and verbosity 1 becomes a single -v
// in the command line.
json signature_request() {
  return json::parse(R"({"configMode":"bundled","part":"atmega328pb","programmer":"stk500v2","port":"/dev/ttyACM0",
      "verbosity":1,"operations":[{"type":"memory","memory":"signature","operation":"r","value":"-","format":"h"}]})");
}

std::vector<std::string> lines_of(const std::vector<json>& messages, const std::string& stream) {
  std::vector<std::string> lines;
  for (const auto& message : messages) {
    if (message["stream"] == stream) lines.push_back(message["line"]);
  }
  return lines;
}

class DebugCommands : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!fs::exists(kHeadless) || !fs::exists(kSimRuntime / "avrdude")) GTEST_SKIP() << "pelk-headless or the simulator runtime is not built";
  }
};

TEST_F(DebugCommands, RunStreamsTheSimulatorsLinesAndMatchesThePreview) {
  Headless host(kSimRuntime, "");
  host.send({{"id", 1}, {"cmd", "preview_avrdude_debug"}, {"args", {{"request", signature_request()}}}});
  host.send({{"id", 2}, {"cmd", "run_avrdude_debug"}, {"args", {{"request", signature_request()}, {"onEvent", "__CHANNEL__:5"}}}});
  const auto preview = host.reply(1);
  const auto run = host.reply(2);
  ASSERT_TRUE(preview && run);
  ASSERT_EQ((*preview)["ok"], true) << *preview;
  ASSERT_EQ((*run)["ok"], true) << *run;
  const json& result = (*run)["result"];
  EXPECT_EQ(result["commandLine"], (*preview)["result"]["commandLine"]);
  EXPECT_EQ(result["commandLine"], "avrdude -C avrdude.conf -p atmega328pb -c stk500v2 -P /dev/ttyACM0 -v -U signature:r:-:h");
  EXPECT_EQ(result["exitCode"], 0);
  EXPECT_EQ(result["cancelled"], false);
  EXPECT_TRUE(result["elapsedMs"].is_number_unsigned());
  // Compares the names as a list, so their order in the answer counts as well; ordered_json keeps
  // it through parsing.
  EXPECT_EQ(std::vector<std::string>({"commandLine", "exitCode", "elapsedMs", "cancelled"}),
            [&] { std::vector<std::string> keys; for (const auto& [k, v] : result.items()) keys.push_back(k); return keys; }());

  const auto messages = host.channel(5);
  const auto process = lines_of(messages, "process");
  ASSERT_EQ(process.size(), 3u);
  EXPECT_EQ(process[0], "正在启动 AVRDUDE");
  EXPECT_TRUE(process[1].starts_with("AVRDUDE 进程已启动，PID "));
  EXPECT_EQ(process[2], "AVRDUDE 已退出，退出码 0");
  EXPECT_EQ(messages.back()["line"], "AVRDUDE 已退出，退出码 0");
  EXPECT_EQ(lines_of(messages, "stdout"), std::vector<std::string>{"0x1e,0x95,0x16"});
  const auto errors = lines_of(messages, "stderr");
  // The same three signature bytes as on stdout, here as one number. The search allows other
  // stderr lines around it.
  EXPECT_NE(std::find(errors.begin(), errors.end(), "avrdude: Device signature = 0x1e9516 (probably m328pb)"), errors.end());
  // The console's lines go to its own channel only.
  EXPECT_TRUE(host.events().empty());
}

TEST_F(DebugCommands, CancelStopsASlowRunAndAnswersCancelled) {
  Headless host(kSimRuntime, R"({"hang":true})");
  host.send({{"id", 1}, {"cmd", "run_avrdude_debug"}, {"args", {{"request", signature_request()}, {"onEvent", "__CHANNEL__:3"}}}});
  // The simulator has started and printed its first lines, then waits to be killed.
  const auto started = host.wait_for([](const json& line) {
    // A stderr line proves that the tool process is up, so the cancel meets a running process
    // rather than one still being started.
    return line.value("channel", -1) == 3 && line.contains("message") && line["message"]["stream"] == "stderr";
  });
  ASSERT_TRUE(started);
  host.send({{"id", 2}, {"cmd", "cancel_operation"}, {"args", json::object()}});
  const auto cancel = host.reply(2);
  const auto run = host.reply(1);
  ASSERT_TRUE(cancel && run);
  EXPECT_EQ((*cancel)["result"], true);
  ASSERT_EQ((*run)["ok"], true) << *run;
  EXPECT_EQ((*run)["result"]["cancelled"], true);
  EXPECT_EQ((*run)["result"]["exitCode"], 1);

  const auto process = lines_of(host.channel(3), "process");
  ASSERT_EQ(process.size(), 4u);
  EXPECT_EQ(process[2], "正在停止 AVRDUDE");
  EXPECT_EQ(process[3], "AVRDUDE 已停止");
  // Takes the digits after the last space of the "PID" line, to check that the process itself is
  // gone and not just reported as stopped.
  const long pid = std::stol(process[1].substr(process[1].rfind(' ') + 1));
  EXPECT_TRUE(pelk::testing_support::process_gone(static_cast<pid_t>(pid)));

  // The operation is over: the next one begins, and stops in turn.
  host.send({{"id", 3}, {"cmd", "run_avrdude_debug"}, {"args", {{"request", signature_request()}, {"onEvent", "__CHANNEL__:4"}}}});
  ASSERT_TRUE(host.wait_for([](const json& line) {
    return line.value("channel", -1) == 4 && line.contains("message") && line["message"]["stream"] == "stderr";
  }));
  host.send({{"id", 4}, {"cmd", "cancel_operation"}, {"args", json::object()}});
  const auto again = host.reply(3);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["result"]["cancelled"], true) << *again;
}

TEST_F(DebugCommands, ARefusedRequestRunsNothing) {
  Headless host(kSimRuntime, "");
  json request = signature_request();
  // The baud rate belongs to the request's structured fields, so passing it as an extra argument
  // must be refused, with the same text from both commands.
  request["extraArgs"] = {"--baud=9600"};
  host.send({{"id", 1}, {"cmd", "preview_avrdude_debug"}, {"args", {{"request", request}}}});
  host.send({{"id", 2}, {"cmd", "run_avrdude_debug"}, {"args", {{"request", request}, {"onEvent", "__CHANNEL__:9"}}}});
  json no_port = signature_request();
  no_port.erase("port");
  host.send({{"id", 3}, {"cmd", "preview_avrdude_debug"}, {"args", {{"request", no_port}}}});
  for (int id : {1, 2}) {
    const auto reply = host.reply(id);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["ok"], false);
    EXPECT_EQ((*reply)["error"], "参数 --baud=9600 已由结构化控件管理");
  }
  // Not even the starting line, which a run otherwise sends first, may appear.
  EXPECT_TRUE(host.channel(9).empty());
  const auto missing = host.reply(3);
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["error"], "invalid args `request` for command `preview_avrdude_debug`: missing field `port`");
}

TEST_F(DebugCommands, AMissingRuntimeAnswersWithTheStartFailure) {
  Headless host("/nonexistent/pelk-runtime", "");
  host.send({{"id", 1}, {"cmd", "run_avrdude_debug"}, {"args", {{"request", signature_request()}, {"onEvent", "__CHANNEL__:2"}}}});
  json pic = signature_request();
  // The part is the one field changed from the run request, and with it the preview names
  // tarnwick.conf as the missing file.
  pic["part"] = "PIC16F628A";
  host.send({{"id", 2}, {"cmd", "preview_avrdude_debug"}, {"args", {{"request", pic}}}});
  const auto run = host.reply(1);
  ASSERT_TRUE(run);
  EXPECT_EQ((*run)["ok"], false);
  EXPECT_EQ((*run)["error"], "无法启动 AVRDUDE：No such file or directory (os error 2)");
  // The start is announced before the spawn is tried, so this line appears although no PID line
  // follows.
  EXPECT_EQ(lines_of(host.channel(2), "process"), std::vector<std::string>{"正在启动 AVRDUDE"});
  const auto preview = host.reply(2);
  ASSERT_TRUE(preview);
  EXPECT_EQ((*preview)["error"], "当前 AVRDUDE 运行时文件不完整：缺少 tarnwick.conf（/nonexistent/pelk-runtime/tarnwick.conf）");
}

}  // namespace
