#pragma once
// Test helper: the loopback update service. A folder of the test's own is served over HTTPS
// by tests/support/update_server.py on 127.0.0.1 with a self-signed certificate made now by
// openssl; the test signs what it publishes with build/tools/update-sign's test keys, and
// writes the update configuration file that points pelk-headless at the server.

#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace pelk::testing_support {

inline std::string update_sign_path() { return std::string(PELK_BUILD_DIR) + "/tools/update-sign"; }

/// Runs update-sign with the test keys; its standard output.
inline std::string update_sign(const std::vector<std::string>& args) {
  std::vector<std::string> command = {update_sign_path(), "--test-keys"};
  command.insert(command.end(), args.begin(), args.end());
  const auto run = run_tool(command);
  if (run.status != 0) throw std::runtime_error("update-sign failed: " + run.output);
  return run.output;
}

class UpdateService {
 public:
  /// tls false: plain HTTP (the client must refuse it).
  explicit UpdateService(bool tls = true) : dir_("pelk-update-service-") {
    std::filesystem::create_directories(root());
    std::vector<std::string> args = {std::string(PELK_SOURCE_DIR) + "/tests/support/update_server.py", "--root",
                                     root().string(), "--knobs", knobs_path().string()};
    if (tls) {
      const auto made = run_tool({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-keyout", (dir_.path() / "key.pem").string(), "-out", ca_file(), "-days",
                                  "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
      if (made.status != 0) throw std::runtime_error("openssl: " + made.output);
      args.insert(args.end(), {"--cert", ca_file(), "--key", (dir_.path() / "key.pem").string()});
    }
    server_.emplace("/usr/bin/python3", args);
    const auto port = server_->read_line(std::chrono::seconds(30));
    if (!port) throw std::runtime_error("the update server did not start");
    port_ = std::stoi(*port);
  }

  int port() const { return port_; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base_url() + path; }
  std::filesystem::path root() const { return dir_.path() / "root"; }
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }
  std::filesystem::path work() const { return dir_.path(); }

  /// Publishes `content` at `path` ("/v1/...").
  void publish(const std::string& path, const std::string& content) const {
    const auto file = root() / path.substr(1);
    std::filesystem::create_directories(file.parent_path());
    write_text(file, content);
  }

  /// The knobs of update_server.py, by request path.
  void set_knobs(const nlohmann::json& knobs) const { write_text(knobs_path(), knobs.dump()); }

  /// The update configuration for pelk-headless with the test keys; `extra` members on top.
  std::filesystem::path write_config(const nlohmann::json& extra = nlohmann::json::object()) const {
    nlohmann::json config = nlohmann::json::parse(update_sign({"keys"}));
    config["baseUrl"] = base_url();
    config["caFile"] = ca_file();
    config.update(extra);
    const auto path = dir_.path() / "update-config.json";
    write_text(path, config.dump());
    return path;
  }

 private:
  std::filesystem::path knobs_path() const { return dir_.path() / "knobs.json"; }

  TempDir dir_;
  std::optional<ChildProcess> server_;
  int port_ = 0;
};

}  // namespace pelk::testing_support
