// Coordinate references beside an adapter's rows, and the coordinate
// systems of transmitted references.
#include "protocol/coordref_transmission.h"

#include <rpc/xdr.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/channel_records.h"
#include "protocol/native_records.h"
#include "protocol/xdr_memory.h"
#include "protocol/xdr_records.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

// Carries a coordinate reference beside a row: one flags word for each shape column, followed by
// the reference itself when the changed bit is set. SB_put_coordref adds this to a write buffer
// and hands back a mark, with which SB_unput_coordref can take it out again; SB_get_coordref reads
// it at the cursor. The two out-of-band functions exchange the same sequence over a channel. The
// coordinate system travels as description text, so VKS_prepare_coordsys_for_transmission has to
// run before sending, and the reading functions rebuild the system once a changed reference has
// arrived.
bool has_shapes(const ROW_POINTERS& row) {
  for (int16_t i = 0; i < row.column_count; ++i)
    if (row.columns != nullptr && row.columns[i].type == VK_SHAPE) return true;
  return false;
}

// Native images appended to a byte vector.
class VectorPut final : public vak::native::Mover {
 public:
  explicit VectorPut(std::vector<unsigned char>& out) : out_(out) {}
  // Growing the vector may throw bad_alloc, which encode turns into VK_NO_MEMORY, so there is no
  // failure code to return here.
  int put(const void* data, size_t n) override {
    const auto* p = static_cast<const unsigned char*>(data);
    out_.insert(out_.end(), p, p + n);
    return 0;
  }
  int get(void*, size_t) override { return -1; }

 private:
  std::vector<unsigned char>& out_;
};

// Native images taken from the received bytes of a buffer.
class BlockGet final : public vak::native::Mover {
 public:
  BlockGet(const unsigned char* at, size_t left) : at_(at), left_(left) {}
  int put(const void*, size_t) override { return -1; }
  int get(void* dest, size_t n) override {
    // A request larger than what is left is refused before anything is copied, so position and
    // count stay as they were.
    if (n > left_) return -1;
    if (n != 0) std::memcpy(dest, at_, n);
    at_ += n;
    left_ -= n;
    used_ += n;
    return 0;
  }
  size_t used() const { return used_; }

 private:
  const unsigned char* at_;
  size_t left_;
  size_t used_ = 0;
};

// The values of one row in the buffer's encoding.
int encode(const ROW_POINTERS& row, int32_t flags, const FgCoordRef* ref, int32_t encoding,
           std::vector<unsigned char>* out) {
  // The reference is needed only when the changed bit is set; without it the flags word goes alone
  // and ref may be null.
  const bool changed = (flags & VK_FEATURE_COORDREF_CHANGED) != 0;
  if (changed && ref == nullptr) return vak::VK_INVALID_POINTER;
  try {
    // A row with two shape columns gets two full records, since the reading side also takes one
    // per shape column.
    for (int16_t i = 0; i < row.column_count; ++i) {
      if (row.columns[i].type != VK_SHAPE) continue;
      if (encoding == SB_XDR_ENCODING) {
        // The record's fixed part is a few hundred bytes; its text follows.
        const size_t text = ref != nullptr && ref->description != nullptr ? std::strlen(ref->description) : 0;
        // The XDR memory stream cannot grow, so the room is set beforehand; a record that does not
        // fit makes the XDR step fail and ends in VK_NET_FAILURE.
        std::vector<unsigned char> part(1024 + text);
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char*>(part.data()), static_cast<u_int>(part.size()), XDR_ENCODE);
        bool ok = XDRMEM_write_long(&x, flags) == 0;
        // XDR routines serve both directions and so take a non-const pointer; this stream encodes.
        if (ok && changed) ok = xdr_COORDREF(&x, const_cast<FgCoordRef*>(ref)) != 0;
        // The position has to be taken before the stream is destroyed; it tells how much of the
        // oversized part is real data.
        const u_int used = xdr_getpos(&x);
        xdr_destroy(&x);
        if (!ok) return vak::VK_NET_FAILURE;
        out->insert(out->end(), part.begin(), part.begin() + used);
      } else {
        VectorPut m(*out);
        const auto f = static_cast<uint32_t>(flags);
        // Lowest byte first whatever the host: flags 0x0102 become 02 01 00 00, which
        // SB_get_coordref puts together again.
        const unsigned char le[4] = {static_cast<unsigned char>(f), static_cast<unsigned char>(f >> 8),
                                     static_cast<unsigned char>(f >> 16),
                                     static_cast<unsigned char>(f >> 24)};
        m.put(le, 4);
        if (changed && vak::native::write_coordref(m, *ref, false) != 0) return vak::VK_NET_FAILURE;
      }
    }
  } catch (const std::bad_alloc&) {
    return vak::VK_NO_MEMORY;
  }
  return 0;
}

