// "-T" terminal commands, answered on standard output as avrdude's terminal mode does:
// dump/read <memory> [address [length]], write <memory> <address> <values…>, erase, sig,
// part, vtarg, help, quit.

#include <cstdio>
#include <sstream>

#include "memory_files.hpp"
#include "tool_run.hpp"

namespace pelk::sim::tool {
namespace {

std::vector<std::string> words_of(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Base 0 lets the prefix choose the notation: "16", "0x10" and "020" all give 16. The whole word
// must be used up, so "12x" is refused, and text that is no number or is too large ends in the
// catch.
std::optional<std::uint64_t> number(const std::string& text) {
  try {
    std::size_t used = 0;
    const auto v = std::stoull(text, &used, 0);
    if (used != text.size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void dump(RunContext& ctx, const std::vector<std::uint8_t>& image, std::uint64_t start, std::uint64_t length) {
  char text[32];
  // Rows start at multiples of 16. Start 0x13 with length 4 gives one row labelled 0010, with
  // three blank cells before the four values.
  for (std::uint64_t row = start - start % 16; row < start + length; row += 16) {
    std::string hex;
    std::string ascii;
    for (std::uint64_t a = row; a < row + 16; ++a) {
      if (a == row + 8) hex += ' ';
      // Cells outside the asked range are filled with blanks of the same width, which keeps the
      // hex and text columns aligned.
      if (a < start || a >= start + length || a >= image.size()) {
        hex += "   ";
        ascii += ' ';
        continue;
      }
      std::snprintf(text, sizeof text, "%02x ", image[a]);
      hex += text;
      // Bytes outside printable ASCII appear as a dot, so they cannot disturb the terminal.
      ascii += (image[a] >= 0x20 && image[a] < 0x7F) ? static_cast<char>(image[a]) : '.';
    }
    std::snprintf(text, sizeof text, "%04llx  ", static_cast<unsigned long long>(row));
    ctx.out.line(Stream::Out, text + hex + " |" + ascii + "|");
  }
}

Status dump_command(RunContext& ctx, SimTarget& target, const std::vector<std::string>& w) {
  if (w.size() < 2) return fail("avrdude: terminal: usage: dump <memory> [<address> [<length>]]");
  auto view = target.memory(w[1]);
  if (!view) return std::move(view).take_error();
  const auto start = w.size() > 2 ? number(w[2]) : std::optional<std::uint64_t>(0);
  // Without a length, 64 bytes are shown, or the whole memory if it is smaller.
  const auto length = w.size() > 3 ? number(w[3]) : std::optional<std::uint64_t>(std::min<std::uint64_t>(64, view->size));
  // A start equal to the size is already out of range. This test must precede the subtraction
  // below, which would otherwise wrap around.
  if (!start || !length || *start >= view->size) return fail("avrdude: terminal: address out of range");
  // A length that is too long is cut, not refused: in a memory of 256 bytes, start 240 with length
  // 64 shows 16 bytes.
  dump(ctx, target.read(*view), *start, std::min(*length, view->size - *start));
  return ok_status();
}

Status write_command(RunContext& ctx, SimTarget& target, const std::vector<std::string>& w) {
  if (w.size() < 4) return fail("avrdude: terminal: usage: write <memory> <address> <values...>");
  auto view = target.memory(w[1]);
  if (!view) return std::move(view).take_error();
  const auto start = number(w[2]);
  std::string values;
  // words_of has split the values apart; they are joined again because the parser takes them as
  // one text.
  for (std::size_t i = 3; i < w.size(); ++i) values += w[i] + " ";
  auto bytes = parse_immediate(values, 1);
  if (!bytes) return std::move(bytes).take_error();
  // The data may end exactly at the end of the memory: two bytes at 254 fit into 256, three do
  // not.
  if (!start || *start + bytes->size() > view->size) return fail("avrdude: terminal: address out of range");
  if (!view->writable) return fail("avrdude: memory \"" + view->name + "\" is read-only");
  // Comes after the checks, so a run without writing still reports a bad memory, address or value.
  if (ctx.args.no_write) return ok_status();
  // store() fills a memory from its first byte, so the new values are laid over a full image
  // instead of being passed alone.
  auto image = target.read(*view);
  std::copy(bytes->begin(), bytes->end(), image.begin() + static_cast<std::ptrdiff_t>(*start));
  target.store(*view, image);
  // Saved at once, so a later command that fails does not undo this write.
  return target.commit();
}

}  // namespace

// Echoes the command before running it, so the output shows which command an error belongs to. The
// first word picks the action and is compared exactly, in lower case. A blank command succeeds
// without doing anything.
Status run_terminal_command(RunContext& ctx, SimTarget& target, const std::string& command) {
  ctx.out.line(Stream::Out, "avrdude> " + command);
  const auto w = words_of(command);
  if (w.empty()) return ok_status();
  const auto& verb = w[0];
  if (verb == "dump" || verb == "read") return dump_command(ctx, target, w);
  if (verb == "write") return write_command(ctx, target, w);
  if (verb == "erase") return erase_chip(ctx, target, nullptr);
  if (verb == "quit" || verb == "q") return ok_status();
  if (verb == "sig") {
    auto view = target.memory("signature");
    if (!view) return std::move(view).take_error();
    // The whole memory is passed as the range, so no clamping is needed here.
    dump(ctx, target.read(*view), 0, view->size);
    return ok_status();
  }
  if (verb == "part") {
    ctx.out.line(Stream::Out, "Part: " + target.part().part_id + " (" + target.part().catalog_id + ")");
    // Lists the catalog regions one by one; the combined "config" name that memory() accepts for
    // PIC parts is not added.
    for (const auto& r : target.part().regions) {
      ctx.out.line(Stream::Out, "  " + r.id + ": " + std::to_string(r.size) + " bytes");
    }
    return ok_status();
  }
  if (verb == "vtarg") {
    char text[48];
    std::snprintf(text, sizeof text, "Vtarget = %.2f V", static_cast<double>(sim_measured_vdd(ctx.state)));
    ctx.out.line(Stream::Out, text);
    return ok_status();
  }
  if (verb == "help" || verb == "?") {
    ctx.out.line(Stream::Out, "Valid commands: dump read write erase sig part vtarg help quit");
    return ok_status();
  }
  return fail("avrdude: terminal: invalid command \"" + verb + "\"");
}

}  // namespace pelk::sim::tool
