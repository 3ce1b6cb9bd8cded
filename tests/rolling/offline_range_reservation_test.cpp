// An offline recording's range reserved in its online profile: the count arithmetic on
// 128-bit values, the change of the state in memory (count, record, refusal of a pending value
// it would step over), the store file written and put back, and which reservation a saved or
// programmed profile keeps.

#include "rolling/offline_range_reservation.hpp"

#include <gtest/gtest.h>

#include "common/manual_clock.hpp"
#include "rolling/program_rolling_code.hpp"
#include "rolling/rolling_code_store.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using testing_support::read_text;

constexpr const char* kChip = "pelk6f346b";
// A fixed time, so that the stamps written into a profile can be compared exactly.
constexpr std::uint64_t kNow = 1'800'000'000'000;

// ---- the arithmetic ----

struct CountCase {
  // One online range with its issued count, one offline range, and the count that the online side
  // should have afterwards.
  const char* name;
  // Start value, increment and number of values, in this order.
  RollingSequenceSpan online;
  // How many online values are already issued; the next one is start + used * increment, so 1001
  // with 3 used gives 1004.
  std::uint64_t used;
  RollingSequenceSpan offline;
  std::optional<std::uint64_t> expected;  // none: nothing moves
};

class OfflineRangeCount : public ::testing::TestWithParam<CountCase> {};

// The expected count is the smallest one whose next online value lies past the last offline value,
// limited to the online total. No value is returned when the count would not grow.
TEST_P(OfflineRangeCount, MovesTheOnlineCountPastTheRange) {
  const CountCase& c = GetParam();
  EXPECT_EQ(used_count_past_offline_range(c.online, c.used, c.offline), c.expected);
}

// Short name for the largest 128-bit value, from which the cases near the top count down.
constexpr RollingValue kMax = kMaxRollingValue;