// Before a reference is read over an older one: the old text goes, since
// a reference sent without one leaves the text as it was in XDR.
void text_forget(FgCoordRef* ref) { FgsCoordRefSetDescriptionText(ref, nullptr); }

}  // namespace

// Puts the text form of the coordinate system into the description, which is what the receiver
// rebuilds from. A reference without a system succeeds and keeps whatever description it has.
int VKS_prepare_coordsys_for_transmission(FgCoordRef* ref) {
  if (ref == nullptr) return vak::VK_INVALID_POINTER;
  if (ref->coordsys == nullptr) return 0;
  std::string text;
  if (const int rc = vak::geometry::coordRefDescription(ref, text); rc != 0)
    return VKS_map_shape_error_to_vak(rc);
  if (const int rc = FgsCoordRefSetDescriptionText(ref, text.c_str()); rc != 0)
    return VKS_map_shape_error_to_vak(rc);
  return 0;
}

int VKS_rebuild_transmitted_coordsys(FgCoordRef* ref) {
  if (ref == nullptr) return vak::VK_INVALID_POINTER;
  // No text: the reference has no system, whatever it held before.
  if (ref->description == nullptr || ref->description[0] == '\0')
    return VKS_map_shape_error_to_vak(FgCoordRefSetByDescription(ref, "UNKNOWN"));
  // The text stays: the reference is sent on as it came.
  const std::string text = ref->description;
  // The argument is a local copy, so it does not point into the reference that the call is
  // changing.
  if (const int rc = FgCoordRefSetByDescription(ref, text.c_str()); rc != 0)
    return VKS_map_shape_error_to_vak(rc);
  return 0;
}

// Appends the reference records for the row to the write buffer. The mark is the fill level before
// them and is set even when the row has no shape column, so passing it to SB_unput_coordref is
// then harmless.
int SB_put_coordref(const ROW_POINTERS* row, int32_t flags, const FgCoordRef* ref, int32_t* mark,
                    STREAM_BUFFER* sb) {
  if (row == nullptr || sb == nullptr || mark == nullptr) return vak::VK_INVALID_POINTER;
  if (sb->type != SB_WRITE_BUFFER || sb->blob_length_pos >= 0) return vak::VK_INVALID_PARAM_VALUE;
  *mark = sb->bytes_used;
  if (!has_shapes(*row)) return 0;
  std::vector<unsigned char> bytes;
  // Encoding goes to a separate vector first, so the full size is known before the block is
  // touched and a failure leaves no partial record in it.
  if (const int rc = encode(*row, flags, ref, sb->encoding, &bytes); rc != 0) return rc;
  if (sb->block == nullptr) {
    // The buffer makes its block on its first row; an empty put makes it.
    ROW_POINTERS none{};
    const int rc = SB_put_row(&none, 0, sb);
    if (rc != 0) return rc;
    SB_reset(sb);
  }
  // With a block of 4096 bytes and 4000 used, 96 are left, so a record of 100 does not fit. If the
  // buffer already holds rows the answer is VK_BUFFER_FULL; if it holds none, the row is marked
  // out of band.
  const size_t room = static_cast<size_t>(sb->block_size) - static_cast<size_t>(sb->bytes_used);
  if (bytes.size() > room) {
    if (sb->object_count > 0) return vak::VK_BUFFER_FULL;
    sb->out_of_band = 1;
    return vak::VK_ROW_OUT_OF_BAND;
  }
  std::memcpy(sb->block + sb->bytes_used, bytes.data(), bytes.size());
  sb->bytes_used += static_cast<int32_t>(bytes.size());
  // The cursor and end mark follow bytes_used, here and in SB_unput_coordref; the three must move
  // together.
  sb->cursor = sb->end_mark = static_cast<size_t>(sb->bytes_used);
  return 0;
}

// Drops everything written after the mark by moving the fill level back. A mark above the current
// level is ignored, as it would count bytes that were not written. The object count is not
// touched.
void SB_unput_coordref(STREAM_BUFFER* sb, int32_t mark) {
  if (sb == nullptr || mark < 0 || mark > sb->bytes_used) return;
  sb->bytes_used = mark;
  sb->cursor = sb->end_mark = static_cast<size_t>(mark);
}

