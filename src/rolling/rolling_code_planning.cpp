/*
 * Works out the next values of a profile's sequence, where they land in chip memory and which
 * firmware content the first one would replace. build_rolling_code_preview runs the steps in
 * order: it checks the profile and device, reads the decimal fields into a RollingSequence, proves
 * the last value can be rendered, places the next few values and compares the first with the
 * firmware image. Later steps lean on the earlier ones, since the sequence arithmetic is unchecked
 * after validation. The preview carries the first placement along, and
 * take_rolling_code_allocation later hands that same placement out, so the value is not computed
 * twice.
 */
#include "rolling/rolling_code_planning.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/base64.hpp"
#include "common/text.hpp"
#include "operations/region_data.hpp"
#include "operations/region_records.hpp"
#include "rolling/rolling_code_conflict_token.hpp"
#include "rolling/rolling_code_values.hpp"

namespace pelk {
namespace {

// Being below 2^8, it keeps a 64-bit count times the increment within 72 bits, which
// check_last_value relies on.
constexpr std::uint64_t kMaxIncrement = 255;

/// The profile's sequence as numbers: start, step, planned and used counts.
struct RollingSequence {
  RollingValue start = 0;
  RollingValue increment = 0;
  std::uint64_t total = 0;
  std::uint64_t used = 0;

