#pragma once
// The part definitions the tool loads with "-C": avrdude.conf and, with "-C +file",
// additional files such as tarnwick.conf. Only what the simulator needs is read: each "part"
// block's id, desc, signature and the "# [xml idx N]" marker of the PelkB definitions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pelk::sim::tool {

struct ConfPart {
  std::string id;    // "m328pb", "PIC16F886"
  std::string desc;  // "ATmega328PB"
  std::vector<std::uint8_t> signature;
  std::optional<unsigned> xml_index;
  std::string file;  // the definition file it came from
};

class ConfParts {
 public:
  /// Loads the "-C" files in order. Errors are the tool's lines for the file that failed.
  Status load(const std::vector<std::string>& configs);
  /// Reads one file's text (exposed for tests).
  void add_text(const std::string& text, const std::string& file);

  /// The part named by id or desc, ASCII case ignored; the last definition wins.
  const ConfPart* find(const std::string& name) const;
  const ConfPart* find_by_signature(const std::vector<std::uint8_t>& signature) const;
  const std::string& main_file() const { return main_file_; }

 private:
  std::vector<ConfPart> parts_;
  std::string main_file_;
};

}  // namespace pelk::sim::tool
