// The registration cache across real processes: list order, folded names,
// row-id ranges, operate, and four processes writing, seeding and taking
// ranges at once (no deadlock, no row id handed out twice).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "svrsys/bitmap.h"
#include "svrsys/buffer.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"

namespace {

// The process id keeps two runs of the tests apart, and the test's name keeps the segments of one
// run apart.
std::string unique_instance(const char* test) {
  std::string name = "r";
  name += std::to_string(::getpid());
  name += "_";
  name += test;
  return name;
}

// Failure is only recorded here, since ASSERT cannot be used in a function that returns a value.
// Callers must check the result for null before they use it.
SM_MASTER* create(const std::string& instance, int32_t registrations = 10) {
  SM_MASTER* m = nullptr;
  EXPECT_EQ(SM_master_create(nullptr, instance.c_str(), "", 8, 4, 4, 4, 4, registrations, 1, 4, nullptr, &m),
            0);
  return m;
}

// The row id column and the description are in mixed case on purpose: the cache folds the first
// and keeps the second. Names longer than their field are cut and still end with a zero.
REGISTRATION make(const char* database, const char* owner, const char* table, int32_t flags = 0) {
  REGISTRATION r{};
  std::memcpy(r.tag, "ReG", 4);
  std::snprintf(r.database_name, sizeof r.database_name, "%s", database);
  std::snprintf(r.table_owner, sizeof r.table_owner, "%s", owner);
  std::snprintf(r.table_name, sizeof r.table_name, "%s", table);
  std::snprintf(r.rowid_column, sizeof r.rowid_column, "%s", "ObjectID");
  std::snprintf(r.description, sizeof r.description, "%s", "Mixed Case");
  r.object_flags = flags;
  r.minimum_id = 1;
  return r;
}

// Runs body(handle) in a forked process attached to the segment, bounded by
// an alarm; its status (0 or negative), or -9999 when it hung or crashed.
template <typename F>
int in_other_process(const std::string& instance, F body, unsigned seconds = 20) {
  // The child gets a copy of the parent's memory, but it opens the segment for itself and works
  // through its own handle, as an unrelated process would.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(seconds);
    SM_MASTER* w = nullptr;
    // 255 is kept for a failed open, so it cannot be mistaken for an answer of the body; the
    // parent turns it into -9999. _exit leaves out the test framework's own cleanup, which belongs
    // to the parent.
    if (SM_server_open(nullptr, instance.c_str(), "", 0, nullptr, &w) != 0) ::_exit(255);
    // An exit status has eight bits, so the result travels negated: -51 leaves as 51 and is
    // negated again by the parent. Only 0 to -254 come through unchanged, and a body must keep to
    // that range.
    const int rc = body(w);
    SM_server_close(w);
    ::_exit(-rc & 0xff);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? -WEXITSTATUS(status) : -9999;
}

std::vector<int32_t> ids_of(const REGISTRATION* list, int32_t count) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < count; ++i) ids.push_back(list[i].registration_id);
  return ids;
}

// A null bitmap lists the whole cache. The caller owns the list, whose block is one record longer
// than the count, and that full size has to be given back when it is freed. An empty result has no
// block at all.
std::vector<int32_t> listed(SM_MASTER* m, const VKS_BITMAP* bits) {
  REGISTRATION* list = nullptr;
  int32_t count = -1;
  EXPECT_EQ(SM_registration_get_list(m, bits, &list, &count), 0);
  std::vector<int32_t> ids = ids_of(list, count);
  if (list != nullptr) VKS_buffer_free(list, (static_cast<std::size_t>(count) + 1) * sizeof(REGISTRATION));
  return ids;
}

// The answer of a seed is the first id to hand out, not the last one in use, so ranges seeded by
// this one begin at 1000.
int32_t seed_1000(void*, const REGISTRATION*) { return 1000; }

