// Key files of the instance key store.
//
// A key file is text: the line "VAKKEY 1", then one line per value,
// "<name>\t<type number>\t<data as hexadecimal>". Hexadecimal keeps binary
// values (the scrambled password) and any byte of a string intact.
//
// Changes take an exclusive flock on "<root>/.lock", read the key, change
// the values and write a new file beside the old one (mkostemp, 0600),
// fsync it and rename it over the old one, so a reader sees the old or the
// new key whole, and two writers never lose each other's values.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/process.h"
#include "svrsys/debug.h"
#include "svrsys/helpers.h"
#include "svrsys/keystore.h"
#include "svrsys/status.h"

namespace vak::keystore {

namespace {

// Holds no line end: parse compares it with the first line without its '\n', and format adds the
// '\n' itself.
constexpr std::string_view kHeader = "VAKKEY 1";
// Applied twice on reading, first to the size that fstat reports and then to the bytes actually
// read.
constexpr size_t kMaxKeyFile = 1 << 20;  // far above any real key

// Guards configured_root, which VKS_keystore_set_root may change while another thread is inside
// root().
std::mutex root_mutex;
std::string configured_root;

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives up ownership, so the destructor will not close the descriptor a second time.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The base area has no folder, as its single key lies directly under the root; callers deal with
// it before they build a path from this result.
const char* area_folder(Area area) {
  switch (area) {
    case Area::instances:
      return "instances";
    case Area::services:
      return "services";
    case Area::eventlog:
      return "eventlog";
    case Area::base:
      break;
  }
  return "";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a whole key file; false for anything but the exact form.
bool parse(std::string_view text, std::vector<Value>& out) {
  out.clear();
  size_t pos = text.find('\n');
  if (pos == std::string_view::npos || text.substr(0, pos) != kHeader) return false;
  ++pos;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    // A last line without its line end is refused, which also catches a file cut off in the middle
    // of a line.
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t tab1 = line.find('\t');
    // A missing first tab is carried over as npos, so the one test below covers both tabs.
    const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return false;
    Value value;
    value.name = std::string(line.substr(0, tab1));
    // Control characters are refused in names, so a tab or line end can't be part of one and the
    // separators stay unambiguous.
    if (!valid_value_name(value.name)) return false;
    const std::string_view type = line.substr(tab1 + 1, tab2 - tab1 - 1);
    if (type == "1")
      value.type = ValueType::string;
    else if (type == "2")
      value.type = ValueType::expand_string;
    else if (type == "3")
      value.type = ValueType::binary;
    else if (type == "4")
      value.type = ValueType::dword;
    else if (type == "7")
      value.type = ValueType::multi_string;
    else
      return false;
    const std::string_view hex = line.substr(tab2 + 1);
    if (hex.size() % 2 != 0) return false;
    value.data.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
      const int high = hex_digit(hex[i]);
      const int low = hex_digit(hex[i + 1]);
      if (high < 0 || low < 0) return false;
      // "4a" becomes 4 * 16 + 10 = 74. An empty field is allowed and gives a value with empty
      // data.
      value.data.push_back(static_cast<char>(high * 16 + low));
    }
    // The comparison ignores case, so "Port" and "PORT" in one file make the whole file invalid.
    if (find_value(out, value.name) != nullptr) return false;
    out.push_back(std::move(value));
  }
  return true;
}

// Writes the form that parse reads. Names go out unescaped and unchecked, so a change callback
// must add just names that valid_value_name accepts; otherwise the key can't be read back.
std::string format(const std::vector<Value>& values) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(kHeader);
  text += '\n';
  for (const Value& v : values) {
    text += v.name;
    text += '\t';
    text += std::to_string(static_cast<uint32_t>(v.type));
    text += '\t';
    for (const char c : v.data) {
      // Where char is signed, a byte such as 0xAB would be negative and give a wrong index after
      // the shift. As unsigned it gives digits 10 and 11, "ab".
      const auto byte = static_cast<unsigned char>(c);
      text += kDigits[byte >> 4];
      text += kDigits[byte & 15];
    }
    text += '\n';
  }
  return text;
}

