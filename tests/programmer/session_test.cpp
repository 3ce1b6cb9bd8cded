// The session with fake discovery, tool and lock: which records take the exclusive lock,
// ownership rules, clean-up after a failed information query, and the merge of the
// programmer information into the record.

#include "programmer/session.hpp"

#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "programmer/discovery_serials.hpp"

namespace pelk {
namespace {

// Runs ProgrammerSessions against lambdas in place of discovery, tool and locks, and reads the
// outcome from counters and lists in the fixture. A connect looks the device up, takes the lock
// its transport needs, asks for the information and merges it into the record; the tests make one
// of these steps fail and check what is left. A held lock is an object that counts itself, so a
// count of 0 proves a release. The idle watch runs on a clock that the test moves by hand, so no
// test waits for real time.
const std::string winusb_a = "USB\\VID_16C0&PID_05DF&MI_03\\A";
const std::string winusb_b = "USB\\VID_16C0&PID_05DF&MI_03\\B";
const std::string hid_a = "USB\\VID_16C0&PID_05DF&MI_00\\A";
const std::string serial_a = "USB\\VID_16C0&PID_05DF&MI_01\\A";

// Every record gets the same serial number, so tests have to tell devices apart by id.
ProgrammerDevice record(std::string id, std::string transport, std::string endpoint) {
  ProgrammerDevice device;
  device.id = std::move(id);
  device.transport = std::move(transport);
  device.endpoint = std::move(endpoint);
  device.serial_number = "pelk-000000000000000000000001";
  return device;
}

// Counts itself in on construction and out on destruction, so the counter shows how many locks
// exist at the moment. The counter has to outlive the lock.
class FakeLock final : public HeldSessionLock {
 public:
  explicit FakeLock(int& held) : held_(held) { ++held_; }
  ~FakeLock() override { --held_; }

 private:
  int& held_;
};

class Sessions : public testing::Test {
 protected:
  // The lambdas capture this and read the members when they are called, so a test can change a
  // device, an error or an answer between two calls.
  Sessions()
      : sessions(SessionServices{
                     .find_device = [this](std::string_view id) -> Result<ProgrammerDevice> {
                       const auto found = devices.find(std::string(id));
                       if (found == devices.end()) return fail("设备已断开或未找到");
                       return found->second;
                     },
                     .read_info = [this](std::string_view endpoint) -> Result<ProgrammerInfo> {
                       // Recorded before the failure is decided, so a refused query shows up in
                       // the list too.
                       info_reads.emplace_back(endpoint);
                       // The owner flag is sampled in the middle of the query, which is the only
                       // way to prove that it was set before the query and not after.
                       flag_during_query.push_back(flag.load());
                       if (info_error) return fail(*info_error);
                       return info;
                     },
                     .acquire_lock = [this]() -> Result<std::unique_ptr<HeldSessionLock>> {
                       // Counts attempts, refused ones included, while locks_held counts only
                       // locks that exist.
                       ++lock_attempts;
                       if (lock_error) return fail(*lock_error);
                       return std::unique_ptr<HeldSessionLock>(std::make_unique<FakeLock>(locks_held));
                     },
                     .acquire_port_lock = [this](std::string_view endpoint) -> Result<std::unique_ptr<HeldSessionLock>> {
                       // Noted before a refusal as well, so the size of this list is the number of
                       // attempts on port locks.
                       port_lock_endpoints.emplace_back(endpoint);
                       if (port_lock_error) return fail(*port_lock_error);
                       return std::unique_ptr<HeldSessionLock>(std::make_unique<FakeLock>(port_locks_held));
                     },
                     .now_ms = [] { return std::uint64_t{1234}; },
                     .stock_tool = [this] { return stock_tool; },
                     .read_link_info = [this](const ProgrammerDevice& device) -> Result<ProgrammerInfo> {
                       link_reads.push_back(device.id);
                       if (link_error) return fail(*link_error);
                       return link_info;
                     },
                     .watch_period = std::nullopt,  // the tests take the idle watch's looks themselves
                     .presence = {},
                     .announce_gone = [this](std::string_view id) { announced.emplace_back(id); },
                 },
                 flag) {
    // Both WinUSB records have the same endpoint and differ only in their id, so ownership has to
    // be decided by id.
    devices[winusb_a] = record(winusb_a, "winusb", "avrdoper-usb");
    devices[winusb_b] = record(winusb_b, "winusb", "avrdoper-usb");
    devices[hid_a] = record(hid_a, "hid", "avrdoper");
    devices[serial_a] = record(serial_a, "serial", "/dev/ttyACM0");
    info.application_version = "1.4.0";
    info.varef = 12.5f;
  }