TEST(RegistrationCache, ListsInIdOrderAcrossProcesses) {
  const std::string inst = unique_instance("order");
  SM_MASTER* m = create(inst);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(listed(m, nullptr), std::vector<int32_t>{});
  // Another process stores 5, 2 and 9.
  ASSERT_EQ(in_other_process(inst,
                             [](SM_MASTER* w) {
                               // The ids are stored out of order, so the ascending list has to
                               // come from the cache and not from the order of writing. Id 9 alone
                               // gets flag 0x8, which the masked lists below depend on.
                               for (int32_t id : {5, 2, 9}) {
                                 std::string table = "t";
                                 table += std::to_string(id);
                                 const REGISTRATION r =
                                     make("db", "Owner", table.c_str(), id == 9 ? 0x8 : 0x2);
                                 if (const int rc = SM_shared_registration_set(w, id, &r); rc != 0) return rc;
                               }
                               return 0;
                             }),
            0);
  EXPECT_EQ(listed(m, nullptr), (std::vector<int32_t>{2, 5, 9}));
  EXPECT_EQ(SM_shared_info(m, SM_INFO_REGISTRATIONS_IN_USE), 3);

  VKS_BITMAP* bits = VKS_Bitmap_Create(10, 0);
  ASSERT_NE(bits, nullptr);
  // Bit n stands for id n + 1: bits 4 and 8 pick 5 and 9, and id 2 is left out.
  VKS_Bitmap_Set(bits, 4, 1);
  VKS_Bitmap_Set(bits, 8, 1);
  EXPECT_EQ(listed(m, bits), (std::vector<int32_t>{5, 9}));
  VKS_Bitmap_Destroy(bits);

  REGISTRATION* list = nullptr;
  int32_t count = 0;
  // With 1 the list holds the registrations that have the flag, with 0 those that lack it, so the
  // two calls split the ids into 9 on one side and 2 and 5 on the other.
  ASSERT_EQ(SM_registration_get_masked_list(m, VK_REG_MULTIVERSION, 1, &list, &count), 0);
  EXPECT_EQ(ids_of(list, count), std::vector<int32_t>{9});
  VKS_buffer_free(list, (static_cast<std::size_t>(count) + 1) * sizeof(REGISTRATION));
  ASSERT_EQ(SM_registration_get_masked_list(m, VK_REG_MULTIVERSION, 0, &list, &count), 0);
  EXPECT_EQ(ids_of(list, count), (std::vector<int32_t>{2, 5}));
  VKS_buffer_free(list, (static_cast<std::size_t>(count) + 1) * sizeof(REGISTRATION));
  ASSERT_EQ(SM_registration_get_masked_list(m, VK_REG_HAS_RASTER, 1, &list, &count), 0);
  // No match is a success with a count of 0 and a null list, so there is nothing to free.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list, nullptr);

  // Clearing 2 makes 5 the first; setting 5 again keeps one entry.
  ASSERT_EQ(SM_shared_registration_clear(m, 2), 0);
  // Clearing an empty slot succeeds as well and must not lower the count a second time.
  ASSERT_EQ(SM_shared_registration_clear(m, 2), 0);
  const REGISTRATION again = make("db", "Owner", "t5b", 0x2);
  ASSERT_EQ(SM_shared_registration_set(m, 5, &again), 0);
  EXPECT_EQ(listed(m, nullptr), (std::vector<int32_t>{5, 9}));
  // The header holds the position of the first entry, counted from 0, so id 5 appears as 4.
  EXPECT_EQ(m->header()->registration_first, 4);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_REGISTRATIONS_IN_USE), 2);
  SM_master_destroy(m);
}

