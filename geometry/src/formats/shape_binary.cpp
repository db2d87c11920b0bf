// The binary shape form: writer, size, reader and trusted area reader, and
// the cursor routines shared with well-known binary.
//
// The readers are bounded by the caller's buffer: counts and offsets are
// checked against the bytes left before anything is allocated or read, so a
// damaged record is refused (-2039) and never read past its end.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "edit/edit_internal.h"
#include "formats/form_bytes.h"
#include "geometry/accessors.h"
#include "geometry/envelope.h"
#include "geometry/measure.h"
#include "geometry/rings.h"
#include "geometry/shape_binary.h"

using namespace vak::geometry;
using namespace vak::geometry::detail;

namespace {

// Byte-reversed or not: the flag marks little-endian values.
template <size_t N>
void load(const unsigned char* p, int flag, unsigned char (&out)[N]) {
  // The output is little-endian whichever way the input runs. With flag 0 the value 1 arrives as
  // 00 00 00 01 and is turned into 01 00 00 00.
  for (size_t i = 0; i < N; ++i) out[i] = flag ? p[i] : p[N - 1 - i];
}

// The mirror of load: takes little-endian bytes and lays them down in the order the flag asks for.
template <size_t N>
void store(const unsigned char (&in)[N], int flag, unsigned char* p) {
  for (size_t i = 0; i < N; ++i) p[i] = flag ? in[i] : in[N - 1 - i];
}

// Values are assembled from little-endian bytes, so the form does not depend
// on the host's order.
int32_t intFromLe(const unsigned char (&b)[4]) {
  // The bytes are widened to unsigned before the shift, since a top byte of 0x80 or more would run
  // into the sign bit of an int. Four bytes of FF give 4294967295, which the cast turns into -1.
  const uint32_t v = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return static_cast<int32_t>(v);
}

// Rebuilds the 64-bit pattern and copies it into the double. The copy keeps NaN patterns and
// avoids reading one type through a pointer to another.
double doubleFromLe(const unsigned char (&b)[8]) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t{b[i]} << (8 * i);
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

// Type codes of the form, by kind and by z / m.
struct CodeSet {
  int32_t plain, z, m, zm;
  // For lines, z without m picks 10, both pick 13 and neither picks 3.
  int32_t pick(bool hz, bool hm) const { return hz ? (hm ? zm : z) : (hm ? m : plain); }
};
constexpr CodeSet kPointCodes{1, 9, 21, 11};
constexpr CodeSet kMultiPointCodes{8, 20, 28, 18};
constexpr CodeSet kLineCodes{3, 10, 23, 13};
constexpr CodeSet kAreaCodes{5, 19, 25, 15};

// Nil is a valid record that holds no shape, while Unknown stands for a code that is refused.
enum class Body { Nil, Point, MultiPoint, Line, Area, Unknown };

struct Decoded {
  Body body = Body::Unknown;
  bool z = false;
  bool m = false;
};

// Maps a type code to its kind and to the presence of z and m; it is the inverse of CodeSet::pick.
// Code 13 gives a line with both, 19 an area with z. No number occurs in two of the sets, so the
// order in which they are tried has no effect.
Decoded decode(int32_t code) {
  auto in = [&](const CodeSet& c, Body b) -> Decoded {
    if (code == c.plain) return {b, false, false};
    if (code == c.z) return {b, true, false};
    if (code == c.m) return {b, false, true};
    if (code == c.zm) return {b, true, true};
    return {};
  };
  if (code == 0) return {Body::Nil, false, false};
  // The two alternative codes are accepted on reading and carry neither z nor m; the writer does
  // not produce them through pick.
  if (code == FG_BINARY_LINE_ALT) return {Body::Line, false, false};
  if (code == FG_BINARY_AREA_ALT) return {Body::Area, false, false};
  for (auto [set, body] : {std::pair{kPointCodes, Body::Point}, std::pair{kMultiPointCodes, Body::MultiPoint},
                           std::pair{kLineCodes, Body::Line}, std::pair{kAreaCodes, Body::Area}}) {
    if (const Decoded d = in(set, body); d.body != Body::Unknown) return d;
  }
  return {};
}

bool isLinearEntity(int32_t e) {
  return e == FG_SHAPE_LINE || e == FG_SHAPE_SIMPLE_LINE || e == FG_SHAPE_MULTILINE ||
         e == FG_SHAPE_MULTISIMPLE_LINE;
}
bool isAreaEntity(int32_t e) { return e == FG_SHAPE_AREA || e == FG_SHAPE_MULTIAREA; }

// The size rule; -2012 when the record could not be counted in an int32.
int sizeOf(int32_t entity, bool hz, bool hm, int64_t n, int64_t p, int& out) {
  const int64_t extras = (hz ? 1 : 0) + (hm ? 1 : 0);
  // The bare type code, which is the whole record of a nil shape. An entity that matches no branch
  // below also keeps this size.
  int64_t size = 4;
  if (entity == FG_SHAPE_POINT) {
    // 4 bytes of code and two doubles, then one double each for z and m; a single point has no
    // box, count or ranges.
    size = 20 + 8 * extras;
  } else if (entity == FG_SHAPE_MULTIPOINT) {
    // 40 is the code (4), the box (32) and the point count (4). Each of z and m adds a range of
    // two doubles and one double per point.
    size = 40 + 16 * n + extras * (16 + 8 * n);
  } else if (isLinearEntity(entity) || isAreaEntity(entity)) {
    // A second count makes the fixed part 44, and each part adds a 4-byte offset. An area with one
    // ring of 5 points and z takes 44 + 4 + 80 + 16 + 40 = 184 bytes.
    size = 44 + 4 * p + 16 * n + extras * (16 + 8 * n);
  }
  if (size > std::numeric_limits<int32_t>::max()) return FG_TOO_MANY_POINTS;
  out = static_cast<int>(size);
  return FG_SUCCESS;
}

// Gathers everything that can fail early (type, box, counts, size) before the first byte is
// written. It works out the size from the shape's counts, so the plane copy made later has to
// agree with those counts or the writer would run past the checked size.
int writeBinary(FgShape* shape, int size, int* outSize, void* buffer) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (buffer == nullptr || outSize == nullptr) return FG_NULL_POINTER;
  int32_t entity = 0;
  if (const int rc = FgShapeGetType(shape, &entity); rc != FG_SUCCESS) return rc;
  VK_ENVELOPE box{};
  if (entity != FG_SHAPE_NIL) {
    if (const int rc = FgShapeGetExtent(shape, 0, &box); rc != FG_SUCCESS) return rc;
  }
  const bool hz = entity != FG_SHAPE_NIL && hasZ(*shape);
  const bool hm = entity != FG_SHAPE_NIL && hasM(*shape);
  int32_t n = 0;
  int32_t p = 0;
  int32_t rings = 0;
  if (entity != FG_SHAPE_NIL) {
    if (const int rc = FgShapeGetNumPoints(shape, 0, 0, &n); rc != FG_SUCCESS) return rc;
    FgsShapeCountPartsAndRings(shape, &p, &rings);
    // The form has no notion of an outer ring with its holes: for areas every ring is a part of
    // the record.
    if (isAreaEntity(entity)) p = rings;
  }
  int need = 0;
  if (const int rc = sizeOf(entity, hz, hm, n, p, need); rc != FG_SUCCESS) return rc;
  // ByteWriter has no bound of its own, so this comparison is what keeps the writes inside the
  // caller's buffer.
  if (size < need) return FG_BUFFER_TOO_SMALL;
  const bool known = entity == FG_SHAPE_NIL || entity == FG_SHAPE_POINT || entity == FG_SHAPE_MULTIPOINT ||
                     isLinearEntity(entity) || isAreaEntity(entity);
  // Tested after the size, so the caller gets a size in outSize together with the error.
  if (!known) {
    *outSize = need;
    return FG_INVALID_ENTITY;
  }
  ByteWriter w(buffer);
  if (entity == FG_SHAPE_NIL) {
    w.int32(0);
    *outSize = need;
    return FG_SUCCESS;
  }
  double zr[2] = {0, 0};
  double mr[2] = {0, 0};
  if (hz) {
    if (const int rc = FgShapeGetZRange(shape, 0, &zr[0], &zr[1]); rc != FG_SUCCESS) return rc;
  }
  if (hm) {
    if (const int rc = FgShapeGetMRange(shape, 0, &mr[0], &mr[1]); rc != FG_SUCCESS) return rc;
  }
  PlaneShape plane;
  // Order 2 turns the area rings round from their stored direction;
  // FgShapePolygonFromTrustedBinary turns them back.
  if (const int rc = planeShapeOf(shape, 2, hz, hm, plane); rc != FG_SUCCESS) return rc;
  // The buffer was checked for n points, so a different number here must stop the write.
  if (plane.points != n) return FG_INTEGRITY_ERROR;
  const size_t count = static_cast<size_t>(n);
  const double boxValues[4] = {box.minx, box.miny, box.maxx, box.maxy};
  // The value blocks shared by multipoints, lines and areas: all x, y pairs, then the z range and
  // z values, then the m range and m values. The readers depend on this order.
  auto writeValues = [&] {
    w.doubles(plane.xy.data(), 2 * count);
    if (hz) {
      w.doubles(zr, 2);
      w.doubles(plane.z.data(), count);
    }
    if (hm) {
      w.doubles(mr, 2);
      w.doubles(plane.m.data(), count);
    }
  };
  if (entity == FG_SHAPE_POINT) {
    w.int32(kPointCodes.pick(hz, hm));
    w.doubles(plane.xy.data(), 2);
    // Single values without a range, unlike the blocks in writeValues.
    if (hz) w.dbl(plane.z[0]);
    if (hm) w.dbl(plane.m[0]);
  } else if (entity == FG_SHAPE_MULTIPOINT) {
    w.int32(kMultiPointCodes.pick(hz, hm));
    w.doubles(boxValues, 4);
    w.int32(n);
    writeValues();
  } else {
    // Shapes with one part and with several share a code; the part count in the record tells them
    // apart.
    w.int32(isAreaEntity(entity) ? kAreaCodes.pick(hz, hm) : kLineCodes.pick(hz, hm));
    w.doubles(boxValues, 4);
    w.int32(p);
    w.int32(n);
    // The form's parts are the shape's rings (for lines its parts).
    if (plane.rings != p) return FG_INTEGRITY_ERROR;
    // Offsets count points, not bytes: rings of 5 and 4 points give 0 and 5.
    w.ints(plane.ringOffsets.data(), static_cast<size_t>(p));
    writeValues();
  }
  *outSize = need;
  return FG_SUCCESS;
}

