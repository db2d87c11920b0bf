// The native record codec over a byte mover: images from the layout tables,
// then what each record points to. See native_records.h for the wire order
// and the rules a reader applies to what it receives.
#include "protocol/native_records.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "protocol/compressed_feature.h"
#include "protocol/native_codec.h"
#include "protocol/record_layouts.h"
#include "protocol/varlong.h"
#include "record_alloc.h"
#include "state_lineage.h"
#include "svrsys/message.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace vak::native {

namespace rec = vak::records;

namespace {

// The largest image of any record (LOGFILE).
constexpr size_t kMaxImage = 1048;

// Arrays that a reader allocates are read in pieces of this many bytes, so
// that memory grows with what really arrives, not with an announced count.
constexpr size_t kPiece = 64 * 1024;

// Encodes r into a stack buffer and hands it to the mover in one put. A nonzero `bytes` sends that
// many bytes from the start of the image instead of the whole layout, which write_filter_array
// needs for an old socket. No layout may be larger than kMaxImage, or the encoder would run past
// the buffer.
template <class R>
int put_image(Mover& m, const rec::Layout<R>& layout, const R& r, size_t bytes = 0) {
  uint8_t image[kMaxImage];
  rec::encode(layout, r, image);
  return m.put(image, bytes != 0 ? bytes : layout.size) == 0 ? 0 : -1;
}

// Reads an image into `raw` (layout.size bytes) and decodes it into r.
template <class R>
int get_image(Mover& m, const rec::Layout<R>& layout, R& r, uint8_t* raw = nullptr) {
  uint8_t image[kMaxImage];
  // Callers that need just the decoded record use the local buffer. read_shape and
  // read_rastercolumn pass their own, because they look again at words of the image that say what
  // follows it.
  uint8_t* p = raw != nullptr ? raw : image;
  // The record is decoded after its whole image has arrived, so a failed get leaves r as it was.
  if (m.get(p, layout.size) != 0) return -1;
  rec::decode(layout, p, r);
  return 0;
}

// Reads n int32 values into `out`, a piece at a time.
int read_int32s(Mover& m, size_t n, std::vector<int32_t>& out) {
  // The stack buffer holds 1024 values, so 2500 values arrive as 1024, 1024 and 452. Growing the
  // vector as they come means that a large announced count with little data behind it costs little
  // memory. After a failure `out` holds just the leading part, which the callers throw away.
  out.clear();
  uint8_t buf[4096];
  try {
    while (out.size() < n) {
      size_t k = std::min(n - out.size(), sizeof buf / 4);
      if (m.get(buf, k * 4) != 0) return -1;
      for (size_t j = 0; j < k; ++j) out.push_back(static_cast<int32_t>(load_le32(buf + 4 * j)));
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory has its own code, while -1 stands for a failed mover. Callers pass the
    // two on separately.
    return vak::VK_NO_MEMORY;
  }
  return 0;
}

// Reads n raw bytes into `out`, a piece at a time.
int read_bytes(Mover& m, size_t n, std::vector<uint8_t>& out) {
  out.clear();
  try {
    while (out.size() < n) {
      size_t at = out.size();
      size_t k = std::min(n - at, kPiece);
      // The vector grows by one piece before each get: 150000 bytes arrive as 65536, 65536 and
      // 18928. If the get fails, the tail just added has no received data in it, so the vector
      // counts only after a return of 0.
      out.resize(at + k);
      if (m.get(out.data() + at, k) != 0) return -1;
    }
  } catch (const std::bad_alloc&) {
    return vak::VK_NO_MEMORY;
  }
  return 0;
}

// Reads bytes and drops them through a fixed buffer, so that the next read starts at the right
// place. It serves data that was sent but has no home here: Z or M values without an array in
// read_shape, and the body of a refused feature.
int skip_bytes(Mover& m, size_t n) {
  uint8_t buf[4096];
  while (n > 0) {
    size_t k = std::min(n, sizeof buf);
    if (m.get(buf, k) != 0) return -1;
    n -= k;
  }
  return 0;
}

using vak::record_alloc::malloc_copy;

// A text of a fixed field as a string of at most n - 1 characters, so the
// peer's slot of n bytes always holds it.
int write_field_text(Mover& m, const char* field, size_t n) {
  char copy[kPropertyValueSlot];
  // The search stops one byte short of the field and of the copy, so a field without a NUL is not
  // read past its end and the terminator has room. A text that fills all n bytes loses its last
  // character. n must be at least 1, since 0 would wrap around in the subtraction.
  size_t len = strnlen(field, std::min(n, sizeof copy) - 1);
  std::memcpy(copy, field, len);
  copy[len] = '\0';
  return write_string(m, copy);
}

// One block of `count` pointers followed by `count` slots of `slot` bytes,
// each pointer at its slot, as the allocating readers hand out.
char** make_slot_block(size_t count, size_t slot) {
  // With 8-byte pointers, 3 slots of 32 bytes make a block of 24 + 96 = 120 bytes, and array[1]
  // points at offset 24 + 32 = 56. Since pointers and slots share one allocation, a single free of
  // the array releases both, and no slot may be freed by itself. The zeroed block makes each slot
  // start as an empty string.
  const size_t pointers = count * sizeof(char*);
  auto* block = static_cast<char*>(std::calloc(1, pointers + count * slot));
  if (block == nullptr) return nullptr;
  auto** array = reinterpret_cast<char**>(block);
  for (size_t i = 0; i < count; ++i) array[i] = block + pointers + i * slot;
  return array;
}

// Turns the shape library's error into one of this code's own result codes, so that callers can
// return it unchanged beside the mover's -1.
int create_coordref(FgCoordRef** out) {
  int rc = FgCoordRefCreate(out);
  return rc == FG_SUCCESS ? 0 : VKS_map_shape_error_to_vak(rc);
}

// --- lists of plain images --------------------------------------------------

template <class R, class W>
int write_list(Mover& m, const R* a, int32_t count, W&& write_one) {
  // The pointer is checked before the count goes out, so a bad argument sends nothing and the
  // channel stays usable.
  if (count > 0 && a == nullptr) return VK_INVALID_POINTER;
  // A negative count is sent as it stands with no record behind it, and read_list_count turns it
  // into an empty list on the other side.
  if (write_long(m, count) != 0) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (int rc = write_one(a[i]); rc != 0) return rc;
  return 0;
}

// Reads the count of a list and checks it against the caller's room.
// Stores 0 for a count of 0 or less and for a refused count.
int read_list_count(Mover& m, const void* a, int32_t* count, size_t room, const char* op, int32_t* n) {
  *count = 0;
  if (read_long(m, n) != 0) return -1;
  // An empty list is accepted before the room and the pointer are looked at, so a caller may pass
  // a null array when nothing comes.
  if (*n <= 0) {
    *n = 0;
    return 0;
  }
  // The count is known to be positive here, so the cast to size_t cannot turn a negative number
  // into a huge one. The records behind a refused count stay unread in the channel.
  if (static_cast<size_t>(*n) > room || a == nullptr) return refuse(op, *n, room);
  *count = *n;
  return 0;
}

// Reads a count and then that many records into the caller's array through read_one, which reads
// one record with whatever belongs to it. The count is stored before the records are read, so a
// caller may rely on it only after a return of 0; after a failure just the leading elements have
// been filled.
template <class R, class Rd>
int read_list(Mover& m, R* a, int32_t* count, size_t room, const char* op, Rd&& read_one) {
  int32_t n;
  if (int rc = read_list_count(m, a, count, room, op, &n); rc != 0) return rc;
  for (int32_t i = 0; i < n; ++i)
    if (int rc = read_one(a[i]); rc != 0) return rc;
  return 0;
}

// --- counted (int16) arrays that the reader allocates -------------------------

// Reads the int16 count; gives 0 and a null array for a count of 0 or less.
template <class T>
int read_array_count(Mover& m, int16_t* count, T** out, int16_t* n) {
  *out = nullptr;
  *count = 0;
  // Both results are cleared before the first read, and the callers store the real count last, so
  // a failure while the elements are being read hands out a null array and 0. An int16 allows at
  // most 32767 elements, which bounds what the callers size from it.
  if (read_short(m, n) != 0) return -1;
  if (*n < 0) *n = 0;
  return 0;
}

// --- state lineages -------------------------------------------------------------

using vak::lineage::lineage_consistent;
using vak::lineage::lineage_size;

// Checks each lineage size before anything is sent: it must not be negative and must fit the int32
// that goes in front of the bytes. write_lineages casts the same size without a check and depends
// on this having run.
int check_states(const STATE* a, int32_t count) {
  if (count > 0 && a == nullptr) return VK_INVALID_POINTER;
  for (int32_t i = 0; i < count; ++i)
    if (lineage_size(a[i]) < 0 || lineage_size(a[i]) > INT32_MAX) return VK_INVALID_PARAM_VALUE;
  return 0;
}

// Sends each lineage as an int32 byte count followed by the bytes. A state without a lineage sends
// just the 0, so the reader finds one count per state in any case.
int write_lineages(Mover& m, const STATE* a, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t size = static_cast<int32_t>(lineage_size(a[i]));
    if (write_long(m, size) != 0) return -1;
    if (size > 0 && m.put(a[i].lineage, static_cast<size_t>(size)) != 0) return -1;
  }
  return 0;
}

// Reads the lineages of states [0, count); on failure frees every buffer read
// here and leaves the pointers null.
int read_lineages(Mover& m, STATE* a, int32_t count) {
  // The pointers are cleared up front because the failure path below frees the lineage of each
  // state in the range, including those not reached yet. The old pointers are overwritten, not
  // freed, so a caller that reuses its records has to release their lineages first.
  for (int32_t i = 0; i < count; ++i) a[i].lineage = nullptr;
  int rc = 0;
  std::vector<uint8_t> buf;
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    int32_t size;
    if (read_long(m, &size) != 0) {
      rc = -1;
    } else if (size < 0) {
      // A negative size would become an enormous size_t, so it is refused before the cast.
      rc = refuse("CH_read_state", size, 0);
    } else if (size > 0) {
      rc = read_bytes(m, static_cast<size_t>(size), buf);
      // The received bytes must agree with the lengths that came earlier in this state's image.
      // Otherwise code that walks the lineage by those lengths could leave the buffer, so the
      // whole read fails.
      if (rc == 0 && !lineage_consistent(buf, a[i].lineage_length)) {
        VKS_message(vak::MsgLevel::kError, "CH_read_state: lineage of state %d contradicts its lengths\n",
                    a[i].state_id);
        rc = -1;
      }
      bool ok;
      if (rc == 0) {
        // The vector's bytes move into a malloc block because CH_free_state_lineage releases them
        // with free.
        a[i].lineage = malloc_copy(buf, ok);
        if (!ok) rc = vak::VK_NO_MEMORY;
      }
    }
  }
  if (rc != 0) {
    // States that failed or were never reached hold null here, and freeing null does nothing, so
    // the loop needs no record of how far the reading came.
    for (int32_t i = 0; i < count; ++i) CH_free_state_lineage(&a[i]);
  }
  return rc;
}