TEST(RegistrationCache, FindsByFoldedNamesAndFillsTheRecord) {
  const std::string inst = unique_instance("find");
  SM_MASTER* m = create(inst);
  ASSERT_NE(m, nullptr);
  REGISTRATION r = make("GisDB", "Alice", "Parcels", 0x3);
  std::snprintf(r.mv_view_name, sizeof r.mv_view_name, "%s", "Parcels_MV");
  r.registration_date = 12345;
  ASSERT_EQ(SM_shared_registration_set(m, 3, &r), 0);
  // The same table under another owner. A search without an owner matches both records and must
  // come back with the lower id, 3.
  const REGISTRATION other = make("gisdb", "Bob", "parcels");
  ASSERT_EQ(SM_shared_registration_set(m, 7, &other), 0);

  const struct {
    const char* database;
    const char* owner;
    const char* table;
    int expected;
    int32_t id;
  } cases[] = {
      {"gisdb", "Alice", "parcels", 0, 3},
      {"GISDB", "Alice", "PARCELS", 0, 3},
      {"GisDb", "", "Parcels", 0, 3},
      {"gisdb", "Bob", "PARCELS", 0, 7},
      {"gisdb", "alice", "parcels", vak::VK_TABLE_NOTREGISTERED, 0},  // owner keeps its case
      {"other", "", "parcels", vak::VK_TABLE_NOTREGISTERED, 0},
  };
  for (const auto& c : cases) {
    // Found from another process.
    const int32_t got = in_other_process(inst, [&](SM_MASTER* w) {
      REGISTRATION out{};
      const int rc = SM_registration_find(w, c.database, c.owner, c.table, &out);
      // in_other_process carries only 0 and negative results, so the id that was found goes back
      // negated: id 7 returns as -7 and is compared with -c.id.
      return rc != 0 ? rc : -out.registration_id;
    });
    EXPECT_EQ(got, c.expected != 0 ? c.expected : -c.id) << c.database << "/" << c.owner << "/" << c.table;
  }
  REGISTRATION out{};
  ASSERT_EQ(SM_shared_registration_get(m, 3, &out), 0);
  EXPECT_STREQ(out.tag, "ReG");
  // Database, table, row id column and view names come back in lower case; the owner and the
  // description keep the case they were stored with.
  EXPECT_STREQ(out.database_name, "gisdb");
  EXPECT_STREQ(out.table_owner, "Alice");
  EXPECT_STREQ(out.table_name, "parcels");
  EXPECT_STREQ(out.rowid_column, "objectid");
  EXPECT_STREQ(out.description, "Mixed Case");
  EXPECT_STREQ(out.mv_view_name, "parcels_mv");
  EXPECT_EQ(out.object_flags, 0x3);
  EXPECT_EQ(out.registration_date, 12345);
  // The get puts the slot's stamp into privileges, the same number that the stamp call returns, so
  // a record shows which write it came from.
  EXPECT_EQ(out.privileges, SM_registration_time_last_modified(m, 3));
  EXPECT_NE(out.privileges, 0);
  // A record without a date gets the current time.
  ASSERT_EQ(SM_shared_registration_get(m, 7, &out), 0);
  // The bound is a moment in September 2020: a clock that is set passes it, while the zero date
  // from make would not.
  EXPECT_GT(out.registration_date, 1600000000);
  // An empty slot reads as empty names and zeros.
  ASSERT_EQ(SM_shared_registration_get(m, 4, &out), 0);
  EXPECT_STREQ(out.table_name, "");
  EXPECT_EQ(out.privileges, 0);
  SM_master_destroy(m);
}

TEST(RegistrationCache, StampsChangeOnEveryWriteAndOnlyThere) {
  const std::string inst = unique_instance("stamp");
  SM_MASTER* m = create(inst);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(SM_registration_time_last_modified(m, 2), 0);
  ASSERT_EQ(SM_shared_registration_touch(m, 2), 0);  // nothing cached: nothing stamped
  EXPECT_EQ(SM_registration_time_last_modified(m, 2), 0);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_REGISTRATIONS_IN_USE), 0);

  const REGISTRATION r = make("db", "o", "t", 0x2);
  ASSERT_EQ(SM_shared_registration_set(m, 2, &r), 0);
  const int32_t t1 = SM_registration_time_last_modified(m, 2);
  ASSERT_EQ(SM_shared_registration_touch(m, 2), 0);
  const int32_t t2 = SM_registration_time_last_modified(m, 2);
  EXPECT_GT(t2, t1);  // even within one second

  // An operate that changes only the next row id keeps the stamp.
  ASSERT_EQ(SM_shared_registration_operate(
                m, 2,
                [](void*, REGISTRATION*, int32_t* next) {
                  *next = 500;
                  return 0;
                },
                nullptr),
            0);
  EXPECT_EQ(SM_registration_time_last_modified(m, 2), t2);
  int32_t first = 0, count = 0;
  ASSERT_EQ(SM_registration_get_rowid_range(m, 2, 10, seed_1000, nullptr, &first, &count), 0);
  // The seed is not asked, or the range would start at 1000. Ten ids are taken, so the next one is
  // 510.
  EXPECT_EQ(first, 500);  // already seeded by the operate

  // A failing callback writes nothing back.
  EXPECT_EQ(SM_shared_registration_operate(
                m, 2,
                [](void*, REGISTRATION* reg, int32_t* next) {
                  // Both the record and the next id are changed before the failure. Neither change
                  // may last: further down the description is still "Mixed Case" and the next id
                  // is not 1.
                  std::snprintf(reg->description, sizeof reg->description, "%s", "lost");
                  *next = 1;
                  return -51;
                },
                nullptr),
            -51);
  // One that changes the record stores it (folded) with a new stamp.
  ASSERT_EQ(SM_shared_registration_operate(
                m, 2,
                [](void*, REGISTRATION* reg, int32_t*) {
                  std::snprintf(reg->table_name, sizeof reg->table_name, "%s", "Renamed");
                  return 0;
                },
                nullptr),
            0);
  REGISTRATION out{};
  ASSERT_EQ(SM_shared_registration_get(m, 2, &out), 0);
  EXPECT_STREQ(out.table_name, "renamed");
  EXPECT_STREQ(out.description, "Mixed Case");
  EXPECT_GT(out.privileges, t2);
  // A count of 0 takes nothing and only reads the next id. It is still 510, so storing a changed
  // record through operate does not make the slot seed anew, as a plain set would.
  ASSERT_EQ(SM_registration_get_rowid_range(m, 2, 0, seed_1000, nullptr, &first, &count), 0);
  EXPECT_EQ(first, 510);
  // Operate on a slot that holds no registration.
  EXPECT_EQ(SM_shared_registration_operate(
                m, 3, [](void*, REGISTRATION*, int32_t*) { return 0; }, nullptr),
            vak::VK_INVALID_REGID);
  SM_master_destroy(m);
}

