// Which devices enter the runtime index, what their entries hold, and the protection facts.

#include "catalog/catalog_index.hpp"

#include <gtest/gtest.h>

#include "catalog/catalog_reader.hpp"
#include "catalog/embedded_catalog.hpp"
#include "catalog_fixture.hpp"

namespace pelk {
namespace {

// Checks how a typed device becomes an entry of the runtime index, and when it is left out. The
// tests start from the PIC device built below, change a detail or two and call
// build_catalog_index, whose empty result means the device was not admitted. Protection facts are
// checked a second way, by handing single registers and a platform text to
// derive_register_protection. The last tests go through whole documents: the fixture text, then
// the embedded catalog, whose reading must agree with catalog_index() entry by entry.
CatalogMemoryRegion region(std::string id, std::uint64_t start, std::uint64_t size) {
  CatalogMemoryRegion r;
  r.id = std::move(id);
  r.start_address = start;
  r.size = size;
  r.writable = true;
  return r;
}

/// A PIC device the index admits: chip id at 0x2006, flash, EEPROM.
CatalogDevice pic_device() {
  CatalogDevice d;
  d.id = "p";
  d.name = "P";
  d.platform = "pic";
  d.identity.kind = "chipId";
  // Must equal the start of the chipid region below; moving that region to 0x2007 is enough to get
  // the device refused.
  d.identity.address = 0x2006;
  d.identity.value = 0x1060;
  d.identity.mask = Json(0x3FE0);
  d.backend = {"pic-icsp", "PIC16F628A"};
  // The tests reach these regions by position: 0 is flash, 1 is EEPROM, 2 is the identity region.
  // A new order here would make them change the wrong one.
  d.memory_regions = {region("flash", 0, 4096), region("eeprom", 0x2100, 128), region("chipid", 0x2006, 2)};
  d.electrical.vpp_max = 13.0f;
  return d;
}

CatalogConfigurationField field(std::string id, std::uint32_t mask, std::vector<CatalogConfigurationOption> options) {
  return {std::move(id), mask, std::move(options)};
}

// The optional second member stays empty, so the protection tests depend on the id and the fields
// alone.
CatalogConfigurationRegister reg(std::string id, std::vector<CatalogConfigurationField> fields) {
  return {std::move(id), std::nullopt, std::move(fields)};
}

TEST(CatalogIndex, AdmittedDeviceCarriesItsFacts) {
  auto device = pic_device();
  device.programming.osccal_word_addresses = {0x3FF};
  // One field with both an ON and an OFF option is what yields a known protection: the field's
  // mask 0x2000 becomes the protection mask, and the ON value 0 the protected value.
  device.configuration = CatalogConfiguration{{reg("config", {field("cp", 0x2000, {{"ON", 0}, {"OFF", 0x2000}})})}};
  const auto entry = build_catalog_index(device);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->part_id, "PIC16F628A");
  EXPECT_EQ(entry->backend_kind, "pic-icsp");
  EXPECT_EQ(entry->chip_id_value, 0x1060u);
  EXPECT_EQ(entry->chip_id_mask, 0x3FE0u);
  // A numeric identity value fills the chip id and leaves the signature empty; a list does the
  // reverse.
  EXPECT_FALSE(entry->signature);
  EXPECT_EQ(entry->flash_size, 4096u);
  EXPECT_EQ(entry->eeprom_size, 128u);
  EXPECT_EQ(entry->region_ids, (std::vector<std::string>{"flash", "eeprom", "chipid"}));
  EXPECT_EQ(entry->regions[1].start_address, 0x2100u);
  ASSERT_EQ(entry->register_protections.size(), 1u);
  EXPECT_EQ(entry->register_protections[0].protection_mask, 0x2000);
  EXPECT_EQ(entry->register_protections[0].protected_value, 0);
  EXPECT_EQ(entry->osccal_word_addresses, std::vector<std::uint64_t>{0x3FF});
  EXPECT_EQ(entry->vpp_max, 13.0f);
}

TEST(CatalogIndex, DevicesTheBackEndCannotDriveAreLeftOut) {
  const struct {
    const char* name;
    // Lambdas without captures convert to plain function pointers, so a row can hold its change
    // directly.
    void (*change)(CatalogDevice&);
    bool admitted;
  } cases[] = {
      {"platform in capitals", [](CatalogDevice& d) { d.platform = "PIC"; }, false},
      {"avr with pic back end", [](CatalogDevice& d) { d.platform = "avr"; }, false},
      {"no tool part", [](CatalogDevice& d) { d.backend.part_id.reset(); }, false},
      {"no flash", [](CatalogDevice& d) { d.memory_regions.erase(d.memory_regions.begin()); }, false},
      {"identity address off its region", [](CatalogDevice& d) { d.memory_regions[2].start_address = 0x2007; }, false},
      {"no identity address", [](CatalogDevice& d) {
         // The same shift of the region that got the device refused in the row above. With the
         // address cleared there is nothing to compare, and a region with the right id is enough.
         d.memory_regions[2].start_address = 0x2007;
         d.identity.address.reset();
       }, true},
      // "Signature" is not "signature": the build looks for a chipid region, which exists.
      {"kind Signature finds chipid", [](CatalogDevice& d) { d.identity.kind = "Signature"; }, true},
      {"kind signature wants a signature region", [](CatalogDevice& d) { d.identity.kind = "signature"; }, false},
  };
  // Each case starts from a fresh device, so changes do not pile up from row to row.
  for (const auto& c : cases) {
    auto device = pic_device();
    c.change(device);
    EXPECT_EQ(build_catalog_index(device).has_value(), c.admitted) << c.name;
  }
}

// The counterpart of the "Signature" row above: the capital sends the build looking for a chipid
// region, and here that region has been replaced, so the device is left out.
TEST(CatalogIndex, KindSignatureWithCapitalLooksForChipIdRegion) {
  auto device = pic_device();
  device.identity.kind = "Signature";
  // Equals the start of the signature region set below, so a wrong address cannot be the reason
  // for the refusal.
  device.identity.address = 0;
  device.memory_regions[2] = region("signature", 0, 3);
  EXPECT_FALSE(build_catalog_index(device));
}

// A list needs three elements to give a signature, and each element is cut to its low byte: 0x11E
// gives 0x1E, while -1 and a text give 0. A number must be a non-negative integer to give a chip
// id and keeps its low 32 bits, so 0x100002700 gives 0x2700.
TEST(CatalogIndex, IdentityValuesByTheirJsonKind) {
  const struct {
    Json value;
    Json mask;
    std::optional<std::uint32_t> chip_id;
    std::optional<std::array<std::uint8_t, 3>> signature;
  } cases[] = {
      {Json::array({0x1E, 0x95, "x"}), Json::array({255, 255, 255}), std::nullopt, std::array<std::uint8_t, 3>{0x1E, 0x95, 0}},
      {Json::array({0x1E, 0x95}), nullptr, std::nullopt, std::nullopt},
      {Json::array({0x11E, -1, 2}), nullptr, std::nullopt, std::array<std::uint8_t, 3>{0x1E, 0, 2}},
      {Json(-5), nullptr, std::nullopt, std::nullopt},
      {Json(1.5), nullptr, std::nullopt, std::nullopt},
      {Json(0x1'0000'2700ULL), nullptr, 0x2700u, std::nullopt},
  };
  for (const auto& c : cases) {
    auto device = pic_device();
    device.identity.address.reset();
    device.identity.value = c.value;
    // A null in the table stands for an absent mask; it must become an empty optional, not an
    // optional that holds a JSON null.
    device.identity.mask = c.mask.is_null() ? std::nullopt : std::optional<Json>(c.mask);
    const auto entry = build_catalog_index(device);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->chip_id_value, c.chip_id) << c.value;
    EXPECT_EQ(entry->signature, c.signature) << c.value;
    EXPECT_FALSE(entry->chip_id_mask) << c.value;  // a list or no mask gives none
  }
}

