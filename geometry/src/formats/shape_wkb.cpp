// Well-known binary: writer, size and reader.
//
// The reader walks the geometry header by header; each header's byte order
// governs the values up to the next header, and member counts are read in
// their parent's order. Every count is checked against the bytes left before
// it sizes anything, so a damaged geometry is refused (-2039), never read
// past its end. Nesting is fixed (a multi-geometry holds simple members), so
// the walk needs no recursion.

#include <limits>
#include <new>

#include "edit/edit_internal.h"
#include "formats/form_bytes.h"
#include "geometry/accessors.h"
#include "geometry/envelope.h"
#include "geometry/rings.h"
#include "geometry/wkb.h"
#include "shape/shape_internal.h"

using namespace vak::geometry;
using namespace vak::geometry::detail;

namespace {

// The writer puts these numbers in its headers and the reader checks against them. FgShapeFromWkb
// hands the raw number back in out_type, even one that is not listed here.
enum WkbType : uint32_t {
  kWkbPoint = 1,
  kWkbLineString = 2,
  kWkbPolygon = 3,
  kWkbMultiPoint = 4,
  kWkbMultiLineString = 5,
  kWkbMultiPolygon = 6,
};

constexpr int64_t kHeader = 5;  // byte order and type

// Adds up the exact number of bytes FgShapeToWkb writes, so each formula must follow its branch
// there: 5 for a header, 4 for a count, 16 for a point. An area with one ring of 5 points takes 5
// + 4 + 4 + 80 = 93. An unknown entity keeps the bare header size. The sum is 64-bit, so a huge
// point count is seen as too large instead of wrapping.
int wkbSize(int32_t entity, int64_t n, int64_t parts, int64_t rings, int& out) {
  int64_t size = kHeader;
  switch (entity) {
    case FG_SHAPE_POINT:
      size = 21;
      break;
    case FG_SHAPE_LINE:
    case FG_SHAPE_SIMPLE_LINE:
      size = 9 + 16 * n;
      break;
    case FG_SHAPE_AREA:
      size = 9 + 4 * rings + 16 * n;
      break;
    case FG_SHAPE_MULTIPOINT:
      // Each member is a complete point geometry with its own header, 5 + 16 bytes.
      size = 9 + 21 * n;
      break;
    case FG_SHAPE_MULTILINE:
    case FG_SHAPE_MULTISIMPLE_LINE:
      // Lines of 3 and 2 points take 9 + 9 * 2 + 16 * 5 = 107 bytes; every part adds a header and
      // a point count.
      size = 9 + 9 * parts + 16 * n;
      break;
    case FG_SHAPE_MULTIAREA:
      size = 9 + 9 * parts + 4 * rings + 16 * n;
      break;
    default:
      break;
  }
  // For a line the last count that passes is 134217727 points, which makes 2147483641 bytes.
  if (size > std::numeric_limits<int32_t>::max()) return FG_TOO_MANY_POINTS;
  out = static_cast<int>(size);
  return FG_SUCCESS;
}

// Order byte 1 means little-endian in well-known binary and is repeated for every member, so all
// counts and doubles written through w must be little-endian.
void header(ByteWriter& w, uint32_t type) {
  w.byte(1);
  w.int32(static_cast<int32_t>(type));
}

void points(ByteWriter& w, const PlaneShape& s, size_t first, size_t end) {
  // xy holds x and y in turn, so point i starts at 2 * i, and end is exclusive: first 3 and end 5
  // copy the doubles 6 to 9.
  w.doubles(s.xy.data() + 2 * first, 2 * (end - first));
}

// A polygon body: ring count, then each ring's count and points.
void polygonBody(ByteWriter& w, const PlaneShape& s, int32_t firstRing, int32_t endRing) {
  // The caller has already written the header. Ring indexes run through the whole shape, so a part
  // passes its own range and the count is the difference.
  w.int32(endRing - firstRing);
  for (int32_t j = firstRing; j < endRing; ++j) {
    w.int32(static_cast<int32_t>(s.ringEnd(j) - s.ringBegin(j)));
    points(w, s, s.ringBegin(j), s.ringEnd(j));
  }
}

// Reads one header: byte order (0, 1, "0", "1") and type.
int readHeader(ByteReader& r, int& flag, uint32_t& type) {
  uint8_t order = 0;
  if (!r.byte(order)) return FG_BUFFER_TOO_SMALL;
  if (order == 0 || order == '0') {
    flag = 0;
  } else if (order == 1 || order == '1') {
    flag = 1;
  } else {
    return FG_INVALID_BYTE_ORDER;
  }
  // The type is already read in the order just learned. flag belongs to the caller and keeps this
  // order for the counts and points that follow.
  if (!r.uint32(flag, type)) return FG_BUFFER_TOO_SMALL;
  return FG_SUCCESS;
}

// A member's header, whose type must be `want`.
int memberHeader(ByteReader& r, int& flag, uint32_t want) {
  uint32_t type = 0;
  // This replaces flag with the member's order, so the parent's member count must have been read
  // before.
  if (const int rc = readHeader(r, flag, type); rc != FG_SUCCESS) return rc;
  return type == want ? FG_SUCCESS : FG_INVALID_ENTITY;
}

// k points in the current order, converted and appended.
int readPoints(ByteReader& r, int flag, const FgShape* s, size_t k, std::vector<POINT>& out,
               std::vector<double>& scratch) {
  // k comes straight from the input. Asking for 16 bytes per point first keeps a count of four
  // billion from sizing the arrays.
  if (!r.holds(k, 16)) return FG_BUFFER_TOO_SMALL;
  scratch.resize(2 * k);
  r.doubles(flag, 2 * k, scratch.data());
  // out may move when it grows, so its old end is kept as an index and the address is taken after
  // the resize. The caller owns scratch, so that a walk over many rings can reuse its memory.
  const size_t at = out.size();
  out.resize(at + k);
  return planePairsToSystem(s, scratch.data(), k, out.data() + at);
}

// Puts the points into the emptied shape, with room to spare.
int fill(FgShape* s, const std::vector<POINT>& pts, size_t spare) {
  // Emptying comes first, so a refusal below leaves none of the old points. The caller sets the
  // entity afterwards.
  FgsShapeMakeEmpty(s);
  const uint64_t room = uint64_t{pts.size()} + spare;
  if (room > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return FG_TOO_MANY_POINTS;
  if (const int rc = FgsShapeAllocate(s, static_cast<int32_t>(room), 0, 0); rc != FG_SUCCESS) return rc;
  std::copy(pts.begin(), pts.end(), s->points);
  // The spare entries are capacity only and are not counted here.
  s->num_points = static_cast<int32_t>(pts.size());
  return FG_SUCCESS;
}

// A single line arrives with its header already consumed. For a multi-line the first member's
// header is consumed before the loop, so in both cases the loop starts at a point count. Lines of
// 3 and 2 points become 3 + 1 + 2 = 6 entries, one of them the separator.
int readLines(ByteReader& r, int flag, uint32_t type, FgShape* s) {
  uint32_t count = 1;
  if (type == kWkbMultiLineString) {
    if (!r.uint32(flag, count)) return FG_BUFFER_TOO_SMALL;
    if (count < 1) return FG_INVALID_PART_COUNT;
    // A member takes at least 9 bytes, its header and its point count.
    if (!r.holds(count, 9)) return FG_BUFFER_TOO_SMALL;
    if (const int rc = memberHeader(r, flag, kWkbLineString); rc != FG_SUCCESS) return rc;
  }
  std::vector<POINT> pts;
  std::vector<double> scratch;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) {
      pts.push_back(kSeparator);
      if (const int rc = memberHeader(r, flag, kWkbLineString); rc != FG_SUCCESS) return rc;
    }
    uint32_t k = 0;
    if (!r.uint32(flag, k)) return FG_BUFFER_TOO_SMALL;
    if (k < 2) return FG_TOO_FEW_POINTS;
    if (const int rc = readPoints(r, flag, s, k, pts, scratch); rc != FG_SUCCESS) return rc;
  }
  if (const int rc = fill(s, pts, 1); rc != FG_SUCCESS) return rc;
  // The simple kind is tried first. Points that fail its verification are loaded again as
  // FG_SHAPE_LINE, and that second result is final.
  s->entity = FG_SHAPE_SIMPLE_LINE;
  if (FgsShapeVerify(s) == FG_SUCCESS) return FG_SUCCESS;
  // Verification may have compacted the points: start again from them.
  if (const int rc = fill(s, pts, 1); rc != FG_SUCCESS) return rc;
  s->entity = FG_SHAPE_LINE;
  return FgsShapeVerify(s);
}