// A seed reads the table and the cache (the guard) while a writer of the slot
// holds the guard and waits for mutex 4: the seed must not hold mutex 4 then.
// The seed's first call lets the writer go, waits until it has taken the
// guard, then reads the cache; the write makes the range ask for a new seed.
TEST(RegistrationCache, ASeedReadingTheCacheBesideASlotWriterNeverDeadlocks) {
  const std::string inst = unique_instance("seedwrite");
  SM_MASTER* m = create(inst);
  ASSERT_NE(m, nullptr);
  const REGISTRATION r = make("db", "o", "t", VK_REG_ROWID_BY_SYSTEM);
  ASSERT_EQ(SM_shared_registration_set(m, 1, &r), 0);
  // The pipe is opened before the forks, so both children have it: the seeder writes one byte when
  // it is inside its seed, and the writer waits for that byte.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // What the seed callback needs: its own handle, the end of the pipe to signal on, and the number
  // of calls so far.
  struct Seeder {
    SM_MASTER* w;
    int signal;
    int calls;
  };
  // Like in_other_process, but it returns without waiting, so that two children can run side by
  // side. The alarm ends a child that hangs, and the parent then sees that it did not exit
  // normally.
  const auto start = [&](auto body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(20);
      SM_MASTER* w = nullptr;
      if (SM_server_open(nullptr, inst.c_str(), "", 0, nullptr, &w) != 0) ::_exit(255);
      const int rc = body(w);
      SM_server_close(w);
      ::_exit(rc == 0 ? 0 : 1);
    }
    return pid;
  };
  const pid_t seeder = start([&](SM_MASTER* w) {
    Seeder s{w, go[1], 0};
    int32_t first = 0, count = 0;
    const int rc = SM_registration_get_rowid_range(
        w, 1, 5,
        [](void* data, const REGISTRATION*) -> int32_t {
          auto* s = static_cast<Seeder*>(data);
          // Only the first call signals and sleeps. The seed runs again after the write, when the
          // writer has already read its one byte.
          if (s->calls++ == 0) {
            const char byte = 1;
            if (::write(s->signal, &byte, 1) != 1) return -1;
            ::usleep(300 * 1000);  // the writer takes the guard meanwhile
          }
          // This read needs the guard, which the writer may hold by now. It can only finish if the
          // writer gets mutex 4 and moves on.
          REGISTRATION seen{};
          return SM_shared_registration_get(s->w, 1, &seen) == 0 ? 1000 : -1;
        },
        &s, &first, &count);
    // The write falls between the two seeds, and the range must still begin at the seed's answer
    // and have its full length.
    return rc == 0 && first == 1000 && count == 5 ? 0 : 1;
  });
  const pid_t writer = start([&](SM_MASTER* w) {
    char byte = 0;
    // Blocks until the seed is running, so the write cannot come too early.
    if (::read(go[0], &byte, 1) != 1) return 1;
    return SM_shared_registration_set(w, 1, &r);
  });
  ::close(go[0]);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the slot writer hung or failed";
  ASSERT_EQ(::waitpid(seeder, &status, 0), seeder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the seeder hung or failed";
  int32_t first = 0, count = 0;
  ASSERT_EQ(SM_registration_get_rowid_range(m, 1, 1, seed_1000, nullptr, &first, &count), 0);
  // Ids 1000 to 1004 went to the seeder. Had the write landed after that range, the slot would
  // have been seeded anew and would give 1000 again.
  EXPECT_EQ(first, 1005);
  SM_master_destroy(m);
}

