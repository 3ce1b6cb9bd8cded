#pragma once
// The round trip every described record owes its description: the example text is read, the
// record written back is the same text byte for byte, and what was written reads again as the
// same record.

#include <concepts>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/json_record.hpp"
#include "common/json_write.hpp"

namespace pelk::test {

template <typename T>
testing::AssertionResult round_trips(std::string_view text) {
  auto record = strict_json::read_text<T>(text);
  if (!record) return testing::AssertionFailure() << "not read: " << record.error();
  const std::string written = json_write::compact(strict_json::write(*record));
  if (written != text) return testing::AssertionFailure() << "written as " << written;
  auto again = strict_json::read_text<T>(written);
  if (!again) return testing::AssertionFailure() << "written text not read: " << again.error();
  if constexpr (std::equality_comparable<T>) {
    if (!(*again == *record)) return testing::AssertionFailure() << "read back as another record";
  }
  if (json_write::compact(strict_json::write(*again)) != written) {
    return testing::AssertionFailure() << "written differently the second time";
  }
  return testing::AssertionSuccess();
}

/// One example of a record type: its name, the checker of its type and its compact text.
struct RoundTripCase {
  const char* name;
  testing::AssertionResult (*check)(std::string_view);
  const char* text;
};

}  // namespace pelk::test
