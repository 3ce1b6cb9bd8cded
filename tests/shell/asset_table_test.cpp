/*
 * Checks how a requested path becomes a file from a table of Brotli-compressed assets. The fixture
 * compresses small files one after another into a single blob and records where each lies, giving
 * a table of the same shape as the embedded one. The lookup tries several keys for a path,
 * decompresses the match and derives its type. The last test applies the ordering rule and the
 * lookup of "/" to the table built into the program.
 */
#include "shell/asset_table.hpp"

#include <brotli/encode.h>

#include <gtest/gtest.h>

namespace pelk {
namespace {

// A small table built the way the generator builds the embedded one.
struct FixtureTable {
  // Owns the key text that the entries point to. The entries hold bare pointers, so this object
  // must outlive each table made from it.
  std::vector<std::string> keys;
  std::vector<EmbeddedAssetEntry> entries;
  std::string blob;

  // Appends one compressed file. Keys must be added in ascending order, because nothing here sorts
  // them.
  void add(const std::string& key, const std::string& raw, bool corrupt = false) {
    // Room for the worst case; size goes in as the capacity and comes back as the length actually
    // used, to which the buffer is then cut.
    std::string stored(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
    std::size_t size = stored.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                          reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                          reinterpret_cast<std::uint8_t*>(stored.data()));
    stored.resize(size);
    // Flips four bits of the middle byte, so the entry keeps its key and sizes and only its stream
    // is damaged.
    if (corrupt) stored[stored.size() / 2] ^= 0x55;
    keys.push_back(key);
    // The offset is the blob's length before this file is appended. The key stays null for now:
    // the vector may move its strings as it grows, which would leave an earlier pointer dangling.
    entries.push_back({nullptr, blob.size(), stored.size(), raw.size()});
    blob += stored;
  }
  // Fills in the key pointers now that the strings stay put. Calling add afterwards may move the
  // keys, the entries or the blob, so the table must then be made again.
  AssetTable table() {
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].key = keys[i].c_str();
    return AssetTable{entries, reinterpret_cast<const unsigned char*>(blob.data())};
  }
};

class AssetLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sorted by key, as the generator writes them.
    fixture.add("/assets/app-icon.svg", "<svg/>");
    fixture.add("/assets/broken.js", "console.log('this stream is damaged');", true);
    fixture.add("/assets/index-abc.js", std::string(100000, 'x'));
    fixture.add("/docs/index.html", "<p>docs</p>");
    fixture.add("/index.html", "<!doctype html><div id=app></div>");
    fixture.add("/manual.html", "<p>manual</p>");
    table = fixture.table();
  }
  FixtureTable fixture;
  AssetTable table;
};

// For a path the lookup tries the key itself, then with ".html", then with "/index.html", and at
// last the entry document. "/manual" stops at the second step, "/docs" at the third, and "/power"
// falls through to the end, so that the page can handle its own routes. A query is dropped first,
// and a closing slash makes no difference.
TEST_F(AssetLookup, FallbacksInOrder) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/manual", "/manual.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/power", "/index.html"},
      {"/assets/index-abc.js?v=1", "/assets/index-abc.js"},
      {"/assets/broken.js", "/index.html"},  // a stream that does not decompress counts as missing
  };
  for (const auto& c : cases) {
    auto served = lookup_asset(table, c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
  }
}

TEST_F(AssetLookup, ServesWholeDecompressedFileWithType) {
  auto script = lookup_asset(table, "/assets/index-abc.js");
  ASSERT_TRUE(script);
  // The repeated letter compresses to far fewer bytes, so a result of 100000 shows the full length
  // was restored.
  EXPECT_EQ(script->bytes.size(), 100000u);
  EXPECT_EQ(script->mime_type, "text/javascript");
  EXPECT_EQ(lookup_asset(table, "/assets/app-icon.svg")->mime_type, "image/svg+xml");
  EXPECT_EQ(lookup_asset(table, "/")->mime_type, "text/html");
}

TEST(AssetLookupWithoutEntry, FailsWhenEvenIndexIsMissing) {
  FixtureTable fixture;
  fixture.add("/assets/a.css", "body{}");
  // The last fallback is missing too, so the result is empty. The fixture stays in scope because
  // its table points into it.
  EXPECT_FALSE(lookup_asset(fixture.table(), "/"));
}

TEST(AssetMime, ByExtensionThenContent) {
  EXPECT_EQ(asset_mime_type("/a.css", ""), "text/css");
  // No extension, so the type comes from the eight signature bytes at the start. The length is 12:
  // those eight and four dots.
  EXPECT_EQ(asset_mime_type("/picture", std::string("\x89PNG\r\n\x1a\n....", 12)), "image/png");
  EXPECT_EQ(asset_mime_type("/blob", "data"), "application/octet-stream");
}

TEST(EmbeddedTable, IsSortedAndHasTheEntryDocument) {
  const AssetTable table = embedded_asset_table();
  ASSERT_FALSE(table.entries.empty());
  for (std::size_t i = 1; i < table.entries.size(); ++i) {
    // Strictly less, so a duplicate key fails as well. The conversion to strings matters, since
    // comparing the raw pointers would compare addresses.
    EXPECT_LT(std::string(table.entries[i - 1].key), std::string(table.entries[i].key));
  }
  auto index = lookup_asset(table, "/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->key, "/index.html");
  for (const auto& hash : embedded_script_hashes()) {
    // A SHA-256 digest has 32 bytes, which is 44 characters in base64. With the 8 characters of
    // 'sha256- in front and the closing quote, that makes 53.
    EXPECT_EQ(hash.size(), 53u) << hash;
    EXPECT_EQ(hash.rfind("'sha256-", 0), 0u);
    EXPECT_EQ(hash.back(), '\'');
  }
}

}  // namespace
}  // namespace pelk