// --- locator properties ---------------------------------------------------------

int check_locators(const LOCATOR* a, int32_t count) {
  // A positive property count promises two arrays, and write_properties follows both without
  // looking, so this has to run before the first byte is sent.
  if (count > 0 && a == nullptr) return VK_INVALID_POINTER;
  for (int32_t i = 0; i < count; ++i)
    if (a[i].property_count > 0 && (a[i].property_names == nullptr || a[i].property_values == nullptr))
      return VK_INVALID_POINTER;
  return 0;
}

// Sends name and value in turn for each property. The count is not repeated here, because the
// reader takes it from the locator image that went before.
int write_properties(Mover& m, const LOCATOR& r) {
  for (int32_t p = 0; p < r.property_count; ++p) {
    if (write_string(m, r.property_names[p]) != 0) return -1;
    if (write_string(m, r.property_values[p]) != 0) return -1;
  }
  return 0;
}

// Takes property_count from the image already decoded into r and reads that many pairs of name and
// value. Both pointers are cleared first and set at the very end, so a failure leaves them null.
// Arrays that r held before are overwritten, not freed.
int read_properties(Mover& m, LOCATOR& r) {
  r.property_names = nullptr;
  r.property_values = nullptr;
  if (r.property_count <= 0) return 0;
  const size_t count = static_cast<size_t>(r.property_count);
  std::vector<std::array<char, kPropertyNameSlot>> names;
  std::vector<std::array<char, kPropertyValueSlot>> values;
  try {
    // The count is the peer's word, so the slots are added one pair at a time as the strings
    // arrive. Only when all of them are here are the two blocks made at full size.
    for (size_t p = 0; p < count; ++p) {
      names.emplace_back();
      values.emplace_back();
      if (read_string(m, names.back().data(), kPropertyNameSlot) != 0) return -1;
      if (read_string(m, values.back().data(), kPropertyValueSlot) != 0) return -1;
    }
  } catch (const std::bad_alloc&) {
    return vak::VK_NO_MEMORY;
  }
  char** n = make_slot_block(count, kPropertyNameSlot);
  char** v = make_slot_block(count, kPropertyValueSlot);
  // One block may exist while the other is missing. Freeing both covers either case, since free
  // accepts null.
  if (n == nullptr || v == nullptr) {
    std::free(n);
    std::free(v);
    return vak::VK_NO_MEMORY;
  }
  for (size_t p = 0; p < count; ++p) {
    std::memcpy(n[p], names[p].data(), kPropertyNameSlot);
    std::memcpy(v[p], values[p].data(), kPropertyValueSlot);
  }
  r.property_names = n;
  r.property_values = v;
  return 0;
}

// Clears the pointers of the whole range first, so that a failure leaves no old pointer in the
// locators behind it. If locator 2 of 5 fails, read_properties has left its pointers null, and
// only 0 and 1 have anything to release.
int read_all_properties(Mover& m, LOCATOR* a, int32_t count) {
  for (int32_t i = 0; i < count; ++i) a[i].property_names = a[i].property_values = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (int rc = read_properties(m, a[i]); rc != 0) {
      for (int32_t j = 0; j < i; ++j) CH_free_locator_properties(&a[j]);
      return rc;
    }
  }
  return 0;
}

// --- coordinate references behind records ----------------------------------------

// The receiver's own coordinate reference, made when it has none.
int own_coordref(FgCoordRef*& slot) { return slot != nullptr ? 0 : create_coordref(&slot); }

}  // namespace

// --- coordinate reference ------------------------------------------------------

int write_coordref(Mover& m, const FgCoordRef& r, bool old) {
  // The fixed part goes first, in the layout the peer knows, and the description follows as a
  // string of variable length. read_coordref takes them in the same order.
  if (put_image(m, old ? rec::kCoordRefOld : rec::kCoordRef, r) != 0) return -1;
  return write_dynamic_string(m, r.description);
}

int read_coordref(Mover& m, FgCoordRef& r, bool old) {
  // The old description belongs to the record and must come from malloc or be null. It is cleared
  // at once, so a failure further down leaves no pointer to freed memory.
  std::free(r.description);
  r.description = nullptr;
  if (get_image(m, old ? rec::kCoordRefOld : rec::kCoordRef, r) != 0) return -1;
  // With the old layout srid is set here instead of taken from the peer, so a reused record does
  // not keep the value of an earlier read.
  if (old) r.srid = 0;
  char* text = nullptr;
  int rc = read_dynamic_string(m, &text);
  // A failure to get the text, whether from the mover or for lack of memory, is reported as -1.
  // read_construct, in contrast, keeps the two apart.
  if (rc != 0) return -1;
  r.description = text;
  return 0;
}

// --- shape ------------------------------------------------------------------------

