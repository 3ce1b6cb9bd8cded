// The shipped catalog document against the rules of its format: the envelope, series and
// architectures, names and aliases, identities and back ends. A regeneration that breaks a
// rule fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "catalog/catalog_validation.hpp"
#include "common/sha256.hpp"
#include "shipped_catalog.hpp"

namespace pelk {
namespace {

using testing::keys_of;
using testing::lower;
using testing::shipped;
using testing::shipped_device;
using testing::shipped_devices;
using testing::upper;

// Checks the embedded catalog document against expectations written out here as literals, so an
// intended change to the catalog needs a matching edit in these tests. Almost every check reads
// the parsed JSON through shipped(), which parses the text once and hands out a const reference,
// so the tests share no changeable state and can run in any order. Key lists are compared as
// vectors, which makes key order part of the format. The totals support each other: the per-series
// counts, the per-architecture counts and the part lists all add up to the same 62 devices.
bool is_lower_hex(const std::string& text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(ShippedCatalog, PassesItsOwnChecks) {
  // This goes through the application's own loader, unlike the tests below that read the raw
  // document. The assertion stops the test on failure, because the next line needs a loaded
  // catalog to dump.
  auto catalog = get_device_catalog();
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  // Both sides are parsed as nlohmann::json, which sorts object keys, so the loaded catalog may
  // dump its keys in another order. Values and the order of array elements must still survive the
  // round trip.
  EXPECT_EQ(nlohmann::json::parse(catalog->dump()), nlohmann::json::parse(embedded_catalog_text()));
}

TEST(ShippedCatalog, TextLayout) {
  const std::string_view text = embedded_catalog_text();
  // The three bytes are the UTF-8 byte order mark, which must not precede the opening brace.
  EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
  // Exactly one newline ends the text: a second one would make the last two characters "\n\n" and
  // fail here.
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  EXPECT_EQ(text.find('\t'), std::string_view::npos);
  // Pretty-printed with two-space indentation: what a two-space dump of the value gives.
  EXPECT_EQ(shipped().dump(2) + "\n", text);
}

TEST(ShippedCatalog, Envelope) {
  const Json& doc = shipped();
  // A missing, extra or moved key fails this comparison, since the vectors must match element by
  // element.
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"schemaVersion", "version", "generatedAt", "deviceCount",
                                                     "sourceDigest", "series", "sourceFiles", "devices"}));
  EXPECT_EQ(doc["schemaVersion"], 1);
  EXPECT_EQ(doc["version"], "1.1.0");
  const std::string generated = doc["generatedAt"];
  EXPECT_TRUE(generated.ends_with("Z")) << generated;
  // The stated count is tied to a literal and then to the real array length, so neither the number
  // nor the list can change alone.
  EXPECT_EQ(doc["deviceCount"], 62);
  EXPECT_EQ(doc["deviceCount"], shipped_devices().size());

  // The counts add up to the envelope's total: 4 + 9 + 32 + 4 + 13 = 62.
  const std::vector<std::pair<std::string, int>> series = {
      {"Pelk0", 4}, {"Pelk1", 9}, {"Pelk2", 32}, {"Pelk5", 4}, {"Pelk6", 13}};
  // Stops the test on a mismatch because the loop indexes the document's array by position in this
  // list, which also fixes the order of the series.
  ASSERT_EQ(doc["series"].size(), series.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    EXPECT_EQ(keys_of(doc["series"][i]), (std::vector<std::string>{"id", "deviceCount"}));
    EXPECT_EQ(doc["series"][i]["id"], series[i].first);
    EXPECT_EQ(doc["series"][i]["deviceCount"], series[i].second);
    // Recounts the devices themselves, so a series entry that merely repeats the expected number
    // is not enough.
    const auto in_series = std::count_if(shipped_devices().begin(), shipped_devices().end(),
                                         [&](const Json& d) { return d["series"] == series[i].first; });
    EXPECT_EQ(in_series, series[i].second) << series[i].first;
  }
}

