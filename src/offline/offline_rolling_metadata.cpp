/*
 * Converts a rolling-code setup between its editable form and a fixed-size binary record, and
 * encodes the update policy with the state it expects. Building checks the interface, region,
 * encoding and number range in turn, so the first broken rule decides the message; the CRC comes
 * last, over the finished bytes. Decoding checks size, magic, version byte and CRC before it
 * interprets a field, and gives none on failure. Both directions use the same byte offsets, mostly
 * plain numbers, so a change of layout must be made in both.
 */
#include "offline/offline_rolling_metadata.hpp"

#include <string>

#include "common/crc32.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "programmer/tool_runtime.hpp"
#include "rolling/rolling_code_placement.hpp"
#include "rolling/rolling_code_values.hpp"

namespace pelk {
namespace {

using strict_json::Record;

constexpr const char* kVersionOrMemoryInvalid = "离线滚码元数据版本或存储区无效";
constexpr const char* kInterfaceUnsupported = "离线滚码当前仅支持 PelkB ICP 和 PelkA ISP";
constexpr const char* kUseridNeedsRaw = "PelkB USERID 仅支持 ICP 原始数据访问方式";
constexpr const char* kStartBelowRegion = "离线滚码起始地址超出存储区";
constexpr const char* kRangeOutsideRegion = "离线滚码地址范围超出存储区";
constexpr const char* kTextEncodingInvalid = "离线文本滚码编码参数无效";
constexpr const char* kBinaryEncodingInvalid = "离线二进制滚码编码参数无效";
constexpr const char* kRangeParametersInvalid = "离线滚码号段参数无效";
constexpr const char* kLastValueOverflow = "离线滚码终值溢出";
constexpr const char* kLastValueTooWide = "离线滚码终值超出编码宽度";
constexpr const char* kUpdatePolicyInvalid = "离线滚码更新方式无效";
constexpr const char* kUpdateStateInvalid = "离线滚码更新确认状态无效";

constexpr std::uint8_t kMagic[4] = {'V', 'T', 'L', 'Q'};
// The count has eight bytes in the record, yet builder and decoder both stop at the largest 32-bit
// value.
constexpr std::uint64_t kMaxTotalCount = 0xFFFFFFFFULL;

// Joins the reader and writer of the encoding so that the JSON record below can treat it as one
// field.
const strict_json::Codec<RollingCodeEncoding>& encoding_codec() {
  static const strict_json::Codec<RollingCodeEncoding> codec{
      read_rolling_code_encoding_value,
      [](const RollingCodeEncoding& encoding) { return strict_json::Written(rolling_code_encoding_json(encoding)); }};
  return codec;
}

// The codes go into byte 6 of the record and must match the order of the names in memory_name.
std::optional<std::uint8_t> memory_code(std::string_view memory) {
  if (memory == "flash") return 0;
  if (memory == "eeprom") return 1;
  if (memory == "userid") return 2;
  return std::nullopt;
}

// The index is not checked here: the code must be at most 2, which the decoder ensures before its
// call.
const char* memory_name(std::uint8_t code) {
  static constexpr const char* names[] = {"flash", "eeprom", "userid"};
  return names[code];
}

// Writes the low byte first: 0x1234 in four bytes becomes 34 12 00 00.
template <typename N>
void put_le(OfflineRollingMetaRecord& record, std::size_t offset, N value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    record[offset + i] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

// Starts at the last byte, which is the highest, and shifts upward: 34 12 00 00 gives 0x1234. N
// must be at least `size` bytes wide, or the upper bytes are lost.
template <typename N>
N get_le(ByteView bytes, std::size_t offset, std::size_t size) {
  N value = 0;
  for (std::size_t i = size; i-- > 0;) value = static_cast<N>((value << 8) | bytes[offset + i]);
  return value;
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The largest value the encoding can hold; none for the widths that hold any 128-bit value.
std::optional<RollingValue> encoding_capacity(const RollingCodeEncoding& encoding) {
  RollingValue base = 0;
  unsigned places = 0;
  if (const auto* binary = encoding.binary()) {
    // Sixteen bytes would need a shift by 128, the full width of the type, which is undefined.
    // Smaller widths are computed: 2 bytes give 65535.
    if (binary->width_bytes >= 16) return std::nullopt;
    return (RollingValue{1} << (8U * binary->width_bytes)) - 1;
  }
  const auto* text = encoding.text();
  base = text->radix;
  places = text->digits;
  // At these widths the power itself would overflow: 16^32 is 2^128, and 10^39 is above it, while
  // 10^38 still fits. Smaller widths are computed: 4 decimal digits give 10000 - 1 = 9999.
  if ((base == 16 && places >= 32) || (base == 10 && places >= 39)) return std::nullopt;
  RollingValue limit = 1;
  for (unsigned i = 0; i < places; ++i) limit *= base;
  return limit - 1;
}

// start + increment × (count − 1) in 128 bits; none on overflow.
std::optional<RollingValue> last_value(RollingValue start, RollingValue increment, std::uint64_t count) {
  // The count must be at least 1, as both callers check first; 0 would wrap. The division below
  // detects an overflow without causing it. Start 100, increment 5 and count 10 make 9 steps and
  // end at 145.
  const RollingValue steps = count - 1;
  if (steps != 0 && increment > kMaxRollingValue / steps) return std::nullopt;
  const RollingValue span = increment * steps;
  if (start > kMaxRollingValue - span) return std::nullopt;
  return start + span;
}

// Bytes one value takes up in memory: the prefix "AB" with 6 digits and no suffix gives 8. The
// builder calls this before check_encoding, so the result can come from unchecked settings and is
// range-tested there.
std::size_t payload_length(const RollingCodeEncoding& encoding) {
  if (const auto* binary = encoding.binary()) return binary->width_bytes;
  const auto* text = encoding.text();
  return text->prefix.size() + text->suffix.size() + text->digits;
}

Status check_pic_flash_group(const CatalogIndexEntry& entry, const OfflineRollingCodeMetadata& metadata,
                             const std::filesystem::path& runtime_dir) {
  const auto xml_path = runtime_dir / kPicInitXmlName;
  auto xml = read_text_file(xml_path);
  if (!xml) return fail("离线滚码运行时不完整，无法读取 " + path_text(xml_path) + "：" + xml.error());
  // The group size is looked up by part id in the XML file; an unreadable file and a part without
  // a usable entry give different errors.
  const auto words = find_pic_latch_words(*xml, entry.part_id);
  if (!words) return fail("运行时缺少 " + entry.part_id + " 的 PelkB 编程组参数");
  // Sizes from 1 to 32 words pass; 64, for example, is refused with the number in the message. The
  // mode check below is reached with a supported size.
  if (*words < 1 || *words > 32) {
    return fail(entry.name + " 的 " + std::to_string(*words) + " word 编程组尚未支持离线 Flash 滚码");
  }
  return check_rolling_code_raw_value(entry.supports_program_memory_read, metadata.pic_flash_mode);
}

Status check_encoding(const RollingCodeEncoding& encoding) {
  if (const auto* text = encoding.text()) {
    // These are the digit counts at which any 128-bit value fits, matching encoding_capacity. The
    // 32-byte limit on prefix and suffix comes from the record, where the two fields start 32
    // bytes apart, at 59 and 91.
    const unsigned max_digits = text->radix == 16 ? 32 : 39;
    const bool ok = is_ascii(text->prefix) && is_ascii(text->suffix) && text->prefix.size() <= 32 &&
                    text->suffix.size() <= 32 && (text->radix == 10 || text->radix == 16) && text->digits >= 1 &&
                    text->digits <= max_digits;
    return ok ? ok_status() : fail(kTextEncodingInvalid);
  }
  const auto* binary = encoding.binary();
  const bool ok = binary->width_bytes >= 1 && binary->width_bytes <= 16 &&
                  (binary->byte_order == "big" || binary->byte_order == "little");
  return ok ? ok_status() : fail(kBinaryEncodingInvalid);
}

// Copies without a length check, so the text must already be known to fit; otherwise it would run
// into the next field. The builder tests prefix, suffix and item id beforehand.
void put_text(OfflineRollingMetaRecord& record, std::size_t offset, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) record[offset + i] = static_cast<std::uint8_t>(text[i]);
}

// The stored encoding, or none when its bytes describe no valid encoding.
std::optional<RollingCodeEncoding> decode_encoding(ByteView bytes) {
  // Byte 5 selects the kind, 0 for binary and 1 for text, and other values are refused. The fields
  // belonging to the other kind are not looked at.
  const std::uint8_t kind = bytes[5];
  const std::uint8_t flags = bytes[7];
  if (kind == 0) {
    const std::uint8_t width = bytes[8];
    if (width < 1 || width > 16) return std::nullopt;
    return RollingCodeEncoding{RollingCodeBinaryEncoding{width, (flags & 0x01) != 0 ? "big" : "little"}};
  }
  if (kind != 1) return std::nullopt;
  const std::uint8_t radix = bytes[9];
  const std::uint8_t digits = bytes[10];
  const std::uint8_t prefix_length = bytes[12];
  const std::uint8_t suffix_length = bytes[13];
  if (prefix_length > 32 || suffix_length > 32) return std::nullopt;
  if (radix != 10 && radix != 16) return std::nullopt;
  if (digits < 1 || digits > (radix == 10 ? 39 : 32)) return std::nullopt;
  std::string prefix(as_text(bytes.subspan(59, prefix_length)));
  std::string suffix(as_text(bytes.subspan(91, suffix_length)));
  // Wider than the builder's rule: any valid UTF-8 is accepted here, while check_encoding admits
  // ASCII alone.
  if (!text::is_valid_utf8(prefix) || !text::is_valid_utf8(suffix)) return std::nullopt;
  return RollingCodeEncoding{RollingCodeTextEncoding{std::move(prefix), std::move(suffix), radix, digits}};
}

}  // namespace

const Record<OfflineRollingCodeMetadata>& json_record(strict_json::Tag<OfflineRollingCodeMetadata>) {
  using R = OfflineRollingCodeMetadata;
  // Input may leave out keepOnFailure and picFlashMode, which then become false and "retlw", and
  // may also omit onlineProfileId; the other keys must be present.
  static const auto record = Record<R>("OfflineRollingCodeMetadata")
                                 .required("schemaVersion", &R::schema_version)
                                 .required("enabled", &R::enabled)
                                 .required("memory", &R::memory)
                                 .required("startAddress", &R::start_address)
                                 .required("startValue", &R::start_value)
                                 .required("increment", &R::increment)
                                 .required("totalCount", &R::total_count)
                                 .with_default("keepOnFailure", &R::keep_on_failure, false)
                                 .required("encoding", &R::encoding, encoding_codec())
                                 .with_default("picFlashMode", &R::pic_flash_mode, std::string("retlw"), read_pic_flash_mode)
                                 .required("revision", &R::revision)
                                 .optional("onlineProfileId", &R::online_profile_id);
  return record;
}

const Record<OfflineRollingUpdate>& json_record(strict_json::Tag<OfflineRollingUpdate>) {
  using R = OfflineRollingUpdate;
  static const auto record = Record<R>("OfflineRollingUpdate")
                                 .required("policy", &R::policy)
                                 .required("hadRolling", &R::had_rolling)
                                 .required("expectedMetadataCrc", &R::expected_metadata_crc)
                                 .required("expectedReservedCount", &R::expected_reserved_count)
                                 .required("expectedSuccessCount", &R::expected_success_count);
  return record;
}

Result<OfflineRollingMetaRecord> build_offline_rolling_metadata(const CatalogIndexEntry& entry,
                                                                const OfflineRecordingIdentity& identity,
                                                                const OfflineRollingCodeMetadata& metadata,
                                                                const std::filesystem::path& runtime_dir) {
  const auto memory = memory_code(metadata.memory);
  if (metadata.schema_version != 1 || !memory) return fail(kVersionOrMemoryInvalid);

  // The protocol is compared in upper case, so "isp" works; the platform must match exactly.
  const std::string protocol = text::ascii_uppercase(identity.protocol);
  const bool pic = entry.platform == "pic";
  // Zero stands for ICSP on pic and 1 for ISP on avr; other pairings are refused before the region
  // is looked up.
  std::uint8_t interface_code = 0;
  if (entry.platform == "avr" && protocol == "ISP") {
    interface_code = 1;
  } else if (!(pic && protocol == "ICSP")) {
    return fail(kInterfaceUnsupported);
  }

  auto region = select_rolling_code_region(entry, metadata.memory);
  if (!region) return std::move(region).take_error();
  if (metadata.memory == "userid" && !(pic && metadata.pic_flash_mode == "raw")) return fail(kUseridNeedsRaw);
  // Flash on pic is the one case that needs the group size, so the other memories work without the
  // XML file in the runtime directory.
  if (metadata.memory == "flash" && pic) PELK_TRY_STATUS(check_pic_flash_group(entry, metadata, runtime_dir));

  // Tested before the subtraction, which could not express an address below the region.
  if (metadata.start_address < region->start_address) return fail(kStartBelowRegion);
  const std::uint64_t offset = metadata.start_address - region->start_address;
  const std::uint64_t length = payload_length(metadata.encoding);
  // Works on the absolute start address, unlike the range test below, which uses the offset within
  // the region.
  PELK_TRY_STATUS(check_osccal_overlap(entry.osccal_word_addresses, metadata.memory, metadata.start_address, length));
  // The offset is compared first so that the last subtraction cannot wrap. In a region of 1024
  // locations, offset 1020 leaves 4: a length of 4 fits and 5 is refused.
  if (offset >= region->location_count || length < 1 || length > 256 || length > region->location_count - offset) {
    return fail(kRangeOutsideRegion);
  }

  // Starts as zeros, so bytes the chosen encoding does not use have a defined value, which the CRC
  // covers as well.
  OfflineRollingMetaRecord record{};
  std::copy(std::begin(kMagic), std::end(kMagic), record.begin());
  record[4] = 1;

  // Has to pass before encoding_capacity and put_text, which rely on its limits for radix, digits
  // and text lengths.
  PELK_TRY_STATUS(check_encoding(metadata.encoding));
  auto start = parse_decimal_field(metadata.start_value, kOfflineStartValueLabel);
  if (!start) return std::move(start).take_error();
  auto increment = parse_decimal_field(metadata.increment, kOfflineIncrementLabel);
  if (!increment) return std::move(increment).take_error();
  auto total = parse_decimal_field_message(metadata.total_count, kOfflineTotalCountLabel);
  if (!total) return std::move(total).take_error();
  // The increment has the single byte 34 and the item id the 12 bytes from 47 to 58, hence their
  // limits.
  if (*increment < 1 || *increment > 255 || *total < 1 || *total > kMaxTotalCount || identity.item_id.size() != 12) {
    return fail(kRangeParametersInvalid);
  }
  const auto last = last_value(*start, *increment, *total);
  if (!last) return fail(kLastValueOverflow);
  // No capacity means that any 128-bit value fits. Otherwise testing the last value is enough,
  // since the increment is at least 1. With 4 decimal digits, start 9990 and increment 1, a count
  // of 10 ends at 9999 and fits, while 11 ends at 10000 and is refused.
  const auto capacity = encoding_capacity(metadata.encoding);
  if (capacity && *last > *capacity) return fail(kLastValueTooWide);

  std::uint8_t flags = 0;
  if (const auto* binary = metadata.encoding.binary()) {
    record[5] = 0;
    if (binary->byte_order == "big") flags |= 0x01;
    record[8] = binary->width_bytes;
  } else {
    const auto* text = metadata.encoding.text();
    record[5] = 1;
    record[9] = text->radix;
    record[10] = text->digits;
    record[12] = static_cast<std::uint8_t>(text->prefix.size());
    record[13] = static_cast<std::uint8_t>(text->suffix.size());
    put_text(record, 59, text->prefix);
    put_text(record, 91, text->suffix);
  }
  // The raw bit concerns flash and userid on pic; for eeprom it stays clear whatever the mode
  // says. Big byte order, raw mode and keep-on-failure together give 7, the highest value the
  // decoder accepts.
  if (pic && metadata.memory != "eeprom" && metadata.pic_flash_mode == "raw") flags |= 0x02;
  if (metadata.keep_on_failure) flags |= 0x04;
  record[6] = *memory;
  record[7] = flags;
  record[11] = interface_code;
  // The position is stored relative to the region's start, not as the absolute address from the
  // metadata.
  put_le(record, 14, static_cast<std::uint32_t>(offset), 4);
  put_le(record, 18, *start, 16);
  record[34] = static_cast<std::uint8_t>(*increment);
  put_le(record, 35, *total, 8);
  put_le(record, 43, metadata.revision, 4);
  put_text(record, 47, identity.item_id);
  record[kOfflineMetaConfirmOffset] = identity.confirm_rolling_address_change ? 1 : 0;
  // Must remain the last write: it covers the bytes before its own offset, and a change to them
  // afterwards would make the decoder refuse the record.
  put_le(record, kOfflineMetaCrcOffset, crc32(ByteView(record.data(), kOfflineMetaCrcOffset)), 4);
  return record;
}

std::uint32_t offline_meta_crc_field(ByteView record) { return get_le<std::uint32_t>(record, kOfflineMetaCrcOffset, 4); }

std::optional<OfflineRollingCodeMetadata> decode_offline_rolling_metadata(ByteView bytes) {
  // The exact size is required first, because the reads below use fixed offsets without further
  // bounds checks.
  if (bytes.size() != kOfflineRollingMetaSize) return std::nullopt;
  if (!std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin()) || bytes[4] != 1) return std::nullopt;
  if (crc32(bytes.first(kOfflineMetaCrcOffset)) != offline_meta_crc_field(bytes)) return std::nullopt;
  const std::uint8_t memory = bytes[6];
  const std::uint8_t flags = bytes[7];
  // The memory limit also protects the index into memory_name. The confirm byte must be 0, so a
  // record the builder wrote with the confirmation set is not decoded.
  if (memory > 2 || flags > 7 || bytes[11] > 2 || bytes[kOfflineMetaConfirmOffset] != 0) return std::nullopt;
  // The item id must consist of ASCII digits; it is checked here but not returned in the metadata.
  for (std::size_t i = 47; i < 59; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return std::nullopt;
  }
  // Mirrors the builder's rule for userid: raw access, with the interface code of pic ICSP.
  if (memory == 2 && ((flags & 0x02) == 0 || bytes[11] != 0)) return std::nullopt;
  auto encoding = decode_encoding(bytes);
  if (!encoding) return std::nullopt;
  const auto start = get_le<RollingValue>(bytes, 18, 16);
  const RollingValue increment = bytes[34];
  const auto total = get_le<std::uint64_t>(bytes, 35, 8);
  if (increment == 0 || total < 1 || total > kMaxTotalCount) return std::nullopt;
  if (!last_value(start, increment, total)) return std::nullopt;

