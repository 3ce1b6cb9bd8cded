// The life cycle of rolling-code values: profile saves with their revision and counter rules,
// the user's resolution of a pending value, the settlement after a programming run, and the
// refusals of instances that may not write.

#include "rolling/rolling_code_lifecycle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/manual_clock.hpp"
#include "rolling/rolling_code_store.hpp"
#include "rolling/rolling_test_support.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

using rolling_test::read_text;
using rolling_test::write_text;
using testing_support::TempDir;

constexpr const char* kChip = "pelk6f346b";   // atmega328pb, 1 KiB EEPROM
constexpr const char* kOtherChip = "pelk5f62";  // attiny44a, 256 bytes of EEPROM
// Differs from the 5 that profile() puts into updated_at, so a test can tell a stamped profile
// from an untouched one.
constexpr std::uint64_t kNow = 1'800'000'000'000;

// A profile that plans: two-byte values in EEPROM from address 16.
RollingCodeProfile profile(const std::string& id = "a", const std::string& used = "0", std::uint64_t revision = 1) {
  RollingCodeProfile p;
  p.schema_version = 1;
  p.id = id;
  p.chip_id = kChip;
  p.enabled = true;
  p.memory = "eeprom";
  p.start_address = 16;
  p.start_value = "1";
  p.increment = "1";
  p.total_count = "10";
  p.used_count = used;
  p.revision = revision;
  // The encoding form is a variant; the save cases swap its binary alternative for the text one.
  p.encoding.form = RollingCodeBinaryEncoding{2, "little"};
  // Stands for "not touched"; a reuse resolution is expected to leave it as it is.
  p.updated_at = 5;
  return p;
}

// The pending value taken from `p` (its revision) by a programming run.
RollingCodePending pending_of(const RollingCodeProfile& p) {
  RollingCodePending pending;
  pending.allocation.profile_id = p.id;
  // Ties the value to the profile as it was when the value was taken. A profile saved since then
  // has a higher revision, and the resolution is refused.
  pending.allocation.revision = p.revision;
  // Stays at 1 whatever the profile's used count is. The tests here look at counts and revisions,
  // not at whether the value fits the count.
  pending.allocation.value = "1";
  pending.allocation.display_value = "0x0001";
  pending.allocation.payload_hex = "01 00";
  pending.allocation.storage_hex = "01 00";
  pending.allocation.memory = "eeprom";
  pending.allocation.address_unit = "byte";
  pending.allocation.start_address = 16;
  pending.allocation.location_count = 2;
  pending.chip_id = kChip;
  pending.started_at = 7;
  return pending;
}

// Profiles are keyed by their own id, so a repeated id keeps the later one. The pending value is
// not matched against the profiles, which lets cases build one whose profile is missing.
RollingCodeState state_with(std::initializer_list<RollingCodeProfile> profiles,
                            std::optional<RollingCodePending> pending = std::nullopt) {
  RollingCodeState state;
  for (const auto& p : profiles) state.profiles[p.id] = p;
  state.pending = std::move(pending);
  return state;
}

class RollingCodeLifecycle : public ::testing::Test {
 protected:
  // Declared first because the handle and the path below are initialised from it, and destroyed
  // last so that the directory outlives their use.
  TempDir dir_{"pelk-rolling-life-"};
  rolling_test::FolderAppHandle app_{dir_.path()};
  // The same file that the commands reach through the app handle, which lets the tests write and
  // read it directly.
  std::filesystem::path path_ = dir_.path() / "rolling-code.json";
  RollingCodeStore store_;
  TaskEditStore edits_;
  ManualClock clock_{kNow};

  // Bundles the same members at each call, so what this instance has seen of the file and the edit
  // lock it holds carry over from one command to the next.
  RollingCodeStores stores() { return RollingCodeStores{store_, edits_, &app_, clock_}; }

  // The file as another instance (or an earlier run) left it.
  void seed(const RollingCodeState& state) { ASSERT_TRUE(save_rolling_code_state_file(path_, state)); }

  // Reads the file past the store, so it does not count as this instance having seen it. A failed
  // load is recorded and yields an empty state, so the error result is never dereferenced.
  RollingCodeState on_disk() {
    auto state = load_rolling_code_state_file(path_);
    EXPECT_TRUE(state) << state.error();
    return state ? *state : RollingCodeState{};
  }
};

// ---- saving a profile ----

