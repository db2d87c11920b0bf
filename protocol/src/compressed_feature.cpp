// The compressed feature codec: sizing, compressing and uncompressing the
// buffer of a COMPRESSED_FEATURE (layout in compressed_feature.h).
//
// Compression sizes the whole buffer exactly before it changes anything, so
// the buffer is grown once and a failure leaves the shape as it was;
// afterwards it turns the arrays into differences in place and writes them.
// Uncompression takes its limit from the body length and the capacity and
// checks every announced count against the bytes really left before it
// allocates for it.
#include "protocol/compressed_feature.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "feature_bytes.h"
#include "geometry/envelope.h"
#include "geometry/measure.h"
#include "protocol/varlong.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

using vak::feature::ByteReader;
using vak::feature::ByteWriter;
using vak::feature::wrapAdd;
using vak::feature::wrapSub;

// Packs a shape with its optional z values, measures, annotation and CAD bytes into one buffer,
// and unpacks it again. A fixed header gives the body length and two flag bytes; the body holds
// points, z, measures, annotation and CAD in that order, and the sizing, writing, reading and
// skipping helpers must all keep to it. The main shape's point count is not stored, so
// shape.num_points must be set before uncompressing or locating the tail. Compressing leaves the
// shape's arrays as differences, and uncompressing rebuilds absolute values from the buffer.
constexpr int kDamaged = vak::VK_SHAPE_INTEGRITY_ERROR;
// Bytes 0 to 4 are kept for the body length, byte 5 holds the content flags and byte 6 the
// annotation flags; the body starts after the full header size.
constexpr size_t kHeader = VK_COMPRESSED_HEADER_SIZE;
// Must equal what putAlignment writes: two 4-byte integers and two 8-byte doubles make 24, which
// leaves 80 bytes, or 40 entries, for the two arrays of shorts. skipAnno relies on the same
// figure.
constexpr size_t kAlignmentBytes = 104;
// The four real properties at 8 bytes each.
constexpr size_t kAnnoDoublesBytes = 32;
// buffer_size is an int32_t, so a larger buffer could not be described.
constexpr size_t kMaxBuffer = INT32_MAX;

int mapped(int geometry_status) { return VKS_map_shape_error_to_vak(geometry_status); }

// --- Arrays -----------------------------------------------------------------

// The count of a shape whose arrays really hold it, or -1.
int32_t heldCount(const FgShape& s) {
  const int32_t n = s.num_points;
  if (n < 0) return -1;
  // An empty shape may have a null points array. With points, the array must exist and its
  // capacity must cover the count, or the loops below would run past its end.
  if (n > 0 && (s.points == nullptr || n > s.capacity)) return -1;
  return n;
}

// Adds up the bytes the differences will take while leaving the points untouched. The first pair
// counts against (0,0), so it is stored whole: (100,200), (103,198) is sized as 100, 200, 3, -2.
// It has to agree with diffPairs followed by putPairs.
size_t pairsDiffSize(const POINT* p, int32_t n) {
  size_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    const POINT prev = i == 0 ? POINT{0, 0} : p[i - 1];
    total += vak::varlong::size(wrapSub(p[i].x, prev.x)) + vak::varlong::size(wrapSub(p[i].y, prev.y));
  }
  return total;
}

size_t valuesDiffSize(const int32_t* v, int32_t n) {
  size_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += vak::varlong::size(wrapSub(v[i], i == 0 ? 0 : v[i - 1]));
  return total;
}

// Works from the end so that p[i - 1] is still the original value when it is subtracted: 10, 12,
// 15 becomes 10, 2, 3. Going forwards would subtract an already reduced value and give 13 at the
// end. The first pair stays absolute, and zero or one point changes nothing.
void diffPairs(POINT* p, int32_t n) {
  for (int32_t i = n - 1; i > 0; --i) {
    p[i].x = wrapSub(p[i].x, p[i - 1].x);
    p[i].y = wrapSub(p[i].y, p[i - 1].y);
  }
}

void diffValues(int32_t* v, int32_t n) {
  for (int32_t i = n - 1; i > 0; --i) v[i] = wrapSub(v[i], v[i - 1]);
}

// Undoes diffPairs and must run forwards, because each step needs its predecessor already
// restored: 10, 2, 3 becomes 10, 12, 15.
void sumPairs(POINT* p, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    p[i].x = wrapAdd(p[i].x, p[i - 1].x);
    p[i].y = wrapAdd(p[i].y, p[i - 1].y);
  }
}

