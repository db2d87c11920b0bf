// Cutting a shape to a rectangle for reprojection.
//
// The rectangle is mapped to system units of the shape as doubles and
// clamped to the system-unit range, so a box that reaches beyond what the
// coordinate reference can hold still cuts correctly. Shapes wholly inside
// are copied and shapes wholly outside give nil without touching an engine.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/generators.h"
#include "geometry/overlay.h"
#include "geometry/units.h"
#include "reproject_internal.h"

namespace vak::geometry {
namespace {

// The largest 32-bit signed integer. A double holds it exactly, so clamping to it loses nothing
// before the cast back to int32_t.
constexpr double kMaxSystem = 2147483647.0;

struct Box {
  double minx, miny, maxx, maxy;
};

// Separators sit in the same array as the vertices, so loops over the points must test for them
// before using a coordinate.
bool isSep(const POINT& p) { return p.x == -1 && p.y == 0; }

// Halves round up: 2.5 gives 3 and -2.5 gives -2. The value must already lie within int32_t,
// because the cast does no range check.
int32_t roundSystem(double v) { return static_cast<int32_t>(std::floor(v + 0.5)); }

// A vertex of a cut line in system units, z and measure as doubles.
struct Vertex {
  double x, y, z, m;
};

Vertex lerp(const Vertex& a, const Vertex& b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.m + (b.m - a.m) * t};
}

// Clips segment a-b to the box (Liang-Barsky): the parameter range kept, or
// false when nothing is.
bool clipSegment(const Vertex& a, const Vertex& b, const Box& box, double& t0, double& t1) {
  t0 = 0.0;
  t1 = 1.0;
  const double dx = b.x - a.x, dy = b.y - a.y;
  // A point at parameter t is within side i when p[i] * t <= q[i]. The sides run in the order
  // minx, maxx, miny, maxy.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - box.minx, box.maxx - a.x, a.y - box.miny, box.maxy - a.y};
  for (int i = 0; i < 4; ++i) {
    // The segment runs parallel to this side, so no t can bring it across: a negative q rejects it
    // whole, and zero means it lies on the side and stays.
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    // A negative p crosses the side inwards and raises t0; a positive one crosses outwards and
    // lowers t1. With x going from 0 to 10 and a box from 4 to 8, minx gives -4 / -10 = 0.4 and
    // maxx gives 8 / 10 = 0.8.
    if (p[i] < 0.0)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
    // Equal values pass, so a segment that only touches the box returns true with a range of zero
    // length.
    if (t0 > t1) return false;
  }
  return true;
}

// Collects the cut result in two stages: point() extends the current run, endRun() either appends
// that run to the finished parts or drops it, and store() writes the finished parts to a shape.
// The coordinate, z and measure vectors of each stage must grow together, since they share one
// index. A run that was not ended is not stored.
class Writer {
 public:
  Writer(bool z, bool m) : z_(z), m_(m) {}

  void point(const Vertex& v) {
    const POINT p{roundSystem(v.x), roundSystem(v.y)};
    // Neighbouring segments both write their shared vertex, and this keeps it once. The comparison
    // comes after rounding and ignores z and measure, so the first vertex's values win.
    if (!run_.empty() && run_.back().x == p.x && run_.back().y == p.y) return;
    run_.push_back(p);
    runZ_.push_back(z_ ? roundSystem(v.z) : 0);
    // A missing measure (-1) interpolated with another stays missing.
    runM_.push_back(m_ ? (v.m < 0.0 ? -1 : roundSystem(v.m)) : -1);
  }

  void endRun(int32_t minPoints) {
    // A run that is too short vanishes without leaving a separator, for example a line that
    // touches the box in a single point when two are required.
    if (static_cast<int32_t>(run_.size()) >= minPoints) {
      if (parts_ > 0) {
        points_.push_back(POINT{-1, 0});
        z_vals_.push_back(0);
        m_vals_.push_back(-1);
      }
      points_.insert(points_.end(), run_.begin(), run_.end());
      z_vals_.insert(z_vals_.end(), runZ_.begin(), runZ_.end());
      m_vals_.insert(m_vals_.end(), runM_.begin(), runM_.end());
      ++parts_;
    }
    run_.clear();
    runZ_.clear();
    runM_.clear();
  }

  int32_t parts() const { return parts_; }

