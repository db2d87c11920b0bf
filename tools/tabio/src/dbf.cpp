/*
 * Reads and writes dBASE table files through descriptors that index one shared array of open
 * files. A new table needs a fixed order of calls: dbf_create makes the file, dbf_write_header
 * lays out blank field descriptors, dbf_write_field fills them in and dbf_write_record appends
 * rows. dbf_open builds the same in-memory state from an existing file, once its header,
 * descriptors and size agree. Data goes straight to disk with positioned reads and writes, and an
 * append also rewrites the header. The array has no lock, so callers on several threads must take
 * turns.
 */
#include "tabio/dbf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kHeaderSize = 32;
constexpr std::uint8_t kTerminator = 0x0D;
constexpr std::uint8_t kEndMark = 0x1A;
constexpr std::uint8_t kVersion = 0x03;
constexpr int kLanguageByte = 29;

// State of one open table. It has no destructor that closes fd: dbf_close does that, and the guard
// in dbf_open on failure, so dropping a DbfFile elsewhere would leak the handle.
struct DbfFile {
  int fd = -1;
  bool writable = false;
  bool is_new = false;  // created here; the header is still to be written
  std::uint32_t record_count = 0;
  std::uint32_t header_length = 0;
  std::uint32_t record_length = 0;  // deletion byte included
  // The header as the file holds it: a rewrite changes the date and the
  // counts only, so the version, the language byte and every other byte
  // another writer set stay.
  std::array<std::uint8_t, kHeaderSize> header{kVersion};
  std::vector<std::array<std::uint8_t, DBF_FIELD_DESCRIPTOR_SIZE>> fields;
};

// The index is the descriptor callers hold. A null entry is a free slot, so a number is given out
// again after dbf_close.
std::array<std::unique_ptr<DbfFile>, DBF_MAX_OPEN_FILES> files;

DbfFile* file_of(int descriptor) {
  if (descriptor < 0 || descriptor >= DBF_MAX_OPEN_FILES) return nullptr;
  return files[static_cast<std::size_t>(descriptor)].get();
}

int free_slot() {
  for (int i = 0; i < DBF_MAX_OPEN_FILES; ++i)
    if (!files[static_cast<std::size_t>(i)]) return i;
  return -1;
}

std::uint32_t get16(const std::uint8_t* p) { return p[0] | (static_cast<std::uint32_t>(p[1]) << 8); }
std::uint32_t get32(const std::uint8_t* p) {
  return p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Reads the whole size or fails. pread may return less than asked, so the loop goes on from there;
// an interrupted call is retried, and reaching the end of the file counts as failure.
bool read_all(int fd, void* data, std::size_t size, off_t offset) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t size, off_t offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Writes the 32 header bytes from the file's counts, dated today; the
// other bytes as the file holds them.
bool write_header_bytes(const DbfFile& f) {
  std::array<std::uint8_t, kHeaderSize> h = f.header;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, and the byte holds that count: 2024 is stored as 124.
  h[1] = static_cast<std::uint8_t>(local.tm_year % 256);
  h[2] = static_cast<std::uint8_t>(local.tm_mon + 1);
  h[3] = static_cast<std::uint8_t>(local.tm_mday);
  put32(&h[4], f.record_count);
  put16(&h[8], f.header_length);
  put16(&h[10], f.record_length);
  return write_all(f.fd, h.data(), h.size(), 0);
}

// Record numbers start at 1; 0 would wrap. With a 97-byte header and 21-byte records, record 3
// starts at 97 + 2 * 21 = 139. The product is taken in off_t, as 32-bit arithmetic could wrap on a
// large table.
off_t record_offset(const DbfFile& f, std::uint32_t number) {
  return static_cast<off_t>(f.header_length) + static_cast<off_t>(number - 1) * f.record_length;
}

}  // namespace

int dbf_exists(const char* path) {
  struct stat st {};
  return (path != nullptr && ::lstat(path, &st) == 0) ? 0 : -1;
}

int dbf_create(int* descriptor, const char* path) {
  if (descriptor == nullptr || path == nullptr) return -1;
  // The slot is found before the file is made, so a full array leaves no stray file behind.
  int slot = free_slot();
  if (slot < 0) return vak::VK_OUT_OF_CLMEM;
  int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  auto f = std::make_unique<DbfFile>();
  f->fd = fd;
  f->writable = true;
  f->is_new = true;
  files[static_cast<std::size_t>(slot)] = std::move(f);
  *descriptor = slot;
  return 0;
}

