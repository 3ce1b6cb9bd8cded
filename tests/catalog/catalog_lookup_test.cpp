// Lookups: chip references, signatures and chip ids to catalog ids, region kinds and sizes.

#include "catalog/catalog_lookup.hpp"

#include <gtest/gtest.h>

#include "catalog_fixture.hpp"

namespace pelk {
namespace {

// Checks the queries that run over index entries. Most tests pass an index of their own, either
// read from the fixture document or put together from small made-up entries, while the calls
// without an index argument answer from the built-in catalog. Lookups by reference give one entry
// or id, lookups by signature or chip id give a list of ids, and the region queries work on a
// single entry.
std::vector<CatalogIndexEntry> fixture_index() {
  auto entries = build_catalog_index_from_text(testing::fixture_text());
  EXPECT_TRUE(entries.ok()) << entries.error();
  return entries.ok() ? std::move(entries).value() : std::vector<CatalogIndexEntry>{};
}

CatalogIndexEntry entry(std::string id, std::vector<std::string> aliases = {}) {
  CatalogIndexEntry e;
  // The argument is moved from here, so the lines below build on e.id. Name and part id differ
  // from the id, which lets a test hit an entry by its part alone.
  e.id = std::move(id);
  e.name = e.id + "-name";
  e.part_id = e.id + "-part";
  e.aliases = std::move(aliases);
  return e;
}

TEST(CatalogLookup, ReferencesAreTrimmedAndAsciiFolded) {
  // The tool part name in capitals with blanks before and a line break after.
  const auto* found = resolve_device_entry("  ATMEGA328PB\n");
  // Must stop the test on null, since the next lines dereference the pointer.
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->part_id, "atmega328pb");
  EXPECT_EQ(found->id, "pelk6f346b");
  EXPECT_EQ(resolve_device_entry("\u3000PELK6F346B\u3000"), found);  // ideographic spaces
  EXPECT_EQ(resolve_device_entry("ATMega328PB"), found);             // an alias
  EXPECT_EQ(resolve_catalog_id("Pelk6F346B"), "pelk6f346b");
  EXPECT_EQ(resolve_device_entry(""), nullptr);
  // Trimming leaves an empty text, which is treated like an empty reference and finds nothing.
  EXPECT_EQ(resolve_device_entry(" \t\u3000 "), nullptr);
  EXPECT_EQ(resolve_catalog_id("no such chip"), std::nullopt);
}

TEST(CatalogLookup, FirstEntryInIndexOrderWins) {
  // "second" is an alias of the first entry and the id of the second. The position in the index
  // outranks the kind of match, so "SECOND" gives "first".
  const std::vector<CatalogIndexEntry> index = {entry("first", {"second"}), entry("second")};
  EXPECT_EQ(resolve_catalog_id(index, "SECOND"), "first");
  EXPECT_EQ(resolve_catalog_id(index, "second-part"), "second");
}

TEST(CatalogLookup, OnlyAsciiLettersAreFolded) {
  const std::vector<CatalogIndexEntry> index = {entry("ébène")};
  // Folding gives "ÉbÈne", whose accented capitals still differ from the entry's id. In the next
  // line the accented letters are small already, so folding the rest is enough.
  EXPECT_EQ(resolve_catalog_id(index, "ÉBÈNE"), std::nullopt);
  EXPECT_EQ(resolve_catalog_id(index, "éBèNE"), "ébène");
}

// A signature must have exactly three bytes; a matching prefix or an extra byte finds nothing.
TEST(CatalogLookup, Signatures) {
  const auto index = fixture_index();
  const std::uint8_t sig[] = {0x1E, 0x95, 0x16};
  EXPECT_EQ(catalog_ids_by_signature(index, sig), std::vector<std::string>{"testa6f346b"});
  const std::uint8_t two[] = {0x1E, 0x95};
  const std::uint8_t four[] = {0x1E, 0x95, 0x16, 0x00};
  EXPECT_TRUE(catalog_ids_by_signature(index, two).empty());
  EXPECT_TRUE(catalog_ids_by_signature(index, four).empty());
  // Every entry carrying the signature, in index order.
  std::vector<CatalogIndexEntry> twice = {index[0], index[1], index[0]};
  // A new id for the copy makes both hits visible in the result.
  twice[2].id = "again";
  EXPECT_EQ(catalog_ids_by_signature(twice, sig), (std::vector<std::string>{"testa6f346b", "again"}));
  EXPECT_EQ(catalog_ids_by_signature(sig), std::vector<std::string>{"pelk6f346b"});
}

TEST(CatalogLookup, ChipIdsMatchUnderTheirMask) {
  auto index = fixture_index();
  // The low five bits (the silicon revision) do not take part.
  EXPECT_EQ(catalog_ids_by_chip_id(index, 0x2701), std::vector<std::string>{"testb1f1840"});
  // Without its low five bits 0x271F becomes 0x2700 and matches, while 0x2720 stays as it is and
  // does not.
  EXPECT_EQ(catalog_ids_by_chip_id(index, 0x271F), std::vector<std::string>{"testb1f1840"});
  EXPECT_TRUE(catalog_ids_by_chip_id(index, 0x2720).empty());
  // Only entries whose kind is exactly "chipId".
  index[1].identity_kind = "chipid";
  EXPECT_TRUE(catalog_ids_by_chip_id(index, 0x2700).empty());
  index[1].identity_kind = "signature";
  EXPECT_TRUE(catalog_ids_by_chip_id(index, 0x2700).empty());
  // Puts the kind back, so that the missing mask is the one reason for the empty result: an entry
  // without a mask does not match even its exact value.
  index[1].identity_kind = "chipId";
  index[1].chip_id_mask.reset();
  EXPECT_TRUE(catalog_ids_by_chip_id(index, 0x2700).empty());
}

// Ids compare with case. Those that begin with "config" share one kind, and whatever is not
// recognised, the empty id included, falls back to "fuse".
TEST(CatalogLookup, RegionKinds) {
  const struct {
    const char* id;
    const char* kind;
  } cases[] = {
      {"lock", "lock"},       {"flash", "flash"},   {"eeprom", "eeprom"}, {"userid", "userid"},
      {"chipid", "chipid"},   {"signature", "signature"}, {"config", "config"}, {"config2", "config"},
      {"configuration", "config"}, {"conf", "fuse"}, {"Flash", "fuse"}, {"CONFIG1", "fuse"},
      {"lfuse", "fuse"},      {"hfuse", "fuse"},    {"efuse", "fuse"},    {"", "fuse"},
      {" flash", "fuse"},
  };
  for (const auto& c : cases) EXPECT_EQ(region_kind(c.id), c.kind) << c.id;
}

TEST(CatalogLookup, RegionSizesAndDescriptors) {
  const auto index = fixture_index();
  const auto& avr = index[0];
  const auto& pic = index[1];   // config1 and config2, two bytes each
  const auto& base = index[2];  // no EEPROM, no signature region
  // "config" adds up the configuration regions, 2 + 2 = 4, whereas region_info gives the
  // descriptor of the first one.
  EXPECT_EQ(region_size(pic, "config"), 4u);
  EXPECT_EQ(region_size(pic, "config1"), 2u);
  EXPECT_EQ(region_info(pic, "config")->id, "config1");
  EXPECT_EQ(region_info(pic, "config")->size, 2u);
  EXPECT_EQ(region_size(avr, "config"), 1u);
  EXPECT_FALSE(region_info(avr, "config"));
  EXPECT_EQ(region_size(base, "config"), 2u);
  // Without a region, a signature still counts 3 bytes and EEPROM takes the size held in the
  // entry, here 0. Other unknown ids give 1.
  EXPECT_EQ(region_size(base, "signature"), 3u);
  EXPECT_EQ(region_size(base, "eeprom"), 0u);
  EXPECT_EQ(region_size(base, "nothing"), 1u);
  EXPECT_EQ(region_size(avr, "flash"), 32768u);
  EXPECT_EQ(region_size(avr, "Flash"), 1u);  // ids compare exactly
  // A copy, so clearing its regions leaves the index entry intact for the comparisons below. With
  // no regions left, the flash and EEPROM sizes must come from the entry's own size members.
  auto without_flash_region = avr;
  without_flash_region.regions.clear();
  EXPECT_EQ(region_size(without_flash_region, "flash"), avr.flash_size);
  EXPECT_EQ(region_size(without_flash_region, "eeprom"), avr.eeprom_size);
  EXPECT_EQ(region_info(avr, "eeprom")->bytes_per_location, 1u);
  EXPECT_FALSE(region_info(avr, "userid"));
}

}  // namespace
}  // namespace pelk
