/*
 * Builds the context object the shell is started with. build_application_context begins with the
 * defaults of the struct and adds what must be computed or passed in: updater settings, parsed
 * version, icon pixels, assets and script hashes. load_application_context calls it with the
 * embedded tables.
 */
#include "shell/application_context.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace pelk {

bool parse_semantic_version(const std::string& text, SemanticVersion& out) {
  std::uint64_t parts[3] = {};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // from_chars takes no sign or blank for an unsigned number and reports overflow, so "1.-2.3"
    // fails. Leading zeros pass: "01.2.3" gives {1, 2, 3}.
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc{} || next == p) return false;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  if (p != end) return false;
  // `out` is written only here, so a failed parse leaves it unchanged.
  out = {parts[0], parts[1], parts[2]};
  return true;
}

std::vector<std::uint8_t> default_window_icon_rgba() {
  constexpr int kSize = 32;
  std::vector<std::uint8_t> pixels(kSize * kSize * 4, 0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Measures from the pixel's centre: columns 15 and 16 give -0.5 and 0.5, which keeps the
      // badge symmetric.
      const double dx = x + 0.5 - kSize / 2.0;
      const double dy = y + 0.5 - kSize / 2.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* px = &pixels[(y * kSize + x) * 4];
      if (r > 15.0) continue;
      const bool ring = r > 12.0;
      const bool bar = std::abs(dx) < 3.0 && std::abs(dy) < 8.0;  // the chip's pin row
      px[0] = ring || !bar ? 0xF2 : 0xFF;
      px[1] = ring ? 0x6B : (bar ? 0xFF : 0x8C);
      px[2] = ring ? 0x1D : (bar ? 0xFF : 0x2A);
      // Alpha falls from 255 at radius 14 to 0 at 15 to smooth the edge; radius 14.5 gives 127.
      px[3] = static_cast<std::uint8_t>(r > 14.0 ? 255 * (15.0 - r) : 255);
    }
  }
  return pixels;
}

UpdaterSettings updater_settings_from(const UpdateSettings& update) {
  UpdaterSettings settings;
  // rfind from position 0 can match only at the start, so this is a prefix test, and it is
  // case-sensitive.
  if (update.base_url.rfind("https://", 0) == 0) {
    std::string url = update.base_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    settings.endpoints.push_back(url + kUpdaterEndpointPath);
  }
  settings.public_key = update.updater_public_key;
  return settings;
}

ApplicationContext build_application_context(AssetTable assets, std::vector<std::string> script_hashes) {
  ApplicationContext context;
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                          "icons/icon.ico"};
  context.updater = updater_settings_from(built_in_update_settings());
  if (!parse_semantic_version(context.version, context.package.version)) {
    throw std::logic_error("the application version is not a semantic version");
  }
  context.default_window_icon = default_window_icon_rgba();
  context.assets = assets;
  context.script_hashes = std::move(script_hashes);
  return context;
}

ApplicationContext load_application_context() {
  return build_application_context(embedded_asset_table(), embedded_script_hashes());
}

}  // namespace pelk