  // Cannot wrap, because read_sequence refuses a used count above the total.
  std::uint64_t remaining() const { return total - used; }
  /// The value at `index` of the sequence (index below total, so it cannot overflow once the
  /// last value has been checked).
  RollingValue at(std::uint64_t index) const { return start + static_cast<RollingValue>(index) * increment; }
};

// Fields are read in the order start, increment, total, used, so when several are bad the first of
// them decides the message.
Result<RollingSequence> read_sequence(const RollingCodeProfile& profile) {
  RollingSequence sequence;
  auto start = parse_decimal_field(profile.start_value, kStartValueLabel);
  if (!start) return std::move(start).take_error();
  sequence.start = *start;
  auto increment = parse_decimal_field(profile.increment, kIncrementLabel);
  if (!increment) return std::move(increment).take_error();
  if (*increment < 1 || *increment > kMaxIncrement) return fail("递增量必须为 1-255");
  sequence.increment = *increment;
  auto total = parse_decimal_field_message(profile.total_count, kTotalCountLabel);
  if (!total) return std::move(total).take_error();
  sequence.total = *total;
  auto used = parse_decimal_field_message(profile.used_count, kUsedCountLabel);
  if (!used) return std::move(used).take_error();
  sequence.used = *used;
  // A zero total must stop here, because check_last_value subtracts 1 from it.
  if (sequence.total == 0) return fail("计划数量必须大于 0");
  // Equal counts pass: that is an exhausted sequence, which can still be previewed but has no
  // value to give.
  if (sequence.used > sequence.total) return fail("已使用数量不能超过计划数量");
  return sequence;
}

// Values only grow, so when the last value of the sequence renders, every value does.
Status check_last_value(const RollingCodeProfile& profile, const RollingSequence& sequence) {
  // (total − 1) × increment stays below 2^72: only the addition can overflow.
  const RollingValue span = static_cast<RollingValue>(sequence.total - 1) * sequence.increment;
  // Written as a subtraction so the test cannot overflow. With start 100, increment 5 and total 4,
  // the span is 15 and the last value 115.
  if (sequence.start > kMaxRollingValue - span) return fail("滚码序列终值超出 128-bit 范围");
  // The rendered text and bytes are dropped; the call serves to refuse an encoding that cannot
  // hold the last value before an earlier one is planned.
  auto rendered = render_rolling_code_value(profile.encoding, sequence.start + span);
  if (!rendered) return std::move(rendered).take_error();
  return ok_status();
}

/// The request's count, none meaning the most; at least 1, at most the most, at most what remains.
std::uint64_t preview_count(const std::optional<std::uint64_t>& requested, std::uint64_t remaining) {
  // A request for 0 becomes 1, and 9 or no count becomes 5. With 2 values remaining the result is
  // then at most 2, and with none remaining it is 0.
  const std::uint64_t wanted = std::clamp<std::uint64_t>(requested.value_or(kMaxPreviewValues), 1, kMaxPreviewValues);
  return std::min(wanted, remaining);
}

RollingCodeValue value_of(const RollingCodePlacement& placement) {
  const RollingCodeAllocation& allocation = placement.allocation;
  return {allocation.value, allocation.display_value, allocation.payload_hex, allocation.storage_hex};
}

std::string location_text(std::uint32_t value, int digits) { return "0x" + hex_number(value, digits); }

/// Word locations: each firmware word is completed with the erased value where the image lacks
/// a byte, and only the implemented bits are compared (all 16 on USERID).
std::vector<RollingCodeConflict> word_conflicts(const CatalogRegionInfo& region, const RollingCodeProfile& profile,
                                                const RollingCodePlacement& layout, const ByteAddressMap& firmware) {
  const std::uint32_t bits = region.implemented_bits;
  // A 14-bit region gives 0x3FFF. Widths of 16 and up are handled apart, which also keeps the
  // shift below 32 bits, where it would be undefined.
  const std::uint32_t mask = profile.memory == "userid" || bits >= 16 ? 0xFFFF : (1U << bits) - 1;
  // Masked like the words it is compared with; an erased value of 0xFFFF becomes 0x3FFF on 14
  // bits.
  const std::uint32_t erased = region.erased_value & mask;
  const auto byte_at = [&](std::uint64_t address, std::uint32_t fallback) -> std::uint32_t {
    const auto found = firmware.find(address);
    return found != firmware.end() ? found->second : fallback;
  };
  std::vector<RollingCodeConflict> conflicts;
  const Bytes& storage = layout.storage;
  const std::uint64_t locations = layout.allocation.location_count;
  // The second condition keeps both byte reads inside the storage, should the location count ever
  // exceed the words held.
  for (std::uint64_t i = 0; i < locations && 2 * i + 1 < storage.size(); ++i) {
    // The firmware map is keyed by byte offset in the region image, so a word index advances it by
    // two.
    const std::uint64_t at = layout.byte_offset + 2 * i;
    const std::uint32_t low = byte_at(at, erased & 0xFF);
    const std::uint32_t high = byte_at(at + 1, (erased >> 8) & 0xFF);
    const std::uint32_t original = ((high << 8) | low) & mask;
    const std::uint32_t replacement = (storage[2 * i] | (std::uint32_t{storage[2 * i + 1]} << 8)) & mask;
    // Example on 14 bits with erased 0x3FFF: an image holding just the low byte 0x12 reads as
    // 0x3F12, which conflicts with a replacement of 0x345A. A word wholly missing from the image
    // reads as erased and is skipped.
    if (original == erased || original == replacement) continue;
    conflicts.push_back({profile.start_address + i, location_text(original, 4), location_text(replacement, 4)});
  }
  return conflicts;
}

/// Byte locations: only the bytes the image holds are compared.
std::vector<RollingCodeConflict> byte_conflicts(const CatalogRegionInfo& region, const RollingCodeProfile& profile,
                                                const RollingCodePlacement& layout, const ByteAddressMap& firmware) {
  const std::uint32_t erased = region.erased_value & 0xFF;
  std::vector<RollingCodeConflict> conflicts;
  for (std::uint64_t i = 0; i < layout.storage.size(); ++i) {
    const auto found = firmware.find(layout.byte_offset + i);
    // An absent byte means the firmware puts nothing here, so there is nothing to overwrite.
    if (found == firmware.end()) continue;
    const std::uint32_t original = found->second;
    const std::uint32_t replacement = layout.storage[i];
    if (original == erased || original == replacement) continue;
    // Reports the location address the user knows, not the image offset used for the lookup.
    conflicts.push_back({profile.start_address + i, location_text(original, 2), location_text(replacement, 2)});
  }
  return conflicts;
}

/// The next values of the sequence, placed; the first placement is kept aside.
Status place_values(const CatalogIndexEntry& entry, const RollingCodeProfile& profile, const RollingSequence& sequence,
                    std::uint64_t count, RollingCodePreview& preview) {
  for (std::uint64_t i = 0; i < count; ++i) {
    // The count is capped at what remains, so the index stays below the total. With start 100,
    // increment 5 and 2 used, the first value is 110.
    auto placement = encode_rolling_code_storage(entry, profile, sequence.at(sequence.used + i));
    if (!placement) return std::move(placement).take_error();
    preview.values.push_back(value_of(*placement));
    // The move empties the placement, so value_of has to copy its texts first.
    if (!preview.first_placement) preview.first_placement = std::move(*placement);
  }
  return ok_status();
}

/// Where the values go: the first value's placement, or the start value's when none remains.
Result<RollingCodePlacement> layout_placement(const CatalogIndexEntry& entry, const RollingCodeProfile& profile,
                                              const RollingSequence& sequence, const RollingCodePreview& preview) {
  if (preview.first_placement) return *preview.first_placement;
  // The start value stands in just to supply the address unit and location count; it is not stored
  // as the first placement, so it cannot be allocated.
  return encode_rolling_code_storage(entry, profile, sequence.start);
}

}  // namespace

Status check_rolling_code_profile_frame(const RollingCodeProfile& profile) {
  if (profile.schema_version != 1 || text::trim_white_space(profile.id).empty()) return fail(kRollingProfileMismatch);
  return ok_status();
}

Result<RollingCodePreview> build_rolling_code_preview(RollingCodePreviewRequest request) {
  return build_rolling_code_preview(catalog_index(), std::move(request));
}

Result<RollingCodePreview> build_rolling_code_preview(CatalogIndexView index, RollingCodePreviewRequest request) {
  PELK_TRY_STATUS(check_distinct_region_ids(request.regions));
  const RollingCodeProfile& profile = request.profile;
  PELK_TRY_STATUS(check_rolling_code_profile_frame(profile));
  const CatalogIndexEntry* entry = resolve_device_entry(index, profile.chip_id);
  if (entry == nullptr) return fail("滚码器件型号不存在");
  // Selected here as well as during placement, because the conflict check needs the region's
  // erased value and bit width.
  auto region = select_rolling_code_region(*entry, profile.memory);
  if (!region) return std::move(region).take_error();
  auto sequence = read_sequence(profile);
  if (!sequence) return std::move(sequence).take_error();
  PELK_TRY_STATUS(check_last_value(profile, *sequence));

  const std::uint64_t remaining = sequence->remaining();
  RollingCodePreview preview;
  PELK_TRY_STATUS(place_values(*entry, profile, *sequence, preview_count(request.count, remaining), preview));
  auto layout = layout_placement(*entry, profile, *sequence, preview);
  if (!layout) return std::move(layout).take_error();
  // Decoded even for an exhausted sequence, so bad Base64 fails the preview in that case too.
  auto firmware = firmware_region_byte_map(request.regions, profile.memory);
  if (!firmware) return std::move(firmware).take_error();

  // With nothing remaining, the layout belongs to the start value, which will not be written, so
  // comparing it would report false conflicts.
  if (remaining != 0) {
    // The placement lays words exactly where the memory is a PelkB word region.
    const bool words = layout->allocation.address_unit == "word";
    preview.conflicts = words ? word_conflicts(*region, profile, *layout, *firmware)
                              : byte_conflicts(*region, profile, *layout, *firmware);
  }
  if (!preview.conflicts.empty()) {
    // Covers the profile, the firmware regions and the conflicts found; without conflicts the
    // field keeps its default.
    preview.conflict_token = rolling_code_conflict_token(profile, request.regions, preview.conflicts);
  }
  preview.profile_id = profile.id;
  preview.revision = profile.revision;
  preview.memory = profile.memory;
  preview.address_unit = layout->allocation.address_unit;
  preview.start_address = profile.start_address;
  preview.location_count = layout->allocation.location_count;
  // Inclusive end: start 0x10 with 4 locations gives 0x13. Placement refuses empty payloads, so
  // the count is at least 1.
  preview.end_address = profile.start_address + preview.location_count - 1;
  preview.remaining_count = std::to_string(remaining);
  preview.exhausted = remaining == 0;
  return preview;
}

Result<ByteAddressMap> firmware_region_byte_map(const std::vector<FirmwareRegion>& regions, std::string_view memory) {
  const auto region = std::find_if(regions.begin(), regions.end(), [&](const FirmwareRegion& candidate) {
    return candidate.enabled && candidate.id == memory;
  });
  ByteAddressMap map;
  if (region == regions.end()) return map;
  auto data = base64_decode(region->data);
  if (!data) return fail(region->id + " 固件数据不是有效 Base64");
  // The number of steps left above the start address. Testing k against it avoids a wrapped key: a
  // start one below the maximum leaves room 1, so two bytes are kept.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - region->start_address;
  for (std::uint64_t k = 0; k < data->size() && k <= room; ++k) {
    // Keys arrive in ascending order, so the end hint spares a tree search per byte.
    map.emplace_hint(map.end(), region->start_address + k, (*data)[k]);
  }
  return map;
}

std::optional<RollingCodeProfile> find_rolling_code_profile(const std::optional<RollingCodeProfile>& carried,
                                                            const std::map<std::string, RollingCodeProfile>& stored,
                                                            std::string_view profile_id) {
  // The carried profile wins without its id being compared with `profile_id`.
  if (carried) return carried;
  const auto found = stored.find(std::string(profile_id));
  if (found == stored.end()) return std::nullopt;
  return found->second;
}

Result<RollingCodePlacement> take_rolling_code_allocation(bool exhausted,
                                                          std::optional<RollingCodePlacement> first_placement) {
  // Tested first so that a used-up sequence gets its own message, since it has no first placement
  // either.
  if (exhausted) return fail(kRollingSequenceExhausted);
  if (!first_placement) return fail(kNoRollingCodeValue);
  return std::move(*first_placement);
}

}  // namespace pelk
