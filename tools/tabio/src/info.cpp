/*
 * Keeps each table as two files in a subfolder: a .nit file of item definitions and a .dat file of
 * fixed-size slots, each a status byte and the record's data. info_define and then info_add_item
 * build a table, info_open checks and loads one, and both hand out an index into the shared array.
 * Records travel as raw bytes through info_get_record and info_put_record, while info_decode_item
 * and info_encode_item translate one item inside such a buffer. Changes reach the file at once;
 * originals kept in memory let info_rollback undo them until the table is closed.
 */
#include "tabio/info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tabio/util.h"

namespace {

constexpr char kMagic[8] = {'V', 'A', 'K', 'I', 'N', 'F', 'O', '1'};
constexpr std::size_t kHeadSize = 16;
constexpr std::size_t kItemSize = 32;
constexpr const char* kShortPart = "info";

// One open table, owner of both file handles. The destructor closes them, so the early returns in
// info_define and info_open need no close of their own.
struct InfoTable {
  std::string definitions;  // path of the .nit file
  std::string records;      // path of the .dat file
  int nit = -1;
  int dat = -1;
  bool writable = false;
  std::vector<INFO_ITEM> items;
  std::uint32_t record_length = 0;
  std::uint32_t record_count = 0;
  // Undo: the record count at open and the originals of changed records.
  std::uint32_t open_count = 0;
  // Keyed by record number; a value is the whole slot, status byte included. save_original fills
  // the map and info_rollback empties it.
  std::map<std::uint32_t, std::vector<char>> originals;

