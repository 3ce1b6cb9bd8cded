// The flock lock between processes: a second process is refused while the first holds it,
// and gets it once the first releases it or dies.

#include "programmer/linux/flock_session_lock.hpp"
#include "programmer/session.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace pelk {
namespace {

namespace fs = std::filesystem;

// A forked child that takes the lock, reports on a pipe and then holds it until told to end
// (a byte on its pipe) or killed.
class LockHolder {
 public:
  // Returns only after the child has reported, so acquired() is settled from the start and a test
  // needs no sleep.
  explicit LockHolder(const fs::path& file) {
    // One pipe for each direction: report carries the child's result to the parent, release
    // carries the parent's signal to the child.
    int report[2];
    int release[2];
    EXPECT_EQ(::pipe(report), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      auto lock = acquire_flock_session_lock(file);
      const char outcome = lock.ok() ? 'y' : 'n';
      (void)!::write(report[1], &outcome, 1);
      // Blocks here while holding the lock, until end() writes its byte.
      char byte;
      (void)!::read(release[0], &byte, 1);
      // Leaves without running destructors or exit handlers, which belong to the copied test
      // program and must not run a second time in the child.
      std::_Exit(0);  // the lock is released with the process
    }
    ::close(report[1]);
    ::close(release[0]);
    // Stays 0 if the child dies before it reports. The parent has closed its own copy of the write
    // end, so the read then returns instead of blocking, and the lock counts as not acquired.
    char outcome = 0;
    EXPECT_EQ(::read(report[0], &outcome, 1), 1);
    acquired_ = outcome == 'y';
    ::close(report[0]);
    release_ = release[1];
  }
  ~LockHolder() { end(); }

  bool acquired() const { return acquired_; }
  // Returns after the child has been reaped, so its descriptors are closed and the lock is free by
  // then. May be called again, by hand or from the destructor.
  void end() {
    if (pid_ <= 0) return;
    (void)!::write(release_, "x", 1);
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The child gets no chance to release anything itself; only the kernel's closing of its
  // descriptors can free the lock. Clearing pid_ keeps the destructor from ending the child a
  // second time.
  void kill_now() {
    ::kill(pid_, SIGKILL);
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool acquired_ = false;
};

class FlockLock : public testing::Test {
 protected:
  // The process id in the name keeps test runs at the same time from locking each other out.
  fs::path file = fs::temp_directory_path() / ("pelk-lock-itest-" + std::to_string(::getpid()) + ".lock");
  ~FlockLock() override { fs::remove(file); }
};

TEST_F(FlockLock, ASecondProcessIsRefusedUntilTheHolderEnds) {
  LockHolder holder(file);
  ASSERT_TRUE(holder.acquired());
  auto refused = acquire_flock_session_lock(file);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "烧录器已被其他软件连接，请先断开另一软件中的设备。");
  // The parent has held no lock so far, so the next attempt depends on the child's exit alone.
  holder.end();
  EXPECT_TRUE(acquire_flock_session_lock(file).ok());
}

TEST_F(FlockLock, ADeadHolderLeavesTheLockFree) {
  LockHolder holder(file);
  ASSERT_TRUE(holder.acquired());
  holder.kill_now();
  EXPECT_TRUE(acquire_flock_session_lock(file).ok());
}

TEST_F(FlockLock, ReleasingInThisProcessLetsAnotherOneIn) {
  {
    auto held = acquire_flock_session_lock(file);
    ASSERT_TRUE(held.ok());
    // A forked child inherits the parent's open descriptors, and a flock lasts as long as a copy
    // of its descriptor is open or until it is unlocked. This holder is declared after held and so
    // ends first, leaving no copy behind in a child.
    LockHolder refused(file);
    EXPECT_FALSE(refused.acquired());
  }
  LockHolder after(file);
  EXPECT_TRUE(after.acquired());
}

TEST_F(FlockLock, PathFollowsTheRuntimeDirectory) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the setenv calls below may invalidate the pointer. Afterwards saved is only
  // compared with null, to tell a variable that was unset from one that was empty.
  const std::string restore = saved == nullptr ? "" : saved;
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(session_lock_path(), fs::path("/run/user/4242/Kestrune.PelkProgrammer.WinUSB.16C0.05DF.lock"));
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  // An empty variable counts like a missing one. The fallback folder is shared by all users, so
  // the user id goes into the name.
  EXPECT_EQ(session_lock_path(),
            fs::path("/tmp/Kestrune.PelkProgrammer.WinUSB.16C0.05DF-" + std::to_string(::getuid()) + ".lock"));
  if (saved == nullptr) ::unsetenv("XDG_RUNTIME_DIR");
  else ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
}

TEST_F(FlockLock, ASymbolicLinkIsNotFollowed) {
  // The link dangles on purpose: following it would create the target, which the last check would
  // notice.
  const fs::path target = file.string() + ".target";
  fs::create_symlink(target, file);
  auto refused = acquire_flock_session_lock(file);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("无法创建烧录器独占锁：")) << refused.error();
  EXPECT_FALSE(fs::exists(target));
}

// A port's lock taken twice in one process through the flock would refuse the process itself;
// claims share it instead, and another process is refused until the last claim ends.
TEST_F(FlockLock, NestedRunClaimsInOneProcessShareThePortLock) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string restore = saved == nullptr ? "" : saved;
  // A folder of its own, so the port lock cannot meet that of a program really running for this
  // user.
  const fs::path runtime_dir = file.string() + ".d";
  fs::create_directories(runtime_dir);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  {
    std::atomic<bool> owner{false};
    // Only the port lock is supplied, since claiming a port is all that this test asks of the
    // sessions.
    SessionServices services;
    services.acquire_port_lock = acquire_platform_port_lock;
    ProgrammerSessions sessions(std::move(services), owner);
    // Worked out after the runtime directory was changed, so the holders below lock the same file
    // as the claims.
    const fs::path port_file = port_lock_path("/dev/null");
    {
      auto outer = sessions.claim_port_for_run("/dev/null");
      ASSERT_TRUE(outer.ok()) << outer.error();
      auto inner = sessions.claim_port_for_run("/dev/null");
      ASSERT_TRUE(inner.ok()) << inner.error();
      // The claim that took the lock ends first, so the lock has to belong to the group of claims
      // and not to the one that came first.
      outer->reset();
      LockHolder other(port_file);
      EXPECT_FALSE(other.acquired()) << "the inner claim still holds the port";
    }
    LockHolder after(port_file);
    EXPECT_TRUE(after.acquired()) << "the last claim gave the port back";
    // Ended by hand, because the next holder needs the lock while this object is still in scope.
    after.end();
    LockHolder holder(port_file);
    ASSERT_TRUE(holder.acquired());
    // No claim in this process is left to share with, so this one goes to the real lock and is
    // refused.
    auto refused = sessions.claim_port_for_run("/dev/null");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "烧录器已被其他软件连接，请先断开另一软件中的设备。");
  }
  if (saved == nullptr) ::unsetenv("XDG_RUNTIME_DIR");
  else ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  // Done after the inner scope, when the sessions and the holders using the folder are gone.
  fs::remove_all(runtime_dir);
}

}  // namespace
}  // namespace pelk