TEST(RegistrationCache, RowidRangesByBlocksAreHandedOutAndReturned) {
  const std::string inst = unique_instance("rowid");
  SM_MASTER* m = create(inst);
  ASSERT_NE(m, nullptr);
  // Flag 0x2 lets the server hand out row ids; the registration with 0x1 is refused both for
  // taking and for returning a range.
  const REGISTRATION kept = make("db", "o", "kept", 0x2);
  const REGISTRATION user = make("db", "o", "user", 0x1);
  ASSERT_EQ(SM_shared_registration_set(m, 1, &kept), 0);
  ASSERT_EQ(SM_shared_registration_set(m, 2, &user), 0);
  int32_t first = 0, count = 0;
  EXPECT_EQ(SM_registration_get_rowid_range(m, 2, 50, seed_1000, nullptr, &first, &count),
            vak::VK_WRONG_COLUMN_TYPE);
  EXPECT_EQ(SM_registration_return_rowid_range(m, 2, 1000, 50), vak::VK_WRONG_COLUMN_TYPE);
  EXPECT_EQ(SM_registration_get_rowid_range(m, 3, 50, seed_1000, nullptr, &first, &count),
            vak::VK_INVALID_REGID);
  EXPECT_EQ(SM_registration_get_rowid_range(m, 1, -1, seed_1000, nullptr, &first, &count),
            vak::VK_INVALID_PARAM_VALUE);
  // A negative answer from the seed is passed on as the error and leaves the slot unseeded, so the
  // loop below still starts at 1000.
  EXPECT_EQ(SM_registration_get_rowid_range(
                m, 1, 5, [](void*, const REGISTRATION*) { return int32_t{-51}; }, nullptr, &first, &count),
            -51);

  // 1000 ids in blocks of 50, from two processes in turn, then all returned.
  std::vector<std::pair<int32_t, int32_t>> blocks;
  for (int i = 0; i < 20; ++i) {
    if (i % 2 == 0) {
      ASSERT_EQ(SM_registration_get_rowid_range(m, 1, 50, seed_1000, nullptr, &first, &count), 0);
    } else {
      const int got = in_other_process(inst, [](SM_MASTER* w) {
        int32_t f = 0, n = 0;
        const int rc = SM_registration_get_rowid_range(w, 1, 50, seed_1000, nullptr, &f, &n);
        // An id such as 1150 does not fit an exit status, but its block number does: (1150 - 1000)
        // / 50 = 3 goes back as -3, and the parent rebuilds 1000 + 3 * 50.
        return rc != 0 ? rc : -((f - 1000) / 50);  // the block's number
      });
      ASSERT_LE(got, 0);
      first = 1000 - got * 50;
      count = 50;
    }
    EXPECT_EQ(first, 1000 + i * 50);
    EXPECT_EQ(count, 50);
    blocks.emplace_back(first, count);
  }
  // A range that is not the last one handed out changes nothing.
  ASSERT_EQ(SM_registration_return_rowid_range(m, 1, 1000, 50), 0);
  ASSERT_EQ(SM_registration_get_rowid_range(m, 1, 0, seed_1000, nullptr, &first, &count), 0);
  // Twenty blocks of 50 from 1000 make 2000 the next id, so the return of the first block was
  // ignored, yet without an error.
  EXPECT_EQ(first, 2000);
  // Only the range that ends at the next id can be taken back, so the blocks go back last first:
  // 1950 to 1999 moves the next id to 1950, and so on down to 1000.
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    ASSERT_EQ(SM_registration_return_rowid_range(m, 1, it->first, it->second), 0);
  }
  ASSERT_EQ(SM_registration_get_rowid_range(m, 1, 50, seed_1000, nullptr, &first, &count), 0);
  EXPECT_EQ(first, 1000);
  // Setting the registration again makes the next request seed anew.
  ASSERT_EQ(SM_shared_registration_set(m, 1, &kept), 0);
  ASSERT_EQ(SM_registration_get_rowid_range(
                m, 1, 1, [](void*, const REGISTRATION*) { return int32_t{7}; }, nullptr, &first, &count),
            0);
  EXPECT_EQ(first, 7);
  // Row ids never wrap.
  ASSERT_EQ(SM_shared_registration_operate(
                m, 1,
                [](void*, REGISTRATION*, int32_t* next) {
                  *next = INT32_MAX - 10;
                  return 0;
                },
                nullptr),
            0);
  // Ten below the largest value there is no room for 50 ids, and the request fails instead of
  // running into negative numbers.
  EXPECT_EQ(SM_registration_get_rowid_range(m, 1, 50, seed_1000, nullptr, &first, &count), vak::VK_FAILURE);
  SM_master_destroy(m);
}

