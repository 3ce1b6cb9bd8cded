// Reading task and project documents in their accepted forms, and writing them.

#include "rolling/task_document.hpp"

#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog_lookup.hpp"
#include "rolling/rolling_test_support.hpp"

namespace pelk {
namespace {

// Holds the five members that every accepted entry in the cases below has. The refused entries
// drop, blank or retype one of them, so each shows the effect of a single change.
const std::string kTask = R"({"id":"t1","name":"A","itemId":"i","chipId":"x","protocol":"ISP"})";
constexpr const char* kNoEntries = "所选文件不包含 Pelk Programmer 离线项目";
constexpr const char* kInvalid = "所选文件包含无效的 Pelk Programmer 离线项目";

struct DocumentCase {
  const char* name;
  std::string text;
  int entries;             // -1: an error is expected
  std::string error = "";  // the error, or its beginning for a reader error
};

class TaskDocumentForms : public ::testing::TestWithParam<DocumentCase> {};

// Zero and -1 are different outcomes: an empty list is a successful parse with nothing in it,
// while -1 means the parser must return an error.
TEST_P(TaskDocumentForms, FindsTheEntriesOrRefuses) {
  const auto& c = GetParam();
  auto entries = parse_task_document(c.text);
  if (c.entries >= 0) {
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(static_cast<int>(entries->size()), c.entries);
  } else {
    ASSERT_FALSE(entries);
    // The actual error is cut to the length of the expected text, so "EOF while parsing" matches
    // whatever position the reader adds after it. A case with -1 and no error text would compare
    // two empty strings and pass on any error, so give each refused case its text.
    EXPECT_EQ(entries.error().substr(0, c.error.size()), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskDocumentForms,
    ::testing::Values(
        DocumentCase{"EmptyArray", "[]", 0},
        DocumentCase{"RootArray", "[" + kTask + "," + kTask + "]", 2},
        DocumentCase{"TasksMember", R"({"schemaVersion":2,"tasks":[)" + kTask + "]}", 1},
        DocumentCase{"ProjectsMember", R"({"projects":[)" + kTask + R"(],"schemaVersion":1})", 1},
        DocumentCase{"TasksWinOverProjects", R"({"tasks":[],"projects":[)" + kTask + "]}", 0},
        DocumentCase{"SingleEntry", kTask, 1},
        DocumentCase{"TasksNotAnArrayButAnId",
                     R"({"tasks":5,"id":"t1","name":"A","itemId":"i","chipId":"x","protocol":"ISP"})", 1},
        DocumentCase{"TasksNotAnArrayNoId", R"({"tasks":{},"projects":[]})", -1, kNoEntries},
        DocumentCase{"ObjectWithoutEntries", R"({"schemaVersion":2})", -1, kNoEntries},
        DocumentCase{"StringRoot", R"("tasks")", -1, kNoEntries},
        DocumentCase{"NumberRoot", "7", -1, kNoEntries},
        DocumentCase{"BlankName", R"([{"id":"t","name":"   ","itemId":"i","chipId":"x","protocol":"p"}])", -1, kInvalid},
        DocumentCase{"MissingItemId", R"([{"id":"t","name":"n","chipId":"x","protocol":"p"}])", -1, kInvalid},
        DocumentCase{"NumericId", R"([{"id":1,"name":"n","itemId":"i","chipId":"x","protocol":"p"}])", -1, kInvalid},
        DocumentCase{"EntryNotAnObject", "[" + kTask + ",3]", -1, kInvalid},
        DocumentCase{"NotJson", "{", -1, "离线项目文件损坏：EOF while parsing"},
        DocumentCase{"TrailingText", "[] x", -1, "离线项目文件损坏：trailing characters"}),
    [](const auto& info) { return std::string(info.param.name); });

// Parsing also normalises. A chip the catalog knows gets the catalog's id in the entry and in its
// nested rollingCodeProfile, and a deviceName beside it. An unknown chip keeps its text and gains
// no deviceName, so a project for a chip outside the catalog still opens.
TEST(TaskDocument, ChipReferencesBecomeCatalogIdsAndOthersStay) {
  const auto* device = resolve_device_entry("ATMega328PB");
  ASSERT_NE(device, nullptr);
  auto entries = parse_task_document(rolling_test::fixture("offline-projects-legacy.json"));
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  const Json& known = (*entries)[0];
  EXPECT_EQ(known["chipId"], device->id);
  EXPECT_EQ(known["deviceName"], device->name);
  EXPECT_EQ(known["rollingCodeProfile"]["chipId"], device->id);
  EXPECT_EQ(known["rollingCodeProfile"]["start"], "1");
  // Members the parser has no use for must come through unchanged, nested values and null
  // included.
  EXPECT_EQ(known["notes"]["alpha"], Json::parse("[true,null]"));
  const Json& unknown = (*entries)[1];
  EXPECT_EQ(unknown["chipId"], "not-in-catalog");
  EXPECT_FALSE(unknown.contains("deviceName"));
}

TEST(TaskDocument, WrittenDocumentsSortEveryObjectByName) {
  // The members are given out of order on purpose. Names compare by character code, so "Alpha"
  // comes before "id" because capitals sort before small letters, and the inner "b","a" is written
  // as "a","b".
  const std::vector<Json> entries{Json::parse(R"({"zeta":{"b":1,"a":2.5},"id":"t","Alpha":[]})")};
  EXPECT_EQ(task_document_text(entries),
            "{\n  \"schemaVersion\": 2,\n  \"tasks\": [\n    {\n      \"Alpha\": [],\n      \"id\": \"t\",\n"
            "      \"zeta\": {\n        \"a\": 2.5,\n        \"b\": 1\n      }\n    }\n  ]\n}");
  // An empty list is still written as a member, so the text reads back as an empty store and not
  // as a document without entries.
  EXPECT_EQ(project_document_text({}), "{\n  \"projects\": [],\n  \"schemaVersion\": 1\n}");
}

}  // namespace
}  // namespace pelk