void sumValues(int32_t* v, int32_t n) {
  for (int32_t i = 1; i < n; ++i) v[i] = wrapAdd(v[i], v[i - 1]);
}

// Writes x and y alternately, and expects the array to hold differences already.
void putPairs(ByteWriter& out, const POINT* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    out.varlong(p[i].x);
    out.varlong(p[i].y);
  }
}

void putValues(ByteWriter& out, const int32_t* v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out.varlong(v[i]);
}

// Stops at the first failed read, so on false the rest of the array keeps whatever it held before.
bool getPairs(ByteReader& in, POINT* p, int32_t n) {
  for (int32_t i = 0; i < n && in.ok(); ++i) {
    in.varlong(p[i].x);
    in.varlong(p[i].y);
  }
  return in.ok();
}

bool getValues(ByteReader& in, int32_t* v, int32_t n) {
  for (int32_t i = 0; i < n && in.ok(); ++i) in.varlong(v[i]);
  return in.ok();
}

// --- Buffer -----------------------------------------------------------------

// Grows (or makes) the buffer to `size` bytes, keeping its contents and
// zeroing the new bytes. The old buffer stays when memory runs out.
bool growBuffer(COMPRESSED_FEATURE* f, size_t size) {
  if (size > kMaxBuffer) return false;
  // A missing buffer or a negative size counts as empty, so the whole new block gets zeroed.
  const size_t old = f->buffer == nullptr ? 0 : static_cast<size_t>(std::max(f->buffer_size, 0));
  // The size is never 0 here, as each caller adds either a reserve or the header, so a null result
  // does mean that memory ran out.
  auto* grown = static_cast<unsigned char*>(std::realloc(f->buffer, size));
  if (grown == nullptr) return false;
  if (size > old) std::memset(grown + old, 0, size - old);
  f->buffer = grown;
  f->buffer_size = static_cast<int32_t>(size);
  return true;
}

// The decoded header. The content flags tell which parts follow the points; the annotation flags
// tell whether a leader or placement is there and whether each carries z values or measures.
struct Header {
  int32_t body = 0;  // body length
  int content = 0;   // content flags
  int anno = 0;      // annotation shape flags
};

// A one-byte varLONG flag word: no continuation, no sign.
bool flagByte(uint8_t byte, int& out) {
  // Leaves six usable bits, so flag words from 0 to 63 pass.
  if (byte & 0xC0u) return false;
  out = byte;
  return true;
}

int readHeader(const COMPRESSED_FEATURE* f, Header& h) {
  if (f->buffer == nullptr || f->buffer_size < VK_COMPRESSED_HEADER_SIZE) return kDamaged;
  const unsigned char* b = f->buffer;
  // The length has to end within its five bytes; otherwise decoding would run on into the flag
  // bytes.
  if (VKS_decode_varLONG_bounded(b, b + 5, &h.body) == nullptr) return kDamaged;
  // buffer_size is the capacity, which may exceed what is in use. The body must fit inside it
  // because bodyReader takes its end from this length.
  if (h.body < 0 || h.body > f->buffer_size - VK_COMPRESSED_HEADER_SIZE) return kDamaged;
  if (!flagByte(b[5], h.content) || !flagByte(b[6], h.anno)) return kDamaged;
  return 0;
}

// Needs a header that readHeader has accepted. The end comes from the body length, so bytes left
// over from an earlier, longer content are not read.
ByteReader bodyReader(const COMPRESSED_FEATURE* f, const Header& h) {
  return ByteReader(f->buffer + kHeader, f->buffer + kHeader + static_cast<size_t>(h.body));
}

// --- Annotation block: sizes and writing --------------------------------------

struct AnnoPlan {
  const FgShape* leader = nullptr;
  const FgShape* placement = nullptr;
  int flags = 0;
};

// Checks the leader and placement before annoSize loops over their arrays, and collects the flags
// for header byte 6. Their z values and measures are kept whenever the arrays exist, whatever the
// layer mask says; annoShapeSize and putAnnoShape use the same test, so all three must change
// together.
int planAnno(const ANNO& a, AnnoPlan& plan) {
  plan = {};
  if (a.leader != nullptr) {
    if (heldCount(*a.leader) < 0) return kDamaged;
    plan.leader = a.leader;
    plan.flags |= VK_AF_LEADER;
    if (a.leader->zvals != nullptr) plan.flags |= VK_AF_LEADER_Z;
    if (a.leader->mvals != nullptr) plan.flags |= VK_AF_LEADER_MEASURES;
  }
  if (a.placement != nullptr) {
    if (heldCount(*a.placement) < 0) return kDamaged;
    plan.placement = a.placement;
    plan.flags |= VK_AF_PLACEMENT;
    if (a.placement->zvals != nullptr) plan.flags |= VK_AF_PLACEMENT_Z;
    if (a.placement->mvals != nullptr) plan.flags |= VK_AF_PLACEMENT_MEASURES;
  }
  return 0;
}

