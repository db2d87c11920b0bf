// The lock tables across real processes. Each lock owner is a fresh process
// (this test binary run again in an "actor" mode) that attaches the segment
// and carries out the commands the test sends it through a pipe, so its locks
// belong to its own pid. Workers of the death-handling test are started by
// the child manager the same way.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "svrsys/locks.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "svrsys/subprograms.h"

namespace {

enum Op : int32_t {
  kAdd = 1,       // layer, type, minx, miny, maxx, maxy
  kModify,        // layer, type, minx, miny, maxx, maxy
  kDelete,        // layer
  kAutoAdd,       // layer, minx, miny, maxx, maxy
  kAutoDelete,    // layer
  kStateAdd,      // state, type
  kStateDelete,   // state, auto flag
  kTableAdd,      // table, type
  kTableDelete,   // table
  kObjectAdd,     // object id, object type, application, type
  kObjectDelete,  // object id, object type, application, auto flag
  kFill,          // n: Shared Layer locks on layers 1..n; the first failing layer * 1000 - status, or 0
};

struct Cmd {
  int32_t op = 0, a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
};

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string a;
  while (std::getline(in, a, '\0')) args.push_back(a);
  return args;
}

std::string self_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

int execute(SM_MASTER* m, const Cmd& c) {
  const ENVELOPE env{c.c, c.d, c.e, c.f};
  const ENVELOPE auto_env{c.b, c.c, c.d, c.e};
  const SM_OBJECT_LOCK_KEY key{m->owner_pid, c.a, c.b, c.c};
  switch (c.op) {
    case kAdd:
      return SM_lock_add(m, c.a, c.b, &env);
    case kModify:
      return SM_lock_modify(m, c.a, c.b, &env);
    case kDelete:
      return SM_lock_delete(m, c.a);
    case kAutoAdd:
      return SM_autolock_add(m, c.a, &auto_env);
    case kAutoDelete:
      return SM_autolock_delete(m, c.a);
    case kStateAdd:
      return SM_state_lock_add(m, c.a, c.b);
    case kStateDelete:
      return SM_state_lock_delete(m, c.a, c.b);
    case kTableAdd:
      return SM_table_lock_add(m, c.a, c.b);
    case kTableDelete:
      return SM_table_lock_delete(m, c.a);
    case kObjectAdd:
      return SM_object_lock_add(m, &key, static_cast<int16_t>(c.d));
    case kObjectDelete:
      return SM_object_lock_delete(m, &key, c.d);
    case kFill:
      for (int32_t layer = 1; layer <= c.a; ++layer) {
        const ENVELOPE none{0, 0, 0, 0};
        const int rc = SM_lock_add(m, layer, SM_SHARED_LAYER, &none);
        if (rc != 0) return layer * 1000 - rc;
      }
      return 0;
    default:
      return -9999;
  }
}

// Actor: commands on stdin, results on stdout, until end of input.
[[noreturn]] void actor_main(const std::string& instance) {
  ::alarm(120);
  SM_MASTER* m = nullptr;
  const int32_t opened = SM_server_open(nullptr, instance.c_str(), "", 0, nullptr, &m);
  Cmd c;
  while (::read(0, &c, sizeof c) == static_cast<ssize_t>(sizeof c)) {
    const int32_t rc = opened != 0 ? opened : execute(m, c);
    if (::write(1, &rc, sizeof rc) != static_cast<ssize_t>(sizeof rc)) break;
  }
  std::_Exit(0);
}

// Worker started by the child manager: takes one lock of every kind (two
// state locks), reports ready in its folder and waits to be ended.
[[noreturn]] void hold_main(const std::string& instance, const std::string& dir) {
  ::alarm(120);
  SM_MASTER* m = nullptr;
  bool ok = SM_server_open(nullptr, instance.c_str(), "", 0, nullptr, &m) == 0;
  if (ok) {
    const ENVELOPE none{0, 0, 0, 0};
    const SM_OBJECT_LOCK_KEY key{m->owner_pid, 7, 1, SM_APPLICATION_INTERNAL};
    ok = SM_lock_add(m, 1, SM_UPDATE_LAYER, &none) == 0 && SM_state_lock_add(m, 1, SM_SHARED_STATE) == 0 &&
         SM_state_lock_add(m, 2, SM_EXCLUSIVE_STATE) == 0 &&
         SM_table_lock_add(m, 1, SM_EXCLUSIVE_TABLE) == 0 &&
         SM_object_lock_add(m, &key, SM_EXCLUSIVE_OBJECT) == 0;
  }
  // Written aside and renamed: the test reads the file as soon as it exists.
  const std::string ready = dir + "/ready." + std::to_string(::getpid());
  std::ofstream(ready + ".tmp") << (ok ? "ok" : "failed");
  std::rename((ready + ".tmp").c_str(), ready.c_str());
  for (;;) ::pause();
}

