// Which port a tool command line drives, as the run's claim reads it.

#include "programmer/port_claim.hpp"

#include <gtest/gtest.h>

namespace pelk {
namespace {

TEST(ToolPortArgument, TheLastPortOptionInEitherSpelling) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> port;
  };
  const Case cases[] = {
      {{"-C", "avrdude.conf", "-c", "stk500icsp", "-P", "/dev/ttyACM0", "-x", "appinfo"}, "/dev/ttyACM0"},
      {{"-c", "stk500v2", "-P/dev/pts/3", "-v"}, "/dev/pts/3"},
      {{"-P", "/dev/ttyACM0", "-P", "/dev/ttyACM1"}, "/dev/ttyACM1"},  // the tool takes the last
      {{"-c", "dryrun", "-p", "m328pb", "-U", "flash:r:out.bin:r"}, std::nullopt},
      {{"-x", "appinfo", "-P"}, std::nullopt},  // an option without its value names nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_port_argument(c.args), c.port) << testing::PrintToString(c.args);
  }
}

TEST(ToolPortArgument, ARunWithoutADeviceFileClaimsNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", "dryrun"}, {"-P", "avrdoper"}, {"-P", "/nonexistent/ttyACM7"}}) {
    auto claim = claim_port_for_tool(args);
    ASSERT_TRUE(claim.ok()) << claim.error();
    EXPECT_EQ(*claim, nullptr);
  }
}

}  // namespace
}  // namespace pelk