  std::map<std::string, ProgrammerDevice> devices;
  bool stock_tool = false;
  ProgrammerInfo link_info;
  std::optional<std::string> link_error;
  std::vector<std::string> link_reads;
  std::vector<std::string> announced;
  ProgrammerInfo info;
  std::optional<std::string> info_error;
  std::optional<std::string> lock_error;
  std::vector<std::string> info_reads;
  std::vector<bool> flag_during_query;
  int lock_attempts = 0;
  int locks_held = 0;
  std::optional<std::string> port_lock_error;
  std::vector<std::string> port_lock_endpoints;
  int port_locks_held = 0;
  // Shared with the sessions object, which sets it while a WinUSB session exists. It stands before
  // sessions so that it is there first.
  std::atomic<bool> flag{false};
  // Last on purpose: it is built after the members its services use and destroyed before them, so
  // locks released at the end still find their counters.
  ProgrammerSessions sessions;
};

TEST_F(Sessions, SerialAndHidTakeNoWinusbLock) {
  for (const auto& id : {serial_a, hid_a}) {
    auto connected = sessions.connect(id);
    ASSERT_TRUE(connected.ok()) << connected.error();
    EXPECT_EQ(connected->state, "connected");
    EXPECT_FALSE(flag.load());
    EXPECT_TRUE(sessions.disconnect(id).ok());
  }
  EXPECT_EQ(lock_attempts, 0);
  // The endpoints appear in the order of connecting, so each device was asked exactly once.
  EXPECT_EQ(info_reads, (std::vector<std::string>{"/dev/ttyACM0", "avrdoper"}));
  EXPECT_EQ(port_lock_endpoints, std::vector<std::string>{"/dev/ttyACM0"}) << "only the serial port is locked";
}

TEST_F(Sessions, SerialPortIsHeldFromConnectToDisconnect) {
  ASSERT_TRUE(sessions.connect(serial_a).ok());
  EXPECT_EQ(port_locks_held, 1);
  EXPECT_TRUE(sessions.holds_port("/dev/ttyACM0"));
  EXPECT_FALSE(flag.load()) << "the tool opens the port itself: no WinUSB owner variable";
  ASSERT_TRUE(sessions.connect(serial_a).ok());  // connected again: the same hold
  // The port is still locked once after two connects, so a single disconnect is enough to free it.
  EXPECT_EQ(port_lock_endpoints.size(), 1u);
  ASSERT_TRUE(sessions.disconnect(serial_a).ok());
  EXPECT_EQ(port_locks_held, 0);
  EXPECT_FALSE(sessions.holds_port("/dev/ttyACM0"));
}

// Runs on a serial programmer claim its port; inside one process every holder (the session
// and any number of runs, nested or not) shares one lock, taken once and released by the last.
// "/dev/null" stands for the programmer's device file.
TEST_F(Sessions, RunClaimsShareOnePortLockWithTheSessionAndEachOther) {
  // A claim only locks a path that exists, and a ttyACM0 need not exist on the test machine. The
  // session has to use the same path to share the lock with the claims.
  devices[serial_a] = record(serial_a, "serial", "/dev/null");
  // An action with the state expected after it: held is the number of locks now, attempts the
  // total number of times the lock was asked for since the start.
  struct Step {
    const char* what;
    std::function<void()> act;
    int held;
    std::size_t attempts;
  };
  // The outer optional tells whether there is a claim at all; resetting it destroys the claim and
  // so ends its hold.
  std::optional<Result<std::unique_ptr<HeldSessionLock>>> outer;
  std::optional<Result<std::unique_ptr<HeldSessionLock>>> inner;
  // The steps build on each other and cannot be reordered. Three holders share one lock, so held
  // stays 1 while the outer claim and then the session end, and falls to 0 only with the inner
  // claim. Attempts rises to 2 only when a claim is made after that.
  const Step steps[] = {
      {"a claim takes the lock", [&] { outer = sessions.claim_port_for_run("/dev/null"); }, 1, 1},
      {"a nested claim shares it", [&] { inner = sessions.claim_port_for_run("/dev/null"); }, 1, 1},
      {"a connect shares it", [&] { ASSERT_TRUE(sessions.connect(serial_a).ok()); }, 1, 1},
      {"the outer claim ends", [&] { outer.reset(); }, 1, 1},
      {"the session ends", [&] { ASSERT_TRUE(sessions.disconnect(serial_a).ok()); }, 1, 1},
      {"the last holder lets go", [&] { inner.reset(); }, 0, 1},
      {"a later claim takes it again", [&] { outer = sessions.claim_port_for_run("/dev/null"); }, 1, 2},
      {"and gives it back", [&] { outer.reset(); }, 0, 2},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(port_locks_held, step.held) << step.what;
    EXPECT_EQ(port_lock_endpoints.size(), step.attempts) << step.what;
    // An empty optional is a claim not yet made or already ended; those present must have
    // succeeded, since a refused claim would not change the counters either.
    for (const auto* claim : {&outer, &inner}) {
      if (*claim) {
        EXPECT_TRUE((*claim)->ok()) << step.what;
      }
    }
  }
}

TEST_F(Sessions, RunClaimsOnlyLockDeviceFilesAndPassTheRefusalOn) {
  // Two endpoints that are not paths and one path that does not exist: none of them is a device
  // file that could be locked.
  for (const char* endpoint : {"avrdoper", "avrdoper-usb", "/nonexistent/ttyACM9"}) {
    auto claim = sessions.claim_port_for_run(endpoint);
    ASSERT_TRUE(claim.ok()) << endpoint;
    // Success with a null pointer means that nothing had to be locked. A caller has to test the
    // result for failure and not the pointer.
    EXPECT_EQ(*claim, nullptr) << endpoint;
  }
  EXPECT_TRUE(port_lock_endpoints.empty());

  port_lock_error = "烧录器已被其他软件连接，请先断开另一软件中的设备。";
  auto refused = sessions.claim_port_for_run("/dev/null");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), *port_lock_error);
  port_lock_error.reset();
  // Would fail or share a broken entry if the refused attempt had been remembered as a holder of
  // the port.
  auto later = sessions.claim_port_for_run("/dev/null");
  ASSERT_TRUE(later.ok()) << "a refusal leaves nothing behind";
  EXPECT_EQ(port_locks_held, 1);
}