// Must match putAnnoShape byte for byte, and must run before it, while the arrays still hold
// absolute values. Unlike the main shape, these shapes store their point count.
size_t annoShapeSize(const FgShape& s) {
  const int32_t n = s.num_points;
  size_t total = vak::varlong::size(s.entity) + vak::varlong::size(n) + pairsDiffSize(s.points, n);
  if (s.zvals != nullptr) total += valuesDiffSize(s.zvals, n);
  if (s.mvals != nullptr) total += valuesDiffSize(s.mvals, n);
  return total;
}

size_t annoSize(const ANNO& a, const AnnoPlan& plan) {
  // The single 1 is the alignment marker, a varlong of 0 or 1, which takes one byte.
  size_t total = vak::varlong::size(a.int_property_1) + vak::varlong::size(a.int_property_2) +
                 vak::varlong::size(a.int_property_3) + 1 + kAnnoDoublesBytes;
  if (a.alignment != nullptr) total += kAlignmentBytes;
  if (plan.leader != nullptr) total += annoShapeSize(*plan.leader);
  if (plan.placement != nullptr) total += annoShapeSize(*plan.placement);
  return total;
}

void putAlignment(ByteWriter& out, const ANNO_ALIGNMENT& al) {
  out.i32(al.alignment_int_1);
  out.i32(al.alignment_int_2);
  for (int16_t v : al.alignment_shorts_1) out.i16(v);
  for (int16_t v : al.alignment_shorts_2) out.i16(v);
  out.f64(al.alignment_real_1);
  out.f64(al.alignment_real_2);
}

// Turns the shape's arrays into differences and writes them.
void putAnnoShape(ByteWriter& out, FgShape& s) {
  const int32_t n = s.num_points;
  out.varlong(s.entity);
  out.varlong(n);
  // Changes the caller's own leader or placement, which holds differences from here on.
  diffPairs(s.points, n);
  putPairs(out, s.points, n);
  if (s.zvals != nullptr) {
    diffValues(s.zvals, n);
    putValues(out, s.zvals, n);
  }
  if (s.mvals != nullptr) {
    diffValues(s.mvals, n);
    putValues(out, s.mvals, n);
  }
}

// The const covers the record alone: the shapes behind leader and placement are turned into
// differences. readAnno and skipAnno depend on this order of fields.
void putAnno(ByteWriter& out, const ANNO& a) {
  out.varlong(a.int_property_1);
  out.varlong(a.int_property_2);
  out.varlong(a.int_property_3);
  out.varlong(a.alignment != nullptr ? 1 : 0);
  if (a.alignment != nullptr) putAlignment(out, *a.alignment);
  out.f64(a.real_property_1);
  out.f64(a.real_property_2);
  out.f64(a.real_property_3);
  out.f64(a.real_property_4);
  if (a.leader != nullptr) putAnnoShape(out, *a.leader);
  if (a.placement != nullptr) putAnnoShape(out, *a.placement);
}

// --- Annotation block: reading and passing over ----------------------------------

// Reads the entity type and point count of a leader or placement and checks
// that the count can be there: each pair takes at least 2 bytes.
bool annoShapeHead(ByteReader& in, int32_t& entity, int32_t& count) {
  in.varlong(entity);
  in.varlong(count);
  // The entity must fit the int16_t it is stored in later. With 10 bytes left a count of 6 is
  // refused, as six pairs need at least 12, so a damaged count cannot cause a huge allocation.
  return in.ok() && entity >= INT16_MIN && entity <= INT16_MAX && count >= 0 &&
         static_cast<size_t>(count) <= in.remaining() / 2;
}

