// Generators: shapes filled from plane coordinates and figures.
//
// Every generator first empties its output and releases the z or measure
// array it will not fill, so a shape that had z and is regenerated without z
// has none afterwards. A conversion failure leaves the output nil.

#include <cmath>
#include <limits>
#include <new>

#include "edit/edit_internal.h"
#include "geometry/envelope.h"
#include "geometry/generators.h"
#include "geometry/rings.h"

using namespace vak::geometry::detail;

namespace {

constexpr double kTwoPi = 2.0 * 3.141592653589793;
constexpr double kDegree = 0.017453292519943295;

// Part offsets of k >= 2 parts start at 0 and ascend, each below n: parts
// that run backwards would leave entries of the output unwritten.
int checkOffsets(int32_t n, int32_t k, const int32_t* offsets) {
  if (k < 2) return FG_SUCCESS;
  for (int32_t i = 0; i < k; ++i) {
    const int32_t o = offsets[i];
    if (o < 0 || o >= n) return FG_INVALID_PART_OFFSET;
    if (i == 0 ? o != 0 : o < offsets[i - 1]) return FG_INVALID_PART_OFFSET;
  }
  return FG_SUCCESS;
}

int32_t partBegin(int32_t k, const int32_t* offsets, int32_t i) { return k < 2 ? 0 : offsets[i]; }
int32_t partEnd(int32_t n, int32_t k, const int32_t* offsets, int32_t i) {
  return i + 1 < k ? offsets[i + 1] : n;
}

// Empties the output, releases the arrays it will not fill and makes room.
int prepare(FgShape* s, bool z, bool m, int64_t count) {
  FgsShapeMakeEmpty(s);
  if (!z) dropZ(s);
  if (!m) dropM(s);
  if (count > std::numeric_limits<int32_t>::max()) return FG_TOO_MANY_POINTS;
  return FgsShapeAllocate(s, static_cast<int32_t>(count), z ? 1 : 0, m ? 1 : 0);
}

// Converts n input points starting at input index b into the entries from at.
int convertInto(FgShape* s, int32_t at, int32_t n, int32_t b, const double* xy, const double* z,
                const double* m) {
  const size_t i = static_cast<size_t>(b);
  const size_t o = static_cast<size_t>(at);
  return FgsSimplePointsToSystem(s->coordref, n, xy + 2 * i, z ? z + i : nullptr, m ? m + i : nullptr,
                                 s->points + o, s->zvals ? s->zvals + o : nullptr,
                                 s->mvals ? s->mvals + o : nullptr);
}

void putSeparator(FgShape* s, int32_t at) {
  s->points[at] = POINT{-1, 0};
  if (s->zvals) s->zvals[at] = 0;
  if (s->mvals) s->mvals[at] = -1;
}

int failEmpty(FgShape* s, int rc) {
  FgsShapeMakeEmpty(s);
  return rc;
}

// The checks shared by the line and area generators.
int checkLinear(int32_t n, int32_t k, const int32_t* offsets, const double* xy, const FgShape* s) {
  if (!active(s)) return FG_INVALID_SHAPE;
  if (n < 1 || k < 1) return FG_INVALID_PARAM;
  if (xy == nullptr || (k >= 2 && offsets == nullptr)) return FG_NULL_POINTER;
  if (readOnly(s)) return FG_READ_ONLY;
  return checkOffsets(n, k, offsets);
}

int64_t areaRoom(int32_t n, int32_t k) { return int64_t{k} + int64_t{n} / 3 * 4 + 4; }

// A closed figure of plane points as a single-ring area, verified.
int figure(const std::vector<double>& xy, FgShape* s) {
  const int32_t n = static_cast<int32_t>(xy.size() / 2);
  if (const int rc = prepare(s, false, false, n); rc != FG_SUCCESS) return failEmpty(s, rc);
  if (const int rc = convertInto(s, 0, n, 0, xy.data(), nullptr, nullptr); rc != FG_SUCCESS)
    return failEmpty(s, rc);
  s->num_points = n;
  s->entity = FG_SHAPE_AREA;
  return verifyOutput(s);
}

// Whether the ring starts fit the parts: ascending from 0, every ring of at
// least four points, the parts ascending and each part's offset a ring's
// start.
bool ringsFit(int32_t n, int32_t k, const int32_t* offsets, int32_t rings, const int32_t* ringOffsets) {
  if (rings < 1 || ringOffsets == nullptr || ringOffsets[0] != 0) return false;
  for (int32_t i = 0; i < rings; ++i) {
    const int32_t end = i + 1 < rings ? ringOffsets[i + 1] : n;
    if (end - ringOffsets[i] < 4) return false;
  }
  for (int32_t p = 0, i = 0; p < k; ++p) {
    const int32_t b = partBegin(k, offsets, p);
    if (p > 0 && b <= partBegin(k, offsets, p - 1)) return false;
    while (i < rings && ringOffsets[i] < b) ++i;
    if (i == rings || ringOffsets[i] != b) return false;
  }
  return true;
}

}  // namespace

