// The rolling-code steps of a programming run against a state file in a test folder: the
// refusals before anything is planned or saved, the value laid into the prepared regions, the
// reservation saved only when asked, and the outcome classes the settlement receives.

#include "rolling/program_rolling_code.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "catalog/catalog_lookup.hpp"
#include "common/base64.hpp"
#include "common/manual_clock.hpp"
#include "rolling/rolling_code_store.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using testing_support::read_text;

// Exercises the planning, reservation and settlement of one rolling-code value directly, without a
// host process or a programmer. The fixture's plan helper seeds the state file, prepares the
// region files and builds a fresh object under test; the tests then reserve and settle on that
// object and read the state file back. Reserving needs the edit lock, planning does not. A table
// of refusals starts from a valid setup and spoils it in one way per case, and the last test maps
// run outcomes to failure kinds.
const char* const kChip = "pelk6f346b";

// Returned by value, so each caller can alter its own copy. The references in the tests carry
// revision 3 to match this one.
RollingCodeProfile profile(const std::string& memory = "eeprom", std::uint64_t start = 16) {
  RollingCodeProfile p;
  p.schema_version = 1;
  p.id = "serial";
  p.chip_id = kChip;
  p.enabled = true;
  p.memory = memory;
  p.start_address = start;
  p.start_value = "100";
  p.increment = "1";
  p.total_count = "10";
  p.used_count = "0";
  p.revision = 3;
  // Two little-endian bytes, so the start value 100 (0x0064) is stored as 64 00.
  p.encoding = RollingCodeEncoding{RollingCodeBinaryEncoding{2, "little"}};
  return p;
}

// The bytes must not be empty: the end address is inclusive, so 16 bytes end at 15, and a size of
// 0 would wrap to a huge address.
FirmwareRegion region(const std::string& id, const Bytes& bytes) {
  FirmwareRegion r;
  r.id = id;
  r.kind = id;
  r.size = bytes.size();
  r.valid_length = bytes.size();
  r.end_address = bytes.size() - 1;
  r.data = base64_encode(bytes);
  r.enabled = true;
  return r;
}

class StoredRollingCode : public ::testing::Test {
 protected:
  StoredRollingCode() {
    // The region files are written into this folder, so it has to exist before plan runs.
    fs::create_directories(files_);
    request_.chip_id = kChip;
    request_.erase_before_write = true;
    // Flash only: the default profile's EEPROM value has no region to land in and none to conflict
    // with.
    request_.regions = {region("flash", Bytes(16, 0x3C))};
    request_.rolling_code = Json::object();
  }

  /// Plans with `reference` against the stored `state` (none: no file).
  Result<Json> plan(const RollingCodeReference& reference, const std::optional<RollingCodeState>& state = {}) {
    // Without a state the file stays as it is, so a second plan in the same test works on what the
    // first run left behind.
    if (state) {
      EXPECT_TRUE(save_rolling_code_state_file(state_path_, *state));
    }
    // Taken after seeding and before planning, so a later comparison shows only what planning
    // changed. A missing file counts as empty text.
    before_ = fs::exists(state_path_) ? read_text(state_path_) : "";
    auto prepared = prepare_region_files(entry(), request_.regions, files_);
    EXPECT_TRUE(prepared) << prepared.error();
    prepared_ = std::move(*prepared);
    // Replaces the object of an earlier plan; record_reservation and settle then act on the latest
    // plan only.
    rolling_code_.emplace(reference, state_path_, guard_, clock_);
    return rolling_code_->plan(entry(), request_, prepared_, files_);
  }

  // Relies on the catalogue having an entry for kChip, as the result of the lookup is dereferenced
  // directly.
  static const CatalogIndexEntry& entry() { return *resolve_device_entry(kChip); }

  // Declared first because the two paths below are built from it, and members are initialised in
  // the order of declaration.
  testing_support::TempDir dir_{"pelk-program-rolling-"};
  fs::path files_ = dir_.path() / "run";
  fs::path state_path_ = dir_.path() / "rolling-code.json";
  TaskEditStore edits_;
  TaskEditGuard guard_{edits_};
  // A fixed time makes the start time of a reservation an exact value to compare.
  ManualClock clock_{1'700'000'123'456};
  FirmwareActionRequest request_;
  std::vector<PreparedRegion> prepared_;
  // Empty until plan runs, because the reference it is built from differs per test. Declared after
  // the guard and the clock passed to it, so it is destroyed before them.
  std::optional<StoredProgramRollingCode> rolling_code_;
  std::string before_;
};