TEST_F(Sessions, SerialPortHeldElsewhereRefusesTheConnection) {
  port_lock_error = "烧录器已被其他软件连接，请先断开另一软件中的设备。";
  auto connected = sessions.connect(serial_a);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), *port_lock_error);
  // Shows the order of the steps: the port lock comes before the information query.
  EXPECT_TRUE(info_reads.empty()) << "a busy programmer is not asked anything";
}

// The query runs when the port is already locked, so the failure path has to give the lock back
// itself.
TEST_F(Sessions, FailedQueryReleasesTheNewPortHold) {
  info_error = "读取烧录器信息超时（20 秒）";
  ASSERT_FALSE(sessions.connect(serial_a).ok());
  EXPECT_EQ(port_locks_held, 0);
}

TEST_F(Sessions, ProgrammersThatWentAwayLoseTheirSessions) {
  ASSERT_TRUE(sessions.connect(serial_a).ok());
  ASSERT_TRUE(sessions.connect(winusb_a).ok());
  // Still listed: nothing changes.
  EXPECT_TRUE(sessions.release_unlisted({devices[serial_a], devices[winusb_a]}).empty());
  // One port lock and one WinUSB lock.
  EXPECT_EQ(port_locks_held + locks_held, 2);
  // Both gone from the list: both released.
  EXPECT_EQ(sessions.release_unlisted({devices[hid_a]}), (std::vector<std::string>{serial_a, winusb_a}));
  EXPECT_EQ(port_locks_held + locks_held, 0);
  EXPECT_FALSE(flag.load());
  EXPECT_EQ(sessions.owner(), std::nullopt);

  // A run that saw its port disappear releases that port's session only.
  ASSERT_TRUE(sessions.connect(serial_a).ok());
  ASSERT_TRUE(sessions.connect(winusb_a).ok());
  // Selects the session by its endpoint, as a run knows the port it used and not the id of the
  // record.
  sessions.release_endpoint("/dev/ttyACM0");
  EXPECT_EQ(port_locks_held, 0);
  EXPECT_EQ(locks_held, 1);
  // The same call works for a WinUSB endpoint and then frees the WinUSB lock.
  sessions.release_endpoint("avrdoper-usb");
  EXPECT_EQ(locks_held, 0);
}