  int store(int16_t kind, bool separated, FgShape* out) {
    FgsShapeMakeEmpty(out);
    if (parts_ == 0) return FG_SUCCESS;
    // Checked before the narrowing cast below, so that the count fits int32_t.
    if (points_.size() > static_cast<size_t>(INT32_MAX - 64)) return FG_TOO_MANY_POINTS;
    const auto n = static_cast<int32_t>(points_.size());
    if (const int rc = FgsShapeAllocate(out, n, z_ ? 1 : 0, m_ ? 1 : 0); rc != FG_SUCCESS) return rc;
    std::copy(points_.begin(), points_.end(), out->points);
    if (out->zvals) std::copy(z_vals_.begin(), z_vals_.end(), out->zvals);
    if (out->mvals) std::copy(m_vals_.begin(), m_vals_.end(), out->mvals);
    out->num_points = n;
    out->entity = static_cast<int16_t>(kind | ((separated ? parts_ > 1 : n > 1) ? FG_SHAPE_MULTIPART : 0));
    FgsShapeSetCalcFlags(out, 0);
    return FG_SUCCESS;
  }

 private:
  bool z_, m_;
  int32_t parts_ = 0;
  std::vector<POINT> run_, points_;
  std::vector<int32_t> runZ_, runM_, z_vals_, m_vals_;
};

Vertex vertexAt(const FgShape* s, int32_t i) {
  return {static_cast<double>(s->points[i].x), static_cast<double>(s->points[i].y),
          s->zvals ? static_cast<double>(s->zvals[i]) : 0.0,
          s->mvals ? static_cast<double>(s->mvals[i]) : -1.0};
}

// The sides count as inside, matching clipSegment, which also keeps what lies on a side.
bool inside(const Vertex& v, const Box& b) {
  return v.x >= b.minx && v.x <= b.maxx && v.y >= b.miny && v.y <= b.maxy;
}

int clipPoints(const FgShape* in, const Box& box, FgShape* out) {
  Writer w(in->zvals != nullptr, in->mvals != nullptr);
  for (int32_t i = 0; i < in->num_points; ++i) {
    const Vertex v = vertexAt(in, i);
    if (!inside(v, box)) continue;
    w.point(v);
    w.endRun(1);
  }
  return w.store(FG_SHAPE_POINT, false, out);
}

int clipLines(const FgShape* in, const Box& box, FgShape* out) {
  Writer w(in->zvals != nullptr, in->mvals != nullptr);
  for (int32_t i = 0; i < in->num_points; ++i) {
    if (isSep(in->points[i])) {
      w.endRun(2);
      continue;
    }
    // The last vertex of a part starts no segment; it was handled as the end of the segment before
    // it.
    if (i + 1 >= in->num_points || isSep(in->points[i + 1])) continue;
    const Vertex a = vertexAt(in, i), b = vertexAt(in, i + 1);
    double t0 = 0.0, t1 = 1.0;
    if (!clipSegment(a, b, box, t0, t1)) {
      w.endRun(2);
      continue;
    }
    // An end that was not cut is passed on as it is, so its coordinates, z and measure do not go
    // through interpolation.
    w.point(t0 > 0.0 ? lerp(a, b, t0) : a);
    w.point(t1 < 1.0 ? lerp(a, b, t1) : b);
    // The line left the box within this segment, so a later re-entry must begin a new part instead
    // of being joined along a straight line that the input does not have.
    if (t1 < 1.0) w.endRun(2);
  }
  // The last part has no separator after it, so its run is still open here.
  w.endRun(2);
  // The kind is read from the input before store() empties the output. The mask drops the
  // multipart bit, which store() sets again from the number of parts left.
  return w.store(static_cast<int16_t>(in->entity & 0xff), true, out);
}

int clipArea(const FgShape* in, const VK_ENVELOPE& plane, FgShape* out) {
  ShapePtr rect = makeShape(in->coordref);
  ShapePtr work = makeShape(in->coordref);
  if (!rect || !work) return FG_OUT_OF_MEMORY;
  if (const int rc = FgShapeGenerateRectangle(&plane, rect.get()); rc != FG_SUCCESS) return rc;
  // The overlay takes its shapes as non-const, so it works on a copy and the input stays as it
  // was.
  if (const int rc = FgsShapeCopy(in, work.get()); rc != FG_SUCCESS) return rc;
  FgsOverlayResult result{};
  const int rc = FgsOverlay(work.get(), rect.get(), &result, 0.5, 1e12);
  // These two codes mean an empty intersection here, so they become success with a nil output.
  // From this point on, each path has to free the overlay result before it returns.
  if (rc == FG_FALSE || rc == FG_SLIVERS_ONLY) {
    FgsOverlayResultFree(&result);
    FgsShapeMakeEmpty(out);
    return FG_SUCCESS;
  }
  if (rc != FG_SUCCESS) {
    FgsOverlayResultFree(&result);
    return rc;
  }
  int copied = FG_SUCCESS;
  FgsShapeMakeEmpty(out);
  // The copy must come before the free below, because the common shape belongs to the result.
  if (result.common != nullptr && result.common->num_points > 0) copied = FgsShapeMemcpy(out, result.common);
  FgsOverlayResultFree(&result);
  return copied;
}

}  // namespace

