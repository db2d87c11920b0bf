// Named POSIX shared-memory objects and the lock files that pair with them.
//
// Objects are created with mode 0600 and every descriptor is close-on-exec.
// Names are given without the leading "/"; they must be non-empty and hold no
// "/" of their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vak::platform {

// "/" + name, or an empty string when the name cannot name a POSIX object.
std::string posix_object_name(std::string_view name);

// A mapped shared-memory object. Move-only; the destructor unmaps the view
// and closes the descriptor, but never removes the object's name.
class Mapping {
 public:
  Mapping() = default;
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  // Creates a new object of the given size (zero filled) and maps it read-write.
  // 0, or an errno value: EEXIST when the name is taken, EINVAL for a bad name.
  static int create(std::string_view name, std::size_t size, Mapping& out);
  // Maps the whole of an existing object read-write. 0 or an errno value
  // (ENOENT when there is none, EPERM when it is another user's or open to
  // others: a squatted name).
  static int open(std::string_view name, Mapping& out);
  // Removes the name. 0 or an errno value.
  static int remove(std::string_view name);
  // Whether a process holds a user's lock on the existing object: 0 when
  // none does (or there is no object), EBUSY when one does, another errno
  // value when the object cannot be examined.
  static int in_use(std::string_view name);

  // Marks this process as a user of the object for as long as the mapping
  // keeps its descriptor (a shared flock on it, which dies with the process).
  // 0 or an errno value.
  int hold_as_user();

  void* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool valid() const { return data_ != nullptr; }
  // Closes the descriptor early; the view stays.
  void close_descriptor();
  // Unmaps and closes.
  void reset();

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  int fd_ = -1;
};

// An exclusive, non-blocking flock on a 0600 file in the shared-memory
// namespace. The lock dies with its process, so a name whose lock can be taken
// has no live owner. Move-only; the destructor releases the lock (the name
// stays unless remove_and_release was called).
class LockFile {
 public:
  LockFile() = default;
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  // Takes the lock on the named file, creating it when missing. 0;
  // EWOULDBLOCK when a live process holds it; EPERM when the file is another
  // user's or open to others; another errno value on failure.
  static int acquire(std::string_view name, LockFile& out);

  bool held() const { return fd_ >= 0; }
  // Removes the name while the lock is still held, then releases it.
  void remove_and_release();
  void release();

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace vak::platform
