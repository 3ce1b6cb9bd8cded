#pragma once
// Turning the tool's output bytes into text. The tool prints UTF-8, UTF-16 with a byte-order
// mark, or (a Windows build in a Chinese locale) GBK; undecodable bytes become U+FFFD and
// decoding never fails.
//
// Threads: stateless; any thread.

#include <string>
#include <string_view>

namespace pelk {

/// Valid UTF-8 is taken as it is (a leading byte-order mark stays); otherwise the first bytes
/// choose: EF BB BF → UTF-8 of the rest, FF FE → UTF-16LE of the rest, FE FF → UTF-16BE of
/// the rest, anything else → GBK from the first byte.
std::string decode_tool_output(std::string_view bytes);

/// UTF-8 with every malformed sequence replaced by U+FFFD (one per maximal bad subpart).
std::string lossy_utf8(std::string_view bytes);

/// UTF-16 of either byte order; lone surrogates and an odd last byte become U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian);

/// GBK (decoded as its superset GB18030); malformed sequences become U+FFFD.
std::string decode_gbk(std::string_view bytes);

}  // namespace pelk