// A key file is trusted only when it is a regular file of the effective
// user (or root) that neither group nor others may write.
int check_trusted(int fd) {
  // Examines the open descriptor and not the path, so the file checked is the very one that
  // read_file goes on to read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EPERM;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return EPERM;
  // 022 covers the write bits of group and others: mode 0644 passes, 0664 gives EPERM.
  if ((st.st_mode & 022) != 0) return EPERM;
  if (static_cast<size_t>(st.st_size) > kMaxKeyFile) return EINVAL;
  return 0;
}

int read_file(const std::string& path, std::vector<Value>& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // With O_NOFOLLOW a symbolic link as last path component fails with ELOOP; it is reported as
  // EPERM like the other refusals of check_trusted.
  if (fd.get() < 0) return errno == ELOOP ? EPERM : errno;
  if (const int rc = check_trusted(fd.get()); rc != 0) return rc;
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    text.append(block, static_cast<size_t>(n));
    // The file may grow after fstat, so the limit is enforced again while reading.
    if (text.size() > kMaxKeyFile) return EINVAL;
  }
  return parse(text, out) ? 0 : EINVAL;
}

int write_all(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    // write() may take fewer bytes than offered, so the loop goes on from the first byte not yet
    // written.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

int write_file(const std::string& path, const std::vector<Value>& values) {
  // The temporary file lies in the folder of the key, because rename replaces atomically only
  // within one file system.
  std::string temp = path + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return errno;
  int rc = ::fchmod(fd.get(), 0600) == 0 ? 0 : errno;
  if (rc == 0) rc = write_all(fd.get(), format(values));
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // incomplete content.
  if (rc == 0 && ::fsync(fd.get()) != 0) rc = errno;
  // Closing by hand makes a late write error visible, which the destructor of Fd would swallow. It
  // still comes before the rename, so the old key survives such an error.
  if (rc == 0 && ::close(fd.release()) != 0) rc = errno;
  if (rc == 0 && ::rename(temp.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) ::unlink(temp.c_str());
  return rc;
}

// The store's lock: an exclusive flock on "<root>/.lock" for one change.
class StoreLock {
 public:
  int acquire(const std::string& root_path) {
    const std::string path = root_path + "/.lock";
    fd_ = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)).release();
    if (fd_ < 0) return errno;
    // Blocks until the present holder is done; a signal merely restarts the wait. On another error
    // the descriptor stays in fd_ and the destructor closes it.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }
  StoreLock() = default;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the flock go
  }

 private:
  int fd_ = -1;
};

}  // namespace

bool valid_key_name(std::string_view name) {
  // The limit of 31 is tighter than the 32 characters that VKS_name_check allows for kind 1.
  if (name.empty() || name.size() > 31) return false;
  const std::string copy(name);
  // The name becomes part of a path. The check admits neither '.' nor '/', so "..", ".lock" and
  // names with a folder part are refused.
  return VKS_name_check(copy.c_str(), 1) == 0;
}

bool valid_value_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// Names match regardless of ASCII case. The result points into the vector and becomes invalid once
// values are added or erased.
const Value* find_value(const std::vector<Value>& values, std::string_view name) {
  for (const Value& v : values) {
    // Equal lengths are required first, because strncasecmp alone would accept a longer name with
    // the same beginning.
    if (v.name.size() == name.size() && ::strncasecmp(v.name.data(), name.data(), name.size()) == 0)
      return &v;
  }
  return nullptr;
}

// Replaces an entry whose name differs at most in case, which keeps names unique as parse demands.
void set_value(std::vector<Value>& values, Value value) {
  for (Value& v : values) {
    if (v.name.size() == value.name.size() &&
        ::strncasecmp(v.name.data(), value.name.data(), value.name.size()) == 0) {
      // The value keeps the spelling it was created with, as the registry does.
      v.type = value.type;
      v.data = std::move(value.data);
      return;
    }
  }
  values.push_back(std::move(value));
}

bool erase_value(std::vector<Value>& values, std::string_view name) {
  const Value* found = find_value(values, name);
  if (found == nullptr) return false;
  // The distance from data() turns the pointer back into an index for the iterator.
  values.erase(values.begin() + (found - values.data()));
  return true;
}