// Fills the given shape, or makes one if there is none. On failure the shape may be left with raw
// differences or partly read arrays, so its contents must not be used then.
int readAnnoShape(ByteReader& in, FgShape*& shape, bool want_z, bool want_m) {
  int32_t entity = 0;
  int32_t count = 0;
  if (!annoShapeHead(in, entity, count)) return kDamaged;
  if (shape == nullptr) {
    const int rc = FgShapeCreate(nullptr, &shape);
    if (rc != FG_SUCCESS) return mapped(rc);
  }
  const int rc = FgsShapeAllocate(shape, count, want_z ? 1 : 0, want_m ? 1 : 0);
  if (rc != FG_SUCCESS) return mapped(rc);
  shape->entity = static_cast<int16_t>(entity);
  shape->num_points = count;
  const size_t n = static_cast<size_t>(count);
  if (!getPairs(in, shape->points, count)) return kDamaged;
  if (want_z) {
    if (!getValues(in, shape->zvals, count)) return kDamaged;
  } else if (shape->zvals != nullptr) {
    // The shape may still have a z array from earlier use although this record carries none; zeros
    // replace the stale values. Measures get -1 for the same reason.
    std::fill_n(shape->zvals, n, 0);
  }
  if (want_m) {
    if (!getValues(in, shape->mvals, count)) return kDamaged;
  } else if (shape->mvals != nullptr) {
    std::fill_n(shape->mvals, n, -1);
  }
  sumPairs(shape->points, count);
  if (shape->zvals != nullptr) sumValues(shape->zvals, count);
  // Summed only when measures were read: the filler -1, -1, -1 would otherwise become -1, -2, -3.
  // Zeros for z can be summed without harm.
  if (want_m) sumValues(shape->mvals, count);
  // Envelope, ranges, area and length of the shape no longer hold.
  FgsShapeSetCalcFlags(shape, 0);
  return 0;
}

// Anything but 0 or 1 counts as damage, since the marker decides whether the alignment bytes
// follow.
bool readMarker(ByteReader& in, int32_t& marker) {
  return in.varlong(marker) && (marker == 0 || marker == 1);
}

int readAlignment(ByteReader& in, ANNO_ALIGNMENT& al) {
  in.i32(al.alignment_int_1);
  in.i32(al.alignment_int_2);
  for (int16_t& v : al.alignment_shorts_1) in.i16(v);
  for (int16_t& v : al.alignment_shorts_2) in.i16(v);
  in.f64(al.alignment_real_1);
  in.f64(al.alignment_real_2);
  return in.ok() ? 0 : kDamaged;
}

void dropShape(FgShape*& shape) {
  FgShapeFree(shape);
  shape = nullptr;
}

// Makes the record match the buffer: parts that are present reuse or create their storage, and
// parts that are absent are released, so nothing survives from an earlier feature. An error in the
// middle leaves the record partly updated but still owning its parts.
int readAnno(ByteReader& in, ANNO& a, int flags) {
  int32_t marker = 0;
  in.varlong(a.int_property_1);
  in.varlong(a.int_property_2);
  in.varlong(a.int_property_3);
  if (!readMarker(in, marker)) return kDamaged;
  if (marker == 1) {
    if (a.alignment == nullptr && VKS_anno_alignment_alloc(&a.alignment) != 0) return vak::VK_NO_MEMORY;
    if (const int rc = readAlignment(in, *a.alignment); rc != 0) return rc;
  } else {
    VKS_anno_alignment_free(&a.alignment);
  }
  in.f64(a.real_property_1);
  in.f64(a.real_property_2);
  in.f64(a.real_property_3);
  in.f64(a.real_property_4);
  if (!in.ok()) return kDamaged;
  if (flags & VK_AF_LEADER) {
    const int rc = readAnnoShape(in, a.leader, flags & VK_AF_LEADER_Z, flags & VK_AF_LEADER_MEASURES);
    if (rc != 0) return rc;
  } else {
    dropShape(a.leader);
  }
  if (flags & VK_AF_PLACEMENT) {
    const int rc =
        readAnnoShape(in, a.placement, flags & VK_AF_PLACEMENT_Z, flags & VK_AF_PLACEMENT_MEASURES);
    if (rc != 0) return rc;
  } else {
    dropShape(a.placement);
  }
  return 0;
}

// Varlongs differ in length, so they have to be walked one by one. Four points with z make 8 + 4 =
// 12 values to pass over.
bool skipAnnoShape(ByteReader& in, bool z, bool m) {
  int32_t entity = 0;
  int32_t count = 0;
  if (!annoShapeHead(in, entity, count)) return false;
  const size_t n = static_cast<size_t>(count);
  return in.skipVarlongs(2 * n + (z ? n : 0) + (m ? n : 0));
}