int write_shape(Mover& m, const FgShape& s) {
  // A shape that claims more points than its array holds is turned away before a byte is sent. A
  // shape with no points needs no array at all.
  const int32_t n = s.num_points;
  if (n < 0 || (n > 0 && (s.points == nullptr || s.capacity < n))) return VK_SHAPE_INTEGRITY_ERROR;
  auto fail = [](const char* what) {
    VKS_message(vak::MsgLevel::kError, "%s: errno = %d\n", what, errno);
    return -1;
  };
  // Each step reports under its own name together with errno, so fail has to be called right after
  // the write that failed, before another call can change errno.
  if (put_image(m, rec::kShape, s) != 0) return fail("WRITE FEAT");
  // No coordinate, Z or M array follows a shape without points, even if its zvals or mvals are
  // set. read_shape stops at the same place.
  if (n == 0) return 0;
  // The coordinates travel interleaved: 3 points become the 6 values x0, y0, x1, y1, x2, y2. The Z
  // values and then the M values follow as whole arrays of n values each.
  std::vector<int32_t> xy(2 * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    xy[2 * static_cast<size_t>(i)] = s.points[i].x;
    xy[2 * static_cast<size_t>(i) + 1] = s.points[i].y;
  }
  if (write_long_array(m, xy.data(), xy.size()) != 0) return fail("WRITE XY PTS");
  if (s.zvals != nullptr && write_long_array(m, s.zvals, static_cast<size_t>(n)) != 0)
    return fail("WRITE Z PTS");
  if (s.mvals != nullptr && write_long_array(m, s.mvals, static_cast<size_t>(n)) != 0)
    return fail("WRITE M VALS");
  return 0;
}

int read_shape(Mover& m, FgShape& s, bool allocate) {
  // Decoding the image overwrites the flags, so the receiver's own are kept aside to restore its
  // read-only bit afterwards.
  const int16_t own_flags = s.flags;
  uint8_t image[96];
  if (get_image(m, rec::kShape, s, image) != 0) return -1;
  // A peer cannot make a received shape trusted or read-only here: both are
  // facts about this process's own copy.
  s.flags = static_cast<int16_t>((s.flags & ~(FG_FLAG_TRUSTED | FG_FLAG_READ_ONLY)) |
                                 (own_flags & FG_FLAG_READ_ONLY));
  // These two words of the raw image tell whether Z and M arrays follow the coordinates. They are
  // read from the image and not from s, whose zvals and mvals are the receiver's own pointers.
  const bool z_follow = load_le32(image + 76) != 0;
  const bool m_follow = load_le32(image + 80) != 0;
  const int32_t n = s.num_points;
  if (n < 0) return refuse("CH_readf", n, 0);
  // With no points nothing follows the image, and the receiver's arrays and capacity stay as they
  // are, also when `allocate` is set.
  if (n == 0) return 0;
  const size_t count = static_cast<size_t>(n);

  if (allocate) {
    // The data is gathered in vectors that grow with what arrives, and the final arrays are made
    // only once everything has been received. A false announcement of many points therefore fails
    // on the channel before a large block is requested.
    std::vector<int32_t> xy, z, mv;
    int rc = read_int32s(m, 2 * count, xy);
    if (rc == 0 && z_follow) rc = read_int32s(m, count, z);
    if (rc == 0 && m_follow) rc = read_int32s(m, count, mv);
    POINT* points = nullptr;
    bool ok = true, ok_z = true, ok_m = true;
    int32_t* zvals = nullptr;
    int32_t* mvals = nullptr;
    if (rc == 0) {
      points = static_cast<POINT*>(std::malloc(count * sizeof(POINT)));
      // Success is judged by the flags and not by the pointers, because z or mv is empty when the
      // peer sent no such array.
      zvals = malloc_copy(z, ok_z);
      mvals = malloc_copy(mv, ok_m);
      ok = points != nullptr && ok_z && ok_m;
      if (!ok) rc = vak::VK_NO_MEMORY;
    }
    // Old arrays are the shape's own; they go in every case.
    std::free(s.points);
    std::free(s.zvals);
    std::free(s.mvals);
    s.points = nullptr;
    s.zvals = nullptr;
    s.mvals = nullptr;
    s.capacity = 0;
    // The old arrays are already gone, so a failure leaves an empty shape, with no points, no
    // arrays and a capacity of 0, instead of a point count without data behind it.
    if (rc != 0) {
      std::free(points);
      std::free(zvals);
      std::free(mvals);
      s.num_points = 0;
      return rc;
    }
    for (size_t i = 0; i < count; ++i) points[i] = POINT{xy[2 * i], xy[2 * i + 1]};
    s.points = points;
    s.zvals = zvals;
    s.mvals = mvals;
    // The new arrays hold exactly n points, so that is the capacity a later read or write_shape
    // may count on.
    s.capacity = n;
    return 0;
  }

  // Into the receiver's own arrays, which must hold the points.
  if (s.points == nullptr || s.capacity < n)
    return refuse("CH_readf", n, s.points == nullptr ? 0 : s.capacity);
  // One buffer takes 512 points of 8 bytes, so 1000 points arrive as 512 and 488. Loading each
  // value from little-endian bytes keeps the result independent of the host's byte order.
  uint8_t buf[4096];
  for (size_t i = 0; i < count;) {
    size_t k = std::min(count - i, sizeof buf / 8);
    if (m.get(buf, k * 8) != 0) return -1;
    for (size_t j = 0; j < k; ++j)
      s.points[i + j] = POINT{static_cast<int32_t>(load_le32(buf + 8 * j)),
                              static_cast<int32_t>(load_le32(buf + 8 * j + 4))};
    i += k;
  }
  // Settles one optional array by who has it. Sent and wanted, it is read; sent but with no array
  // here, its 4 * count bytes are skipped so that the next data lines up; not sent but with an
  // array here, the array is zeroed so that no old values pass for new ones. A Z or M array of the
  // receiver must hold as many values as its points.
  auto values = [&](bool follow, int32_t* own) {
    if (follow && own != nullptr) return read_long_array(m, own, count);
    if (follow) return skip_bytes(m, 4 * count);
    if (own != nullptr) std::fill(own, own + count, 0);
    return 0;
  };
  // Z comes before M on the wire, so Z has to be read or skipped first even if only M is wanted.
  if (values(z_follow, s.zvals) != 0) return -1;
  return values(m_follow, s.mvals);
}

int write_pt3d(Mover& m, const POINT3D& p) { return put_image(m, rec::kPoint3D, p); }
int read_pt3d(Mover& m, POINT3D& p) { return get_image(m, rec::kPoint3D, p); }
int write_envp(Mover& m, const ENVELOPE& e) {
  // An envelope has no layout table. Its wire form is these four int32 values in this order, and
  // read_envp assigns them back by position, so both have to change together.
  const int32_t v[4] = {e.minx, e.miny, e.maxx, e.maxy};
  return write_long_array(m, v, 4);
}
int read_envp(Mover& m, ENVELOPE& e) {
  int32_t v[4];
  if (read_long_array(m, v, 4) != 0) return -1;
  e = ENVELOPE{v[0], v[1], v[2], v[3]};
  return 0;
}

// --- layer ------------------------------------------------------------------------

int write_layer(Mover& m, const LAYER& r, bool old) {
  // read_layer expects a coordinate reference behind each layer image, so a layer without one
  // cannot be sent and is turned away before its image goes out.
  if (r.coordref == nullptr) return VK_INVALID_POINTER;
  if (put_image(m, old ? rec::kLayerOld : rec::kLayer, r) != 0) return -1;
  return write_coordref(m, *r.coordref, old);
}

int read_layer(Mover& m, LAYER& r, bool old) {
  if (get_image(m, old ? rec::kLayerOld : rec::kLayer, r) != 0) return -1;
  if (old) {
    // For an old peer these two fields are set to 0 here, so a record that is used again does not
    // keep them from an earlier read.
    r.layer_mask = 0;
    r.base_layer_id = 0;
  }
  // A coordinate reference the receiver already has is filled in place; otherwise a new one is
  // made and hung on the record. It stays there even if the read that follows fails, so the caller
  // releases it with the record.
  if (int rc = own_coordref(r.coordref); rc != 0) return rc;
  return read_coordref(m, *r.coordref, old);
}

int write_layer_list(Mover& m, const LAYER* a, int32_t count, bool old) {
  // The whole list is checked before its count is sent. write_layer makes the same check, but
  // there a bad third layer would stop the list after the count and two layers were already out,
  // with the reader waiting for the rest.
  for (int32_t i = 0; i < count; ++i)
    if (a == nullptr || a[i].coordref == nullptr) return VK_INVALID_POINTER;
  return write_list(m, a, count, [&](const LAYER& r) { return write_layer(m, r, old); });
}

