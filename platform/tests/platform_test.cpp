// The POSIX layer with real processes: robust mutexes, lock files, spawning
// with an explicit set of inherited descriptors.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/robust_mutex.h"
#include "platform/shm.h"

namespace vp = vak::platform;

namespace {

// These tests check each guarantee from a second process or after a real process has died, because
// a single process cannot show who owns a lock or which descriptors survive an exec. Forked
// children take or try the object and report through a pipe or their exit status; spawned ones are
// polled with reap_if_ended. Named objects are visible system-wide, so their names carry the
// process id to keep parallel runs apart, and the tests remove them when done.
std::string unique(const char* what) {
  return std::string("vakplat_") + std::to_string(::getpid()) + "_" + what;
}

TEST(NamedMutex, OwnerKilledWhileHoldingCountsAsRecoveredAndNonOwnerUnlockFails) {
  const std::string name = unique("mx");
  vp::NamedMutex m;
  ASSERT_EQ(vp::NamedMutex::create(name, m), 0);
  vp::NamedMutex again;
  // A name already in use is refused, so two creators cannot both believe they made the mutex.
  EXPECT_EQ(vp::NamedMutex::create(name, again), EEXIST);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(20);
    vp::NamedMutex c;
    // The child opens the mutex by name through its own handle, so the owner is the child process.
    // It leaves with _exit, which skips the test framework's exit handling inherited from the
    // parent.
    if (vp::NamedMutex::open(name, c) != 0 || !vp::lock_succeeded(c.lock())) ::_exit(1);
    if (::write(ready[1], "r", 1) != 1) ::_exit(2);
    // Keeps the mutex held until SIGKILL arrives, so no unlock can run.
    for (;;) ::pause();
  }
  char r;
  // Blocks until the child reports that it holds the mutex; without this the checks below could
  // run before the child has locked.
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  EXPECT_EQ(m.unlock(), -1);  // held by the child, not by us
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The waitpid above makes sure the owner is really gone, so this lock meets a dead owner and not
  // a live one.
  EXPECT_EQ(m.lock(), vp::LockResult::recovered);
  EXPECT_EQ(m.lock(), vp::LockResult::acquired);  // recursive
  // Two successful locks need two unlocks.
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(vp::NamedMutex::remove(name), 0);
}

TEST(LockFile, HeldByALiveProcessOnlyAndFreedByItsDeath) {
  const std::string name = unique("lock");
  vp::LockFile mine;
  ASSERT_EQ(vp::LockFile::acquire(name, mine), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    vp::LockFile other;
    ::_exit(vp::LockFile::acquire(name, other) == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // WIFEXITED has to be tested as well: a child killed by signal 9 has status 9, whose WEXITSTATUS
  // is also 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  mine.remove_and_release();
  vp::LockFile next;
  EXPECT_EQ(vp::LockFile::acquire(name, next), 0);
  next.remove_and_release();
}

// Objects found under the predictable names are used only when they are
// this user's and private: one open to others (or, seen as root, another
// user's) is refused with EPERM, never attached to.
TEST(SquattedNames, AreRefusedNotAttached) {
  const std::string base = "vak_squat_" + std::to_string(::getpid());
  const bool root = ::geteuid() == 0;
  for (const bool foreign_owner : {false, true}) {
    // Giving a file to another user needs root, so an ordinary run covers only the open-to-others
    // case.
    if (foreign_owner && !root) continue;
    SCOPED_TRACE(foreign_owner ? "another user's" : "open to others");
    // Each round breaks one condition only: 0600 with a foreign owner, or the right owner with
    // 0644, which adds read access for group and others.
    const mode_t mode = foreign_owner ? 0600 : 0644;
    const auto squat = [&](const std::string& path) {
      if (foreign_owner) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
    const std::string segment = base + "_seg";
    vp::Mapping made;
    ASSERT_EQ(vp::Mapping::create(segment, 4096, made), 0);
    // On Linux a shared memory object appears as a file under /dev/shm, so its owner and mode can
    // be changed by path after creation.
    squat("/dev/shm/" + segment);
    vp::Mapping opened;
    EXPECT_EQ(vp::Mapping::open(segment, opened), EPERM);
    EXPECT_FALSE(opened.valid());
    vp::Mapping::remove(segment);

    const std::string lock = base + "_lock";
    // The object is made directly and not through LockFile, so nobody holds a lock on it and the
    // refusal can come only from the ownership and mode check.
    const int fd = ::shm_open(("/" + lock).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    squat("/dev/shm/" + lock);
    vp::LockFile held;
    EXPECT_EQ(vp::LockFile::acquire(lock, held), EPERM);
    EXPECT_FALSE(held.held());
    ::shm_unlink(("/" + lock).c_str());

    const std::string semaphore = base + "_sem";
    vp::NamedSemaphore first;
    ASSERT_EQ(vp::NamedSemaphore::create(semaphore, first), 0);
    // glibc stores a named semaphore in /dev/shm with the prefix "sem.".
    squat("/dev/shm/sem." + semaphore);
    vp::NamedSemaphore second;
    EXPECT_EQ(vp::NamedSemaphore::open(semaphore, second), EPERM);
    EXPECT_FALSE(second.valid());
    vp::NamedSemaphore::remove(semaphore);
  }
  // A private object of this user opens as before.
  vp::NamedSemaphore own, again;
  ASSERT_EQ(vp::NamedSemaphore::create(base + "_own", own), 0);
  EXPECT_EQ(vp::NamedSemaphore::open(base + "_own", again), 0);
  vp::NamedSemaphore::remove(base + "_own");
}

TEST(Spawn, InheritsOnlyTheListedDescriptors) {
  const int listed = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  // Opened just like the first, so it too would survive an exec unless the spawn keeps it out.
  const int unlisted = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(listed, 0);
  // The shell exits with 0 only if the listed descriptor exists in it and the unlisted one does
  // not.
  const std::string script = "test -e /proc/self/fd/" + std::to_string(listed) +
                             " && ! test -e /proc/self/fd/" + std::to_string(unlisted);
  const int keep[] = {listed};
  pid_t pid = 0;
  ASSERT_EQ(vp::spawn_process("/bin/sh", {"sh", "-c", script}, std::span<const int>(keep), &pid), 0);
  int code = -1;
  // Polls up to 1000 times at 10 ms, about 10 seconds; if the child never ends, code stays -1 and
  // the check fails.
  for (int i = 0; i < 1000 && !vp::reap_if_ended(pid, 99, &code); ++i) ::usleep(10000);
  EXPECT_EQ(code, 0);
  // A program that cannot be started is reported by the call itself, not through a child's exit
  // code.
  EXPECT_EQ(vp::spawn_process("/nonexistent", {"x"}, std::nullopt, &pid), ENOENT);
  ::close(listed);
  ::close(unlisted);
}

TEST(Spawn, AKilledChildIsReportedWithTheKilledCode) {
  pid_t pid = 0;
  ASSERT_EQ(vp::spawn_process("/bin/sleep", {"sleep", "30"}, std::nullopt, &pid), 0);
  ::kill(pid, SIGKILL);
  int code = -1;
  // The 99 passed here is the code to report for a killed child. The roughly 10 second limit is
  // shorter than the 30 second sleep, so a natural exit cannot end the loop.
  for (int i = 0; i < 1000 && !vp::reap_if_ended(pid, 99, &code); ++i) ::usleep(10000);
  EXPECT_EQ(code, 99);
}

}  // namespace
