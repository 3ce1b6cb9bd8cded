/*
 * Picks an encoding for a block of bytes and converts it to UTF-8, replacing what cannot be
 * decoded instead of failing. decode_tool_output makes the choice and hands the bytes to one of
 * three decoders; UTF-8 and UTF-16 are decoded by hand, GBK through iconv. Each decoder walks the
 * input by index and must move forward by at least one byte on bad input, which is what keeps the
 * loops finite.
 */
#include "programmer/output_decoding.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <iconv.h>

#include "common/text.hpp"

namespace pelk {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

unsigned char byte_at(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `bad_length` set to the
// maximal subpart that has to be replaced (at least 1).
std::size_t utf8_sequence(std::string_view bytes, std::size_t i, std::size_t& bad_length) {
  const unsigned char lead = byte_at(bytes, i);
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  // C0, C1 and F5 to FF can start no well-formed sequence, and 80 to BF are continuation bytes, so
  // these all fall to the last branch and are replaced singly.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // The narrowed bounds apply to the second byte only: E0 and F0 exclude overlong forms, ED
    // excludes surrogates and F4 excludes values above U+10FFFF.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    bad_length = 1;
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= bytes.size() || byte_at(bytes, j) < lower || byte_at(bytes, j) > upper) {
      // The offending byte is not counted, so it is read again as a possible start. For E2 82 41
      // the loop stops at 41 with a bad length of 2, giving one U+FFFD and then "A".
      bad_length = j - i;
      return 0;
    }
    // From the third byte on, the full continuation range applies again.
    lower = 0x80;
    upper = 0xBF;
  }
  return need + 1;
}

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// How many bytes a GB18030 sequence the converter refused takes with it: a four-byte form
// goes whole, a two-byte form whose second byte is not ASCII goes with that byte, anything
// else alone (an ASCII second byte is read again).
std::size_t gb18030_bad_length(std::string_view bytes, std::size_t i) {
  const unsigned char lead = byte_at(bytes, i);
  if (lead < 0x81 || lead > 0xFE || i + 1 >= bytes.size()) return 1;
  const unsigned char second = byte_at(bytes, i + 1);
  if (second >= 0x30 && second <= 0x39) {
    // The test needs all four bytes inside the input; otherwise only the lead byte is given up and
    // the digit after it is kept as text.
    const bool four = i + 3 < bytes.size() && byte_at(bytes, i + 2) >= 0x81 && byte_at(bytes, i + 2) <= 0xFE &&
                      byte_at(bytes, i + 3) >= 0x30 && byte_at(bytes, i + 3) <= 0x39;
    return four ? 4 : 1;
  }
  return second >= 0x80 ? 2 : 1;
}

// Owner of one conversion descriptor.
class Converter {
 public:
  // iconv_open reports failure as (iconv_t)-1 rather than null, so ok() has to be asked before
  // get() is used, and the destructor closes only a descriptor that was opened.
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t length = utf8_sequence(bytes, i, bad);
    if (length == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  auto unit_at = [&](std::size_t i) -> std::uint32_t {
    const std::uint32_t a = byte_at(bytes, i);
    const std::uint32_t b = byte_at(bytes, i + 1);
    return big_endian ? (a << 8) | b : (b << 8) | a;
  };
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const std::uint32_t unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t next = unit_at(i + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // For the units D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step
        // of 2 together with the loop's own step passes over both units.
        text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        i += 2;
        continue;
      }
    }
    // Reached by a low surrogate without a high one before it, or a high one without its partner.
    // Only this unit is consumed, so the next is decoded on its own.
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += kReplacement;
    } else {
      text::append_utf8(out, unit);
    }
  }
  if (i < bytes.size()) out += kReplacement;  // an odd last byte
  return out;
}

std::string decode_gbk(std::string_view bytes) {
  Converter converter("UTF-8", "GB18030");
  // An iconv without GB18030 still yields text: the ASCII part survives through the UTF-8 path.
  if (!converter.ok()) return lossy_utf8(bytes);
  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 4);
  char buffer[1024];
  std::size_t i = 0;
  while (i < bytes.size()) {
    char* in = const_cast<char*>(bytes.data() + i);
    std::size_t in_left = bytes.size() - i;
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = iconv(converter.get(), &in, &in_left, &out_ptr, &out_left);
    // Saved at once, because the append below may allocate and change errno.
    const int error = errno;
    // What was converted before the stop is kept, even when iconv reported an error.
    out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
    // iconv leaves in_left at the first unconverted byte, so this is the place to resume or the
    // start of the refused sequence.
    i = bytes.size() - in_left;
    if (done != static_cast<std::size_t>(-1)) break;
    // Only the buffer was full: the next turn goes on from the new position and nothing is
    // replaced.
    if (error == E2BIG) continue;
    out += kReplacement;
    if (error == EINVAL) break;  // a sequence cut off by the end of the input
    i += gb18030_bad_length(bytes, i);
    // Puts the descriptor back in its initial state before decoding resumes after the skipped
    // bytes.
    iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

std::string decode_tool_output(std::string_view bytes) {
  // This test goes first, so the EF BB BF branch is reached only when something in the input is
  // malformed. The UTF-16 marks cannot be lost here, as FE and FF never occur in valid UTF-8.
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  if (starts_with_bytes(bytes, "\xEF\xBB\xBF")) return lossy_utf8(bytes.substr(3));
  if (starts_with_bytes(bytes, "\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (starts_with_bytes(bytes, "\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  return decode_gbk(bytes);
}

}  // namespace pelk
