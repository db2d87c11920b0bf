// The kernel objects behind an SM_MASTER (private to the segment's sources).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/robust_mutex.h"
#include "platform/rwguard.h"
#include "platform/shm.h"
#include "svrsys/shm.h"

namespace vak::shm_detail {

struct Objects {
  platform::LockFile lock;  // creator only: held while the instance lives
  platform::Mapping segment;
  std::array<platform::NamedMutex, SM_MUTEX_COUNT> mutexes;  // handle order
  platform::ReaderWriterGuard guard;
  std::vector<unsigned char> private_block;  // in-process mode
};

// Handle-order index of mutex number n (1..15), or -1.
int mutex_handle_index(int number);

std::string segment_name(const std::string& instance);
std::string mutex_name(const std::string& instance, int handle_index);
std::string guard_name(const std::string& instance);

// Initialises the tables of a fresh, zero-filled segment.
void init_tables(SM_MASTER* m);
// Sets the table pointers from the header's offsets.
void attach_tables(SM_MASTER* m);

}  // namespace vak::shm_detail
