#pragma once
// The front end, embedded in the executable as brotli streams sorted by key ("/index.html",
// "/assets/…"), and the lookup that serves the web view's requests from it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

struct EmbeddedAssetEntry {
  const char* key;
  std::size_t offset;       // into the blob
  std::size_t stored_size;  // the brotli stream's size
  std::size_t raw_size;     // the file's size
};

// Generated at build time from frontend/dist (tools/asset_gen).
extern const EmbeddedAssetEntry kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;
extern const unsigned char* const kEmbeddedAssetBlob;
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;

struct AssetTable {
  std::span<const EmbeddedAssetEntry> entries;  // sorted by key
  const unsigned char* blob = nullptr;
};

struct ServedAsset {
  std::string key;
  std::string bytes;
  std::string mime_type;
};

/// The table built into this executable.
AssetTable embedded_asset_table();

/// The script hash list ("'sha256-…'" per script file).
std::vector<std::string> embedded_script_hashes();

/// Serves a request path: the key itself, then key + ".html", key + "/index.html", and
/// "/index.html"; a missing or undecodable stream counts as not found and falls through.
std::optional<ServedAsset> lookup_asset(const AssetTable& table, std::string_view path);

/// The MIME type by extension, else by content ("image/png"), else "application/octet-stream".
std::string asset_mime_type(std::string_view key, std::string_view bytes);

}  // namespace pelk