const bool g_locks_child_mode = [] {
  const auto a = own_arguments();
  if (a.size() > 2 && a[1] == "vaklocks-actor") actor_main(a[2]);
  if (a.size() > 3 && a[1] == "vaklocks-hold") hold_main(a[2], a[3]);
  return false;
}();

// One lock owner: a fresh process (no state inherited from this one).
class Actor {
 public:
  explicit Actor(const std::string& instance) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    const std::string self = self_path();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::close(to[0]);
      ::close(to[1]);
      ::close(from[0]);
      ::close(from[1]);
      const char* argv[] = {self.c_str(), "vaklocks-actor", instance.c_str(), nullptr};
      ::execv(self.c_str(), const_cast<char* const*>(argv));
      std::_Exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    out_ = to[1];
    in_ = from[0];
  }
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;
  ~Actor() {
    if (out_ >= 0) ::close(out_);  // end of input ends the actor
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  int32_t pid() const { return pid_; }
  // The command's status; -9999 when the actor does not answer within 30 s.
  int run(Cmd c) {
    if (::write(out_, &c, sizeof c) != static_cast<ssize_t>(sizeof c)) return -9999;
    pollfd p{in_, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return -9999;
    int32_t rc = 0;
    return ::read(in_, &rc, sizeof rc) == static_cast<ssize_t>(sizeof rc) ? rc : -9999;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
};

std::string unique_instance(const char* test) {
  std::string name = "l";
  name += std::to_string(::getpid());
  name += "_";
  name += test;
  return name;
}

struct Counts {
  int32_t connections = 8, locks = 20, state_locks = 6, table_locks = 6, layers = 8, registrations = 2,
          raster_columns = 1, object_locks = 6;
};

SM_MASTER* create(const std::string& instance, const Counts& c = {}) {
  SM_MASTER* m = nullptr;
  EXPECT_EQ(
      SM_master_create(nullptr, instance.c_str(), "", c.connections, c.locks, c.state_locks, c.table_locks,
                       c.layers, c.registrations, c.raster_columns, c.object_locks, nullptr, &m),
      0);
  return m;
}

int chain_length(SM_MASTER* m, int32_t layer) {
  int n = 0;
  SM_locks_find_on_layer(
      m, layer, 1,
      [](void* user, const SM_LOCK*) {
        ++*static_cast<int*>(user);
        return 0;
      },
      &n);
  return n;
}

std::string captured(void (*print)(FILE*)) {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* f = ::open_memstream(&text, &size);
  print(f);
  std::fclose(f);
  std::string s(text, size);
  std::free(text);
  return s;
}

constexpr int kConflict = vak::VK_LOCK_CONFLICT;
constexpr int kNoLock = vak::VK_NO_LOCKS;
constexpr int kFull = vak::VK_LOCKS_EXCEEDED;
constexpr int kBad = vak::VK_INVALID_PARAM_VALUE;

TEST(LockNames, TypeAndApplicationNames) {
  const struct {
    SM_LOCK_KIND kind;
    int code;
    const char* name;
  } cases[] = {{SM_KIND_LAYER, 0, "Shared Layer"},
               {SM_KIND_LAYER, 4, "Auto Area"},
               {SM_KIND_LAYER, 5, "Unknown"},
               {SM_KIND_STATE, 1, "Exclusive Tree"},
               {SM_KIND_STATE, 5, "Auto Exclusive State"},
               {SM_KIND_TABLE, 1, "Shared Table"},
               {SM_KIND_TABLE, 2, "Exclusive Table"},
               {SM_KIND_TABLE, 0, "Unknown"},
               {SM_KIND_OBJECT, 2, "Auto Shared Object"},
               {SM_KIND_OBJECT, 3, "Auto Exclusive Object"}};
  for (const auto& c : cases)
    EXPECT_STREQ(SM_lock_type_name(c.kind, c.code), c.name) << c.kind << "/" << c.code;
  EXPECT_STREQ(SM_object_lock_application_name(1), "User");
  EXPECT_STREQ(SM_object_lock_application_name(999), "QuzVAK Internal");
  EXPECT_STREQ(SM_object_lock_application_name(1001), "FeatureStore");
  EXPECT_STREQ(SM_object_lock_application_name(2), "Other");
}

TEST(LockNames, DisplayFormats) {
  EXPECT_EQ(captured([](FILE* f) {
              SM_LOCK e{};
              e.owner = 42;
              e.layer_id = 3;
              e.type = SM_UPDATE_AREA;
              e.minx = 1;
              e.miny = 2;
              e.maxx = -1;
              e.maxy = 4;
              e.next = 5;
              SM_lock_display(&e, f, 7, 1);
            }),
            "  7  S-ID:    42, Map Layer:   3, Lock Type: Update Area, Next: 5\n"
            "    Lock Area: minx: 1, miny: 2, maxx: 4294967295, maxy: 4\n");
  EXPECT_EQ(captured([](FILE* f) {
              const SM_STATE_LOCK e{42, 9, -2, SM_AUTO_SHARED_STATE};
              SM_state_lock_display(&e, f, 0, 0);
            }),
            "S-ID:    42, State:   9, Lock Type: Auto Shared State\n");
  EXPECT_EQ(captured([](FILE* f) {
              const SM_TABLE_LOCK e{42, 12, 3, SM_SHARED_TABLE};
              SM_table_lock_display(&e, f, 0, 1);
            }),
            "VAK ID:    42, table:  12, Lock Type: Shared Table, Next: 3\n");
  EXPECT_EQ(captured([](FILE* f) {
              const SM_OBJECT_LOCK e{42, 5, 1, 1001, 0, SM_EXCLUSIVE_OBJECT};
              SM_object_lock_display(&e, f, 0, 0);
            }),
            "SID:    42, Object Id:   5, Object Type:   1 Application: [FeatureStore]  Lock Type: Exclusive "
            "Object\n");
}

TEST(LayerLocks, CompatibilityAndOwnerRulesAcrossProcesses) {
  const std::string inst = unique_instance("layer");
  SM_MASTER* m = create(inst);
  ASSERT_NE(m, nullptr);
  Actor a(inst), b(inst), c(inst);
  Actor* who[] = {&a, &b, &c};
  const struct {
    int actor;
    Cmd cmd;
    int expected;
    int chain_layer;  // checked after the step when non-zero
    int chain_length;
  } steps[] = {
      // Shared Layer goes with another's Shared Area; Update Layer then conflicts.
      {0, {kAdd, 1, SM_SHARED_AREA, 0, 0, 10, 10}, 0, 0, 0},
      {1, {kAdd, 1, SM_SHARED_LAYER, 0, 0, 0, 0}, 0, 1, 2},
      {2, {kAdd, 1, SM_UPDATE_LAYER, 0, 0, 0, 0}, kConflict, 1, 2},
      // Update areas: apart is fine, a shared edge is an overlap.
      {0, {kAdd, 2, SM_UPDATE_AREA, 0, 0, 10, 10}, 0, 0, 0},
      {1, {kAdd, 2, SM_UPDATE_AREA, 20, 20, 30, 30}, 0, 0, 0},
      {2, {kAdd, 2, SM_UPDATE_AREA, 10, 0, 15, 5}, kConflict, 2, 2},
      // An auto area under one's own Update Layer adds nothing.
      {0, {kAdd, 3, SM_UPDATE_LAYER, 0, 0, 0, 0}, 0, 0, 0},
      {0, {kAutoAdd, 3, 1, 1, 2, 2}, 0, 3, 1},
      // A second auto area conflicts, and the first stays.
      {0, {kAutoAdd, 4, 0, 0, 5, 5}, 0, 0, 0},
      {0, {kAutoAdd, 4, 6, 6, 7, 7}, kConflict, 4, 1},
      {1, {kAutoAdd, 4, 6, 6, 7, 7}, 0, 4, 2},  // another owner's area apart from it
      {2, {kAutoAdd, 4, 7, 7, 9, 9}, kConflict, 4, 2},
      // An auto area inside one's own Update Area adds nothing.
      {0, {kAdd, 5, SM_UPDATE_AREA, 0, 0, 100, 100}, 0, 0, 0},
      {0, {kAutoAdd, 5, 10, 10, 20, 20}, 0, 5, 1},
      // Add gives up the own lock on a conflict; modify keeps it.
      {1, {kAdd, 6, SM_SHARED_LAYER, 0, 0, 0, 0}, 0, 0, 0},
      {0, {kAdd, 6, SM_SHARED_AREA, 0, 0, 5, 5}, 0, 6, 2},
      {0, {kAdd, 6, SM_UPDATE_LAYER, 0, 0, 0, 0}, kConflict, 6, 1},
      {0, {kAdd, 6, SM_SHARED_AREA, 0, 0, 5, 5}, 0, 6, 2},
      {0, {kModify, 6, SM_UPDATE_LAYER, 0, 0, 0, 0}, kConflict, 6, 2},
      {0, {kModify, 6, SM_SHARED_AREA, 1, 1, 6, 6}, 0, 6, 2},
      {2, {kModify, 6, SM_SHARED_AREA, 1, 1, 6, 6}, kNoLock, 6, 2},
      // Deletes.
      {0, {kDelete, 6, 0, 0, 0, 0, 0}, 0, 6, 1},
      {0, {kDelete, 6, 0, 0, 0, 0, 0}, kNoLock, 6, 1},
      {0, {kAutoDelete, 5, 0, 0, 0, 0, 0}, kNoLock, 5, 1},
      {0, {kAutoDelete, 4, 0, 0, 0, 0, 0}, 0, 4, 1},
      {2, {kDelete, 7, 0, 0, 0, 0, 0}, kNoLock, 0, 0},
      // Arguments the table does not know.
      {0, {kAdd, 0, SM_SHARED_LAYER, 0, 0, 0, 0}, kBad, 0, 0},
      {0, {kAdd, 9, SM_SHARED_LAYER, 0, 0, 0, 0}, kBad, 0, 0},
      {0, {kAdd, 7, 5, 0, 0, 0, 0}, kBad, 0, 0},
  };
  int n = 0;
  for (const auto& s : steps) {
    ++n;
    EXPECT_EQ(who[s.actor]->run(s.cmd), s.expected) << "step " << n;
    if (s.chain_layer != 0) {
      EXPECT_EQ(chain_length(m, s.chain_layer), s.chain_length) << "step " << n;
    }
  }
  // Every lock belongs to the process that asked for it.
  std::set<int32_t> owners;
  const int used = SM_locks_display_used(
      m,
      [](void* user, const SM_LOCK* e) {
        static_cast<std::set<int32_t>*>(user)->insert(e->owner);
        return 0;
      },
      &owners);
  EXPECT_EQ(used, SM_shared_info(m, SM_INFO_LOCKS_IN_USE));
  EXPECT_EQ(owners, (std::set<int32_t>{a.pid(), b.pid()}));
  // Without a callback the listing goes to the message sink: a heading and
  // one entry per lock.
  std::vector<std::string> lines;
  VKS_message_set_sink([](vak::MsgLevel, std::string_view line,
                          void* c) { static_cast<std::vector<std::string>*>(c)->emplace_back(line); },
                       &lines);
  EXPECT_EQ(SM_locks_display_used(m, nullptr, nullptr), used);
  VKS_message_set_sink(nullptr, nullptr);
  ASSERT_EQ(lines.size(), static_cast<size_t>(used) + 1);
  EXPECT_EQ(lines[0], "LOCKS IN USE:");
  SM_master_destroy(m);
}

TEST(StateTableObjectLocks, OutcomesAcrossProcesses) {
  const std::string inst = unique_instance("lists");
  SM_MASTER* m = create(inst);
  ASSERT_NE(m, nullptr);
  Actor a(inst), b(inst);
  Actor* who[] = {&a, &b};
  const int32_t app = SM_APPLICATION_INTERNAL;
  const struct {
    int actor;
    Cmd cmd;
    int expected;
    int selector;  // an in-use count checked after the step when non-zero
    int in_use;
  } steps[] = {
      // A shared request on one's own exclusive state turns it shared (one entry).
      {0, {kStateAdd, 5, SM_EXCLUSIVE_STATE}, 0, SM_INFO_STATE_LOCKS_IN_USE, 1},
      {0, {kStateAdd, 5, SM_SHARED_STATE}, 0, SM_INFO_STATE_LOCKS_IN_USE, 1},
      {0, {kStateAdd, 7, SM_EXCLUSIVE_STATE}, 0, SM_INFO_STATE_LOCKS_IN_USE, 2},
      {0, {kStateAdd, 7, SM_EXCLUSIVE_STATE}, 0, SM_INFO_STATE_LOCKS_IN_USE, 2},
      // Another process's exclusive state conflicts on that state only.
      {1, {kStateAdd, 7, SM_SHARED_STATE}, kConflict, SM_INFO_STATE_LOCKS_IN_USE, 2},
      {1, {kStateAdd, 6, SM_SHARED_STATE}, 0, SM_INFO_STATE_LOCKS_IN_USE, 3},
      {1, {kStateAdd, 5, SM_SHARED_STATE}, 0, SM_INFO_STATE_LOCKS_IN_USE, 4},
      // A plain conflict holds against one's own entries too.
      {0, {kStateAdd, 0, SM_SHARED_TREE}, kConflict, 0, 0},
      {1, {kStateAdd, 0, SM_EXCLUSIVE_TREE}, kConflict, 0, 0},
      // Deletes by auto flag.
      {0, {kStateDelete, 7, 1}, kNoLock, 0, 0},
      {0, {kStateDelete, 7, 0}, 0, SM_INFO_STATE_LOCKS_IN_USE, 3},
      {0, {kStateAdd, 8, SM_AUTO_SHARED_STATE}, 0, SM_INFO_STATE_LOCKS_IN_USE, 4},
      {0, {kStateDelete, 8, 0}, kNoLock, 0, 0},
      {0, {kStateDelete, 8, 1}, 0, SM_INFO_STATE_LOCKS_IN_USE, 3},
      {0, {kStateAdd, 8, 6}, kBad, 0, 0},
      // Tables: shared goes with shared; exclusive waits for the other holder.
      {0, {kTableAdd, 3, SM_SHARED_TABLE}, 0, SM_INFO_TABLE_LOCKS_IN_USE, 1},
      {1, {kTableAdd, 3, SM_SHARED_TABLE}, 0, SM_INFO_TABLE_LOCKS_IN_USE, 2},
      {1, {kTableAdd, 3, SM_EXCLUSIVE_TABLE}, kConflict, SM_INFO_TABLE_LOCKS_IN_USE, 2},
      {0, {kTableDelete, 3}, 0, SM_INFO_TABLE_LOCKS_IN_USE, 1},
      {0, {kTableDelete, 3}, kNoLock, 0, 0},
      {1, {kTableAdd, 3, SM_EXCLUSIVE_TABLE}, 0, SM_INFO_TABLE_LOCKS_IN_USE, 1},  // upgraded in place
      {0, {kTableAdd, 3, SM_SHARED_TABLE}, kConflict, 0, 0},
      {0, {kTableAdd, 4, 3}, kBad, 0, 0},
      // Objects: shared with shared; auto conflicts with another's auto.
      {0, {kObjectAdd, 11, 1, app, SM_SHARED_OBJECT}, 0, SM_INFO_OBJECT_LOCKS_IN_USE, 1},
      {1, {kObjectAdd, 11, 1, app, SM_SHARED_OBJECT}, 0, SM_INFO_OBJECT_LOCKS_IN_USE, 2},
      {1, {kObjectAdd, 11, 1, app, SM_EXCLUSIVE_OBJECT}, kConflict, 0, 0},
      {0, {kObjectAdd, 12, 1, app, SM_AUTO_SHARED_OBJECT}, 0, SM_INFO_OBJECT_LOCKS_IN_USE, 3},
      {0, {kObjectAdd, 12, 1, app, SM_AUTO_SHARED_OBJECT}, 0, SM_INFO_OBJECT_LOCKS_IN_USE, 3},
      {1, {kObjectAdd, 12, 1, app, SM_AUTO_SHARED_OBJECT}, kConflict, 0, 0},
      {1, {kObjectAdd, 12, 1, 1001, SM_AUTO_SHARED_OBJECT}, 0, SM_INFO_OBJECT_LOCKS_IN_USE, 4},  // other key
      {0, {kObjectDelete, 12, 1, app, 0}, kNoLock, 0, 0},
      {0, {kObjectDelete, 12, 1, 0, 1}, 0, SM_INFO_OBJECT_LOCKS_IN_USE, 3},  // application not compared
      {0, {kObjectAdd, 13, 1, app, SM_AUTO_EXCLUSIVE_OBJECT}, kBad, 0, 0},
  };
  int n = 0;
  for (const auto& s : steps) {
    ++n;
    EXPECT_EQ(who[s.actor]->run(s.cmd), s.expected) << "step " << n;
    if (s.selector != 0) {
      EXPECT_EQ(SM_shared_info(m, s.selector), s.in_use) << "step " << n;
    }
  }
  // Lists are newest first; the example matches on its non-zero fields.
  std::vector<int32_t> states;
  EXPECT_EQ(SM_state_locks_display_used(
                m,
                [](void* user, const SM_STATE_LOCK* e) {
                  static_cast<std::vector<int32_t>*>(user)->push_back(e->state_id);
                  return 0;
                },
                &states),
            3);
  EXPECT_EQ(states, (std::vector<int32_t>{5, 6, 5}));
  const SM_OBJECT_LOCK_KEY example{0, 0, 1, app};
  int found = 0;
  EXPECT_EQ(SM_object_locks_find_by_example(
                m, &example, 1, [](void* user, const SM_OBJECT_LOCK*) { return ++*static_cast<int*>(user); },
                &found),
            2);
  EXPECT_EQ(SM_locks_find_on_table(
                m, 3, 1, [](void*, const SM_TABLE_LOCK* e) { return static_cast<int>(e->type); }, nullptr),
            SM_EXCLUSIVE_TABLE);
  // Deleting by owner leaves the other process's locks.
  ASSERT_EQ(SM_state_locks_delete_user(m, b.pid()), 0);
  ASSERT_EQ(SM_table_locks_delete_user(m, b.pid()), 0);
  ASSERT_EQ(SM_object_locks_delete_user(m, b.pid()), 0);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_STATE_LOCKS_IN_USE), 1);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_TABLE_LOCKS_IN_USE), 0);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_OBJECT_LOCKS_IN_USE), 1);
  SM_master_destroy(m);
}

