#pragma once
// The two output streams of the simulated tool. Text is written unbuffered (a reader sees
// every progress chunk as it is produced) and encoded as the "encoding" knob says: UTF-8,
// UTF-8 with a byte-order mark, GBK, or UTF-16LE with a byte-order mark (the mark is written
// once, before the first byte of each stream). The "lineEnding" knob turns LF into CR LF.

#include <string>
#include <string_view>

#include "knobs.hpp"

namespace pelk::sim::tool {

enum class Stream { Out, Err };

class ToolOutput {
 public:
  ToolOutput(std::string encoding, bool crlf);
  ToolOutput(const ToolOutput&) = delete;
  ToolOutput& operator=(const ToolOutput&) = delete;
  ~ToolOutput();

  /// Sends the diagnostics (standard error) to `path` instead, as "-l" asks. False when the
  /// file cannot be opened.
  bool redirect_errors(const std::string& path);

  /// One line on a stream, followed by the line end.
  void line(Stream stream, std::string_view text);
  void err(std::string_view text) { line(Stream::Err, text); }
  /// Several lines separated by LF.
  void err_lines(std::string_view text);
  /// Text as it is (its LFs still follow the line-end knob), for progress chunks.
  void text(Stream stream, std::string_view text);
  /// Bytes written unchanged, bypassing the encoding (raw memory dumps to "-").
  void bytes(Stream stream, std::string_view bytes);

 private:
  void write_encoded(Stream stream, std::string_view utf8);
  int fd(Stream stream) const;

  std::string encoding_;
  bool crlf_;
  int error_fd_ = 2;
  bool bom_written_[2] = {false, false};
};

}  // namespace pelk::sim::tool