extern "C" {

int FgSubShapeGeneratePoint(int32_t n, const double* xy, const double* z, const double* m, FgShape* shape) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (xy == nullptr) return FG_NULL_POINTER;
  if (n < 1) return FG_INVALID_PARAM;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (const int rc = prepare(shape, z != nullptr, m != nullptr, n); rc != FG_SUCCESS)
    return failEmpty(shape, rc);
  if (const int rc = convertInto(shape, 0, n, 0, xy, z, m); rc != FG_SUCCESS) return failEmpty(shape, rc);
  shape->num_points = n;
  shape->entity = n == 1 ? FG_SHAPE_POINT : FG_SHAPE_MULTIPOINT;
  return FG_SUCCESS;
}

int FgShapeGeneratePoint(int32_t n, const double* xy, const double* z, const double* m, FgShape* shape) {
  const int rc = FgSubShapeGeneratePoint(n, xy, z, m, shape);
  return rc != FG_SUCCESS ? rc : verifyOutput(shape);
}

int FgSubGenerateLinearShape(int32_t n, int32_t k, const int32_t* offsets, const double* xy, const double* z,
                             const double* m, int32_t kind, FgShape* shape) {
  if (const int rc = checkLinear(n, k, offsets, xy, shape); rc != FG_SUCCESS) return rc;
  const int64_t count = int64_t{n} + k - 1;
  if (const int rc = prepare(shape, z != nullptr, m != nullptr, count); rc != FG_SUCCESS) {
    return failEmpty(shape, rc);
  }
  for (int32_t i = 0; i < k; ++i) {
    const int32_t b = partBegin(k, offsets, i);
    const int32_t e = partEnd(n, k, offsets, i);
    if (i > 0) putSeparator(shape, b + i - 1);
    if (const int rc = convertInto(shape, b + i, e - b, b, xy, z, m); rc != FG_SUCCESS)
      return failEmpty(shape, rc);
  }
  shape->num_points = static_cast<int32_t>(count);
  int entity = kind == FG_SHAPE_SIMPLE_LINE ? FG_SHAPE_SIMPLE_LINE : FG_SHAPE_LINE;
  if (k >= 2) entity |= FG_SHAPE_MULTIPART;
  shape->entity = static_cast<int16_t>(entity);
  return FG_SUCCESS;
}

int FgShapeGenerateLine(int32_t n, int32_t k, const int32_t* offsets, const double* xy, const double* z,
                        const double* m, FgShape* shape) {
  const int rc = FgSubGenerateLinearShape(n, k, offsets, xy, z, m, FG_SHAPE_LINE, shape);
  return rc != FG_SUCCESS ? rc : verifyOutput(shape);
}

int FgShapeGenerateSimpleLine(int32_t n, int32_t k, const int32_t* offsets, const double* xy, const double* z,
                              const double* m, FgShape* shape) {
  const int rc = FgSubGenerateLinearShape(n, k, offsets, xy, z, m, FG_SHAPE_SIMPLE_LINE, shape);
  return rc != FG_SUCCESS ? rc : verifyOutput(shape);
}

int FgShapeGeneratePolygon(int32_t n, int32_t k, const int32_t* offsets, const double* xy, const double* z,
                           const double* m, FgShape* shape) {
  return generatePolygonOfRings(n, k, offsets, 0, nullptr, xy, z, m, shape);
}