TEST(RegistrationCache, IdsOutsideTheTableAreRefusedEverywhere) {
  const std::string inst = unique_instance("ids");
  SM_MASTER* m = create(inst, 4);
  ASSERT_NE(m, nullptr);
  const REGISTRATION r = make("db", "o", "t", 0x2);
  int32_t first = 0, count = 0;
  REGISTRATION out{};
  // The table has 4 slots, so the ids 1 to 4 exist. 0 and 5 are the nearest on either side, and -1
  // must not be used as an index either.
  for (int32_t id : {0, 5, -1}) {
    EXPECT_EQ(SM_shared_registration_get(m, id, &out), vak::VK_INVALID_REGID);
    EXPECT_EQ(SM_shared_registration_set(m, id, &r), vak::VK_INVALID_REGID);
    EXPECT_EQ(SM_shared_registration_clear(m, id), vak::VK_INVALID_REGID);
    EXPECT_EQ(SM_shared_registration_touch(m, id), vak::VK_INVALID_REGID);
    // The stamp and the error share one return value: a negative result is a refusal, 0 means that
    // nothing is stamped.
    EXPECT_EQ(SM_registration_time_last_modified(m, id), vak::VK_INVALID_REGID);
    EXPECT_EQ(SM_shared_registration_operate(
                  m, id, [](void*, REGISTRATION*, int32_t*) { return 0; }, nullptr),
              vak::VK_INVALID_REGID);
    EXPECT_EQ(SM_registration_get_rowid_range(m, id, 1, seed_1000, nullptr, &first, &count),
              vak::VK_INVALID_REGID);
    EXPECT_EQ(SM_registration_return_rowid_range(m, id, 1, 1), vak::VK_INVALID_REGID);
  }
  EXPECT_EQ(SM_registration_find(m, nullptr, "", "t", &out), vak::VK_INVALID_POINTER);
  SM_master_destroy(m);
}

// --- four processes at once ---------------------------------------------------------

// Registration 1 keeps server row ids that are collected and must never
// repeat; registration 2 is set, cleared and seeded over and over beside it.
constexpr int32_t kCheckedId = 1;
constexpr int32_t kChurnId = 2;

// The ranges of the churned registration are not collected, so it may start from 1 after each set
// and repeat its ids.
int32_t seed_churn(void*, const REGISTRATION*) { return 1; }