// The idle watch: programmers unplugged while no run watches them end their sessions, each
// announced once; a connection that ended or was made again between two looks is left alone.
class IdleWatch : public Sessions {
 protected:
  // The watch asks this about an endpoint and gets one of three answers: present, absent or no
  // answer at all. An endpoint listed as unreadable gives no answer even if it is listed as absent
  // too.
  IdleWatch() : watch([this](std::string_view endpoint) -> std::optional<bool> {
    if (unreadable.contains(std::string(endpoint))) return std::nullopt;
    return !absent.contains(std::string(endpoint));
  }) {}

  /// One look, a second after the previous one (longer than either look period).
  std::vector<std::string> look() {
    // Moves the test's own clock, so every look is due at once and nothing sleeps.
    now += std::chrono::seconds(1);
    return sessions.end_gone_connections(watch, now);
  }

  // Declared before watch and read anew at each look, so a test plugs and unplugs programmers by
  // assigning to these sets.
  std::set<std::string> absent;
  std::set<std::string> unreadable;
  ConnectionWatch watch;
  ConnectionWatch::Clock::time_point now{};
};

TEST_F(IdleWatch, UnpluggedProgrammersLoseTheirSessionsAfterTwoMissedLooks) {
  ASSERT_TRUE(sessions.connect(serial_a).ok());
  ASSERT_TRUE(sessions.connect(winusb_a).ok());
  ASSERT_TRUE(sessions.connect(hid_a).ok());
  EXPECT_TRUE(look().empty()) << "all present";
  ASSERT_EQ(port_locks_held + locks_held, 2);

  // The two endpoints are those of the serial and the WinUSB session; the HID endpoint stays
  // present.
  absent = {"/dev/ttyACM0", "avrdoper-usb"};
  EXPECT_TRUE(look().empty()) << "one missed look is not an unplug";
  // Second missed look in a row for both, which ends the sessions and returns their ids.
  EXPECT_EQ(look(), (std::vector<std::string>{serial_a, winusb_a}));
  EXPECT_EQ(announced, (std::vector<std::string>{serial_a, winusb_a}));
  EXPECT_EQ(port_locks_held + locks_held, 0) << "the port and the WinUSB lock are given back";
  EXPECT_FALSE(flag.load());
  EXPECT_EQ(sessions.owner(), std::nullopt);
  EXPECT_TRUE(look().empty()) << "announced once";
  EXPECT_EQ(sessions.held_connections().size(), 1u) << "the HID programmer is still there";

  // Back on its port: a new connection, watched afresh.
  absent.clear();
  ASSERT_TRUE(sessions.connect(serial_a).ok());
  // The misses counted against the earlier connection must not carry over to this one.
  EXPECT_TRUE(look().empty());
  EXPECT_EQ(port_locks_held, 1);
}

// Each part stops just short of the two missed looks that end a connection, then changes something
// that has to start the count again.
TEST_F(IdleWatch, LeavesConnectionsEndedOrMadeAgainMeanwhileAndLooksThatCannotTell) {
  ASSERT_TRUE(sessions.connect(serial_a).ok());
  ASSERT_TRUE(sessions.connect(hid_a).ok());
  EXPECT_TRUE(look().empty());

  // Stays set to the end of the test, so the HID connection gets no clear answer in all the looks
  // that follow.
  unreadable = {"avrdoper"};
  absent = {"/dev/ttyACM0"};
  // First missed look for the serial programmer.
  EXPECT_TRUE(look().empty());
  ASSERT_TRUE(sessions.disconnect(serial_a).ok());
  // This would have been the second missed look, had the connection still been there.
  EXPECT_TRUE(look().empty()) << "disconnected by the page: nothing to announce";
  absent.clear();
  ASSERT_TRUE(sessions.connect(serial_a).ok());
  EXPECT_TRUE(look().empty()) << "a new connection starts with no missed look";
  absent = {"/dev/ttyACM0"};
  // One missed look for the new connection, after the one above that found it present.
  EXPECT_TRUE(look().empty());
  absent.clear();
  EXPECT_TRUE(look().empty()) << "found again: the missed look is forgotten";
  EXPECT_EQ(port_locks_held, 1) << "the connection keeps its port";
  // Three looks in a row, more than the two misses that end a session, so a look without an answer
  // cannot be counted as a miss.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(look().empty()) << "a look that cannot tell changes nothing";
  EXPECT_TRUE(announced.empty());

  // Gone before the watch's first look at it: still noticed.
  ASSERT_TRUE(sessions.disconnect(serial_a).ok());
  ASSERT_TRUE(sessions.connect(serial_a).ok());
  // Absent before the watch has seen this connection even once.
  absent = {"/dev/ttyACM0"};
  // The first look only takes note of the connection and is not counted as missed, so the end
  // comes with the third look and not with the second.
  EXPECT_TRUE(look().empty()) << "the watch's first look at it";
  EXPECT_TRUE(look().empty()) << "one missed look";
  EXPECT_EQ(look(), std::vector<std::string>{serial_a});
}