  ~InfoTable() {
    if (nit >= 0) ::close(nit);
    if (dat >= 0) ::close(dat);
  }
  // Bytes a record takes in the .dat file: the status byte, ' ' or '*', and the data. Record n
  // starts at (n - 1) * slot_size(), so with 12 data bytes record 3 starts at 26.
  std::uint32_t slot_size() const { return record_length + 1; }
};

std::array<std::unique_ptr<InfoTable>, INFO_MAX_OPEN_TABLES> tables;

InfoTable* table_of(int descriptor) {
  if (descriptor < 0 || descriptor >= INFO_MAX_OPEN_TABLES) return nullptr;
  return tables[static_cast<std::size_t>(descriptor)].get();
}

int free_slot() {
  for (int i = 0; i < INFO_MAX_OPEN_TABLES; ++i)
    if (!tables[static_cast<std::size_t>(i)]) return i;
  return -1;
}

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
std::uint32_t get16(const std::uint8_t* p) { return p[0] | (static_cast<std::uint32_t>(p[1]) << 8); }
std::uint32_t get32(const std::uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }

// Moves the whole size or fails. Short transfers go on from where they stopped, interrupted calls
// are retried, and the end of the file during a read counts as failure. A failed write may have
// stored a part.
bool io_all(bool reading, int fd, void* data, std::size_t size, off_t offset) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = reading ? ::pread(fd, p, size, offset) : ::pwrite(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// The two file paths of a table; false when a part is missing or the name
// could leave the INFO folder.
bool paths_of(const char* name, const char* directory, const char* short_part, std::string& nit,
              std::string& dat) {
  if (name == nullptr || directory == nullptr || short_part == nullptr || name[0] == '\0' ||
      std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
      short_part[0] == '\0' || std::strchr(short_part, '/') != nullptr)
    return false;
  char folded[INFO_NAME_SIZE];
  // The length is checked first because strcpy has no bound. Folding before the path is built
  // makes names that fold alike reach the same files.
  if (std::strlen(name) >= sizeof folded) return false;
  std::strcpy(folded, name);
  util_fold_case(folded);
  std::string base = std::string(directory) + "/" + short_part + "/" + folded;
  nit = base + ".nit";
  dat = base + ".dat";
  return true;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Rewrites the definitions file from the items.
int write_definitions(InfoTable& t) {
  // The head holds the magic, the item count at 8 and the record length at 12. Bytes not set below
  // go out as 0. read_definitions reads the same offsets, so the two must change together.
  std::vector<std::uint8_t> bytes(kHeadSize + kItemSize * t.items.size(), 0);
  std::memcpy(bytes.data(), kMagic, sizeof kMagic);
  put32(&bytes[8], static_cast<std::uint32_t>(t.items.size()));
  put32(&bytes[12], t.record_length);
  std::uint8_t* p = bytes.data() + kHeadSize;
  for (const INFO_ITEM& item : t.items) {
    std::memcpy(p, item.name, INFO_ITEM_NAME_SIZE);
    p[16] = static_cast<std::uint8_t>(item.type);
    put16(p + 18, static_cast<std::uint32_t>(item.storage_width));
    put32(p + 20, static_cast<std::uint32_t>(item.start));
    put16(p + 24, static_cast<std::uint32_t>(item.output_width));
    // decimals may be -1. The int16 step stores it as 0xFFFF, and read_definitions casts it back
    // to -1.
    put16(p + 26,
          static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(item.decimals))));
    p += kItemSize;
  }
  // Cuts off what longer earlier contents left behind, since read_definitions demands the exact
  // size.
  if (!io_all(false, t.nit, bytes.data(), bytes.size(), 0) ||
      ::ftruncate(t.nit, static_cast<off_t>(bytes.size())) != 0)
    return vak::VK_FILE_IO_ERROR;
  return 0;
}

// Whether an item's widths suit its type.
bool item_ok(int type, int storage, int decimals) {
  switch (type) {
    case INFO_DATE:
      return storage == 8;
    case INFO_CHARACTER:
      return storage >= 1 && storage <= 320;
    case INFO_INTEGER:
      return storage >= 1 && storage <= 16;
    case INFO_NUMBER:
      return storage >= 1 && storage <= 16 && decimals < storage;
    case INFO_BINARY:
      return storage == 2 || storage == 4;
    case INFO_FLOAT:
      return storage == 4 || storage == 8;
    default:
      return false;
  }
}

// Reads and checks the definitions file.
bool read_definitions(InfoTable& t) {
  struct stat st {};
  std::uint8_t head[kHeadSize];
  if (::fstat(t.nit, &st) != 0 || static_cast<std::size_t>(st.st_size) < kHeadSize ||
      !io_all(true, t.nit, head, kHeadSize, 0) || std::memcmp(head, kMagic, sizeof kMagic) != 0)
    return false;
  std::uint32_t count = get32(head + 8);
  t.record_length = get32(head + 12);
  // Three items need exactly 16 + 3 * 32 = 112 bytes. Limiting the count also bounds the buffer
  // allocated below.
  if (count > INFO_MAX_ITEMS || static_cast<std::uint64_t>(st.st_size) != kHeadSize + kItemSize * count)
    return false;
  std::vector<std::uint8_t> bytes(kItemSize * count);
  if (count > 0 && !io_all(true, t.nit, bytes.data(), bytes.size(), kHeadSize)) return false;
  // Items must lie end to end from position 1. Widths 4 and 8 need starts 1 and 5 and leave
  // position at 13, so the record length has to be 12. Later code relies on this to stay inside a
  // record buffer.
  std::uint32_t position = 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bytes.data() + kItemSize * i;
    INFO_ITEM item{};
    std::memcpy(item.name, p, INFO_ITEM_NAME_SIZE);
    item.type = p[16];
    item.storage_width = static_cast<int>(get16(p + 18));
    item.start = static_cast<int>(get32(p + 20));
    item.output_width = static_cast<int>(get16(p + 24));
    item.decimals = static_cast<std::int16_t>(get16(p + 26));
    if (!item_ok(item.type, item.storage_width, item.decimals) || item.decimals < -1 ||
        static_cast<std::uint32_t>(item.start) != position)
      return false;
    position += static_cast<std::uint32_t>(item.storage_width);
    t.items.push_back(item);
  }
  return position - 1 == t.record_length;
}

// Keeps the original of an existing record before its first change.
bool save_original(InfoTable& t, std::uint32_t number) {
  // Records past open_count were added since the open, and rollback cuts them off, so they need no
  // copy. One already kept is skipped, because the file now holds its changed bytes.
  if (number > t.open_count || t.originals.count(number) != 0) return true;
  std::vector<char> slot(t.slot_size());
  if (!io_all(true, t.dat, slot.data(), slot.size(), static_cast<off_t>(number - 1) * t.slot_size()))
    return false;
  t.originals.emplace(number, std::move(slot));
  return true;
}