int dbf_open(int* descriptor, const char* path, int mode) {
  if (descriptor == nullptr || path == nullptr || (mode != 1 && mode != 2)) return -1;
  int slot = free_slot();
  if (slot < 0) return vak::VK_OUT_OF_CLMEM;
  int fd = ::open(path, (mode == 2 ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return -1;
  auto f = std::make_unique<DbfFile>();
  f->fd = fd;  // closed by the guard below on every failure
  f->writable = mode == 2;
  // Closes the file on the early returns below. On success std::move leaves f null, so the guard
  // does nothing and the file stays open. It is declared after f and therefore runs before f is
  // destroyed.
  struct Guard {
    std::unique_ptr<DbfFile>* f;
    ~Guard() {
      if (*f) ::close((*f)->fd);
    }
  } guard{&f};

  struct stat st {};
  std::array<std::uint8_t, kHeaderSize> h{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !read_all(fd, h.data(), h.size(), 0))
    return vak::VK_FILE_IO_ERROR;
  f->header = h;
  f->record_count = get32(&h[4]);
  f->header_length = get16(&h[8]);
  f->record_length = get16(&h[10]);
  // At least one descriptor and the terminator, and a record of at least
  // the deletion byte and one field byte.
  if (f->header_length < kHeaderSize + DBF_FIELD_DESCRIPTOR_SIZE + 1 || f->record_length < 2)
    return vak::VK_FILE_IO_ERROR;
  std::vector<std::uint8_t> area(f->header_length - kHeaderSize);
  if (!read_all(fd, area.data(), area.size(), kHeaderSize)) return vak::VK_FILE_IO_ERROR;
  std::uint32_t widths = 0;
  std::size_t at = 0;
  while (at < area.size() && area[at] != kTerminator) {
    // A descriptor needs its own bytes and at least one more behind it. This also keeps the copy
    // below inside the area.
    if (at + DBF_FIELD_DESCRIPTOR_SIZE >= area.size())
      return vak::VK_FILE_IO_ERROR;  // no room for the terminator
    std::array<std::uint8_t, DBF_FIELD_DESCRIPTOR_SIZE> field{};
    std::copy_n(area.begin() + static_cast<std::ptrdiff_t>(at), field.size(), field.begin());
    if (field[DBF_FIELD_WIDTH] == 0) return vak::VK_FILE_IO_ERROR;
    widths += field[DBF_FIELD_WIDTH];
    f->fields.push_back(field);
    at += DBF_FIELD_DESCRIPTOR_SIZE;
  }
  // The widths and the deletion byte must make up the record: fields of 10 and 5 bytes need a
  // record length of 16.
  if (at >= area.size() || f->fields.empty() || widths + 1 != f->record_length) return vak::VK_FILE_IO_ERROR;
  // The records the header counts must be there.
  auto needed = static_cast<std::uint64_t>(f->header_length) +
                static_cast<std::uint64_t>(f->record_count) * f->record_length;
  if (static_cast<std::uint64_t>(st.st_size) < needed) return vak::VK_FILE_IO_ERROR;

  files[static_cast<std::size_t>(slot)] = std::move(f);
  *descriptor = slot;
  return 0;
}

// Fixes the shape of a table from dbf_create. Success clears is_new, so a second call is refused.
// record_length leaves out the deletion byte, which is added here; the limit of 65534 keeps the
// sum within the header's 16 bits.
int dbf_write_header(int descriptor, int record_count, int record_length, int field_count,
                     std::uint8_t language) {
  DbfFile* f = file_of(descriptor);
  if (f == nullptr || !f->is_new || record_count != 0 || field_count < 1 || field_count > 1023 ||
      record_length < 1 || record_length > 65534)
    return -1;
  f->header[kLanguageByte] = language;
  f->record_count = 0;
  f->header_length = static_cast<std::uint32_t>(kHeaderSize + DBF_FIELD_DESCRIPTOR_SIZE * field_count + 1);
  f->record_length = static_cast<std::uint32_t>(record_length + 1);
  f->fields.assign(static_cast<std::size_t>(field_count), {});
  // Holds the blank descriptors, the terminator and one byte more for the end mark. That mark lies
  // at header_length, where record 1 will later overwrite it.
  std::vector<std::uint8_t> rest(f->header_length - kHeaderSize + 1, 0);
  rest[rest.size() - 2] = kTerminator;
  rest[rest.size() - 1] = kEndMark;
  if (!write_header_bytes(*f) || !write_all(f->fd, rest.data(), rest.size(), kHeaderSize)) return -1;
  f->is_new = false;
  return 0;
}

// Replaces one descriptor in memory and on disk, while the table has no records. Before
// dbf_write_header the field list is empty, so no number is accepted. Widths are not compared with
// the record length here, but dbf_open refuses a file where they disagree.
int dbf_write_field(int descriptor, DbfConstField field, int number) {
  DbfFile* f = file_of(descriptor);
  if (f == nullptr || !f->writable || f->record_count != 0 || number < 1 ||
      static_cast<std::size_t>(number) > f->fields.size())
    return -1;
  auto& kept = f->fields[static_cast<std::size_t>(number - 1)];
  std::copy(field.begin(), field.end(), kept.begin());
  off_t offset = kHeaderSize + static_cast<off_t>(number - 1) * DBF_FIELD_DESCRIPTOR_SIZE;
  return write_all(f->fd, kept.data(), kept.size(), offset) ? 0 : -1;
}

int dbf_read_field(int descriptor, DbfField field, int number) {
  DbfFile* f = file_of(descriptor);
  if (f == nullptr || number < 1 || static_cast<std::size_t>(number) > f->fields.size()) return -1;
  const auto& kept = f->fields[static_cast<std::size_t>(number - 1)];
  std::copy(kept.begin(), kept.end(), field.begin());
  return 0;
}

int dbf_info(int descriptor, int what) {
  DbfFile* f = file_of(descriptor);
  if (f == nullptr) return -1;
  if (what == DBF_INFO_FIELD_COUNT) return static_cast<int>(f->fields.size());
  if (what == DBF_INFO_RECORD_COUNT) return static_cast<int>(f->record_count);
  if (what == DBF_INFO_LANGUAGE) return f->header[kLanguageByte];
  return -1;
}

// Returns 0 for a live record, 1 for one marked deleted and -1 on failure. The buffer gets the
// field bytes of a deleted record too, without the deletion byte.
int dbf_read_record(int descriptor, std::span<char> buffer, int number) {
  DbfFile* f = file_of(descriptor);
  if (f == nullptr || f->record_length == 0 || number < 1 ||
      static_cast<std::uint32_t>(number) > f->record_count || buffer.size() < f->record_length - 1)
    return -1;
  char deletion = ' ';
  off_t offset = record_offset(*f, static_cast<std::uint32_t>(number));
  if (!read_all(f->fd, &deletion, 1, offset) ||
      !read_all(f->fd, buffer.data(), f->record_length - 1, offset + 1))
    return -1;
  return deletion == '*' ? 1 : 0;
}

// Overwrites a record, or appends when number is one past the count: with 5 records, 1 to 6 are
// accepted. The buffer must have the exact record size. Overwriting also clears a deletion mark,
// since the first byte becomes a blank.
int dbf_write_record(int descriptor, std::span<const char> buffer, int number) {
  DbfFile* f = file_of(descriptor);
  if (f == nullptr || !f->writable || f->is_new || number < 1 ||
      static_cast<std::uint32_t>(number) > f->record_count + 1 || buffer.size() != f->record_length - 1)
    return -1;
  auto n = static_cast<std::uint32_t>(number);
  std::vector<char> record(f->record_length);
  record[0] = ' ';
  std::copy(buffer.begin(), buffer.end(), record.begin() + 1);
  bool append = n == f->record_count + 1;
  if (append) record.push_back(static_cast<char>(kEndMark));
  if (!write_all(f->fd, record.data(), record.size(), record_offset(*f, n))) return -1;
  // The record is written before the count that covers it, so a failed record write leaves the
  // header as it was. If the header write fails, the count in memory steps back to match the
  // reported failure.
  if (append) {
    ++f->record_count;
    if (!write_header_bytes(*f)) {
      --f->record_count;
      return -1;
    }
  }
  return 0;
}

int dbf_close(int descriptor) {
  DbfFile* f = file_of(descriptor);
  if (f == nullptr) return -1;
  int rc = ::close(f->fd) == 0 ? 0 : -1;
  files[static_cast<std::size_t>(descriptor)].reset();
  return rc;
}

int dbf_delete(const char* path) { return (path != nullptr && ::unlink(path) == 0) ? 0 : -1; }

// Copies a regular file to a path that must not exist yet. If anything fails once the target is
// created, the target is unlinked again.
int dbf_copy(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return -1;
  int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return -1;
  }
  int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    ::close(in);
    return -1;
  }
  std::vector<char> block(1 << 16);
  off_t offset = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = ::pread(in, block.data(), block.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!write_all(out, block.data(), static_cast<std::size_t>(n), offset)) {
      ok = false;
      break;
    }
    offset += n;
  }
  // fsync and close can report write errors that pwrite did not, so both have a say in the result.
  if (::fsync(out) != 0) ok = false;
  if (::close(out) != 0) ok = false;
  ::close(in);
  if (!ok) ::unlink(to);
  return ok ? 0 : -1;
}