TEST(LayerLocks, TableSizeLimits) {
  {
    // Entry 0 only heads the free list: with LOCKS = 1 no lock fits.
    const std::string inst = unique_instance("one");
    Counts c;
    c.locks = 1;
    SM_MASTER* m = create(inst, c);
    ASSERT_NE(m, nullptr);
    Actor a(inst);
    EXPECT_EQ(a.run({kAdd, 1, SM_SHARED_LAYER, 0, 0, 0, 0}), kFull);
    EXPECT_EQ(a.run({kAutoAdd, 1, 0, 0, 1, 1}), kFull);
    SM_master_destroy(m);
  }
  {
    // With LOCKS = 10000 the 10000th concurrent lock fails.
    const std::string inst = unique_instance("many");
    Counts c;
    c.locks = 10000;
    c.layers = 10000;
    SM_MASTER* m = create(inst, c);
    ASSERT_NE(m, nullptr);
    Actor a(inst);
    EXPECT_EQ(a.run({kFill, 10000, 0, 0, 0, 0, 0}), 10000 * 1000 - kFull);
    EXPECT_EQ(SM_shared_info(m, SM_INFO_LOCKS_IN_USE), 9999);
    SM_master_destroy(m);
  }
}

// --- death handling -------------------------------------------------------------

SM_MASTER* g_listener_segment = nullptr;
std::mutex g_deaths_lock;
std::vector<int32_t> g_deaths;