void fill(char* p, int width, char c) { std::memset(p, c, static_cast<std::size_t>(width)); }

// Right-aligned "%*.*f" text of the item's width, or '*' when it does not fit.
int put_digits(const INFO_ITEM& item, char* p, double number, int decimals) {
  // The 1e300 limit leaves at most 300 digits before the point, so the buffer also has room for a
  // sign and the up to 15 decimals item_ok allows.
  char text[400];
  int n = std::isfinite(number) && std::fabs(number) < 1e300
              ? std::snprintf(text, sizeof text, "%*.*f", item.storage_width, decimals, number)
              : -1;
  // With width 5 and 2 decimals, 3.5 gives " 3.50", while 123.5 needs six characters and becomes
  // "*****". info_decode_item reports such asterisks as a conversion error, so the overflow is not
  // mistaken for a value.
  if (n < 0 || n > item.storage_width) {
    fill(p, item.storage_width, '*');
    return vak::VK_TYPE_CONVERSION;
  }
  std::memcpy(p, text, static_cast<std::size_t>(n));
  return 0;
}

}  // namespace

// "/data/roads/" gives "/data", "info" and "roads"; "roads" gives the directory "." and "/roads"
// gives "/". An empty path and "/" have no last part and fail, with the three outputs set to empty
// strings. The buffers must hold INFO_DIRECTORY_SIZE and INFO_NAME_SIZE bytes, and short_part at
// least 5.
int info_split_path(const char* path, char* directory, char* short_part, char* name) {
  if (path == nullptr || directory == nullptr || short_part == nullptr || name == nullptr) return -1;
  directory[0] = short_part[0] = name[0] = '\0';
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::size_t slash = text.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last.empty() || last.size() >= INFO_NAME_SIZE || dir.size() >= INFO_DIRECTORY_SIZE) return -1;
  std::strcpy(directory, dir.c_str());
  std::strcpy(short_part, kShortPart);
  std::strcpy(name, last.c_str());
  return 0;
}

// Returns 1 when both files are there, 2 when the records file is missing, and 0 without
// definitions or with unusable arguments.
int info_exists(const char* name, const char* directory, const char* short_part) {
  std::string nit, dat;
  if (!paths_of(name, directory, short_part, nit, dat) || !exists(nit)) return 0;
  return exists(dat) ? 1 : 2;
}

