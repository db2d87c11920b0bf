// Disk hash table of fixed-size records (see svrsys/hashtable.h).
//
// The table keeps one state byte per page:
//   0x20         the page was never loaded: all its slots are empty;
//   0x80         the page lives only in the file;
//   otherwise    the low five bits name the cache entry holding it, and 0x40
//                marks it changed since it was loaded.
// Cache entries are reused round the clock. While an insertion with
// duplicates allowed remembers the previous record of its key's chain (whose
// status byte it must still set), the clock skips the entry holding that
// record's page; should that page be evicted all the same (a single cached
// page), it is loaded again for the update.
#include "svrsys/hashtable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Cache indexes must fit in the five bits of kEntryMask. An index, alone or with kChanged added,
// can then never equal kNeverLoaded or kInFile, so a plain comparison tells the three cases apart.
constexpr uint8_t kNeverLoaded = 0x20;
constexpr uint8_t kInFile = 0x80;
constexpr uint8_t kChanged = 0x40;
constexpr uint8_t kEntryMask = 0x1f;

// Bytes of records per page, status bytes not counted. It is shared by the whole process and only
// grows; a table computes its own records_per_page once, so a later rise does not touch open
// tables.
std::atomic<size_t> g_page_size{1024};

// The smallest prime above k * 1000 + 100 for k = 0..100, then above the
// larger bases of the list.
constexpr std::array<int32_t, 117> kPrimes = {
    101,    1103,   2111,   3109,    4111,    5101,    6101,    7103,    8101,   9103,   10103,  11113,
    12101,  13103,  14107,  15101,   16103,   17107,   18119,   19121,   20101,  21101,  22109,  23117,
    24103,  25111,  26107,  27103,   28109,   29101,   30103,   31121,   32117,  33107,  34123,  35107,
    36107,  37117,  38113,  39103,   40111,   41113,   42101,   43103,   44101,  45119,  46103,  47111,
    48109,  49103,  50101,  51109,   52103,   53101,   54101,   55103,   56101,  57107,  58109,  59107,
    60101,  61121,  62119,  63103,   64109,   65101,   66103,   67103,   68111,  69109,  70111,  71119,
    72101,  73121,  74101,  75109,   76103,   77101,   78101,   79103,   80107,  81101,  82129,  83101,
    84121,  85103,  86111,  87103,   88117,   89101,   90107,   91121,   92107,  93103,  94109,  95101,
    96137,  97103,  98101,  99103,   100103,  155119,  201101,  250109,  300109, 400109, 500107, 600101,
    700103, 800113, 900103, 1000117, 1500101, 2000107, 2500109, 3000103, 3210101};