TEST(CatalogIndex, NoEepromMeansSizeZero) {
  auto device = pic_device();
  // Removes the second region, EEPROM. Flash and chipid remain, so the device is still admitted
  // and the result can be dereferenced.
  device.memory_regions.erase(device.memory_regions.begin() + 1);
  EXPECT_EQ(build_catalog_index(device)->eeprom_size, 0u);
}

// On a PIC the first field called cp, in either case, decides alone, and it must offer both an on
// and an off option. In the third row the first cp has no OFF, so the result stays 0 although the
// second cp is complete. With several on options the first gives the value, here 0x12.
TEST(CatalogIndex, ProtectionOfPicRegisters) {
  const CatalogConfigurationOption on{"On", 0}, off{"OFF", 0x40}, other_on{"ON", 0x12};
  const struct {
    const char* name;
    CatalogConfigurationRegister reg;
    std::uint16_t mask, value;
  } cases[] = {
      {"cp with on and off", reg("config1", {field("fosc", 7, {}), field("CP", 0x40, {on, off})}), 0x40, 0},
      {"on without off", reg("config", {field("cp", 0x40, {on})}), 0, 0},
      {"first cp field only", reg("config", {field("cp", 0x40, {on}), field("cp", 0x80, {other_on, off})}), 0, 0},
      {"first on option", reg("config", {field("cp", 0x1FF, {other_on, on, off})}), 0x1FF, 0x12},
      {"no cp field", reg("config", {field("cpd", 0x80, {on, off})}), 0, 0},
      {"lock register uses no lb rule", reg("lock", {field("lb", 3, {{"PROG_VER_DISABLED", 0}, {"NO_LOCK", 3}})}), 0, 0},
  };
  for (const auto& c : cases) {
    const auto p = derive_register_protection(c.reg, "pic");
    EXPECT_EQ(p.register_id, c.reg.id) << c.name;
    EXPECT_EQ(p.protection_mask, c.mask) << c.name;
    EXPECT_EQ(p.protected_value, c.value) << c.name;
  }
  // The platform text must be exactly "pic".
  EXPECT_EQ(derive_register_protection(cases[0].reg, "PIC").protection_mask, 0);
}

