/*
 * Checks the identity of an offline task and converts its description to display bytes and back.
 * Encoding passes through iconv, a size limit and a scan of the allowed code rows, and all three
 * failures give one message. Validation runs that same encoder and drops the bytes, so the two
 * cannot disagree about a text. Decoding is wider than encoding: it also takes text with a
 * byte-order mark.
 */
#include "offline/offline_description.hpp"

#include <memory>
#include <optional>
#include <string>

#include <iconv.h>

#include "programmer/output_decoding.hpp"

namespace pelk {
namespace {

// WHATWG's "gb2312" label names GBK; glibc's "GB2312" table differs (A1A4, A1AA), its "GBK"
// and "CP936" tables agree with WHATWG on the rows the display can show.
constexpr const char* kGbkNames[] = {"GBK", "CP936"};

// Closes the conversion descriptor it owns.
struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using GbkEncoder = std::unique_ptr<void, IconvCloser>;

GbkEncoder open_gbk_encoder() {
  for (const char* name : kGbkNames) {
    iconv_t cd = iconv_open(name, "UTF-8");
    // iconv_open reports failure as -1, not null, so the value is tested before the owner takes
    // it; otherwise the closer would be run on an invalid descriptor.
    if (cd != reinterpret_cast<iconv_t>(-1)) return GbkEncoder(cd);
  }
  return nullptr;
}

// The whole text in GBK, or none when a character has no mapping (or iconv is missing).
std::optional<Bytes> gbk_bytes(std::string_view utf8) {
  const GbkEncoder encoder = open_gbk_encoder();
  if (!encoder) return std::nullopt;
  std::string input(utf8);
  // A GBK character takes at most two bytes and a UTF-8 one at least one, so doubling is enough.
  // Two Chinese characters are 6 bytes in, 16 reserved, 4 written, and the resize below cuts the
  // 12 left over.
  Bytes out(input.size() * 2 + 4);
  char* in_ptr = input.data();
  std::size_t in_left = input.size();
  char* out_ptr = reinterpret_cast<char*>(out.data());
  std::size_t out_left = out.size();
  const std::size_t converted = iconv(static_cast<iconv_t>(encoder.get()), &in_ptr, &in_left, &out_ptr, &out_left);
  if (converted == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

bool is_display_lead(std::uint8_t b) { return b == 0xA1 || b == 0xA2 || b == 0xA3 || b == 0xA9 || (b >= 0xB0 && b <= 0xF7); }

bool holds_display_rows_only(ByteView bytes) {
  // Steps by whole characters: 41 D6 D0 moves i from 0 to 1 to 3. Empty input passes.
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t b = bytes[i];
    if (b >= 0x20 && b <= 0x7E) {
      ++i;
      continue;
    }
    // A lead byte at the very end has no trail byte and is refused before bytes[i + 1] is read.
    if (!is_display_lead(b) || i + 1 >= bytes.size()) return false;
    const std::uint8_t trail = bytes[i + 1];
    if (trail < 0xA1 || trail > 0xFE) return false;
    i += 2;
  }
  return true;
}

}  // namespace

bool is_offline_item_id(std::string_view item_id) {
  if (item_id.size() != 12) return false;
  for (const char c : item_id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Status validate_offline_task_identity(std::string_view item_id, std::string_view item_desc) {
  if (!is_offline_item_id(item_id)) return fail(kOfflineItemIdInvalid);
  // Counted in UTF-8, before conversion: 22 three-byte characters are 66 bytes and fail here,
  // although their GBK form would be 44.
  if (item_desc.size() > kOfflineDescriptionMaxBytes) return fail(kOfflineDescriptionTooLong);
  auto encoded = encode_offline_description_gb2312(item_desc);
  if (!encoded) return std::move(encoded).take_error();
  return ok_status();
}

Result<Bytes> encode_offline_description_gb2312(std::string_view item_desc) {
  auto bytes = gbk_bytes(item_desc);
  if (!bytes || bytes->size() > kOfflineDescriptionMaxBytes || !holds_display_rows_only(*bytes)) {
    return fail(kOfflineDescriptionUnsupported);
  }
  return std::move(*bytes);
}

std::string decode_offline_item_description(ByteView bytes) {
  const std::string_view text = as_text(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) return lossy_utf8(text.substr(3));
  if (text.starts_with("\xFF\xFE")) return decode_utf16(text.substr(2), false);
  if (text.starts_with("\xFE\xFF")) return decode_utf16(text.substr(2), true);
  return decode_gbk(text);
}

}  // namespace pelk