TEST(ShippedCatalog, SourceFilesAndDigest) {
  const Json& files = shipped()["sourceFiles"];
  const Json& devices = shipped_devices();
  // There must be more files than devices: the loop below reads files[i] for every device index,
  // and the list also holds entries that belong to no single device.
  ASSERT_GT(files.size(), devices.size());
  std::string joined;
  std::set<std::string> names;
  for (const auto& file : files) {
    EXPECT_EQ(keys_of(file), (std::vector<std::string>{"series", "file", "sha256"}));
    EXPECT_TRUE(is_lower_hex(file["sha256"], 64)) << file;
    // The digests are joined as hexadecimal text, 64 characters each, in list order. Reordering
    // the files therefore changes sourceDigest even when no file changed.
    joined += file["sha256"].get<std::string>();
    names.insert(file["file"].get<std::string>());
  }
  // The device definition files first, one per device in device order; one family code for all
  // PIC devices and another for all AVR devices.
  std::map<std::string, std::set<std::string>> families;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(files[i]["file"], devices[i]["sourceFile"]) << i;
    // The family code is the series key of the file entry, not the device's own series. Collecting
    // the codes in a set per platform lets the size checks below show that a platform uses just
    // one.
    families[devices[i]["platform"]].insert(files[i]["series"].get<std::string>());
  }
  EXPECT_EQ(families["pic"].size(), 1u);
  EXPECT_EQ(families["avr"].size(), 1u);
  EXPECT_NE(*families["pic"].begin(), *families["avr"].begin());
  // The hash is taken over the characters of the joined text, not over the bytes that the
  // hexadecimal digits stand for.
  EXPECT_EQ(shipped()["sourceDigest"], sha256_hex(as_bytes(joined)));
}

TEST(ShippedCatalog, DevicesInIdOrderWithNamesOfTheirSeries) {
  const Json& devices = shipped_devices();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const Json& d = devices[i];
    const std::string id = d["id"], name = d["name"], series = d["series"];
    // The strict comparison does two jobs: it fixes ascending byte order and rules out duplicate
    // ids. The first device has no predecessor to compare with.
    if (i > 0) {
      EXPECT_LT(devices[i - 1]["id"].get<std::string>(), id);
    }
    // Together with the character check below, this makes the name the id in capitals: id
    // "pelk1f701" needs the name "PELK1F701", which starts with "PELK1" as series "Pelk1" demands.
    EXPECT_EQ(id, lower(name));
    EXPECT_TRUE(name.starts_with(upper(series))) << name;
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
        << name;
  }
}

TEST(ShippedCatalog, DeviceKeysInDocumentOrder) {
  for (const auto& d : shipped_devices()) {
    std::vector<std::string> expected = {"id", "name", "series", "platform", "architecture", "sourceFile"};
    // Only PIC devices carry this key, and its place is directly after sourceFile, so it has to be
    // added before the common tail.
    if (d["platform"] == "pic") expected.push_back("catalogPartId");
    for (const char* key : {"identity", "protocols", "defaultProtocol", "backend", "capabilities", "memoryRegions",
                            "configuration", "electrical", "programming", "aliases"}) {
      expected.push_back(key);
    }
    EXPECT_EQ(keys_of(d), expected) << d["id"];
    EXPECT_EQ(keys_of(d["identity"]),
              (std::vector<std::string>{"kind", "readable", "address", "value", "mask", "display", "endianness"}));
    EXPECT_EQ(keys_of(d["backend"]), (std::vector<std::string>{"kind", "partId"}));
    EXPECT_EQ(keys_of(d["capabilities"]), (std::vector<std::string>{"identify", "read", "inspectFirmware", "erase",
                                                                    "verify", "program", "writeConfig"}));
    // Iterating over a JSON object yields its values, so this covers every capability without
    // naming the keys again.
    for (const auto& flag : d["capabilities"]) EXPECT_EQ(flag, true);
  }
}