// The register must be called lock, in either case, and its lb field must offer both
// PROG_VER_DISABLED and NO_LOCK. Without NO_LOCK the mask is 0, which stands for an unknown
// protection.
TEST(CatalogIndex, ProtectionOfAvrLockRegister) {
  const CatalogConfigurationField lb = field("lb", 3, {{"PROG_VER_DISABLED", 0}, {"PROG_DISABLED", 2}, {"NO_LOCK", 3}});
  EXPECT_EQ(derive_register_protection(reg("lock", {lb}), "avr").protection_mask, 3);
  EXPECT_EQ(derive_register_protection(reg("LOCK", {lb}), "avr").protection_mask, 3);
  EXPECT_EQ(derive_register_protection(reg("lfuse", {lb}), "avr").protection_mask, 0);
  const CatalogConfigurationField without_no_lock = field("lb", 3, {{"PROG_VER_DISABLED", 0}});
  EXPECT_EQ(derive_register_protection(reg("lock", {without_no_lock}), "avr").protection_mask, 0);
  // The mask and value keep their low 16 bits.
  const CatalogConfigurationField wide = field("lb", 0x10003, {{"PROG_VER_DISABLED", 0x10001}, {"NO_LOCK", 3}});
  const auto p = derive_register_protection(reg("lock", {wide}), "avr");
  // 0x10003 cut to 16 bits is 3, and 0x10001 is 1.
  EXPECT_EQ(p.protection_mask, 3);
  EXPECT_EQ(p.protected_value, 1);
}

TEST(CatalogIndex, DeviceWithoutConfigurationHasNoProtections) {
  EXPECT_TRUE(build_catalog_index(pic_device())->register_protections.empty());
}

TEST(CatalogIndex, FixtureTextBuildsItsIndexInOrder) {
  auto entries = build_catalog_index_from_text(testing::fixture_text());
  ASSERT_TRUE(entries.ok()) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].id, "testa6f346b");
  // Entries keep the order of the document, so the third device is the one without an identity,
  // and both of its identity values stay empty.
  EXPECT_EQ((*entries)[2].identity_kind, "none");
  EXPECT_FALSE((*entries)[2].chip_id_value);
  EXPECT_FALSE((*entries)[2].signature);
  EXPECT_FALSE(build_catalog_index_from_text("{").ok());
}

TEST(CatalogIndex, EmbeddedCatalogEntersWhole) {
  const auto& index = catalog_index();
  auto root = read_catalog_root(embedded_catalog_text());
  ASSERT_TRUE(root.ok()) << root.error();
  // Equal sizes mean that no embedded device was refused; the comparison of ids by position below
  // relies on it too.
  ASSERT_EQ(index.size(), root->devices.size());
  // A fixed count: adding a device to the embedded catalog or removing one means changing this
  // number.
  EXPECT_EQ(index.size(), 62u);
  for (std::size_t i = 0; i < index.size(); ++i) {
    const auto& entry = index[i];
    EXPECT_EQ(entry.id, root->devices[i].id);
    if (entry.identity_kind == "none") {
      EXPECT_FALSE(entry.chip_id_value) << entry.id;
      EXPECT_FALSE(entry.signature) << entry.id;
    }
    // Every device has one register whose protection is known.
    const bool known = std::any_of(entry.register_protections.begin(), entry.register_protections.end(),
                                   [](const RegisterProtection& p) { return p.protection_mask != 0; });
    EXPECT_TRUE(known) << entry.id;
  }
  EXPECT_EQ(&catalog_index(), &index);  // built once
}

// The process index comes from the source the build wrote; it must hold exactly what the
// typed reading of the embedded document gives, field by field.
TEST(CatalogIndex, BuiltIndexEqualsTheReadingOfTheEmbeddedDocument) {
  auto read = build_catalog_index_from_text(embedded_catalog_text());
  ASSERT_TRUE(read.ok()) << read.error();
  const auto& index = catalog_index();
  // Must stop the test on a mismatch, since the loop reads both lists at the same position.
  ASSERT_EQ(index.size(), read->size());
  for (std::size_t i = 0; i < index.size(); ++i) {
    EXPECT_TRUE(index[i] == (*read)[i]) << index[i].id;
  }
}

}  // namespace
}  // namespace pelk