int info_make_dir(const char* directory) {
  if (directory == nullptr) return -1;
  std::string folder = std::string(directory) + "/" + kShortPart;
  if (::mkdir(folder.c_str(), 0777) == 0) return 0;
  struct stat st {};
  // A folder that is already there counts as success. errno is tested first, before stat can
  // change it.
  return (errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : -1;
}

// Creates a table without items and leaves it open for writing. info_open refuses it until
// info_add_item has added one. Its open_count is 0, so a rollback removes whatever records were
// written.
int info_define(const char* name, const char* directory, const char* short_part, int /*flags*/,
                int* descriptor) {
  std::string nit, dat;
  if (descriptor == nullptr || !paths_of(name, directory, short_part, nit, dat))
    return vak::VK_INVALID_PARAM_VALUE;
  int slot = free_slot();
  if (slot < 0) return vak::VK_OUT_OF_CLMEM;
  auto t = std::make_unique<InfoTable>();
  t->definitions = nit;
  t->records = dat;
  t->writable = true;
  t->nit = ::open(nit.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (t->nit < 0) return errno == EEXIST ? vak::VK_TABLE_EXISTS : vak::VK_FILE_IO_ERROR;
  // The definitions file is ours now; a records file without definitions is
  // a leftover and is emptied.
  t->dat = ::open(dat.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (t->dat < 0 || write_definitions(*t) != 0) {
    ::unlink(nit.c_str());
    // When the records path could not be opened, for example a symbolic link refused by
    // O_NOFOLLOW, it is left in place.
    if (t->dat >= 0) ::unlink(dat.c_str());
    return vak::VK_FILE_IO_ERROR;
  }
  tables[static_cast<std::size_t>(slot)] = std::move(t);
  *descriptor = slot;
  return 0;
}

// Puts an item behind the existing ones and rewrites the definitions. The table must have no
// records, because a longer record length would move the slots of those already stored.
int info_add_item(int descriptor, const char* name, int type, int storage_width, int output_width,
                  int decimals) {
  InfoTable* t = table_of(descriptor);
  if (t == nullptr || !t->writable || t->record_count != 0 || t->items.size() >= INFO_MAX_ITEMS ||
      name == nullptr || name[0] == '\0' || std::strlen(name) > INFO_ITEM_NAME_SIZE ||
      !item_ok(type, storage_width, decimals) || decimals < -1 || output_width < 0 || output_width > 65535)
    return vak::VK_INVALID_COLUMN_DEF;
  for (const INFO_ITEM& item : t->items) {
    char kept[INFO_ITEM_NAME_SIZE + 1];
    // A name that fills its field has no terminating zero, so a C string is made of it before the
    // comparison.
    util_fixed_to_c(kept, sizeof kept, item.name, INFO_ITEM_NAME_SIZE);
    if (util_strcasecmp(kept, name) == 0) return vak::VK_COLUMN_EXISTS;
  }
  INFO_ITEM item{};
  std::memcpy(item.name, name, std::strlen(name));
  item.type = type;
  item.storage_width = storage_width;
  item.output_width = output_width;
  item.decimals = decimals;
  // Starts count from 1: after items of 4 and 8 bytes the next one starts at 13.
  item.start = static_cast<int>(t->record_length + 1);
  t->items.push_back(item);
  t->record_length += static_cast<std::uint32_t>(storage_width);
  int rc = write_definitions(*t);
  // Takes the item back, so the table in memory does not list an item whose definition was
  // reported as failed.
  if (rc != 0) {
    t->items.pop_back();
    t->record_length -= static_cast<std::uint32_t>(storage_width);
  }
  return rc;
}

// Removes both files and frees the descriptor whatever the result. If the definitions cannot be
// removed, the records are left alone too, and the table stays whole.
int info_erase(int descriptor) {
  InfoTable* t = table_of(descriptor);
  if (t == nullptr) return -1;
  int rc = (::unlink(t->definitions.c_str()) == 0 && ::unlink(t->records.c_str()) == 0) ? 0 : -1;
  tables[static_cast<std::size_t>(descriptor)].reset();
  return rc;
}

// Changes stay in the file: the kept originals go with the table, so no rollback is possible
// afterwards.
int info_close(int descriptor) {
  if (table_of(descriptor) == nullptr) return -1;
  tables[static_cast<std::size_t>(descriptor)].reset();
  return 0;
}

int info_open(const char* name, const char* directory, const char* short_part, int mode, int* descriptor,
              int* record_count, int* record_length) {
  std::string nit, dat;
  if (descriptor == nullptr || record_count == nullptr || record_length == nullptr ||
      (mode != INFO_MODE_READ && mode != INFO_MODE_WRITE) || !paths_of(name, directory, short_part, nit, dat))
    return vak::VK_INVALID_PARAM_VALUE;
  if (!exists(nit) || !exists(dat)) return vak::VK_TABLE_NOEXIST;
  int slot = free_slot();
  if (slot < 0) return vak::VK_OUT_OF_CLMEM;
  auto t = std::make_unique<InfoTable>();
  t->definitions = nit;
  t->records = dat;
  t->writable = mode == INFO_MODE_WRITE;
  int flags = (t->writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  t->nit = ::open(nit.c_str(), flags);
  t->dat = ::open(dat.c_str(), flags);
  if (t->nit < 0 || t->dat < 0) return vak::VK_FILE_IO_ERROR;
  struct stat st {};
  // read_definitions runs first because slot_size() depends on the record length it loads. With
  // 13-byte slots a file of 39 bytes holds 3 records, and one of 40 is refused.
  if (!read_definitions(*t) || t->items.empty() || ::fstat(t->dat, &st) != 0 ||
      static_cast<std::uint64_t>(st.st_size) % t->slot_size() != 0)
    return vak::VK_FILE_IO_ERROR;
  std::uint64_t count = static_cast<std::uint64_t>(st.st_size) / t->slot_size();
  // Counts are handed to callers as int, so a larger one could not be reported.
  if (count > 0x7fffffff) return vak::VK_FILE_IO_ERROR;
  t->record_count = t->open_count = static_cast<std::uint32_t>(count);
  *record_count = static_cast<int>(t->record_count);
  *record_length = static_cast<int>(t->record_length);
  tables[static_cast<std::size_t>(slot)] = std::move(t);
  *descriptor = slot;
  return 0;
}

int info_items_header(int descriptor, int* item_count) {
  InfoTable* t = table_of(descriptor);
  if (t == nullptr || item_count == nullptr) return -1;
  *item_count = static_cast<int>(t->items.size());
  return 0;
}

int info_item_read(int descriptor, int number, INFO_ITEM* item) {
  InfoTable* t = table_of(descriptor);
  if (t == nullptr || item == nullptr || number < 1 || static_cast<std::size_t>(number) > t->items.size())
    return -1;
  *item = t->items[static_cast<std::size_t>(number - 1)];
  return 0;
}

int info_table_info(int descriptor, int* record_count, int* record_length, int* item_count) {
  InfoTable* t = table_of(descriptor);
  if (t == nullptr) return -1;
  if (record_count != nullptr) *record_count = static_cast<int>(t->record_count);
  if (record_length != nullptr) *record_length = static_cast<int>(t->record_length);
  if (item_count != nullptr) *item_count = static_cast<int>(t->items.size());
  return 0;
}

// Binary and float items become zero bytes, which decode as 0. The others become spaces, which
// decode as empty text, no date or the number 0.
int info_blank_record(int descriptor, char* record, std::size_t size) {
  InfoTable* t = table_of(descriptor);
  if (t == nullptr || record == nullptr || size < t->record_length) return -1;
  for (const INFO_ITEM& item : t->items)
    fill(record + item.start - 1, item.storage_width,
         (item.type == INFO_BINARY || item.type == INFO_FLOAT) ? '\0' : ' ');
  return 0;
}

// For a record marked deleted the data is still copied, but the result is VK_NO_SUCH_ROW, so
// callers must look at the result before using the buffer.
int info_get_record(int descriptor, int number, char* record, std::size_t size) {
  InfoTable* t = table_of(descriptor);
  if (t == nullptr || record == nullptr || size < t->record_length || number < 1 ||
      static_cast<std::uint32_t>(number) > t->record_count)
    return -1;
  off_t offset = static_cast<off_t>(number - 1) * t->slot_size();
  char status = ' ';
  if (!io_all(true, t->dat, &status, 1, offset) ||
      !io_all(true, t->dat, record, t->record_length, offset + 1))
    return -1;
  return status == '*' ? vak::VK_NO_SUCH_ROW : 0;
}

// Overwrites a record or appends one directly behind the last; gaps are refused. Writing to a
// deleted record revives it, since the status byte becomes a blank.
int info_put_record(int descriptor, int number, const char* record, std::size_t size) {
  InfoTable* t = table_of(descriptor);
  if (t == nullptr || record == nullptr || size < t->record_length || number < 1 ||
      static_cast<std::uint32_t>(number) > t->record_count + 1)
    return -1;
  if (!t->writable) return vak::VK_OUT_OF_CONTEXT;
  auto n = static_cast<std::uint32_t>(number);
  // Must come before the write, which destroys the original. If the copy cannot be made, the
  // record is left unchanged.
  if (!save_original(*t, n)) return -1;
  std::vector<char> slot(t->slot_size());
  slot[0] = ' ';
  std::memcpy(slot.data() + 1, record, t->record_length);
  if (!io_all(false, t->dat, slot.data(), slot.size(), static_cast<off_t>(n - 1) * t->slot_size())) {
    // A partly written append is cut off, because info_open refuses a file that is not a whole
    // number of slots.
    if (n > t->record_count) (void)::ftruncate(t->dat, static_cast<off_t>(t->record_count) * t->slot_size());
    return vak::VK_FILE_IO_ERROR;
  }
  if (n > t->record_count) t->record_count = n;
  return 0;
}

// Sets the status byte alone. The data stays in place and other records keep their numbers; the
// whole original slot is kept first so that rollback can bring the record back.
int info_delete_record(int descriptor, int number) {
  InfoTable* t = table_of(descriptor);
  if (t == nullptr || !t->writable || number < 1 || static_cast<std::uint32_t>(number) > t->record_count)
    return -1;
  auto n = static_cast<std::uint32_t>(number);
  if (!save_original(*t, n)) return -1;
  char status = '*';
  return io_all(false, t->dat, &status, 1, static_cast<off_t>(n - 1) * t->slot_size()) ? 0 : -1;
}

// Writes the originals back, then cuts off the records added since the open. open_count does not
// move, so after further changes another rollback returns to the same state. A call that failed
// halfway can be repeated.
int info_rollback(int descriptor, int* record_count) {
  InfoTable* t = table_of(descriptor);
  if (t == nullptr || !t->writable) return -1;
  for (auto it = t->originals.begin(); it != t->originals.end();) {
    if (!io_all(false, t->dat, it->second.data(), it->second.size(),
                static_cast<off_t>(it->first - 1) * t->slot_size()))
      return -1;  // what is not yet restored stays kept for another try
    it = t->originals.erase(it);
  }
  if (::ftruncate(t->dat, static_cast<off_t>(t->open_count) * t->slot_size()) != 0) return -1;
  t->record_count = t->open_count;
  if (record_count != nullptr) *record_count = static_cast<int>(t->record_count);
  return 0;
}

// Gives one item as number and as text. *number is 0 for character items, blank dates and blank
// numbers, so a caller who must tell blank from 0 has to look at the text. On a conversion error
// the number is 0 as well.
int info_decode_item(const INFO_ITEM& item, const char* record, double* number, char* text,
                     std::size_t text_size) {
  if (record == nullptr || number == nullptr || text == nullptr || text_size == 0) return -1;
  const char* p = record + item.start - 1;
  *number = 0.0;
  text[0] = '\0';
  switch (item.type) {
    case INFO_CHARACTER:
      util_fixed_to_c_value(text, text_size, p, static_cast<std::size_t>(item.storage_width));
      return 0;
    case INFO_DATE: {
      // Eight digits, yyyymmdd, a day of the calendar, or blank for no date;
      // nothing else is a date.
      util_fixed_to_c_value(text, text_size, p, static_cast<std::size_t>(item.storage_width));
      const std::string_view digits(p, static_cast<std::size_t>(item.storage_width));
      if (digits.find_first_not_of(' ') == std::string_view::npos) return 0;
      // util_calendar_date gets a bare pointer with no length, so the width is checked before it
      // is called.
      if (digits.size() != 8 || !util_calendar_date(p, nullptr, nullptr, nullptr))
        return vak::VK_TYPE_CONVERSION;
      double value = 0.0;
      for (char c : digits) value = value * 10.0 + (c - '0');
      *number = value;
      return 0;
    }
    case INFO_INTEGER:
    case INFO_NUMBER: {
      util_fixed_to_c_value(text, text_size, p, static_cast<std::size_t>(item.storage_width));
      std::string digits(p, static_cast<std::size_t>(item.storage_width));
      std::size_t first = digits.find_first_not_of(' ');
      if (first == std::string::npos) return 0;  // empty item: 0
      char* end = nullptr;
      errno = 0;
      // Blanks may follow the number but nothing else: "12  " is 12, while "12a" and a run of
      // asterisks are conversion errors. errno is cleared beforehand because strtod sets it on a
      // range error but does not reset it.
      double value = std::strtod(digits.c_str() + first, &end);
      while (end != nullptr && *end == ' ') ++end;
      if (end == digits.c_str() + first || *end != '\0' || errno == ERANGE) return vak::VK_TYPE_CONVERSION;
      *number = value;
      return 0;
    }
    case INFO_BINARY: {
      // Stored low byte first. The signed casts restore the sign: the bytes FE FF make 0xFFFE,
      // which is -2 in a 2-byte item.
      const auto* b = reinterpret_cast<const std::uint8_t*>(p);
      *number = item.storage_width == 2 ? static_cast<double>(static_cast<std::int16_t>(get16(b)))
                                        : static_cast<double>(static_cast<std::int32_t>(get32(b)));
      std::snprintf(text, text_size, "%.0f", *number);
      return 0;
    }
    case INFO_FLOAT: {
      const auto* b = reinterpret_cast<const std::uint8_t*>(p);
      if (item.storage_width == 4) {
        // The value is built from single bytes and copied as bits, so neither the host's byte
        // order nor the item's alignment in the record matters.
        std::uint32_t bits = get32(b);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        *number = f;
      } else {
        std::uint64_t bits = get32(b) | (static_cast<std::uint64_t>(get32(b + 4)) << 32);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        *number = d;
      }
      // 9 significant digits for a float and 17 for a double are enough to read the same value
      // back.
      std::snprintf(text, text_size, "%.*g", item.storage_width == 4 ? 9 : 17, *number);
      return 0;
    }
    default:
      return -1;
  }
}

// Writes one item into a record buffer and leaves the rest of it alone. Character items use text,
// the others number. VK_TYPE_CONVERSION still leaves the item filled: with clipped text, asterisks
// or the nearest limit.
int info_encode_item(const INFO_ITEM& item, char* record, double number, const char* text) {
  if (record == nullptr) return -1;
  char* p = record + item.start - 1;
  switch (item.type) {
    case INFO_CHARACTER: {
      std::size_t n = text != nullptr ? std::strlen(text) : 0;
      std::size_t width = static_cast<std::size_t>(item.storage_width);
      fill(p, item.storage_width, ' ');
      std::memcpy(p, text != nullptr ? text : "", n < width ? n : width);
      return n <= width ? 0 : vak::VK_TYPE_CONVERSION;
    }
    case INFO_DATE:
      if (number == 0.0) {
        fill(p, 8, ' ');
        return 0;
      }
      // The negated range also catches NaN, for which both comparisons are false. A fraction such
      // as 0.5 lands here too.
      if (!(number >= 1.0 && number <= 99999999.0)) {
        fill(p, 8, '*');
        return vak::VK_TYPE_CONVERSION;
      }
      {
        // yyyymmdd with its leading zeros: year 1 is 00010101.
        char digits[16];
        // trunc stops "%.0f" from rounding up to another day: 20240228.9 stays 20240228.
        std::snprintf(digits, sizeof digits, "%08.0f", std::trunc(number));
        std::memcpy(p, digits, 8);
        return 0;
      }
    case INFO_INTEGER:
      return put_digits(item, p, std::trunc(number), 0);
    case INFO_NUMBER:
      return put_digits(item, p, number, item.decimals > 0 ? item.decimals : 0);
    case INFO_BINARY: {
      auto* b = reinterpret_cast<std::uint8_t*>(p);
      double low = item.storage_width == 2 ? -32768.0 : -2147483648.0;
      double high = item.storage_width == 2 ? 32767.0 : 2147483647.0;
      int rc = 0;
      // The number is brought into range before the cast below, since converting a double that
      // does not fit is undefined. In a 2-byte item 40000 becomes 32767. The cast itself drops the
      // fraction, so 2.9 is stored as 2.
      if (!(number >= low && number <= high)) {
        number = number < low ? low : high;  // NaN saturates high
        rc = vak::VK_TYPE_CONVERSION;
      }
      auto value = static_cast<std::int32_t>(number);
      if (item.storage_width == 2)
        put16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)));
      else
        put32(b, static_cast<std::uint32_t>(value));
      return rc;
    }
    case INFO_FLOAT: {
      auto* b = reinterpret_cast<std::uint8_t*>(p);
      if (item.storage_width == 4) {
        auto f = static_cast<float>(number);
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        put32(b, bits);
      } else {
        std::uint64_t bits;
        std::memcpy(&bits, &number, sizeof bits);
        // Low half first, matching the order in which info_decode_item puts the two halves
        // together.
        put32(b, static_cast<std::uint32_t>(bits));
        put32(b + 4, static_cast<std::uint32_t>(bits >> 32));
      }
      return 0;
    }
    default:
      return -1;
  }
}

void tabio_init() { util_set_codepage("OEM"); }
