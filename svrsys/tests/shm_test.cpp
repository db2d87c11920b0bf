// The shared segment across real processes: creation and its stale-segment
// recovery, the robust mutexes and the reader/writer guard, selectors, the
// process table and the identifier pools.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "svrsys/bitmap.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"

namespace {

std::string unique_instance(const char* test) {
  std::string name = "t";
  name += std::to_string(::getpid());
  name += "_";
  name += test;
  return name;
}

// Create a segment with small counts.
int create(const std::string& instance, SM_MASTER** m, int32_t layers = 4) {
  return SM_master_create(nullptr, instance.c_str(), "", 8, 5, 6, 7, layers, 3, 2, 9, nullptr, m);
}

// A forked child that runs `body`, tells the parent it is ready through a
// pipe and then waits (at most 30 s) to be killed.
struct Child {
  pid_t pid = -1;
};

template <typename F>
Child fork_ready(F body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(30);
    const char ok = body() ? 'y' : 'n';
    if (::write(fds[1], &ok, 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char answer = 0;
  EXPECT_EQ(::read(fds[0], &answer, 1), 1);
  ::close(fds[0]);
  EXPECT_EQ(answer, 'y');
  return Child{pid};
}

void kill_and_reap(const Child& c) {
  ::kill(c.pid, SIGKILL);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
}

// Runs `body` in a forked child bounded by an alarm; its exit code, or -1
// when a signal (the alarm: it hung) ended it.
template <typename F>
int run_bounded(F body, unsigned seconds = 10) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(seconds);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ShmLayout, TablesFollowInTheirOrderAndAlignment) {
  SM_HEADER h;
  // 3 raster columns put the int32 raster and band id tables off a 4-byte boundary.
  ASSERT_EQ(SM_layout_compute(SM_COUNTS{2, 3, 5, 2, 4, 7, 2, 3}, &h), 0);
  EXPECT_EQ(h.pinfo_offset, 160);
  EXPECT_EQ(h.lock_offset, 320);           // 160 + 2*80 = 320, a multiple of 32
  EXPECT_EQ(h.layer_slot_offset, 416);     // 320 + 3*32
  EXPECT_EQ(h.state_lock_offset, 444);     // 416 + 7*4 = 444 = 37*12
  EXPECT_EQ(h.layer_time_offset, 504);     // 444 + 5*12, direct
  EXPECT_EQ(h.layer_fid_offset, 532);      // direct
  EXPECT_EQ(h.registration_offset, 1080);  // 560 rounded up to 540's multiple
  EXPECT_EQ(h.raster_inuse_offset, 2160);  // + 2*540
  EXPECT_EQ(h.raster_id_offset, 2163);     // direct, unaligned
  EXPECT_EQ(h.band_id_offset, 2175);
  EXPECT_EQ(h.table_lock_offset, 2196);   // 2187 rounded up to 12's multiple
  EXPECT_EQ(h.object_lock_offset, 2220);  // 2220 = 111*20
  EXPECT_EQ(h.size, 2220 + 5 * 20);       // OBJECTLOCKS + 1 entries
  EXPECT_EQ(h.state_lock_used, -2);
  EXPECT_EQ(h.state_lock_free, 0);
  EXPECT_EQ(h.registration_first, -2);
  EXPECT_EQ(h.object_lock_free, 0);
}

TEST(ShmLayout, RefusesCountsThatSixteenBitLinksCannotHold) {
  SM_HEADER h;
  const struct {
    SM_COUNTS counts;
    int expected;
  } cases[] = {
      {{1, 32767, 1, 1, 1, 32767, 1, 1}, 0},
      {{1, 32768, 1, 1, 1, 1, 1, 1}, vak::VK_INVALID_PARAM_VALUE},  // LOCKS
      {{1, 1, 40000, 1, 1, 1, 1, 1}, vak::VK_INVALID_PARAM_VALUE},  // STATELOCKS
      {{1, 1, 1, 32768, 1, 1, 1, 1}, vak::VK_INVALID_PARAM_VALUE},  // MAXTABLELOCKS
      {{1, 1, 1, 1, 32768, 1, 1, 1}, vak::VK_INVALID_PARAM_VALUE},  // OBJECTLOCKS
      {{1, 1, 1, 1, 1, 32768, 1, 1}, vak::VK_INVALID_PARAM_VALUE},  // LAYERS
      {{-1, 1, 1, 1, 1, 1, 1, 1}, vak::VK_INVALID_PARAM_VALUE},
      {{1, 1, 1, 1, 1, 1, 4000000, 1}, vak::VK_OUT_OF_SVMEM},  // above 2 GB
  };
  for (const auto& c : cases) EXPECT_EQ(SM_layout_compute(c.counts, &h), c.expected);
}

TEST(ShmSegment, SecondCreateGivesMinus999UntilTheCreatorIsKilled) {
  const std::string inst = unique_instance("create");
  const Child creator = fork_ready([&] {
    SM_MASTER* m = nullptr;
    return create(inst, &m) == 0;  // kept until the process is killed
  });
  SM_MASTER* m = nullptr;
  EXPECT_EQ(create(inst, &m), vak::VK_INSTANCE_RUNNING);
  EXPECT_EQ(m, nullptr);
  // The live creator's segment is still there and usable.
  SM_MASTER* w = nullptr;
  ASSERT_EQ(SM_server_open(nullptr, inst.c_str(), "", 0, nullptr, &w), 0);
  EXPECT_EQ(SM_shared_info(w, SM_INFO_CONNECTIONS), 8);
  SM_server_close(w);

  kill_and_reap(creator);
  ASSERT_EQ(create(inst, &m), 0);  // the stale segment is replaced
  EXPECT_EQ(SM_shared_info(m, SM_INFO_OBJECT_LOCKS), 9);
  SM_master_destroy(m);
  // Destroy removed the names: nothing is left to attach to.
  EXPECT_EQ(SM_server_open(nullptr, inst.c_str(), "", 0, nullptr, &w), vak::VK_OUT_OF_SVMEM);
}

TEST(ShmSegment, ProbeCreateThenDestroyRemovesOnlyWhatItCreated) {
  const std::string inst = unique_instance("probe");
  SM_MASTER* owner = nullptr;
  ASSERT_EQ(create(inst, &owner), 0);
  // The probe of a second process fails and must leave the live segment whole.
  EXPECT_EQ(run_bounded([&] {
              SM_MASTER* probe = nullptr;
              const int rc = create(inst, &probe);
              SM_master_destroy(probe);
              return rc == vak::VK_INSTANCE_RUNNING ? 0 : 1;
            }),
            0);
  SM_MASTER* w = nullptr;
  ASSERT_EQ(SM_server_open(nullptr, inst.c_str(), "", 0, nullptr, &w), 0);
  EXPECT_EQ(SM_mutex_lock(w, SM_SHARED_MUTEX), 0);
  EXPECT_EQ(SM_mutex_unlock(w, SM_SHARED_MUTEX), 0);
  SM_server_close(w);
  SM_master_destroy(owner);
}

TEST(ShmSegment, OpenRulesAndBadArguments) {
  const std::string inst = unique_instance("open");
  SM_MASTER* m = nullptr;
  EXPECT_EQ(SM_server_open(nullptr, inst.c_str(), "", 1, nullptr, &m), vak::VK_NOT_SUPPORTED);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(SM_server_open(nullptr, inst.c_str(), "", 0, nullptr, &m), vak::VK_OUT_OF_SVMEM);
  EXPECT_EQ(SM_master_create(nullptr, "a/b", "", 1, 1, 1, 1, 1, 1, 1, 1, nullptr, &m),
            vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(SM_master_create(nullptr, inst.c_str(), "", 1, 40000, 1, 1, 1, 1, 1, 1, nullptr, &m),
            vak::VK_INVALID_PARAM_VALUE);
  SM_master_destroy(nullptr);
  SM_server_close(nullptr);
}

TEST(ShmGuards, ChildKilledHoldingMutexOneLeavesItAcquirable) {
  const std::string inst = unique_instance("mutex");
  SM_MASTER* m = nullptr;
  ASSERT_EQ(create(inst, &m), 0);
  const Child holder = fork_ready([&] {
    SM_MASTER* w = nullptr;
    return SM_server_open(nullptr, inst.c_str(), "", 0, nullptr, &w) == 0 &&
           SM_mutex_lock(w, SM_LOCK_MUTEX) == 0;
  });
  kill_and_reap(holder);
  EXPECT_EQ(run_bounded([&] {
              SM_MASTER* w = nullptr;
              if (SM_server_open(nullptr, inst.c_str(), "", 0, nullptr, &w) != 0) return 1;
              if (SM_mutex_lock(w, SM_LOCK_MUTEX) != 0 || w->held[0] != 1) return 2;
              return SM_mutex_unlock(w, SM_LOCK_MUTEX) == 0 ? 0 : 3;
            }),
            0);
  // Unlocking a mutex this process does not hold fails; numbers outside 1..15 fail.
  EXPECT_EQ(SM_mutex_unlock(m, SM_FID_MUTEX), vak::VK_FAILURE);
  EXPECT_EQ(SM_mutex_lock(m, 0), vak::VK_FAILURE);
  EXPECT_EQ(SM_mutex_lock(m, 16), vak::VK_FAILURE);
  SM_master_destroy(m);
}

TEST(ShmGuards, ReaderKilledInsideDoesNotBlockWriterAfterDeathHandling) {
  const std::string inst = unique_instance("rw");
  SM_MASTER* m = nullptr;
  ASSERT_EQ(create(inst, &m), 0);
  const Child reader = fork_ready([&] {
    SM_MASTER* w = nullptr;
    return SM_server_open(nullptr, inst.c_str(), "", 0, nullptr, &w) == 0 &&
           SM_rwguard_enter(w, SM_RWGUARD_READER) == 0;
  });
  EXPECT_EQ(m->header()->reader_count, 1);
  kill_and_reap(reader);
  // The listener's death handling for that process.
  EXPECT_EQ(SM_rwguard_repair(m, reader.pid), 1);
  EXPECT_EQ(m->header()->reader_count, 0);
  EXPECT_EQ(run_bounded([&] {
              SM_MASTER* w = nullptr;
              if (SM_server_open(nullptr, inst.c_str(), "", 0, nullptr, &w) != 0) return 1;
              if (SM_rwguard_enter(w, SM_RWGUARD_WRITER) != 0) return 2;
              return SM_rwguard_leave(w) == 0 ? 0 : 3;
            }),
            0);
  SM_master_destroy(m);
}

TEST(ShmGuards, WriterWaitsForTheLastReaderAndModesAreChecked) {
  const std::string inst = unique_instance("rw2");
  SM_MASTER* m = nullptr;
  ASSERT_EQ(create(inst, &m), 0);
  // A writer in another process finishes only after this reader left: the
  // writer records the reader count it saw on entry in its exit code. (It is
  // forked before this process enters the guard, which holds the stop guard.)
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::alarm(10);
    char c;
    if (::read(go[0], &c, 1) != 1) ::_exit(12);
    SM_MASTER* w = nullptr;
    if (SM_server_open(nullptr, inst.c_str(), "", 0, nullptr, &w) != 0) ::_exit(10);
    if (SM_rwguard_enter(w, SM_RWGUARD_WRITER) != 0) ::_exit(11);
    const int seen = w->header()->reader_count;
    SM_rwguard_leave(w);
    ::_exit(seen);
  }
  ASSERT_EQ(SM_rwguard_enter(m, SM_RWGUARD_READER), 0);
  EXPECT_EQ(m->rwguard_state, SM_RWGUARD_READER);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::usleep(200 * 1000);
  EXPECT_EQ(SM_rwguard_leave(m), 0);
  int status = 0;
  ::waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(SM_rwguard_enter(m, 7), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(SM_rwguard_leave(m), 0);  // not held: nothing to do
  SM_master_destroy(m);
}

TEST(ShmInfo, SelectorsOnAFreshSegment) {
  const std::string inst = unique_instance("info");
  SM_MASTER* m = nullptr;
  ASSERT_EQ(create(inst, &m, 2), 0);
  const struct {
    int selector;
    int expected;
  } cases[] = {{SM_INFO_NEW_LAYER_ID, 1},
               {SM_INFO_NEW_LAYER_ID, 2},
               {SM_INFO_NEW_LAYER_ID, vak::VK_MAX_LAYERS_EXCEEDED},
               {SM_INFO_CONNECTIONS, 8},
               {SM_INFO_LOCKS, 5},
               {SM_INFO_STATE_LOCKS, 6},
               {SM_INFO_TABLE_LOCKS, 7},
               {SM_INFO_LAYERS, 2},
               {SM_INFO_REGISTRATIONS, 3},
               {SM_INFO_RASTER_COLUMNS, 2},
               {SM_INFO_OBJECT_LOCKS, 9},
               {SM_INFO_NEW_RASTER_COLUMN_ID, 1},
               {SM_INFO_NEW_RASTER_COLUMN_ID, 2},
               {SM_INFO_NEW_RASTER_COLUMN_ID, vak::VK_MAX_RASTERCOLUMNS_EXCEEDED},
               {SM_INFO_NEW_REGISTRATION_ID, 1},
               {SM_INFO_NEW_REGISTRATION_ID, 2},
               {SM_INFO_NEW_REGISTRATION_ID, 3},
               {SM_INFO_NEW_REGISTRATION_ID, vak::VK_MAX_REGISTRATIONS_EXCEEDED},
               {11, 0},
               {0, 0},
               {30, 0},
               {25, 1},
               {26, 1},
               {27, 1},
               {29, 1},
               {SM_INFO_LOCKS_IN_USE, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(SM_shared_info(m, c.selector), c.expected) << "selector " << c.selector;
  EXPECT_EQ(SM_shared_info(m, SM_INFO_SERVER_ID), ::getpid());

  ASSERT_EQ(SM_return_layer_id(m, 2), 0);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_NEW_LAYER_ID), 2);
  ASSERT_EQ(SM_return_registration_id(m, 2), 0);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_NEW_REGISTRATION_ID), 2);
  ASSERT_EQ(SM_next_state_id_set(m, 40), 0);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_NEW_STATE_ID), 41);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_NEW_STATE_ID), 42);
  ASSERT_EQ(SM_default_state_id_set(m, 7), 0);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_DEFAULT_STATE_ID), 7);
  SM_master_destroy(m);
}