TEST(ShippedCatalog, SeriesPlatformsArchitecturesAndProtocols) {
  // series -> architecture -> count, as the format fixes them.
  const std::map<std::string, std::map<std::string, int>> expected = {
      {"Pelk0", {{"pic-baseline", 4}}},
      {"Pelk1", {{"pic-baseline", 2}, {"pic-midrange", 3}, {"pic-enhanced", 4}}},
      {"Pelk2", {{"pic-baseline", 1}, {"pic-midrange", 21}, {"pic-enhanced", 10}}},
      {"Pelk5", {{"avr8", 4}}},
      {"Pelk6", {{"avr8", 13}}},
  };
  std::map<std::string, std::map<std::string, int>> found;
  int hvsp = 0;
  for (const auto& d : shipped_devices()) {
    const std::string series = d["series"], architecture = d["architecture"], platform = d["platform"];
    // Counts start at zero when a key is first seen. A series or architecture missing from the
    // expected table adds an entry to this map and so fails the comparison after the loop.
    ++found[series][architecture];
    EXPECT_EQ(platform, architecture == "avr8" ? "avr" : "pic") << d["id"];
    // The order of protocols matters: the first is the default, so a device listing ISP and HVSP
    // defaults to ISP.
    EXPECT_EQ(d["defaultProtocol"], d["protocols"][0]);
    // The branches narrow down by platform and then series, so only Pelk5 devices can reach the
    // HVSP case. The arrays are compared whole, which rejects extra protocols and a different
    // order.
    if (platform == "pic") {
      EXPECT_EQ(d["protocols"], Json::array({"ICSP"})) << d["id"];
    } else if (series == "Pelk6") {
      EXPECT_EQ(d["protocols"], Json::array({"ISP"})) << d["id"];
    } else if (d["protocols"] == Json::array({"ISP", "HVSP"})) {
      ++hvsp;
    } else {
      EXPECT_EQ(d["protocols"], Json::array({"ISP"})) << d["id"];
    }
  }
  EXPECT_EQ(found, expected);
  // Pins how many devices offer the second protocol, which the branch above accepts but does not
  // demand of any particular device.
  EXPECT_EQ(hvsp, 2);
}

TEST(ShippedCatalog, BackEndParts) {
  // The sets hold 7, 24, 14 and 17 names, 62 in all. A set drops repeats, so if two of the 62
  // devices shared a part, some expected name would be missing from the result.
  const std::map<std::string, std::set<std::string>> parts = {
      {"pic-baseline", {"PIC10F200", "PIC10F202", "PIC10F204", "PIC10F206", "PIC12F508", "PIC12F509", "PIC16F505"}},
      {"pic-midrange", {"PIC12F629", "PIC12F675", "PIC12F683", "PIC16F627A", "PIC16F628A", "PIC16F630",
                        "PIC16F648A", "PIC16F676", "PIC16F677", "PIC16F684", "PIC16F685", "PIC16F687",
                        "PIC16F689", "PIC16F690", "PIC16F882", "PIC16F883", "PIC16F884", "PIC16F886",
                        "PIC16F887", "PIC16F913", "PIC16F914", "PIC16F916", "PIC16F917", "PIC16F946"}},
      {"pic-enhanced", {"PIC12F1822", "PIC12F1840", "PIC12LF1822", "PIC12LF1840", "PIC16F1823", "PIC16F1824",
                        "PIC16F1825", "PIC16F1828", "PIC16F1829", "PIC16LF1823", "PIC16LF1824", "PIC16LF1825",
                        "PIC16LF1828", "PIC16LF1829"}},
      {"avr8", {"atmega8", "atmega16", "atmega32", "atmega48", "atmega64", "atmega88", "atmega128a", "atmega168",
                "atmega2560", "atmega16u2", "atmega32u4", "atmega328p", "atmega328pb", "attiny13a", "attiny44a",
                "attiny48", "attiny88"}},
  };
  std::map<std::string, std::set<std::string>> found;
  for (const auto& d : shipped_devices()) {
    EXPECT_EQ(d["backend"]["kind"], d["platform"] == "pic" ? "pic-icsp" : "avrdude") << d["id"];
    found[d["architecture"]].insert(d["backend"]["partId"].get<std::string>());
  }
  EXPECT_EQ(found, parts);  // also: all 62 part names distinct
}