TEST_F(Sessions, WinusbHoldsOneLockUntilItsOwnerDisconnects) {
  ASSERT_TRUE(sessions.connect(winusb_a).ok());
  EXPECT_TRUE(flag.load());
  EXPECT_EQ(flag_during_query, std::vector<bool>{true});  // the query's tool run sees the session
  EXPECT_EQ(sessions.owner(), winusb_a);
  EXPECT_EQ(locks_held, 1);

  ASSERT_TRUE(sessions.connect(winusb_a).ok());  // same id again: the same session
  // The lock is not asked for again, but the information is: connecting again refreshes the
  // record, hence the two reads.
  EXPECT_EQ(lock_attempts, 1);
  EXPECT_EQ(info_reads.size(), 2u);

  // A different id on the same endpoint is refused, and the refusal leaves the first session
  // untouched.
  auto other = sessions.connect(winusb_b);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "当前已连接另一个 WinUSB 烧录器，请先断开后重试");

  // While a WinUSB session exists, a disconnect for a device that has no session is an error and
  // must not end the owner's session.
  auto mismatch = sessions.disconnect(hid_a);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "请求断开的设备与当前独占设备不匹配");
  EXPECT_TRUE(flag.load());
  EXPECT_EQ(locks_held, 1);

  ASSERT_TRUE(sessions.disconnect(winusb_a).ok());
  EXPECT_FALSE(flag.load());
  EXPECT_EQ(locks_held, 0);  // released by the lock thread before disconnect returned
  EXPECT_EQ(sessions.owner(), std::nullopt);
  // Accepted now, because the refusal above depended only on the other session being open.
  ASSERT_TRUE(sessions.connect(winusb_b).ok());
  EXPECT_EQ(locks_held, 1);
}

TEST_F(Sessions, ARefusedLockLeavesNoSession) {
  lock_error = "烧录器已被其他软件连接，请先断开另一软件中的设备。";
  auto refused = sessions.connect(winusb_a);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), *lock_error);
  EXPECT_FALSE(flag.load());
  EXPECT_EQ(sessions.owner(), std::nullopt);
  // The lock comes before the query, so a programmer in use elsewhere is not disturbed.
  EXPECT_TRUE(info_reads.empty());
}

// What a failed query undoes depends on who opened the session: one opened by this same connect is
// taken back, one that was there before is kept with its lock and owner.
TEST_F(Sessions, AFailedQueryEndsTheSessionItCreatedButKeepsAnOlderOne) {
  info_error = "无法启动 AVRDUDE：No such file or directory (os error 2)";
  auto failed = sessions.connect(winusb_a);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), *info_error);
  EXPECT_FALSE(flag.load());
  EXPECT_EQ(locks_held, 0);

  info_error.reset();
  ASSERT_TRUE(sessions.connect(winusb_a).ok());
  // The device is connected at this point, so this failure concerns only the refresh.
  info_error = "boom";
  ASSERT_FALSE(sessions.connect(winusb_a).ok());
  EXPECT_TRUE(flag.load());
  EXPECT_EQ(sessions.owner(), winusb_a);
}

TEST_F(Sessions, ADisappearedDeviceIsReportedUnchanged) {
  auto gone = sessions.connect("USB\\VID_16C0&PID_05DF&MI_03\\GONE");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "设备已断开或未找到");
  // The lookup comes first, so an unknown device does not even cause an attempt on the lock.
  EXPECT_EQ(lock_attempts, 0);
}