TEST_F(StoredRollingCode, CarriedProfileIsLaidIntoANewEepromRegionAndSavedOnlyWhenReserved) {
  // No state is seeded, so the profile carried in the reference is the only source of the value.
  const auto allocation = plan({"serial", 3, profile(), std::nullopt});
  ASSERT_TRUE(allocation) << allocation.error();
  EXPECT_EQ((*allocation)["value"], "100");
  EXPECT_EQ((*allocation)["storageHex"], "64 00");
  // The flash region keeps its place, and the new EEPROM region is added behind it.
  ASSERT_EQ(prepared_.size(), 2U);
  EXPECT_EQ(prepared_[1].region.id, "eeprom");
  EXPECT_EQ(prepared_[1].file, files_ / "eeprom-rolling-code.hex");
  EXPECT_TRUE(fs::exists(prepared_[1].file));
  EXPECT_FALSE(fs::exists(state_path_));  // nothing saved while planning

  // The reservation needs write permission: a guard without the edit lock saves nothing.
  EXPECT_EQ(rolling_code_->record_reservation().error(), kTaskReadOnlyMessage);
  EXPECT_FALSE(fs::exists(state_path_));
}

TEST_F(StoredRollingCode, ReservationHoldsTheProfileAndThePendingValue) {
  auto lock = EditLockFile::try_lock(dir_.path() / "task-edit.lock");
  // Two checks: the attempt itself succeeded, and it did obtain the lock.
  ASSERT_TRUE(lock && *lock);
  // Without the adopted lock record_reservation would be refused as read-only.
  guard_.adopt_lock_file(std::move(**lock));
  ASSERT_TRUE(guard_.held());
  ASSERT_TRUE(plan({"serial", 3, profile(), std::nullopt}));
  ASSERT_TRUE(rolling_code_->record_reservation());

  const auto saved = load_rolling_code_state_file(state_path_);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(saved->pending);
  EXPECT_EQ(saved->pending->allocation.value, "100");
  EXPECT_EQ(saved->pending->chip_id, kChip);
  EXPECT_EQ(saved->pending->started_at, 1'700'000'123'456U);
  // The carried profile is stored with its count still at 0: reserving a value does not count it
  // as used.
  EXPECT_EQ(saved->profiles.at("serial"), profile());
  // The guard must know the file as this run wrote it.
  EXPECT_TRUE(guard_.fingerprints().contains(state_path_));

  // A run that broke off leaves the value pending; one that never started releases it.
  ASSERT_TRUE(rolling_code_->settle(ProgramRunOutcome::Undetermined));
  EXPECT_TRUE(load_rolling_code_state_file(state_path_)->pending);
  // The same object is settled a second time, which works because the first outcome kept the
  // reservation.
  ASSERT_TRUE(rolling_code_->settle(ProgramRunOutcome::NotStarted));
  const auto released = load_rolling_code_state_file(state_path_);
  EXPECT_FALSE(released->pending);
  // The count has not moved, so 100 is again the next value.
  EXPECT_EQ(released->profiles.at("serial").used_count, "0");
}

TEST_F(StoredRollingCode, ReservationKeepsTheStoredOfflineRecordOverTheCopys) {
  auto lock = EditLockFile::try_lock(dir_.path() / "task-edit.lock");
  ASSERT_TRUE(lock && *lock);
  guard_.adopt_lock_file(std::move(**lock));
  const RollingCodeOfflineReservation stored_record{"000000000001", "90", "99", 11};
  RollingCodeState state;
  state.profiles["serial"] = profile();
  state.profiles["serial"].offline_reserved = stored_record;
  RollingCodeProfile page_copy = profile();
  page_copy.offline_reserved = RollingCodeOfflineReservation{"000000000002", "1", "2", 12};
  std::optional<RollingCodeState> seeded = state;
  // The first copy has no offline record and the second has a different one; the stored record
  // must survive both.
  for (const RollingCodeProfile& copy : {profile(), page_copy}) {
    ASSERT_TRUE(plan({"serial", 3, copy, std::nullopt}, seeded));
    seeded.reset();  // the next plan reads what this run left
    ASSERT_TRUE(rolling_code_->record_reservation());
    const auto saved = load_rolling_code_state_file(state_path_);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->profiles.at("serial").offline_reserved, stored_record);
    // Releases the pending value; otherwise the next pass would be refused because of an unsettled
    // value.
    ASSERT_TRUE(rolling_code_->settle(ProgramRunOutcome::NotStarted));
  }
}

struct RefusalCase {
  const char* name;
  // Changes the reference, the stored state or the request after the valid defaults are set and
  // before planning.
  std::function<void(RollingCodeReference&, std::optional<RollingCodeState>&, FirmwareActionRequest&)> arrange;
  const char* error;
};

class StoredRollingCodeRefusal : public StoredRollingCode, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StoredRollingCodeRefusal, BeforeAnythingIsPlannedOrSaved) {
  // No profile is carried by default, so planning uses the stored one.
  RollingCodeReference reference{"serial", 3, std::nullopt, std::nullopt};
  std::optional<RollingCodeState> state = RollingCodeState{};
  state->profiles["serial"] = profile();
  GetParam().arrange(reference, state, request_);

  const auto allocation = plan(reference, state);
  ASSERT_FALSE(allocation);
  EXPECT_EQ(allocation.error(), GetParam().error);
  EXPECT_EQ(prepared_.size(), request_.regions.size());  // the list is left as it was
  // The file text must be identical, and a file that was missing must not have been created.
  EXPECT_EQ(fs::exists(state_path_) ? read_text(state_path_) : "", before_);
}

