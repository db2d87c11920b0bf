/*
 * Creates, maps and removes named shared-memory objects and takes file locks in the same
 * namespace. Opening checks ownership and mode on the descriptor before the object is used, and
 * results reach the caller's object only after every step has succeeded. A mapping's view can
 * outlive its descriptor, but its user lock needs that descriptor open. A lock file ties ownership
 * of a name to a descriptor, and its name must go before the lock does.
 */
#include "platform/shm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vak::platform {

std::string posix_object_name(std::string_view name) {
  // NAME_MAX bounds a name in the shared-memory file system.
  if (name.empty() || name.size() > 250 || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || name == "." || name == "..") {
    // An empty result is the callers' sign to return EINVAL. A zero byte is refused because
    // c_str() users would see a shortened name; the 250 limit leaves room for the "sem." prefix
    // that glibc adds (254 of 255).
    return {};
  }
  std::string out = "/";
  out.append(name);
  return out;
}

// The names are predictable: an object found under one is used only when it
// is this user's and private to it, never one that another user put there.
int check_private(int fd) {
  // Examines the open descriptor rather than the name, so the answer holds for the very object
  // that will be used. Mode 0640 gives EPERM, as 0640 & 077 is 040.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 ? 0 : EPERM;
}

Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fd_(std::exchange(other.fd_, -1)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    // Releases the view and descriptor held so far, which would otherwise leak when overwritten.
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Mapping::~Mapping() { reset(); }

void Mapping::close_descriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// Calling it again is harmless, because the first call leaves a null pointer and descriptor -1.
void Mapping::reset() {
  if (data_ != nullptr) {
    ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  close_descriptor();
}

int Mapping::create(std::string_view name, std::size_t size, Mapping& out) {
  const std::string path = posix_object_name(name);
  if (path.empty() || size == 0) return EINVAL;
  const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  // The umask may have narrowed the mode; never widen it beyond 0600.
  ::fchmod(fd, 0600);
  // A new object has length 0; extending it supplies the zero bytes that users of a fresh mapping
  // rely on.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    const int err = errno;
    ::close(fd);
    ::shm_unlink(path.c_str());
    return err;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    const int err = errno;
    ::close(fd);
    ::shm_unlink(path.c_str());
    return err;
  }
  out.reset();
  out.data_ = p;
  out.size_ = size;
  out.fd_ = fd;
  return 0;
}

int Mapping::open(std::string_view name, Mapping& out) {
  const std::string path = posix_object_name(name);
  if (path.empty()) return EINVAL;
  const int fd = ::shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  if (const int err = check_private(fd); err != 0) {
    ::close(fd);
    return err;
  }
  struct stat st {};
  // A size of 0 is also what an opener sees when the creator has made the object but not yet sized
  // it.
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    const int err = st.st_size <= 0 ? EPROTO : errno;
    ::close(fd);
    return err;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  out.reset();
  out.data_ = p;
  out.size_ = size;
  out.fd_ = fd;
  return 0;
}

int Mapping::in_use(std::string_view name) {
  const std::string path = posix_object_name(name);
  if (path.empty()) return EINVAL;
  const int fd = ::shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  int rc = 0;
  // An exclusive lock conflicts with the shared one from hold_as_user. This descriptor comes from
  // its own open, so a hold by the calling process counts too and gives EBUSY.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) rc = errno == EWOULDBLOCK ? EBUSY : errno;
  ::close(fd);  // drops the lock taken for the test
  return rc;
}

int Mapping::hold_as_user() {
  if (fd_ < 0) return EBADF;
  // Shared locks coexist, so several processes can be users at once. While another descriptor
  // holds the exclusive lock, this returns EWOULDBLOCK instead of waiting.
  return ::flock(fd_, LOCK_SH | LOCK_NB) == 0 ? 0 : errno;
}

int Mapping::remove(std::string_view name) {
  const std::string path = posix_object_name(name);
  if (path.empty()) return EINVAL;
  // Only the name goes; existing mappings stay usable, and a new object can be created under the
  // same name.
  return ::shm_unlink(path.c_str()) == 0 ? 0 : errno;
}

LockFile::LockFile(LockFile&& other) noexcept
    : name_(std::move(other.name_)), fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    release();
    name_ = std::move(other.name_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() { release(); }

int LockFile::acquire(std::string_view name, LockFile& out) {
  const std::string path = posix_object_name(name);
  if (path.empty()) return EINVAL;
  // The holder removes the name before it lets go of the lock, so a lock won
  // on a file that has lost its name is worthless: try again on the new one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // No O_EXCL: a file left behind by a dead process is reused, and the lock alone decides who
    // owns the name.
    const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    if (const int err = check_private(fd); err != 0) {
      ::close(fd);
      return err;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      return err == EWOULDBLOCK ? EWOULDBLOCK : err;
    }
    struct stat st {};
    // A link count of 0 means the former holder removed the name between this open and the lock.
    // Keeping that file would let another process lock a new one under the same name.
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      out.release();
      // Keeps the form with the leading "/", ready for shm_unlink.
      out.name_ = path;
      out.fd_ = fd;
      return 0;
    }
    ::close(fd);
  }
  // Each of the 100 attempts won a lock on a file that had already lost its name.
  return EAGAIN;
}

void LockFile::remove_and_release() {
  if (fd_ >= 0) {
    ::shm_unlink(name_.c_str());
    // Comes after the unlink: released first, the lock could be won by another process whose file
    // name would then be removed.
    release();
  }
}

void LockFile::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the only descriptor drops the flock
    fd_ = -1;
  }
}

}  // namespace vak::platform
