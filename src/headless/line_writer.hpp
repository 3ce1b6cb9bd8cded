#pragma once
// Writes whole JSON lines to one stream from any thread; each line is flushed at once.

#include <mutex>
#include <ostream>
#include <string>

namespace pelk {

class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    out_ << line << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

}  // namespace pelk
