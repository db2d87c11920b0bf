// Stream buffers: packing rows and blob pieces into a block, and the block on
// the channel.
#include "protocol/stream_buffer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/compressed_feature.h"
#include "protocol/row_records.h"
#include "protocol/xdr_memory.h"
#include "svrsys/buffer.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

// The native form of a date is this many longs, 9 * 4 = 36 bytes, the amount
// S_stream_row_calc_size reserves for it. Writer::date and Reader::date list the fields in the
// same order, so a change to one needs the same change in the other.
constexpr size_t kDateFields = 9;

// A negative count is taken as 0, so the loops and sizes built on it never see a negative number
// turned into a huge unsigned one.
size_t columns_of(const ROW_POINTERS& row) {
  return row.column_count > 0 ? static_cast<size_t>(row.column_count) : 0;
}
size_t extras_of(const ROW_POINTERS& row) {
  return row.extra_count > 0 ? static_cast<size_t>(row.extra_count) : 0;
}
// Bytes that bring n up to a multiple of 4: 5 gives 3, and 8 gives 0 because of the outer
// remainder, which would otherwise be 4.
size_t pad4(size_t n) { return (4 - n % 4) % 4; }
bool xdr_enc(const STREAM_BUFFER& sb) { return sb.encoding == SB_XDR_ENCODING; }

// Opens the memory stream over the first `size` bytes of the block.
void open_stream(STREAM_BUFFER& sb, size_t size, xdr_op op) {
  // The stream is opened anew on each reset and receive. The flag records that one is open, so it
  // is destroyed before being replaced, and once more in SB_free.
  if (sb.xdr_open) xdr_destroy(&sb.xdr);
  xdrmem_create(&sb.xdr, reinterpret_cast<char*>(sb.block), static_cast<u_int>(size), op);
  sb.xdr_open = true;
}

