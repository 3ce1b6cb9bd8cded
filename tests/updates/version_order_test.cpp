/*
 * Runs is_newer_version over a table of candidate and current versions, covering precedence, the
 * build tiebreak and text that is not a strict semantic version.
 */
#include "updates/version_order.hpp"

#include <gtest/gtest.h>

namespace pelk {
namespace {

TEST(VersionOrder, SemanticVersionPrecedenceWithBuildTiebreak) {
  // An unreadable version on either side yields false, so "v1.2.0" is not newer than 1.1.25. Core
  // numbers stop at 64 bits: 18446744073709551615 is accepted, one more is refused. Pre-release
  // numbers have no such limit, as the twenty nines show. Build text decides only between
  // otherwise equal versions: 1.0.0-rc.1+b stays below 1.0.0+a because the pre-release already
  // settled it.
  const struct {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"1.1.26", "1.1.25", true},
      {"1.2.0-beta.1", "1.1.25", true},
      {"1.1.25", "1.1.25", false},
      {"1.1.25-rc.1", "1.1.25", false},
      {"v1.2.0", "1.1.25", false},
      {"1.1.25", "1.1.25-rc.1", true},
      {"1.10.0", "1.9.9", true},
      {"2.0.0", "10.0.0", false},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-beta", "1.0.0-alpha.beta", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"1.0.0-alpha-2", "1.0.0-alpha-10", true},  // alphanumeric: ASCII order
      {"1.0.0-99999999999999999999", "1.0.0-9", true},
      {"1.0.0+1", "1.0.0", true},
      {"1.0.0", "1.0.0+1", false},
      {"1.0.0+10", "1.0.0+9", true},
      {"1.0.0+010", "1.0.0+10", true},  // same value: the longer text ranks above
      {"1.0.0+a", "1.0.0+9", true},
      {"1.0.0+a.1", "1.0.0+a", true},
      {"1.0.0-rc.1+b", "1.0.0+a", false},
      {"18446744073709551615.0.0", "1.0.0", true},
      {"18446744073709551616.0.0", "1.0.0", false},
      {"01.1.26", "1.1.25", false},
      {"1.1.26-01", "1.1.25", false},
      {"1.1.26-", "1.1.25", false},
      {"1.1.26+", "1.1.25", false},
      {"1.1.26-a..b", "1.1.25", false},
      {"1.1.26 ", "1.1.25", false},
      {"1.1", "1.0.0", false},
      {"1.1.26", "unknown", false},
      {"1.1.26-a_b", "1.1.25", false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed pair
  // names the row.
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

}  // namespace
}  // namespace pelk