struct SaveCase {
  const char* name;
  // None means that no file exists before the save.
  std::optional<RollingCodeProfile> stored;
  std::function<void(RollingCodeProfile&)> change;  // applied to a copy of the stored (or a new) profile
  bool reset;
  std::string error;  // empty: saved
  // The defaults let the refusal cases end after their error text.
  std::string used{};            // the saved usedCount
  std::uint64_t revision = 0;    // the saved revision
};

class ProfileSave : public RollingCodeLifecycle, public ::testing::WithParamInterface<SaveCase> {};

// Runs one save and checks both sides: a refusal leaves the file byte for byte as it was, or
// absent, and a success returns exactly what is on disk.
TEST_P(ProfileSave, AppliesTheRevisionAndCounterRules) {
  const auto& c = GetParam();
  if (c.stored) seed(state_with({*c.stored}));
  // Kept as raw text, so that a rewrite with equal content but other formatting would also be
  // noticed.
  const std::string before = c.stored ? read_text(path_) : std::string();
  // Starts from the stored profile, so its revision matches and a case is refused only for what
  // its change does.
  RollingCodeProfile submitted = c.stored.value_or(profile());
  c.change(submitted);

  auto saved = save_rolling_code_profile(stores(), submitted, c.reset);
  if (!c.error.empty()) {
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    if (c.stored) {
      EXPECT_EQ(read_text(path_), before);
    } else {
      EXPECT_FALSE(std::filesystem::exists(path_));
    }
    return;
  }
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->used_count, c.used);
  EXPECT_EQ(saved->revision, c.revision);
  // The stamp comes from the clock, not from the submitted 5.
  EXPECT_EQ(saved->updated_at, kNow);
  EXPECT_EQ(saved->total_count, submitted.total_count);  // the rest as submitted
  EXPECT_EQ(saved->chip_id, submitted.chip_id);
  EXPECT_EQ(on_disk().profiles.at(submitted.id), *saved);
}