// The listener's death handling: every lock of the ended worker goes, in
// the lock order, with its guard sections and process record.
void on_worker_death(int32_t pid, int32_t /*exit_code*/) {
  SM_locks_delete_user(g_listener_segment, pid);
  SM_state_locks_delete_user(g_listener_segment, pid);
  SM_table_locks_delete_user(g_listener_segment, pid);
  SM_object_locks_delete_user(g_listener_segment, pid);
  SM_rwguard_repair(g_listener_segment, pid);
  SM_pinfo_delete(g_listener_segment, pid);
  std::lock_guard<std::mutex> lk(g_deaths_lock);
  g_deaths.push_back(pid);
}

bool wait_for(bool (*done)(const void*), const void* arg) {
  for (int i = 0; i < 1500; ++i) {
    if (done(arg)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(LockPurge, DeadOwnersArePurgedOnlyByTheListenersDeathHandling) {
  char tmpl[] = "/tmp/vak-locks-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string inst = unique_instance("purge");
  Counts c;
  c.locks = 4;
  c.state_locks = 2;
  c.layers = 2;
  SM_MASTER* m = create(inst, c);
  ASSERT_NE(m, nullptr);
  g_listener_segment = m;
  ::unsetenv("VAKHOME");
  ASSERT_EQ(SubPrograms_Initialize((dir + "/run").c_str(), ("svc" + inst).c_str(), on_worker_death), 0);
  int in = -1, out = -1;
  const int worker = SubPrograms_StartProgramArgv(1, 0, self_path(), &in, &out, {"vaklocks-hold", inst, dir});
  ASSERT_GT(worker, 0);
  const std::string ready = dir + "/ready." + std::to_string(worker);
  ASSERT_TRUE(
      wait_for([](const void* p) { return ::access(static_cast<const std::string*>(p)->c_str(), F_OK) == 0; },
               &ready));
  std::string state;
  std::ifstream(ready) >> state;
  ASSERT_EQ(state, "ok");
  EXPECT_EQ(SM_shared_info(m, SM_INFO_LOCKS_IN_USE), 1);
  EXPECT_EQ(SM_shared_info(m, SM_INFO_STATE_LOCKS_IN_USE), 2);

  // The worker ends while death reporting is paused: its locks stay, and
  // other workers never purge them.
  ASSERT_EQ(SubPrograms_TerminateProgram(worker), 0);
  ASSERT_TRUE(wait_for(
      [](const void* p) {
        std::ifstream st("/proc/" + std::to_string(*static_cast<const int*>(p)) + "/stat");
        std::string line;
        std::getline(st, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
      },
      &worker));
  {
    Actor a(inst);
    EXPECT_EQ(a.run({kStateAdd, 3, SM_SHARED_STATE}), kFull);
    EXPECT_EQ(a.run({kAdd, 1, SM_SHARED_LAYER, 0, 0, 0, 0}), kConflict);
    EXPECT_EQ(a.run({kTableAdd, 1, SM_SHARED_TABLE}), kConflict);
    EXPECT_EQ(a.run({kObjectAdd, 7, 1, SM_APPLICATION_INTERNAL, SM_SHARED_OBJECT}), kConflict);
  }
  EXPECT_EQ(SM_shared_info(m, SM_INFO_STATE_LOCKS_IN_USE), 2);

  // The death handling removes them (its callback walks the tables while the
  // child manager holds its child list).
  SubPrograms_DeathHandling(1);
  ASSERT_TRUE(wait_for(
      [](const void* p) {
        std::lock_guard<std::mutex> lk(g_deaths_lock);
        for (int32_t pid : g_deaths) {
          if (pid == *static_cast<const int*>(p)) return true;
        }
        return false;
      },
      &worker));
  for (int selector : {SM_INFO_LOCKS_IN_USE, SM_INFO_STATE_LOCKS_IN_USE, SM_INFO_TABLE_LOCKS_IN_USE,
                       SM_INFO_OBJECT_LOCKS_IN_USE}) {
    EXPECT_EQ(SM_shared_info(m, selector), 0) << "selector " << selector;
  }
  {
    // Free again, and full again once live owners hold every entry.
    Actor a(inst);
    EXPECT_EQ(a.run({kAdd, 1, SM_SHARED_LAYER, 0, 0, 0, 0}), 0);
    EXPECT_EQ(a.run({kStateAdd, 3, SM_SHARED_STATE}), 0);
    EXPECT_EQ(a.run({kStateAdd, 4, SM_SHARED_STATE}), 0);
    EXPECT_EQ(a.run({kStateAdd, 5, SM_SHARED_STATE}), kFull);
  }
  SubPrograms_End();
  g_listener_segment = nullptr;
  SM_master_destroy(m);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
