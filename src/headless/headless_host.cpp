#include "headless/headless_host.hpp"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include "app/all_commands.hpp"
#include "app/setup_steps.hpp"
#include "app/shutdown.hpp"
#include "common/bounded_json.hpp"
#include "core/app_paths.hpp"
#include "core/termination_watch.hpp"
#include "headless/line_writer.hpp"

namespace pelk {
namespace {

std::string to_line(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A message on a channel is a JSON text; it is written as JSON when it parses, else as a string.
Json message_value(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, false);
  return parsed.is_discarded() ? Json(text) : parsed;
}

class HeadlessChannel : public Channel {
 public:
  HeadlessChannel(LineWriter& writer, std::uint32_t id) : writer_(writer), id_(id) {}
  ~HeadlessChannel() override {
    Json end;
    end["channel"] = id_;
    end["end"] = true;
    writer_.write_line(to_line(end));
  }
  bool send(const std::string& json_text) override {
    std::lock_guard lock(mutex_);  // keeps "index" in the order of the sends
    Json line;
    line["channel"] = id_;
    line["index"] = next_index_++;
    line["message"] = message_value(json_text);
    writer_.write_line(to_line(line));
    return true;
  }

 private:
  LineWriter& writer_;
  std::uint32_t id_;
  std::mutex mutex_;
  std::uint64_t next_index_ = 0;
};

class HeadlessAppHandle : public AppHandle {
 public:
  HeadlessAppHandle(LineWriter& writer, std::filesystem::path data_dir)
      : writer_(writer), data_dir_(std::move(data_dir)) {}
  void emit(const std::string& event, const Json& payload) override {
    Json line;
    line["event"] = event;
    line["payload"] = payload;
    writer_.write_line(to_line(line));
  }
  Result<std::filesystem::path> app_data_dir() const override {
    if (!data_dir_.empty()) return data_dir_;
    return default_app_data_dir();
  }

 private:
  LineWriter& writer_;
  std::filesystem::path data_dir_;
};

// Counts calls not answered yet, so that end of input waits for them.
class PendingCalls {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

// The reply line of one call. A result is the router's compact JSON text already, so it is
// framed as it is rather than parsed and written a second time (a flash image's reply is
// hundreds of KiB).
std::string reply_line(const Json& id, const Result<std::string>& outcome) {
  if (!outcome) {
    Json line;
    line["id"] = id;
    line["ok"] = false;
    line["error"] = outcome.error();
    return to_line(line);
  }
  std::string line = "{\"id\":";
  line += to_line(id);
  line += ",\"ok\":true,\"result\":";
  line += *outcome;
  line += '}';
  return line;
}

struct Request {
  Json id;
  CommandMessage message;
};

// A request nested too deep is answered with its id when it has one.
Result<Request> parse_request(const std::string& text, Json& id) {
  auto bounded = parse_bounded_json(text);
  if (!bounded) return fail("request is not valid JSON");
  Json& json = bounded->value;
  if (!json.is_object()) return fail("request must be a JSON object");
  if (auto found = json.find("id"); found != json.end()) id = *found;
  if (bounded->too_deep) return fail(kNestingTooDeep);
  Request request;
  request.id = id;
  auto cmd = json.find("cmd");
  if (cmd == json.end() || !cmd->is_string()) return fail("request needs a string \"cmd\"");
  request.message.name = cmd->get<std::string>();
  if (auto args = json.find("args"); args != json.end() && !args->is_null()) {
    request.message.payload = *args;
  }
  return request;
}

}  // namespace

int run_headless(std::istream& in, std::ostream& out, const HeadlessOptions& options) {
  // std::cin is tied to std::cout: each read would flush the output from the reader thread,
  // outside the writer's lock, racing a line being written (a line end could go out twice).
  // The writer flushes every line itself.
  in.tie(nullptr);
  LineWriter writer(out);
  auto handle = std::make_shared<HeadlessAppHandle>(writer, options.data_dir);
  auto data_dir = handle->app_data_dir();
  if (!data_dir) {
    std::cerr << "pelk-headless: " << data_dir.error() << '\n';
    return 101;
  }
  ManagedStates states;
  if (auto ready = run_startup_steps(*data_dir, states); !ready) {
    std::cerr << "pelk-headless: " << ready.error() << '\n';
    return 101;
  }
  set_app_handle(handle);

  PendingCalls pending;
  {
    Executors executors;
    Router router(states, executors);
    if (auto registered = register_all_commands(router); !registered) {
      std::cerr << "pelk-headless: " << registered.error() << '\n';
      return 101;
    }

    // Declared after the executors and the router, so that it stops watching before they go.
    std::unique_ptr<TerminationWatch> watch;
    if (options.end_input) {
      auto watching = watch_termination_requests([&states, &options](int) {
        stop_all_work(states);
        options.end_input();
      });
      if (!watching) {
        std::cerr << "pelk-headless: " << watching.error() << '\n';
        return 101;
      }
      watch = std::move(watching).value();
    }

    std::string text;
    while (std::getline(in, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      Json request_id;
      auto request = parse_request(text, request_id);
      if (!request) {
        writer.write_line(reply_line(request_id, fail(request.error())));
        continue;
      }
      request->message.open_channel = [&writer](std::uint32_t id) -> ChannelPtr {
        return std::make_shared<HeadlessChannel>(writer, id);
      };
      pending.add();
      Json id = request->id;
      Reply reply = [&writer, &pending, id](Result<std::string> outcome) {
        writer.write_line(reply_line(id, outcome));
        pending.done();
      };
      // Calls answered on the spot (cancel requests, unknown names) still take effect at
      // once, but their answers queue behind the synchronous calls read before them, so
      // that the output follows the input for everything that does not run in the background.
      const auto mode = router.mode(request->message.name);
      if (!mode || *mode == CommandMode::Immediate) {
        reply = [&executors, reply](Result<std::string> outcome) {
          executors.run_on_command_thread([reply, outcome] { reply(outcome); });
        };
      }
      invoke_or_not_found(router, std::move(request->message), reply);
    }
    pending.wait_idle();
    executors.join();  // lets every worker release its channels before the host returns
  }
  return 0;
}

}  // namespace pelk
