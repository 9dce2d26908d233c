/*
 * Tests named locks kept in a private runtime directory under XDG_RUNTIME_DIR. The tests cover
 * creation with mode 0700, refusal of a loose or linked directory, exclusivity within the process
 * and across processes, and name checks. The fixture points XDG_RUNTIME_DIR at a fresh temporary
 * directory for each test, so each starts without the lock directory.
 */
#include "baselib/namedlock.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace {

class NamedLockTest : public ::testing::Test {
protected:
  testsupport::TempDir dir;
  // Declared after dir, so it is built after it and dir.path() is already valid; swapping the two
  // members would break this.
  testsupport::ScopedEnv xdg{"XDG_RUNTIME_DIR", dir.path()};
};

TEST_F(NamedLockTest, RuntimeDirIsCreatedPrivate) {
  char buffer[1024];
  ASSERT_EQ(KvoGetRuntimeDir(buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), dir.path() + "/orvoqel");
  struct stat st;
  ASSERT_EQ(stat(buffer, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  char tiny[4];
  // A 4-byte buffer is too small, so the call reports ENAMETOOLONG instead of writing a cut path.
  EXPECT_EQ(KvoGetRuntimeDir(tiny, sizeof tiny), ENAMETOOLONG);
}

TEST_F(NamedLockTest, PlantedRuntimeDirIsRefused) {
  ASSERT_EQ(mkdir((dir.path() + "/orvoqel").c_str(), 0700), 0);
  ASSERT_EQ(chmod((dir.path() + "/orvoqel").c_str(), 0777), 0);
  KvoNamedLock* lock = nullptr;
  // A world-writable directory is refused with EPERM and no lock is handed out.
  EXPECT_EQ(KvoNamedLockAcquire("x", &lock), EPERM);
  EXPECT_EQ(lock, nullptr);
  // IsHeld uses -1 for an error, apart from 0 and 1.
  EXPECT_EQ(KvoNamedLockIsHeld("x"), -1);

  testsupport::TempDir other;
  ASSERT_EQ(rmdir((dir.path() + "/orvoqel").c_str()), 0);
  // A symlink in place of the directory is refused as well.
  ASSERT_EQ(symlink(other.path().c_str(), (dir.path() + "/orvoqel").c_str()), 0);
  EXPECT_EQ(KvoNamedLockAcquire("x", &lock), EPERM);
}

TEST_F(NamedLockTest, HeldUntilReleasedAndExclusiveWithinTheProcess) {
  EXPECT_EQ(KvoNamedLockIsHeld("svc"), 0);  // no directory yet
  KvoNamedLock* lock = nullptr;
  ASSERT_EQ(KvoNamedLockAcquire("svc", &lock), 0);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(KvoNamedLockIsHeld("svc"), 1);
  EXPECT_EQ(KvoNamedLockIsHeld("other"), 0);

  KvoNamedLock* second = nullptr;
  // A second acquire in the same process fails with EBUSY and sets the output to null.
  EXPECT_EQ(KvoNamedLockAcquire("svc", &second), EBUSY);
  EXPECT_EQ(second, nullptr);

  KvoNamedLockRelease(lock);
  EXPECT_EQ(KvoNamedLockIsHeld("svc"), 0);
  ASSERT_EQ(KvoNamedLockAcquire("svc", &second), 0);
  KvoNamedLockRelease(second);
  // Releasing null is ignored.
  KvoNamedLockRelease(nullptr);
}

TEST_F(NamedLockTest, LockOfAnotherProcessEndsWithIt) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child takes the lock, reports through the pipe, and then pauses so it keeps holding the
  // lock until it is killed.
  if (child == 0) {
    KvoNamedLock* lock = nullptr;
    char ok = KvoNamedLockAcquire("shared", &lock) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  // The blocking read makes the parent wait until the child holds the lock.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  EXPECT_EQ(KvoNamedLockIsHeld("shared"), 1);
  KvoNamedLock* lock = nullptr;
  EXPECT_EQ(KvoNamedLockAcquire("shared", &lock), EBUSY);

  // SIGKILL runs no release code, so the lock being free afterwards shows that it ends with the
  // process.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(KvoNamedLockIsHeld("shared"), 0);
  ASSERT_EQ(KvoNamedLockAcquire("shared", &lock), 0);
  KvoNamedLockRelease(lock);
}

TEST_F(NamedLockTest, NamesThatWouldLeaveTheDirectoryAreRefused) {
  // Empty and dot names and any name with '/' give EINVAL from both calls.
  for (const char* name : {"", ".", "..", "a/b", "../x"}) {
    KvoNamedLock* lock = nullptr;
    EXPECT_EQ(KvoNamedLockAcquire(name, &lock), EINVAL) << name;
    EXPECT_EQ(KvoNamedLockIsHeld(name), -1) << name;
  }
  KvoNamedLock* lock = nullptr;
  EXPECT_EQ(KvoNamedLockAcquire(nullptr, &lock), EINVAL);
  // A 300-character name is refused too.
  EXPECT_EQ(KvoNamedLockAcquire(std::string(300, 'n').c_str(), &lock), EINVAL);
}

}  // namespace