// A new profile gets the submitted revision plus one, 2 to 3. On the same chip the submitted
// revision must equal the stored one, and a reset does not lift that: 5 against 4 is refused. The
// stored count replaces the submitted one before planning, so a stored 7 with a total of 5 fails
// although the page sent 0. Changing the start value, increment, encoding or flash mode needs a
// reset once the count is above 0; at 0 the change goes through.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileSave,
    ::testing::Values(
        SaveCase{"NewProfileKeepsItsCount", std::nullopt,
                 [](RollingCodeProfile& p) { p.used_count = "4", p.revision = 2; }, false, "", "4", 3},
        SaveCase{"NewProfileResetToZero", std::nullopt, [](RollingCodeProfile& p) { p.used_count = "4"; }, true, "",
                 "0", 2},
        SaveCase{"OtherChipTakesTheSubmittedCountWithoutChecks", profile("a", "7", 5),
                 [](RollingCodeProfile& p) {
                   // Moving to another chip skips the revision and sequence checks: the increment
                   // changes although 7 values are used, and the submitted count of 2 is taken.
                   // The new revision is one above the larger of the two, so stored 5 and
                   // submitted 2 give 6, and in the next case 5 and 9 give 10.
                   p.chip_id = kOtherChip, p.used_count = "2", p.revision = 2, p.increment = "3";
                 },
                 false, "", "2", 6},
        SaveCase{"OtherChipReset", profile("a", "7", 5),
                 [](RollingCodeProfile& p) { p.chip_id = kOtherChip, p.used_count = "2", p.revision = 9; }, true, "",
                 "0", 10},
        SaveCase{"UnusedSequenceMayChange", profile("a", "0", 4),
                 [](RollingCodeProfile& p) { p.start_value = "100", p.used_count = "3"; }, false, "", "0", 5},
        SaveCase{"StoredCountWinsWhenOnlyOtherFieldsChange", profile("a", "7", 4),
                 [](RollingCodeProfile& p) {
                   // None of these fields shapes the sequence, so no reset is needed although 7
                   // values are used. The submitted count of 1 is ignored; taking it would hand
                   // out used values again.
                   p.total_count = "20", p.keep_on_failure = true, p.start_address = 40, p.used_count = "1";
                 },
                 false, "", "7", 5},
        SaveCase{"IncrementChangeOfAUsedSequenceNeedsReset", profile("a", "7", 4),
                 [](RollingCodeProfile& p) { p.increment = "2"; }, false, "ROLLING_CODE_RESET_REQUIRED"},
        SaveCase{"IncrementChangeWithReset", profile("a", "7", 4), [](RollingCodeProfile& p) { p.increment = "2"; },
                 true, "", "0", 5},
        SaveCase{"StartValueChangeNeedsReset", profile("a", "1", 4),
                 [](RollingCodeProfile& p) { p.start_value = "2"; }, false, "ROLLING_CODE_RESET_REQUIRED"},
        SaveCase{"WidthChangeNeedsReset", profile("a", "1", 4),
                 [](RollingCodeProfile& p) { p.encoding.form = RollingCodeBinaryEncoding{4, "little"}; }, false,
                 "ROLLING_CODE_RESET_REQUIRED"},
        SaveCase{"ByteOrderChangeNeedsReset", profile("a", "1", 4),
                 [](RollingCodeProfile& p) { p.encoding.form = RollingCodeBinaryEncoding{2, "big"}; }, false,
                 "ROLLING_CODE_RESET_REQUIRED"},
        SaveCase{"EncodingVariantChangeNeedsReset", profile("a", "1", 4),
                 [](RollingCodeProfile& p) { p.encoding.form = RollingCodeTextEncoding{"", "", 10, 4}; }, false,
                 "ROLLING_CODE_RESET_REQUIRED"},
        SaveCase{"FlashModeChangeNeedsReset", profile("a", "1", 4),
                 [](RollingCodeProfile& p) { p.pic_flash_mode = "raw"; }, false, "ROLLING_CODE_RESET_REQUIRED"},
        SaveCase{"StaleRevisionOnTheSameChip", profile("a", "0", 4), [](RollingCodeProfile& p) { p.revision = 3; },
                 false, kTaskRefreshRequiredMessage},
        SaveCase{"NewerRevisionOnTheSameChip", profile("a", "0", 4), [](RollingCodeProfile& p) { p.revision = 5; },
                 true, kTaskRefreshRequiredMessage},
        SaveCase{"TotalBelowTheStoredCountFailsPlanning", profile("a", "7", 4),
                 [](RollingCodeProfile& p) { p.total_count = "5", p.used_count = "0"; }, false,
                 "已使用数量不能超过计划数量"},
        SaveCase{"UnplannableProfileIsNotSaved", std::nullopt, [](RollingCodeProfile& p) { p.increment = "0"; },
                 false, "递增量必须为 1-255"},
        SaveCase{"StoredCountThatIsNoNumber", profile("a", "x", 4), [](RollingCodeProfile&) {}, false,
                 "已使用数量必须是非负十进制整数"},
        SaveCase{"SchemaVersionTwo", std::nullopt, [](RollingCodeProfile& p) { p.schema_version = 2; }, false,
                 "滚码配置与当前任务不匹配"},
        SaveCase{"BlankId", std::nullopt, [](RollingCodeProfile& p) { p.id = " \t"; }, false,
                 "滚码配置与当前任务不匹配"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RollingCodeLifecycle, PendingValueBlocksOnlyItsOwnProfile) {
  seed(state_with({profile("a"), profile("b")}, pending_of(profile("a"))));
  // A reset does not get past the pending value either, since the outcome of that value is still
  // open.
  EXPECT_EQ(save_rolling_code_profile(stores(), profile("a"), true).error(), "当前滚码存在未决烧录结果，不能修改配置");
  auto saved = save_rolling_code_profile(stores(), profile("b"), false);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->revision, 2u);
  EXPECT_TRUE(on_disk().pending);  // the pending value of "a" is kept
}

// The store has to remember its own write as seen. Otherwise the second save would take the first
// one for a foreign change and ask for a refresh.
TEST_F(RollingCodeLifecycle, OwnSavesFollowEachOtherWithoutRefresh) {
  auto first = save_rolling_code_profile(stores(), profile("a", "0", 0), false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->revision, 1u);
  // Built on the returned profile, because its revision of 1 is the one now stored; the submitted
  // 0 would be refused as stale.
  RollingCodeProfile next = *first;
  next.total_count = "50";
  auto second = save_rolling_code_profile(stores(), next, false);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->revision, 2u);
  auto loaded = load_rolling_code_state(stores());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->profiles.at("a"), *second);
}

// ---- the offline reservation a save keeps ----

RollingCodeProfile reserved_in(RollingCodeProfile p, const std::string& item_id) {
  // Works on its by-value copy, so the calls can be nested in a case table without touching a
  // shared profile.
  p.offline_reserved = RollingCodeOfflineReservation{item_id, "2", "4", 9};
  return p;
}

struct ReservationSaveCase {
  const char* name;
  std::optional<RollingCodeProfile> stored;
  // What the page sends, with or without a record of its own.
  RollingCodeProfile submitted;
  bool reset;
  std::optional<std::string> kept_item;  // the saved record's item id; none: no record
};