// The point body.
int readPoint(ByteReader& r, const Decoded& d, FgShape* s) {
  // Arrays left from an earlier use of the shape are dropped, so that the shape has z or m only
  // when the record does.
  if (!d.z) dropZ(s);
  if (!d.m) dropM(s);
  if (const int rc = FgsShapeAllocate(s, 1, d.z ? 1 : 0, d.m ? 1 : 0); rc != FG_SUCCESS) return rc;
  // Room for the largest body: x, y, z and m.
  double v[4];
  const size_t values = 2 + (d.z ? 1 : 0) + (d.m ? 1 : 0);
  if (!r.doubles(1, values, v)) return FG_BUFFER_TOO_SMALL;
  if (const int rc = planePairsToSystem(s, v, 1, s->points); rc != FG_SUCCESS) return rc;
  if (d.z) {
    if (const int rc = planeZToSystem(s, v + 2, 1, s->zvals); rc != FG_SUCCESS) return rc;
  }
  if (d.m) {
    // The measure follows z when there is one, so it sits at index 3, else at index 2.
    if (const int rc = planeMToSystem(s, v + (d.z ? 3 : 2), 1, s->mvals); rc != FG_SUCCESS) return rc;
  }
  // The count is set after all conversions, so a failure above leaves the shape with no points.
  s->num_points = 1;
  s->entity = FG_SHAPE_POINT;
  s->envelope = ENVELOPE{s->points[0].x, s->points[0].y, s->points[0].x, s->points[0].y};
  return FG_SUCCESS;
}

