// Starting, watching and reaping child processes; named semaphores; FIFOs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vak::platform {

// Starts `path` with the argument vector `argv` (argv[0] included; nothing is
// split or quoted). Without `inherit`, the child inherits the descriptors that
// are not close-on-exec; with it, exactly the standard streams and the listed
// descriptors. 0 and the child's pid, or an errno value (also the errno of a
// failed exec, which is reported back through a close-on-exec pipe).
int spawn_process(const std::string& path, const std::vector<std::string>& argv,
                  std::optional<std::span<const int>> inherit, pid_t* pid);

// A pollable descriptor for a child (pidfd); -1 with errno on failure.
int open_process_descriptor(pid_t pid);

// Reaps an ended child without blocking. true and its exit code when it has
// ended: the exit status, or `killed_code` when a signal ended it; `signal`
// (when given) gets the ending signal's number, or 0 for an exit.
bool reap_if_ended(pid_t pid, int killed_code, int* exit_code, int* signal = nullptr);

// A named POSIX semaphore (mode 0600). Move-only; the destructor closes it.
class NamedSemaphore {
 public:
  NamedSemaphore() = default;
  NamedSemaphore(NamedSemaphore&& other) noexcept;
  NamedSemaphore& operator=(NamedSemaphore&& other) noexcept;
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;
  ~NamedSemaphore();

  // A new semaphore with count 0; 0 or an errno value (EEXIST when taken).
  static int create(std::string_view name, NamedSemaphore& out);
  // Opens an existing one: 0 or an errno value (EPERM when it is another
  // user's or open to others: a squatted name).
  static int open(std::string_view name, NamedSemaphore& out);
  static int remove(std::string_view name);

  bool valid() const;
  // Raises the count unless it already is at `max_count`. 0 or an errno value.
  int post(int max_count);
  // Waits without limit (signals do not end the wait). 0 or an errno value.
  int wait();
  // Waits at most `ms` milliseconds: 0, ETIMEDOUT or another errno value.
  int wait_for(int ms);
  void close();

 private:
  void* sem_ = nullptr;  // sem_t*
};

// Makes a 0700 directory owned by this user (creating it when missing);
// 0, or an errno value (EPERM when it exists with another owner or wider
// rights, or is not a directory).
int ensure_private_directory(const std::string& path);
// Creates a FIFO with mode 0600 (an existing FIFO of ours is kept) and opens
// it read-write, close-on-exec. The descriptor, or -1 with errno.
int open_private_fifo(const std::string& path);

}  // namespace vak::platform