int read_layer_list(Mover& m, LAYER* a, int32_t* count, size_t room, bool old) {
  return read_list(m, a, count, room, "CH_read_layer_list", [&](LAYER& r) { return read_layer(m, r, old); });
}

// --- release ----------------------------------------------------------------------

int write_release(Mover& m, const RELEASE& r) { return put_image(m, rec::kRelease, r); }
int read_release(Mover& m, RELEASE& r, bool old) {
  return get_image(m, old ? rec::kReleaseOld : rec::kRelease, r);
}

// --- SQL construct ------------------------------------------------------------------

int write_construct(Mover& m, const VK_SQL_CONSTRUCT* c) {
  // A null construct is sent as no tables and a null where clause, so the reader needs no special
  // case for it.
  const int32_t n = c != nullptr ? c->num_tables : 0;
  if (n > 0 && c->tables == nullptr) return VK_INVALID_POINTER;
  if (write_long(m, n) != 0) return -1;
  for (int32_t i = 0; i < n; ++i)
    if (write_string(m, c->tables[i]) != 0) return -1;
  // Unlike a string, an empty where clause is 1 byte (its NUL): only a null
  // clause is 0.
  if (c == nullptr || c->where_clause == nullptr) return write_long(m, 0);
  // The length includes the NUL: a clause of 5 characters is announced as 6 bytes, an empty one as
  // 1. The reader can thus tell an empty clause from a missing one.
  const size_t len = std::strlen(c->where_clause) + 1;
  if (len > static_cast<size_t>(INT32_MAX)) return -1;
  if (write_long(m, static_cast<int32_t>(len)) != 0) return -1;
  return m.put(c->where_clause, len) == 0 ? 0 : -1;
}

int read_construct(Mover& m, VK_SQL_CONSTRUCT& c, int32_t max_tables) {
  // The results are cleared without freeing, so a construct used before must go through
  // CH_free_construct first. They are filled in at the very end, and a failure leaves an empty
  // construct.
  c.num_tables = 0;
  c.tables = nullptr;
  c.where_clause = nullptr;
  int32_t n;
  if (read_long(m, &n) != 0) return -1;
  // A count past the caller's room is refused before any slot is made; the
  // names and the where clause behind it stay unread.
  if (const int32_t room = std::clamp(max_tables, 0, kConstructMaxTables); n > room) {
    // refuse is called here just for its report, since this reader answers with its own code. A
    // negative max_tables is clamped to 0, so in that case a count of 1 is already too many.
    refuse("CH_read_construct", n, static_cast<size_t>(room));
    return VK_OUT_OF_SVMEM;
  }
  std::vector<std::array<char, kTableNameSlot>> names;
  try {
    // A negative count passes the check above and makes this loop run zero times. It ends as a
    // construct without tables, because num_tables is later taken from the number of names read.
    for (int32_t i = 0; i < n; ++i) {
      names.emplace_back();
      if (read_string(m, names.back().data(), kTableNameSlot) != 0) return -1;
    }
  } catch (const std::bad_alloc&) {
    return VK_OUT_OF_SVMEM;
  }
  char** tables = nullptr;
  if (!names.empty()) {
    tables = make_slot_block(names.size(), kTableNameSlot);
    if (tables == nullptr) return VK_OUT_OF_SVMEM;
    for (size_t i = 0; i < names.size(); ++i) std::memcpy(tables[i], names[i].data(), kTableNameSlot);
  }
  char* where = nullptr;
  int rc = read_dynamic_string(m, &where);
  if (rc != 0) {
    // The names live in the same block as the pointers, so one free drops the whole table list.
    std::free(tables);
    return rc == vak::VK_NO_MEMORY ? VK_OUT_OF_SVMEM : -1;
  }
  c.num_tables = static_cast<int32_t>(names.size());
  c.tables = tables;
  c.where_clause = where;
  return 0;
}

// --- column definitions, input descriptions -------------------------------------------

int write_column_def(Mover& m, int16_t count, const COLUMN_DEF* a, bool old) {
  // Sends the int16 count and then one image per definition. The pointer is checked first, so a
  // refusal leaves the channel untouched.
  if (count > 0 && a == nullptr) return VK_INVALID_POINTER;
  if (write_short(m, count) != 0) return -1;
  for (int16_t i = 0; i < count; ++i)
    if (put_image(m, old ? rec::kColumnDefOld : rec::kColumnDef, a[i]) != 0) return -1;
  return 0;
}

int read_column_def(Mover& m, int16_t* count, COLUMN_DEF** out, bool old) {
  int16_t n;
  if (read_array_count(m, count, out, &n) != 0) return -1;
  std::vector<COLUMN_DEF> defs(static_cast<size_t>(n));
  for (auto& d : defs) {
    if (get_image(m, old ? rec::kColumnDefOld : rec::kColumnDef, d) != 0) return -1;
    // For an old peer rowid_type is set to this fixed value and not taken from the record it sent.
    if (old) d.rowid_type = 3;
  }
  // The array is built after each definition has been read, in one malloc block that the caller
  // then owns. With no definitions the count stays 0.
  bool ok;
  *out = malloc_copy(defs, ok);
  if (!ok) return vak::VK_NO_MEMORY;
  *count = n;
  return 0;
}

int write_input_desc(Mover& m, int16_t count, const INPUT_DESC* a) {
  if (count > 0 && a == nullptr) return VK_INVALID_POINTER;
  if (write_short(m, count) != 0) return -1;
  for (int16_t i = 0; i < count; ++i) {
    // An input description is two int32 values, type and then size, with no layout table behind
    // it. read_input_desc relies on this order.
    const int32_t v[2] = {a[i].type, a[i].size};
    if (write_long_array(m, v, 2) != 0) return -1;
  }
  return 0;
}

int read_input_desc(Mover& m, int16_t* count, INPUT_DESC** out) {
  int16_t n;
  if (read_array_count(m, count, out, &n) != 0) return -1;
  std::vector<INPUT_DESC> descs(static_cast<size_t>(n));
  for (auto& d : descs) {
    int32_t v[2];
    if (read_long_array(m, v, 2) != 0) return -1;
    d = INPUT_DESC{v[0], v[1]};
  }
  bool ok;
  *out = malloc_copy(descs, ok);
  if (!ok) return vak::VK_NO_MEMORY;
  *count = n;
  return 0;
}

// --- spatial filters -------------------------------------------------------------------

int write_filter_array(Mover& m, int16_t count, const VK_FILTER* a, bool old, bool old_socket) {
  if (count > 0 && a == nullptr) return VK_INVALID_POINTER;
  // Everything that later steps follow without looking is checked here, before the count is sent:
  // shape filters need a shape with a coordinate reference, and a relation text must leave room
  // for its NUL in the reader's slot of kFilterRelationSize bytes.
  for (int16_t i = 0; i < count; ++i) {
    const VK_FILTER& f = a[i];
    if (f.filter_type == VK_SHAPE_FILTER && (f.shape == nullptr || f.shape->shape.coordref == nullptr))
      return VK_INVALID_POINTER;
    if (f.method == VK_FILTER_RELATION_METHOD && f.relation != nullptr &&
        std::strlen(f.relation) >= static_cast<size_t>(kFilterRelationSize))
      return VK_INVALID_PARAM_VALUE;
  }
  if (write_short(m, count) != 0) return -1;
  // An old socket gets a different image length and no relation texts. The reader must be called
  // with the same old_socket, or it will take the following bytes for something else.
  const bool texts = !old_socket;
  for (int16_t i = 0; i < count; ++i) {
    if (put_image(m, rec::kFilter, a[i], old_socket ? rec::kFilterOldSocketSize : 0) != 0) return -1;
    if (texts && a[i].method == VK_FILTER_RELATION_METHOD && write_string(m, a[i].relation) != 0) return -1;
  }
  // The shapes form a second pass behind all the images and texts, and filters of other types add
  // nothing to it. The reader therefore knows each filter's type before the first shape arrives.
  for (int16_t i = 0; i < count; ++i) {
    if (a[i].filter_type != VK_SHAPE_FILTER) continue;
    const FgShape& s = a[i].shape->shape;
    if (int rc = write_shape(m, s); rc != 0) return rc;
    if (write_coordref(m, *s.coordref, old) != 0) return -1;
  }
  return 0;
}

