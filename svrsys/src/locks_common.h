// What the four lock tables share: the table mutex held for one
// read-modify-write, the owner test, and the used/free lists of the state,
// table and object locks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "svrsys/locks.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "svrsys/subprograms.h"

namespace vak::locks_detail {

// Formats one display (a FILE* writer) in memory and reports it through the
// message sink, so listings reach the program's log like every other line.
template <class Display>
void report_display(vak::MsgLevel level, Display display) {
  char* text = nullptr;
  size_t size = 0;
  FILE* memory = ::open_memstream(&text, &size);
  if (memory == nullptr) return;
  display(memory);
  std::fclose(memory);
  if (text != nullptr && size > 0) VKS_message(level, "%s", text);
  std::free(text);
}

// Holds one of the segment's mutexes; finish() releases it and turns a failed
// release into -1.
class TableMutex {
 public:
  TableMutex(SM_MASTER* m, int number, bool take = true) : m_(m), number_(number) {
    held_ = take && SM_mutex_lock(m, number) == 0;
    failed_ = take && !held_;
  }
  TableMutex(const TableMutex&) = delete;
  TableMutex& operator=(const TableMutex&) = delete;
  ~TableMutex() {
    if (held_) SM_mutex_unlock(m_, number_);
  }
  bool failed() const { return failed_; }
  int finish(int rc) {
    if (!held_) return rc;
    held_ = false;
    return SM_mutex_unlock(m_, number_) == 0 ? rc : VK_FAILURE;
  }

 private:
  SM_MASTER* m_;
  int number_;
  bool held_ = false;
  bool failed_ = false;
};

// Only the listener's child manager ever answers "not alive".
inline bool owner_alive(int32_t owner) { return SubPrograms_ProgramAlive(owner) != 0; }

inline bool usable(const SM_MASTER* m) { return m != nullptr && m->base != nullptr; }

inline int32_t owner_of(const SM_STATE_LOCK& e) { return e.owner; }
inline int32_t owner_of(const SM_TABLE_LOCK& e) { return e.owner; }
inline int32_t owner_of(const SM_OBJECT_LOCK& e) { return e.server_id; }

// One of the state, table or object lock tables: entries linked by 16-bit
// indexes, one used list (new entries pushed in front), one free list, and
// the count of entries in use; -2 ends a list. Links read from the segment
// are checked: an index outside the table ends a walk.
template <class Entry>
struct ListTable {
  Entry* entries;
  int32_t size;
  int32_t* used;
  int32_t* free_head;
  int32_t* in_use;

  bool valid(int32_t i) const { return i >= 0 && i < size; }
  int32_t next_of(int32_t i) const {
    const int32_t n = entries[i].next;
    return valid(n) ? n : SM_LIST_END;
  }
  int32_t first() const { return valid(*used) ? *used : SM_LIST_END; }

