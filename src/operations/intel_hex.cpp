/*
 * Converts between Intel HEX text and bytes with addresses, in both directions. Reading checks the
 * whole text as UTF-8, then takes it line by line: a line is decoded into a record, and the record
 * is applied to a state that carries the address base, the end flag and the collected runs. The
 * first error ends the reading, and a text without an end record is refused. Writing cuts data
 * into records of at most 16 bytes, puts an extended address record before a change of 64 KiB
 * window and closes with the end record.
 */
#include "operations/intel_hex.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/text.hpp"

namespace pelk {
namespace {

constexpr const char* kNotUtf8 = "Intel HEX 不是有效 UTF-8 文本";
constexpr const char* kAfterEnd = "Intel HEX 在结束记录后仍包含数据";
constexpr const char* kBadRecord = "Intel HEX 记录格式无效";
constexpr const char* kBadHexDigit = "Intel HEX 包含非法十六进制字符";
constexpr const char* kShortRecord = "Intel HEX 记录长度不完整";
constexpr const char* kLongRecord = "Intel HEX 记录包含多余数据";
constexpr const char* kEndAddress = "Intel HEX 结束记录地址必须为 0";
constexpr const char* kNoEnd = "Intel HEX 缺少结束记录";

constexpr char kUpperDigits[] = "0123456789ABCDEF";
// Cannot be mistaken for a digit, whose value is at most 15.
constexpr std::uint8_t kNotHex = 0xFF;

// Has an entry for every byte value, so a lookup needs no range check as long as the character is
// converted to unsigned char first.
constexpr std::array<std::uint8_t, 256> make_hex_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotHex;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return table;
}
constexpr auto kHexValue = make_hex_table();

// Fills the text from its last digit backwards; bits beyond the width are dropped, so 0x1A2 at
// width 2 gives "A2".
std::string hex_digits(std::uint32_t value, int width) {
  std::string text(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kUpperDigits[value & 0xF];
  return text;
}

std::string length_message(std::uint8_t type, int expected) {
  return "Intel HEX 记录类型 0x" + hex_digits(type, 2) + " 的数据长度应为 " + std::to_string(expected);
}

/// UTF-8 validity with a fast path for the usual all-ASCII file, eight bytes at a time.
bool is_utf8_text(std::string_view text) {
  std::size_t at = 0;
  // Everything before the current position is ASCII, so the remainder handed to the full check
  // starts on a character boundary. The last one to seven bytes go there too.
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if ((word & 0x8080808080808080ULL) != 0) return text::is_valid_utf8(text.substr(at));
  }
  return text::is_valid_utf8(text.substr(at));
}

bool has_non_ascii(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

/// Parser state carried from one record to the next.
struct ReaderState {
  // Added to the 16-bit address of a data record. It stays in force until the next 02 or 04 record
  // replaces it.
  std::uint64_t base = 0;
  bool end_seen = false;
  IntelHexRuns data;
};

/// One record line with its fields read and its checksum checked.
struct Record {
  std::uint32_t count = 0;
  std::uint32_t address = 0;
  std::uint8_t type = 0;
  // Room for the largest record: 4 header bytes, 255 data bytes and 1 checksum byte make 260.
  std::array<std::uint8_t, 260> bytes{};  // count, address, type, data, checksum

  const std::uint8_t* payload() const { return bytes.data() + 4; }
};

/// The format checks of one trimmed, non-empty line, in their fixed order: shape, the three
/// header fields, the length the count asks for, every digit pair and the checksum.
Status decode_record(std::string_view line, Record& record) {
  // The shortest record has 11 characters: the colon, two for the count, four for the address, two
  // for the type and two for the checksum.
  if (line.size() < 11 || line[0] != ':' || has_non_ascii(line)) return fail(kBadRecord);
  auto count = parse_hex_field(line, 1, 3);
  if (!count) return std::move(count).take_error();
  auto address = parse_hex_field(line, 3, 7);
  if (!address) return std::move(address).take_error();
  auto type = parse_hex_field(line, 7, 9);
  if (!type) return std::move(type).take_error();

  // A count of 0x10 asks for 11 + 32 = 43 characters. With the exact length enforced, the loop
  // below reads count + 5 bytes, here 21, which stays inside the record's array.
  const std::size_t expected = 11 + 2 * static_cast<std::size_t>(*count);
  if (line.size() < expected) return fail(kShortRecord);
  if (line.size() > expected) return fail(kLongRecord);

  // The sum of all bytes, checksum included, must be 0 modulo 256.
  const std::size_t byte_count = (line.size() - 1) / 2;
  // In ":0100000041BE" the bytes 01 and 41 add up to 0x42, and the checksum BE brings the sum to
  // 0x100, whose low byte is 0.
  unsigned sum = 0;
  for (std::size_t i = 0; i < byte_count; ++i) {
    const std::uint8_t high = kHexValue[static_cast<unsigned char>(line[1 + 2 * i])];
    const std::uint8_t low = kHexValue[static_cast<unsigned char>(line[2 + 2 * i])];
    if (high == kNotHex || low == kNotHex) return fail(kBadHexDigit);
    record.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    sum += record.bytes[i];
  }
  if ((sum & 0xFF) != 0) return fail("Intel HEX 校验和错误（记录地址 0x" + hex_digits(*address, 4) + "）");
  record.count = *count;
  record.address = *address;
  record.type = static_cast<std::uint8_t>(*type);
  return ok_status();
}

/// What a checked record does: data bytes at base + address, the end, a new base; the start
/// records and unknown types only have their length checked or are passed over.
Status apply_record(const Record& record, ReaderState& state) {
  const std::uint8_t* payload = record.payload();
  switch (record.type) {
    case 0x00:
      // A record without data adds nothing, because append ignores empty input.
      state.data.append(state.base + record.address, ByteView(payload, record.count));
      return ok_status();
    case 0x01:
      if (record.count != 0) return fail(length_message(record.type, 0));
      if (record.address != 0) return fail(kEndAddress);
      state.end_seen = true;
      return ok_status();
    case 0x02:
    case 0x04: {
      if (record.count != 2) return fail(length_message(record.type, 2));
      // The two bytes are big-endian. A 04 record with 00 81 sets the base to 0x810000; an 02
      // record with 10 00 sets it to 0x10000. The flag below is set even when the new base is 0.
      const std::uint64_t value = static_cast<std::uint64_t>(payload[0]) << 8 | payload[1];
      state.base = record.type == 0x02 ? value * 16 : value * 65536;
      state.data.extended_addressing = true;
      return ok_status();
    }
    case 0x03:
    case 0x05:
      if (record.count != 4) return fail(length_message(record.type, 4));
      return ok_status();
    default:
      return ok_status();  // record types the files may carry but nothing here uses
  }
}

/// Checks one trimmed, non-empty line and applies it to the state.
Status read_record(std::string_view line, ReaderState& state) {
  // Tested before decoding, so even a malformed line after the end record gets this message; blank
  // lines never come here.
  if (state.end_seen) return fail(kAfterEnd);
  Record record;
  PELK_TRY_STATUS(decode_record(line, record));
  return apply_record(record, state);
}

void append_hex_byte(std::string& out, std::uint8_t value) {
  out.push_back(kUpperDigits[value >> 4]);
  out.push_back(kUpperDigits[value & 0xF]);
}

// Writes only the low 16 bits of the address, so the caller must already have announced the upper
// half. The count is one byte, which limits the data to 255 bytes.
void append_record(std::string& out, std::uint32_t address, std::uint8_t type,
                   std::span<const std::uint8_t> data) {
  const auto count = static_cast<std::uint8_t>(data.size());
  const auto high = static_cast<std::uint8_t>(address >> 8);
  const auto low = static_cast<std::uint8_t>(address);
  unsigned sum = count + high + low + type;
  out.push_back(':');
  append_hex_byte(out, count);
  append_hex_byte(out, high);
  append_hex_byte(out, low);
  append_hex_byte(out, type);
  for (std::uint8_t byte : data) {
    append_hex_byte(out, byte);
    sum += byte;
  }
  // The checksum completes the sum to a multiple of 256. When the low byte of the sum is already
  // 0, the result 0x100 is cut to 00.
  append_hex_byte(out, static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  out.push_back('\n');
}

// The pattern is compared from the start of the chunk. A chunk that is not a whole number of
// patterns, or an empty pattern, counts as not erased, so its data is written.
bool chunk_is_erased(std::span<const std::uint8_t> chunk, std::span<const std::uint8_t> pattern) {
  if (pattern.empty() || chunk.size() % pattern.size() != 0) return false;
  for (std::size_t at = 0; at < chunk.size(); at += pattern.size()) {
    if (std::memcmp(chunk.data() + at, pattern.data(), pattern.size()) != 0) return false;
  }
  return true;
}

}  // namespace

// Reads the half-open range of characters as one hexadecimal number. A position past the end of
// the line counts as an illegal digit and is not read.
Result<std::uint32_t> parse_hex_field(std::string_view line, std::size_t begin, std::size_t end) {
  std::uint32_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t digit = i < line.size() ? kHexValue[static_cast<unsigned char>(line[i])] : kNotHex;
    if (digit == kNotHex) return fail(kBadHexDigit);
    value = value << 4 | digit;
  }
  return value;
}

std::string format_hex_record(std::uint32_t address, std::uint8_t type, std::span<const std::uint8_t> data) {
  std::string out;
  // 12 is the fixed part: colon, eight header digits, two checksum digits and the newline.
  out.reserve(12 + 2 * data.size());
  append_record(out, address, type, data);
  return out;
}

// Extends the last run only when the new data starts exactly at its end: after 16 bytes at 0x100,
// data at 0x110 joins it. Any other address, even a repeated one, opens a new run, so runs stay in
// file order and overlapping data is kept twice.
void IntelHexRuns::append(std::uint64_t address, ByteView data) {
  if (data.empty()) return;
  if (!runs.empty() && runs.back().end() == address) {
    runs.back().length += data.size();
  } else {
    // The current size of the shared buffer is where this run's data will begin, so the bytes must
    // be inserted afterwards.
    runs.push_back({address, bytes.size(), data.size()});
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
}

Result<IntelHexRuns> parse_intel_hex_runs(std::string_view text) {
  if (!is_utf8_text(text)) return fail(kNotUtf8);
  ReaderState state;
  // Records of 16 data bytes take 44 characters per line: a close upper bound for common files.
  state.data.bytes.reserve(text.size() * 4 / 11 + 16);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text::trim_white_space(text.substr(at, end - at));
    // On a last line without a newline this moves past the end of the text, which ends the loop.
    at = end + 1;
    if (line.empty()) continue;
    auto applied = read_record(line, state);
    if (!applied) return std::move(applied).take_error();
  }
  if (!state.end_seen) return fail(kNoEnd);
  return std::move(state.data);
}

// Pairs come in file order, neither sorted nor freed of duplicate addresses.
std::vector<HexPair> hex_pairs(const IntelHexRuns& data) {
  std::vector<HexPair> pairs;
  pairs.reserve(data.bytes.size());
  for (const HexRun& run : data.runs) {
    const ByteView bytes = data.run_bytes(run);
    for (std::size_t i = 0; i < bytes.size(); ++i) pairs.push_back({run.address + i, bytes[i]});
  }
  return pairs;
}

Result<IntelHexData> parse_intel_hex(std::string_view text) {
  auto parsed = parse_intel_hex_runs(text);
  if (!parsed) return std::move(parsed).take_error();
  return IntelHexData{hex_pairs(*parsed), parsed->extended_addressing};
}

Result<IntelHexData> parse_intel_hex(std::span<const std::uint8_t> content) {
  return parse_intel_hex(as_text(content));
}

namespace {

constexpr std::string_view kEndRecord = ":00000001FF\n";

void append_data_records(std::string& out, std::span<const std::uint8_t> data, std::uint64_t start_address,
                         bool skip_erased, std::span<const std::uint8_t> erased_pattern) {
  bool have_upper = false;
  std::uint32_t current_upper = 0;
  std::size_t offset = 0;
  while (offset < data.size()) {
    const auto address = static_cast<std::uint32_t>(start_address + offset);
    // A record carries a 16-bit address, so it must not cross a 64 KiB boundary. At 0xFFF8 only 8
    // bytes are left in the window, and the next record starts at 0x10000.
    const std::size_t window_left = 65536 - (address & 0xFFFF);
    const std::size_t n = std::min({std::size_t{16}, data.size() - offset, window_left});
    const auto chunk = data.subspan(offset, n);
    // Advanced before the erased test so that a skipped chunk still moves the loop on. Skipping
    // also comes before the window handling, so a fully erased window gets no address record.
    offset += n;
    if (skip_erased && chunk_is_erased(chunk, erased_pattern)) continue;

    // Data below 64 KiB needs no 04 record; a change of window always gets one (also a change
    // back to window 0, which only an address that wraps past 4 GiB can cause).
    const std::uint32_t upper = address >> 16;
    if (!have_upper || upper != current_upper) {
      if (upper != 0 || have_upper) {
        const std::uint8_t upper_bytes[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
        append_record(out, 0, 0x04, upper_bytes);
      }
      have_upper = true;
      current_upper = upper;
    }
    append_record(out, address, 0x00, chunk);
  }
}

}  // namespace

std::string write_intel_hex(std::span<const std::uint8_t> data, std::uint64_t start_address, bool skip_erased,
                            std::span<const std::uint8_t> erased_pattern) {
  std::string out;
  // Allows 44 characters for 16 data bytes and 16 for the address record of each 64 KiB window,
  // plus some slack.
  out.reserve(data.size() / 16 * 44 + data.size() / 65536 * 16 + 64);
  append_data_records(out, data, start_address, skip_erased, erased_pattern);
  out += kEndRecord;
  return out;
}

// Writes the blocks in the order given under a single end record, and leaves out no erased data.
std::string write_intel_hex_blocks(std::span<const HexBlock> blocks) {
  static constexpr std::uint8_t kFirstWindow[] = {0x00, 0x00};
  std::string out;
  bool in_higher_window = false;
  for (const auto& block : blocks) {
    // A block writes extended address records only above the first 64 KiB, so one back in the
    // first window must reset the window a previous block moved.
    const std::uint64_t start = block.address & 0xFFFFFFFFU;
    if (start < 0x10000 && in_higher_window) append_record(out, 0, 0x04, kFirstWindow);
    append_data_records(out, block.bytes, block.address, false, {});
    // Looks at the last byte's address: 32 bytes from 0xFFF0 end at 0x1000F, so the window has
    // moved. An empty block writes no data and leaves the flag as it was.
    if (!block.bytes.empty()) in_higher_window = start + block.bytes.size() - 1 >= 0x10000;
  }
  out += kEndRecord;
  return out;
}

}  // namespace pelk