// Allocates the block on first use, so a buffer that never carries data costs no block. With a
// block already there it changes nothing, which lets each put and receive call it without losing
// what was packed.
int make_block(STREAM_BUFFER& sb) {
  if (sb.block != nullptr) return 0;
  sb.block = static_cast<unsigned char*>(VKS_buffer_alloc(static_cast<size_t>(sb.block_size)));
  if (sb.block == nullptr) {
    VKS_message(vak::MsgLevel::kError, "%s: errno = %d\n", "buffer_alloc stream buffer block", errno);
    return vak::VK_NO_MEMORY;
  }
  sb.cursor = sb.end_mark = 0;
  // A write stream spans the whole block from the start. A read stream gets 0 bytes, so nothing
  // can be decoded until SB_receive_buffer reopens it over the data that arrived.
  if (xdr_enc(sb)) {
    if (sb.type == SB_WRITE_BUFFER)
      open_stream(sb, static_cast<size_t>(sb.block_size), XDR_ENCODE);
    else
      open_stream(sb, 0, XDR_DECODE);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Values into the block. Each put checks the room; on failure nothing is
// promised about the bytes behind the last complete object.
// ---------------------------------------------------------------------------

class Writer {
 public:
  // Works at the buffer's own cursor and keeps no position itself, so a new Writer continues where
  // the last one stopped. It moves the cursor but not bytes_used: SB_put_row and SB_put_blob
  // commit by copying the cursor there once the whole object is in.
  explicit Writer(STREAM_BUFFER& sb) : sb_(sb) {}

  bool i16(int16_t v) {
    return xdr_enc(sb_) ? xv(XDRMEM_write_short(x(), v)) : le(static_cast<uint16_t>(v), 2);
  }
  bool i32(int32_t v) {
    return xdr_enc(sb_) ? xv(XDRMEM_write_long(x(), v)) : le(static_cast<uint32_t>(v), 4);
  }
  bool u32(uint32_t v) { return xdr_enc(sb_) ? xv(XDRMEM_write_ulong(x(), v)) : le(v, 4); }
  bool f32(float v) {
    if (xdr_enc(sb_)) return xv(XDRMEM_write_float(x(), v));
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return le(b, 4);
  }
  bool f64(double v) {
    if (xdr_enc(sb_)) return xv(XDRMEM_write_lfloat(x(), v));
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return le(b, 8);
  }
  // The native form goes field by field instead of copying the struct, so its layout and padding
  // stay out of the data.
  bool date(const VK_DATE& d) {
    if (xdr_enc(sb_)) return xv(XDRMEM_write_date(x(), &d));
    const int32_t f[kDateFields] = {d.tm_sec,  d.tm_min,  d.tm_hour, d.tm_mday, d.tm_mon,
                                    d.tm_year, d.tm_wday, d.tm_yday, d.tm_isdst};
    for (int32_t v : f)
      if (!i32(v)) return false;
    return true;
  }
  // Length L (characters + 1), then the text: its L bytes with the NUL
  // (native) or an XDR string.
  bool text(const char* s, size_t chars) {
    // The length word is a signed long, so a text whose length with its NUL exceeds INT32_MAX
    // cannot be described and is refused before anything is written.
    if (chars + 1 > static_cast<size_t>(INT32_MAX)) return false;
    if (!i32(static_cast<int32_t>(chars + 1))) return false;
    // In XDR the leading length is followed by the string's own XDR length. "abc" takes 4 + 4 = 8
    // bytes in native form, and 4 + 4 + 4 = 12 in XDR.
    if (xdr_enc(sb_)) return xv(XDRMEM_write_string(x(), s));
    return raw(s, chars + 1);
  }
  // Opaque bytes: as they are (native) or padded to a multiple of 4 (XDR).
  bool opaque(const void* p, size_t n) {
    if (xdr_enc(sb_)) return xv(XDRMEM_write_block(x(), p, n));
    return raw(p, n);
  }
  // Bytes without any padding, in either encoding.
  bool raw(const void* p, size_t n) {
    if (n > room()) return false;
    if (n) std::memcpy(sb_.block + sb_.cursor, p, n);
    sb_.cursor += n;
    // The bytes were copied past the XDR stream, so its position has to be moved along with the
    // cursor.
    return !xdr_enc(sb_) || xdr_setpos(&sb_.xdr, static_cast<u_int>(sb_.cursor));
  }
  // Counts from the cursor to the end of the block, including anything written but not yet
  // committed to bytes_used.
  size_t room() const { return static_cast<size_t>(sb_.block_size) - sb_.cursor; }

 private:
  // The cursor is the position that counts. A failed row, a closed blob piece or raw() may have
  // moved it without the stream, so the stream is brought back to it before each XDR operation.
  XDR* x() {
    xdr_setpos(&sb_.xdr, static_cast<u_int>(sb_.cursor));
    return &sb_.xdr;
  }
  // Turns an XDRMEM result into success or failure. The cursor follows the stream on success and
  // stays put on failure.
  bool xv(int rc) {
    if (rc != 0) return false;
    sb_.cursor = xdr_getpos(&sb_.xdr);
    return true;
  }
  // Writes the low byte first by shifting, so the data is the same on hosts of either byte order:
  // the 2-byte value 0x0102 goes out as 02 01.
  bool le(uint64_t v, size_t n) {
    if (n > room()) return false;
    for (size_t i = 0; i < n; ++i) sb_.block[sb_.cursor + i] = static_cast<unsigned char>(v >> (8 * i));
    sb_.cursor += n;
    return true;
  }
  STREAM_BUFFER& sb_;
};

// Values out of the received data, bounded by the end mark.
class Reader {
 public:
  // Mirrors Writer over received data: each read must match, in type and order, the put that
  // produced it, since the data carries no type marks. The limit is end_mark, not block_size,
  // because bytes behind the mark are left from earlier use.
  explicit Reader(STREAM_BUFFER& sb) : sb_(sb) {}

  bool i16(int16_t* v) {
    if (xdr_enc(sb_)) return xv(XDRMEM_read_short(x(), v));
    uint64_t b;
    if (!le(&b, 2)) return false;
    *v = static_cast<int16_t>(static_cast<uint16_t>(b));
    return true;
  }
  bool i32(int32_t* v) {
    if (xdr_enc(sb_)) return xv(XDRMEM_read_long(x(), v));
    uint64_t b;
    if (!le(&b, 4)) return false;
    *v = static_cast<int32_t>(static_cast<uint32_t>(b));
    return true;
  }
  // The next long, left to be read again.
  bool peek_i32(int32_t* v) {
    // Restoring the cursor is enough in both encodings, because x() sets the XDR stream to the
    // cursor before the next read.
    const size_t at = sb_.cursor;
    const bool ok = i32(v);
    sb_.cursor = at;
    return ok;
  }
  bool u32(uint32_t* v) {
    if (xdr_enc(sb_)) return xv(XDRMEM_read_ulong(x(), v));
    uint64_t b;
    if (!le(&b, 4)) return false;
    *v = static_cast<uint32_t>(b);
    return true;
  }
  bool f32(float* v) {
    if (xdr_enc(sb_)) return xv(XDRMEM_read_float(x(), v));
    uint64_t b;
    if (!le(&b, 4)) return false;
    const auto w = static_cast<uint32_t>(b);
    std::memcpy(v, &w, 4);
    return true;
  }
  bool f64(double* v) {
    if (xdr_enc(sb_)) return xv(XDRMEM_read_lfloat(x(), v));
    uint64_t b;
    if (!le(&b, 8)) return false;
    std::memcpy(v, &b, 8);
    return true;
  }
  bool date(VK_DATE* d) {
    if (xdr_enc(sb_)) return xv(XDRMEM_read_date(x(), d));
    int32_t f[kDateFields];
    for (int32_t& v : f)
      if (!i32(&v)) return false;
    *d = VK_DATE{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
    return true;
  }
  // A text written by Writer::text into `buf` of `room` bytes. The native text
  // must hold its NUL as the last of its L bytes; it is refused when it does
  // not fit.
  bool text(char* buf, size_t room) {
    // In XDR this first length is checked for sign and otherwise passed over; the string's own
    // length and `room` bound the copy. In native form it is the byte count itself.
    int32_t len = 0;
    if (!i32(&len) || len < 0 || room == 0) return false;
    if (xdr_enc(sb_)) return xv(XDRMEM_read_string(x(), buf, room));
    const auto n = static_cast<size_t>(len);
    if (n > left() || n > room) return false;
    // Writer::text writes at least 1 for the NUL, but a length of 0 is accepted as an empty text.
    // It is handled here because the check for the NUL below would look at the byte before the
    // text.
    if (n == 0) {
      buf[0] = '\0';
      return true;
    }
    if (sb_.block[sb_.cursor + n - 1] != '\0') return false;
    std::memcpy(buf, sb_.block + sb_.cursor, n);
    sb_.cursor += n;
    return true;
  }
  bool opaque(void* p, size_t n) {
    if (xdr_enc(sb_)) return xv(XDRMEM_read_block(x(), p, n));
    if (n > left()) return false;
    if (n) std::memcpy(p, sb_.block + sb_.cursor, n);
    sb_.cursor += n;
    return true;
  }
  // Passes over n bytes (and, in XDR, their padding).
  bool skip(size_t n) {
    // The padding counts towards the limit: in XDR a piece of 9 bytes needs 12, and is refused
    // when 11 are left.
    const size_t total = n + (xdr_enc(sb_) ? pad4(n) : 0);
    if (total > left()) return false;
    sb_.cursor += total;
    return true;
  }
  size_t left() const { return sb_.end_mark - sb_.cursor; }

 private:
  XDR* x() {
    xdr_setpos(&sb_.xdr, static_cast<u_int>(sb_.cursor));
    return &sb_.xdr;
  }
  bool xv(int rc) {
    if (rc != 0) return false;
    sb_.cursor = xdr_getpos(&sb_.xdr);
    // The end mark is checked again after the read, whatever size the stream was opened with.
    return sb_.cursor <= sb_.end_mark;
  }
  bool le(uint64_t* v, size_t n) {
    if (n > left()) return false;
    uint64_t r = 0;
    // Each byte is widened to 64 bits before the shift; as an int it could not be shifted by up to
    // 56 for an 8-byte value.
    for (size_t i = 0; i < n; ++i) r |= uint64_t{sb_.block[sb_.cursor + i]} << (8 * i);
    sb_.cursor += n;
    *v = r;
    return true;
  }
  STREAM_BUFFER& sb_;
};

// Closes the open blob piece: pads it (XDR) and writes its length word.
void close_piece(STREAM_BUFFER& sb) {
  // A negative position means no piece is open, so callers may close without asking first.
  if (sb.blob_length_pos < 0) return;
  const auto at = static_cast<size_t>(sb.blob_length_pos);
  // The length covers the data without its own word or the padding. With the word at 20 and the
  // cursor at 33 it is 33 - 20 - 4 = 9; XDR then adds 3 bytes of padding, which Reader::skip works
  // out again from the 9.
  const size_t length = sb.cursor - at - 4;
  if (xdr_enc(sb)) {
    const size_t pad = pad4(length);
    std::memset(sb.block + sb.cursor, 0, pad);  // room for it was reserved
    sb.cursor += pad;
    const size_t here = sb.cursor;
    // The stream is taken back to the reserved word to fill it in, then returned to the end, since
    // the length is not known until the piece closes.
    xdr_setpos(&sb.xdr, static_cast<u_int>(at));
    XDRMEM_write_long(&sb.xdr, static_cast<int32_t>(length));
    xdr_setpos(&sb.xdr, static_cast<u_int>(here));
  } else {
    for (size_t i = 0; i < 4; ++i) sb.block[at + i] = static_cast<unsigned char>(length >> (8 * i));
  }
  // The padding belongs to the data sent, so bytes_used is updated here and not left to the
  // caller. SB_put_row measures its free room right after this.
  sb.bytes_used = static_cast<int32_t>(sb.cursor);
  sb.end_mark = sb.cursor;
  sb.blob_length_pos = -1;
}

// Stops at VK_ANNO_TEXT_SIZE - 1 characters, so the text with its NUL stays within the size
// SB_get_row allows for it. Sizing and writing both use this count and so agree; a feature without
// annotation gives 0.
size_t anno_chars(const COMPRESSED_FEATURE& f) {
  return f.anno ? strnlen(f.anno->text, VK_ANNO_TEXT_SIZE - 1) : 0;
}

// Checks that the arrays exist wherever the counts say they are used. Single values may still be
// null: SB_put_row tests those itself. An extra_count below 0 passes and is treated as none.
bool row_ok(const ROW_POINTERS* row) {
  return row != nullptr && row->column_count >= 0 &&
         (row->column_count == 0 || (row->columns && row->indicators && row->values)) &&
         (row->extra_count <= 0 || row->extras != nullptr);
}

}  // namespace

// An upper bound on what SB_put_row writes, not the exact size: a native text of 3 characters
// takes 8 bytes but counts as 12. It must never fall below the real need, as SB_put_row uses it to
// decide whether a row fits before writing any of it. A row that fails row_ok gives 0.
size_t S_stream_row_calc_size(const ROW_POINTERS* row, int32_t encoding) {
  if (!row_ok(row)) return 0;
  const bool x = encoding == SB_XDR_ENCODING;
  // Each indicator is a short, which takes 4 bytes in XDR and 2 in native form. Every column has
  // one, null or not.
  size_t size = columns_of(*row) * (x ? 4 : 2) + extras_of(*row) * 4;
  for (size_t i = 0; i < columns_of(*row); ++i) {
    if (row->indicators[i] != VK_IND_VALUE) continue;
    const int32_t type = row->columns[i].type;
    const void* v = row->values[i];
    switch (type) {
      case VK_SMALLINT:
        size += x ? 4 : 2;
        break;
      case VK_INTEGER:
      case VK_FLOAT:
      case VK_RASTER:
        size += 4;
        break;
      case VK_DOUBLE:
        size += 8;
        break;
      case VK_STRING:
        // XDR needs two length words and up to 3 bytes of padding, at most 11 over the characters;
        // native needs a length word and the NUL, 5 over.
        size += (v ? std::strlen(static_cast<const char*>(v)) : 0) + (x ? 13 : 9);
        break;
      // Blob bytes are left out: they come later through SB_put_blob, which checks the room for
      // itself.
      case VK_BLOB:
        break;
      case VK_DATE_TYPE:
        size += x ? 40 : 36;
        break;
      case VK_SHAPE: {
        const auto* f = static_cast<const COMPRESSED_FEATURE*>(v);
        const int32_t bytes = f ? VKS_get_compressed_buffer_size(f) : 0;
        // The fixed part in native form is fid 4, points 4, entity 2 and byte count 4, together
        // 14. In XDR the entity takes 4, giving 16, and the rest covers padding. A negative size
        // counts as 0 here; SB_put_row returns it as the error.
        size += static_cast<size_t>(bytes > 0 ? bytes : 0) + (x ? 20 : 14);
        if (f && f->anno) size += anno_chars(*f) + (x ? 12 : 5);
        break;
      }
      default:
        VKS_message(vak::MsgLevel::kError, "S_stream_row_calc_size()::Invalid data column type (%ld)\n",
                    static_cast<long>(type));
        break;
    }
  }
  return size;
}

// Checks the settings and creates the buffer without its block. The caller owns the result and
// gives it back through SB_free; `out` is left untouched on failure.
int SB_init(int16_t type, int32_t min_size, int32_t max_size, int32_t min_objects, int32_t encoding,
            STREAM_BUFFER** out) {
  if (out == nullptr || min_size < 0 || max_size < 0 || min_objects < 0 || max_size < min_size ||
      (type != SB_READ_BUFFER && type != SB_WRITE_BUFFER) ||
      (encoding != SB_NATIVE_ENCODING && encoding != SB_XDR_ENCODING))
    return vak::VK_INVALID_PARAM_VALUE;
  auto sb = std::unique_ptr<STREAM_BUFFER>(new (std::nothrow) STREAM_BUFFER{});
  if (!sb) return vak::VK_NO_MEMORY;
  sb->type = type;
  sb->min_size = min_size;
  sb->max_size = max_size;
  // The block has the maximum size from the start and does not grow; min_size and min_objects just
  // steer when a filling SB_put_row stops.
  sb->block_size = max_size;
  sb->min_objects = min_objects;
  sb->encoding = encoding;
  *out = sb.release();
  return 0;
}

// The stream goes before the block it points into, and the block is given back with the size it
// was allocated with, so block_size must not change in between.
void SB_free(STREAM_BUFFER* sb) {
  if (sb == nullptr) return;
  std::unique_ptr<STREAM_BUFFER> owned(sb);
  if (sb->xdr_open) xdr_destroy(&sb->xdr);
  if (sb->block) VKS_buffer_free(sb->block, static_cast<size_t>(sb->block_size));
}

// Empties the buffer for reuse but keeps its type, encoding, limits and block. After
// SB_send_buffer the caller has to do this itself, as sending leaves the contents in place;
// SB_receive_buffer does it on entry.
int SB_reset(STREAM_BUFFER* sb) {
  if (sb == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  sb->status = sb->bytes_used = sb->object_count = sb->last = sb->out_of_band = 0;
  sb->partial_blob_column = -1;
  sb->blob_length_pos = -1;
  sb->cursor = sb->end_mark = 0;
  sb->blob_offsets.assign(sb->blob_offsets.size(), -1);
  // The stream is reopened to suit the current type, because SB_set_type changes the direction and
  // then relies on this call.
  if (sb->block && xdr_enc(*sb)) {
    if (sb->type == SB_WRITE_BUFFER)
      open_stream(*sb, static_cast<size_t>(sb->block_size), XDR_ENCODE);
    else
      open_stream(*sb, 0, XDR_DECODE);
  }
  return 0;
}

int SB_set_type(STREAM_BUFFER* sb, int16_t type) {
  if (sb == nullptr || (type != SB_READ_BUFFER && type != SB_WRITE_BUFFER))
    return vak::VK_INVALID_PARAM_VALUE;
  // A buffer still holding bytes keeps its direction, so packed data cannot be lost by a change of
  // type; reset it first.
  if (sb->bytes_used != 0) return vak::VK_FAILURE;
  if (sb->type == type) return 0;
  sb->type = type;
  return SB_reset(sb);
}

int SB_set_last_buffer(STREAM_BUFFER* sb) {
  if (sb == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (sb->type != SB_WRITE_BUFFER) return vak::VK_WRONG_BUFFER_DIRECTION;
  sb->last = 1;
  return 0;
}

// With a nonzero code SB_send_buffer sends the code alone, without counts or rows, and
// SB_receive_buffer returns that code to its caller.
int SB_set_error(STREAM_BUFFER* sb, int32_t code) {
  if (sb == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (sb->type != SB_WRITE_BUFFER) return vak::VK_WRONG_BUFFER_DIRECTION;
  sb->status = code;
  return 0;
}

// These queries answer a null buffer with an error code instead of a yes or no, so a plain truth
// test is not enough where the pointer may be null.
int SB_is_last(const STREAM_BUFFER* sb) { return sb ? sb->last : vak::VK_INVALID_PARAM_VALUE; }
int SB_is_out_of_band(const STREAM_BUFFER* sb) { return sb ? sb->out_of_band : vak::VK_INVALID_PARAM_VALUE; }
// Goes by rows, not bytes: a buffer carrying just a further piece of a blob has bytes_used above 0
// and still counts as empty.
int SB_is_empty(const STREAM_BUFFER* sb) { return sb ? sb->object_count == 0 : vak::VK_INVALID_PARAM_VALUE; }
int SB_get_object_count(const STREAM_BUFFER* sb) {
  return sb ? sb->object_count : vak::VK_INVALID_PARAM_VALUE;
}
int SB_get_bytes_used(const STREAM_BUFFER* sb) { return sb ? sb->bytes_used : vak::VK_INVALID_PARAM_VALUE; }
int SB_get_partial_blob_column_id(const STREAM_BUFFER* sb) {
  return sb ? sb->partial_blob_column : vak::VK_INVALID_PARAM_VALUE;
}

// Packs one row: all indicators, then the extras, then the values of the columns marked
// VK_IND_VALUE, in column order. Blob columns get an indicator but no value; VK_ROW_BLOBS_FOLLOW
// tells the caller that the row has such columns, even if they are null. The row counts once
// everything is in; until then bytes_used stays at the end of the previous object.
int SB_put_row(ROW_POINTERS* row, int fill, STREAM_BUFFER* sb) {
  if (!row_ok(row) || sb == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (sb->type != SB_WRITE_BUFFER) return vak::VK_WRONG_BUFFER_DIRECTION;
  if (const int rc = make_block(*sb); rc != 0) return rc;
  close_piece(*sb);  // blobs of the row before end here
  const size_t need = S_stream_row_calc_size(row, sb->encoding);
  const size_t free_bytes = static_cast<size_t>(sb->block_size) - static_cast<size_t>(sb->bytes_used);
  if (need > free_bytes) {
    // A row too large for a buffer without rows is flagged as out of band, and the flag travels
    // with the buffer. With rows already present the caller gets VK_BUFFER_FULL, and can send and
    // try again.
    if (sb->object_count == 0) {
      sb->out_of_band = 1;
      return vak::VK_ROW_OUT_OF_BAND;
    }
    return vak::VK_BUFFER_FULL;
  }
  // The fill thresholds never refuse a row to an empty buffer (with a
  // threshold of 0 the caller would send empty buffers for ever).
  if (fill && sb->object_count > 0 && (sb->bytes_used > sb->min_size || sb->object_count >= sb->min_objects))
    return vak::VK_BUFFER_FULL;

  Writer w(*sb);
  sb->cursor = static_cast<size_t>(sb->bytes_used);
  // A failed row leaves the buffer as it was before it.
  auto fail = [&](int rc) {
    sb->cursor = static_cast<size_t>(sb->bytes_used);
    return rc;
  };
  const size_t n = columns_of(*row);
  for (size_t i = 0; i < n; ++i)
    if (!w.i16(row->indicators[i])) return fail(vak::VK_NET_FAILURE);
  for (size_t e = 0; e < extras_of(*row); ++e)
    if (!w.i32(row->extras[e])) return fail(vak::VK_NET_FAILURE);
  bool blobs = false;
  for (size_t i = 0; i < n; ++i) {
    const int32_t type = row->columns[i].type;
    if (type == VK_BLOB) blobs = true;
    if (row->indicators[i] != VK_IND_VALUE || type == VK_BLOB) continue;
    const void* v = row->values[i];
    // The indicator promises a value, so a null pointer is refused before the cases below read
    // through it.
    if (v == nullptr && type >= VK_SMALLINT && type <= VK_RASTER) return fail(vak::VK_INVALID_PARAM_VALUE);
    bool ok = true;
    switch (type) {
      case VK_SMALLINT:
        ok = w.i16(*static_cast<const int16_t*>(v));
        break;
      case VK_INTEGER:
      case VK_RASTER:
        ok = w.i32(*static_cast<const int32_t*>(v));
        break;
      case VK_FLOAT:
        ok = w.f32(*static_cast<const float*>(v));
        break;
      case VK_DOUBLE:
        ok = w.f64(*static_cast<const double*>(v));
        break;
      case VK_STRING: {
        const auto* s = static_cast<const char*>(v);
        ok = w.text(s, std::strlen(s));
        break;
      }
      case VK_DATE_TYPE:
        ok = w.date(*static_cast<const VK_DATE*>(v));
        break;
      case VK_SHAPE: {
        const auto& f = *static_cast<const COMPRESSED_FEATURE*>(v);
        const int32_t bytes = VKS_get_compressed_buffer_size(&f);
        // The negative size is itself the error code and is passed on as it is.
        if (bytes < 0) return fail(bytes);
        ok = w.u32(static_cast<uint32_t>(f.shape.fid)) && w.i32(f.shape.num_points) && w.i16(f.shape.entity);
        // Nothing in the data says whether an annotation follows. The reader goes by its own
        // feature's `anno`, so both sides must have it set, or both must not.
        if (ok && f.anno) ok = w.text(f.anno->text, anno_chars(f));
        ok = ok && w.i32(bytes) && w.opaque(f.buffer, static_cast<size_t>(bytes));
        break;
      }
      default:
        VKS_message(vak::MsgLevel::kError, "SB_put_row()::Invalid data column type (%ld)\n",
                    static_cast<long>(type));
        return fail(vak::VK_FAILURE);
    }
    if (!ok) return fail(vak::VK_NET_FAILURE);
  }
  sb->bytes_used = static_cast<int32_t>(sb->cursor);
  sb->end_mark = sb->cursor;
  ++sb->object_count;
  return blobs ? vak::VK_ROW_BLOBS_FOLLOW : 0;
}

// Adds bytes to a blob of the row put last. Successive calls for one column grow a single piece,
// and a call for another column closes the open one. Pieces carry no column number, so each
// non-null blob column needs its piece, in column order, with length 0 for an empty blob;
// otherwise SB_get_row assigns pieces to the wrong columns.
int SB_put_blob(int32_t length, const void* data, int16_t column, int piece_kind, STREAM_BUFFER* sb) {
  if (sb == nullptr || length < 0 || (length > 0 && data == nullptr)) return vak::VK_INVALID_PARAM_VALUE;
  if (sb->type != SB_WRITE_BUFFER) return vak::VK_WRONG_BUFFER_DIRECTION;
  if (const int rc = make_block(*sb); rc != 0) return rc;
  const bool continuing = column == sb->partial_blob_column && sb->blob_length_pos >= 0;
  if (!continuing) close_piece(*sb);
  sb->cursor = static_cast<size_t>(sb->bytes_used);
  // Room for the bytes, a new piece's length word and the XDR padding.
  const size_t need = static_cast<size_t>(length) + (continuing ? 0 : 4) + (xdr_enc(*sb) ? 3 : 0);
  Writer w(*sb);
  if (need > w.room()) {
    // The piece so far is completed and partial_blob_column keeps its value, which tells the
    // receiver that the rest comes in a later buffer.
    if (continuing) close_piece(*sb);
    return vak::VK_BUFFER_FULL;
  }
  if (!continuing) {
    sb->partial_blob_column = column;
    sb->blob_length_pos = static_cast<int64_t>(sb->cursor);
    // Holds the place of the length word, which close_piece fills in. The data goes in through
    // raw() and not opaque(), since padding after each call would leave gaps inside a piece built
    // from several.
    if (!w.raw("\0\0\0\0", 4)) return vak::VK_NET_FAILURE;
  }
  if (!w.raw(data, static_cast<size_t>(length))) return vak::VK_NET_FAILURE;
  if (piece_kind == SB_LAST_PIECE) {
    close_piece(*sb);
    // The blob is complete, so the buffer must no longer announce it as continued.
    sb->partial_blob_column = -1;
  }
  sb->bytes_used = static_cast<int32_t>(sb->cursor);
  sb->end_mark = sb->cursor;
  return 0;
}

// Takes the next row in the order SB_put_row packed it, then records where its blob pieces start
// for SB_get_blob. The caller's row must have the same columns and extras as the sender's, as they
// fix how the bytes are read.
int SB_get_row(STREAM_BUFFER* sb, ROW_POINTERS* row) {
  if (sb == nullptr || !row_ok(row)) return vak::VK_INVALID_PARAM_VALUE;
  if (sb->type != SB_READ_BUFFER) return vak::VK_WRONG_BUFFER_DIRECTION;
  if (sb->out_of_band) return vak::VK_ROW_OUT_OF_BAND;
  // Tells the end of all data from the end of this buffer: after VK_BUFFER_DRAINED the caller
  // receives the next one.
  if (sb->object_count <= 0) return sb->last ? vak::VK_FINISHED : vak::VK_BUFFER_DRAINED;
  if (sb->block == nullptr) return vak::VK_NET_FAILURE;
  const size_t n = columns_of(*row);
  // The offsets describe the row taken last, so blobs have to be fetched before the next row is
  // taken.
  sb->blob_offsets.assign(n, -1);
  Reader r(*sb);
  for (size_t i = 0; i < n; ++i)
    if (!r.i16(&row->indicators[i])) return vak::VK_NET_FAILURE;
  for (size_t e = 0; e < extras_of(*row); ++e)
    if (!r.i32(&row->extras[e])) return vak::VK_NET_FAILURE;
  bool blobs = false;
  for (size_t i = 0; i < n; ++i) {
    const COLUMN_DEF& c = row->columns[i];
    if (c.type == VK_BLOB) {
      blobs = true;
      continue;
    }
    if (row->indicators[i] == VK_IND_NULL) {
      row->values[i] = nullptr;
      continue;
    }
    // A shape marked as not sent has no bytes here, and the row's value pointer is left as it was.
    if (c.type == VK_SHAPE && row->indicators[i] == VK_IND_SHAPE_NOT_SENT) continue;
    if (c.type < VK_SMALLINT || c.type > VK_RASTER) {
      VKS_message(vak::MsgLevel::kError, "SB_get_row()::Invalid data column type (%ld)\n",
                  static_cast<long>(c.type));
      return vak::VK_FAILURE;
    }
    // Values are decoded into the row's own buffers (aligned, host order).
    void* buf = row->value_buffers ? row->value_buffers[i] : nullptr;
    if (buf == nullptr) return vak::VK_INVALID_PARAM_VALUE;
    bool ok = true;
    switch (c.type) {
      case VK_SMALLINT:
        ok = r.i16(static_cast<int16_t*>(buf));
        break;
      case VK_INTEGER:
      case VK_RASTER:
        ok = r.i32(static_cast<int32_t*>(buf));
        break;
      case VK_FLOAT:
        ok = r.f32(static_cast<float*>(buf));
        break;
      case VK_DOUBLE:
        ok = r.f64(static_cast<double*>(buf));
        break;
      case VK_STRING: {
        // A text's buffer holds at least the value (it may have been
        // allocated by the value, not the width); a value longer than the
        // width fails the read.
        int32_t bytes = 0;
        // The length is looked at without being consumed, because Reader::text expects to read it
        // again.
        ok = r.peek_i32(&bytes);
        if (ok && bytes > 0) {
          if (const int rc = VKS_row_text_room(row, static_cast<int32_t>(i), static_cast<size_t>(bytes));
              rc != 0)
            return rc == vak::VK_NO_MEMORY ? rc : vak::VK_NET_FAILURE;
          // Fetched again in case making room replaced the buffer.
          buf = row->value_buffers[i];
        }
        ok = ok && r.text(static_cast<char*>(buf), VKS_row_text_capacity(row, static_cast<int32_t>(i)));
        break;
      }
      case VK_DATE_TYPE:
        ok = r.date(static_cast<VK_DATE*>(buf));
        break;
      case VK_SHAPE: {
        auto& f = *static_cast<COMPRESSED_FEATURE*>(buf);
        uint32_t fid = 0;
        int32_t points = 0, bytes = 0;
        int16_t entity = 0;
        ok = r.u32(&fid) && r.i32(&points) && r.i16(&entity);
        if (ok && f.anno) ok = r.text(f.anno->text, VK_ANNO_TEXT_SIZE);
        // The size is held against the bytes that are left before it is used to allocate, so a
        // damaged length cannot ask for a huge area.
        ok = ok && r.i32(&bytes) && bytes >= 0 && static_cast<size_t>(bytes) <= r.left();
        if (!ok) break;
        const int32_t mask = row->entity_masks ? row->entity_masks[i] : 0;
        if (const int rc = VKS_comp_feature_alloc_by_size(&f, mask, bytes); rc != 0) return rc;
        if (!r.opaque(f.buffer, static_cast<size_t>(bytes))) return vak::VK_NET_FAILURE;
        f.shape.fid = static_cast<int32_t>(fid);
        f.shape.num_points = points;
        f.shape.entity = entity;
        // These fields are not part of the data; zeroing them keeps the values of an earlier row
        // from showing through.
        f.shape.envelope = ENVELOPE{0, 0, 0, 0};
        f.shape.zmin = f.shape.zmax = f.shape.mmin = f.shape.mmax = 0;
        f.shape.area = f.shape.length = 0;
        break;
      }
      default:
        break;
    }
    if (!ok) return vak::VK_NET_FAILURE;
    row->values[i] = buf;
  }
  if (blobs) {
    // The pieces of the present blob columns; at the end of the data the
    // remaining ones are not in this buffer.
    for (size_t i = 0; i < n; ++i) {
      if (row->columns[i].type != VK_BLOB || row->indicators[i] == VK_IND_NULL) continue;
      // The offset stays -1, by which SB_get_blob knows that the piece is not here.
      if (r.left() == 0) continue;
      const size_t at = sb->cursor;
      int32_t length = 0;
      if (!r.i32(&length) || length < 0 || !r.skip(static_cast<size_t>(length))) return vak::VK_NET_FAILURE;
      // Points at the length word, not the data, so SB_get_blob can read the length again.
      sb->blob_offsets[i] = static_cast<int32_t>(at);
    }
  }
  --sb->object_count;
  return 0;
}

// Copies out a piece of the row taken last. It may be called for the columns in any order and more
// than once, since the cursor is put back for the next SB_get_row. blob->data must be null or come
// from malloc, as it may be reallocated here.
int SB_get_blob(STREAM_BUFFER* sb, ROW_POINTERS* row, int16_t column, BLOB_DATA* blob) {
  if (sb == nullptr || !row_ok(row) || blob == nullptr || column < 0 || column >= row->column_count)
    return vak::VK_INVALID_PARAM_VALUE;
  if (sb->type != SB_READ_BUFFER) return vak::VK_WRONG_BUFFER_DIRECTION;
  const auto c = static_cast<size_t>(column);
  if (row->indicators[c] == VK_IND_NULL) return vak::VK_NULL_BLOB;
  if (row->columns[c].type != VK_BLOB) return vak::VK_WRONG_COLUMN_TYPE;
  if (sb->out_of_band || c >= sb->blob_offsets.size() || sb->blob_offsets[c] < 0) {
    blob->size = 0;
    return vak::VK_BLOB_NOT_IN_BUFFER;
  }
  // The piece was checked against the data when its row was taken.
  const size_t here = sb->cursor;
  sb->cursor = static_cast<size_t>(sb->blob_offsets[c]);
  Reader r(*sb);
  int32_t length = 0;
  if (!r.i32(&length) || length < 0 || static_cast<size_t>(length) > r.left()) {
    sb->cursor = here;
    return vak::VK_NET_FAILURE;
  }
  if (blob->data == nullptr || blob->size < length) {
    // At least 1 byte is asked for, since realloc with size 0 may return null, which would look
    // like a lack of memory. On failure the caller's old area remains valid.
    auto* area = static_cast<char*>(std::realloc(blob->data, length > 0 ? static_cast<size_t>(length) : 1));
    if (area == nullptr) {
      sb->cursor = here;
      return vak::VK_NO_MEMORY;
    }
    blob->data = area;
  }
  if (length > 0) std::memcpy(blob->data, sb->block + sb->cursor, static_cast<size_t>(length));
  blob->size = length;
  sb->cursor = here;
  // The last row's blob was cut off by the end of the buffer. The part present has been copied and
  // blob->size gives its length, but the code tells the caller that more is to come.
  if (sb->object_count == 0 && column == sb->partial_blob_column) return vak::VK_BLOB_NOT_IN_BUFFER;
  return 0;
}

// Sends the status first and, when it is 0, the counts and flags followed by the used part of the
// block. SB_receive_buffer reads the same fields in the same order, so the two must change
// together.
int SB_send_buffer(CHANL_IO* ch, STREAM_BUFFER* sb) {
  if (ch == nullptr || sb == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (sb->type != SB_WRITE_BUFFER) return vak::VK_WRONG_BUFFER_DIRECTION;
  if (sb->block) close_piece(*sb);  // never send an open piece without its length
  if (CH_write_long(ch, sb->status) != 0) return vak::VK_NET_FAILURE;
  if (sb->status == 0) {
    if (CH_write_long(ch, sb->bytes_used) != 0 || CH_write_long(ch, sb->object_count) != 0 ||
        CH_write_short(ch, sb->partial_blob_column) != 0 || CH_write_long(ch, sb->last) != 0 ||
        CH_write_long(ch, sb->out_of_band) != 0)
      return vak::VK_NET_FAILURE;
    // The receiver applies the same test before it reads the block. If they differed, one side
    // would wait for or leave behind bytes the other does not expect.
    if (sb->out_of_band != 1 && sb->bytes_used > 0 &&
        CH_write_block(ch, sb->block, static_cast<size_t>(sb->bytes_used)) != 0)
      return vak::VK_NET_FAILURE;
  }
  return CH_flush(ch) == 0 ? 0 : vak::VK_NET_FAILURE;
}

// Replaces the contents of the buffer with the next one from the channel. Rows not yet taken are
// dropped by the reset, so drain the buffer first.
int SB_receive_buffer(CHANL_IO* ch, STREAM_BUFFER* sb) {
  if (ch == nullptr || sb == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (sb->type != SB_READ_BUFFER) return vak::VK_WRONG_BUFFER_DIRECTION;
  SB_reset(sb);
  if (const int rc = make_block(*sb); rc != 0) return rc;
  if (CH_read_long(ch, &sb->status) != 0) return vak::VK_NET_FAILURE;
  if (sb->status != 0) return sb->status;
  if (CH_read_long(ch, &sb->bytes_used) != 0 || CH_read_long(ch, &sb->object_count) != 0 ||
      CH_read_short(ch, &sb->partial_blob_column) != 0 || CH_read_long(ch, &sb->last) != 0 ||
      CH_read_long(ch, &sb->out_of_band) != 0)
    return vak::VK_NET_FAILURE;
  // The announced block must fit ours; anything else leaves the channel out
  // of step and is a transfer failure.
  if (sb->bytes_used < 0 || sb->bytes_used > sb->block_size || sb->object_count < 0 ||
      sb->partial_blob_column < -1) {
    // Kept for the message, because the reset clears it. The reset also stops a later SB_get_row
    // from acting on the refused counts.
    const int32_t announced = sb->bytes_used;
    SB_reset(sb);
    VKS_message(vak::MsgLevel::kError, "SB_receive_buffer: announced block of %ld bytes refused\n",
                static_cast<long>(announced));
    return vak::VK_NET_FAILURE;
  }
  if (sb->out_of_band != 1 && sb->bytes_used > 0) {
    if (CH_read_block(ch, sb->block, static_cast<size_t>(sb->bytes_used)) != 0) {
      SB_reset(sb);
      return vak::VK_NET_FAILURE;
    }
    sb->end_mark = static_cast<size_t>(sb->bytes_used);
  }
  // Reopened over exactly the bytes received, which replaces the 0-byte stream from the reset and
  // bounds the XDR reads by the data.
  if (xdr_enc(*sb)) open_stream(*sb, sb->end_mark, XDR_DECODE);
  return 0;
}