TEST(ShmInfo, PrivateSegmentHandsOutTheLayerIdsItsSeedingLeftFree) {
  // Runs in a child: a private segment switches locking off for the process.
  EXPECT_EQ(run_bounded([] {
              SM_MASTER* m = nullptr;
              if (SM_local_server_open(nullptr, 2, 2, 2, 2, 3, 2, 2, 2, nullptr, &m) != 0) return 1;
              if (!SM_in_process_mode()) return 2;
              // The database holds layer 2: the seeding marks it.
              VKS_BITMAP* held = VKS_Bitmap_Create(3, 0);
              if (held == nullptr || VKS_Bitmap_Set(held, 1, 1) != 0) return 3;
              const int seeded = SM_available_layer_ids_set(m, held);
              VKS_Bitmap_Destroy(held);
              if (seeded != 0) return 3;
              if (SM_shared_info(m, SM_INFO_NEW_LAYER_ID) != 1) return 4;
              if (SM_shared_info(m, SM_INFO_NEW_LAYER_ID) != 3) return 5;
              if (SM_shared_info(m, SM_INFO_NEW_LAYER_ID) != vak::VK_MAX_LAYERS_EXCEEDED) return 6;
              if (SM_return_layer_id(m, 1) != 0 || SM_shared_info(m, SM_INFO_NEW_LAYER_ID) != 1) return 7;
              if (SM_mutex_lock(m, 99) != 0) return 8;  // locking is off
              SM_server_close(m);
              return 0;
            }),
            0);
}