// One worker's loop for about two seconds; the ranges of registration 1 it
// was handed go down the pipe as (first, count) pairs.
int churn(SM_MASTER* w, int worker, int out_fd) {
  // The same record is written each time; what counts is that each set makes the slot ask for a
  // new seed while other workers use it.
  const REGISTRATION r = make("db", "o", "churn", 0x2);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    // A count of 0 means that there is nothing to report. Only the steps that take ids of the
    // checked registration fill the pair in.
    int32_t range[2] = {0, 0};
    int rc = 0;
    // Adding the worker's number shifts the turns, so in the same round one worker sets while
    // another clears or takes a range.
    switch ((i + worker) % 6) {
      case 0:
        rc = SM_shared_registration_set(w, kChurnId, &r);
        break;
      case 1:
        rc = SM_shared_registration_clear(w, kChurnId);
        break;
      case 2: {
        int32_t f = 0, n = 0;
        rc = SM_registration_get_rowid_range(w, kChurnId, 3, seed_churn, nullptr, &f, &n);
        if (rc == vak::VK_INVALID_REGID) rc = 0;  // cleared by another worker just now
        break;
      }
      case 3:
      case 4:
        // The sizes run from 1 to 50, so neighbouring ranges differ in length and a mix-up cannot
        // be hidden by equal blocks.
        rc = SM_registration_get_rowid_range(w, kCheckedId, 1 + i % 50, seed_1000, nullptr, &range[0],
                                             &range[1]);
        break;
      case 5:
        // Takes seven ids by moving the next row id under the guard.
        rc = SM_shared_registration_operate(
            w, kCheckedId,
            [](void* user, REGISTRATION*, int32_t* next) {
              // The old next id becomes the start of the range before it is moved: from 1200 the
              // pair is (1200, 7) and the next id 1207. Both steps happen inside one callback, so
              // no other process can take ids in between.
              int32_t* taken = static_cast<int32_t*>(user);
              taken[0] = *next;
              taken[1] = 7;
              *next += 7;
              return 0;
            },
            range);
        break;
    }
    if (rc != 0) return rc;
    // A pair is far below the size up to which a pipe write stays in one piece, so the reader gets
    // whole pairs.
    if (range[1] > 0 && ::write(out_fd, range, sizeof range) != static_cast<ssize_t>(sizeof range))
      return -10;
  }
  return 0;
}

TEST(RegistrationCache, FourProcessesNeverDeadlockNorHandOutARowidTwice) {
  const std::string inst = unique_instance("stress");
  SM_MASTER* m = create(inst);
  ASSERT_NE(m, nullptr);
  const REGISTRATION checked = make("db", "o", "checked", 0x2);
  ASSERT_EQ(SM_shared_registration_set(m, kCheckedId, &checked), 0);
  int32_t first = 0, count = 0;
  // Seeds the counter before the workers start, without taking an id, so the first range must
  // begin at 1000.
  ASSERT_EQ(SM_registration_get_rowid_range(m, kCheckedId, 0, seed_1000, nullptr, &first, &count), 0);

  std::vector<int> pipes;
  std::vector<pid_t> workers;
  for (int k = 0; k < 4; ++k) {
    // One pipe for each worker. The parent closes its write end before the next fork, so no later
    // child inherits it and the reader sees the end of the data as soon as that worker has ended.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(30);  // a deadlock ends the worker by the alarm
      ::close(fds[0]);
      SM_MASTER* w = nullptr;
      // A status of its own for a failed open, to tell it from the results of the loop.
      if (SM_server_open(nullptr, inst.c_str(), "", 0, nullptr, &w) != 0) ::_exit(99);
      const int rc = churn(w, k, fds[1]);
      SM_server_close(w);
      ::_exit(-rc & 0xff);
    }
    ::close(fds[1]);
    pipes.push_back(fds[0]);
    workers.push_back(pid);
  }
  std::vector<std::pair<int32_t, int32_t>> ranges;
  // The pipes are emptied before the workers are waited for: a worker with a full pipe blocks in
  // its write and would not end while the parent waited for it.
  for (int fd : pipes) {
    int32_t range[2];
    while (::read(fd, range, sizeof range) == static_cast<ssize_t>(sizeof range))
      ranges.emplace_back(range[0], range[1]);
    ::close(fd);
  }
  for (pid_t pid : workers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "a worker hung or crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Makes sure the workers got something done; with no ranges at all the check below would pass
  // without having tested anything.
  ASSERT_GT(ranges.size(), 100u);
  // Every id once: the ranges, sorted, tile 1000 .. next - 1 exactly.
  std::sort(ranges.begin(), ranges.end());
  // Each range must start where the one before it ended: after (1000, 3) comes 1003. A lower start
  // means an id given twice, a higher one an id lost.
  int32_t expect = 1000;
  for (const auto& [f, n] : ranges) {
    ASSERT_EQ(f, expect) << "a row id was handed out twice or skipped";
    expect = f + n;
  }
  ASSERT_EQ(SM_registration_get_rowid_range(m, kCheckedId, 0, seed_1000, nullptr, &first, &count), 0);
  // The shared counter stands right behind the last range, so no ids were taken at the end without
  // being reported.
  EXPECT_EQ(first, expect);
  SM_master_destroy(m);
}

}  // namespace
