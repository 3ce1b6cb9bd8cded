#include "operations/in_process_converter.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "catalog/catalog_lookup.hpp"
#include "common/text.hpp"
#include "operations/elf_image.hpp"
#include "operations/intel_hex.hpp"
#include "operations/region_data.hpp"

namespace pelk {
namespace {

constexpr std::uint64_t kCombinedSpace = 0x800000;

/// The file's bytes as address runs and whether their addresses are those of the combined
/// space; none when the file cannot be read as its format.
struct FileBytes {
  IntelHexRuns data;
  bool combined = false;
};

bool reaches_combined_space(const IntelHexRuns& data) {
  return std::any_of(data.runs.begin(), data.runs.end(), [](const HexRun& run) { return run.end() > kCombinedSpace; });
}

std::optional<FileBytes> file_bytes(ByteView content, FirmwareFormat format) {
  FileBytes file;
  switch (format) {
    case FirmwareFormat::Elf: {
      auto pairs = read_avr_elf_image(content);
      if (!pairs) return std::nullopt;
      for (const HexPair& pair : *pairs) file.data.append(pair.address, ByteView(&pair.value, 1));
      file.combined = true;
      return file;
    }
    case FirmwareFormat::Hex: {
      auto parsed = parse_intel_hex_runs(as_text(content));
      if (!parsed) return std::nullopt;
      file.data = std::move(*parsed);
      file.combined = reaches_combined_space(file.data);
      return file;
    }
    case FirmwareFormat::Bin:
      file.data.append(0, content);
      return file;
  }
  return std::nullopt;
}

/// In the combined space, flash addresses beyond the chip's flash and below the other
/// memories are an error; the first one in file order is named.
Status check_flash_fits(const IntelHexRuns& data, std::uint64_t flash_size) {
  for (const HexRun& run : data.runs) {
    const std::uint64_t first = std::max(run.address, flash_size);
    if (first < run.end() && first < kCombinedSpace) {
      return fail("固件地址 0x" + hex_number(first) + " 不属于当前器件的有效存储区");
    }
  }
  return ok_status();
}

class InProcessConverter final : public FirmwareConverter {
 public:
  InProcessConverter(CatalogIndexEntry entry, std::optional<FileBytes> file)
      : entry_(std::move(entry)), file_(std::move(file)) {}

  Result<std::optional<Bytes>> convert(std::string_view region_id) override {
    using Image = std::optional<Bytes>;
    if (!file_) return Image{};
    const IntelHexRuns& data = file_->data;
    const std::uint64_t size = region_size(entry_, region_id);
    std::uint64_t base = 0;
    if (file_->combined) {
      const auto found = combined_space_base(region_id);
      if (!found) return Image{};
      base = *found;
      if (region_id == "flash") PELK_TRY_STATUS(check_flash_fits(data, size));
    } else if (std::any_of(data.runs.begin(), data.runs.end(), [&](const HexRun& run) { return run.end() > size; })) {
      return Image{};  // the tool refuses a file that does not fit the memory
    }
    // The runs are copied in file order, so later bytes of one address win, as they do when
    // the tool writes the file. Bytes outside [base, base + size) are another memory's.
    Image image;
    for (const HexRun& run : data.runs) {
      const std::uint64_t first = std::max(run.address, base);
      const std::uint64_t last = std::min(run.end(), base + size);
      if (first >= last) continue;
      if (!image) image = copy_ring_bytes(erased_fill_bytes(entry_, region_id), 0, 0, size);
      const ByteView bytes = data.run_bytes(run).subspan(first - run.address, last - first);
      std::copy(bytes.begin(), bytes.end(), image->begin() + static_cast<std::ptrdiff_t>(first - base));
    }
    return image;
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
