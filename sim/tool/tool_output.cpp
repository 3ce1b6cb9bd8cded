/*
 * Writes the tool's text to file descriptors with the configured line ends and encoding. line,
 * err_lines and text all end in write_encoded, which adds carriage returns, converts, puts the
 * byte-order mark in front when it is due and passes the result to write_all; bytes goes to
 * write_all directly. Errors go to descriptor 2 until redirect_errors replaces it with a file that
 * the object then owns.
 */
#include "tool_output.hpp"

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace pelk::sim::tool {
namespace {

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::write(fd, data.data(), data.size());
    // A signal that interrupts the write before any byte is taken is no failure; the same data is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed reader: the output is dropped, as a real tool's would be
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Converts UTF-8 with iconv; characters the target cannot hold become '?'.
std::string convert(std::string_view utf8, const char* to) {
  const iconv_t cd = iconv_open(to, "UTF-8");
  // Without a converter for the target the text goes out as UTF-8.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string out;
  std::vector<char> buffer(utf8.size() * 4 + 16);
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const auto rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Keeps what was converted before a stop, so that a '?' lands at the right place; a merely
    // full buffer just starts another round.
    out.append(buffer.data(), buffer.size() - dst_left);
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // Skip one unconvertible or malformed byte and mark it.
      out += (std::string_view(to) == "UTF-16LE") ? std::string("?\0", 2) : std::string("?");
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

ToolOutput::ToolOutput(std::string encoding, bool crlf) : encoding_(std::move(encoding)), crlf_(crlf) {}

ToolOutput::~ToolOutput() {
  // Descriptor 2 belongs to the process, so only a file opened by redirect_errors is closed.
  if (error_fd_ != 2) ::close(error_fd_);
}

bool ToolOutput::redirect_errors(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The old file is closed only after the new one is open, so a failed call leaves the error
  // stream as it was.
  if (error_fd_ != 2) ::close(error_fd_);
  error_fd_ = fd;
  // The new file starts empty and needs its own byte-order mark.
  bom_written_[1] = false;
  return true;
}

int ToolOutput::fd(Stream stream) const { return stream == Stream::Out ? 1 : error_fd_; }

void ToolOutput::line(Stream stream, std::string_view text) {
  std::string s(text);
  s += '\n';
  write_encoded(stream, s);
}

void ToolOutput::err_lines(std::string_view text) {
  std::size_t start = 0;
  // The bound includes text.size(), so "a\n" gives the line "a" and an empty one, and an empty
  // text gives one empty line.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    err(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void ToolOutput::text(Stream stream, std::string_view text) { write_encoded(stream, text); }

void ToolOutput::bytes(Stream stream, std::string_view bytes) { write_all(fd(stream), bytes); }

void ToolOutput::write_encoded(Stream stream, std::string_view utf8) {
  std::string text;
  text.reserve(utf8.size());
  for (const char c : utf8) {
    // Done before the conversion, so that in UTF-16LE the carriage return also takes two bytes.
    if (c == '\n' && crlf_) text += '\r';
    text += c;
  }
  auto& bom = bom_written_[stream == Stream::Out ? 0 : 1];
  std::string out;
  if (encoding_ == "gbk") {
    out = convert(text, "GBK");
  } else if (encoding_ == "utf16le") {
    if (!bom) out = "\xFF\xFE";
    out += convert(text, "UTF-16LE");
  } else if (encoding_ == "utf8bom") {
    if (!bom) out = "\xEF\xBB\xBF";
    out += text;
  } else {
    out = std::move(text);
  }
  bom = true;
  write_all(fd(stream), out);
}

}  // namespace pelk::sim::tool