  OfflineRollingCodeMetadata metadata;
  metadata.schema_version = 1;
  // A stored record stands for an enabled rolling code. The online profile is not part of the
  // record, so it stays empty.
  metadata.enabled = true;
  metadata.memory = memory_name(memory);
  // This is the offset within the memory region, as the builder stored it. The record does not
  // hold the region's start, so a caller that needs an absolute address must add it.
  metadata.start_address = get_le<std::uint32_t>(bytes, 14, 4);
  metadata.start_value = rolling_value_decimal(start);
  metadata.increment = rolling_value_decimal(increment);
  metadata.total_count = std::to_string(total);
  metadata.keep_on_failure = (flags & 0x04) != 0;
  metadata.encoding = std::move(*encoding);
  metadata.pic_flash_mode = (flags & 0x02) != 0 ? "raw" : "retlw";
  metadata.revision = get_le<std::uint32_t>(bytes, 43, 4);
  return metadata;
}

// Scans the text without an XML parser: it is cut at "<Device>" tags, and a piece counts up to its
// first "</Device>". The name is compared without regard to case.
std::optional<std::uint16_t> find_pic_latch_words(std::string_view xml, std::string_view part_name) {
  // The closing '>' is part of the search text, so "<DeviceName>" does not start a new piece.
  constexpr std::string_view kOpen = "<Device>";
  std::size_t piece_start = 0;
  while (true) {
    const std::size_t next_open = xml.find(kOpen, piece_start);
    const std::string_view piece =
        xml.substr(piece_start, next_open == std::string_view::npos ? std::string_view::npos : next_open - piece_start);
    const std::size_t close = piece.find("</Device>");
    if (close != std::string_view::npos) {
      const std::string_view block = piece.substr(0, close);
      // Both tags must lie within the block, so a value missing from one device is not taken from
      // the next.
      const auto between = [&](std::string_view open_tag, std::string_view close_tag) -> std::optional<std::string_view> {
        const std::size_t a = block.find(open_tag);
        if (a == std::string_view::npos) return std::nullopt;
        const std::size_t from = a + open_tag.size();
        const std::size_t b = block.find(close_tag, from);
        if (b == std::string_view::npos) return std::nullopt;
        return block.substr(from, b - from);
      };
      const auto name = between("<DeviceName>", "</DeviceName>");
      if (name && text::ascii_iequals(*name, part_name)) {
        if (const auto words = between("<latch_pgm_words>", "</latch_pgm_words>")) {
          std::string_view number = text::trim_white_space(*words);
          if (!number.empty() && number.front() == '+') number.remove_prefix(1);
          std::uint32_t value = 0;
          bool ok = !number.empty();
          for (const char c : number) {
            // The limit is tested before the multiplication, so `value` cannot overflow 32 bits
            // however long the number is. "65536" passes the loop and is refused by the test after
            // it.
            if (c < '0' || c > '9' || value > 65535) {
              ok = false;
              break;
            }
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
          }
          if (ok && value <= 65535) return static_cast<std::uint16_t>(value);
        }
      }
    }
    // A matching device whose word count is missing or unreadable does not end the search; a later
    // entry of the same name can still supply it.
    if (next_open == std::string_view::npos) return std::nullopt;
    piece_start = next_open + kOpen.size();
  }
}

Result<std::array<std::uint8_t, kOfflineRollingUpdateSize>> encode_offline_rolling_update(
    const OfflineRollingUpdate& update) {
  std::uint8_t policy = 0;
  if (update.policy == "preserve") {
    policy = 1;
  } else if (update.policy == "keep-count") {
    policy = 2;
  } else if (update.policy == "reset-count") {
    policy = 3;
  } else {
    return fail(kUpdatePolicyInvalid);
  }
  // Without earlier rolling code there is nothing to expect, so the three values must be 0.
  // Successes may not exceed reservations: 5 reserved with 6 successful is refused.
  const bool any_expected =
      update.expected_metadata_crc != 0 || update.expected_reserved_count != 0 || update.expected_success_count != 0;
  if (update.expected_reserved_count < update.expected_success_count || (!update.had_rolling && any_expected)) {
    return fail(kUpdateStateInvalid);
  }
  std::array<std::uint8_t, kOfflineRollingUpdateSize> bytes{};
  bytes[0] = 1;
  bytes[1] = policy;
  bytes[2] = update.had_rolling ? 1 : 0;
  // Writes four bytes, low byte first, as the metadata record does: 0x12345678 becomes 78 56 34
  // 12. The offsets 3, 7 and 11 place the values back to back behind the three leading bytes.
  const auto put = [&](std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(3, update.expected_metadata_crc);
  put(7, update.expected_reserved_count);
  put(11, update.expected_success_count);
  return bytes;
}

}  // namespace pelk