TEST(ShippedCatalog, Aliases) {
  for (const auto& d : shipped_devices()) {
    const Json& aliases = d["aliases"];
    const std::string part = d["backend"]["partId"];
    if (d["platform"] == "pic") {
      // A PIC device has a lower-case alias first and then the exact back-end part name. The
      // assertion guards the indexing that follows.
      ASSERT_EQ(aliases.size(), 2u) << d["id"];
      EXPECT_EQ(aliases[1], part);
      EXPECT_EQ(aliases[0], lower(aliases[0])) << d["id"];
      continue;
    }
    ASSERT_TRUE(aliases.size() == 3 || aliases.size() == 4) << d["id"];
    // The maker's name ("ATmega328PB") follows the core-family name(s), then the same with the
    // letter after "AT" in capitals ("ATMega328PB"), possibly with an "A" the part id lacks.
    std::size_t maker = 0;
    while (maker < aliases.size() && lower(aliases[maker]) != part) ++maker;
    // The search leaves maker at the array size when no alias matches the part, so this one check
    // covers both a missing maker's name and a missing capitalised form after it.
    ASSERT_LT(maker + 1, aliases.size()) << d["id"];
    const std::string name = aliases[maker], capital = aliases[maker + 1];
    EXPECT_TRUE(name.starts_with("AT")) << name;
    // For "ATmega328PB" the pieces are "AT", "m" raised to "M", and "ega328PB", which join to
    // "ATMega328PB".
    const std::string expected_capital = name.substr(0, 2) + upper(name.substr(2, 1)) + name.substr(3);
    EXPECT_TRUE(capital == expected_capital || capital == expected_capital + "A") << capital;
    // Everything ahead of the maker's name is a core-family name and must be in lower case; with
    // maker at 0 there is nothing to check.
    for (std::size_t i = 0; i < maker; ++i) EXPECT_EQ(aliases[i], lower(aliases[i])) << d["id"];
    // A further alias is allowed only for a part id ending in "a", and is the maker's name without
    // that last letter: "ATmega128A" gives "ATmega128".
    if (maker + 2 < aliases.size()) {
      EXPECT_TRUE(part.ends_with("a")) << d["id"];
      EXPECT_EQ(aliases[maker + 2], name.substr(0, name.size() - 1));
    }
  }
}

TEST(ShippedCatalog, NoReferenceNamesTwoDevices) {
  std::map<std::string, std::string> owner;
  for (const auto& d : shipped_devices()) {
    std::vector<std::string> references = {d["id"], d["name"], d["backend"]["partId"]};
    for (const auto& alias : d["aliases"]) references.push_back(alias);
    for (const auto& reference : references) {
      // emplace keeps the first owner of a reference. One device may repeat a reference, as its
      // name and id always do once lowered, but a second device using it in any letter case would
      // make lookup ambiguous.
      const auto [it, fresh] = owner.emplace(lower(reference), d["id"].get<std::string>());
      EXPECT_TRUE(fresh || it->second == d["id"]) << reference;
    }
  }
}

TEST(ShippedCatalog, Identities) {
  std::set<std::uint64_t> chip_ids;
  std::set<std::vector<int>> signatures;
  for (const auto& d : shipped_devices()) {
    const Json& identity = d["identity"];
    const std::string architecture = d["architecture"];
    const std::string kind = identity["kind"];
    // A device is readable exactly when it has some kind of identity; the two facts are stored
    // separately and must not drift apart.
    EXPECT_EQ(identity["readable"], kind != "none");
    if (architecture == "pic-baseline") {
      EXPECT_EQ(kind, "none");
      // The keys stay present with null values, because DeviceKeysInDocumentOrder demands the same
      // identity keys for every device.
      EXPECT_TRUE(identity["address"].is_null() && identity["value"].is_null() && identity["mask"].is_null() &&
                  identity["display"].is_null());
      EXPECT_EQ(identity["endianness"], "little");
    } else if (architecture == "avr8") {
      EXPECT_EQ(kind, "signature");
      EXPECT_EQ(identity["address"], 0);
      ASSERT_EQ(identity["value"].size(), 3u);
      EXPECT_EQ(identity["value"][0], 0x1E);
      EXPECT_EQ(identity["mask"], Json::array({255, 255, 255}));
      char display[32];
      // Only the first byte carries the prefix: 0x1E, 0x95, 0x16 is shown as "0x1E 95 16".
      std::snprintf(display, sizeof display, "0x%02X %02X %02X", identity["value"][0].get<int>(),
                    identity["value"][1].get<int>(), identity["value"][2].get<int>());
      EXPECT_EQ(identity["display"], display);
      EXPECT_EQ(identity["endianness"], "big");
      // insert reports false for a value already present, so two AVR devices with one signature,
      // which could not be told apart by it, fail here.
      EXPECT_TRUE(signatures.insert(identity["value"].get<std::vector<int>>()).second) << d["id"];
    } else {
      EXPECT_EQ(kind, "chipId");
      EXPECT_EQ(identity["address"], architecture == "pic-midrange" ? 0x2006 : 0x8006);
      const auto value = identity["value"].get<std::uint64_t>();
      // The mask keeps bits 5 to 13, so the stored id must already have its low five bits clear. A
      // raw reading of 0x27E5 would have to be stored as 0x27E0.
      EXPECT_EQ(value & 0x3FE0, value) << d["id"];
      EXPECT_EQ(identity["mask"], 0x3FE0);
      char display[16];
      // The cast matches the %X conversion, which expects an unsigned int and not the 64-bit
      // value.
      std::snprintf(display, sizeof display, "0x%04X", static_cast<unsigned>(value));
      EXPECT_EQ(identity["display"], display);
      EXPECT_EQ(identity["endianness"], "little");
      EXPECT_TRUE(chip_ids.insert(value).second) << d["id"];
    }
    if (d["platform"] == "pic") {
      const std::string part_code = d["catalogPartId"];
      // Six characters including the prefix leave four after "0x".
      EXPECT_EQ(part_code.size(), 6u);
      EXPECT_TRUE(part_code.starts_with("0x")) << part_code;
    }
  }
  // These totals follow from the architectures: 24 midrange and 14 enhanced devices give 38 chip
  // ids, and the AVR devices give 17 signatures. The baseline devices add nothing.
  EXPECT_EQ(chip_ids.size(), 38u);
  EXPECT_EQ(signatures.size(), 17u);
}

