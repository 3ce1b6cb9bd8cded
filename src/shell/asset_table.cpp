/*
 * Finds embedded front-end files by request path and hands them out decompressed with a MIME type.
 * lookup_asset turns the path into a list of candidate keys, searches the table for each and
 * returns the first that also decompresses. The table only points at the embedded data; each
 * served asset owns its bytes.
 */
#include "shell/asset_table.hpp"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

namespace pelk {
namespace {

const EmbeddedAssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  // The binary search needs entries sorted by key in the order of string_view comparison; in an
  // unsorted table it would miss keys that are there.
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const EmbeddedAssetEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
  if (it == table.entries.end() || std::string_view(it->key) != key) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(const AssetTable& table, const EmbeddedAssetEntry& entry) {
  std::string raw(entry.raw_size, '\0');
  std::size_t size = raw.size();
  // `size` goes in as the room in the buffer and comes back as the bytes written, so a result
  // shorter than `raw_size` is refused too.
  const auto status = BrotliDecoderDecompress(entry.stored_size, table.blob + entry.offset, &size,
                                              reinterpret_cast<std::uint8_t*>(raw.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != entry.raw_size) return std::nullopt;
  return raw;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

AssetTable embedded_asset_table() {
  return AssetTable{std::span<const EmbeddedAssetEntry>(kEmbeddedAssets, kEmbeddedAssetCount), kEmbeddedAssetBlob};
}

std::vector<std::string> embedded_script_hashes() {
  return std::vector<std::string>(kScriptHashes, kScriptHashes + kScriptHashCount);
}

std::string asset_mime_type(std::string_view key, std::string_view bytes) {
  static const std::pair<std::string_view, std::string_view> by_extension[] = {
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".json", "application/json"}, {".woff2", "font/woff2"},     {".woff", "font/woff"},
      {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".md", "text/markdown"},      {".txt", "text/plain"},       {".wasm", "application/wasm"},
  };
  for (const auto& [extension, mime] : by_extension) {
    // The dot is part of the suffix, so "a.json" does not match ".js". The comparison is
    // case-sensitive.
    if (ends_with(key, extension)) return std::string(mime);
  }
  // For names without a listed extension. substr shortens to what is there, so data below 8 bytes
  // is simply unequal.
  if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  return "application/octet-stream";
}

std::optional<ServedAsset> lookup_asset(const AssetTable& table, std::string_view path) {
  std::string key(path.substr(0, path.find_first_of("?#")));
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  // For "/docs?x=1" the keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html". The
  // last one answers unknown paths with the start page, so a missing file does not show up as
  // nullopt while that page exists.
  const std::string candidates[] = {key, key + ".html", (ends_with(key, "/") ? key : key + "/") + "index.html",
                                    "/index.html"};
  for (const auto& candidate : candidates) {
    const EmbeddedAssetEntry* entry = find_entry(table, candidate);
    if (entry == nullptr) continue;
    auto bytes = decompress(table, *entry);
    if (!bytes) continue;
    // The type comes from the key that matched, not from the request: "/docs" served by
    // "/docs.html" is text/html. It must be found before `bytes` is moved away below.
    std::string mime = asset_mime_type(candidate, *bytes);
    return ServedAsset{candidate, std::move(*bytes), std::move(mime)};
  }
  return std::nullopt;
}

}  // namespace pelk