int FgSubShapeGeneratePolygon(int32_t n, int32_t k, const int32_t* offsets, const double* xy, const double* z,
                              const double* m, FgShape* shape) {
  if (const int rc = checkLinear(n, k, offsets, xy, shape); rc != FG_SUCCESS) return rc;
  if (const int rc = prepare(shape, z != nullptr, m != nullptr, areaRoom(n, k)); rc != FG_SUCCESS) {
    return failEmpty(shape, rc);
  }
  // The rings of all parts, collected one after another (k >= 2). The
  // buffer grows as needed: cutting a part at its repeated points can give
  // more entries than the part had.
  std::vector<Entry> rings;
  try {
    for (int32_t i = 0; i < k; ++i) {
      const int32_t b = partBegin(k, offsets, i);
      const int32_t e = partEnd(n, k, offsets, i);
      FgsShapeMakeEmpty(shape);
      if (const int rc = convertInto(shape, 0, e - b, b, xy, z, m); rc != FG_SUCCESS)
        return failEmpty(shape, rc);
      shape->entity = FG_SHAPE_AREA;
      shape->num_points = e - b;
      if (const int rc = FgsNvelop(shape); rc != FG_SUCCESS) return failEmpty(shape, rc);
      if (const int rc = FgsSplitRings(shape, FGS_SPLIT_PLAIN); rc != FG_SUCCESS) return failEmpty(shape, rc);
      if (k >= 2) {
        const std::vector<Entry> part = entriesOf(shape, 0, shape->num_points - 1);
        rings.insert(rings.end(), part.begin(), part.end());
      }
    }
  } catch (const std::bad_alloc&) {
    return failEmpty(shape, FG_OUT_OF_MEMORY);
  }
  if (k >= 2) {
    FgsShapeMakeEmpty(shape);
    if (const int rc = spliceEntries(shape, 0, 0, rings); rc != FG_SUCCESS) return failEmpty(shape, rc);
    shape->entity = FG_SHAPE_MULTIAREA;
  } else {
    shape->entity = FG_SHAPE_AREA;
  }
  // Ordering writes a marker before every island: at most one per ring of
  // four or more entries.
  const int64_t room = int64_t{shape->num_points} + shape->num_points / 4 + 2;
  if (room > std::numeric_limits<int32_t>::max()) return failEmpty(shape, FG_TOO_MANY_POINTS);
  if (const int rc = FgsShapeAllocate(shape, static_cast<int32_t>(room), 0, 0); rc != FG_SUCCESS) {
    return failEmpty(shape, rc);
  }
  if (const int rc = FgsOrderRings(shape); rc != FG_SUCCESS) return failEmpty(shape, asResultCode(rc));
  return FG_SUCCESS;
}

int FgShapeGenerateCircle(double cx, double cy, double radius, int32_t n, FgShape* shape) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (n < 9 || !(radius > 0.0)) return FG_INVALID_PARAM;
  if (readOnly(shape)) return FG_READ_ONLY;
  std::vector<double> xy(2 * static_cast<size_t>(n));
  const double step = kTwoPi / (n - 1);
  double a = kTwoPi;
  for (size_t i = 0; i + 1 < static_cast<size_t>(n); ++i) {
    xy[2 * i] = radius * std::cos(a) + cx;
    xy[2 * i + 1] = radius * std::sin(a) + cy;
    a -= step;
  }
  xy[xy.size() - 2] = xy[0];
  xy[xy.size() - 1] = xy[1];
  return figure(xy, shape);
}

int FgShapeGenerateEllipse(double cx, double cy, double major, double minor, double rotation, int32_t n,
                           FgShape* shape) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (n < 9) return FG_INVALID_PARAM;
  if (!(rotation >= 0.0 && rotation < 360.0)) return FG_INVALID_PARAM;
  if (!(major > 0.0 && minor > 0.0 && major >= minor)) return FG_INVALID_PARAM;
  if (readOnly(shape)) return FG_READ_ONLY;
  const double t = kTwoPi / (n - 1);
  const double ct = std::cos(t), st = std::sin(t);
  const double r = rotation * kDegree;
  const double cr = std::cos(r), sr = std::sin(r);
  std::vector<double> xy(2 * static_cast<size_t>(n));
  // cos(i t) and sin(i t) are carried from point to point by turning the
  // pair (1, 0) by t.
  double c = 1.0, s = 0.0;
  for (size_t i = 0; i + 1 < static_cast<size_t>(n); ++i) {
    const double vx = major * c;
    const double vy = -minor * s;
    xy[2 * i] = cx + vx * cr - vy * sr;
    xy[2 * i + 1] = cy + vx * sr + vy * cr;
    const double nc = c * ct - s * st;
    s = c * st + s * ct;
    c = nc;
  }
  xy[xy.size() - 2] = xy[0];
  xy[xy.size() - 1] = xy[1];
  return figure(xy, shape);
}

