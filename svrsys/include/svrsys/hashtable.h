// Disk hash table: fixed-size records in a file, found by a fixed-length key
// at the start of each record, with open addressing and linear probing over a
// prime number of slots. A few pages of the file are cached in memory; a small
// table lives wholly in the cache and never touches the file until it closes.
//
// File layout (little-endian, 32-bit fields): a 184-byte header (the path in
// 128 bytes, then flags, current slot, cached pages, compare start, key length,
// record length, records per page, pages, table size, clock, no-more flag and
// three pointer slots written as zero), then each page at
// 184 + page * records_per_page * (record_length + 1): first its records, then
// one status byte per record.
//
// Slot status: 0 empty; 1 occupied and last of its key's chain; 2..254 the
// next record with the same key lies status - 1 slots further on (modulo the
// table size); 255 it lies at least 254 slots further on.
//
// A table is used by one thread. The file is created with mode 0600.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct HT_TABLE;

// Flags of htopen.
inline constexpr int HT_REOPEN = 2;      // reopen an existing file made with HT_KEEP
inline constexpr int HT_DUPLICATES = 4;  // allow several records with one key
inline constexpr int HT_KEEP = 8;        // write the table back at close instead of deleting it
inline constexpr int HT_REPLACE = 16;    // an insertion replaces the record of an existing key

// Modes of htsearch.
inline constexpr int HT_INSERT = 0;       // insert: slot + 1; 0 key present; -1 table full
inline constexpr int HT_TEST = 1;         // key present: slot + 1, or 0
inline constexpr int HT_FIRST = 2;        // copy the first record of the key out: slot + 1, or 0
inline constexpr int HT_SLOT = 3;         // read the slot whose number is the int32 at the buffer's start
inline constexpr int HT_NEXT = 4;         // after HT_FIRST: the next record of the same key
inline constexpr int HT_FIND_OR_ADD = 5;  // present: copy out, 0; absent: insert, slot + 1
// What mode 4 answers once the walk over a key's duplicates has ended.
inline constexpr int HT_WALK_ENDED = -2;

// The header's size in the file.
inline constexpr size_t kHtHeaderSize = 184;
// Longest path the header can hold (one byte stays the terminator).
inline constexpr size_t kHtPathSize = 128;

// A new table, or the table kept in an existing file (HT_REOPEN). The table
// size is ht_next_prime(requested_size). Null when an argument is out of range
// (key length < 1, record length < key length, a path of 128 bytes or more, a
// size above the largest listed prime), when the file cannot be opened, or
// when the table would be too large; nothing is then left for the caller to
// free. A table closed with htclose must not be used again.
HT_TABLE* htopen(const char* path, int flags, int key_length, int record_length, int requested_size);

// One operation on the table, chosen by the mode (see the HT_ modes above).
// The buffer holds at least one record. -1 also ends modes 1, 2, 4 and 5 when
// the whole table was probed without finding the key or an empty slot; mode 4
// gives -2 once the walk over the duplicates has ended, -1 for an unknown mode.
// Mode 4 gives the slot + 1 of the record after the one copied out (so it is
// never 0 while more records follow), and 0 for the last one.
int htsearch(HT_TABLE* table, void* record, int mode);

// Writes the table back (HT_KEEP) or deletes its file, then frees the table.
// 0, or -1 when the table is null or writing back failed (the table is freed
// all the same).
int htclose(HT_TABLE* table);

// The smallest prime of the built-in list (101, 1103, 2111, ... 3210101) that
// is not below n; 0 for n above 3210101.
int ht_next_prime(int n);

// Process-wide settings: the page size in bytes is 1024 at first, raised for
// good to the record length when a table with longer records is created; the
// greatest number of cached pages is 31.
inline constexpr int kHtMaxCachedPages = 31;

namespace vak {

// Closes a table when it goes out of scope.
struct HtCloser {
  void operator()(HT_TABLE* table) const { htclose(table); }
};
using HashTablePtr = std::unique_ptr<HT_TABLE, HtCloser>;

}  // namespace vak