// Fills in just the fields these cases need and ties the pending value to the given profile and
// its chip.
RollingCodePending pending_of(const RollingCodeProfile& p) {
  RollingCodePending pending;
  pending.allocation.profile_id = p.id;
  pending.allocation.revision = p.revision;
  pending.allocation.value = "100";
  pending.allocation.memory = p.memory;
  pending.chip_id = p.chip_id;
  pending.started_at = 1;
  return pending;
}

using Ref = RollingCodeReference;
using State = std::optional<RollingCodeState>;
using Req = FirmwareActionRequest;

// In the conflict case 32 bytes of 0x11 cover addresses 16 and 17, where 64 00 would go. In the
// exhausted case 10 of 10 values are used, so none is left.
const RefusalCase kRefusals[] = {
    {"PendingValueOfAnyProfile",
     [](Ref&, State& s, Req&) {
       // The request names "serial" while the pending value belongs to "other": one unsettled
       // value blocks every profile.
       RollingCodeProfile other = profile();
       other.id = "other";
       s->profiles["other"] = other;
       s->pending = pending_of(other);
     },
     "存在结果未确认的滚码，请先处理后再烧录"},
    {"NoStoredProfile", [](Ref&, State& s, Req&) { s.reset(); }, "当前器件没有滚码配置"},
    {"DisabledProfile", [](Ref&, State& s, Req&) { s->profiles["serial"].enabled = false; },
     "滚码配置已变化，请刷新后重试"},
    {"StaleRevision", [](Ref& r, State&, Req&) { r.revision = 2; }, "滚码配置已变化，请刷新后重试"},
    {"ProfileOfAnotherChip", [](Ref&, State& s, Req&) { s->profiles["serial"].chip_id = "pelk2f904"; },
     "滚码配置已变化，请刷新后重试"},
    {"CarriedProfileUnderAnotherId",
     [](Ref& r, State&, Req&) {
       r.profile = profile();
       // The reference still says "serial", so the carried profile and the reference disagree.
       r.profile->id = "renamed";
     },
     "滚码配置已变化，请刷新后重试"},
    {"TokenWithoutConflict", [](Ref& r, State&, Req&) { r.conflict_token = std::string(64, 'a'); },
     "滚码地址将覆盖固件数据，需要确认后继续"},
    {"ConflictWithoutToken",
     [](Ref&, State&, Req& q) { q.regions.push_back(region("eeprom", Bytes(32, 0x11))); },
     "滚码地址将覆盖固件数据，需要确认后继续"},
    {"FlashWithoutErase",
     [](Ref&, State& s, Req& q) {
       // 0x7000 lies far behind the 16-byte flash region, so there is no overlap and the missing
       // erase is the only reason to refuse.
       s->profiles["serial"] = profile("flash", 0x7000);
       q.erase_before_write = false;
     },
     "Flash 滚码两阶段写入必须启用“写入前擦除”"},
    // A copy sent with the request that is older than the stored profile would write a
    // value already used and lower the stored count.
    {"CarriedCopyWithALowerCount",
     [](Ref& r, State& s, Req&) {
       // The copy has count 0 and would give 100 again, while the stored count of 1 makes 101 the
       // next value.
       r.profile = profile();
       s->profiles["serial"].used_count = "1";
     },
     "TASK_REFRESH_REQUIRED: 任务或滚码配置已被其他用户或应用修改，请刷新后重试。"},
    {"CarriedCopyOfAnOlderRevision",
     [](Ref& r, State& s, Req&) {
       r.profile = profile();
       // The copy and the reference agree on revision 3, so only the comparison with the stored
       // revision 4 can catch this.
       s->profiles["serial"].revision = 4;
     },
     "TASK_REFRESH_REQUIRED: 任务或滚码配置已被其他用户或应用修改，请刷新后重试。"},
    {"ExhaustedSequence", [](Ref&, State& s, Req&) { s->profiles["serial"].used_count = "10"; }, "滚码序列已耗尽"},
};

INSTANTIATE_TEST_SUITE_P(Cases, StoredRollingCodeRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Success has no failure kind. An undetermined run counts as interrupted, which keeps it apart
// from a failure reported by the tool.
TEST(SettlementFailureKind, FollowsTheOutcomeClass) {
  EXPECT_EQ(settlement_failure_kind(ProgramRunOutcome::Success), std::nullopt);
  EXPECT_EQ(settlement_failure_kind(ProgramRunOutcome::NotStarted), AvrdudeRunErrorKind::NotStarted);
  EXPECT_EQ(settlement_failure_kind(ProgramRunOutcome::Undetermined), AvrdudeRunErrorKind::Interrupted);
  EXPECT_EQ(settlement_failure_kind(ProgramRunOutcome::ToolFailure), AvrdudeRunErrorKind::Failed);
}

}  // namespace
}  // namespace pelk
