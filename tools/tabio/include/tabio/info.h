// INFO tables: this system's own keeping of them. The format below is the
// library's own; such tables are not exchanged with other programs.
//
// A table named by the path "<directory>/<name>" lives in the folder
// "<directory>/info" as two files:
//   "<name>.nit", the item definitions: the 8 bytes "VAKINFO1", the item
//     count and the record length (uint32 little-endian each), then 32 bytes
//     per item: name (16 bytes, NUL-padded), item type (byte), a zero byte,
//     storage width (uint16), start position counted from 1 (uint32), output
//     width (uint16), decimals (int16, -1 for none), 4 zero bytes;
//   "<name>.dat", the records: a status byte (' ' live, '*' deleted) and the
//     items in their storage widths, one record after the other.
// Items are stored thus: date (1) "yyyymmdd" or 8 blanks; character (2) the
// text padded with blanks; integer (3) and number (4) right-aligned digits
// ("%*.*f"; a value that does not fit fills the item with '*'); binary (5) a
// little-endian int16 or int32; float (6) a little-endian IEEE float or double.
//
// An open table is named by a descriptor. Item and record numbers count from
// 1. While a table is open for writing, the original of every record that
// is changed is kept, so that info_rollback can undo all changes since the
// open.
#pragma once

#include <cstddef>

#include "svrsys/status.h"

inline constexpr int INFO_DIRECTORY_SIZE = 128;  // up to 127 characters
inline constexpr int INFO_SHORT_SIZE = 8;        // up to 7 characters
inline constexpr int INFO_NAME_SIZE = 32;        // up to 31 characters
inline constexpr int INFO_ITEM_NAME_SIZE = 16;
inline constexpr int INFO_MAX_OPEN_TABLES = 64;
inline constexpr int INFO_MAX_ITEMS = 1023;
inline constexpr int INFO_MODE_READ = 1;
inline constexpr int INFO_MODE_WRITE = 14;

// Item types.
inline constexpr int INFO_DATE = 1;
inline constexpr int INFO_CHARACTER = 2;
inline constexpr int INFO_INTEGER = 3;
inline constexpr int INFO_NUMBER = 4;
inline constexpr int INFO_BINARY = 5;
inline constexpr int INFO_FLOAT = 6;

// One item definition as info_item_read hands it out.
struct INFO_ITEM {
  char name[INFO_ITEM_NAME_SIZE];  // not terminated when 16 characters long
  int storage_width;
  int start;  // from 1
  int output_width;
  int decimals;  // -1 for none
  int type;
};

// Results are 0 or a status code of svrsys/status.h; -1 (VK_FAILURE) is a
// call that failed for a cause named below or in errno.

// Splits a path into directory (folder part, "." when none), short part (the
// INFO folder's name, "info") and table name (the last component). 0, or -1
// when a part is empty or too long.
int info_split_path(const char* path, char* directory, char* short_part, char* name);
// 1 when the table exists, 2 when its definitions exist without its records,
// 0 when not.
int info_exists(const char* name, const char* directory, const char* short_part);
// Makes the INFO folder "<directory>/info": 0, or -1.
int info_make_dir(const char* directory);

// Defines a new empty table without items, open for adding items and
// records: 0; VK_TABLE_EXISTS the table exists; VK_INVALID_PARAM_VALUE a bad
// name; VK_OUT_OF_CLMEM no free descriptor; VK_FILE_IO_ERROR cannot create.
int info_define(const char* name, const char* directory, const char* short_part, int flags, int* descriptor);
// Adds an item after the last one (a table without records only): 0;
// VK_COLUMN_EXISTS an item of that name exists; VK_INVALID_COLUMN_DEF not
// permitted (not open for writing, records present, a bad type, width or
// name); VK_FILE_IO_ERROR the definitions could not be written.
int info_add_item(int descriptor, const char* name, int type, int storage_width, int output_width,
                  int decimals);
// Closes and removes the table: 0 or -1.
int info_erase(int descriptor);
// Closes the table: 0, or -1 for a descriptor that is not open.
int info_close(int descriptor);

// Opens a table, mode INFO_MODE_READ or INFO_MODE_WRITE: 0 with its record
// count and record length; VK_TABLE_NOEXIST the definitions or the records
// are missing; VK_FILE_IO_ERROR unreadable or inconsistent definitions or
// records; VK_OUT_OF_CLMEM no free descriptor; VK_INVALID_PARAM_VALUE a bad
// argument.
int info_open(const char* name, const char* directory, const char* short_part, int mode, int* descriptor,
              int* record_count, int* record_length);
// The item count: 0 or -1.
int info_items_header(int descriptor, int* item_count);
// Item `number`: 0 or -1.
int info_item_read(int descriptor, int number, INFO_ITEM* item);
// Count of records, record length and item count: 0 or -1.
int info_table_info(int descriptor, int* record_count, int* record_length, int* item_count);

// Fills a record buffer (record length bytes) with empty items: 0 or -1.
int info_blank_record(int descriptor, char* record, std::size_t size);
// Reads record `number`: 0; -1 no such record or failure; VK_NO_SUCH_ROW
// the record is deleted.
int info_get_record(int descriptor, int number, char* record, std::size_t size);
// Writes record `number` (one past the last appends): 0; -1 no such record
// or a bad buffer; VK_OUT_OF_CONTEXT not open for writing; VK_FILE_IO_ERROR
// the record could not be written.
int info_put_record(int descriptor, int number, const char* record, std::size_t size);
// Marks record `number` deleted: 0 or -1.
int info_delete_record(int descriptor, int number);
// Undoes every change since the table was opened; hands back the record
// count: 0 or -1.
int info_rollback(int descriptor, int* record_count);

// Decodes an item of a record into a number and a text (terminated, cut to
// text_size - 1): 0; -1 unknown item type; VK_TYPE_CONVERSION content that
// is not a value of its type.
int info_decode_item(const INFO_ITEM& item, const char* record, double* number, char* text,
                     std::size_t text_size);
// Encodes a number (date, integer, number, binary, float) or a text
// (character) into the item: 0; -1 unknown item type; VK_TYPE_CONVERSION a
// value the item cannot hold (the item is then filled with '*', or
// saturated for binary).
int info_encode_item(const INFO_ITEM& item, char* record, double number, const char* text);

// Initialises the table libraries once at start-up.
void tabio_init();