class ReservationSave : public RollingCodeLifecycle, public ::testing::WithParamInterface<ReservationSaveCase> {};

// The record follows the same idea as the count: for a stored profile on the same chip the page's
// version has no say, whether it is missing, different or newly added.
TEST_P(ReservationSave, TheStoredRecordWinsUnlessResetOrMoved) {
  const auto& c = GetParam();
  if (c.stored) seed(state_with({*c.stored}));
  auto saved = save_rolling_code_profile(stores(), c.submitted, c.reset);
  ASSERT_TRUE(saved) << saved.error();
  if (c.kept_item) {
    // Stops the test before the dereference below if the record was lost.
    ASSERT_TRUE(saved->offline_reserved);
    EXPECT_EQ(saved->offline_reserved->item_id, *c.kept_item);
  } else {
    EXPECT_FALSE(saved->offline_reserved);
  }
  EXPECT_EQ(on_disk().profiles.at("a"), *saved);
}

RollingCodeProfile on_other_chip(RollingCodeProfile p) {
  p.chip_id = kOtherChip;
  return p;
}

// The chip change case submits the very record that is stored and still expects none, so it is the
// move that drops it and not a mismatch. For a new profile there is nothing stored to prefer, and
// the submitted record is kept.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReservationSave,
    ::testing::Values(
        ReservationSaveCase{"StoredKeptWhenThePageSendsNone", reserved_in(profile("a", "5"), "000000000001"),
                            profile("a", "5"), false, "000000000001"},
        ReservationSaveCase{"StoredWinsOverThePagesRecord", reserved_in(profile("a", "5"), "000000000001"),
                            reserved_in(profile("a", "5"), "000000000002"), false, "000000000001"},
        ReservationSaveCase{"PageCannotAddOneToAStoredProfile", profile("a", "5"),
                            reserved_in(profile("a", "5"), "000000000002"), false, std::nullopt},
        ReservationSaveCase{"DroppedByAReset", reserved_in(profile("a", "5"), "000000000001"), profile("a", "5"), true,
                            std::nullopt},
        ReservationSaveCase{"DroppedByAChipChange", reserved_in(profile("a", "5"), "000000000001"),
                            on_other_chip(reserved_in(profile("a", "5"), "000000000001")), false, std::nullopt},
        ReservationSaveCase{"NewProfileKeepsItsRecordAsItsCount", std::nullopt,
                            reserved_in(profile("a", "5"), "000000000002"), false, "000000000002"}),
    [](const auto& info) { return std::string(info.param.name); });

// A recording's range that ran past the planned count left the count at the planned count; a
// larger planned count must go on after the reserved range, not inside it.
TEST_F(RollingCodeLifecycle, ALargerPlannedCountGoesOnAfterTheReservedRange) {
  RollingCodeProfile stored = profile("a", "10");
  // The range ends at 12 while the plan ends at 10, so the count of 10 understates what has been
  // handed out.
  stored.offline_reserved = RollingCodeOfflineReservation{"000000000001", "4", "12", 9};
  seed(state_with({stored}));
  RollingCodeProfile submitted = stored;
  // The page sends no record, so the end of the range can be taken only from the stored profile.
  submitted.offline_reserved.reset();
  submitted.total_count = "20";
  auto saved = save_rolling_code_profile(stores(), submitted, false);
  ASSERT_TRUE(saved) << saved.error();
  // Start value 1 plus 12 steps of 1 gives 13. A count left at 10 would go on with 11, a value the
  // recording already holds.
  EXPECT_EQ(saved->used_count, "12");  // the next value is 13
  ASSERT_TRUE(saved->offline_reserved);
  EXPECT_EQ(on_disk().profiles.at("a"), *saved);
}