// Passes over the same fields in the same order as readAnno without storing them, so that the CAD
// part behind can be reached.
bool skipAnno(ByteReader& in, int flags) {
  int32_t marker = 0;
  in.skipVarlongs(3);
  if (!readMarker(in, marker)) return false;
  if (marker == 1) in.skip(kAlignmentBytes);
  in.skip(kAnnoDoublesBytes);
  if ((flags & VK_AF_LEADER) && !skipAnnoShape(in, flags & VK_AF_LEADER_Z, flags & VK_AF_LEADER_MEASURES))
    return false;
  if ((flags & VK_AF_PLACEMENT) &&
      !skipAnnoShape(in, flags & VK_AF_PLACEMENT_Z, flags & VK_AF_PLACEMENT_MEASURES))
    return false;
  return in.ok();
}

// --- CAD part --------------------------------------------------------------------

int readCad(ByteReader& in, COMPRESSED_FEATURE* f) {
  int32_t length = 0;
  // Checked against the bytes really left before any memory is taken for it.
  if (!in.varlong(length) || length < 0 || static_cast<size_t>(length) > in.remaining()) return kDamaged;
  if (f->cad == nullptr) {
    f->cad = static_cast<CAD_DATA*>(std::calloc(1, sizeof(CAD_DATA)));
    if (f->cad == nullptr) return vak::VK_NO_MEMORY;
  }
  CAD_DATA& cad = *f->cad;
  // The block is reused when it is large enough and does not shrink.
  if (length > cad.capacity || cad.data == nullptr) {
    // A length of 0 still asks for one byte, so that data is not null afterwards.
    auto* grown =
        static_cast<unsigned char*>(std::realloc(cad.data, std::max<size_t>(1, static_cast<size_t>(length))));
    // A failed realloc leaves the old block allocated. It is freed here and the fields cleared, so
    // the record stays consistent and can be used or freed later.
    if (grown == nullptr) {
      cad.capacity = 0;
      std::free(cad.data);
      cad.data = nullptr;
      cad.length = 0;
      return vak::VK_NO_MEMORY;
    }
    cad.data = grown;
    cad.capacity = length;
  }
  in.bytes(cad.data, static_cast<size_t>(length));
  cad.length = length;
  return in.ok() ? 0 : kDamaged;
}

// Takes the pointer by reference and clears it, so a repeated call does nothing.
void freeCad(CAD_DATA*& cad) {
  if (cad == nullptr) return;
  std::free(cad->data);
  std::free(cad);
  cad = nullptr;
}

// Frees the owned parts of an annotation record and the record, leaving its
// tag alone.
void freeAnnoParts(ANNO*& anno) {
  if (anno == nullptr) return;
  FgShapeFree(anno->placement);
  FgShapeFree(anno->leader);
  VKS_anno_alignment_free(&anno->alignment);
  std::free(anno);
  anno = nullptr;
}

// Estimates the space for n points at 5 bytes per varlong: 10 for a pair and 5 more each for z and
// a measure, so 100 points with z give 1500. The 64-bit sum keeps a large count from overflowing.
// It need not be exact, because VKS_feature_compress grows the buffer when it falls short.
size_t reservedBytes(int64_t n, int32_t mask) {
  const uint64_t points = static_cast<uint64_t>(n);
  uint64_t size = 10 * points;
  if (mask & VK_LAYER_Z) size += 5 * points;
  if (mask & VK_LAYER_MEASURES) size += 5 * points;
  if (mask & VK_LAYER_ANNOTATION) size += 72;
  return static_cast<size_t>(size);
}

}  // namespace

