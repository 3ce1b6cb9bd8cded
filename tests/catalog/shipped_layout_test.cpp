// The shipped catalog's memory regions, configuration registers, electrical limits and
// programming facts against the rules of the format.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "shipped_catalog.hpp"

namespace pelk {
namespace {

using testing::keys_of;
using testing::shipped_devices;
using testing::upper;

// Holds the memory layout, configuration registers, voltages and programming facts of each shipped
// device to fixed rules. region_rules() supplies the expected geometry per architecture and region
// id, and the region test checks every region against it. region_named() then ties the other
// sections to those regions: identity addresses, register addresses and calibration word limits
// are all compared with region data instead of being repeated. Expectations are constants or
// locals, and the document is read only, so the tests do not depend on each other's order.
struct RegionRule {
  // The kind can differ from the region id: efuse, hfuse and lfuse share "fuse", and config1 and
  // config2 share "config".
  const char* kind;
  std::uint64_t start;  // kAfterFlash: the flash location count
  const char* unit;
  int bits;
  // This value need not fit in the implemented bits: the midrange userid region has 7 bits but an
  // erased value of 0x3FFF.
  std::uint32_t erased;
  bool writable;
  // Location counts the architecture may have, in addressUnit units and not in bytes; a device
  // must match one of them.
  std::set<std::uint64_t> counts;
};
// A marker rather than an address: all ones lies far above any start in the table, so it cannot be
// mistaken for one.
constexpr std::uint64_t kAfterFlash = ~0ULL;

// The outer key is the architecture and the inner key the region id. The table is built on first
// use and shared afterwards, so references into it stay valid for the whole run.
const std::map<std::string, std::map<std::string, RegionRule>>& region_rules() {
  // Start addresses are not unique within an architecture: on avr8 the flash, eeprom, signature,
  // lfuse and lock regions all start at 0. A region therefore has to be found by id and never by
  // address alone.
  static const std::map<std::string, std::map<std::string, RegionRule>> rules = {
      {"pic-baseline",
       {{"flash", {"flash", 0, "word", 12, 0xFFF, true, {256, 512, 1024}}},
        {"userid", {"userid", kAfterFlash, "word", 12, 0xFFF, true, {4}}},
        {"config", {"config", 0xFFF, "word", 12, 0xFFF, true, {1}}}}},
      {"pic-midrange",
       {{"flash", {"flash", 0, "word", 14, 0x3FFF, true, {1024, 2048, 4096, 8192}}},
        {"eeprom", {"eeprom", 0x2100, "byte", 8, 0xFF, true, {128, 256}}},
        {"userid", {"userid", 0x2000, "word", 7, 0x3FFF, true, {4}}},
        {"chipid", {"chipid", 0x2006, "word", 14, 0x3FFF, false, {1}}},
        {"config", {"config", 0x2007, "word", 14, 0x3FFF, true, {1}}},
        {"config1", {"config", 0x2007, "word", 14, 0x3FFF, true, {1}}},
        {"config2", {"config", 0x2008, "word", 14, 0x3FFF, true, {1}}}}},
      {"pic-enhanced",
       {{"flash", {"flash", 0, "word", 14, 0x3FFF, true, {2048, 4096, 8192}}},
        {"eeprom", {"eeprom", 0xF000, "byte", 8, 0xFF, true, {256}}},
        {"userid", {"userid", 0x8000, "word", 14, 0x3FFF, true, {4}}},
        {"chipid", {"chipid", 0x8006, "word", 14, 0x3FFF, false, {1}}},
        {"config1", {"config", 0x8007, "word", 14, 0x3FFF, true, {1}}},
        {"config2", {"config", 0x8008, "word", 14, 0x3FFF, true, {1}}}}},
      {"avr8",
       {{"flash", {"flash", 0, "byte", 8, 0xFF, true, {1024, 4096, 8192, 16384, 32768, 65536, 131072, 262144}}},
        {"eeprom", {"eeprom", 0, "byte", 8, 0xFF, true, {64, 256, 512, 1024, 2048, 4096}}},
        {"signature", {"signature", 0, "byte", 8, 0xFF, false, {3}}},
        {"efuse", {"fuse", 2, "byte", 8, 0xFF, true, {1}}},
        {"hfuse", {"fuse", 1, "byte", 8, 0xFF, true, {1}}},
        {"lfuse", {"fuse", 0, "byte", 8, 0xFF, true, {1}}},
        {"lock", {"lock", 0, "byte", 8, 0xFF, true, {1}}}}},
  };
  return rules;
}

// Returns the ids in document order, which RegionOrderPerArchitecture relies on.
std::vector<std::string> region_ids(const Json& device) {
  std::vector<std::string> ids;
  for (const auto& r : device["memoryRegions"]) ids.push_back(r["id"]);
  return ids;
}

// The result points into the device passed in, not to a copy, so it lives only as long as that
// document. It is nullptr when the device has no region of this id, as with eeprom on a baseline
// PIC.
const Json* region_named(const Json& device, const std::string& id) {
  for (const auto& r : device["memoryRegions"]) {
    if (r["id"] == id) return &r;
  }
  return nullptr;
}

// Works on sizes in bytes, with each limit belonging to the smaller page: flash of 32768 bytes has
// 128-byte pages and 65536 has 256, while eeprom of 1024 bytes has 4 and 2048 has 8. Other kinds
// have no pages and give 0.
std::uint64_t avr_page_size(const std::string& kind, std::uint64_t size) {
  if (kind == "flash") return size <= 1024 ? 32 : size <= 8192 ? 64 : size <= 32768 ? 128 : 256;
  if (kind == "eeprom") return size <= 1024 ? 4 : 8;
  return 0;
}

TEST(ShippedLayout, RegionOrderPerArchitecture) {
  // A device must match one whole list, so order counts as well as content. The lists are not tied
  // to an architecture here; RegionsFollowTheirRules does that by rejecting a region id its
  // architecture's table lacks. The last list is for AVR devices without an extended fuse.
  const std::set<std::vector<std::string>> allowed = {
      {"flash", "userid", "config"},
      {"flash", "eeprom", "userid", "chipid", "config"},
      {"flash", "eeprom", "userid", "chipid", "config1", "config2"},
      {"flash", "eeprom", "signature", "efuse", "hfuse", "lfuse", "lock"},
      {"flash", "eeprom", "signature", "hfuse", "lfuse", "lock"},
  };
  for (const auto& d : shipped_devices()) EXPECT_TRUE(allowed.contains(region_ids(d))) << d["id"];
}

TEST(ShippedLayout, RegionsFollowTheirRules) {
  for (const auto& d : shipped_devices()) {
    const std::string architecture = d["architecture"];
    const auto& rules = region_rules().at(architecture);
    // Read before the loop because the baseline userid region is placed relative to it.
    const std::uint64_t flash_count = (*region_named(d, "flash"))["locationCount"];
    for (const auto& r : d["memoryRegions"]) {
      const std::string id = r["id"];
      SCOPED_TRACE(d["id"].get<std::string>() + " " + id);
      EXPECT_EQ(keys_of(r), (std::vector<std::string>{"id", "label", "kind", "startAddress", "locationCount", "size",
                                                      "addressUnit", "bytesPerLocation", "implementedBits",
                                                      "pageSize", "erasedValue", "writable"}));
      // Ends the test for an unknown region, since the lookup below would throw. Later devices
      // then go unchecked until this is fixed.
      ASSERT_TRUE(rules.contains(id));
      const RegionRule& rule = rules.at(id);
      EXPECT_EQ(r["kind"], rule.kind);
      // On a baseline PIC with 512 flash words, userid must start at 512, directly after the last
      // flash word. Other regions use the fixed start from the table.
      EXPECT_EQ(r["startAddress"], rule.start == kAfterFlash ? flash_count : rule.start);
      EXPECT_EQ(r["addressUnit"], rule.unit);
      // The conversion to std::string compares the text; comparing two char pointers would compare
      // addresses.
      EXPECT_EQ(r["bytesPerLocation"], std::string(rule.unit) == "word" ? 2 : 1);
      EXPECT_EQ(r["implementedBits"], rule.bits);
      EXPECT_EQ(r["erasedValue"], rule.erased);
      EXPECT_EQ(r["writable"], rule.writable);
      EXPECT_TRUE(rule.counts.contains(r["locationCount"].get<std::uint64_t>())) << r["locationCount"];
      // Size is in bytes while locationCount follows the address unit: 4096 words of 2 bytes need
      // a size of 8192.
      EXPECT_EQ(r["size"], r["locationCount"].get<std::uint64_t>() * r["bytesPerLocation"].get<std::uint64_t>());
      // Only flash and eeprom have a label in mixed case; any other region shows its id in
      // capitals, such as "HFUSE".
      EXPECT_EQ(r["label"], id == "flash" ? "Flash" : id == "eeprom" ? "Eeprom" : upper(id));
      // Page sizes are expected only on AVR flash and eeprom. PIC regions must state 0, as must
      // AVR signature, fuse and lock regions.
      const std::uint64_t page = architecture == "avr8" ? avr_page_size(rule.kind, r["size"]) : 0;
      EXPECT_EQ(r["pageSize"], page);
    }
  }
}

TEST(ShippedLayout, IdentityAddressIsItsRegionStart) {
  for (const auto& d : shipped_devices()) {
    const Json& identity = d["identity"];
    // Devices without an identity have a null address and no region to compare it with.
    if (identity["address"].is_null()) continue;
    // The region id depends on the identity kind, because signature and chip id are stored in
    // differently named regions.
    const Json* r = region_named(d, identity["kind"] == "signature" ? "signature" : "chipid");
    ASSERT_NE(r, nullptr) << d["id"];
    EXPECT_EQ((*r)["startAddress"], identity["address"]) << d["id"];
  }
}

TEST(ShippedLayout, ConfigurationRegisters) {
  struct RegisterRule {
    const char* name;
    const char* kind;
    int width, bytes;
    bool direct;
    int order;
  };
  // The write order leaves the lock byte last, after all fuses, and it is the one register here
  // that must not be directly writable.
  const std::map<std::string, RegisterRule> avr = {{"efuse", {"EXTENDED", "fuse", 8, 1, true, 10}},
                                                   {"hfuse", {"HIGH", "fuse", 8, 1, true, 20}},
                                                   {"lfuse", {"LOW", "fuse", 8, 1, true, 30}},
                                                   {"lock", {"LOCKBIT", "lock", 8, 1, false, 40}}};
  for (const auto& d : shipped_devices()) {
    SCOPED_TRACE(d["id"].get<std::string>());
    const bool pic = d["platform"] == "pic";
    const Json& configuration = d["configuration"];
    EXPECT_EQ(configuration["kind"], pic ? "config" : "fuse");
    EXPECT_EQ(configuration["label"], pic ? "CONFIG" : "Fuse / Lock");
    std::vector<std::string> register_ids, config_region_ids;
    for (const auto& r : d["memoryRegions"]) {
      const std::string kind = r["kind"];
      // Collects the regions that need a register, in region order, for the comparison at the end
      // of the loop body.
      if (kind == "config" || kind == "fuse" || kind == "lock") config_region_ids.push_back(r["id"]);
    }
    int order = 0;
    for (const auto& reg : configuration["registers"]) {
      const std::string id = reg["id"];
      register_ids.push_back(id);
      EXPECT_EQ(keys_of(reg), (std::vector<std::string>{"id", "name", "kind", "address", "widthBits", "sizeBytes",
                                                        "defaultValue", "implementedMask", "directWritable",
                                                        "programWritable", "writeOrder", "fields"}));
      // A register's id is also the id of its region, and that link is how the two addresses are
      // compared.
      EXPECT_EQ(reg["address"], (*region_named(d, id))["startAddress"]) << id;
      EXPECT_EQ(reg["programWritable"], true);
      if (pic) {
        EXPECT_EQ(reg["name"], upper(id));
        EXPECT_EQ(reg["kind"], "config");
        EXPECT_EQ(reg["widthBits"], d["architecture"] == "pic-baseline" ? 12 : 14);
        EXPECT_EQ(reg["sizeBytes"], 2);
        EXPECT_EQ(reg["directWritable"], true);
        // PIC registers are numbered from 0 without gaps in list order, so config1 has 0 and
        // config2 has 1. AVR registers instead take the fixed numbers of the table above.
        EXPECT_EQ(reg["writeOrder"], order++);
      } else {
        ASSERT_TRUE(avr.contains(id)) << id;
        const RegisterRule& rule = avr.at(id);
        EXPECT_EQ(reg["name"], rule.name);
        EXPECT_EQ(reg["kind"], rule.kind);
        EXPECT_EQ(reg["widthBits"], rule.width);
        EXPECT_EQ(reg["sizeBytes"], rule.bytes);
        EXPECT_EQ(reg["directWritable"], rule.direct);
        EXPECT_EQ(reg["writeOrder"], rule.order);
        // Only the lock byte has a default that is the same for every AVR device; fuse defaults
        // are limited here just by the register width.
        if (id == "lock") {
          EXPECT_EQ(reg["defaultValue"], 0xFF);
        }
      }
      const int width = reg["widthBits"];
      // The default must fit the register: below 256 for 8 bits, 4096 for 12 bits and 16384 for 14
      // bits.
      EXPECT_LT(reg["defaultValue"].get<std::uint32_t>(), 1u << width) << id;
    }
    EXPECT_EQ(register_ids, config_region_ids);  // one register per configuration region, in order
  }
}

TEST(ShippedLayout, ConfigurationFields) {
  for (const auto& d : shipped_devices()) {
    const bool pic = d["platform"] == "pic";
    for (const auto& reg : d["configuration"]["registers"]) {
      SCOPED_TRACE(d["id"].get<std::string>() + " " + reg["id"].get<std::string>());
      std::set<std::string> ids;
      // These gather the bits claimed by visible fields and by all fields, for the comparison with
      // the implemented mask after the loop.
      std::uint32_t visible = 0, all = 0;
      int previous_offset = -1;
      for (const auto& f : reg["fields"]) {
        const std::string id = f["id"];
        EXPECT_EQ(keys_of(f), (std::vector<std::string>{"id", "name", "description", "rawMask", "bitOffset",
                                                        "widthBits", "hidden", "options"}));
        // Field ids need to be unique only within one register, as the set starts empty for each.
        EXPECT_TRUE(ids.insert(id).second) << id;
        EXPECT_EQ(id, testing::lower(id));
        EXPECT_EQ(f["name"], id == "reserved" ? "Reserved" : upper(id));
        EXPECT_FALSE(f["description"]["en"].get<std::string>().empty());
        EXPECT_FALSE(f["description"]["zhCN"].get<std::string>().empty());
        const auto mask = f["rawMask"].get<std::uint32_t>();
        // A zero mask has no lowest or highest bit, and __builtin_clz is undefined for 0, so the
        // test must stop here.
        ASSERT_NE(mask, 0u) << id;
        const int offset = f["bitOffset"];
        // Together with the next check this makes bitOffset the lowest set bit. For mask 0x3000
        // and offset 12, bit 12 is set and nothing remains below it.
        EXPECT_EQ(mask & (1u << offset), 1u << offset) << id;
        EXPECT_EQ(mask & ((1u << offset) - 1), 0u) << id;
        // The width runs from the lowest to the highest set bit: mask 0x3000 has 18 leading zeros,
        // so 32 - 18 - 12 = 2. Any gap inside a mask counts towards the width.
        EXPECT_EQ(f["widthBits"], 32 - __builtin_clz(mask) - offset) << id;
        if (pic) {
          // Starting from -1 lets the first field sit at bit 0. The strict comparison also forbids
          // two PIC fields with the same offset.
          EXPECT_LT(previous_offset, offset) << id;  // ascending in PIC registers
        }
        previous_offset = offset;
        all |= mask;
        if (!f["hidden"].get<bool>()) visible |= mask;
        std::set<std::uint32_t> values;
        for (const auto& o : f["options"]) {
          EXPECT_EQ(keys_of(o), (std::vector<std::string>{"name", "value", "description"}));
          // Option values are stored in place and not shifted down: for mask 0x3000 the value may
          // be 0x1000 but not 1.
          EXPECT_EQ(o["value"].get<std::uint32_t>() & ~mask, 0u) << id << " " << o["name"];
          // Two options with one value could not be told apart when a register is read back.
          EXPECT_TRUE(values.insert(o["value"].get<std::uint32_t>()).second) << id << " " << o["name"];
          EXPECT_FALSE(o["description"]["en"].get<std::string>().empty());
          EXPECT_FALSE(o["description"]["zhCN"].get<std::string>().empty());
        }
        if (f["options"].empty()) {
          EXPECT_FALSE(pic) << id;  // only AVR fuse fields have no options
        }
      }
      // The implemented mask covers every visible field; hidden fields may lie outside it.
      const auto implemented = reg["implementedMask"].get<std::uint32_t>();
      EXPECT_EQ(implemented & visible, visible);
      // The opposite direction of the check above: an implemented bit that no field describes,
      // visible or hidden, fails here.
      EXPECT_EQ(implemented & ~all, 0u);
    }
  }
}

// Keeps document order, which the AVR checks compare directly; the PIC check sorts the names
// first.
std::vector<std::string> option_names(const Json& field) {
  std::vector<std::string> names;
  for (const auto& o : field["options"]) names.push_back(o["name"]);
  return names;
}

TEST(ShippedLayout, CodeProtectionFields) {
  for (const auto& d : shipped_devices()) {
    SCOPED_TRACE(d["id"].get<std::string>());
    int protection_fields = 0;
    for (const auto& reg : d["configuration"]["registers"]) {
      for (const auto& f : reg["fields"]) {
        const std::string id = f["id"];
        if (d["platform"] == "pic" && (id == "cp" || id == "cpd")) {
          auto names = option_names(f);
          // PIC fields may list OFF and ON in either order, so sorting leaves only the set of
          // names to compare.
          std::sort(names.begin(), names.end());
          EXPECT_EQ(names, (std::vector<std::string>{"OFF", "ON"})) << id;
          // The comparison adds 1 for cp and 0 for cpd: data protection gets the same option check
          // but does not count as the device's protection field.
          protection_fields += id == "cp";
        }
        if (d["platform"] == "avr" && reg["id"] == "lock" && id == "lb") {
          EXPECT_EQ(f["rawMask"], 3);
          // Here the order is fixed, because the checks below pick options by position. The middle
          // value is not pinned, but ConfigurationFields keeps it inside mask 3 and different from
          // 0 and 3, which leaves 1 or 2.
          EXPECT_EQ(option_names(f), (std::vector<std::string>{"PROG_VER_DISABLED", "PROG_DISABLED", "NO_LOCK"}));
          EXPECT_EQ(f["options"][0]["value"], 0);
          EXPECT_EQ(f["options"][2]["value"], 3);
          ++protection_fields;
        }
        if (id == "blb0" || id == "blb1") {
          EXPECT_EQ(option_names(f),
                    (std::vector<std::string>{"LPM_SPM_DISABLE", "LPM_DISABLE", "SPM_DISABLE", "NO_LOCK"}));
        }
      }
    }
    // Each device needs exactly one such field, cp on a PIC or lb in the lock byte on an AVR; none
    // or two would fail.
    EXPECT_EQ(protection_fields, 1);
  }
}

TEST(ShippedLayout, ElectricalLimits) {
  for (const auto& d : shipped_devices()) {
    SCOPED_TRACE(d["id"].get<std::string>());
    const Json& e = d["electrical"];
    const bool pic = d["platform"] == "pic";
    std::vector<std::string> keys = {"vccMin", "vccMax", "defaultVoltage"};
    // Only PIC devices state a programming voltage range, and its two keys come last.
    if (pic) keys.insert(keys.end(), {"vppMin", "vppMax"});
    EXPECT_EQ(keys_of(e), keys);
    // A whole number must be written as 5.0, since JSON 5 parses as an integer and fails this
    // check.
    for (const auto& volts : e) EXPECT_TRUE(volts.is_number_float());  // written with a fraction
    // The default voltage may equal either end of the supply range but must not leave it.
    EXPECT_LE(e["vccMin"].get<double>(), e["defaultVoltage"].get<double>());
    EXPECT_LE(e["defaultVoltage"].get<double>(), e["vccMax"].get<double>());
    EXPECT_GE(e["vccMin"].get<double>(), 1.8);
    EXPECT_LE(e["vccMax"].get<double>(), 6.0);
    if (pic) {
      // Unlike the supply limits, the two ends must differ, so a single-point range is rejected.
      EXPECT_LT(e["vppMin"].get<double>(), e["vppMax"].get<double>());
      EXPECT_GE(e["vppMin"].get<double>(), 8.0);
      EXPECT_LE(e["vppMax"].get<double>(), 14.0);
    }
  }
}

TEST(ShippedLayout, ProgrammingFacts) {
  // Arrays are compared whole, so the names must be in the order written here, which is
  // alphabetical in each list.
  const std::set<Json> avr_interfaces = {Json::array({"dw", "hvpp", "isp"}), Json::array({"hvpp", "isp", "megajtag"}),
                                         Json::array({"dw", "hvsp", "isp"}), Json::array({"hvpp", "isp"})};
  for (const auto& d : shipped_devices()) {
    SCOPED_TRACE(d["id"].get<std::string>());
    const Json& p = d["programming"];
    const std::string architecture = d["architecture"];
    if (architecture == "avr8") {
      EXPECT_EQ(keys_of(p), std::vector<std::string>{"interfaces"});
      EXPECT_TRUE(avr_interfaces.contains(p["interfaces"])) << p["interfaces"];
      // Ties two sections together: a device lists hvsp as an interface exactly when it has two
      // protocols, which the series test allows only as ISP with HVSP.
      EXPECT_EQ(p["interfaces"].dump().find("hvsp") != std::string::npos, d["protocols"].size() == 2);
      continue;
    }
    std::vector<std::string> keys = {"interfaces", "memoryTechnology", "eraseAlgorithm", "rowSizes", "waitTimes",
                                     "supportsProgramMemoryRead"};
    // Baseline devices leave the key out entirely instead of giving an empty list. It has to be
    // added at this point because the key order is compared.
    if (architecture != "pic-baseline") keys.push_back("programMemoryReadRegisters");
    keys.insert(keys.end(), {"hasVppFirst", "osccalWordAddresses"});
    EXPECT_EQ(keys_of(p), keys);
    EXPECT_EQ(p["interfaces"], Json::array({"icsp"}));
    EXPECT_EQ(p["memoryTechnology"], "ee");
    // The algorithm is stored as text, so a number 1 or 4 would not match.
    EXPECT_TRUE(p["eraseAlgorithm"] == "1" || p["eraseAlgorithm"] == "4");
    EXPECT_EQ(p["hasVppFirst"], true);
    for (const auto& [kind, wait] : p["waitTimes"].items()) {
      // All waits use microseconds, and the limits below therefore allow 2 to 10 milliseconds,
      // both ends included.
      EXPECT_EQ(wait["unit"], "us") << kind;
      EXPECT_GE(wait["value"], 2000) << kind;
      EXPECT_LE(wait["value"], 10000) << kind;
    }
    const std::uint64_t flash_words = (*region_named(d, "flash"))["locationCount"];
    if (architecture == "pic-baseline") {
      EXPECT_EQ(p["supportsProgramMemoryRead"], false);
      // A baseline device has a single calibration address, the last flash word: 511 when there
      // are 512 words.
      EXPECT_EQ(p["osccalWordAddresses"], Json::array({flash_words - 1}));
    } else {
      // Enhanced devices must support program memory reading. Midrange devices may or may not, and
      // the EECON1 check below tests their claim.
      if (architecture == "pic-enhanced") {
        EXPECT_EQ(p["supportsProgramMemoryRead"], true);
      }
      // Addresses are counted in words from 0, so the word count itself is already out of range.
      // An empty list passes.
      for (const auto& address : p["osccalWordAddresses"]) EXPECT_LT(address.get<std::uint64_t>(), flash_words);
      bool eecon1 = false;
      for (const auto& r : p["programMemoryReadRegisters"]) {
        EXPECT_EQ(keys_of(r), (std::vector<std::string>{"name", "aliases", "address", "implementedMask", "fields"}));
        for (const auto& f : r["fields"]) {
          EXPECT_EQ(f["mode"], "DS.0");
          EXPECT_EQ(f["widthBits"], 1);
          // Each of these fields is one bit wide, so the mask follows from the offset: bit 7 needs
          // 128.
          EXPECT_EQ(f["rawMask"], 1 << f["bitOffset"].get<int>());
        }
        if (r["name"] != "EECON1") continue;
        eecon1 = true;
        const std::string fields = r["fields"].dump();
        // Searching the dumped text with the quotation marks included matches RD only as a
        // complete string and not as part of a longer name.
        EXPECT_NE(fields.find("\"RD\""), std::string::npos);
        // The EEPGD field must be present exactly when the device claims program memory reading,
        // so neither can be changed alone.
        EXPECT_EQ(fields.find("\"EEPGD\"") != std::string::npos, p["supportsProgramMemoryRead"].get<bool>());
      }
      // Without this, a device whose list lacks EECON1 would skip the field checks above and pass
      // unnoticed.
      EXPECT_TRUE(eecon1);
    }
  }
}

}  // namespace
}  // namespace pelk
