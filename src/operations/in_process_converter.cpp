#include "operations/in_process_converter.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_lookup.hpp"
#include "common/text.hpp"
#include "operations/elf_image.hpp"
#include "operations/intel_hex.hpp"
#include "operations/region_data.hpp"

namespace pelk {
namespace {

constexpr std::uint64_t kCombinedSpace = 0x800000;

/// The file's bytes and whether their addresses are those of the combined space; none when
/// the file cannot be read as its format.
struct FileBytes {
  std::vector<HexPair> pairs;
  bool combined = false;
};

std::optional<FileBytes> file_bytes(ByteView content, FirmwareFormat format) {
  switch (format) {
    case FirmwareFormat::Elf: {
      auto pairs = read_avr_elf_image(content);
      if (!pairs) return std::nullopt;
      return FileBytes{std::move(*pairs), true};
    }
    case FirmwareFormat::Hex: {
      auto parsed = parse_intel_hex(content);
      if (!parsed) return std::nullopt;
      const bool combined = std::any_of(parsed->pairs.begin(), parsed->pairs.end(),
                                        [](const HexPair& pair) { return pair.address >= kCombinedSpace; });
      return FileBytes{std::move(parsed->pairs), combined};
    }
    case FirmwareFormat::Bin: {
      FileBytes bytes;
      bytes.pairs.reserve(content.size());
      for (std::size_t i = 0; i < content.size(); ++i) bytes.pairs.push_back({i, content[i]});
      return bytes;
    }
  }
  return std::nullopt;
}

class InProcessConverter final : public FirmwareConverter {
 public:
  InProcessConverter(CatalogIndexEntry entry, std::optional<FileBytes> file)
      : entry_(std::move(entry)), file_(std::move(file)) {}

  Result<std::optional<Bytes>> convert(std::string_view region_id) override {
    using Image = std::optional<Bytes>;
    if (!file_) return Image{};
    const std::uint64_t size = region_size(entry_, region_id);
    std::uint64_t base = 0;
    if (file_->combined) {
      const auto found = combined_space_base(region_id);
      if (!found) return Image{};
      base = *found;
    }
    // Later bytes of one address win, as they do when the tool writes the file.
    std::map<std::uint64_t, std::uint8_t> placed;
    for (const HexPair& pair : file_->pairs) {
      if (file_->combined) {
        if (region_id == "flash" && pair.address >= size && pair.address < kCombinedSpace) {
          return fail("固件地址 0x" + hex_number(pair.address) + " 不属于当前器件的有效存储区");
        }
        if (pair.address < base || pair.address - base >= size) continue;  // another memory's byte
      } else if (pair.address >= size) {
        return Image{};  // the tool refuses a file that does not fit the memory
      }
      placed[pair.address - base] = pair.value;
    }
    if (placed.empty()) return Image{};
    Bytes image = copy_ring_bytes(erased_fill_bytes(entry_, region_id), 0, 0, size);
    for (const auto& [address, value] : placed) image[address] = value;
    return Image{std::move(image)};
  }

 private:
  CatalogIndexEntry entry_;
  std::optional<FileBytes> file_;
};

}  // namespace

std::optional<std::uint64_t> combined_space_base(std::string_view region_id) {
  static const std::map<std::string, std::uint64_t, std::less<>> kBases = {
      {"flash", 0x000000}, {"eeprom", 0x810000}, {"lfuse", 0x820000},     {"hfuse", 0x820001},
      {"efuse", 0x820002}, {"lock", 0x830000},   {"signature", 0x840000}, {"usersig", 0x850000}};
  const auto found = kBases.find(region_id);
  if (found == kBases.end()) return std::nullopt;
  return found->second;
}

Result<std::unique_ptr<FirmwareConverter>> open_in_process_converter(const CatalogIndexEntry& entry, ByteView content,
                                                                     FirmwareFormat format) {
  return std::unique_ptr<FirmwareConverter>(std::make_unique<InProcessConverter>(entry, file_bytes(content, format)));
}

}  // namespace pelk
