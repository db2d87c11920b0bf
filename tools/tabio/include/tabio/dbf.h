// dBASE files (version 3 layout), read and written field by field:
//
//   header, 32 bytes: version 0x03; date of the last update as three bytes
//     (years since 1900, month, day); record count (uint32, little-endian);
//     header length 32 + 32 x fields + 1 (uint16); record length, the field
//     widths plus the deletion byte (uint16); 20 bytes, of which byte 29 of
//     the header is the language byte (the code page of the texts, 0 none
//     named); a new file has them all 0, and a rewrite of an existing
//     file's header keeps them (and the version byte) as they were;
//   one 32-byte descriptor per field: name of up to 10 characters padded with
//     NUL to 11 bytes, type letter at 11, width byte at 16, decimals at 17,
//     every other byte zero;
//   the terminator 0x0D;
//   the records, each a deletion byte (' ' live, '*' deleted) and the fields;
//   the end mark 0x1A.
//
// An open file is named by a descriptor (a small number). Field and record
// numbers count from 1. Record buffers hold the fields only, without the
// deletion byte.
#pragma once

#include <cstdint>
#include <span>

#include "svrsys/status.h"

inline constexpr int DBF_FIELD_DESCRIPTOR_SIZE = 32;
inline constexpr int DBF_MAX_OPEN_FILES = 64;
// Offsets inside a field descriptor.
inline constexpr int DBF_FIELD_NAME = 0;
inline constexpr int DBF_FIELD_NAME_SIZE = 11;
inline constexpr int DBF_FIELD_TYPE = 11;
inline constexpr int DBF_FIELD_WIDTH = 16;
inline constexpr int DBF_FIELD_DECIMALS = 17;
// dbf_info questions.
inline constexpr int DBF_INFO_FIELD_COUNT = 3;
inline constexpr int DBF_INFO_RECORD_COUNT = 4;
inline constexpr int DBF_INFO_LANGUAGE = 5;  // the language byte (0 to 255)

using DbfField = std::span<std::uint8_t, DBF_FIELD_DESCRIPTOR_SIZE>;
using DbfConstField = std::span<const std::uint8_t, DBF_FIELD_DESCRIPTOR_SIZE>;

// 0 when a directory entry of that name exists (a link counts, even one that
// leads nowhere), else -1.
int dbf_exists(const char* path);

// Results are 0 or a status code of svrsys/status.h: VK_FAILURE (-1) for a
// call that failed (its cause in errno), VK_OUT_OF_CLMEM when every
// descriptor is taken, VK_FILE_IO_ERROR for a file that cannot be read as
// a dBASE file.

// Creates a new file (never over an existing entry, never through a link),
// open for writing: 0, -1 cannot create, VK_OUT_OF_CLMEM no free descriptor.
int dbf_create(int* descriptor, const char* path);

// Opens a file, mode 1 read, 2 read and write: 0, -1 cannot open,
// VK_OUT_OF_CLMEM no free descriptor, VK_FILE_IO_ERROR bad header (lengths
// that disagree with each other or with the file's size, no field, a field
// of width 0).
int dbf_open(int* descriptor, const char* path, int mode);

// Writes the header of a new file with `record_count` (0) records, room for
// `field_count` descriptors, the terminator and the end mark, and the
// language byte. record_length is the sum of the field widths. 0, or -1 (bad
// descriptor, a file that is not new, 1 to 1023 fields and a record length
// up to 65534 only, write failure).
int dbf_write_header(int descriptor, int record_count, int record_length, int field_count,
                     std::uint8_t language = 0);
// Writes the descriptor of field `number` of a new file: 0 or -1.
int dbf_write_field(int descriptor, DbfConstField field, int number);
// Copies the descriptor of field `number`: 0 or -1.
int dbf_read_field(int descriptor, DbfField field, int number);

// DBF_INFO_FIELD_COUNT, DBF_INFO_RECORD_COUNT or DBF_INFO_LANGUAGE; -1 for a bad descriptor or
// question.
int dbf_info(int descriptor, int what);

// Reads record `number` into buffer (record length - 1 bytes): 0, 1 when the
// record is marked deleted (the buffer is filled all the same), -1 no such
// record or read failure.
int dbf_read_record(int descriptor, std::span<char> buffer, int number);
// Writes record `number` (one past the last appends) as a live record: 0 or
// -1 (no such record, a buffer of another length, read-only file, failure).
int dbf_write_record(int descriptor, std::span<const char> buffer, int number);

// Closes the descriptor: 0, or -1 for a descriptor that is not open.
int dbf_close(int descriptor);
// Removes the file: 0 or -1.
int dbf_delete(const char* path);
// Copies the file `from` into a new file `to` (created exclusively, never
// through a link; the copy keeps the permission bits): 0, or -1 with no
// partial copy left behind.
int dbf_copy(const char* from, const char* to);