int read_filter_array(Mover& m, int16_t* count, VK_FILTER** out, bool old, bool old_socket) {
  int16_t n;
  if (read_array_count(m, count, out, &n) != 0) return -1;
  if (n == 0) return 0;
  const size_t total = static_cast<size_t>(n);
  const bool texts = !old_socket;
  std::vector<VK_FILTER> filters(total);
  std::vector<std::array<char, kFilterRelationSize>> relations;
  for (auto& f : filters) {
    // The image is zeroed and then decoded with the full layout, so bytes that an old socket does
    // not send are read as 0. The buffer must be at least as large as either image length.
    uint8_t image[512] = {};
    const size_t bytes = old_socket ? rec::kFilterOldSocketSize : rec::kFilter.size;
    if (m.get(image, bytes) != 0) return -1;
    rec::decode(rec::kFilter, image, f);
    // Pointers in a received record mean nothing in this process. They are cleared so that
    // CH_free_filter_array, which frees each shape that is not null, meets only pointers set here.
    f.shape = nullptr;
    f.relation = nullptr;
    if (texts && f.method == VK_FILTER_RELATION_METHOD) {
      relations.emplace_back();
      if (read_string(m, relations.back().data(), kFilterRelationSize) != 0) return -1;
    }
  }
  // One block: the filters, then a relation slot per filter.
  const size_t images = total * sizeof(VK_FILTER);
  // A slot is reserved for each filter, although only relation filters use one. The single block
  // lets the caller release filters and texts together.
  auto* block = static_cast<char*>(std::calloc(1, images + total * kFilterRelationSize));
  if (block == nullptr) return vak::VK_NO_MEMORY;
  auto* array = reinterpret_cast<VK_FILTER*>(block);
  std::memcpy(static_cast<void*>(array), filters.data(), images);
  size_t next_slot = 0;
  // The relations were collected without gaps, so they have their own index. If filters 0 and 2 of
  // three have a relation, they take texts 0 and 1 and slots 0 and 1.
  for (size_t i = 0; i < total; ++i) {
    if (!texts || array[i].method != VK_FILTER_RELATION_METHOD) continue;
    char* slot = block + images + next_slot * kFilterRelationSize;
    std::memcpy(slot, relations[next_slot].data(), kFilterRelationSize);
    array[i].relation = slot;
    ++next_slot;
  }
  int rc = 0;
  for (size_t i = 0; i < total && rc == 0; ++i) {
    if (array[i].filter_type != VK_SHAPE_FILTER) continue;
    auto* feature = static_cast<COMPRESSED_FEATURE*>(std::calloc(1, sizeof(COMPRESSED_FEATURE)));
    if (feature == nullptr) {
      rc = vak::VK_NO_MEMORY;
      break;
    }
    // The feature is hung on its filter before it is read, so that CH_free_filter_array finds it
    // if the shape or its coordinate reference fails halfway.
    array[i].shape = feature;
    rc = read_shape(m, feature->shape, true);
    if (rc == 0) rc = create_coordref(&feature->shape.coordref);
    if (rc == 0) rc = read_coordref(m, *feature->shape.coordref, old);
  }
  if (rc != 0) {
    // Releases the features read so far together with the block. Filters not reached yet still
    // have a null shape and are passed over.
    CH_free_filter_array(array, n);
    return rc;
  }
  *out = array;
  *count = n;
  return 0;
}

// --- metadata, registration -------------------------------------------------------------

int write_metadata(Mover& m, const METADATA& r, bool old) {
  return put_image(m, old ? rec::kMetadataOld : rec::kMetadata, r);
}
int read_metadata(Mover& m, METADATA& r, bool old) {
  if (get_image(m, old ? rec::kMetadataOld : rec::kMetadata, r) != 0) return -1;
  // For an old peer this field is emptied here, so that a reused record does not show the database
  // of an earlier read.
  if (old) std::memset(r.object_database, 0, sizeof r.object_database);
  return 0;
}
int write_metadata_list(Mover& m, const METADATA* a, int32_t count, bool old) {
  return write_list(m, a, count, [&](const METADATA& r) { return write_metadata(m, r, old); });
}
int read_metadata_list(Mover& m, METADATA* a, int32_t* count, size_t room, bool old) {
  return read_list(m, a, count, room, "CH_read_metadata_list",
                   [&](METADATA& r) { return read_metadata(m, r, old); });
}

int write_registration(Mover& m, const REGISTRATION& r) { return put_image(m, rec::kRegistration, r); }
int read_registration(Mover& m, REGISTRATION& r) { return get_image(m, rec::kRegistration, r); }
int write_registration_list(Mover& m, const REGISTRATION* a, int32_t count) {
  return write_list(m, a, count, [&](const REGISTRATION& r) { return write_registration(m, r); });
}
int read_registration_list(Mover& m, REGISTRATION* a, int32_t* count, size_t room) {
  return read_list(m, a, count, room, "CH_read_registration_list",
                   [&](REGISTRATION& r) { return read_registration(m, r); });
}

// --- raster records ---------------------------------------------------------------------

int write_rastercolumn(Mover& m, const RASTERCOLUMN& r) {
  if (put_image(m, rec::kRasterColumn, r) != 0) return -1;
  // Unlike a layer, a raster column may lack a coordinate reference, and then its image is all
  // that is sent. The reader learns which case it has from a word of the image.
  return r.coordref != nullptr ? write_coordref(m, *r.coordref, false) : 0;
}

int read_rastercolumn(Mover& m, RASTERCOLUMN& r) {
  // The word at offset 380 is the last one in this buffer. It tells whether a coordinate reference
  // follows and is needed raw, since r.coordref is the receiver's own pointer.
  uint8_t image[384];
  if (get_image(m, rec::kRasterColumn, r, image) != 0) return -1;
  if (load_le32(image + 380) == 0) {
    // No coordinate reference follows: the receiver's own one goes.
    FgCoordRefFree(r.coordref);
    r.coordref = nullptr;
    return 0;
  }
  if (int rc = own_coordref(r.coordref); rc != 0) return rc;
  return read_coordref(m, *r.coordref, false);
}

int write_rastercolumn_list(Mover& m, const RASTERCOLUMN* a, int32_t count) {
  return write_list(m, a, count, [&](const RASTERCOLUMN& r) { return write_rastercolumn(m, r); });
}
int read_rastercolumn_list(Mover& m, RASTERCOLUMN* a, int32_t* count, size_t room) {
  return read_list(m, a, count, room, "CH_read_rastercolumn_list",
                   [&](RASTERCOLUMN& r) { return read_rastercolumn(m, r); });
}

int write_rasterband(Mover& m, const RASTERBAND& r) { return put_image(m, rec::kRasterBand, r); }
int read_rasterband(Mover& m, RASTERBAND& r) { return get_image(m, rec::kRasterBand, r); }
int write_rasterband_list(Mover& m, const RASTERBAND* a, int32_t count) {
  return write_list(m, a, count, [&](const RASTERBAND& r) { return write_rasterband(m, r); });
}
int read_rasterband_list(Mover& m, RASTERBAND* a, int32_t* count, size_t room) {
  return read_list(m, a, count, room, "CH_read_rasterband_list",
                   [&](RASTERBAND& r) { return read_rasterband(m, r); });
}

int write_raster(Mover& m, const RASTER& r) { return put_image(m, rec::kRaster, r); }
int read_raster(Mover& m, RASTER& r) { return get_image(m, rec::kRaster, r); }
int read_rasterattr(Mover& m, RASTERATTR& r) { return get_image(m, rec::kRasterAttr, r); }
int write_rasterattr(Mover& m, const RASTERATTR& r) { return put_image(m, rec::kRasterAttr, r); }
int write_rasconstraint(Mover& m, const RASCONSTRAINT& r) {
  if (put_image(m, rec::kRasConstraint, r) != 0) return -1;
  // The image already carries band_count, so the band numbers follow directly as little-endian
  // int32 values, the form read_int32s expects. A count of 0 or less sends none.
  for (int32_t i = 0; i < r.band_count; ++i) {
    uint8_t b[4];
    store_le32(b, static_cast<uint32_t>(r.band_numbers[i]));
    if (m.put(b, 4) != 0) return -1;
  }
  return 0;
}