TEST(ProcessTable, AddFindUpdateScanDelete) {
  const std::string inst = unique_instance("pinfo");
  SM_MASTER* m = nullptr;
  ASSERT_EQ(SM_master_create(nullptr, inst.c_str(), "", 3, 2, 2, 2, 2, 2, 2, 2, nullptr, &m), 0);
  ASSERT_EQ(SM_pinfo_add(m, 100), 0);
  ASSERT_EQ(SM_pinfo_add(m, 200), 0);
  ASSERT_EQ(SM_pinfo_add(m, 100), 0);  // the same id twice: two records
  EXPECT_EQ(SM_pinfo_add(m, 300), vak::VK_FAILURE);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_PINFO_IN_USE), 3);

  SM_PINFO copy = *SM_pinfo_find(m, 100);
  EXPECT_EQ(copy.pid, 100);
  EXPECT_GT(copy.start_time, 0);
  copy.requests = 5;
  std::strcpy(copy.user_name, "anna");
  ASSERT_EQ(SM_pinfo_update(m, &copy), 0);
  EXPECT_EQ(&m->pinfo[0], SM_pinfo_find_by_server(m, 100));  // the first of the two
  EXPECT_EQ(m->pinfo[0].requests, 5);
  EXPECT_EQ(m->pinfo[2].requests, 0);
  copy.server_id = 999;
  EXPECT_EQ(SM_pinfo_update(m, &copy), vak::VK_INVALID_PID);

  SM_PINFO buf;
  EXPECT_EQ(SM_pinfo_scan(m, 2, &buf), vak::VK_OUT_OF_CONTEXT);
  ASSERT_EQ(SM_pinfo_delete(m, 200), 0);
  EXPECT_EQ(SM_pinfo_delete(m, 200), vak::VK_FAILURE);
  int seen = 0;
  for (int rc = SM_pinfo_scan(m, 1, &buf); rc == 0; rc = SM_pinfo_scan(m, 2, &buf)) {
    EXPECT_EQ(buf.server_id, 100);
    ++seen;
  }
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(SM_pinfo_scan(m, 2, &buf), vak::VK_OUT_OF_CONTEXT);  // the scan ended
  EXPECT_EQ(SM_shared_info(m, SM_INFO_PINFO_IN_USE), 2);
  SM_master_destroy(m);
}

