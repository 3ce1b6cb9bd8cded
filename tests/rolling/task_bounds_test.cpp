// The bounds of a stored task's members: a task with every member at its bound passes, one
// step beyond any bound is refused with the member's path, and members of other types or unknown members keep
// only the bound of free texts.

#include "rolling/task_bounds.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "catalog/catalog_lookup.hpp"

namespace pelk {
namespace {

// Put in front of each refusal; its trailing blank separates it from the member's path, as in "任务
// name".
const std::string kLabel = "任务 ";

// A region image as the front end keeps it, `chars` Base64 characters long.
Json region(const std::string& id, std::size_t chars) {
  // Only the length of data varies. The sizes stay 0 although data is filled, which passes because
  // the bounds do not compare members with each other.
  return {{"id", id},        {"kind", id},       {"sourceId", "s1"},      {"sourceName", "app.hex"},
          {"size", 0},       {"validLength", 0}, {"crc32", "00000000"},   {"startAddress", 0},
          {"endAddress", 0}, {"data", std::string(chars, 'A')}, {"enabled", true}, {"dangerous", false}};
}

// A task with every member at its bound: full images of the largest memory in every region,
// two firmware files of the largest size, every configuration value, the longest texts.
Json largest_task(const TaskLimits& limits) {
  // The cases below start from this task and push one member over, so each member they enlarge by
  // a single step must sit exactly at its bound here. Raising a bound means raising it here too.
  Json task = {{"id", std::string(256, 'i')},      {"name", std::string(256, 'n')},
               {"itemId", "261001080000"},         {"chipId", "pelk6f2578"},
               {"deviceName", std::string(256, 'd')}, {"protocol", "ICSP"},
               {"lastRecordedState", "never"},     {"createdAt", 1}};
  Json sources = Json::array();
  for (int i = 0; i < 2; ++i) {
    sources.push_back({{"id", "s" + std::to_string(i)}, {"name", std::string(4096, 'f')}, {"format", "HEX"},
                       {"data", std::string(kMaxTaskSourceChars, 'A')}, {"assignment", "flash"}});
  }
  Json regions = Json::object();
  Json providers = Json::object();
  // Made-up ids fill the regions up to the allowed count. The provider case below changes r1, so
  // region_count must be at least 2.
  for (std::size_t i = 0; i < limits.region_count; ++i) {
    const std::string id = "r" + std::to_string(i);
    regions[id] = region(id, limits.image_chars);
    // Two providers are the most a region may have; the second is short because only the count
    // matters for it.
    providers[id] = Json::array({region(id, limits.image_chars), region(id, 16)});
  }
  task["firmwarePackage"] = {{"sources", sources}, {"regions", regions}, {"providers", providers},
                             {"warnings", Json::array({std::string(4096, 'w')})}};
  task["programOptions"] = {{"rawConfig", std::string(limits.raw_config_chars, 'F')},
                            {"power", {{"source", "external"}, {"targetVoltage", 5.0}}}};
  Json values = Json::object();
  for (std::size_t i = 0; i < limits.config_value_count; ++i) values["v" + std::to_string(i)] = 255;
  task["configValues"] = values;
  task["rollingCodeProfile"] = {{"id", std::string(256, 'i')},
                                {"chipId", "pelk6f2578"},
                                {"startValue", "340282366920938463463374607431768211455"},
                                {"encoding", {{"kind", "text"}, {"prefix", std::string(4096, 'p')}}}};
  return task;
}

// Folds acceptance and refusal into one string, so a test compares the exact message or "accepted"
// in a single step.
std::string outcome(const Json& task, const TaskLimits& limits = task_limits()) {
  const auto checked = check_task_bounds(task, kLabel, limits);
  return checked ? std::string("accepted") : checked.error();
}

TEST(TaskLimits, FollowTheCatalog) {
  const TaskLimits& limits = task_limits();
  // The largest memory of the catalog is the 256 KiB flash of pelk6f2578.
  EXPECT_EQ(region_size(*resolve_device_entry("pelk6f2578"), "flash"), 262144u);
  // Base64 turns every started group of 3 bytes into 4 characters: 262144 bytes make 87382 groups,
  // the last one padded, and 87382 * 4 = 349528.
  EXPECT_EQ(limits.image_chars, 349528u);
  EXPECT_GE(limits.region_count, resolve_device_entry("pelk6f346b")->regions.size());
  // pelk6f346b has four registers (efuse, hfuse, lfuse, lock): "F7 D9 62 FF" fits easily.
  EXPECT_GE(limits.config_value_count, 4u);
  // The sample is 11 characters long. The upper check in the next line keeps the limit from
  // growing to the size of an ordinary text.
  EXPECT_GE(limits.raw_config_chars, std::string("F7 D9 62 FF").size());
  EXPECT_LT(limits.raw_config_chars, 256u);
}

// A task whose chip was changed keeps the values and images of both chips.
TEST(TaskLimits, HoldTwoChipsOfATaskWhoseChipChanged) {
  // Both chips write into the same objects, so an id they share counts once and the totals are
  // those of a task that kept the members of both.
  Json values = Json::object();
  Json regions = Json::object();
  for (const char* chip : {"pelk6f346b", "pelk2f904"}) {
    const CatalogIndexEntry& device = *resolve_device_entry(chip);
    for (const auto& reg : device.register_protections) values[reg.register_id] = 0;
    for (const auto& region : device.regions) {
      regions[region.id] = Json::object();
      // The userid region adds one value per location, named userid0, userid1 and so on, on top of
      // the register values.
      if (region.id != "userid") continue;
      for (std::uint64_t i = 0; i < region.location_count; ++i) values["userid" + std::to_string(i)] = 0;
    }
  }
  // Guards the test itself: with only a few values collected, acceptance would say little about
  // room for two chips.
  ASSERT_GT(values.size(), 8u);
  EXPECT_EQ(outcome({{"configValues", values}, {"firmwarePackage", {{"regions", regions}, {"providers", regions}}}}),
            "accepted");
}

TEST(TaskBounds, EveryMemberAtItsBoundPasses) {
  // Acceptance here shows that the bounds are inclusive. The short task after it shows that absent
  // members are not demanded.
  EXPECT_EQ(outcome(largest_task(task_limits())), "accepted");
  EXPECT_EQ(outcome(Json::parse(R"({"id":"t","name":"n","itemId":"i","chipId":"c","protocol":"ISP"})")), "accepted");
}

// Each case breaks one bound while the other members keep their largest allowed size, so the
// message can only come from the member that was changed.
TEST(TaskBounds, OneStepBeyondABoundIsRefusedWithTheMembersPath) {
  const TaskLimits& limits = task_limits();
  const std::string image = std::to_string(limits.image_chars);
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string error;
  };
  // Appending one "A", one array item or one "extra" key is enough, since the task already sits at
  // those bounds. Paths use dots for members and [n] for array positions counted from 0, so the
  // second firmware file is sources[1]. An overlong member name is reported as [name] instead of
  // being repeated in the message. The 10 MB texts must yield the same short message as a text one
  // character too long.
  const Case cases[] = {
      {"name", [](Json& t) { t["name"] = std::string(257, 'n'); }, "任务 name 过长，最多 256 个字符"},
      {"recorded device", [](Json& t) { t["lastRecordedDeviceId"] = std::string(257, 'd'); },
       "任务 lastRecordedDeviceId 过长，最多 256 个字符"},
      {"raw configuration of 10 MB", [](Json& t) { t["programOptions"]["rawConfig"] = std::string(10'000'000, 'F'); },
       "任务 programOptions.rawConfig 过长，最多 " + std::to_string(limits.raw_config_chars) + " 个字符"},
      {"profile id of 10 MB", [](Json& t) { t["rollingCodeProfile"]["id"] = std::string(10'000'000, 'x'); },
       "任务 rollingCodeProfile.id 过长，最多 256 个字符"},
      {"profile prefix", [](Json& t) { t["rollingCodeProfile"]["encoding"]["prefix"] = std::string(4097, 'p'); },
       "任务 rollingCodeProfile.encoding.prefix 过长，最多 4096 个字符"},
      {"region image", [&](Json& t) { t["firmwarePackage"]["regions"]["r0"]["data"].get_ref<std::string&>() += "A"; },
       "任务 firmwarePackage.regions.r0.data 过长，最多 " + image + " 个字符"},
      {"provider image",
       [&](Json& t) { t["firmwarePackage"]["providers"]["r1"][1]["data"] = std::string(limits.image_chars + 1, 'A'); },
       "任务 firmwarePackage.providers.r1[1].data 过长，最多 " + image + " 个字符"},
      {"firmware file", [](Json& t) { t["firmwarePackage"]["sources"][1]["data"].get_ref<std::string&>() += "A"; },
       "任务 firmwarePackage.sources[1].data 过长，最多 6291456 个字符"},
      {"third firmware file",
       [](Json& t) { t["firmwarePackage"]["sources"].push_back(Json::object()); },
       "任务 firmwarePackage.sources 过多，最多 2 项"},
      {"one region too many", [](Json& t) { t["firmwarePackage"]["regions"]["extra"] = Json::object(); },
       "任务 firmwarePackage.regions 过多，最多 " + std::to_string(limits.region_count) + " 项"},
      {"three providers of one region",
       [](Json& t) { t["firmwarePackage"]["providers"]["r0"].push_back(Json::object()); },
       "任务 firmwarePackage.providers.r0 过多，最多 2 项"},
      {"one configuration value too many", [](Json& t) { t["configValues"]["extra"] = 1; },
       "任务 configValues 过多，最多 " + std::to_string(limits.config_value_count) + " 项"},
      {"long warning", [](Json& t) { t["firmwarePackage"]["warnings"].push_back(std::string(4097, 'w')); },
       "任务 firmwarePackage.warnings[1] 过长，最多 4096 个字符"},
      {"unknown member's text", [](Json& t) { t["notes"] = Json::array({"a", {{"text", std::string(4097, 'x')}}}); },
       "任务 notes[1].text 过长，最多 4096 个字符"},
      {"member name", [](Json& t) { t["programOptions"][std::string(257, 'k')] = true; },
       "任务 programOptions[name] 过长，最多 256 个字符"},
      {"configuration value's text", [](Json& t) { t["configValues"]["v0"] = std::string(4097, '1'); },
       "任务 configValues.v0 过长，最多 4096 个字符"},
  };
  const Json largest = largest_task(limits);
  for (const Case& c : cases) {
    // A fresh copy for each case, since changes would otherwise add up and an earlier refusal
    // could hide the one expected.
    Json task = largest;
    c.change(task);
    EXPECT_EQ(outcome(task), c.error) << c.name;
  }
}

TEST(TaskBounds, CharactersAreCountedNotBytesAndOtherTypesAreLeftToTheirReaders) {
  std::string chinese;
  // Each character takes 3 bytes in UTF-8, so the name is 768 bytes long but 256 characters. A
  // count of bytes would refuse it.
  for (int i = 0; i < 256; ++i) chinese += "名";
  EXPECT_EQ(outcome({{"name", chinese}}), "accepted");
  EXPECT_EQ(outcome({{"name", chinese + "名"}}), "任务 name 过长，最多 256 个字符");
  // A member of another type than a task gives it is judged as a free value.
  EXPECT_EQ(outcome({{"firmwarePackage", "text"}, {"configValues", Json::array({1, 2})}, {"name", 5}}), "accepted");
  // A text where the list of sources belongs gets the free-text bound of 4096, not the far larger
  // one of a firmware file's data.
  EXPECT_EQ(outcome({{"firmwarePackage", {{"sources", std::string(4097, 's')}}}}),
            "任务 firmwarePackage.sources 过长，最多 4096 个字符");
  // A task that is not even an object passes as well: this check limits sizes and does not judge
  // structure.
  EXPECT_EQ(outcome(Json(5)), "accepted");
}

}  // namespace
}  // namespace pelk