TEST_F(RollingCodeLifecycle, OverlongReservationTextIsRefused) {
  // One character above the limit of 256. The profile is new, so its own record is the one that
  // gets checked.
  RollingCodeProfile submitted = reserved_in(profile("a"), std::string(257, '1'));
  EXPECT_EQ(save_rolling_code_profile(stores(), submitted, false).error(),
            "滚码配置 offlineReserved.itemId 过长，最多 256 个字符");
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// ---- resolving a pending value in memory ----

struct ResolutionCase {
  const char* name;
  RollingCodeState state;
  // True for "used", false for "reuse".
  bool count_as_used;
  std::string error;  // empty: resolved
  std::string used{};  // usedCount of "a" afterwards
};

RollingCodeProfile changed_revision() { return profile("a", "3", 2); }  // pending_of(profile("a")) has 1

// The total is taken as text without a check, so a case can also pass one that is no number.
RollingCodeProfile with_total(const std::string& used, const std::string& total) {
  RollingCodeProfile p = profile("a", used);
  p.total_count = total;
  return p;
}

class PendingResolution : public ::testing::TestWithParam<ResolutionCase> {};

// Works on a state in memory, without file or locks, so the counting rule is tested apart from
// access rights.
TEST_P(PendingResolution, CountsOrReleasesOrRefuses) {
  const auto& c = GetParam();
  ManualClock clock(kNow);
  // The function changes the state in place; the copy leaves the case's own state for the
  // comparison below.
  RollingCodeState state = c.state;
  const Status resolved = apply_pending_resolution(state, c.count_as_used, clock);
  if (!c.error.empty()) {
    EXPECT_EQ(resolved.error(), c.error);
    EXPECT_EQ(state, c.state);  // nothing changed, the pending value stays
    return;
  }
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_FALSE(state.pending);
  EXPECT_EQ(state.profiles.at("a").used_count, c.used);
  // Only counting a value stamps the profile. A release leaves it exactly as it was, with its 5.
  EXPECT_EQ(state.profiles.at("a").updated_at, c.count_as_used ? kNow : 5u);
  // A resolution is not an edit of the settings, so the revision stays. A page that holds the
  // profile is not made stale by it.
  EXPECT_EQ(state.profiles.at("a").revision, c.state.profiles.at("a").revision);
}

// Counting needs room: 9 of 10 becomes 10, while 10 of 10 is refused. Releasing needs none, so the
// exhausted profile may still be reused. A changed revision refuses both ways, because the pending
// value belongs to settings that no longer exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, PendingResolution,
    ::testing::Values(
        ResolutionCase{"UsedCounts", state_with({profile("a", "3")}, pending_of(profile("a"))), true, "", "4"},
        ResolutionCase{"ReuseKeepsTheCount", state_with({profile("a", "3")}, pending_of(profile("a"))), false, "",
                       "3"},
        ResolutionCase{"LastValueCounts", state_with({with_total("9", "10")}, pending_of(profile("a"))), true, "",
                       "10"},
        ResolutionCase{"ExhaustedCannotCount", state_with({with_total("10", "10")}, pending_of(profile("a"))), true,
                       "滚码序列已耗尽"},
        ResolutionCase{"ExhaustedMayBeReused", state_with({with_total("10", "10")}, pending_of(profile("a"))), false,
                       "", "10"},
        ResolutionCase{"NoPending", state_with({profile("a")}), false, "没有匹配的未决滚码"},
        ResolutionCase{"ProfileMissing", state_with({profile("b")}, pending_of(profile("a"))), false,
                       "未决滚码对应的配置不存在"},
        ResolutionCase{"RevisionChangedRefusesReuse", state_with({changed_revision()}, pending_of(profile("a"))),
                       false, "未决滚码对应的配置已变化"},
        ResolutionCase{"RevisionChangedRefusesUse", state_with({changed_revision()}, pending_of(profile("a"))), true,
                       "未决滚码对应的配置已变化"},
        ResolutionCase{"TotalThatIsNoNumber", state_with({with_total("3", "ten")}, pending_of(profile("a"))), true,
                       "计划数量必须是非负十进制整数"}),
    [](const auto& info) { return std::string(info.param.name); });

// Changes the fields outside the sequence together and expects no difference, then switches the
// encoding alone and expects one. A field wrongly counted as a sequence setting would make
// ordinary edits demand a reset.
TEST(RollingCodeSettings, OnlyTheSequenceSettingsCount) {
  const RollingCodeProfile stored = profile("a", "4", 3);
  RollingCodeProfile other = stored;
  other.enabled = false;
  other.memory = "flash";
  other.start_address = 99;
  other.total_count = "1";
  other.used_count = "0";
  other.keep_on_failure = true;
  other.chip_id = "x";
  other.revision = 8;
  other.updated_at = 1;
  EXPECT_FALSE(rolling_code_profile_settings_differ(stored, other));
  other.encoding.form = RollingCodeTextEncoding{};
  EXPECT_TRUE(rolling_code_profile_settings_differ(stored, other));
}

// ---- the user's resolution through the store ----

