#pragma once
// The origin of an absolute URL (scheme, host, port) as the WHATWG URL Standard's parser
// finds it: scheme and host lower-cased, slashes and backslashes after a special scheme
// skipped, percent-escapes in the host decoded, IPv4 hosts in any of their number forms
// ("0x7f.1") and IPv6 hosts in their serialized form, the port as written or else the scheme's
// default. A host that is not plain ASCII after decoding is refused rather than converted:
// an address meant for the update service never needs one, and refusing keeps look-alike
// names out.

#include <optional>
#include <string>
#include <string_view>

namespace pelk {

struct UrlOrigin {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<unsigned> port;  // explicit, else the scheme's default; none for other schemes

  bool operator==(const UrlOrigin&) const = default;
};

/// The origin of `text`, or none when it is no absolute URL.
std::optional<UrlOrigin> parse_url_origin(std::string_view text);

}  // namespace pelk