TEST_F(Sessions, WithAStockToolTheFactsComeFromTheDirectLinkAndTheRecordSaysSo) {
  stock_tool = true;
  // The two versions differ so that the check below can tell which one reaches the record: it is
  // the application version, 1.2.3.
  link_info.firmware_version = "2.10";
  link_info.application_version = "1.2.3";
  auto connected = sessions.connect(serial_a);
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_TRUE(info_reads.empty()) << "the vendor information query must not run";
  EXPECT_EQ(link_reads, std::vector<std::string>{serial_a});
  EXPECT_EQ(connected->state, "connected");
  EXPECT_EQ(connected->firmware_version, "1.2.3");
  EXPECT_EQ(connected->programmer_model, std::nullopt);
  // The voltages are marked as not writable, false and not absent, since the stock tool has no way
  // to set them.
  EXPECT_EQ(connected->target_voltage_writable, false);
  EXPECT_EQ(connected->vpp_voltage_writable, false);
  // The connect succeeds and still fills last_error, so this field does not mean by itself that a
  // connection failed.
  EXPECT_EQ(connected->last_error, std::optional<std::string>(kStockToolNotice));

  // A failed direct link fails the connect with its own text; there is no fall-back to the tool's
  // query.
  link_error = "打开烧录器串口失败：busy";
  auto refused = sessions.connect(serial_a);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "打开烧录器串口失败：busy");
}

TEST_F(Sessions, ALockThreadThatDiesIsReportedAsAClosedChannel) {
  SessionServices services;
  services.find_device = [this](std::string_view id) -> Result<ProgrammerDevice> { return devices.at(std::string(id)); };
  services.read_info = [](std::string_view) -> Result<ProgrammerInfo> { return ProgrammerInfo{}; };
  // Throws instead of returning an error. An exception that leaves a thread function ends the
  // process, so the sessions have to turn it into a result.
  services.acquire_lock = []() -> Result<std::unique_ptr<HeldSessionLock>> { throw std::runtime_error("died"); };
  services.now_ms = [] { return std::uint64_t{0}; };
  std::atomic<bool> own_flag{false};
  ProgrammerSessions dying(services, own_flag);
  auto connected = dying.connect(winusb_a);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "烧录器独占锁线程异常退出：receiving on a closed channel");
  // The flag must not stay set for a session whose lock was never obtained.
  EXPECT_FALSE(own_flag.load());
}

TEST(MergeProgrammerInfo, FoldsTheInformationIntoTheRecord) {
  ProgrammerDevice device = record("id", "serial", "/dev/ttyACM7");
  ProgrammerInfo info;
  info.application_version = "1.4.0";
  info.usb_serial = "zorvik-0123456789abcdef01234567";
  info.programmer_model = "PP-2";
  info.varef = 12.0f;
  // Must not appear in the record, whose firmware version is taken from the application version.
  info.firmware_version = "ignored";
  info.target_voltage = 5.0f;
  const ProgrammerDevice merged = merge_programmer_info(device, info, 99);
  EXPECT_EQ(merged.firmware_version, "1.4.0");
  EXPECT_EQ(merged.serial_number, "zorvik-0123456789abcdef01234567");
  EXPECT_EQ(merged.programmer_model, "PP-2");
  // Both voltages become writable, although only the VPP reading is copied into the record.
  EXPECT_EQ(merged.target_voltage_writable, true);
  EXPECT_EQ(merged.vpp_voltage_writable, true);
  EXPECT_EQ(merged.vpp_voltage, 12.0f);
  // The time passed to the merge, not one read from a clock inside it.
  EXPECT_EQ(merged.vpp_voltage_read_at, 99u);
  // The information did hold 5.0 V, but the merge leaves the record's target voltage alone.
  EXPECT_EQ(merged.target_voltage, std::nullopt);
  // The merge has an effect beyond its result: it stores the serial under the endpoint, where it
  // can be looked up later without the record.
  EXPECT_EQ(remembered_programmer_serial("/dev/ttyACM7"), "zorvik-0123456789abcdef01234567");

  ProgrammerInfo sparse;
  // Blanks only, which counts as no serial, so the known one is kept.
  sparse.usb_serial = "   ";
  const ProgrammerDevice kept = merge_programmer_info(merged, sparse, 100);
  EXPECT_EQ(kept.firmware_version, "1.4.0");
  EXPECT_EQ(kept.serial_number, "zorvik-0123456789abcdef01234567");
  EXPECT_EQ(kept.programmer_model, std::nullopt);   // replaced by the (absent) model
  EXPECT_EQ(kept.vpp_voltage, 12.0f);               // an earlier reading stays ...
  EXPECT_EQ(kept.vpp_voltage_read_at, 100u);        // ... and is stamped again

  ProgrammerDevice no_vpp = record("id", "hid", "avrdoper");
  // With no reading, neither old nor new, there is nothing to stamp, so the time stays absent.
  EXPECT_EQ(merge_programmer_info(no_vpp, ProgrammerInfo{}, 5).vpp_voltage_read_at, std::nullopt);
}

}  // namespace
}  // namespace pelk
