/*
 * Builds the configuration area of a PIC-type chip in memory and turns it into Intel HEX. The
 * image starts from the chip's baseline or from erased words; ConfigImage then copies each
 * selected region over it in list order and merges the words that region touches with the register
 * masks. The block returned for each region is used for the HEX only when there is no baseline;
 * otherwise the text comes from the finished image. The file is written last, so a region that is
 * refused leaves `path` untouched.
 */
#include "operations/config_images.hpp"

#include <algorithm>
#include <limits>

#include "catalog/catalog_lookup.hpp"
#include "common/file_io.hpp"
#include "operations/intel_hex.hpp"

namespace pelk {
namespace {


// Reads two bytes without a bounds check; the caller must make sure that `at + 1` lies inside
// `bytes`.
std::uint16_t word_at(ByteView bytes, std::uint64_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

/// The configuration image as it starts: the chip's area, or the erased area.
Result<Bytes> starting_image(const CatalogIndexEntry& entry, std::optional<ByteView> baseline) {
  const std::uint64_t size = region_size(entry, "config");
  Bytes image = baseline ? Bytes(baseline->begin(), baseline->end())
                         : copy_ring_bytes(erased_fill_bytes(entry, "config"), 0, 0, size);
  // Later steps index the baseline with positions checked only against the image, so the two must
  // have equal length.
  if (image.size() != size) return fail("PelkB 配置区基线长度无效");
  return image;
}

/// Lays one configuration region over the image.
class ConfigImage {
 public:
  ConfigImage(const CatalogIndexEntry& entry, Bytes image, std::optional<ByteView> baseline)
      : entry_(entry), masks_(config_register_masks(entry)), image_(std::move(image)), baseline_(baseline) {}

  /// Copies the region's bytes into place and prepares the words they touch; answers the
  /// area bytes the region covers as a block.
  Result<HexBlock> lay_over(const PreparedRegion& prepared) {
    const std::string& id = prepared.region.id;
    const auto offset = config_region_offset(entry_, id);
    if (!offset) return fail("无法映射 PelkB 配置区 " + id);
    const std::uint64_t start = prepared.region.start_address;
    const std::uint64_t count = prepared.bytes.size();
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The order matters: the first test proves that `start + count` cannot wrap, and only then
    // does the second one use that sum.
    if (start > kMax - count || start + count > kMax - *offset) return fail("PelkB 配置区 " + id + " 地址溢出");
    const std::uint64_t region_end = start + count;
    const std::uint64_t area_end = region_end + *offset;
    // Both limits are needed. A region can end inside the area and still run past its own size,
    // which would overwrite the region after it.
    if (area_end > image_.size() || region_end > region_size(entry_, id)) return fail(out_of_range(id));

    const std::uint64_t area_start = *offset + start;
    std::copy(prepared.bytes.begin(), prepared.bytes.end(), image_.begin() + static_cast<std::ptrdiff_t>(area_start));
    // Widens the range to whole words: bytes 3 and 4 (start 3, end 5) become 2 to 6, the words at
    // 2 and 4. The bytes next to the region come from what the image already holds.
    PELK_TRY_STATUS(prepare_words(id, area_start & ~std::uint64_t{1}, (area_end + 1) & ~std::uint64_t{1}));
    // Copied after the merge, so the block carries the prepared bits, but cut to the region's own
    // bytes and not to the widened words.
    return HexBlock{area_start, Bytes(image_.begin() + static_cast<std::ptrdiff_t>(area_start),
                                      image_.begin() + static_cast<std::ptrdiff_t>(area_end))};
  }

  Bytes take_image() && { return std::move(image_); }
  const Bytes& image() const { return image_; }

 private:
  static std::string out_of_range(const std::string& id) { return "PelkB 配置区 " + id + " 地址越界"; }

  /// The words in [begin, end) as the chip is to hold them.
  Status prepare_words(const std::string& id, std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t p = begin; p < end; p += 2) {
      // In an area of odd length the last word would reach one byte past the image.
      if (p + 2 > image_.size()) return fail(out_of_range(id));
      const std::uint16_t requested = word_at(image_, p);
      // Without a baseline all calibration bits are passed as 1.
      const std::uint16_t calibration = baseline_ ? word_at(*baseline_, p) : std::uint16_t{0xFFFF};
      const std::uint16_t word = merge_config_word(entry_, masks_, p, requested, calibration);
      image_[p] = static_cast<std::uint8_t>(word);
      image_[p + 1] = static_cast<std::uint8_t>(word >> 8);
    }
    return ok_status();
  }

  // The entry and the baseline view are borrowed, so both must outlive this object; the image is
  // its own copy.
  const CatalogIndexEntry& entry_;
  std::vector<ConfigRegisterMasks> masks_;
  Bytes image_;
  std::optional<ByteView> baseline_;
};

}  // namespace

std::vector<ConfigRegisterMasks> config_register_masks(const CatalogIndexEntry& entry) {
  std::vector<ConfigRegisterMasks> masks;
  masks.reserve(entry.register_protections.size());
  for (const auto& reg : entry.register_protections) {
    masks.push_back(ConfigRegisterMasks{reg.register_id, reg.implemented_mask, reg.bg_mask});
  }
  return masks;
}

Result<std::optional<Bytes>> build_config_hex(const CatalogIndexEntry& entry, std::span<const PreparedRegion> prepared,
                                              std::optional<ByteView> baseline, const std::filesystem::path& path) {
  std::vector<const PreparedRegion*> selected;
  for (const auto& p : prepared) {
    // Keeps pointers into `prepared` in list order, so where two regions overlap the later one's
    // bytes win.
    if (is_pic_config_region(entry.platform, p.region.id)) selected.push_back(&p);
  }
  if (selected.empty()) return std::optional<Bytes>{};

  auto start = starting_image(entry, baseline);
  if (!start) return std::move(start).take_error();
  ConfigImage image(entry, std::move(*start), baseline);
  std::vector<HexBlock> blocks;
  for (const PreparedRegion* p : selected) {
    auto block = image.lay_over(*p);
    if (!block) return std::move(block).take_error();
    blocks.push_back(std::move(*block));
  }

  // With the chip's own area as the start, every word is known and the whole area is listed;
  // without it only the bytes the request names are.
  const std::string text = baseline ? config_area_hex(entry, image.image()) : write_intel_hex_blocks(blocks);
  const Status written = write_file_atomically(path, text);
  if (!written) return fail("准备 PelkB 配置 HEX 失败：" + written.error());
  // Moves the image out, which is possible only now that the HEX text has been made from it.
  return std::optional<Bytes>{std::move(image).take_image()};
}

// The erased pattern is passed along so that write_intel_hex can tell which records hold nothing
// but erased words.
std::string config_area_hex(const CatalogIndexEntry& entry, ByteView area) {
  const Bytes fill = erased_fill_bytes(entry, "config");
  return write_intel_hex(area, 0, true, fill);
}

}  // namespace pelk