TEST_F(RollingCodeLifecycle, ResolveChecksItsTextBeforeAnyLock) {
  // With the store unusable, an error about the text proves that the text is checked first. The
  // accepted word on the next call then meets the broken store.
  store_.broken = true;
  EXPECT_EQ(resolve_rolling_code_pending(stores(), "a", "Used").error(), "未决滚码处理方式无效");
  EXPECT_EQ(resolve_rolling_code_pending(stores(), "a", "used").error(), kRollingCodeStoreUnavailable);
}

TEST_F(RollingCodeLifecycle, ResolveSettlesOnlyTheMatchingPendingValue) {
  seed(state_with({profile("a", "3"), profile("b")}, pending_of(profile("a"))));
  // A pending value of another profile is reported just like none at all, and it must survive this
  // call, since the next one settles it.
  EXPECT_EQ(resolve_rolling_code_pending(stores(), "b", "used").error(), "没有匹配的未决滚码");
  auto used = resolve_rolling_code_pending(stores(), "a", "used");
  ASSERT_TRUE(used) << used.error();
  EXPECT_FALSE(used->pending);
  EXPECT_EQ(used->profiles.at("a").used_count, "4");
  EXPECT_EQ(on_disk(), *used);
  // The first resolution removed the pending value, so a repeated request cannot count or release
  // it a second time.
  EXPECT_EQ(resolve_rolling_code_pending(stores(), "a", "reuse").error(), "没有匹配的未决滚码");

  seed(state_with({profile("a", "3")}, pending_of(profile("a"))));
  // Written behind this instance's back: its next write must see that the file changed.
  EXPECT_EQ(resolve_rolling_code_pending(stores(), "a", "reuse").error(), kTaskRefreshRequiredMessage);
}

// The count stays at 3, so the next run takes the value at the same place in the sequence again.
TEST_F(RollingCodeLifecycle, ReuseReleasesTheValueForTheNextRun) {
  seed(state_with({profile("a", "3")}, pending_of(profile("a"))));
  auto reused = resolve_rolling_code_pending(stores(), "a", "reuse");
  ASSERT_TRUE(reused) << reused.error();
  EXPECT_FALSE(on_disk().pending);
  EXPECT_EQ(on_disk().profiles.at("a").used_count, "3");
}

// The refusal comes before any write, so the user can still choose to reuse the value afterwards.
TEST_F(RollingCodeLifecycle, ExhaustedProfileKeepsItsPendingValueOnDisk) {
  seed(state_with({with_total("10", "10")}, pending_of(profile("a"))));
  const std::string before = read_text(path_);
  EXPECT_EQ(resolve_rolling_code_pending(stores(), "a", "used").error(), "滚码序列已耗尽");
  EXPECT_EQ(read_text(path_), before);
}

// ---- settlement after a programming run ----

struct SettleCase {
  const char* name;
  // None stands for a run that succeeded.
  std::optional<AvrdudeRunErrorKind> failure;
  bool keep_on_failure;
  bool pending_stays;
  std::string used;
};

// Adds the outcome table to the shared fixture, because a settlement also needs the edit guard,
// the file and the clock.
class ProgramSettlement : public RollingCodeLifecycle, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(ProgramSettlement, ActsByTheOutcomeClass) {
  const auto& c = GetParam();
  RollingCodeProfile p = profile("a", "3");
  p.keep_on_failure = c.keep_on_failure;
  RollingCodeState state = state_with({p}, pending_of(p));
  // As the programming run does: reserve the value on disk under the held guard, then run.
  auto guard = take_task_edit_lock(edits_, dir_.path());
  ASSERT_TRUE(guard) << guard.error();
  ASSERT_TRUE(save_rolling_code_state_file(path_, state));
  // The direct write above bypasses the store, so its fingerprint is recorded by hand. The
  // settlement's write check can then take the file as this instance's own.
  ASSERT_TRUE(remember_task_fingerprint(*guard, path_));

  const Status settled = settle_program_rolling_code(state, c.failure, *guard, path_, clock_);
  ASSERT_TRUE(settled) << settled.error();
  const RollingCodeState disk = on_disk();
  EXPECT_EQ(disk.pending.has_value(), c.pending_stays);
  EXPECT_EQ(disk.profiles.at("a").used_count, c.used);
  // Holds in the untouched case too: a link failure changes neither the state in memory nor the
  // file.
  EXPECT_EQ(disk, state);
  // A settlement that forgot to record its write would make the instance's next write ask for a
  // refresh.
  EXPECT_TRUE(require_task_write(*guard)) << "the settlement's own write was remembered";
}