int read_rasconstraint(Mover& m, RASCONSTRAINT** out) {
  *out = nullptr;
  // The record is read into a local one and published together with its bands at the end, so a
  // failed read leaves the caller with null.
  RASCONSTRAINT r{};
  if (get_image(m, rec::kRasConstraint, r) != 0) return -1;
  std::vector<int32_t> bands;
  // Without a positive band_count no band numbers follow, and the empty vector is passed on as it
  // is.
  if (r.band_count > 0) {
    if (int rc = read_int32s(m, static_cast<size_t>(r.band_count), bands); rc != 0) return rc;
  }
  return vak::record_alloc::publish_rasconstraint(r, bands, out);
}

// --- states, versions, log files -----------------------------------------------------------

namespace {

// All images, then the lineages in order.
int write_states(Mover& m, const STATE* a, int32_t count, bool old) {
  // Sends states that check_states has already accepted. The images of the whole list come before
  // the first lineage, so the reader has each state's lengths at hand when its bytes arrive.
  for (int32_t i = 0; i < count; ++i)
    if (put_image(m, old ? rec::kStateOld : rec::kState, a[i]) != 0) return -1;
  return write_lineages(m, a, count);
}

int read_states(Mover& m, STATE* a, int32_t count, bool old) {
  for (int32_t i = 0; i < count; ++i) {
    if (get_image(m, old ? rec::kStateOld : rec::kState, a[i]) != 0) return -1;
    // For an old peer the lineage name is taken to be the state's own id, so state 7 gets
    // lineage_name 7.
    if (old) a[i].lineage_name = a[i].state_id;
  }
  return read_lineages(m, a, count);
}

}  // namespace

// One state is treated as a list of one without its count, so single states and lists share the
// same checks and the same order on the wire.
int write_state(Mover& m, const STATE& r, bool old) {
  if (int rc = check_states(&r, 1); rc != 0) return rc;
  return write_states(m, &r, 1, old);
}

int read_state(Mover& m, STATE& r, bool old) { return read_states(m, &r, 1, old); }

int write_state_list(Mover& m, const STATE* a, int32_t count, bool old) {
  // The check covers the whole list before the count goes out. A bad lineage found later would
  // leave the reader waiting for states that never come.
  if (int rc = check_states(a, count); rc != 0) return rc;
  if (write_long(m, count) != 0) return -1;
  return count > 0 ? write_states(m, a, count, old) : 0;
}

int read_state_list(Mover& m, STATE* a, int32_t* count, size_t room, bool old) {
  int32_t n;
  // This does not go through read_list, because the lineages follow behind all the images and not
  // behind each one.
  if (int rc = read_list_count(m, a, count, room, "CH_read_state_list", &n); rc != 0) return rc;
  return n > 0 ? read_states(m, a, n, old) : 0;
}

// A version travels as its image alone, with nothing behind it, so its list is simply a count and
// the images in order.
int write_version(Mover& m, const VERSION& r) { return put_image(m, rec::kVersion, r); }
int read_version(Mover& m, VERSION& r) { return get_image(m, rec::kVersion, r); }
int write_version_list(Mover& m, const VERSION* a, int32_t count) {
  return write_list(m, a, count, [&](const VERSION& r) { return write_version(m, r); });
}
int read_version_list(Mover& m, VERSION* a, int32_t* count, size_t room) {
  return read_list(m, a, count, room, "CH_read_version_list", [&](VERSION& r) { return read_version(m, r); });
}

int write_logfile(Mover& m, const LOGFILE& r) { return put_image(m, rec::kLogfile, r); }
int read_logfile(Mover& m, LOGFILE& r) { return get_image(m, rec::kLogfile, r); }
int write_logfile_list(Mover& m, const LOGFILE* a, int32_t count) {
  return write_list(m, a, count, [&](const LOGFILE& r) { return write_logfile(m, r); });
}
int read_logfile_list(Mover& m, LOGFILE* a, int32_t* count, size_t room) {
  return read_list(m, a, count, room, "CH_read_logfile_list", [&](LOGFILE& r) { return read_logfile(m, r); });
}

// --- index definitions -----------------------------------------------------------------------

int write_index_def(Mover& m, int16_t count, const INDEX_DEF* a) {
  // Both column arrays are checked for each index before the count is sent, because the loops
  // below follow them without looking again.
  if (count > 0 && a == nullptr) return VK_INVALID_POINTER;
  for (int16_t i = 0; i < count; ++i)
    if (a[i].num_columns > 0 && (a[i].column_names == nullptr || a[i].ascending == nullptr))
      return VK_INVALID_POINTER;
  if (write_short(m, count) != 0) return -1;
  for (int16_t i = 0; i < count; ++i) {
    const INDEX_DEF& d = a[i];
    // An index has no layout table. On the wire it is the column count, then name and direction of
    // each column in turn, and last the index name and the unique flag. read_index_def takes
    // exactly this order.
    if (write_short(m, d.num_columns) != 0) return -1;
    for (int16_t c = 0; c < d.num_columns; ++c) {
      if (write_string(m, d.column_names[c]) != 0) return -1;
      if (write_long(m, d.ascending[c]) != 0) return -1;
    }
    // The name is a fixed field that may lack its NUL, so it goes through write_field_text and not
    // straight to write_string.
    if (write_field_text(m, d.name, sizeof d.name) != 0) return -1;
    if (write_long(m, d.unique) != 0) return -1;
  }
  return 0;
}

int read_index_def(Mover& m, int16_t* count, INDEX_DEF** out) {
  int16_t n;
  if (read_array_count(m, count, out, &n) != 0) return -1;
  if (n == 0) return 0;
  std::vector<INDEX_DEF> defs;
  // Frees the column arrays of the definitions gathered so far. It is for failures only: after
  // success the same pointers belong to the array handed out.
  auto release = [&] {
    for (auto& d : defs) {
      std::free(d.column_names);
      std::free(d.ascending);
    }
  };
  int rc = 0;
  for (int16_t i = 0; i < n && rc == 0; ++i) {
    // The empty definition joins the vector before its arrays are made, so that release finds
    // whatever it gets to own. The reference d stays valid through this round, since the vector
    // grows only here.
    defs.push_back(INDEX_DEF{});
    INDEX_DEF& d = defs.back();
    int16_t columns;
    if (read_short(m, &columns) != 0) {
      rc = -1;
      break;
    }
    // The count is stored as received. With 0 or less the column loop does not run and both arrays
    // stay null.
    d.num_columns = columns;
    std::vector<std::array<char, kIndexColumnSlot>> names;
    std::vector<int32_t> ascending;
    for (int16_t c = 0; c < columns && rc == 0; ++c) {
      names.emplace_back();
      ascending.push_back(0);
      if (read_string(m, names.back().data(), kIndexColumnSlot) != 0 || read_long(m, &ascending.back()) != 0)
        rc = -1;
    }
    if (rc == 0 && columns > 0) {
      bool ok;
      d.column_names = make_slot_block(names.size(), kIndexColumnSlot);
      d.ascending = malloc_copy(ascending, ok);
      // If just one of the two allocations worked, it already hangs on d, and release frees it
      // along with the earlier definitions.
      if (d.column_names == nullptr || !ok) {
        rc = vak::VK_NO_MEMORY;
      } else {
        for (size_t c = 0; c < names.size(); ++c)
          std::memcpy(d.column_names[c], names[c].data(), kIndexColumnSlot);
      }
    }
    // The name and the unique flag come behind the columns, so they are read after them even when
    // there are none.
    if (rc == 0 && (read_string(m, d.name, kIndexNameSlot) != 0 || read_long(m, &d.unique) != 0)) rc = -1;
  }
  bool ok = true;
  // This copies the structures but not the arrays they point to. On success those arrays change
  // hands to the caller, who releases it all with CH_free_index_def.
  INDEX_DEF* array = rc == 0 ? malloc_copy(defs, ok) : nullptr;
  if (rc == 0 && !ok) rc = vak::VK_NO_MEMORY;
  if (rc != 0) {
    release();
    return rc;
  }
  *out = array;
  *count = n;
  return 0;
}

// --- statistics ------------------------------------------------------------------------------