// Reads one record per shape column and advances the cursor past them. With no row to come or no
// shape column it returns 0 and leaves flags and ref unchanged, so the caller has to give them
// starting values.
int SB_get_coordref(STREAM_BUFFER* sb, const ROW_POINTERS* row, int32_t* flags, FgCoordRef* ref) {
  if (sb == nullptr || row == nullptr || flags == nullptr || ref == nullptr) return vak::VK_INVALID_POINTER;
  if (sb->type != SB_READ_BUFFER) return vak::VK_INVALID_PARAM_VALUE;
  // No row to come: SB_get_row tells the caller why.
  if (sb->out_of_band != 0 || sb->object_count <= 0 || sb->block == nullptr) return 0;
  bool changed = false;
  for (int16_t i = 0; i < row->column_count; ++i) {
    if (row->columns[i].type != VK_SHAPE) continue;
    // Without this check the unsigned subtraction below would wrap to a huge length.
    if (sb->cursor > sb->end_mark) return vak::VK_NET_FAILURE;
    int32_t f = 0;
    if (sb->encoding == SB_XDR_ENCODING) {
      // The XDR stream keeps its own position, so it is set from the cursor before reading and the
      // cursor is set from it afterwards.
      xdr_setpos(&sb->xdr, static_cast<u_int>(sb->cursor));
      if (XDRMEM_read_long(&sb->xdr, &f) != 0) return vak::VK_NET_FAILURE;
      if ((f & VK_FEATURE_COORDREF_CHANGED) != 0) {
        text_forget(ref);
        if (xdr_COORDREF(&sb->xdr, ref) == 0) return vak::VK_NET_FAILURE;
      }
      const size_t at = xdr_getpos(&sb->xdr);
      // A position past the end mark means the record ran beyond the received data, even if the
      // stream itself allowed it.
      if (at > sb->end_mark) return vak::VK_NET_FAILURE;
      sb->cursor = at;
    } else {
      BlockGet m(sb->block + sb->cursor, sb->end_mark - sb->cursor);
      unsigned char le[4];
      if (m.get(le, 4) != 0) return vak::VK_NET_FAILURE;
      // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
      // overflow a signed int.
      f = static_cast<int32_t>(uint32_t{le[0]} | uint32_t{le[1]} << 8 | uint32_t{le[2]} << 16 |
                               uint32_t{le[3]} << 24);
      if ((f & VK_FEATURE_COORDREF_CHANGED) != 0 && vak::native::read_coordref(m, *ref, false) != 0)
        return vak::VK_NET_FAILURE;
      // The cursor moves only after the whole record was read.
      sb->cursor += m.used();
    }
    *flags = f;
    // The flags word of the last shape column is the one the caller gets, while this remembers a
    // change seen in an earlier column, so the system is still rebuilt.
    changed = changed || (f & VK_FEATURE_COORDREF_CHANGED) != 0;
  }
  return changed ? VKS_rebuild_transmitted_coordsys(ref) : 0;
}

// Sends the records over the channel in the order VKS_read_out_of_band_coordref takes them: flags,
// then the reference if changed. Both ends walk the column types, so they must describe the row
// alike.
int VKS_write_out_of_band_coordref(CHANL_IO* ch, const ROW_POINTERS* row, int32_t flags,
                                   const FgCoordRef* ref) {
  if (ch == nullptr || row == nullptr) return vak::VK_INVALID_POINTER;
  for (int16_t i = 0; i < row->column_count; ++i) {
    if (row->columns[i].type != VK_SHAPE) continue;
    if (CH_write_long(ch, flags) != 0) return vak::VK_NET_FAILURE;
    // A null reference is an error only when the changed bit promises one.
    if ((flags & VK_FEATURE_COORDREF_CHANGED) != 0 && (ref == nullptr || CH_write_coordref(ch, ref) != 0))
      return vak::VK_NET_FAILURE;
  }
  return 0;
}

int VKS_read_out_of_band_coordref(CHANL_IO* ch, const ROW_POINTERS* row, int32_t* flags, FgCoordRef* ref) {
  if (ch == nullptr || row == nullptr || flags == nullptr || ref == nullptr) return vak::VK_INVALID_POINTER;
  bool changed = false;
  for (int16_t i = 0; i < row->column_count; ++i) {
    if (row->columns[i].type != VK_SHAPE) continue;
    int32_t f = 0;
    if (CH_read_long(ch, &f) != 0) return vak::VK_NET_FAILURE;
    if ((f & VK_FEATURE_COORDREF_CHANGED) != 0) {
      text_forget(ref);
      if (CH_read_coordref(ch, ref) != 0) return vak::VK_NET_FAILURE;
    }
    *flags = f;
    changed = changed || (f & VK_FEATURE_COORDREF_CHANGED) != 0;
  }
  // The rebuild waits until the last record is in, so it runs once however many columns carried a
  // change.
  return changed ? VKS_rebuild_transmitted_coordsys(ref) : 0;
}
