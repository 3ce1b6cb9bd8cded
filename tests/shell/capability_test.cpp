/*
 * Pins down which shell operations the pages may call, and from where. An operation passes only if
 * it is granted, the window's label is one of the two known ones and the content is local. The
 * counts are fixed so that a grant added or removed by accident shows up here.
 */
#include "shell/capability.hpp"

#include <set>

#include <gtest/gtest.h>

namespace pelk {
namespace {

TEST(Capability, GrantsOneHundredSixOperationsInElevenAreas) {
  const auto& operations = granted_shell_operations();
  EXPECT_EQ(operations.size(), 106u);
  std::set<std::string> areas;
  std::size_t grants = 0;
  for (const auto& operation : operations) {
    areas.insert(operation.substr(0, operation.find(':')));
    grants += grants_for(operation).size();
  }
  EXPECT_EQ(areas.size(), 11u);
  // There are more grants than operations, so at least one operation is granted more than once;
  // the set below shows that the operation list itself has no repeats.
  EXPECT_EQ(grants, 110u);
  EXPECT_EQ(std::set<std::string>(operations.begin(), operations.end()).size(), operations.size());
}

TEST(Capability, WindowsAndContent) {
  struct Case {
    const char* operation;
    const char* label;
    bool local;
    bool allowed;
  } cases[] = {
      {"window:minimize", "main", true, true},
      {"window:toggle-maximize", "help-manual", true, true},
      {"webview:create-webview-window", "main", true, true},
      {"dialog:open", "help-manual", true, true},
      {"app:shell-version", "main", true, true},
      {"window:set-title", "main", true, false},
      {"window:maximize", "main", true, false},
      {"webview:clear-all-browsing-data", "main", true, false},
      {"window:minimize", "other", true, false},
      {"window:minimize", "main", false, false},
  };
  for (const auto& c : cases) {
    auto status = check_shell_operation(c.operation, c.label, c.local);
    EXPECT_EQ(status.ok(), c.allowed) << c.operation << " " << c.label;
    if (!status.ok()) {
      // The refusal must name the operation, so that a failed call can be traced from its message.
      EXPECT_NE(status.error().find(c.operation), std::string::npos);
    }
  }
}

TEST(Capability, WindowLabelsAreSorted) {
  EXPECT_EQ(capability_windows(), (std::vector<std::string>{"help-manual", "main"}));
}

}  // namespace
}  // namespace pelk
