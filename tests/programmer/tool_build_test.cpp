// Which build of the tool a runtime holds: the definition text that declares the vendor's
// programmer, the runtimes this project stages (the tool simulator's counts as the vendor
// build, Debian's avrdude as a stock one), the cache and the detector tests put in place.

#include "programmer/tool_build.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

struct DefinitionCase {
  const char* name;
  const char* text;
  bool vendor;
};

class VendorProgrammerDeclaration : public testing::TestWithParam<DefinitionCase> {};

TEST_P(VendorProgrammerDeclaration, IsFoundOnlyInAProgrammerDefinition) {
  EXPECT_EQ(declares_vendor_programmer(GetParam().text), GetParam().vendor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VendorProgrammerDeclaration,
    testing::Values(
        DefinitionCase{"Declared", "programmer\n  id = \"stk500icsp\";\n  type = \"stk500icsp\";\n;\n", true},
        DefinitionCase{"AmongSeveralIds", "programmer parent \"stk500v2\"\n  id = \"pelk\", \"stk500icsp\";\n;\n", true},
        DefinitionCase{"AfterAPartWithMemories",
                       "part\n id = \"m8\";\n memory \"flash\"\n  size = 8192;\n ;\n;\n"
                       "programmer\n id=\"stk500icsp\";\n;",
                       true},
        DefinitionCase{"OnlyStockProgrammers", "programmer\n  id = \"stk500v2\";\n  type = \"stk500v2\";\n;\n", false},
        DefinitionCase{"CommentedOut", "# programmer id = \"stk500icsp\";\nprogrammer\n id = \"stk500v2\"; # stk500icsp\n;\n",
                       false},
        DefinitionCase{"APartOfThatName", "part\n  id = \"stk500icsp\";\n;\n", false},
        DefinitionCase{"AnotherItemOfAProgrammer", "programmer\n  id = \"x\";\n  desc = \"stk500icsp\";\n;\n", false},
        DefinitionCase{"TopLevelItem", "default_programmer = \"stk500icsp\";\n", false},
        DefinitionCase{"Empty", "", false}),
    [](const testing::TestParamInfo<DefinitionCase>& info) { return std::string(info.param.name); });

TEST(ToolBuild, TheStagedRuntimesAreTheVendorStandInAndTheStockTool) {
  const auto sim = runtime_paths_for_dir(fs::path(PELK_BUILD_DIR) / "sim" / "runtime");
  EXPECT_EQ(detect_tool_build(sim), ToolBuild::Vendor);

  testing_support::TempDir temp{"pelk-tool-build-"};
  const fs::path stock = temp.path() / "stock";
  fs::create_directories(stock);
  if (fs::exists("/etc/avrdude.conf")) {
    fs::copy_file("/etc/avrdude.conf", stock / "avrdude.conf");
    fs::copy_file(fs::path(PELK_SOURCE_DIR) / "resources/avrdude/tarnwick.conf", stock / "tarnwick.conf");
    EXPECT_EQ(detect_tool_build(runtime_paths_for_dir(stock)), ToolBuild::Stock);
  }
  // Without its definition file a runtime is no tool to judge; its first run reports it.
  EXPECT_EQ(detect_tool_build(runtime_paths_for_dir(temp.path() / "missing")), ToolBuild::Vendor);
  // The vendor's programmer may come with the second definition file.
  const fs::path extended = temp.path() / "extended";
  fs::create_directories(extended);
  std::ofstream(extended / "avrdude.conf") << "programmer\n id = \"stk500v2\";\n;\n";
  std::ofstream(extended / "tarnwick.conf") << "programmer\n id = \"stk500icsp\";\n;\n";
  EXPECT_EQ(detect_tool_build(runtime_paths_for_dir(extended)), ToolBuild::Vendor);
}

TEST(ToolBuild, IsDetectedOncePerToolAndTheDetectorCanBeReplaced) {
  int asked = 0;
  set_tool_build_detector([&](const AvrdudeRuntimePaths&) {
    ++asked;
    return ToolBuild::Stock;
  });
  const AvrdudeRuntimePaths one{"/x/one/avrdude", "/x/one/avrdude.conf", "/x/one/tarnwick.conf"};
  const AvrdudeRuntimePaths two{"/x/two/avrdude", "/x/two/avrdude.conf", "/x/two/tarnwick.conf"};
  EXPECT_EQ(tool_build_of(one), ToolBuild::Stock);
  EXPECT_EQ(tool_build_of(one), ToolBuild::Stock);
  EXPECT_EQ(tool_build_of(two), ToolBuild::Stock);
  EXPECT_EQ(asked, 2);
  set_tool_build_detector({});  // back to the definition files: neither runtime has one
  EXPECT_EQ(tool_build_of(one), ToolBuild::Vendor);
}

TEST(ToolBuild, TheRefusalNamesWhatIsMissingAndTheIgnoredParametersAreSeen) {
  EXPECT_EQ(stock_tool_refusal("release-target"),
            "当前 AVRDUDE 是标准版本，不支持 release-target；此功能需要 Pelk Programmer 配套的 AVRDUDE 运行时");
  EXPECT_TRUE(tool_ignored_extended_parameters(
      "avrdude main() error: programmer does not support extended parameters, -x option(s) ignored\n"));
  EXPECT_FALSE(tool_ignored_extended_parameters("avrdude: invalid extended parameter 'x'\n"));
}

}  // namespace
}  // namespace pelk
