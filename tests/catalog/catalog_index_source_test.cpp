// The C++ source the build writes for the catalog index: string literals that keep every byte,
// and the reader's own error for a document that does not read (which fails the build).

#include "catalog_index_source.hpp"

#include <gtest/gtest.h>

#include "catalog/catalog_index.hpp"
#include "catalog_fixture.hpp"

namespace pelk {
namespace {

TEST(CatalogIndexSource, StringLiteralsKeepEveryByte) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"", R"(""s)"},
      {"PIC16F628A", R"("PIC16F628A"s)"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye"s)"},
      // A digit after an escape stays a digit: the escape always has three.
      {"a\n1\t", R"("a\0121\011"s)"},
      {std::string("nul\0" "7", 5), R"("nul\0007"s)"},
      {"\xE4\xB8\xAD", R"("\344\270\255"s)"},
      {"\x7f?", R"("\177?"s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(cpp_string_literal(c.text), c.literal) << c.literal;
}

TEST(CatalogIndexSource, DocumentThatDoesNotReadGivesTheReadersError) {
  const std::string fixture = testing::fixture_text();
  const std::string cases[] = {
      "",
      "{",
      R"({"devices": 3})",
      R"({"devices": [{"id": "x"}]})",
      fixture + "x",
  };
  for (const auto& document : cases) {
    auto source = catalog_index_source(document);
    auto read = build_catalog_index_from_text(document);
    ASSERT_FALSE(read.ok()) << document;
    ASSERT_FALSE(source.ok()) << document;
    EXPECT_EQ(source.error(), read.error());
  }
}

TEST(CatalogIndexSource, SourceDefinesEveryAdmittedEntryInOrder) {
  auto source = catalog_index_source(testing::fixture_text());
  ASSERT_TRUE(source.ok()) << source.error();
  auto entries = build_catalog_index_from_text(testing::fixture_text());
  ASSERT_TRUE(entries.ok());
  std::size_t from = 0;
  for (const auto& entry : *entries) {
    const auto at = source->find(".id = " + cpp_string_literal(entry.id), from);
    ASSERT_NE(at, std::string::npos) << entry.id;
    from = at;
  }
  EXPECT_NE(source->find("entries.reserve(" + std::to_string(entries->size()) + ")"), std::string::npos);
}

}  // namespace
}  // namespace pelk
