/*
 * Appends one JSON line about the current run to a log file. An empty path turns logging off, and
 * a failed open or write is ignored.
 */
#include "invocation_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace pelk::sim::tool {
namespace {

std::string describe_stdin() {
  struct stat in {};
  if (::fstat(0, &in) != 0) return "closed";
  struct stat null_device {};
  // The null device is a character device, as a terminal is, so it is told apart by its device
  // number.
  if (S_ISCHR(in.st_mode) && ::stat("/dev/null", &null_device) == 0 && in.st_rdev == null_device.st_rdev) return "null";
  if (S_ISFIFO(in.st_mode)) return "pipe";
  if (::isatty(0)) return "tty";
  if (S_ISREG(in.st_mode)) return "file";
  return "other";
}

}  // namespace

void log_invocation(const std::string& path, const std::vector<std::string>& args) {
  if (path.empty()) return;
  nlohmann::json entry;
  entry["argv"] = args;
  const char* owner = std::getenv("PELK_PROGRAMMER_WINUSB_SESSION_OWNER");
  entry["sessionOwner"] = owner != nullptr ? nlohmann::json(owner) : nlohmann::json(nullptr);
  entry["stdin"] = describe_stdin();
  std::error_code ec;
  // The error_code overload reports a failure without throwing a filesystem error.
  entry["cwd"] = std::filesystem::current_path(ec).string();
  entry["pid"] = ::getpid();
  // Without indentation the entry stays on one line; the replace handler substitutes invalid UTF-8
  // in the arguments, where the default would throw.
  const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line: concurrent runs append whole lines.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace pelk::sim::tool