int32_t answer_41(void*, int32_t) { return 41; }
int32_t answer_fail(void*, int32_t) { return -51; }

TEST(IdPools, FeatureIdsSeedOnceAndRangesNeverOverlapAcrossProcesses) {
  const std::string inst = unique_instance("fid");
  SM_MASTER* m = nullptr;
  ASSERT_EQ(create(inst, &m), 0);
  EXPECT_EQ(SM_layer_get_fid_range(m, 3, 5), 0);  // unseeded: counts from 0
  ASSERT_EQ(SM_layer_clear_fids(m, 3), 0);
  EXPECT_EQ(SM_layer_set_fid_start(m, 3, answer_fail, nullptr), -51);
  EXPECT_EQ(SM_layer_get_fid_range(m, 3, 0), 0);  // back to unseeded

  // Two processes seed layer 1 and take ranges of 10 at the same time.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t racers[2];
  for (pid_t& r : racers) {
    r = ::fork();
    if (r == 0) {
      ::alarm(20);
      SM_MASTER* w = nullptr;
      if (SM_server_open(nullptr, inst.c_str(), "", 0, nullptr, &w) != 0) ::_exit(1);
      if (SM_layer_set_fid_start(w, 1, answer_41, nullptr) != 0) ::_exit(2);
      for (int i = 0; i < 50; ++i) {
        const int32_t first = SM_layer_get_fid_range(w, 1, 10);
        if (::write(fds[1], &first, sizeof first) != sizeof first) ::_exit(3);
      }
      ::_exit(0);
    }
  }
  ::close(fds[1]);
  std::vector<int32_t> firsts;
  int32_t v;
  while (::read(fds[0], &v, sizeof v) == sizeof v) firsts.push_back(v);
  ::close(fds[0]);
  for (pid_t r : racers) {
    int status = 0;
    ::waitpid(r, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(firsts.size(), 100u);
  std::sort(firsts.begin(), firsts.end());
  for (std::size_t i = 0; i < firsts.size(); ++i) EXPECT_EQ(firsts[i], 42 + 10 * static_cast<int32_t>(i));
  EXPECT_EQ(SM_layer_get_fid_range(m, 1, 0), 1042);
  EXPECT_EQ(SM_layer_get_fid_range(m, 99, 1), vak::VK_FAILURE);  // no such layer
  SM_master_destroy(m);
}

int32_t die_inside(void*, int32_t) {
  ::raise(SIGKILL);
  return 0;
}

// A worker killed inside the seeding callback leaves its claim behind: the
// next seeding takes it over at once, whether the dead worker is reaped yet
// or still a zombie.
TEST(IdPools, ClaimOfAKilledSeederIsTakenOver) {
  const std::string inst = unique_instance("fid3");
  SM_MASTER* m = nullptr;
  ASSERT_EQ(create(inst, &m), 0);
  for (const bool reaped : {true, false}) {
    SCOPED_TRACE(reaped ? "reaped" : "zombie");
    const int32_t layer = reaped ? 1 : 2;
    const pid_t seeder = ::fork();
    if (seeder == 0) {
      SM_MASTER* w = nullptr;
      if (SM_server_open(nullptr, inst.c_str(), "", 0, nullptr, &w) != 0) ::_exit(1);
      SM_layer_set_fid_start(w, layer, die_inside, nullptr);
      ::_exit(2);
    }
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(seeder), &info, WEXITED | (reaped ? 0 : WNOWAIT)), 0);
    EXPECT_EQ(info.si_status, SIGKILL);
    EXPECT_LT(SM_layer_get_fid_range(m, layer, 0), 0);  // the dead seeder's claim
    // The next seeding runs in a child with an alarm, so a wait for ever
    // fails the test instead of hanging it.
    const pid_t next = ::fork();
    if (next == 0) {
      ::alarm(10);
      ::_exit(SM_layer_set_fid_start(m, layer, answer_41, nullptr) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(SM_layer_get_fid_range(m, layer, 10), 42);
    if (!reaped) ::waitpid(seeder, &status, 0);
  }
  SM_master_destroy(m);
}

TEST(IdPools, SeededFeatureIdsGive42Then52) {
  const std::string inst = unique_instance("fid2");
  SM_MASTER* m = nullptr;
  ASSERT_EQ(create(inst, &m), 0);
  ASSERT_EQ(SM_layer_set_fid_start(m, 2, answer_41, nullptr), 0);
  ASSERT_EQ(SM_layer_set_fid_start(m, 2, answer_fail, nullptr), 0);  // already seeded
  EXPECT_EQ(SM_layer_get_fid_range(m, 2, 10), 42);
  EXPECT_EQ(SM_layer_get_fid_range(m, 2, 10), 52);
  SM_master_destroy(m);
}

int32_t answer_5(void*, const void*) { return 5; }

TEST(IdPools, RasterIdsStampsAndPools) {
  const std::string inst = unique_instance("raster");
  SM_MASTER* m = nullptr;
  ASSERT_EQ(create(inst, &m), 0);
  int32_t id = 0;
  ASSERT_EQ(SM_raster_get_id_for(m, 1, 100, nullptr, answer_5, nullptr, &id), 0);
  EXPECT_EQ(id, 100);
  ASSERT_EQ(SM_raster_get_id_for(m, 1, 100, nullptr, answer_5, nullptr, &id), 0);
  EXPECT_EQ(id, 101);
  ASSERT_EQ(SM_raster_return_id_for(m, 1, 100), 0);  // not the last one: no change
  ASSERT_EQ(SM_raster_return_id_for(m, 1, 101), 0);
  ASSERT_EQ(SM_raster_get_id_for(m, 1, 100, nullptr, answer_5, nullptr, &id), 0);
  EXPECT_EQ(id, 101);
  ASSERT_EQ(SM_rasterband_get_id_for(m, 2, nullptr, answer_5, nullptr, &id), 0);
  EXPECT_EQ(id, 6);

  // Three touches within one second all change the stamp.
  const int32_t a = (SM_layer_touch(m, 1), SM_layer_get_time_last_modified(m, 1));
  const int32_t b = (SM_layer_touch(m, 1), SM_layer_get_time_last_modified(m, 1));
  const int32_t c = (SM_layer_touch(m, 1), SM_layer_get_time_last_modified(m, 1));
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_LAYERS_MODIFIED), 1);

  ASSERT_EQ(SM_states_set_last_modified(m, 1000), 0);
  ASSERT_EQ(SM_states_set_last_modified(m, 10), 0);  // older: still raised by one
  int32_t t = 0;
  ASSERT_EQ(SM_lineage_get_last_modified(m, 5, &t), 0);
  EXPECT_EQ(t, 1001);

  VKS_BITMAP* bits = VKS_Bitmap_Create(4, 0);
  VKS_Bitmap_Set(bits, 0, 1);
  VKS_Bitmap_Set(bits, 2, 1);
  ASSERT_EQ(SM_available_layer_ids_set(m, bits), 0);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_NEW_LAYER_ID), 2);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_NEW_LAYER_ID), 4);
  ASSERT_EQ(SM_available_rastercolumn_ids_set(m, bits), 0);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_NEW_RASTER_COLUMN_ID), 2);
  VKS_Bitmap_Destroy(bits);
  SM_master_destroy(m);
}

}  // namespace