// The header is stored byte by byte so that it does not depend on the host's byte order. The
// unsigned copy keeps the shifts well defined for negative values.
void put_le32(uint8_t* at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

int32_t get_le32(const uint8_t* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

// Sole owner of a descriptor. A move leaves -1 in the source, so exactly one object closes it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool write_all(int fd, const uint8_t* data, size_t length, off_t offset) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, length, offset);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too; going on would repeat the same call without progress.
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Reads what the file holds; the rest of the range stays zero.
void read_some(int fd, uint8_t* data, size_t length, off_t offset) {
  std::memset(data, 0, length);
  while (length > 0) {
    const ssize_t n = ::pread(fd, data, length, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
    offset += n;
  }
}

}  // namespace

struct HT_TABLE {
  // The buffers get their size in allocate_cache and keep it, so load can use their sizes as the
  // lengths to read.
  struct CacheEntry {
    int32_t page = -1;
    std::vector<uint8_t> records;
    std::vector<uint8_t> status;
  };

  std::string path;
  int32_t flags = 0;
  // Slot where HT_NEXT resumes, counted from 0, while htsearch returns slot numbers counted from
  // 1.
  int32_t current_slot = 0;
  int32_t cached_pages = 0;
  // Either 0 or key_length. With key_length a slot matches without a comparison, which is right
  // only when a chain link or an earlier match led there.
  int32_t compare_start = 0;
  int32_t key_length = 0;
  int32_t record_length = 0;
  int32_t records_per_page = 0;
  int32_t pages = 0;
  int32_t size = 0;
  int32_t clock = 0;
  // Set when a walk has delivered the last record of its chain; the next HT_NEXT then returns
  // HT_WALK_ENDED.
  int32_t no_more = 0;
  std::vector<uint8_t> page_state;
  UniqueFd file;
  std::vector<CacheEntry> cache;
  int32_t keep_page = -1;  // page of the remembered chain predecessor
  // Once set it stays set. A failed write during an eviction does not stop the search that caused
  // it; the caller learns of it from htclose, and only for a table with HT_KEEP.
  bool io_failed = false;

  size_t page_records_bytes() const {
    return static_cast<size_t>(records_per_page) * static_cast<size_t>(record_length);
  }
  // Each slot takes record_length + 1 bytes, the extra one being its status byte. With 10 records
  // of 100 bytes, page 3 starts 3 * 10 * 101 = 3030 bytes after the header.
  off_t page_offset(int32_t page) const {
    return static_cast<off_t>(kHtHeaderSize + static_cast<size_t>(page) *
                                                  static_cast<size_t>(records_per_page) *
                                                  (static_cast<size_t>(record_length) + 1));
  }

  // All records of the page come first, then all its status bytes; load reads them back in the
  // same layout.
  void write_page(int32_t page, const uint8_t* records, const uint8_t* status) {
    const off_t at = page_offset(page);
    if (!write_all(file.get(), records, page_records_bytes(), at) ||
        !write_all(file.get(), status, static_cast<size_t>(records_per_page),
                   at + static_cast<off_t>(page_records_bytes())))
      io_failed = true;
  }

  // The cache entry that holds the page, loading the page when needed.
  CacheEntry& load(int32_t page) {
    const uint8_t state = page_state[static_cast<size_t>(page)];
    if (state != kNeverLoaded && state != kInFile) return cache[state & kEntryMask];

    int32_t e = clock;
    // One step is enough, since only one page is kept. With three entries, the clock at 2 and the
    // kept page in entry 2, entry 0 is reused and the clock moves to 1.
    if (cached_pages > 1 && keep_page >= 0 && cache[static_cast<size_t>(e)].page == keep_page)
      e = (e + 1) % cached_pages;
    CacheEntry& entry = cache[static_cast<size_t>(e)];
    if (entry.page >= 0) {
      uint8_t& old = page_state[static_cast<size_t>(entry.page)];
      // An unchanged page is dropped without a write. This holds even for an empty page that never
      // reached the file, because read_some yields zeros for it, and zero status bytes mean empty
      // slots.
      if (old & kChanged) write_page(entry.page, entry.records.data(), entry.status.data());
      old = kInFile;
    }
    if (state == kInFile) {
      const off_t at = page_offset(page);
      read_some(file.get(), entry.records.data(), entry.records.size(), at);
      read_some(file.get(), entry.status.data(), entry.status.size(),
                at + static_cast<off_t>(entry.records.size()));
    } else {
      std::fill(entry.records.begin(), entry.records.end(), 0);
      std::fill(entry.status.begin(), entry.status.end(), 0);
    }
    entry.page = page;
    page_state[static_cast<size_t>(page)] = static_cast<uint8_t>(e);
    clock = (e + 1) % cached_pages;
    return entry;
  }

  // Valid only until the next load that reuses the entry; a second call of slot may put another
  // page under the same reference.
  struct SlotRef {
    CacheEntry& entry;
    size_t index;
    uint8_t* record() { return entry.records.data() + index * static_cast<size_t>(record_length_); }
    uint8_t& status() { return entry.status[index]; }
    int32_t record_length_;
  };

  SlotRef slot(int32_t s) {
    const int32_t page = s / records_per_page;
    CacheEntry& entry = load(page);
    return SlotRef{entry, static_cast<size_t>(s % records_per_page), record_length};
  }

  // The page must be in the cache at this point: the bit is added to an entry number, and added to
  // kNeverLoaded or kInFile it would give a state that names a wrong entry.
  void mark_changed(int32_t s) { page_state[static_cast<size_t>(s / records_per_page)] |= kChanged; }

  // Reads the key as a base-256 number modulo the table size, reducing at each byte. For size 101
  // and key bytes 1, 2: 1, then (1 * 256 + 2) % 101 = 56. The 64-bit product keeps the
  // multiplication from overflowing.
  uint32_t hash(const uint8_t* key) const {
    uint32_t h = 0;
    const auto n = static_cast<uint32_t>(size);
    for (int32_t i = 0; i < key_length; ++i)
      h = static_cast<uint32_t>((static_cast<uint64_t>(h) * 256u + key[i]) % n);
    return h;
  }

  bool allocate_cache() {
    cache.assign(static_cast<size_t>(cached_pages), CacheEntry{});
    for (CacheEntry& entry : cache) {
      entry.records.assign(page_records_bytes(), 0);
      entry.status.assign(static_cast<size_t>(records_per_page), 0);
    }
    return true;
  }

  std::array<uint8_t, kHtHeaderSize> header() const {
    std::array<uint8_t, kHtHeaderSize> h{};
    // At most kHtPathSize - 1 bytes are copied into the zeroed array, so the stored path always
    // ends in a zero byte, which read_header insists on.
    std::memcpy(h.data(), path.data(), std::min(path.size(), kHtPathSize - 1));
    uint8_t* p = h.data() + kHtPathSize;
    // The order fixes the offsets that read_header uses: cached_pages is third and so at 8,
    // key_length at 16, size at 32.
    for (int32_t v : {flags, current_slot, cached_pages, compare_start, key_length, record_length,
                      records_per_page, pages, size, clock, no_more}) {
      put_le32(p, v);
      p += 4;
    }
    return h;  // the three pointer slots stay zero
  }
};

// A request that is itself in the list is kept: 101 gives 101, 102 gives 1103. Above 3210101 the
// result is 0, which htopen treats as a refusal.
int ht_next_prime(int n) {
  for (int32_t p : kPrimes)
    if (p >= n) return p;
  return 0;
}

namespace {

// Takes the geometry from a kept file's header; false when the header is
// short, names another path or describes an impossible table.
bool read_header(HT_TABLE& t) {
  std::array<uint8_t, kHtHeaderSize> h{};
  size_t got = 0;
  while (got < h.size()) {
    const ssize_t n = ::pread(t.file.get(), h.data() + got, h.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  const char* stored = reinterpret_cast<const char*>(h.data());
  // The path must equal the one given to htopen byte for byte; another spelling of the same file's
  // path counts as another table.
  if (::strnlen(stored, kHtPathSize) == kHtPathSize || t.path != stored) return false;
  const uint8_t* p = h.data() + kHtPathSize;
  const int32_t cached = get_le32(p + 8);
  const int32_t key_length = get_le32(p + 16);
  const int32_t record_length = get_le32(p + 20);
  const int32_t per_page = get_le32(p + 24);
  const int32_t pages = get_le32(p + 28);
  const int32_t size = get_le32(p + 32);
  // These checks guard the later divisions, the slot arithmetic and the buffer sizes. The page
  // count must follow from the others: size 101 with 10 records per page gives 100 / 10 + 1 = 11.
  if (key_length < 1 || record_length < key_length || per_page < 1 || size < 1 || cached < 1 ||
      cached > kHtMaxCachedPages || pages != (size - 1) / per_page + 1 ||
      static_cast<int64_t>(per_page) * record_length > int64_t{1} << 30)
    return false;
  t.cached_pages = cached;
  t.key_length = key_length;
  t.record_length = record_length;
  t.records_per_page = per_page;
  t.pages = pages;
  t.size = size;
  return true;
}

}  // namespace

// Returns a table that the caller must hand to htclose, or null. When HT_REOPEN finds an
// acceptable header, the geometry comes from the file and the length and size arguments are not
// used, so search buffers must fit the stored record length.
HT_TABLE* htopen(const char* path, int flags, int key_length, int record_length, int requested_size) {
  if (path == nullptr || std::strlen(path) >= kHtPathSize) return nullptr;
  if (key_length < 1 || record_length < key_length) return nullptr;

  auto t = std::make_unique<HT_TABLE>();
  t->path = path;
  t->flags = flags;

  if (flags & HT_REOPEN) {
    t->file = UniqueFd(::open(path, O_RDWR | O_CLOEXEC));
    if (t->file.get() >= 0 && read_header(*t)) {
      // No page is read yet; each is loaded when a search first reaches it.
      t->page_state.assign(static_cast<size_t>(t->pages), kInFile);
      t->allocate_cache();
      return t.release();
    }
    // Not a table of ours: make a new one from the arguments.
    t->file.reset();
    // From here the call acts as one without HT_REOPEN: if the new geometry is accepted, whatever
    // the file at this path held is truncated below.
    t->flags &= ~HT_REOPEN;
  }

  const int size = ht_next_prime(requested_size < 1 ? 1 : requested_size);
  if (size == 0) return nullptr;
  size_t page_size = g_page_size.load();
  if (static_cast<size_t>(record_length) > page_size) {
    // Raised for good, for every table made later in this process.
    size_t seen = page_size;
    while (seen < static_cast<size_t>(record_length) &&
           !g_page_size.compare_exchange_weak(seen, static_cast<size_t>(record_length))) {
    }
    // A failed exchange stores the current value in seen, a successful one leaves the old value
    // there. The maximum is therefore the size now in force, whichever thread raised it.
    page_size = std::max(seen, static_cast<size_t>(record_length));
  }
  const auto per_page = static_cast<int32_t>(page_size / static_cast<size_t>(record_length));
  // For 100-byte records, size 101 and 1024-byte pages, f is 10099 / 1024 + 1, about 10.86. That
  // asks for 10 cache entries before the cap, for a table of 11 pages.
  const double f = (static_cast<double>(record_length) * size - 1) / static_cast<double>(page_size) + 1;
  // Limits the records to roughly 512 MiB. The test comes before the open with O_TRUNC, so a
  // refused size leaves an existing file as it was.
  if (static_cast<double>(page_size) * f * 4 > 2147483646.0) return nullptr;

  t->size = size;
  t->key_length = key_length;
  t->record_length = record_length;
  t->records_per_page = per_page;
  t->pages = (size - 1) / per_page + 1;
  t->cached_pages = std::min(static_cast<int32_t>(f), kHtMaxCachedPages);
  t->file = UniqueFd(::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (t->file.get() < 0) return nullptr;
  t->page_state.assign(static_cast<size_t>(t->pages), kNeverLoaded);
  t->allocate_cache();
  return t.release();
}

// Probes slot by slot from the key's hash until a match or an empty slot. No mode empties a used
// slot, so an empty one proves that the key does not occur further on. A positive result is a slot
// number plus one; the meaning of 0 depends on the mode, and -1 means bad arguments or a full
// round without a result. The walk position lives in the table, so other searches between HT_FIRST
// and HT_NEXT disturb the walk.
int htsearch(HT_TABLE* t, void* buffer, int mode) {
  if (t == nullptr || buffer == nullptr) return -1;
  auto* record = static_cast<uint8_t*>(buffer);
  const auto reclen = static_cast<size_t>(t->record_length);
  int32_t start = 0;

  switch (mode) {
    case HT_INSERT:
    case HT_TEST:
    case HT_FIRST:
    case HT_FIND_OR_ADD:
      start = static_cast<int32_t>(t->hash(record));
      t->compare_start = 0;
      t->no_more = 0;
      break;
    // The buffer starts with the slot number as a native 32-bit integer, counted from 0, and is
    // then overwritten with the record. The copy avoids any demand on the buffer's alignment.
    case HT_SLOT: {
      int32_t wanted = 0;
      std::memcpy(&wanted, record, sizeof wanted);
      if (wanted < 0 || wanted >= t->size) return -1;
      start = wanted;
      break;
    }
    case HT_NEXT:
      if (t->no_more) return HT_WALK_ENDED;
      start = t->current_slot;
      break;
    default:
      return -1;
  }

  int32_t predecessor = -1;  // last record of the key's chain met by an insertion
  t->keep_page = -1;
  int32_t s = start;
  do {
    auto ref = t->slot(s);
    const uint8_t status = ref.status();
    if (status == 0) {
      if (mode != HT_INSERT && mode != HT_FIND_OR_ADD) return 0;
      std::memcpy(ref.record(), record, reclen);
      ref.status() = 1;
      // Must come before the predecessor is loaded: with a single cached page that load evicts
      // this one, and only the changed mark gets the new record written out.
      t->mark_changed(s);
      if (predecessor >= 0) {
        // The distance wraps at the table's end. In a table of 101 slots, from slot 99 to slot 2
        // it is (-97 + 101) % 101 = 4, stored as status 5.
        const int32_t distance = ((s - predecessor) % t->size + t->size) % t->size;
        auto prev = t->slot(predecessor);
        prev.status() = static_cast<uint8_t>(std::min(255, distance + 1));
        t->mark_changed(predecessor);
      }
      t->keep_page = -1;
      t->current_slot = s;
      return s + 1;
    }
    if (mode == HT_SLOT) {
      std::memcpy(record, ref.record(), reclen);
      t->current_slot = s;
      return s + 1;
    }
    const auto from = static_cast<size_t>(t->compare_start);
    const auto keylen = static_cast<size_t>(t->key_length);
    const bool match = from >= keylen || std::memcmp(ref.record() + from, record + from, keylen - from) == 0;
    if (match) {
      // A status of 1 ends the chain and gives s itself; otherwise the link is status - 1 slots
      // ahead. Slot 99 with status 5 in a table of 101 leads to (99 + 5 - 1) % 101 = 2.
      const int32_t next = static_cast<int32_t>((static_cast<int64_t>(s) + status - 1) % t->size);
      switch (mode) {
        case HT_TEST:
          // A following HT_NEXT starts at this same slot and so delivers the record found here,
          // not the one after it.
          t->compare_start = t->key_length;
          t->current_slot = s;
          return s + 1;
        case HT_FIRST:
          std::memcpy(record, ref.record(), reclen);
          // 255 stands for a distance of 254 or more, so the target slot may belong to another
          // key. The walk then goes on from there comparing keys, which needs the key still in the
          // caller's buffer.
          t->compare_start = status == 255 ? 0 : t->key_length;
          t->current_slot = next;
          if (status == 1) t->no_more = 1;
          return s + 1;
        case HT_NEXT:
          std::memcpy(record, ref.record(), reclen);
          t->compare_start = status == 255 ? 0 : t->key_length;
          t->current_slot = next;
          // The result speaks of what follows, not of the record just copied: 0 says that this was
          // the last one, a positive value that the walk can go on.
          if (status == 1) {
            t->no_more = 1;
            return 0;
          }
          return next + 1;
        case HT_FIND_OR_ADD:
          std::memcpy(record, ref.record(), reclen);
          t->current_slot = s;
          // Here 0 means that the key was already present and its record is now in the buffer; a
          // positive result means that the buffer's record was added.
          return 0;
        case HT_INSERT:
          // The status byte is left alone, so a link to a later duplicate survives. HT_REPLACE
          // wins when HT_DUPLICATES is set too.
          if (t->flags & HT_REPLACE) {
            std::memcpy(ref.record(), record, reclen);
            t->mark_changed(s);
            t->current_slot = s;
            return s + 1;
          }
          if (!(t->flags & HT_DUPLICATES)) return 0;
          // The probe goes on past each duplicate, so the new record is linked to the last one
          // before the empty slot.
          predecessor = s;
          t->keep_page = s / t->records_per_page;
          break;
        default:
          break;
      }
    }
    s = (s + 1) % t->size;
  } while (s != start);
  t->keep_page = -1;
  return -1;
}

// Frees the table whatever the result, so the pointer must not be used again, even after -1.
// Without HT_KEEP the file is removed and earlier write failures are not reported.
int htclose(HT_TABLE* table) {
  if (table == nullptr) return -1;
  std::unique_ptr<HT_TABLE> t(table);
  if (!(t->flags & HT_KEEP)) {
    t->file.reset();
    ::unlink(t->path.c_str());
    return 0;
  }
  // Changed cached pages and never-loaded (empty) pages go to their place.
  const std::vector<uint8_t> empty_records(t->page_records_bytes(), 0);
  const std::vector<uint8_t> empty_status(static_cast<size_t>(t->records_per_page), 0);
  for (int32_t page = 0; page < t->pages; ++page) {
    const uint8_t state = t->page_state[static_cast<size_t>(page)];
    if (state == kNeverLoaded) {
      t->write_page(page, empty_records.data(), empty_status.data());
    } else if (state != kInFile && (state & kChanged)) {
      const auto& entry = t->cache[state & kEntryMask];
      t->write_page(page, entry.records.data(), entry.status.data());
    }
  }
  // Written after the pages. A new file has no valid header until now, so if the process ends
  // earlier, HT_REOPEN rejects the file and starts an empty table.
  const auto h = t->header();
  if (!write_all(t->file.get(), h.data(), h.size(), 0)) t->io_failed = true;
  if (::fsync(t->file.get()) != 0) t->io_failed = true;
  return t->io_failed ? -1 : 0;
}
