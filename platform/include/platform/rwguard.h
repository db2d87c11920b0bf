// A reader/writer guard shared by processes, with per-process reader records.
//
// The guard is a named control block holding a robust mutex, a condition
// variable signalled when the last reader leaves, and a table of holders (one
// slot per process: its pid and how many read sections it has open). The
// reader count itself lives with the data it guards and is passed in by the
// caller; it always equals the sum of the holders' counts.
//
// Readers take the mutex only to count themselves in and out. A writer takes
// the mutex, waits on the condition (which lets readers in and out meanwhile)
// until the count is 0, and keeps the mutex until it leaves. A waiting writer
// does not hold back new readers.
//
// Because every read section is recorded under its process, the read sections
// of a process that died can be removed (`repair`), so that a reader killed
// inside the guard never blocks the writers for good. A writer killed inside
// leaves the robust mutex to the next locker, which also recounts the readers
// from the holder table.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/shm.h"

namespace vak::platform {

class ReaderWriterGuard {
 public:
  // 0 or an errno value (EEXIST when the name is taken, EINVAL for a bad
  // slot count).
  static int create(std::string_view name, int32_t holder_slots, ReaderWriterGuard& out);
  // 0 or an errno value.
  static int open(std::string_view name, ReaderWriterGuard& out);
  static int remove(std::string_view name) { return Mapping::remove(name); }

  bool valid() const { return map_.valid(); }
  void reset() { map_.reset(); }

  // 0, or -1 when the mutex cannot be taken or every holder slot is in use.
  int enter_read(int32_t pid, int32_t* reader_count);
  // 0, or -1 when the mutex cannot be taken or the process holds no read section.
  int leave_read(int32_t pid, int32_t* reader_count);
  // Waits without limit for the last reader to leave; the mutex stays held. 0 or -1.
  int enter_write(int32_t* reader_count);
  // 0, or -1 when this thread is not the writer.
  int leave_write();
  // Removes every read section of a process that has ended and wakes the
  // writers when no reader is left. The number of sections removed, or -1.
  int repair(int32_t pid, int32_t* reader_count);
  // Open read sections recorded for a process (0 when none), or -1.
  int sections_of(int32_t pid);

 private:
  struct Block;
  Block* block() const;
  bool lock_and_recover(int32_t* reader_count);
  Mapping map_;
};

}  // namespace vak::platform