int readPolygons(ByteReader& r, int flag, uint32_t type, FgShape* s) {
  uint32_t count = 1;
  if (type == kWkbMultiPolygon) {
    if (!r.uint32(flag, count)) return FG_BUFFER_TOO_SMALL;
    if (count < 1) return FG_INVALID_PART_COUNT;
    if (!r.holds(count, 9)) return FG_BUFFER_TOO_SMALL;
    if (const int rc = memberHeader(r, flag, kWkbPolygon); rc != FG_SUCCESS) return rc;
  }
  // Rings of all polygons follow each other, a ring marker between two; the
  // parts and their orientation are rebuilt below, every ring read on its own.
  std::vector<POINT> pts;
  std::vector<double> scratch;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) {
      if (const int rc = memberHeader(r, flag, kWkbPolygon); rc != FG_SUCCESS) return rc;
    }
    uint32_t rings = 0;
    if (!r.uint32(flag, rings)) return FG_BUFFER_TOO_SMALL;
    if (rings < 1) return FG_INVALID_PART_COUNT;
    // Even an empty ring would take the 4 bytes of its point count.
    if (!r.holds(rings, 4)) return FG_BUFFER_TOO_SMALL;
    for (uint32_t j = 0; j < rings; ++j) {
      uint32_t k = 0;
      if (!r.uint32(flag, k)) return FG_BUFFER_TOO_SMALL;
      // A closed ring repeats its first point at the end, so even a triangle has 4.
      if (k < 4) return FG_TOO_FEW_POINTS;
      // Testing pts instead of j also puts a marker between the last ring of one polygon and the
      // first ring of the next. Rings of 4 and 5 points give 4 + 1 + 5 = 10 entries.
      if (!pts.empty()) pts.push_back(kRingMarker);
      if (const int rc = readPoints(r, flag, s, k, pts, scratch); rc != FG_SUCCESS) return rc;
    }
  }
  // For 10 entries this asks for 10 / 3 + 4 = 7 spare ones.
  if (const int rc = fill(s, pts, pts.size() / 3 + 4); rc != FG_SUCCESS) return rc;
  s->entity = count > 1 ? FG_SHAPE_MULTIAREA : FG_SHAPE_AREA;
  if (const int rc = nvelopKeepingRingMarkers(s); rc != FG_SUCCESS) return rc;
  if (const int rc = FgsSplitRings(s, FGS_SPLIT_PLAIN); rc != FG_SUCCESS) return rc;
  // Ordering writes a marker or separator before a ring: at most one per
  // ring of four entries or more.
  const int64_t room = int64_t{s->num_points} + s->num_points / 4 + 2;
  // The count is taken anew after the split, and the space must be there before FgsOrderRings
  // writes. With 20 entries, room is 20 + 5 + 2 = 27.
  if (room > std::numeric_limits<int32_t>::max()) return FG_TOO_MANY_POINTS;
  if (const int rc = FgsShapeAllocate(s, static_cast<int32_t>(room), 0, 0); rc != FG_SUCCESS) return rc;
  if (const int rc = FgsOrderRings(s); rc != FG_SUCCESS) return rc;
  return FgsShapeVerify(s);
}