// The multipoint body: box skipped, n, points, z range and values, m range
// and values.
int readMultiPoint(ByteReader& r, const Decoded& d, FgShape* s) {
  uint32_t n = 0;
  // The 32 bytes skipped are the four doubles of the box; the stored box is not used.
  if (!r.skip(32) || !r.uint32(1, n)) return FG_BUFFER_TOO_SMALL;
  if (n == 0) return FG_TOO_FEW_POINTS;
  const uint64_t perPoint = 16 + (d.z ? 8 : 0) + (d.m ? 8 : 0);
  const uint64_t ranges = (d.z ? 16 : 0) + (d.m ? 16 : 0);
  // The count comes from the record and is held against the bytes present before it sizes
  // anything. A count of 4294967295 in a short buffer is refused here instead of leading to a huge
  // allocation. The product is at most 32 times a 32-bit count and so fits in 64 bits.
  if (r.remaining() < ranges || !r.holds(n, perPoint) || uint64_t{n} * perPoint + ranges > r.remaining()) {
    return FG_BUFFER_TOO_SMALL;
  }
  if (n > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return FG_TOO_MANY_POINTS;
  if (!d.z) dropZ(s);
  if (!d.m) dropM(s);
  const int32_t count = static_cast<int32_t>(n);
  if (const int rc = FgsShapeAllocate(s, count, d.z ? 1 : 0, d.m ? 1 : 0); rc != FG_SUCCESS) return rc;
  try {
    // One buffer serves all three blocks: it is sized for the pairs, and z and m need half of
    // that.
    std::vector<double> v(2 * size_t{n});
    // The results of the reads and skips from here on are not tested, because the check above has
    // already counted all their bytes.
    r.doubles(1, 2 * size_t{n}, v.data());
    if (const int rc = planePairsToSystem(s, v.data(), n, s->points); rc != FG_SUCCESS) return rc;
    if (d.z) {
      // The stored z range is stepped over; the values alone are taken.
      r.skip(16);
      r.doubles(1, n, v.data());
      if (const int rc = planeZToSystem(s, v.data(), n, s->zvals); rc != FG_SUCCESS) return rc;
    }
    if (d.m) {
      r.skip(16);
      r.doubles(1, n, v.data());
      if (const int rc = planeMToSystem(s, v.data(), n, s->mvals); rc != FG_SUCCESS) return rc;
    }
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  s->num_points = count;
  s->entity = FG_SHAPE_MULTIPOINT;
  return FG_SUCCESS;
}

// The parts of a line or area record, converted to system units: p parts
// (rings of an area) as runs of entries.
struct PartBody {
  std::vector<std::vector<Entry>> parts;
  size_t points = 0;
};

// Reads the part body: box skipped, p, n, offsets (each part two points or
// more), points, z range and values, m range and values.
int readPartBody(ByteReader& r, const Decoded& d, const FgShape* s, PartBody& out) {
  uint32_t p = 0;
  uint32_t n = 0;
  if (!r.skip(32) || !r.uint32(1, p) || !r.uint32(1, n)) return FG_BUFFER_TOO_SMALL;
  if (p == 0) return FG_INVALID_PART_COUNT;
  if (n == 0) return FG_TOO_FEW_POINTS;
  const uint64_t perPoint = 16 + (d.z ? 8 : 0) + (d.m ? 8 : 0);
  // Offsets, values and ranges are summed in 64 bits. Even with both counts at their 32-bit
  // maximum the sum does not wrap, so a single comparison covers every read below.
  const uint64_t need = 4 * uint64_t{p} + uint64_t{n} * perPoint + (d.z ? 16 : 0) + (d.m ? 16 : 0);
  if (need > r.remaining()) return FG_BUFFER_TOO_SMALL;
  // The parts are added to the points because buildLine writes a separator after each part, and
  // the resulting number of entries must fit an int32.
  if (uint64_t{n} + p > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return FG_TOO_MANY_POINTS;
  try {
    std::vector<int32_t> offsets(p);
    r.ints(1, p, offsets.data());
    // Unsigned comparisons in 64 bits: every part has two points or more.
    if (offsets[0] != 0) return FG_INVALID_PART_OFFSET;
    for (size_t i = 1; i < p; ++i) {
      // The offsets 0, 4, 5 fail at the last one, since 5 is less than 4 + 2. A negative offset is
      // read as a large unsigned number: it can pass here but then exceeds n, in this loop's last
      // step or in the check after it.
      if (uint64_t{static_cast<uint32_t>(offsets[i])} < uint64_t{static_cast<uint32_t>(offsets[i - 1])} + 2) {
        return FG_INVALID_PART_OFFSET;
      }
    }
    // Closes the chain: the last part needs two points as well. As the offsets rise, this also
    // shows that every part lies inside the n points, which the slicing below relies on.
    if (uint64_t{n} < uint64_t{static_cast<uint32_t>(offsets[p - 1])} + 2) return FG_INVALID_PART_OFFSET;

    std::vector<double> xy(2 * size_t{n});
    std::vector<double> z(d.z ? n : 0);
    std::vector<double> m(d.m ? n : 0);
    r.doubles(1, xy.size(), xy.data());
    if (d.z) {
      r.skip(16);
      r.doubles(1, z.size(), z.data());
    }
    if (d.m) {
      r.skip(16);
      r.doubles(1, m.size(), m.data());
    }
    std::vector<POINT> pts(n);
    // Without z in the record the entries carry 0, and without m they carry -1, the missing
    // measure.
    std::vector<int32_t> zs(n, 0);
    std::vector<int32_t> ms(n, -1);
    out.parts.assign(p, {});
    out.points = n;
    // Part by part, so the first failure in array order is the answer.
    for (size_t i = 0; i < p; ++i) {
      const size_t b = static_cast<uint32_t>(offsets[i]);
      // A part ends where the next one begins, and the last ends at n.
      const size_t e = i + 1 < p ? static_cast<uint32_t>(offsets[i + 1]) : n;
      const size_t k = e - b;
      // Offsets count points while xy holds two doubles per point, hence 2 * b on the input side
      // and b on the output side.
      if (const int rc = planePairsToSystem(s, xy.data() + 2 * b, k, pts.data() + b); rc != FG_SUCCESS)
        return rc;
      if (d.z) {
        if (const int rc = planeZToSystem(s, z.data() + b, k, zs.data() + b); rc != FG_SUCCESS) return rc;
      }
      if (d.m) {
        if (const int rc = planeMToSystem(s, m.data() + b, k, ms.data() + b); rc != FG_SUCCESS) return rc;
      }
      std::vector<Entry>& part = out.parts[i];
      part.reserve(k);
      for (size_t j = b; j < e; ++j) part.push_back({pts[j], zs[j], ms[j]});
    }
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  return FG_SUCCESS;
}

// The same (-1, 0) that marks a separator in the vertex edits, with z 0 and a missing measure.
constexpr Entry kSeparatorEntry{{-1, 0}, 0, -1};

// Replaces the shape's entries by `entries` with z and m as decoded, leaving
// `spare` more entries of room.
int fillEntries(FgShape* s, const Decoded& d, const std::vector<Entry>& entries, size_t spare) {
  // The shape is emptied first, so the splice at 0 below inserts into an empty shape and the old
  // entries cannot mix with the new.
  FgsShapeMakeEmpty(s);
  if (!d.z) dropZ(s);
  if (!d.m) dropM(s);
  // Added up in 64 bits and checked, because the allocation takes an int32.
  const uint64_t room = uint64_t{entries.size()} + spare;
  if (room > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return FG_TOO_MANY_POINTS;
  if (const int rc = FgsShapeAllocate(s, static_cast<int32_t>(room), d.z ? 1 : 0, d.m ? 1 : 0);
      rc != FG_SUCCESS) {
    return rc;
  }
  return spliceEntries(s, 0, 0, entries);
}

// Line mode: every part followed by a separator; a simple line when it
// verifies as one, else a line.
int buildLine(const Decoded& d, const PartBody& body, FgShape* s) {
  std::vector<Entry> entries;
  try {
    entries.reserve(body.points + body.parts.size());
    for (const auto& part : body.parts) {
      entries.insert(entries.end(), part.begin(), part.end());
      entries.push_back(kSeparatorEntry);
    }
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  if (const int rc = fillEntries(s, d, entries, 0); rc != FG_SUCCESS) return rc;
  // The stricter kind is tried first; its verification decides which kind the caller gets.
  s->entity = FG_SHAPE_SIMPLE_LINE;
  if (FgsShapeVerify(s) == FG_SUCCESS) return FG_SUCCESS;
  // The entries are written again from the list, because the first verification works on the shape
  // itself and may have altered it before it failed.
  if (const int rc = fillEntries(s, d, entries, 0); rc != FG_SUCCESS) return rc;
  s->entity = FG_SHAPE_LINE;
  return FgsShapeVerify(s);
}

// Room for the markers and separators ring ordering writes (one per ring of
// four entries or more).
size_t orderingRoom(size_t count) { return count / 4 + 2; }

// Area mode: each ring cleaned up and split where it touches itself on its
// own, then all rings ordered into parts and verified.
int buildArea(const Decoded& d, const PartBody& body, FgShape* s) {
  std::vector<Entry> rings;
  try {
    // One scratch shape serves all the rings in turn. It has the same reference as the target, so
    // the system units need no conversion.
    ShapePtr ring = makeShape(s->coordref);
    if (!ring) return FG_OUT_OF_MEMORY;
    for (const auto& part : body.parts) {
      if (const int rc = fillEntries(ring.get(), d, part, 0); rc != FG_SUCCESS) return rc;
      ring->entity = FG_SHAPE_AREA;
      // The scratch shape's box is worked out before the split, as its entries were just replaced.
      if (const int rc = FgsNvelop(ring.get()); rc != FG_SUCCESS) return rc;
      if (const int rc = FgsSplitRings(ring.get(), FGS_SPLIT_PLAIN); rc != FG_SUCCESS) return rc;
      // Copied out before the scratch shape is filled with the next ring. A ring that touched
      // itself may come back as several.
      const std::vector<Entry> split = entriesOf(ring.get(), 0, ring->num_points - 1);
      rings.insert(rings.end(), split.begin(), split.end());
    }
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  // The spare room is for entries that the ordering step adds: for 10 entries it is 10 / 4 + 2 =
  // 4.
  if (const int rc = fillEntries(s, d, rings, orderingRoom(rings.size())); rc != FG_SUCCESS) return rc;
  s->entity = FG_SHAPE_AREA;
  // The rings were collected in record order with no regard to which lies in which, so ordering
  // has to come before the verification of the whole area.
  if (const int rc = FgsOrderRings(s); rc != FG_SUCCESS) return rc;
  return FgsShapeVerify(s);
}

int readBinary(const void* buffer, size_t size, int* outCode, FgShape* shape) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (buffer == nullptr || outCode == nullptr) return FG_NULL_POINTER;
  // Done before the first byte is read: when the record is refused, the caller does not find the
  // previous shape in place.
  FgsShapeMakeEmpty(shape);
  ByteReader r(buffer, size);
  int32_t code = 0;
  if (!r.int32(1, code)) return FG_BUFFER_TOO_SMALL;
  const Decoded d = decode(code);
  int rc = FG_SUCCESS;
  switch (d.body) {
    case Body::Nil:
      // The shape was emptied above, which is already the right result for a nil record.
      break;
    case Body::Point:
      rc = readPoint(r, d, shape);
      break;
    case Body::MultiPoint:
      rc = readMultiPoint(r, d, shape);
      break;
    case Body::Line:
    case Body::Area: {
      PartBody body;
      rc = readPartBody(r, d, shape, body);
      // The two kinds share one body layout and differ in what is built from it: lines keep their
      // parts as they come, while area rings are split and put in order.
      if (rc == FG_SUCCESS) rc = d.body == Body::Line ? buildLine(d, body, shape) : buildArea(d, body, shape);
      break;
    }
    case Body::Unknown:
      rc = FG_INVALID_ENTITY;
      break;
  }
  // The code is reported on success alone; after a failure outCode keeps the caller's value.
  if (rc == FG_SUCCESS) *outCode = code;
  return rc;
}

}  // namespace

namespace vak::geometry::detail {

int planePairsToSystem(const FgShape* s, const double* xy, size_t count, POINT* out) {
  if (count == 0) return FG_SUCCESS;
  return FgsSimplePointsToSystem(s->coordref, static_cast<int32_t>(count), xy, nullptr, nullptr, out, nullptr,
                                 nullptr);
}

int planeZToSystem(const FgShape* s, const double* z, size_t count, int32_t* out) {
  for (size_t i = 0; i < count; ++i) {
    // Refused before the conversion, since z has no value that stands for missing.
    if (std::isnan(z[i])) return FG_COORD_OUT_OF_BOUNDS;
    if (const int rc = FgsValueToSystem(s->coordref->falsez, s->coordref->zunits, z[i], &out[i]);
        rc != FG_SUCCESS) {
      return rc;
    }
  }
  return FG_SUCCESS;
}

int planeMToSystem(const FgShape* s, const double* m, size_t count, int32_t* out) {
  for (size_t i = 0; i < count; ++i) {
    // A NaN is passed on to the conversion here, unlike for z, because a measure may be missing.
    if (const int rc = FgsValueToSystem(s->coordref->falsem, s->coordref->munits, m[i], &out[i]);
        rc != FG_SUCCESS) {
      return rc;
    }
  }
  return FG_SUCCESS;
}

// Counts first, then sizes the arrays, then lets the accessor fill them in one call. The order
// argument is passed through unchanged. A nil shape returns with zero counts and empty arrays, so
// callers must look at the entity before they use index 0.
int planeShapeOf(const FgShape* s, int32_t order, bool wantZ, bool wantM, PlaneShape& out) {
  int32_t entity = 0;
  if (const int rc = FgShapeGetType(s, &entity); rc != FG_SUCCESS) return rc;
  out.entity = entity;
  if (entity == FG_SHAPE_NIL) return FG_SUCCESS;
  if (const int rc = FgShapeGetNumPoints(s, 0, 0, &out.points); rc != FG_SUCCESS) return rc;
  // A bit test, so any entity that contains the point bit takes the branch where each point is its
  // own part and ring.
  const bool pointKind = (entity & FG_SHAPE_POINT) != 0;
  if (pointKind) {
    out.parts = out.rings = out.points;
  } else {
    FgsShapeCountPartsAndRings(s, &out.parts, &out.rings);
    // A linear shape has at least one part, and a part at least one ring; the offset tables would
    // make no sense otherwise.
    if (out.parts < 1 || out.rings < out.parts) return FG_INTEGRITY_ERROR;
  }
  const size_t n = static_cast<size_t>(out.points);
  try {
    out.xy.assign(2 * n, 0.0);
    out.z.assign(wantZ && hasZ(*s) ? n : 0, 0.0);
    out.m.assign(wantM && hasM(*s) ? n : 0, 0.0);
    out.partOffsets.assign(static_cast<size_t>(out.parts), 0);
    out.ringOffsets.assign(static_cast<size_t>(out.rings), 0);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  // An empty array becomes a null pointer, which stands for z that was not asked for or that the
  // shape does not have.
  double* z = out.z.empty() ? nullptr : out.z.data();
  double* m = out.m.empty() ? nullptr : out.m.data();
  if (pointKind) {
    for (int32_t i = 0; i < out.points; ++i)
      out.partOffsets[static_cast<size_t>(i)] = out.ringOffsets[static_cast<size_t>(i)] = i;
    // The accessor is given no offset tables here, since those were filled just above with 0, 1, 2
    // and so on.
    return FgShapeGetAllPointsN(s, order, nullptr, 0, nullptr, 0, out.xy.data(), z, m, n);
  }
  return FgShapeGetAllPointsN(s, order, out.partOffsets.data(), out.partOffsets.size(),
                              out.ringOffsets.data(), out.ringOffsets.size(), out.xy.data(), z, m, n);
}

}  // namespace vak::geometry::detail

extern "C" {

// Reads count values and leaves the cursor behind the last one. It knows nothing of the buffer's
// end, so the caller must have checked that 4 * count bytes are there; ByteReader does so before
// it calls.
void FgGetInteger(const unsigned char** cursor, int flag, int32_t count, int32_t* values) {
  for (int32_t i = 0; i < count; ++i) {
    unsigned char b[4];
    load(*cursor, flag, b);
    values[i] = intFromLe(b);
    *cursor += 4;
  }
}

// The counterpart for doubles, with 8 bytes per value and the same duty on the caller to check the
// bytes first.
void FgGetDouble(const unsigned char** cursor, int flag, int32_t count, double* values) {
  for (int32_t i = 0; i < count; ++i) {
    unsigned char b[8];
    load(*cursor, flag, b);
    values[i] = doubleFromLe(b);
    *cursor += 8;
  }
}

// Moves the cursor on by 4 bytes per value, so calls can follow one another to build a record. The
// room has to be checked beforehand.
void FgPutInteger(unsigned char** cursor, int flag, int32_t count, const int32_t* values) {
  for (int32_t i = 0; i < count; ++i) {
    // Shifted as unsigned, so that a negative value gives its plain two's complement bytes: -1
    // becomes four bytes of FF.
    const uint32_t v = static_cast<uint32_t>(values[i]);
    unsigned char b[4];
    for (size_t k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(v >> (8 * k));
    store(b, flag, *cursor);
    *cursor += 4;
  }
}

void FgPutDouble(unsigned char** cursor, int flag, int32_t count, const double* values) {
  for (int32_t i = 0; i < count; ++i) {
    uint64_t v;
    // The bits are copied, not converted, so the value comes back exactly when it is read by
    // FgGetDouble.
    std::memcpy(&v, &values[i], sizeof v);
    unsigned char b[8];
    for (size_t k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(v >> (8 * k));
    store(b, flag, *cursor);
    *cursor += 8;
  }
}

int FgShapeToBinary(FgShape* shape, int size, int* out_size, void* buffer) {
  return writeBinary(shape, size, out_size, buffer);
}

// Gives the same bytes as FgShapeToBinary: both go through writeBinary, which writes little-endian
// values.
int FgShapeToBinaryByteOrder(FgShape* shape, int size, int* out_size, void* buffer) {
  return writeBinary(shape, size, out_size, buffer);
}

// Uses the same size rule and the same counting of rings as writeBinary, so a buffer of this size
// passes its check. A change to either function has to be made in both.
int FgShapeGetBinarySize(const FgShape* shape, int* out_size) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (out_size == nullptr) return FG_NULL_POINTER;
  int32_t n = 0;
  if (const int rc = FgShapeGetNumPoints(shape, 0, 0, &n); rc != FG_SUCCESS) return rc;
  const int32_t entity = shape->entity;
  int32_t p = 0;
  int32_t rings = 0;
  if (entity != FG_SHAPE_NIL) {
    FgsShapeCountPartsAndRings(shape, &p, &rings);
    if (isAreaEntity(entity)) p = rings;
  }
  const bool nil = entity == FG_SHAPE_NIL;
  return sizeOf(entity, !nil && hasZ(*shape), !nil && hasM(*shape), n, p, *out_size);
}

int FgShapeFromBinary(const void* buffer, size_t size, int* out_code, FgShape* shape) {
  return readBinary(buffer, size, out_code, shape);
}

// Reads the same little-endian form as FgShapeFromBinary and takes no account of any other order.
int FgShapeFromBinaryByteOrder(const void* buffer, size_t size, int* out_code, FgShape* shape) {
  return readBinary(buffer, size, out_code, shape);
}

// Builds an area from the record without the splitting and ordering that buildArea does. The parts
// follow from the order and direction of the rings alone, so a hole has to come directly after its
// outer ring or after another hole of the same part.
int FgShapePolygonFromTrustedBinary(const void* buffer, size_t size, FgShape* shape) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (buffer == nullptr) return FG_NULL_POINTER;
  FgsShapeMakeEmpty(shape);
  ByteReader r(buffer, size);
  int32_t code = 0;
  if (!r.int32(1, code)) return FG_BUFFER_TOO_SMALL;
  const Decoded d = decode(code);
  if (d.body != Body::Area) return FG_INVALID_ENTITY;
  PartBody body;
  if (const int rc = readPartBody(r, d, shape, body); rc != FG_SUCCESS) return rc;
  // Each ring back in stored orientation; a ring that then runs clockwise is
  // a hole of the part before it, any other starts a part.
  std::vector<Entry> entries;
  size_t partsWritten = 0;
  try {
    entries.reserve(body.points + body.parts.size());
    std::vector<POINT> ring;
    for (auto& part : body.parts) {
      std::reverse(part.begin(), part.end());
      ring.clear();
      for (const Entry& e : part) ring.push_back(e.p);
      // The second pointer is the last point, not one past it. The offset checks in readPartBody
      // give each part two points or more, so it is valid.
      const double area = FgsShellArea(ring.data(), ring.data() + ring.size() - 1);
      // The first ring starts a part whatever its direction, since there is no earlier part it
      // could be a hole of.
      const bool hole = area < 0.0 && partsWritten > 0;
      if (!hole) {
        // Separators stand between parts, with none before a hole and none at the end. Rings with
        // areas 100, -9 and 25 become outer ring, hole, separator, outer ring: two parts, and so a
        // multi-area.
        if (partsWritten > 0) entries.push_back(kSeparatorEntry);
        ++partsWritten;
      }
      entries.insert(entries.end(), part.begin(), part.end());
    }
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  if (const int rc = fillEntries(shape, d, entries, 0); rc != FG_SUCCESS) return rc;
  shape->entity = partsWritten > 1 ? FG_SHAPE_MULTIAREA : FG_SHAPE_AREA;
  // The bytes come from outside all the same: the shape is verified before
  // it is handed out as trusted.
  if (const int rc = FgsShapeVerify(shape); rc != FG_SUCCESS) return rc;
  // The flag is added to those already there and is set last, so a shape that fails verification
  // does not get it. The cast is needed because the OR is computed as an int.
  shape->flags = static_cast<int16_t>(shape->flags | FG_FLAG_TRUSTED);
  return FG_SUCCESS;
}

}  // extern "C"