// Further cases worked out: a recording of 1000-1004 ends exactly on the next value 1004, so the
// count goes from 3 to 4. Online 1, 4, 7 against the single offline value 5 gives 2, since 7 is
// the first value past it. Near the top, the offline range ends at max - 490, and 510 online
// values lead to max - 489. In the last case the next value is max - 45 and the recording ends at
// max - 6; the count still moves to 2, although the value after that would no longer fit in 128
// bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfflineRangeCount,
    ::testing::Values(
        // 1001..2000 with 1001-1003 issued; the recording takes 1004-1008: next online 1009.
        CountCase{"AlignedAtTheNextValue", {1001, 1, 1000}, 3, {1004, 1, 5}, 8},
        CountCase{"StartBelowTheNextValue", {1001, 1, 1000}, 3, {1002, 1, 5}, 6},
        CountCase{"LastValueIsTheNextValue", {1001, 1, 1000}, 3, {1000, 1, 5}, 4},
        CountCase{"WhollyBelowTheNextValue", {1001, 1, 1000}, 10, {1004, 1, 5}, std::nullopt},
        CountCase{"AboveTheOnlineRange", {1001, 1, 1000}, 3, {2001, 1, 5}, std::nullopt},
        CountCase{"BelowTheOnlineRange", {1001, 1, 1000}, 0, {1, 1, 1000}, std::nullopt},
        CountCase{"CappedAtTheTotal", {1001, 1, 10}, 3, {1004, 1, 100}, 10},
        CountCase{"UsedUpMovesNothing", {1001, 1, 10}, 10, {1004, 1, 5}, std::nullopt},
        // Online 1000, 1002, …; offline 1005, 1008, 1011, 1014: online resumes at 1016.
        CountCase{"IncrementsDiffer", {1000, 2, 100}, 2, {1005, 3, 4}, 8},
        CountCase{"OnlineStepsOverTheRange", {1, 3, 100}, 0, {5, 1, 1}, 2},
        CountCase{"ValuesNearTheTopOf128Bits", {kMax - 999, 1, 1000}, 0, {kMax - 499, 1, 10}, 510},
        CountCase{"OfflineLastBeyond128Bits", {kMax - 9, 1, 10}, 0, {kMax - 5, 255, 1000}, 10},
        CountCase{"OnlineLastBeyond128Bits", {kMax - 300, 255, 1000}, 1, {kMax - 10, 1, 5}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The last value is start + (count - 1) * increment, held at the maximum when it would overflow. A
// wrapped result would be a small number and make a range at the top look as if it lay below the
// online one.
TEST(OfflineRangeSpan, LastValueSaturatesInsteadOfWrapping) {
  EXPECT_EQ((RollingSequenceSpan{1004, 1, 5}.last()), RollingValue{1008});
  EXPECT_EQ((RollingSequenceSpan{kMax, 1, 1}.last()), kMax);
  EXPECT_EQ((RollingSequenceSpan{kMax - 1, 1, 3}.last()), kMax);
  // 255 times 2^64 - 2 needs more than 64 bits, so the product has to be formed in the 128-bit
  // type; here it fits and must not be cut to the maximum.
  EXPECT_EQ((RollingSequenceSpan{0, 255, 0xFFFFFFFFFFFFFFFFULL}.last()),
            RollingValue{255} * RollingValue{0xFFFFFFFFFFFFFFFEULL});
}

// ---- the state in memory ----

RollingCodeProfile online_profile(const std::string& used = "3") {
  // An online range of 1001..2000. With the default count of 3 the next value is 1004, the same
  // value at which kRange starts. Numbers are kept as decimal text, so a test can also store one
  // that is malformed.
  RollingCodeProfile p;
  p.schema_version = 1;
  p.id = "task-1";
  p.chip_id = kChip;
  p.enabled = true;
  p.memory = "eeprom";
  p.start_address = 16;
  p.start_value = "1001";
  p.increment = "1";
  p.total_count = "1000";
  p.used_count = used;
  p.revision = 4;
  p.encoding.form = RollingCodeBinaryEncoding{2, "little"};
  p.updated_at = 5;
  return p;
}

// An allocation that is not settled yet, holding 1004, which is the next online value at 3 used
// and lies inside kRange. The profile it belongs to is the caller's choice.
RollingCodePending pending_of(const std::string& profile_id) {
  RollingCodePending pending;
  pending.allocation.profile_id = profile_id;
  pending.allocation.revision = 4;
  pending.allocation.value = "1004";
  pending.allocation.memory = "eeprom";
  pending.chip_id = kChip;
  return pending;
}

// Start 1004, increment 1, 5 values: 1004..1008, all as text.
const OfflineRollingRange kRange{"000000000001", "1004", "1", "5"};

// The online count goes from 3 to 8, because 1001 + 8 = 1009 is the first value past 1008. The
// record keeps the first and last value of the range, not its length.
TEST(OfflineRangeState, ReservationMovesTheCountAndRecordsTheRangeWithoutARevision) {
  RollingCodeState state;
  state.profiles["task-1"] = online_profile();
  state.profiles["other"] = online_profile();
  ManualClock clock{kNow};
  auto changed = reserve_offline_range(state, "task-1", kRange, clock);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(*changed);
  const RollingCodeProfile& reserved = state.profiles.at("task-1");
  EXPECT_EQ(reserved.used_count, "8");
  // The count moves but the revision stays, while updated_at takes the clock's time.
  EXPECT_EQ(reserved.revision, 4U);
  EXPECT_EQ(reserved.updated_at, kNow);
  EXPECT_EQ(reserved.offline_reserved, (RollingCodeOfflineReservation{"000000000001", "1004", "1008", kNow}));
  // A profile with the same numbers under another id must not be touched.
  EXPECT_EQ(state.profiles.at("other"), online_profile());
}

// One call of reserve_offline_range with kRange: which profile is named, how many values it has
// issued, and whose value is pending.
struct StateCase {
  const char* name;
  std::string profile_id;
  std::string used;
  std::optional<std::string> pending_profile;
  // When this is set, the call must fail with exactly this text, and `changed` is not looked at.
  std::string error;  // empty: answers `changed`
  bool changed = false;
};

class OfflineRangeStateCase : public ::testing::TestWithParam<StateCase> {};

// Checks the result and also that the state is left alone: after a refusal, or when nothing was to
// be changed, it must equal the copy taken before the call.
TEST_P(OfflineRangeStateCase, ChangesOrKeepsOrRefuses) {
  const StateCase& c = GetParam();
  RollingCodeState state;
  state.profiles["task-1"] = online_profile(c.used);
  if (c.pending_profile) state.pending = pending_of(*c.pending_profile);
  const RollingCodeState before = state;
  ManualClock clock{kNow};
  auto changed = reserve_offline_range(state, c.profile_id, kRange, clock);
  if (!c.error.empty()) {
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), c.error);
    EXPECT_EQ(state, before);
    return;
  }
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, c.changed);
  if (!c.changed) {
    EXPECT_EQ(state, before);
  }
}