int write_layer_stats(Mover& m, const LAYER_STATS& r) { return put_image(m, rec::kLayerStats, r); }
int read_layer_stats(Mover& m, LAYER_STATS& r) { return get_image(m, rec::kLayerStats, r); }
int write_si_stats(Mover& m, const S_INDEX_STATS& r) { return put_image(m, rec::kSIndexStats, r); }
int read_si_stats(Mover& m, S_INDEX_STATS& r) { return get_image(m, rec::kSIndexStats, r); }

// --- compressed feature ----------------------------------------------------------------------

namespace {

constexpr size_t kFeatureHeader = VK_COMPRESSED_HEADER_SIZE;

// Whether the 8 header bytes of a received buffer of `size` bytes describe
// it: the body length is size - 8 and bytes 5 and 6 are one-byte flag words.
bool feature_header_fits(const uint8_t* head, int32_t size) {
  int32_t body = 0;
  // A result of 0 means that the first five bytes hold no valid length. For a buffer of 108 bytes
  // the decoded length must be 100; the sum is made in 64 bits, so that a length near the int32
  // limit cannot overflow.
  if (vak::varlong::decode(std::span<const uint8_t>(head, 5), body) == 0) return false;
  if (static_cast<int64_t>(body) + static_cast<int64_t>(kFeatureHeader) != size) return false;
  // The two high bits of both flag bytes must be clear: 0x3F passes, 0x40 does not.
  return (head[5] & 0xC0u) == 0 && (head[6] & 0xC0u) == 0;
}

// Reads the `size` - 8 bytes behind the header into the feature's buffer,
// growing it a piece at a time toward exactly `size` bytes when it is
// smaller, so that a peer's announced size costs only what it really sends.
// The buffer and buffer_size always agree, also after a failure.
int read_feature_buffer(Mover& m, COMPRESSED_FEATURE& f, const uint8_t* head, size_t size) {
  // A buffer that is already large enough is filled in place and keeps its address. The header was
  // read before for checking, so it is copied in and only the rest comes from the mover.
  if (f.buffer != nullptr && f.buffer_size >= 0 && static_cast<size_t>(f.buffer_size) >= size) {
    std::memcpy(f.buffer, head, kFeatureHeader);
    return m.get(f.buffer + kFeatureHeader, size - kFeatureHeader) == 0 ? 0 : -1;
  }
  size_t cap = 0;
  size_t done = 0;
  while (done < size) {
    if (done == cap) {
      // For 200000 bytes the capacity goes 65536, 131072, 200000, and each step is filled before
      // the next one is taken. Counting starts from 0 even if the feature has a smaller buffer,
      // whose old content is not needed.
      const size_t next = cap == 0 ? std::min(size, kPiece) : std::min(size, 2 * cap);
      auto* grown = static_cast<unsigned char*>(std::realloc(f.buffer, next));
      if (grown == nullptr) return vak::VK_NO_MEMORY;  // the block before stays as it was
      f.buffer = grown;
      f.buffer_size = static_cast<int32_t>(next);
      cap = next;
      if (done == 0) {
        std::memcpy(f.buffer, head, kFeatureHeader);
        done = kFeatureHeader;
        // Goes back to the loop condition, because a buffer that is nothing but its header is
        // complete at this point and has no bytes left to read.
        continue;
      }
    }
    const size_t k = cap - done;
    if (m.get(f.buffer + done, k) != 0) return -1;
    done += k;
  }
  return 0;
}

}  // namespace

int write_compressed_feature(Mover& m, const COMPRESSED_FEATURE& f) {
  int32_t size = 0;
  if (f.buffer != nullptr) {
    // The size comes from the feature's buffer. A negative result is an error code and is returned
    // before anything is sent.
    size = VKS_get_compressed_buffer_size(&f);
    if (size < 0) return size;
  }
  const int32_t n = f.shape.num_points;
  const int32_t body = size > 0 ? size - static_cast<int32_t>(kFeatureHeader) : 0;
  // A point takes at least two bytes of the body, one per coordinate, so a body of 100 bytes holds
  // at most 50 points. Without a buffer the body is 0 and only a count of 0 passes. The reader
  // applies the same bound.
  if (n < 0 || n > body / 2) return VK_SHAPE_INTEGRITY_ERROR;
  const bool text = size > 0 && (f.buffer[5] & VK_CF_ANNO) != 0;

  // The fixed part is 12 bytes: fid at 0, the point count at 4, the 16-bit entity at 8 and two
  // zero bytes. The buffer size follows as an int32, and the reader fetches all of it as one block
  // of 16.
  uint8_t head[12] = {};
  store_le32(head, static_cast<uint32_t>(f.shape.fid));
  store_le32(head + 4, static_cast<uint32_t>(n));
  store_le16(head + 8, static_cast<uint16_t>(f.shape.entity));
  if (m.put(head, sizeof head) != 0) return -1;
  auto fail = [](const char* what) {
    VKS_message(vak::MsgLevel::kError, "%s: errno = %d\n", what, errno);
    return -1;
  };
  if (write_long(m, size) != 0) return fail("WRITE COMPRESSED FEATURE BUFFER SIZE");
  if (size > 0 && m.put(f.buffer, static_cast<size_t>(size)) != 0)
    return fail("WRITE COMPRESSED FEATURE BUFFER");
  if (!text) return 0;
  // Without an ANNO record the empty text keeps the reader in step.
  return f.anno != nullptr ? write_field_text(m, f.anno->text, VK_ANNO_TEXT_SIZE) : write_string(m, "");
}

int read_compressed_feature(Mover& m, COMPRESSED_FEATURE& f) {
  static constexpr const char* kOp = "CH_read_compressed_feature";
  uint8_t fields[16];
  if (m.get(fields, sizeof fields) != 0) return -1;
  const auto fid = static_cast<int32_t>(load_le32(fields));
  const auto n = static_cast<int32_t>(load_le32(fields + 4));
  const auto entity = static_cast<int16_t>(load_le16(fields + 8));
  const auto size = static_cast<int32_t>(load_le32(fields + 12));
  // The size must be 0 or lie between the header length and the maximum. Outside that range there
  // is no sensible number of bytes to skip, so the reader stops here and does not try to stay in
  // step.
  if (size < 0 || (size > 0 && static_cast<size_t>(size) < kFeatureHeader) || size > kMaxCompressedFeature)
    return refuse(kOp, size, static_cast<size_t>(kMaxCompressedFeature));

  uint8_t head[kFeatureHeader] = {};
  int refused = 0;
  if (size > 0) {
    if (m.get(head, sizeof head) != 0) return -1;
    if (!feature_header_fits(head, size)) {
      VKS_message(vak::MsgLevel::kError, "%s: buffer header contradicts its size %d\n", kOp, size);
      // The refusal is noted and not returned yet, because the body and perhaps a text are still
      // in the channel and have to be drained first.
      refused = vak::VK_SHAPE_INTEGRITY_ERROR;
    }
  }
  // Two bytes at least a point pair: a larger count cannot be in the body.
  const int32_t body = size > 0 ? size - static_cast<int32_t>(kFeatureHeader) : 0;
  // A limit of 0 or less means that no limit applies.
  const int32_t limit = VKS_received_points_limit();
  if (refused == 0 && (n < 0 || n > body / 2)) {
    refuse(kOp, n, static_cast<size_t>(body / 2));
    refused = vak::VK_SHAPE_INTEGRITY_ERROR;
  } else if (refused == 0 && limit > 0 && n > limit) {
    refuse(kOp, n, static_cast<size_t>(limit));
    refused = vak::VK_OUT_OF_SVMEM;
  }
  if (refused != 0) {
    // The size is in range: the bytes are read and dropped (never stored),
    // and the text the writer sends after an annotated buffer too, so that
    // the channel stays in step and the refusal can be answered.
    if (size > 0 && skip_bytes(m, static_cast<size_t>(size) - kFeatureHeader) != 0) return -1;
    if (size > 0 && (head[5] & VK_CF_ANNO) != 0) {
      // The text still has to be read to pass over it, so it goes into a local buffer of the same
      // size as a real one.
      char dropped[VK_ANNO_TEXT_SIZE];
      if (read_string(m, dropped, VK_ANNO_TEXT_SIZE) != 0) return -1;
    }
    return refused;  // nothing of it stored
  }

  // The fields are stored only after the checks have passed. From here on a failure is one of the
  // mover or of memory, and the record may then be partly filled.
  f.shape.fid = fid;
  f.shape.num_points = n;
  f.shape.entity = entity;
  if (size > 0) {
    if (int rc = read_feature_buffer(m, f, head, static_cast<size_t>(size)); rc != 0) return rc;
  }
  // This records the length of the feature, which may be less than a reused buffer could hold. If
  // 300 bytes land in a buffer of 1000, the next feature of 500 goes through the growing path,
  // since buffer_size is what read_feature_buffer compares.
  f.buffer_size = size;

  if (size > 0 && (head[5] & VK_CF_ANNO) != 0) {
    // The annotation flag alone decides whether a text follows. It is read even if the receiver
    // has no ANNO record, or it would be taken for the start of the next item.
    char dropped[VK_ANNO_TEXT_SIZE];
    char* into = f.anno != nullptr ? f.anno->text : dropped;
    return read_string(m, into, VK_ANNO_TEXT_SIZE);
  }
  // No text came with this feature, so the one from an earlier read is wiped.
  if (f.anno != nullptr) std::memset(f.anno->text, 0, sizeof f.anno->text);
  return 0;
}