int readMultiPoint(ByteReader& r, int flag, FgShape* s) {
  uint32_t n = 0;
  if (!r.uint32(flag, n)) return FG_BUFFER_TOO_SMALL;
  if (n == 0) return FG_TOO_FEW_POINTS;
  // Here 21 is the exact member size, header and one point, and the check comes before n reserves
  // memory.
  if (!r.holds(n, 21)) return FG_BUFFER_TOO_SMALL;
  std::vector<POINT> pts;
  std::vector<double> scratch;
  pts.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Each member states its own order; the copy leaves the parent's flag as it was.
    int member = flag;
    if (const int rc = memberHeader(r, member, kWkbPoint); rc != FG_SUCCESS) return rc;
    if (const int rc = readPoints(r, member, s, 1, pts, scratch); rc != FG_SUCCESS) return rc;
  }
  if (const int rc = fill(s, pts, 0); rc != FG_SUCCESS) return rc;
  // A multi-point with one member is stored as a plain point, though out_type still reports 4.
  s->entity = n > 1 ? FG_SHAPE_MULTIPOINT : FG_SHAPE_POINT;
  return FG_SUCCESS;
}

}  // namespace

extern "C" {

// Works from the counts alone, without converting coordinates, and gives the size FgShapeToWkb
// will ask for.
int FgShapeGetWkbSize(const FgShape* shape, int* out_size) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (out_size == nullptr) return FG_NULL_POINTER;
  int32_t n = 0;
  if (const int rc = FgShapeGetNumPoints(shape, 0, 0, &n); rc != FG_SUCCESS) return rc;
  if (n == 0) return FG_NIL_HAS_NO_WKB;
  int32_t parts = 0;
  int32_t rings = 0;
  FgsShapeCountPartsAndRings(shape, &parts, &rings);
  return wkbSize(shape->entity, n, parts, rings, *out_size);
}