// A pending value blocks only when the count of its own profile would really move. With 20 used
// the next value is 1021, already past 1008, so nothing is stepped over and the call succeeds
// without a change. A profile that does not exist is no error either.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfflineRangeStateCase,
    ::testing::Values(StateCase{"MissingProfileReservesNothing", "gone", "3", std::nullopt, "", false},
                      StateCase{"PendingValueOfTheProfileIsNotSteppedOver", "task-1", "3", "task-1",
                                kRollingPendingExists},
                      StateCase{"PendingValueOfAnotherProfileDoesNotCount", "task-1", "3", "other", "", true},
                      StateCase{"PendingValueBehindAnIssuedOverlapDoesNotCount", "task-1", "20", "task-1", "", false},
                      StateCase{"StoredCountThatIsNoNumber", "task-1", "x", std::nullopt,
                                "已使用数量必须是非负十进制整数"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each refused text is named in the message, the start value in one and the planned count in the
// other, so the user can tell which input is wrong.
TEST(OfflineRangeState, OfflineTextsAreParsedWithTheirLabels) {
  RollingCodeState state;
  state.profiles["task-1"] = online_profile();
  ManualClock clock{kNow};
  // Leading zeros are refused, although 007 consists of digits only.
  EXPECT_EQ(reserve_offline_range(state, "task-1", {"000000000001", "007", "1", "5"}, clock).error(),
            "离线起始值必须是非负十进制整数");
  // 18446744073709551616 is 2^64, one more than a 64-bit count can hold.
  EXPECT_EQ(reserve_offline_range(state, "task-1", {"000000000001", "1004", "1", "18446744073709551616"}, clock)
                .error(),
            "离线计划数量超出支持范围");
  EXPECT_EQ(state.profiles.at("task-1"), online_profile());
}

// ---- the store file ----

class StoredOfflineRange : public ::testing::Test {
 protected:
  // Makes this instance the one that may write. Tests that leave the call out run as a read-only
  // instance.
  void hold_edit_lock() {
    auto lock = EditLockFile::try_lock(dir_.path() / "task-edit.lock");
    // Two levels are checked: the attempt itself can fail, and it can succeed without getting the
    // lock.
    ASSERT_TRUE(lock && *lock);
    guard_.adopt_lock_file(std::move(**lock));
  }

  // Writes the file directly and not through the guard, so it works without the edit lock.
  void seed(const RollingCodeState& state) { ASSERT_TRUE(save_rolling_code_state_file(path_, state)); }

  // The order of the members matters: path_ is built from dir_, and guard_ refers to edits_, so it
  // must be created after it and destroyed before it.
  testing_support::TempDir dir_{"pelk-offline-range-"};
  fs::path path_ = dir_.path() / "rolling-code.json";
  TaskEditStore edits_;
  TaskEditGuard guard_{edits_};
  ManualClock clock_{kNow};
};

// Follows one reservation through the file: reserve writes the new count and the record, release
// puts the old state back. The file is compared as text, so any field left over or written
// differently would show.
TEST_F(StoredOfflineRange, ReservedTrackedAndPutBackExactly) {
  hold_edit_lock();
  RollingCodeState state;
  state.profiles["task-1"] = online_profile();
  seed(state);
  const std::string before = read_text(path_);

  StoredOfflineRangeReservation reservation("task-1", kRange, path_, guard_, clock_);
  ASSERT_TRUE(reservation.reserve());
  const auto reserved = load_rolling_code_state_file(path_);
  ASSERT_TRUE(reserved) << reserved.error();
  EXPECT_EQ(reserved->profiles.at("task-1").used_count, "8");
  ASSERT_TRUE(reserved->profiles.at("task-1").offline_reserved);
  // The guard must know the file as this reservation left it; otherwise the next write check would
  // take it for a change from outside.
  EXPECT_TRUE(guard_.fingerprints().contains(path_));

  // The put-back is this instance's next write: its own reservation is no change by another.
  ASSERT_TRUE(reservation.release());
  EXPECT_EQ(read_text(path_), before);
  ASSERT_TRUE(reservation.release());  // a second release writes nothing more
  EXPECT_EQ(read_text(path_), before);
}

TEST_F(StoredOfflineRange, NothingToReserveWritesNothing) {
  // Without the edit lock any write would be refused: succeeding shows that nothing is written.
  RollingCodeState state;
  // With 900 used the next value is 1901, far past 1008.
  state.profiles["task-1"] = online_profile("900");
  seed(state);
  const std::string before = read_text(path_);
  // Two reasons for having nothing to do: the range is already behind the count, or the profile
  // does not exist. Both are successes, and so is the release that follows.
  for (const char* profile_id : {"task-1", "gone"}) {
    StoredOfflineRangeReservation reservation(profile_id, kRange, path_, guard_, clock_);
    EXPECT_TRUE(reservation.reserve()) << profile_id;
    EXPECT_TRUE(reservation.release()) << profile_id;
  }
  EXPECT_EQ(read_text(path_), before);

  // A store file that does not exist holds no profile, so this also succeeds.
  StoredOfflineRangeReservation no_file("task-1", kRange, dir_.path() / "none" / "rolling-code.json", guard_, clock_);
  EXPECT_TRUE(no_file.reserve());
}

// With 3 used the count would have to move, so a write is needed; without the edit lock it is
// refused and the file stays as it was.
TEST_F(StoredOfflineRange, ReadOnlyInstanceReservesNothing) {
  RollingCodeState state;
  state.profiles["task-1"] = online_profile();
  seed(state);
  const std::string before = read_text(path_);
  StoredOfflineRangeReservation reservation("task-1", kRange, path_, guard_, clock_);
  EXPECT_EQ(reservation.reserve().error(), kTaskReadOnlyMessage);
  EXPECT_EQ(read_text(path_), before);
}

// check() answers beforehand what reserve() would say about a pending value, without touching the
// file.
TEST_F(StoredOfflineRange, CheckRefusesAPendingValueWithoutWriting) {
  hold_edit_lock();
  RollingCodeState state;
  state.profiles["task-1"] = online_profile();
  seed(state);
  const StoredOfflineRangeReservation ready("task-1", kRange, path_, guard_, clock_);
  // First without a pending value, to show that the refusal further down comes from that value
  // alone.
  EXPECT_TRUE(ready.check());
  state.pending = pending_of("task-1");
  seed(state);
  const std::string before = read_text(path_);
  StoredOfflineRangeReservation blocked("task-1", kRange, path_, guard_, clock_);
  EXPECT_EQ(blocked.check().error(), kRollingPendingExists);
  // Asking first does not replace the test in reserve(), which has to refuse for itself.
  EXPECT_EQ(blocked.reserve().error(), kRollingPendingExists);
  EXPECT_EQ(read_text(path_), before);
}

// ---- what a saved or programmed profile keeps ----

TEST(KeptOfflineReservation, TheStoredRecordWinsOnItsChip) {
  // Two records that differ in every field, so each result shows which side it came from.
  const RollingCodeOfflineReservation stored_record{"000000000001", "1004", "1008", 1};
  const RollingCodeOfflineReservation page_record{"000000000002", "1", "2", 2};
  RollingCodeProfile stored = online_profile();
  stored.offline_reserved = stored_record;
  RollingCodeProfile submitted = online_profile();
  submitted.offline_reserved = page_record;
  // Copied with the page's record in place, so that only the chip differs from the submitted
  // profile.
  RollingCodeProfile other_chip = submitted;
  other_chip.chip_id = "pelk5f62";
  RollingCodeProfile stored_without = online_profile();

  EXPECT_EQ(kept_offline_reservation(&stored, submitted, false), stored_record);
  // A stored profile without a record wins too: what the page sends is not taken over, since the
  // page may hold an outdated copy.
  EXPECT_EQ(kept_offline_reservation(&stored_without, submitted, false), std::nullopt);
  // With the last argument true no record is kept, whether or not a stored profile exists.
  EXPECT_EQ(kept_offline_reservation(&stored, submitted, true), std::nullopt);
  EXPECT_EQ(kept_offline_reservation(&stored, other_chip, false), std::nullopt);
  // Only when no stored profile exists does the submitted record count.
  EXPECT_EQ(kept_offline_reservation(nullptr, submitted, false), page_record);
  EXPECT_EQ(kept_offline_reservation(nullptr, submitted, true), std::nullopt);
}

}  // namespace
}  // namespace pelk