// A root set by VKS_keystore_set_root wins over VAKKEYSTORE, and that over VAKHOME. A relative
// VAKKEYSTORE is passed over. An empty result means that no root is known.
std::string root() {
  {
    std::lock_guard<std::mutex> guard(root_mutex);
    if (!configured_root.empty()) return configured_root;
  }
  if (const char* env = VKS_getenv("VAKKEYSTORE"); env != nullptr && env[0] == '/') return env;
  if (const char* home = VKS_getenv("VAKHOME"); home != nullptr && home[0] != '\0') {
    return std::string(home) + "/etc/keystore";
  }
  return {};
}

// An instance key "abc" lies at "<root>/instances/abc", the base key at "<root>/base". Empty
// stands for a missing root as well as for a bad name; callers ask root() again to tell ENOENT
// from EINVAL.
std::string key_path(const KeyRef& key) {
  const std::string base = root();
  if (base.empty()) return {};
  if (key.area == Area::base) return base + "/base";
  if (!valid_key_name(key.name)) return {};
  return base + "/" + area_folder(key.area) + "/" + key.name;
}

int ensure_area(Area area) {
  const std::string base = root();
  if (base.empty()) return ENOENT;
  // The root comes first, since the area folder is made inside it.
  if (const int rc = platform::ensure_private_directory(base); rc != 0) return rc;
  if (area == Area::base) return 0;
  return platform::ensure_private_directory(base + "/" + area_folder(area));
}

// Takes no lock: write_file swaps keys by rename, so an open file keeps its old content to the
// end.
int read_key(const KeyRef& key, std::vector<Value>& out) {
  out.clear();
  if (root().empty()) return ENOENT;
  const std::string path = key_path(key);
  if (path.empty()) return EINVAL;
  return read_file(path, out);
}

// The lock is held from reading to renaming, so change works on the latest values. change must not
// call update_key or delete_key: those open the lock file anew, and their flock would wait for the
// one held here.
int update_key(const KeyRef& key, bool create, const std::function<int(std::vector<Value>&)>& change) {
  const std::string path = key_path(key);
  if (path.empty()) return root().empty() ? ENOENT : EINVAL;
  if (create) {
    if (const int rc = ensure_area(key.area); rc != 0) return rc;
  }
  StoreLock lock;
  if (const int rc = lock.acquire(root()); rc != 0) return rc;
  std::vector<Value> values;
  int rc = read_file(path, values);
  // Just a missing file may start out empty. A damaged or refused one ends the call, so its
  // content is not replaced by a nearly empty key.
  if (rc == ENOENT && create) {
    values.clear();
  } else if (rc != 0) {
    return rc;
  }
  // A non-zero result of change goes to the caller and leaves the file as it was.
  if ((rc = change(values)) != 0) return rc;
  return write_file(path, values);
}

int delete_key(const KeyRef& key) {
  const std::string path = key_path(key);
  if (path.empty()) return root().empty() ? ENOENT : EINVAL;
  StoreLock lock;
  // Without the lock a deletion could fall between the read and the rename of an update, which
  // would then bring the key back.
  if (const int rc = lock.acquire(root()); rc != 0) return rc;
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int list_keys(Area area, std::vector<std::string>& names) {
  names.clear();
  const std::string base = root();
  if (base.empty() || area == Area::base) return ENOENT;
  const std::string folder = base + "/" + area_folder(area);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return errno;
  // readdir returns null at the end as well as on an error; errno cleared beforehand tells the two
  // apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // Temporary files of a change in progress hold a '.', which no key
    // name does.
    if (valid_key_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  // Saved at once, because closedir may change errno.
  const int rc = errno;
  ::closedir(dir);
  // readdir gives no particular order. After a read error the names found so far are still
  // returned, along with the error.
  std::sort(names.begin(), names.end());
  return rc;
}

}  // namespace vak::keystore

int VKS_keystore_set_root(const char* path) {
  // Null and the empty text are let through: they drop the configured root, so root() turns to the
  // environment again.
  if (path != nullptr && path[0] != '\0' && path[0] != '/') return vak::VK_INVALID_POINTER;
  std::lock_guard<std::mutex> guard(vak::keystore::root_mutex);
  vak::keystore::configured_root = path == nullptr ? "" : path;
  return 0;
}

int VKS_keystore_get_root(char* out, size_t out_size) {
  const std::string path = vak::keystore::root();
  // The terminator needs a byte too: a path of 10 characters takes a buffer of 11. If it doesn't
  // fit, nothing is written.
  if (out == nullptr || path.empty() || path.size() >= out_size) return -1;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 0;
}
