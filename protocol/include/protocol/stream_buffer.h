// Stream buffers: rows of a stream packed into one block, sent with a small
// header as one unit over a channel, and handed back one by one on the other
// side. Encoding 0 holds native little-endian images, encoding 1 XDR values.
//
// Writing side: SB_init (type 2); per row SB_put_row, and after -3004
// SB_put_blob for each blob column that is not NULL, in column order, ending
// with piece kind 3; at -3001 SB_send_buffer, SB_reset and put the row again;
// SB_set_last_buffer (or SB_set_error) on the final buffer and send it.
// Reading side: SB_init (type 1); SB_receive_buffer; SB_get_row until -3002
// (receive the next buffer) or -4 (finished); SB_get_blob per blob column.
//
// Everything a reader takes from a received block is checked against the
// bytes received: a count or length that runs past them is -10.
#pragma once

#include <rpc/xdr.h>

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "protocol/channel.h"

inline constexpr int16_t SB_READ_BUFFER = 1;
inline constexpr int16_t SB_WRITE_BUFFER = 2;
inline constexpr int32_t SB_NATIVE_ENCODING = 0;
inline constexpr int32_t SB_XDR_ENCODING = 1;
inline constexpr int SB_LAST_PIECE = 3;  // SB_put_blob: the piece that ends the blob

struct STREAM_BUFFER {
  int32_t status = 0;                // 0, or the error the writer passes to the reader
  int32_t bytes_used = 0;            // bytes of the block holding complete objects
  int32_t object_count = 0;          // rows in the block
  int16_t partial_blob_column = -1;  // column whose blob was cut at the block's end
  int32_t last = 0;                  // the stream's final buffer
  int32_t out_of_band = 0;           // a row did not fit into the empty buffer
  int32_t block_size = 0;            // always max_size
  int32_t min_size = 0;              // fill threshold in bytes
  int32_t max_size = 0;
  int32_t min_objects = 0;         // fill threshold in rows
  int16_t type = 0;                // SB_READ_BUFFER or SB_WRITE_BUFFER
  unsigned char* block = nullptr;  // VKS_buffer_alloc, made on first use
  size_t cursor = 0;               // next byte to write or read
  size_t end_mark = 0;             // writer: end of the last complete object; reader: end of the data
  int64_t blob_length_pos = -1;    // length word of the open blob piece; -1 none
  int32_t encoding = 0;
  XDR xdr{};  // encoding 1: memory stream over the block
  bool xdr_open = false;
  std::vector<int32_t> blob_offsets;  // reader: piece of each column of the current row, -1 none
};

int SB_init(int16_t type, int32_t min_size, int32_t max_size, int32_t min_objects, int32_t encoding,
            STREAM_BUFFER** out);
void SB_free(STREAM_BUFFER* sb);
int SB_reset(STREAM_BUFFER* sb);
int SB_set_type(STREAM_BUFFER* sb, int16_t type);
int SB_set_last_buffer(STREAM_BUFFER* sb);
int SB_set_error(STREAM_BUFFER* sb, int32_t code);

// Field accessors; -66 for a missing buffer.
int SB_is_last(const STREAM_BUFFER* sb);
int SB_is_out_of_band(const STREAM_BUFFER* sb);
int SB_is_empty(const STREAM_BUFFER* sb);
int SB_get_object_count(const STREAM_BUFFER* sb);
int SB_get_bytes_used(const STREAM_BUFFER* sb);
int SB_get_partial_blob_column_id(const STREAM_BUFFER* sb);

// Bytes a row takes in a block of the given encoding (an upper bound).
size_t S_stream_row_calc_size(const ROW_POINTERS* row, int32_t encoding);

// 0, -3004, -3001, -3003, -3006, -66, -10, -1, -999.
int SB_put_row(ROW_POINTERS* row, int fill, STREAM_BUFFER* sb);
// 0, -3001, -3006, -66, -10, -999.
int SB_put_blob(int32_t length, const void* data, int16_t column, int piece_kind, STREAM_BUFFER* sb);
// 0, -4, -3002, -3003, -3006, -66, -10, -1, -999.
int SB_get_row(STREAM_BUFFER* sb, ROW_POINTERS* row);
// Copies the current row's blob. A blob without data gets a malloc'd area;
// an area smaller than the blob (its `size` on entry) is grown with realloc.
// 0, -3005, -1004, -114, -3006, -66, -10, -999.
int SB_get_blob(STREAM_BUFFER* sb, ROW_POINTERS* row, int16_t column, BLOB_DATA* blob);

int SB_send_buffer(CHANL_IO* ch, STREAM_BUFFER* sb);
int SB_receive_buffer(CHANL_IO* ch, STREAM_BUFFER* sb);