int clipToBox(const FgShape* in, const VK_ENVELOPE& box, FgShape* out) {
  if (in == nullptr || out == nullptr || in->coordref == nullptr) return FG_NULL_POINTER;
  if (out != in) {
    if (const int rc = FgShapeSetCoordRef(out, in->coordref); rc != FG_SUCCESS) return rc;
  }
  const FgCoordRef& r = *in->coordref;
  // With falsex -400 and xyunits 1000, a side at -399 becomes (-399 + 400) * 1000 = 1000.
  Box b{(box.minx - r.falsex) * r.xyunits, (box.miny - r.falsey) * r.xyunits,
        (box.maxx - r.falsex) * r.xyunits, (box.maxy - r.falsey) * r.xyunits};
  // The sides are rounded as points are, so that a point on a side in plane
  // units stays on it in system units.
  for (double* v : {&b.minx, &b.miny, &b.maxx, &b.maxy})
    *v = std::floor(std::clamp(*v, 0.0, kMaxSystem) + 0.5);
  b.maxx = std::min(b.maxx, kMaxSystem);
  b.maxy = std::min(b.maxy, kMaxSystem);
  if (in->entity == FG_SHAPE_NIL || in->num_points <= 0 || !(b.minx <= b.maxx && b.miny <= b.maxy)) {
    FgsShapeMakeEmpty(out);
    return FG_SUCCESS;
  }
  // The shape's own extent decides the cases that need no cutting.
  Box e{kMaxSystem, kMaxSystem, 0.0, 0.0};
  for (int32_t i = 0; i < in->num_points; ++i) {
    const POINT& p = in->points[i];
    // Counting a separator would pull the minimum x down to -1, and a shape wholly inside could
    // then miss the copy below.
    if (isSep(p)) continue;
    e.minx = std::min(e.minx, double(p.x));
    e.miny = std::min(e.miny, double(p.y));
    e.maxx = std::max(e.maxx, double(p.x));
    e.maxy = std::max(e.maxy, double(p.y));
  }
  if (e.minx >= b.minx && e.maxx <= b.maxx && e.miny >= b.miny && e.maxy <= b.maxy) {
    return out == in ? FG_SUCCESS : FgsShapeCopy(in, out);
  }
  // The comparisons are strict, so a shape that just touches a side goes on to the cut.
  if (e.maxx < b.minx || e.minx > b.maxx || e.maxy < b.miny || e.miny > b.maxy) {
    FgsShapeMakeEmpty(out);
    return FG_SUCCESS;
  }
  switch (in->entity & 0xff) {
    case FG_SHAPE_POINT:
      return clipPoints(in, b, out);
    case FG_SHAPE_LINE:
    case FG_SHAPE_SIMPLE_LINE:
      return clipLines(in, b, out);
    case FG_SHAPE_AREA: {
      // The overlay needs a rectangle the coordinate reference can hold.
      const VK_ENVELOPE plane{b.minx / r.xyunits + r.falsex, b.miny / r.xyunits + r.falsey,
                              b.maxx / r.xyunits + r.falsex, b.maxy / r.xyunits + r.falsey};
      return clipArea(in, plane, out);
    }
    // Reached only when the extent crosses or touches a side; a shape of another kind that is
    // wholly inside or outside was already dealt with above.
    default:
      return FG_INVALID_ENTITY;
  }
}

}  // namespace vak::geometry
