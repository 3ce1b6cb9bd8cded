#include "programmer/tool_build.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "common/file_io.hpp"

namespace pelk {
namespace {

constexpr std::string_view kVendorProgrammerId = "stk500icsp";

struct Token {
  enum class Kind { Word, Text, Mark } kind;
  std::string_view text;  // a Text token without its quotes
};

bool is_mark(char c) { return c == '=' || c == ';' || c == ','; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

/// The words, quoted texts and marks ("=", ";", ",") of definition text, comments dropped.
std::vector<Token> definition_tokens(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
    } else if (c == '#') {
      const auto end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end;
    } else if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end, text.size());
      tokens.push_back({Token::Kind::Text, text.substr(i + 1, end - i - 1)});
      i = end + 1;
    } else if (is_mark(c)) {
      tokens.push_back({Token::Kind::Mark, text.substr(i, 1)});
      ++i;
    } else {
      std::size_t end = i;
      while (end < text.size() && !is_space(text[end]) && !is_mark(text[end]) && text[end] != '"' && text[end] != '#') {
        ++end;
      }
      tokens.push_back({Token::Kind::Word, text.substr(i, end - i)});
      i = end;
    }
  }
  return tokens;
}

bool is_mark_token(const Token& token, char mark) {
  return token.kind == Token::Kind::Mark && token.text.size() == 1 && token.text[0] == mark;
}

struct BuildCache {
  std::mutex mutex;
  ToolBuildDetector detector;
  std::map<std::filesystem::path, ToolBuild> builds;
};

BuildCache& build_cache() {
  static BuildCache cache;
  return cache;
}

}  // namespace

bool declares_vendor_programmer(std::string_view definition_text) {
  // The grammar as far as it matters here: top-level "key = value;" items and blocks
  // ("programmer" or "part", optionally "parent <id>", then items, ended by a lone ";"); a
  // part holds "memory <name> items ;" blocks of its own.
  enum class Block { None, Programmer, Part };
  Block block = Block::None;
  bool in_memory = false;
  // A text that does not hold the id anywhere cannot declare it: Debian's avrdude.conf (half a
  // megabyte) is then answered without being read token by token.
  if (definition_text.find(kVendorProgrammerId) == std::string_view::npos) return false;
  const std::vector<Token> tokens = definition_tokens(definition_text);
  std::size_t i = 0;
  while (i < tokens.size()) {
    const Token& token = tokens[i];
    const bool assignment = i + 1 < tokens.size() && is_mark_token(tokens[i + 1], '=');
    if (is_mark_token(token, ';')) {
      if (in_memory) {
        in_memory = false;
      } else {
        block = Block::None;
      }
      ++i;
      continue;
    }
    if (!assignment && token.kind == Token::Kind::Word) {
      if (block == Block::None && (token.text == "programmer" || token.text == "part")) {
        block = token.text == "part" ? Block::Part : Block::Programmer;
      } else if (block == Block::Part && token.text == "memory") {
        in_memory = true;
      }
      ++i;  // a keyword, "parent", or a block's name
      continue;
    }
    if (!assignment) {
      ++i;
      continue;
    }
    const std::string_view key = token.text;
    i += 2;
    bool names_vendor_programmer = false;
    for (; i < tokens.size() && !is_mark_token(tokens[i], ';'); ++i) {
      names_vendor_programmer = names_vendor_programmer || tokens[i].text == kVendorProgrammerId;
    }
    if (i < tokens.size()) ++i;  // the item's ";"
    if (block == Block::Programmer && key == "id" && names_vendor_programmer) return true;
  }
  return false;
}

ToolBuild detect_tool_build(const AvrdudeRuntimePaths& runtime) {
  const auto conf = read_file(runtime.avrdude_conf);
  // Without its definition file the runtime is no tool at all; its first run says so.
  if (!conf) return ToolBuild::Vendor;
  if (declares_vendor_programmer(*conf)) return ToolBuild::Vendor;
  const auto tarnwick = read_file(runtime.tarnwick_conf);
  if (tarnwick && declares_vendor_programmer(*tarnwick)) return ToolBuild::Vendor;
  return ToolBuild::Stock;
}

ToolBuild tool_build_of(const AvrdudeRuntimePaths& runtime) {
  BuildCache& cache = build_cache();
  std::lock_guard guard(cache.mutex);
  if (const auto found = cache.builds.find(runtime.avrdude_exe); found != cache.builds.end()) return found->second;
  const ToolBuild build = cache.detector ? cache.detector(runtime) : detect_tool_build(runtime);
  cache.builds.emplace(runtime.avrdude_exe, build);
  return build;
}

ToolBuild tool_build() { return tool_build_of(avrdude_runtime_paths()); }

void set_tool_build_detector(ToolBuildDetector detector) {
  BuildCache& cache = build_cache();
  std::lock_guard guard(cache.mutex);
  cache.detector = std::move(detector);
  cache.builds.clear();
}

std::string stock_tool_refusal(std::string_view what) {
  return "当前 AVRDUDE 是标准版本，不支持 " + std::string(what) + "；此功能需要 Pelk Programmer 配套的 AVRDUDE 运行时";
}

bool tool_ignored_extended_parameters(std::string_view output) {
  return output.find("-x option(s) ignored") != std::string_view::npos;
}

}  // namespace pelk