// From a count of 3, success gives 4 whatever keep_on_failure says. A tool failure counts as well
// unless keep_on_failure is set, and then the value is released. A run that never started releases
// it without that flag. After an interruption the flag has no effect: the value stays pending
// until the user resolves it.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ProgramSettlement,
    ::testing::Values(SettleCase{"SuccessCounts", std::nullopt, false, false, "4"},
                      SettleCase{"SuccessCountsEvenWhenKeptOnFailure", std::nullopt, true, false, "4"},
                      SettleCase{"NotStartedReleases", AvrdudeRunErrorKind::NotStarted, false, false, "3"},
                      SettleCase{"ToolFailureCounts", AvrdudeRunErrorKind::Failed, false, false, "4"},
                      SettleCase{"ToolFailureKeptOnFailureReleases", AvrdudeRunErrorKind::Failed, true, false, "3"},
                      SettleCase{"LinkFailureLeavesThePendingValue", AvrdudeRunErrorKind::Interrupted, false, true,
                                 "3"},
                      SettleCase{"LinkFailureLeavesItAlsoWhenKept", AvrdudeRunErrorKind::Interrupted, true, true,
                                 "3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RollingCodeLifecycle, SettlementTakesTheRunnersResult) {
  auto guard = take_task_edit_lock(edits_, dir_.path());
  ASSERT_TRUE(guard);
  RollingCodeState state = state_with({profile("a", "3")}, pending_of(profile("a")));
  // This overload takes the runner's result and derives the outcome class from it; the text of a
  // successful run plays no part.
  ASSERT_TRUE(settle_program_rolling_code(state, AvrdudeRunResult(std::string("ok")), *guard, path_, clock_));
  EXPECT_EQ(on_disk().profiles.at("a").used_count, "4");

  // Replaced in memory only. The file still has the settled state from the first call, without a
  // pending value.
  state = state_with({profile("a", "4")}, pending_of(profile("a")));
  const AvrdudeRunResult timeout(AvrdudeRunError{AvrdudeRunErrorKind::Interrupted, "timeout"});
  ASSERT_TRUE(settle_program_rolling_code(state, timeout, *guard, path_, clock_));
  EXPECT_TRUE(state.pending);
  // The pending value now exists in memory and not on disk, so finding one here would mean that
  // the settlement had written.
  EXPECT_FALSE(on_disk().pending) << "nothing written for a link failure";
}

TEST_F(RollingCodeLifecycle, SettlementFailuresWriteNothing) {
  auto guard = take_task_edit_lock(edits_, dir_.path());
  ASSERT_TRUE(guard);
  // The pending value names "a", but the state has only "b", so there is no count to raise.
  RollingCodeState no_profile = state_with({profile("b")}, pending_of(profile("a")));
  EXPECT_EQ(settle_program_rolling_code(no_profile, AvrdudeRunErrorKind::Failed, *guard, path_, clock_).error(),
            "未决滚码对应的配置不存在");
  RollingCodeState no_pending = state_with({profile("a")});
  EXPECT_EQ(settle_program_rolling_code(no_pending, AvrdudeRunErrorKind::Failed, *guard, path_, clock_).error(),
            "没有匹配的未决滚码");
  // Success without a pending value is an error as well; a run cannot be counted twice.
  EXPECT_EQ(settle_program_rolling_code(no_pending, std::nullopt, *guard, path_, clock_).error(),
            "没有匹配的未决滚码");
  EXPECT_FALSE(std::filesystem::exists(path_));

  // The refresh flag refuses the write of a settlement too.
  RollingCodeState state = state_with({profile("a", "3")}, pending_of(profile("a")));
  // The state itself could be settled, so the flag on the guard is the one thing that refuses it.
  guard->set_refresh_required();
  EXPECT_EQ(settle_program_rolling_code(state, std::nullopt, *guard, path_, clock_).error(),
            kTaskRefreshRequiredMessage);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// ---- who may write ----

enum class Command { Load, Save, Resolve };

struct AccessCase {
  const char* name;
  Command command;
};

class RollingCodeAccess : public RollingCodeLifecycle, public ::testing::WithParamInterface<AccessCase> {
 protected:
  // Runs the command under test: its error, or the empty text on success.
  std::string run() {
    // Maps the three commands to one text, so that a single test body can compare them. The save
    // submits the count and revision that are stored, so a refusal stems from the situation under
    // test and not from its own data.
    switch (GetParam().command) {
      case Command::Load:
        return error_of(load_rolling_code_state(stores()));
      case Command::Save:
        return error_of(save_rolling_code_profile(stores(), profile("a", "3", 1), false));
      case Command::Resolve:
        return error_of(resolve_rolling_code_pending(stores(), "a", "reuse"));
    }
    // Not reached by the three enumerators. It gives the function a value on every path, and no
    // test expects that text.
    return "?";
  }
  // Splits the expectations: loading is allowed where saving and resolving are refused.
  bool writes() const { return GetParam().command != Command::Load; }

  // A template because the commands return results of different types, a state or a profile.
  template <typename T>
  static std::string error_of(const Result<T>& result) {
    return result ? std::string() : result.error();
  }
};

// The seeded profile also has a pending value that would block the save, so the read-only answer
// shows that the right to write is checked before the content.
TEST_P(RollingCodeAccess, ReadOnlyInstanceOnlyLoads) {
  seed(state_with({profile("a", "3")}, pending_of(profile("a"))));
  const std::string before = read_text(path_);
  TaskEditStore editor;  // another instance holds the edit lock
  // The guard returned here is gone at the end of the statement, but the lock stays with the
  // editor store. It must be taken before run(), or the instance under test would become the
  // editor itself.
  ASSERT_TRUE(take_task_edit_lock(editor, dir_.path())->held());
  EXPECT_EQ(run(), writes() ? kTaskReadOnlyMessage : "");
  EXPECT_EQ(read_text(path_), before);
}

TEST_P(RollingCodeAccess, ChangedFileRefusesWritesUntilRefreshed) {
  seed(state_with({profile("a", "3")}, pending_of(profile("b"))));
  // Without this load the instance would have no earlier version to compare with, and the next
  // seed would just be the first file it sees.
  ASSERT_TRUE(load_rolling_code_state(stores()));  // this instance has seen the file
  // The pending value now belongs to "a", so the resolution would match if the change were
  // overlooked.
  seed(state_with({profile("a", "3"), profile("c")}, pending_of(profile("a"))));  // changed by someone else
  const std::string before = read_text(path_);
  EXPECT_EQ(run(), writes() ? kTaskRefreshRequiredMessage : "");
  // Neither refused write may replace what the other instance saved, and the load must not rewrite
  // it either.
  EXPECT_EQ(read_text(path_), before);
}

TEST_P(RollingCodeAccess, DamagedFileIsReportedAndKept) {
  // Well-formed JSON, but the profile lacks its other fields, so damage covers content as well as
  // syntax.
  const std::string damaged = R"({"schemaVersion":1,"profiles":{"a":{"id":"a"}}})";
  write_text(path_, damaged);
  const std::string error = run();
  EXPECT_EQ(error.rfind("滚码状态文件损坏：", 0), 0u) << error;
  EXPECT_EQ(read_text(path_), damaged);
}

// Loading is refused too, unlike in the read-only and changed-file cases, because a broken store
// is not to be relied on even for reading.
TEST_P(RollingCodeAccess, BrokenStoreLockRefusesEveryUse) {
  store_.broken = true;
  EXPECT_EQ(run(), kRollingCodeStoreUnavailable);
}

INSTANTIATE_TEST_SUITE_P(Commands, RollingCodeAccess,
                         ::testing::Values(AccessCase{"Load", Command::Load}, AccessCase{"Save", Command::Save},
                                           AccessCase{"Resolve", Command::Resolve}),
                         [](const auto& info) { return std::string(info.param.name); });

// Equal to a default state. Creating the file here would turn a plain read into a write, which a
// read-only instance may not do.
TEST_F(RollingCodeLifecycle, MissingFileLoadsEmptyWithoutCreatingIt) {
  auto state = load_rolling_code_state(stores());
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, RollingCodeState{});
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// The scope left normally keeps the store usable; the one left by an exception marks it as broken,
// because the work under the lock may have stopped half way.
TEST(RollingCodeStoreLockTest, FailureWhileHeldBreaksTheStore) {
  RollingCodeStore store;
  {
    RollingCodeStoreLock lock(store);
    EXPECT_FALSE(lock.broken());
  }
  EXPECT_FALSE(store.broken);
  try {
    // Unwinding destroys this lock before the handler runs, so the flag is already set when it is
    // checked below.
    RollingCodeStoreLock lock(store);
    throw std::runtime_error("stopped half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(store.broken);
  // Would hang here if the failed scope had left the mutex locked. The flag outlasts that lock, so
  // the next holder learns of the failure.
  RollingCodeStoreLock again(store);  // the mutex itself is free again
  EXPECT_TRUE(again.broken());
}

}  // namespace
}  // namespace pelk