  // A removed entry is zeroed and put directly behind the free list's first
  // entry, or becomes its only entry.
  void release(int32_t i) {
    entries[i] = Entry{};
    if (!valid(*free_head)) {
      *free_head = i;
      entries[i].next = static_cast<int16_t>(SM_LIST_END);
    } else {
      entries[i].next = entries[*free_head].next;
      entries[*free_head].next = static_cast<int16_t>(i);
    }
    if (*in_use > 0) --*in_use;
  }
  // Unlinks entry i (whose predecessor is prev, or -2 for the head) and frees it.
  void remove(int32_t prev, int32_t i) {
    const int32_t n = next_of(i);
    if (prev == SM_LIST_END) {
      *used = n;
    } else {
      entries[prev].next = static_cast<int16_t>(n);
    }
    release(i);
  }
  // Takes the free list's first entry and pushes it on the used list; -1 when
  // the free list is empty.
  int32_t take() {
    const int32_t i = *free_head;
    if (!valid(i)) return -1;
    *free_head = next_of(i);
    entries[i] = Entry{};
    entries[i].next = static_cast<int16_t>(first());
    *used = i;
    ++*in_use;
    return i;
  }
  // Removes every entry for which drop(entry) holds; the number removed.
  template <class Pred>
  int remove_if(Pred drop) {
    int removed = 0;
    int32_t prev = SM_LIST_END;
    int32_t i = first();
    for (int32_t steps = 0; i != SM_LIST_END && steps < size; ++steps) {
      const int32_t n = next_of(i);
      if (drop(entries[i])) {
        remove(prev, i);
        ++removed;
      } else {
        prev = i;
      }
      i = n;
    }
    return removed;
  }
};

// What one held entry means for a request.
enum class Outcome { nothing, done, change, conflict };

// The cells of the state, table and object compatibility tables.
enum class Cell {
  N,         // nothing
  C,         // conflict
  DO,        // done if own
  CO_C,      // change if own, else conflict
  DO_C,      // done if own, else conflict
  DOS,       // done if own and same
  COS_CS,    // change if own and same, else conflict if same
  DOS_CS,    // done if own and same, else conflict if same
  CS,        // conflict if same
  CSNO,      // conflict if same and not own
  DOS_CSNO,  // done if own and same, else conflict if same and not own
};

inline Outcome decide(Cell c, bool own, bool same) {
  switch (c) {
    case Cell::N:
      return Outcome::nothing;
    case Cell::C:
      return Outcome::conflict;
    case Cell::DO:
      return own ? Outcome::done : Outcome::nothing;
    case Cell::CO_C:
      return own ? Outcome::change : Outcome::conflict;
    case Cell::DO_C:
      return own ? Outcome::done : Outcome::conflict;
    case Cell::DOS:
      return own && same ? Outcome::done : Outcome::nothing;
    case Cell::COS_CS:
      return own && same ? Outcome::change : same ? Outcome::conflict : Outcome::nothing;
    case Cell::DOS_CS:
      return own && same ? Outcome::done : same ? Outcome::conflict : Outcome::nothing;
    case Cell::CS:
      return same ? Outcome::conflict : Outcome::nothing;
    case Cell::CSNO:
      return same && !own ? Outcome::conflict : Outcome::nothing;
    case Cell::DOS_CSNO:
      return own && same ? Outcome::done : same && !own ? Outcome::conflict : Outcome::nothing;
  }
  return Outcome::conflict;
}

// The add scheme shared by state, table and object locks, run under the
// table's mutex. `outcome(entry)` judges one held entry; `fill(entry)` writes
// a new entry (owner, id or key, type); `shared` requests stop at their first
// change. A conflict with a dead owner removes that entry and goes on.
template <class Entry, class Judge, class Fill>
int list_add(ListTable<Entry>& t, int16_t type, bool shared, Judge outcome, Fill fill) {
  int32_t prev = SM_LIST_END;
  int32_t i = t.first();
  int32_t remembered = -1;
  for (int32_t steps = 0; i != SM_LIST_END && steps < t.size; ++steps) {
    Entry& e = t.entries[i];
    const int32_t n = t.next_of(i);
    switch (outcome(e)) {
      case Outcome::done:
        return 0;
      case Outcome::change:
        if (shared) {
          e.type = type;
          return 0;
        }
        remembered = i;
        break;
      case Outcome::conflict:
        if (owner_alive(owner_of(e))) return VK_LOCK_CONFLICT;
        if (remembered == i) remembered = -1;
        t.remove(prev, i);
        i = n;
        continue;
      case Outcome::nothing:
        break;
    }
    prev = i;
    i = n;
  }
  if (remembered >= 0) {
    t.entries[remembered].type = type;
    return 0;
  }
  if (!t.valid(*t.free_head)) {
    // Full: reclaim the entries of dead owners first.
    if (t.remove_if([](const Entry& e) { return !owner_alive(owner_of(e)); }) == 0) return VK_LOCKS_EXCEEDED;
  }
  const int32_t k = t.take();
  if (k < 0) return VK_LOCKS_EXCEEDED;
  fill(t.entries[k]);
  t.entries[k].type = type;
  return 0;
}

// Walks the used list and hands each entry to `visit`; the count.
template <class Entry, class Visit>
int list_walk(const ListTable<Entry>& t, Visit visit) {
  int n = 0;
  int32_t i = t.first();
  for (int32_t steps = 0; i != SM_LIST_END && steps < t.size; ++steps) {
    visit(t.entries[i]);
    ++n;
    i = t.next_of(i);
  }
  return n;
}

ListTable<SM_STATE_LOCK> state_table(SM_MASTER* m);
ListTable<SM_TABLE_LOCK> table_table(SM_MASTER* m);
ListTable<SM_OBJECT_LOCK> object_table(SM_MASTER* m);

}  // namespace vak::locks_detail