// --- locks -----------------------------------------------------------------------------------

int write_layer_locks_list(Mover& m, const VK_LAYER_LOCKS* a, int32_t count) {
  // The lambda calls put_image directly because a layer lock is its image alone; table locks are
  // sent the same way.
  return write_list(m, a, count, [&](const VK_LAYER_LOCKS& r) { return put_image(m, rec::kLayerLocks, r); });
}
int read_layer_locks_list(Mover& m, VK_LAYER_LOCKS* a, int32_t* count, size_t room) {
  return read_list(m, a, count, room, "CH_read_vk_layer_locks_list",
                   [&](VK_LAYER_LOCKS& r) { return get_image(m, rec::kLayerLocks, r); });
}
int write_table_lock_list(Mover& m, const VK_TABLE_LOCK* a, int32_t count) {
  return write_list(m, a, count, [&](const VK_TABLE_LOCK& r) { return put_image(m, rec::kTableLock, r); });
}
int read_table_lock_list(Mover& m, VK_TABLE_LOCK* a, int32_t* count, size_t room) {
  return read_list(m, a, count, room, "CH_read_vk_table_lock_list",
                   [&](VK_TABLE_LOCK& r) { return get_image(m, rec::kTableLock, r); });
}

int write_object_lock(Mover& m, const VK_OBJECT_LOCK& r) { return put_image(m, rec::kObjectLock, r); }
int read_object_lock(Mover& m, VK_OBJECT_LOCK& r) { return get_image(m, rec::kObjectLock, r); }
int write_object_lock_list(Mover& m, const VK_OBJECT_LOCK* a, int32_t count) {
  return write_list(m, a, count, [&](const VK_OBJECT_LOCK& r) { return write_object_lock(m, r); });
}
int read_object_lock_list(Mover& m, VK_OBJECT_LOCK* a, int32_t* count, size_t room) {
  return read_list(m, a, count, room, "CH_read_object_lock_list",
                   [&](VK_OBJECT_LOCK& r) { return read_object_lock(m, r); });
}

// --- spatial references, locators -------------------------------------------------------------

int write_spatialref(Mover& m, const VK_SPATIALREF& r) {
  // As with a layer, the reader always expects a coordinate reference here, so a record without
  // one is refused before its image is sent.
  if (r.coordref == nullptr) return VK_INVALID_POINTER;
  if (put_image(m, rec::kSpatialRef, r) != 0) return -1;
  return write_coordref(m, *r.coordref, false);
}
int read_spatialref(Mover& m, VK_SPATIALREF& r) {
  if (get_image(m, rec::kSpatialRef, r) != 0) return -1;
  if (int rc = own_coordref(r.coordref); rc != 0) return rc;
  return read_coordref(m, *r.coordref, false);
}
int write_spatialref_list(Mover& m, const VK_SPATIALREF* a, int32_t count) {
  // Checks the whole list first, so that a missing reference cannot break off a list whose count
  // has already been sent.
  for (int32_t i = 0; i < count; ++i)
    if (a == nullptr || a[i].coordref == nullptr) return VK_INVALID_POINTER;
  return write_list(m, a, count, [&](const VK_SPATIALREF& r) { return write_spatialref(m, r); });
}
int read_spatialref_list(Mover& m, VK_SPATIALREF* a, int32_t* count, size_t room) {
  return read_list(m, a, count, room, "CH_read_spatialref_list",
                   [&](VK_SPATIALREF& r) { return read_spatialref(m, r); });
}

int write_locator(Mover& m, const LOCATOR& r) {
  if (int rc = check_locators(&r, 1); rc != 0) return rc;
  if (put_image(m, rec::kLocator, r) != 0) return -1;
  return write_properties(m, r);
}
int read_locator(Mover& m, LOCATOR& r) {
  if (get_image(m, rec::kLocator, r) != 0) return -1;
  // The image brings property_count, which tells how many pairs to read. A single locator is
  // handled as a range of one, with the same cleanup as in a list.
  return read_all_properties(m, &r, 1);
}
int write_locator_list(Mover& m, const LOCATOR* a, int32_t count) {
  if (int rc = check_locators(a, count); rc != 0) return rc;
  if (write_long(m, count) != 0) return -1;
  // The images of all locators go first and the properties of all of them after that, which is why
  // write_list does not fit here. Mixing the two would break the reader, which decodes the n
  // images before it reads a property.
  for (int32_t i = 0; i < count; ++i)
    if (put_image(m, rec::kLocator, a[i]) != 0) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (write_properties(m, a[i]) != 0) return -1;
  return 0;
}
int read_locator_list(Mover& m, LOCATOR* a, int32_t* count, size_t room) {
  int32_t n;
  if (int rc = read_list_count(m, a, count, room, "CH_read_locator_list", &n); rc != 0) return rc;
  for (int32_t i = 0; i < n; ++i)
    if (get_image(m, rec::kLocator, a[i]) != 0) return -1;
  return read_all_properties(m, a, n);
}

}  // namespace vak::native

// --- releasing what the readers hand out ----------------------------------------------------

void CH_free_construct(VK_SQL_CONSTRUCT* c) {
  if (c == nullptr) return;
  // The table names share one block with their pointers, so they need no loop. The construct
  // itself stays with the caller and, with its pointers cleared, can be freed again or reused.
  std::free(c->tables);
  std::free(c->where_clause);
  c->tables = nullptr;
  c->where_clause = nullptr;
  c->num_tables = 0;
}

void CH_free_filter_array(VK_FILTER* a, int16_t count) {
  if (a == nullptr) return;
  for (int16_t i = 0; i < count; ++i) {
    COMPRESSED_FEATURE* f = a[i].shape;
    if (f == nullptr) continue;
    // The coordinate reference is fetched before the feature's contents are released, and then
    // freed in a step of its own. The feature structure goes last, since both pointers are reached
    // through it.
    FgCoordRef* ref = f->shape.coordref;
    VKS_comp_feature_free(f);
    FgCoordRefFree(ref);
    std::free(f);
  }
  std::free(a);  // the relation slots live in the same block
}

// The count must be the one read_index_def stored, because the array does not mark its own end.
// The column names of an index lie in one block with their pointers, so one free releases them.
void CH_free_index_def(INDEX_DEF* a, int16_t count) {
  if (a == nullptr) return;
  for (int16_t i = 0; i < count; ++i) {
    std::free(a[i].column_names);
    std::free(a[i].ascending);
  }
  std::free(a);
}

void CH_free_locator_properties(LOCATOR* r) {
  if (r == nullptr) return;
  // Each array is one block with its strings inside. property_count keeps its value, so after this
  // call it no longer says that the arrays exist.
  std::free(r->property_names);
  std::free(r->property_values);
  r->property_names = nullptr;
  r->property_values = nullptr;
}

void CH_free_state_lineage(STATE* r) {
  if (r == nullptr) return;
  // Only the lineage buffer goes; the state and its length fields stay. Clearing the pointer lets
  // read_lineages call this for each state of a range and makes a second call do nothing.
  std::free(r->lineage);
  r->lineage = nullptr;
}