// All refusals come before the first byte is written, so a failing call leaves the buffer as it
// was.
int FgShapeToWkb(FgShape* shape, int size, int* out_size, void* buffer) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (buffer == nullptr || out_size == nullptr) return FG_NULL_POINTER;
  int32_t entity = 0;
  if (const int rc = FgShapeGetType(shape, &entity); rc != FG_SUCCESS) return rc;
  if (entity == FG_SHAPE_NIL) return FG_NIL_HAS_NO_WKB;
  int32_t n = 0;
  if (const int rc = FgShapeGetNumPoints(shape, 0, 0, &n); rc != FG_SUCCESS) return rc;
  int32_t parts = 0;
  int32_t rings = 0;
  FgsShapeCountPartsAndRings(shape, &parts, &rings);
  int need = 0;
  if (const int rc = wkbSize(entity, n, parts, rings, need); rc != FG_SUCCESS) return rc;
  // out_size is not set in this case; FgShapeGetWkbSize tells the size needed.
  if (size < need) return FG_BUFFER_TOO_SMALL;
  const bool known = entity == FG_SHAPE_POINT || entity == FG_SHAPE_LINE || entity == FG_SHAPE_SIMPLE_LINE ||
                     entity == FG_SHAPE_AREA || entity == FG_SHAPE_MULTIPOINT ||
                     entity == FG_SHAPE_MULTILINE || entity == FG_SHAPE_MULTISIMPLE_LINE ||
                     entity == FG_SHAPE_MULTIAREA;
  if (!known) {
    *out_size = need;
    return FG_INVALID_ENTITY;
  }
  PlaneShape s;
  if (const int rc = planeShapeOf(shape, 2, false, false, s); rc != FG_SUCCESS) return rc;
  // need comes from the shape's own counts, while the branches below run over the counts in s. If
  // the two differed, the writer could pass the end of the size just checked.
  if (s.points != n || s.parts != parts || s.rings != rings) return FG_INTEGRITY_ERROR;
  ByteWriter w(buffer);
  const size_t count = static_cast<size_t>(n);
  switch (entity) {
    case FG_SHAPE_POINT:
      header(w, kWkbPoint);
      points(w, s, 0, 1);
      break;
    case FG_SHAPE_LINE:
    case FG_SHAPE_SIMPLE_LINE:
      header(w, kWkbLineString);
      w.int32(n);
      points(w, s, 0, count);
      break;
    case FG_SHAPE_AREA:
      header(w, kWkbPolygon);
      polygonBody(w, s, 0, s.rings);
      break;
    case FG_SHAPE_MULTIPOINT:
      header(w, kWkbMultiPoint);
      w.int32(n);
      for (size_t i = 0; i < count; ++i) {
        header(w, kWkbPoint);
        points(w, s, i, i + 1);
      }
      break;
    case FG_SHAPE_MULTILINE:
    case FG_SHAPE_MULTISIMPLE_LINE:
      header(w, kWkbMultiLineString);
      w.int32(s.parts);
      // For lines, ring i of s stands for part i, so the part index is used directly as a ring
      // index.
      for (int32_t i = 0; i < s.parts; ++i) {
        header(w, kWkbLineString);
        w.int32(static_cast<int32_t>(s.ringEnd(i) - s.ringBegin(i)));
        points(w, s, s.ringBegin(i), s.ringEnd(i));
      }
      break;
    default:  // FG_SHAPE_MULTIAREA
      header(w, kWkbMultiPolygon);
      w.int32(s.parts);
      for (int32_t i = 0; i < s.parts; ++i) {
        header(w, kWkbPolygon);
        polygonBody(w, s, s.partBegin(i), s.partEnd(i));
      }
      break;
  }
  *out_size = need;
  return FG_SUCCESS;
}

int FgShapeFromWkb(const void* buffer, size_t size, int* out_type, FgShape* shape) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (buffer == nullptr || out_type == nullptr) return FG_NULL_POINTER;
  // The old content goes before the first byte is read, so after a damaged header the shape is
  // empty, not unchanged.
  dropZ(shape);
  dropM(shape);
  FgsShapeMakeEmpty(shape);
  ByteReader r(buffer, size);
  int flag = 1;
  uint32_t type = 0;
  // Once the header is read, out_type is set, also for a type that the switch then refuses.
  if (const int rc = readHeader(r, flag, type); rc != FG_SUCCESS) return rc;
  *out_type = static_cast<int>(type);
  // The vectors of the readers grow with the input. Running out of memory becomes a return code,
  // because an exception must not leave a C function.
  try {
    switch (type) {
      case kWkbPoint: {
        std::vector<POINT> pts;
        std::vector<double> scratch;
        if (const int rc = readPoints(r, flag, shape, 1, pts, scratch); rc != FG_SUCCESS) return rc;
        if (const int rc = fill(shape, pts, 0); rc != FG_SUCCESS) return rc;
        shape->entity = FG_SHAPE_POINT;
        return FG_SUCCESS;
      }
      case kWkbLineString:
      case kWkbMultiLineString:
        return readLines(r, flag, type, shape);
      case kWkbPolygon:
      case kWkbMultiPolygon:
        return readPolygons(r, flag, type, shape);
      case kWkbMultiPoint:
        return readMultiPoint(r, flag, shape);
      default:
        return FG_INVALID_ENTITY;
    }
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
