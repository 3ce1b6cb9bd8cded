/*
 * Starts a program with its stdin and stdout tied to pipes, so that a test can write a line, read
 * the answer, close the input and collect the wait status. Reading blocks until a line or the end
 * of the output arrives. The object owns the process and both streams: destroying it kills and
 * reaps a child that was not waited for.
 */
#pragma once
// Test helper: a child process with a pipe to its stdin and one from its stdout, read line by
// line, and an environment of the test's choosing on top of the test's own.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace pelk::testing_support {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment) {
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps the original pipe ends out of the child. If the child inherited the
    // write end of its own stdin, close_input would never give it an end of file. The copies made
    // by dup2 below do not carry the flag, so 0 and 1 stay open.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_text, so the vector must be complete before the first one is
    // taken and must outlive the spawn. env_text and envp follow the same rule.
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Merging through a map leaves one entry for each name, with the test's value replacing the
    // inherited one.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      // Split at the first '=', so a value may contain more of them. An entry without one is
      // dropped.
      const auto eq = text.find('=');
      if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [key, value] : environment) merged[key] = value;
    std::vector<std::string> env_text;
    for (const auto& [key, value] : merged) env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // posix_spawn returns its error code and does not search PATH, so program must be a path.
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent must then drop its copies of the child's ends: while it held the write end of the
    // child's stdout, read_line would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    input_ = ::fdopen(to_child[1], "w");
    output_ = ::fdopen(from_child[0], "r");
  }

  ~ChildProcess() {
    close_input();
    // False after an earlier wait, so a process that has already been reaped is not signalled.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (output_ != nullptr) std::fclose(output_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), input_);
    // A stream on a pipe is buffered; without the flush the line could stay here while the child
    // waits for it. Must not be called after close_input, which leaves no stream to write to.
    std::fflush(input_);
  }

  /// The next line of the child's stdout without its line feed; none at the end of it.
  std::optional<std::string> read_line() {
    std::string line;
    for (int c = std::fgetc(output_); c != EOF; c = std::fgetc(output_)) {
      if (c == '\n') return line;
      line.push_back(static_cast<char>(c));
    }
    // An end of output with nothing before it gives none, while a last line without a line feed is
    // still returned. An empty line comes back above as an empty string.
    if (line.empty()) return std::nullopt;
    return line;
  }

  void close_input() {
    if (input_ != nullptr) std::fclose(input_);
    // Cleared so that the destructor does not close the stream a second time.
    input_ = nullptr;
  }

  // Only sends the signal; the child still has to be reaped, by wait or by the destructor.
  void kill_now() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

  /// Waits for the child's end; its wait status.
  int wait() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    // Once reaped, the pid may be given to another process, so it is forgotten. A second wait
    // returns 0 without waiting.
    pid_ = -1;
    return status;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::FILE* input_ = nullptr;
  std::FILE* output_ = nullptr;
};

}  // namespace pelk::testing_support