// The chips the rest of the application names by id.
TEST(ShippedCatalog, ChipsNamedElsewhere) {
  // This id and "pelk6f346" below differ by one letter, and their signatures only in the last
  // byte, 0x16 against 0x0F, so both are pinned to keep them from being swapped.
  const Json& m328pb = shipped_device("pelk6f346b");
  EXPECT_EQ(m328pb["backend"]["partId"], "atmega328pb");
  EXPECT_EQ(m328pb["identity"]["value"], Json::array({0x1E, 0x95, 0x16}));
  EXPECT_EQ(m328pb["identity"]["display"], "0x1E 95 16");
  std::map<std::string, int> defaults;
  // Collecting the defaults by register id makes this check independent of the order in which the
  // registers are listed.
  for (const auto& r : m328pb["configuration"]["registers"]) defaults[r["id"]] = r["defaultValue"];
  EXPECT_EQ(defaults, (std::map<std::string, int>{{"efuse", 0xF7}, {"hfuse", 0xD9}, {"lfuse", 0x62}, {"lock", 0xFF}}));

  const Json& m328p = shipped_device("pelk6f346");
  EXPECT_EQ(m328p["backend"]["partId"], "atmega328p");
  EXPECT_EQ(m328p["identity"]["display"], "0x1E 95 0F");

  EXPECT_EQ(shipped_device("pelk5f31")["platform"], "avr");
  EXPECT_EQ(shipped_device("pelk5f31")["series"], "Pelk5");
  for (const char* id : {"pelk1f701", "pelk1f1840"}) {
    EXPECT_EQ(shipped_device(id)["platform"], "pic") << id;
    EXPECT_EQ(shipped_device(id)["series"], "Pelk1") << id;
    EXPECT_EQ(shipped_device(id)["identity"]["kind"], "chipId") << id;
  }
  // The four with factory band-gap bits: CONFIG at 0x2007, bits 13 and 12.
  for (const char* name : {"Pelk1F647", "Pelk1F693", "Pelk2F648", "Pelk2F694"}) {
    // The list uses mixed-case names, while ids are lower case: "Pelk1F647" is looked up as
    // "pelk1f647".
    const Json& d = shipped_device(lower(name));
    EXPECT_EQ(d["architecture"], "pic-midrange") << name;
    const Json& config = d["configuration"]["registers"][0];
    EXPECT_EQ(config["address"], 0x2007) << name;
    const auto bg = std::find_if(config["fields"].begin(), config["fields"].end(),
                                 [](const Json& f) { return f["id"] == "bg"; });
    // Stops before the iterator is dereferenced when the register has no such field.
    ASSERT_NE(bg, config["fields"].end()) << name;
    EXPECT_EQ((*bg)["rawMask"], 0x3000);
    // Being hidden matters to the layout tests: a hidden field may lie outside the register's
    // implemented mask, while a visible one must be covered by it.
    EXPECT_EQ((*bg)["hidden"], true);
  }
}

}  // namespace
}  // namespace pelk