extern "C" {

// Prepares a feature for n points. The shape's arrays are allocated only when allocate_points is
// exactly 1; the buffer is looked after either way.
int VKS_comp_feature_alloc(COMPRESSED_FEATURE* f, int32_t n, int32_t mask, int allocate_points) {
  if (f == nullptr) return vak::VK_INVALID_POINTER;
  if (n < 0) return vak::VK_INVALID_PARAM_VALUE;
  if (allocate_points == 1) {
    const int rc =
        FgsShapeAllocate(&f->shape, n, (mask & VK_LAYER_Z) ? 1 : 0, (mask & VK_LAYER_MEASURES) ? 1 : 0);
    if (rc != FG_SUCCESS) return mapped(rc);
  }
  const size_t needed = reservedBytes(n, mask) + ((mask & VK_LAYER_CAD) ? 5 : 0);
  // A buffer that suffices for n points is kept. Otherwise the new one has room for 50 points
  // more, so small increases do not reallocate: for 100 plain points 1200 bytes are kept, while
  // 900 grow to 1500. That surplus also covers the 5 bytes counted for CAD.
  if (f->buffer != nullptr && f->buffer_size >= 0 && static_cast<size_t>(f->buffer_size) >= needed) return 0;
  return growBuffer(f, reservedBytes(int64_t{n} + 50, mask)) ? 0 : vak::VK_NO_MEMORY;
}

int VKS_comp_feature_alloc_by_size(COMPRESSED_FEATURE* f, int32_t mask, int32_t bytes) {
  if (f == nullptr) return vak::VK_INVALID_POINTER;
  if (bytes < 0) return vak::VK_INVALID_PARAM_VALUE;
  if (f->buffer != nullptr && f->buffer_size >= bytes) return 0;
  // The reserve is added only when the buffer has to grow: 2000 bytes with z and measures become
  // 2000 + 750 + 250 = 3000.
  size_t size = static_cast<size_t>(bytes) + ((mask & VK_LAYER_Z) ? 750 : 500);
  if (mask & VK_LAYER_MEASURES) size += 250;
  return growBuffer(f, size) ? 0 : vak::VK_NO_MEMORY;
}

// Resets the fields without freeing the data they may point at, so it belongs on a fresh record
// and not on one that already owns a block.
int VKS_initialize_cad(CAD_DATA* cad) {
  if (cad == nullptr) return vak::VK_INVALID_POINTER;
  *cad = CAD_DATA{};
  return 0;
}

// Releases what the feature owns but not the feature itself, which stays with the caller. Pointers
// and sizes are cleared, so it can be allocated again or freed twice.
int VKS_comp_feature_free(COMPRESSED_FEATURE* f) {
  if (f == nullptr) return vak::VK_INVALID_POINTER;
  FgsShapeFreeArrays(&f->shape);
  f->shape.num_points = 0;
  f->shape.capacity = 0;
  std::free(f->buffer);
  f->buffer = nullptr;
  f->buffer_size = 0;
  freeAnnoParts(f->anno);
  freeCad(f->cad);
  return 0;
}

// The shape must hold absolute values on entry. Afterwards it holds differences, so a second call
// without restoring them would encode differences of differences: 10, 12, 15 becomes 10, 2, 3 and
// then 10, -8, 1.
int VKS_feature_compress(COMPRESSED_FEATURE* f, int32_t mask) {
  if (f == nullptr) return vak::VK_INVALID_POINTER;
  FgShape& s = f->shape;
  const int32_t n = heldCount(s);
  if (n < 0) return kDamaged;
  const bool z = s.zvals != nullptr && (mask & VK_LAYER_Z);
  const bool m = s.mvals != nullptr && (mask & VK_LAYER_MEASURES);
  const bool anno = f->anno != nullptr && (mask & VK_LAYER_ANNOTATION);
  // An empty CAD record is left out altogether, so its flag stays clear and no length is written.
  // Like the other parts, it needs both the data and the mask bit.
  const bool cad = f->cad != nullptr && (mask & VK_LAYER_CAD) && f->cad->length > 0;
  if (cad && f->cad->data == nullptr) return vak::VK_INVALID_POINTER;

  // Size everything first, on the values as they are.
  AnnoPlan plan;
  if (anno) {
    if (const int rc = planAnno(*f->anno, plan); rc != 0) return rc;
  }
  size_t body = pairsDiffSize(s.points, n);
  if (z) body += valuesDiffSize(s.zvals, n);
  if (m) body += valuesDiffSize(s.mvals, n);
  if (anno) body += annoSize(*f->anno, plan);
  if (cad) body += vak::varlong::size(f->cad->length) + static_cast<size_t>(f->cad->length);
  // Comparing with the limit less the header makes sure that the total fits buffer_size and that
  // the body length fits its int32_t varlong.
  if (body > kMaxBuffer - kHeader) return vak::VK_INVALID_PARAM_VALUE;
  const size_t total = kHeader + body;
  if (f->buffer == nullptr || f->buffer_size < 0 || static_cast<size_t>(f->buffer_size) < total) {
    if (!growBuffer(f, total)) {
      // growBuffer left the old block in place. It is dropped here, so the feature does not keep
      // an earlier content that no longer belongs to its shape.
      std::free(f->buffer);
      f->buffer = nullptr;
      f->buffer_size = 0;
      return vak::VK_NO_MEMORY;
    }
  }

  // The arrays become differences (z and measures whatever the mask says).
  diffPairs(s.points, n);
  // An array that the mask keeps out becomes differences too. Its values are not in the buffer, so
  // uncompressing cannot bring them back and fills in 0 for z or -1 for measures.
  if (s.zvals != nullptr) diffValues(s.zvals, n);
  if (s.mvals != nullptr) diffValues(s.mvals, n);

  // The writer ends at the computed total and not at the capacity, so a size that is too small
  // shows up as a failed write.
  ByteWriter out(f->buffer + kHeader, f->buffer + total);
  int content = 0;
  putPairs(out, s.points, n);
  if (z) {
    putValues(out, s.zvals, n);
    content |= VK_CF_Z;
  }
  if (m) {
    putValues(out, s.mvals, n);
    content |= VK_CF_MEASURES;
  }
  if (anno) {
    putAnno(out, *f->anno);
    content |= VK_CF_ANNO;
  }
  if (cad) {
    out.varlong(f->cad->length);
    out.bytes(f->cad->data, static_cast<size_t>(f->cad->length));
    content |= VK_CF_CAD;
  }
  if (!out.ok() || out.written() != body) return kDamaged;  // the sizes above disagree with the writer

  // The length may take fewer than five bytes, so the header is cleared first to leave no old
  // bytes between it and the flags.
  std::memset(f->buffer, 0, kHeader);
  VKS_encode_varLONG(static_cast<int32_t>(body), f->buffer);
  f->buffer[5] = static_cast<unsigned char>(content);
  f->buffer[6] = static_cast<unsigned char>(plan.flags);
  return 0;
}

// shape.num_points must hold the right count beforehand, since the buffer does not carry it for
// the main shape. A nonzero skip_extras restores points, z and measures and leaves the annotation
// and CAD records untouched.
int VKS_feature_uncompress(int skip_extras, COMPRESSED_FEATURE* f) {
  if (f == nullptr) return vak::VK_INVALID_POINTER;
  Header h;
  if (const int rc = readHeader(f, h); rc != 0) return rc;
  FgShape& s = f->shape;
  const int32_t n = s.num_points;
  // Every pair takes at least two bytes: a larger count cannot be there.
  if (n < 0 || static_cast<size_t>(n) > static_cast<size_t>(h.body) / 2) return kDamaged;
  const bool z = h.content & VK_CF_Z;
  const bool m = h.content & VK_CF_MEASURES;
  if (const int rc = FgsShapeAllocate(&s, n, z ? 1 : 0, m ? 1 : 0); rc != FG_SUCCESS) return mapped(rc);

  ByteReader in = bodyReader(f, h);
  const size_t count = static_cast<size_t>(n);
  if (!getPairs(in, s.points, n)) return kDamaged;
  const bool want_anno = (h.content & VK_CF_ANNO) && skip_extras == 0;
  const bool want_cad = (h.content & VK_CF_CAD) && skip_extras == 0;
  if (z) {
    if (!getValues(in, s.zvals, n)) return kDamaged;
  } else if (s.zvals != nullptr) {
    std::fill_n(s.zvals, count, 0);
  }
  if (m) {
    if (!getValues(in, s.mvals, n)) return kDamaged;
  } else if (s.mvals != nullptr) {
    std::fill_n(s.mvals, count, -1);
  }
  sumPairs(s.points, n);
  if (s.zvals != nullptr) sumValues(s.zvals, n);
  // Only measures that were read are summed; the filler -1 has to stay the same for each point.
  if (m) sumValues(s.mvals, n);

  if (want_anno) {
    // Annotation is unpacked only into a record the caller supplied, whereas readCad makes its
    // own. Without a record the block is walked over solely to reach the CAD part.
    if (f->anno != nullptr) {
      if (const int rc = readAnno(in, *f->anno, h.anno); rc != 0) return rc;
    } else if (want_cad && !skipAnno(in, h.anno)) {
      return kDamaged;
    }
  }
  if (want_cad) return readCad(in, f);
  return 0;
}

// Recomputes area, length and envelope, which the buffer does not carry. It needs absolute
// coordinates, so it belongs after uncompressing and not after compressing.
int VKS_calc_notransmit_fields(COMPRESSED_FEATURE* f) {
  if (f == nullptr) return vak::VK_INVALID_POINTER;
  FgShape* s = &f->shape;
  // Only the low byte of the entity selects the case; higher bits are ignored. For a kind not
  // listed, area and length keep their earlier values, but the envelope is still computed.
  switch (s->entity & 0xff) {
    case FG_SHAPE_NIL:
    case FG_SHAPE_POINT:
      s->area = 0.0;
      s->length = 0.0;
      break;
    case FG_SHAPE_LINE:
    case FG_SHAPE_SIMPLE_LINE:
      s->length = FgsShapeLength(s);
      FgsShapeSetLengthFlag(s, 1);
      s->area = 0.0;
      break;
    case FG_SHAPE_AREA:
      s->area = FgsShapeArea(s);
      FgsShapeSetAreaFlag(s, 1);
      s->length = FgsShapeLength(s);
      FgsShapeSetLengthFlag(s, 1);
      break;
    default:
      break;
  }
  const int rc = FgsNvelop(s);
  if (rc == FG_SUCCESS) FgsShapeSetExtentFlag(s, 1);
  return mapped(rc);
}

// Gives the bytes in use, header included, and not the capacity. Errors come back through the same
// return value as a status code, so the caller has to tell the two apart.
int32_t VKS_get_compressed_buffer_size(const COMPRESSED_FEATURE* f) {
  if (f == nullptr) return vak::VK_INVALID_POINTER;
  Header h;
  if (const int rc = readHeader(f, h); rc != 0) return rc;
  return h.body + VK_COMPRESSED_HEADER_SIZE;
}

// Finds where the annotation and CAD bytes begin without unpacking anything. The tail points into
// the feature's own buffer, so it holds only until that buffer is grown, rewritten or freed. With
// neither part present the call succeeds with a null tail and length 0.
int VKS_get_compressed_anno_cad(const COMPRESSED_FEATURE* f, const unsigned char** tail, int32_t* length) {
  if (tail != nullptr) *tail = nullptr;
  if (length != nullptr) *length = 0;
  if (f == nullptr || tail == nullptr || length == nullptr) return vak::VK_INVALID_POINTER;
  Header h;
  if (const int rc = readHeader(f, h); rc != 0) return rc;
  if (!(h.content & (VK_CF_ANNO | VK_CF_CAD))) return 0;
  const int32_t n = f->shape.num_points;
  if (n < 0) return kDamaged;
  const size_t count = static_cast<size_t>(n);
  // The number of varlongs in front of the tail: 3 points with z and measures give 6 + 3 + 3 = 12.
  size_t values = 2 * count;
  if (h.content & VK_CF_Z) values += count;
  if (h.content & VK_CF_MEASURES) values += count;
  ByteReader in = bodyReader(f, h);
  // Each value takes at least one byte, so a count above the bytes left is refused before any
  // walking.
  if (values > in.remaining() || !in.skipVarlongs(values)) return kDamaged;
  *tail = in.position();
  *length = static_cast<int32_t>(in.remaining());
  return 0;
}

// Needs both the record in memory and the flag in the buffer; either one alone gives 0, as does a
// buffer too short for a header. The body length is not checked here.
int VKS_comp_feature_has_anno(const COMPRESSED_FEATURE* f) {
  return f != nullptr && f->anno != nullptr && f->buffer != nullptr &&
                 f->buffer_size >= VK_COMPRESSED_HEADER_SIZE && (f->buffer[5] & VK_CF_ANNO)
             ? 1
             : 0;
}

// Also wants a nonzero CAD length, so a record that was merely allocated does not count.
int VKS_comp_feature_has_cad(const COMPRESSED_FEATURE* f) {
  return f != nullptr && f->cad != nullptr && f->cad->length != 0 && f->buffer != nullptr &&
                 f->buffer_size >= VK_COMPRESSED_HEADER_SIZE && (f->buffer[5] & VK_CF_CAD)
             ? 1
             : 0;
}

// Testing the flag matters because the z array may remain from an earlier feature, filled with
// zeros, when the buffer has no z.
int VKS_comp_feature_has_3D(const COMPRESSED_FEATURE* f) {
  return f != nullptr && f->shape.zvals != nullptr && f->buffer != nullptr &&
                 f->buffer_size >= VK_COMPRESSED_HEADER_SIZE && (f->buffer[5] & VK_CF_Z)
             ? 1
             : 0;
}

// Likewise, a leftover measure array filled with -1 does not count as measures.
int VKS_comp_feature_has_measure(const COMPRESSED_FEATURE* f) {
  return f != nullptr && f->shape.mvals != nullptr && f->buffer != nullptr &&
                 f->buffer_size >= VK_COMPRESSED_HEADER_SIZE && (f->buffer[5] & VK_CF_MEASURES)
             ? 1
             : 0;
}

}  // extern "C"
