// Row records (ROW_POINTERS) and the two ways a row or a blob travels outside
// the stream buffers: the out-of-band row, sent as channel values when it does
// not fit into an empty buffer, and the direct blob, sent in segments of at
// most 60000 bytes.
//
// Ownership: the caller owns `columns`, `extras` and `entity_masks`; the
// operations here allocate and free `indicators`, `values` and
// `value_buffers` (malloc). A blob column's value buffer is a BLOB_DATA whose
// data area is malloc'd; its `size` is the bytes in use, and where a reader
// fills a data area that it does not allocate itself, `size` on entry is the
// room of that area.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "protocol/channel.h"

// Bytes per blob segment on a channel.
inline constexpr int32_t VK_BLOB_SEGMENT_SIZE = 60000;

// Frees what the row holds, then gives it indicators, value pointers and one
// zero-filled value buffer per column (pointers set to the buffers). A blob
// column's BLOB_DATA gets a zeroed data area of `blob_size` bytes when it is
// above 0. 0; -65 without row; -66 for columns missing or a negative count;
// -107 a column type outside 1 to 9; -999.
int VKS_allocate_row_pointers(ROW_POINTERS* row, int32_t blob_size);
// VKS_allocate_row_pointers, but a text column wider than 255 bytes gets a
// buffer of 256 bytes, grown by each value the readers here put into it
// (SB_get_row, VKS_read_out_of_band_row) up to the column's width + 1: a
// row of many wide texts costs what its values hold. A writer other than
// these makes the texts whole first (VKS_row_texts_whole).
int VKS_allocate_row_pointers_by_value(ROW_POINTERS* row, int32_t blob_size);
// Makes a text column's value buffer hold `bytes` bytes (at most its width
// + 1; more is -66); the value pointer follows a buffer that moves. 0, -66,
// -999.
int VKS_row_text_room(ROW_POINTERS* row, int32_t column, size_t bytes);
// The bytes a text column's value buffer holds, at most its width + 1.
size_t VKS_row_text_capacity(const ROW_POINTERS* row, int32_t column);
// Makes every text buffer of the row its column's width + 1 (for a writer
// that fills the buffers by their widths). 0 or -999.
int VKS_row_texts_whole(ROW_POINTERS* row);
// Frees indicators, value pointers and value buffers (features emptied, blob
// data freed first); the pointers become null. Null is ignored.
void VKS_free_row_pointers(ROW_POINTERS* row);

// The row as channel values: indicators, extra longs, present values by type.
// 0, -3004 (sent; a blob column is present), -10, -107, -66.
int VKS_write_out_of_band_row(CHANL_IO* ch, ROW_POINTERS* row);
// Receives such a row into the places the value pointers name (with
// use_buffers 1 into the row's own value buffers). The indicator count must
// be the row's column count. 0, -10, -107, -66, -999 (a text's buffer
// could not grow to its value); -12 or -82 when a shape was
// refused (above the received-points bound, or a count its bytes cannot
// hold): the whole row was read all the same, the channel is in step.
int VKS_read_out_of_band_row(CHANL_IO* ch, ROW_POINTERS* row, int use_buffers);

// The blob in segments of 60000 bytes, the last one flagged, then the blob
// end. 0, -10, -66.
int VKS_write_direct_blob(CHANL_IO* ch, const BLOB_DATA* blob);
// Receives a blob from VKS_write_direct_blob: into memory (the data area grows
// per segment, or with keep_memory the caller's area of `size` bytes holds it),
// into the file `fd` (>= 0), or discarded. Every segment and the blob end are
// read also after a file write failed. A blob longer than the channel's
// max_blob_size (when set) is -10 and loses the channel. 0, -10, -79, -999,
// -66.
int VKS_read_direct_blob(CHANL_IO* ch, int keep_memory, int discard, int fd, BLOB_DATA* blob);
