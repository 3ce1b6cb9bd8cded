/*
 * Reads configuration text line by line into a flat list of part definitions and looks parts up in
 * it. Loading appends across files, but a file given without a leading "+" first discards what
 * earlier ones gave. Lookup by name searches from the newest definition back, lookup by signature
 * from the oldest forward, so duplicates resolve differently. The pointers that lookups return
 * point into the list and may dangle once more text is added.
 */
#include "config_files.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/text.hpp"

namespace pelk::sim::tool {
namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// `key = value;` → value without the ";" and surrounding quotes; none for other lines.
std::optional<std::string> assignment(const std::string& line, const std::string& key) {
  // The key is only a prefix test here; the "=" check below rejects longer names, so key "id" does
  // not match "idx = 3".
  if (line.rfind(key, 0) != 0) return std::nullopt;
  const auto rest = trim(line.substr(key.size()));
  if (rest.empty() || rest[0] != '=') return std::nullopt;
  auto value = trim(rest.substr(1));
  while (!value.empty() && value.back() == ';') value.pop_back();
  // Trimmed again because `"m8" ;` still ends in a space once the ";" is gone, which would hide
  // the closing quote.
  value = trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// Base 0 lets each word choose its own base: "0x1e 0x95" gives 1E 95. std::stoul throws on a word
// that is no number, and add_text turns that into an empty signature.
std::vector<std::uint8_t> parse_signature(const std::string& value) {
  std::vector<std::uint8_t> out;
  std::istringstream words(value);
  std::string word;
  while (words >> word) out.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 0) & 0xFF));
  return out;
}

std::optional<unsigned> xml_index(const std::string& line) {
  const std::string prefix = "# [xml idx ";
  // 12 is the prefix's 11 characters plus the "]", so the length computed for `number` cannot wrap
  // below zero.
  if (line.size() < 12 || line.rfind(prefix, 0) != 0 || line.back() != ']') return std::nullopt;
  const auto number = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  if (number.empty() || number.find_first_not_of("+0123456789") != std::string::npos) return std::nullopt;
  return static_cast<unsigned>(std::stoul(number));
}

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

void ConfParts::add_text(const std::string& text, const std::string& file) {
  std::istringstream lines(text);
  std::string raw;
  ConfPart* current = nullptr;
  while (std::getline(lines, raw)) {
    const auto line = trim(raw);
    // Text after the keyword is ignored, so a part that names a parent takes no fields from it.
    if (line == "part" || line.rfind("part ", 0) == 0 || line.rfind("part\t", 0) == 0) {
      parts_.push_back(ConfPart{});
      current = &parts_.back();
      current->file = file;
      continue;
    }
    if (line.rfind("programmer", 0) == 0) current = nullptr;  // a programmer block's id is not a part's
    if (current == nullptr) continue;
    if (auto idx = xml_index(line)) {
      current->xml_index = idx;
      continue;
    }
    // The first assignment in a block wins, so a later line with the same key further down does
    // not replace it.
    if (auto id = assignment(line, "id"); id && current->id.empty()) current->id = *id;
    if (auto desc = assignment(line, "desc"); desc && current->desc.empty()) current->desc = *desc;
    if (auto sig = assignment(line, "signature"); sig && current->signature.empty()) {
      try {
        current->signature = parse_signature(*sig);
      } catch (const std::exception&) {
        current->signature.clear();
      }
    }
  }
  // Parts without an id are dropped only after the loop, because erasing moves elements and would
  // leave `current` pointing at the wrong one.
  parts_.erase(std::remove_if(parts_.begin(), parts_.end(), [](const ConfPart& p) { return p.id.empty(); }),
               parts_.end());
}

Status ConfParts::load(const std::vector<std::string>& configs) {
  for (const auto& entry : configs) {
    const bool additional = !entry.empty() && entry[0] == '+';
    const std::string path = additional ? entry.substr(1) : entry;
    auto text = read_file(path);
    if (!text) {
      return fail("avrdude: can't open config file \"" + path + "\": No such file or directory\n" +
                  (additional ? "avrdude: error reading additional configuration file \"" + path + "\""
                              : "avrdude: error reading system wide configuration file \"" + path + "\""));
    }
    if (!additional) {
      parts_.clear();
      main_file_ = path;
    }
    add_text(*text, path);
  }
  return ok_status();
}

const ConfPart* ConfParts::find(const std::string& name) const {
  for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) {
    // The empty test keeps a part without a desc from matching an empty name.
    if (text::ascii_iequals(it->id, name) || (!it->desc.empty() && text::ascii_iequals(it->desc, name))) return &*it;
  }
  return nullptr;
}

const ConfPart* ConfParts::find_by_signature(const std::vector<std::uint8_t>& signature) const {
  for (const auto& p : parts_) {
    if (!p.signature.empty() && p.signature == signature) return &p;
  }
  return nullptr;
}

}  // namespace pelk::sim::tool