int FgShapeGenerateRectangle(const VK_ENVELOPE* env, FgShape* shape) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (env == nullptr) return FG_NULL_POINTER;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (env->minx > env->maxx || env->miny > env->maxy) return FG_INVALID_ENVELOPE;
  if (const int rc = prepare(shape, false, false, 5); rc != FG_SUCCESS) return failEmpty(shape, rc);
  const double corners[4] = {env->minx, env->miny, env->maxx, env->maxy};
  POINT c[2];
  if (const int rc =
          FgsSimplePointsToSystem(shape->coordref, 2, corners, nullptr, nullptr, c, nullptr, nullptr);
      rc != FG_SUCCESS) {
    return failEmpty(shape, rc);
  }
  const POINT ring[5] = {
      {c[0].x, c[0].y}, {c[1].x, c[0].y}, {c[1].x, c[1].y}, {c[0].x, c[1].y}, {c[0].x, c[0].y}};
  std::copy(std::begin(ring), std::end(ring), shape->points);
  shape->num_points = 5;
  shape->entity = FG_SHAPE_AREA;
  const int rc = verifyOutput(shape);
  // A flat envelope gives no area: whatever verification found lacking
  // (too few distinct points), the rectangle is an invalid result.
  const bool flat = c[0].x == c[1].x || c[0].y == c[1].y;
  return rc != FG_SUCCESS && flat ? FG_INVALID_RESULT : rc;
}

}  // extern "C"

namespace vak::geometry::detail {

int generatePolygonOfRings(int32_t n, int32_t k, const int32_t* offsets, int32_t rings,
                           const int32_t* ringOffsets, const double* xy, const double* z, const double* m,
                           FgShape* shape) {
  if (const int rc = checkLinear(n, k, offsets, xy, shape); rc != FG_SUCCESS) return rc;
  if (!ringsFit(n, k, offsets, rings, ringOffsets)) {
    rings = 0;
    ringOffsets = nullptr;
  }
  // The pieces written one after another: the rings when they are known,
  // else the parts.
  const int32_t pieces = rings > 0 ? rings : k;
  const int32_t* starts = rings > 0 ? ringOffsets : offsets;
  if (const int rc = prepare(shape, z != nullptr, m != nullptr, areaRoom(n, pieces)); rc != FG_SUCCESS) {
    return failEmpty(shape, rc);
  }
  int32_t at = 0;
  for (int32_t i = 0, part = 0; i < pieces; ++i) {
    const int32_t b = partBegin(pieces, starts, i);
    const int32_t e = partEnd(n, pieces, starts, i);
    if (i > 0) {
      const bool partStart = rings == 0 || (part + 1 < k && offsets[part + 1] == b);
      if (partStart) {
        putSeparator(shape, at++);
        ++part;
      } else {
        shape->points[at] = kRingMarker;
        if (shape->zvals) shape->zvals[at] = 0;
        if (shape->mvals) shape->mvals[at] = -1;
        ++at;
      }
    }
    if (const int rc = convertInto(shape, at, e - b, b, xy, z, m); rc != FG_SUCCESS)
      return failEmpty(shape, rc);
    at += e - b;
  }
  shape->num_points = at;
  shape->entity = k == 1 ? FG_SHAPE_AREA : FG_SHAPE_MULTIAREA;
  const int first = FgsShapeVerify(shape);
  if (first == FG_SUCCESS) return FG_SUCCESS;

  // The parts as given are no valid area: take every ring (every part when
  // the rings are not known) as loose rings and rebuild. A crossing boundary
  // found first stays the answer.
  FgsShapeMakeEmpty(shape);
  const int rebuilt = FgSubShapeGeneratePolygon(n, pieces, starts, xy, z, m, shape);
  if (rebuilt != FG_SUCCESS) return first == FG_SELF_INTERSECTION ? FG_SELF_INTERSECTION : rebuilt;
  const int second = FgsShapeVerify(shape);
  if (second == FG_SUCCESS) return FG_SUCCESS;
  FgsShapeMakeEmpty(shape);
  if (second == FG_FALSE || second == FG_INTEGRITY_ERROR) return FG_INVALID_RESULT;
  return first == FG_SELF_INTERSECTION ? FG_SELF_INTERSECTION : second;
}

}  // namespace vak::geometry::detail
