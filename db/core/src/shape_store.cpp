// Stored shape form <-> the spatial column's well-known binary and the
// companion value (layouts in shape_store.h).
//
// Going out, the compressed buffer is uncompressed without its extras; the
// entries are cut into parts at the separators and area parts into rings at
// the point that closes each ring, and written as plane doubles. Everything
// the geometry loses (prefix, header, separators with their z and measures,
// the annotation block and CAD part) goes into the companion value verbatim.
// An area ring that passes a point twice is written as the loops it makes
// there (geometry/simple_rings.h), and the companion value then records the
// point order: for the stored entries in order, runs of the geometry's points.
// Coming back, the geometry's points are put in that recorded order (when
// there is one) and laid out with the recorded separators between them,
// compressed again, and the recorded header and tail are put around the new
// body; the two must agree on the point count, the parts, the rings'
// directions, the body's length and on z and measures, or the companion
// value is set aside and the geometry read alone, its rings turned as the
// system keeps them.
#include "dbcore/shape_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "geometry/simple_rings.h"
#include "geometry/units.h"
#include "protocol/compressed_feature.h"
#include "protocol/varlong.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

constexpr int kDamaged = vak::VK_SHAPE_INTEGRITY_ERROR;
constexpr size_t kPrefix = 8;
constexpr size_t kHeader = VK_COMPRESSED_HEADER_SIZE;
constexpr uint32_t kPoint = 1, kLine = 2, kPolygon = 3, kMultiPoint = 4, kMultiLine = 5, kMultiPolygon = 6,
                   kCollection = 7;
constexpr unsigned char kExtraForm = 1;
constexpr unsigned char kGridForm = 2;       // a grid form's first byte (a well-known binary's is 0 or 1)
constexpr uint32_t kHasOrder = 0x80000000u;  // in the separator count: a point order follows them
constexpr size_t kMaxText = 255;

// A feature record that frees what it owns.
struct Feature {
  COMPRESSED_FEATURE f{};
  Feature() = default;
  Feature(const Feature&) = delete;
  Feature& operator=(const Feature&) = delete;
  ~Feature() { VKS_comp_feature_free(&f); }
};

int memoryStatus(int rc) { return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc; }

// --- Units ----------------------------------------------------------------------

double toPlane(double origin, double units, int32_t s) { return static_cast<double>(s) / units + origin; }

// floor((v - origin) * units + 0.5): exact for every int32 the other way
// produced, negative values included. The extension's grid form
// (db/pgext vak_grid_form.c) works out the same value with the same
// operations: the two change together.
bool toSystem(double origin, double units, double v, int32_t& out) {
  const double d = std::floor((v - origin) * units + 0.5);
  if (!std::isfinite(d) || d < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      d > static_cast<double>(std::numeric_limits<int32_t>::max()))
    return false;
  out = static_cast<int32_t>(d);
  return true;
}

// --- Little-endian bytes -----------------------------------------------------------

void putU32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void putDouble(std::vector<unsigned char>& out, double d) {
  uint64_t v = 0;
  std::memcpy(&v, &d, sizeof v);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A bounded reader; each value in the byte order of the current geometry.
struct Reader {
  const unsigned char* p;
  const unsigned char* end;
  bool little = true;

  size_t left() const { return static_cast<size_t>(end - p); }
  bool u32(uint32_t& v) {
    if (left() < 4) return false;
    v = little ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24)
               : (uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24);
    p += 4;
    return true;
  }
  bool f64(double& d) {
    if (left() < 8) return false;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{p[little ? i : 7 - i]} << (8 * i);
    std::memcpy(&d, &v, sizeof d);
    p += 8;
    return true;
  }
};

// --- Out: stored form -> geometry ---------------------------------------------------

struct Out {
  const FgShape& s;
  const FgCoordRef& ref;
  bool z;
  bool m;
  std::vector<unsigned char>& wkb;
  std::vector<int32_t>* order = nullptr;  // when set, receives the entry of each point written

  void header(uint32_t base) {
    wkb.push_back(1);
    putU32(wkb, base + (z ? 1000 : 0) + (m ? 2000 : 0));
  }
  void point(int32_t i) {
    if (order != nullptr) order->push_back(i);
    putDouble(wkb, toPlane(ref.falsex, ref.xyunits, s.points[i].x));
    putDouble(wkb, toPlane(ref.falsey, ref.xyunits, s.points[i].y));
    if (z) putDouble(wkb, toPlane(ref.falsez, ref.zunits, s.zvals[i]));
    if (m)
      putDouble(wkb, s.mvals[i] == -1 ? std::numeric_limits<double>::quiet_NaN()
                                      : toPlane(ref.falsem, ref.munits, s.mvals[i]));
  }
  void run(int32_t b, int32_t e) {
    putU32(wkb, static_cast<uint32_t>(e - b));
    for (int32_t i = b; i < e; ++i) point(i);
  }
  // The rings of an area part [b, e): each ends at the first point after its
  // third that repeats its first.
  bool rings(int32_t b, int32_t e, std::vector<std::pair<int32_t, int32_t>>& out) const {
    out.clear();
    for (int32_t r = b; r < e;) {
      int32_t j = r + 3;
      while (j < e && !(s.points[j].x == s.points[r].x && s.points[j].y == s.points[r].y)) ++j;
      if (j >= e) return false;
      out.emplace_back(r, j + 1);
      r = j + 1;
    }
    return !out.empty();
  }
  bool polygon(int32_t b, int32_t e) {
    std::vector<std::pair<int32_t, int32_t>> rs;
    if (!rings(b, e, rs)) return false;
    header(kPolygon);
    putU32(wkb, static_cast<uint32_t>(rs.size()));
    for (const auto& [rb, re] : rs) run(rb, re);
    return true;
  }
  void polygon(const vak::geometry::SimplePolygon& p) {
    header(kPolygon);
    putU32(wkb, static_cast<uint32_t>(p.rings.size()));
    for (const vak::geometry::SimpleRing& ring : p.rings) {
      uint32_t count = 0;
      for (const vak::geometry::EntryRun& r : ring) count += static_cast<uint32_t>(r.count);
      putU32(wkb, count);
      for (const vak::geometry::EntryRun& r : ring)
        for (int32_t i = r.first; i < r.first + r.count; ++i) point(i);
    }
  }
};

// An area whose parts' rings touch themselves: each such part written as the
// polygons of its loops, the others as they are; `order` receives the entry
// of every point written. False when a part's rings do not close.
bool writeSplitArea(Out& o, bool multi, const std::vector<std::pair<int32_t, int32_t>>& parts,
                    const std::vector<std::vector<vak::geometry::SimplePolygon>>& split,
                    std::vector<int32_t>& order) {
  o.order = &order;
  size_t polygons = 0;
  for (const auto& p : split) polygons += p.empty() ? 1 : p.size();
  if (polygons == 1 && !multi) {
    o.polygon(split[0][0]);
    return true;
  }
  o.header(kMultiPolygon);
  putU32(o.wkb, static_cast<uint32_t>(polygons));
  for (size_t k = 0; k < parts.size(); ++k) {
    if (split[k].empty()) {
      if (!o.polygon(parts[k].first, parts[k].second)) return false;
      continue;
    }
    for (const vak::geometry::SimplePolygon& p : split[k]) o.polygon(p);
  }
  return true;
}

// Writes the geometry; `order` receives the entry of each point written when
// the points are not written in stored order (a split area), else stays empty.
int writeGeometry(const FgShape& s, const FgCoordRef& ref, bool z, bool m,
                  const std::vector<std::pair<int32_t, int32_t>>& parts, std::vector<unsigned char>& wkb,
                  std::vector<int32_t>& order) {
  Out o{s, ref, z, m, wkb};
  const int kind = s.entity & 0xff;
  const bool multi = (s.entity & FG_SHAPE_MULTIPART) != 0;
  const int32_t n = s.num_points;
  if (kind == FG_SHAPE_NIL) {
    if (n != 0) return kDamaged;
    o.header(kCollection);
    putU32(wkb, 0);
    return 0;
  }
  if (kind == FG_SHAPE_POINT && !multi) {
    if (n > 1) return kDamaged;
    o.header(kPoint);
    if (n == 1) {
      o.point(0);
    } else {  // the empty point
      for (int i = 0; i < 2 + z + m; ++i) putDouble(wkb, std::numeric_limits<double>::quiet_NaN());
    }
    return 0;
  }
  if (kind == FG_SHAPE_POINT) {
    o.header(kMultiPoint);
    uint32_t count = 0;
    for (const auto& [b, e] : parts) count += static_cast<uint32_t>(e - b);
    putU32(wkb, count);
    for (const auto& [b, e] : parts)
      for (int32_t i = b; i < e; ++i) {
        o.header(kPoint);
        o.point(i);
      }
    return 0;
  }
  if (kind == FG_SHAPE_LINE || kind == FG_SHAPE_SIMPLE_LINE) {
    for (const auto& [b, e] : parts)
      if (e - b < 2) return kDamaged;
    if (parts.size() <= 1 && !multi) {  // no part: the empty line
      o.header(kLine);
      if (parts.empty()) {
        putU32(wkb, 0);
      } else {
        o.run(parts[0].first, parts[0].second);
      }
      return 0;
    }
    o.header(kMultiLine);
    putU32(wkb, static_cast<uint32_t>(parts.size()));
    for (const auto& [b, e] : parts) {
      o.header(kLine);
      o.run(b, e);
    }
    return 0;
  }
  if (kind == FG_SHAPE_AREA) {
    if (parts.empty() && !multi) {  // the empty area
      o.header(kPolygon);
      putU32(wkb, 0);
      return 0;
    }
    // A ring passing a point twice is refused by other readers: such parts
    // go out as the polygons of their loops.
    std::vector<std::vector<vak::geometry::SimplePolygon>> split(parts.size());
    bool any = false;
    for (size_t k = 0; k < parts.size(); ++k)
      any |= vak::geometry::simplePolygons(s, parts[k].first, parts[k].second - 1, split[k]) ==
             vak::geometry::SimpleRings::kSplit;
    if (any) return writeSplitArea(o, multi, parts, split, order) ? 0 : kDamaged;
    if (parts.size() == 1 && !multi) return o.polygon(parts[0].first, parts[0].second) ? 0 : kDamaged;
    o.header(kMultiPolygon);
    putU32(wkb, static_cast<uint32_t>(parts.size()));
    for (const auto& [b, e] : parts)
      if (!o.polygon(b, e)) return kDamaged;
    return 0;
  }
  return kDamaged;
}

// --- In: geometry -> entries ------------------------------------------------------

// One ring of a polygon: its points first .. first + count - 1.
struct Ring {
  size_t first;
  size_t count;
  bool outer;           // the polygon's first ring
  bool turned = false;  // of a grid form: the ring runs the other way round
};

struct Geometry {
  uint32_t type = 0;  // base type of the outer geometry
  bool z = false;
  bool m = false;
  bool system = false;             // read from a grid form: values are system values
  std::vector<double> values;      // x, y[, z][, m] per point
  std::vector<size_t> part_start;  // first point of each part
  std::vector<Ring> rings;         // the rings of every polygon, in order
  size_t points() const { return values.size() / (2 + z + m); }
};

struct Parser {
  Reader r;
  Geometry& g;

  // One header; the dimensions must agree with the outer geometry's.
  bool header(uint32_t& base, bool outer) {
    if (r.left() < 5) return false;
    const unsigned char order = *r.p++;
    if (order > 1) return false;
    r.little = order == 1;
    uint32_t type = 0;
    if (!r.u32(type)) return false;
    base = type % 1000;
    const uint32_t dims = type / 1000;
    if (dims > 3 || base < 1 || base > 7) return false;
    const bool z = dims == 1 || dims == 3;
    const bool m = dims == 2 || dims == 3;
    if (outer) {
      g.z = z;
      g.m = m;
    } else if (z != g.z || m != g.m) {
      return false;
    }
    return true;
  }
  size_t pointBytes() const { return 8 * (2 + g.z + g.m); }
  bool coords(uint32_t k) {
    if (k > r.left() / pointBytes()) return false;
    const size_t at = g.values.size();
    g.values.resize(at + size_t{k} * (2 + g.z + g.m));
    for (size_t i = at; i < g.values.size(); ++i)
      if (!r.f64(g.values[i])) return false;
    return true;
  }
  bool count(uint32_t& k, size_t least) { return r.u32(k) && k <= r.left() / least; }
  bool point() {
    const size_t at = g.values.size();
    if (!coords(1)) return false;
    if (std::isnan(g.values[at]) && std::isnan(g.values[at + 1])) g.values.resize(at);  // empty
    return true;
  }
  bool line() {
    uint32_t k = 0;
    return r.u32(k) && coords(k);
  }
  bool polygon() {
    uint32_t rings = 0;
    if (!count(rings, 4)) return false;
    for (uint32_t i = 0; i < rings; ++i) {
      const size_t first = g.points();
      if (!line()) return false;
      g.rings.push_back({first, g.points() - first, i == 0});
    }
    return true;
  }
  bool member(uint32_t want) {
    uint32_t base = 0;
    if (!header(base, false) || base != want) return false;
    return want == kPoint ? point() : want == kLine ? line() : polygon();
  }
  bool parse() {
    uint32_t base = 0;
    if (!header(base, true)) return false;
    g.type = base;
    g.part_start.push_back(0);
    switch (base) {
      case kPoint:
        return point();
      case kLine:
        return line();
      case kPolygon:
        return polygon();
      case kCollection: {  // only the empty collection of a nil shape
        uint32_t k = 0;
        return r.u32(k) && k == 0;
      }
      default: {
        uint32_t k = 0;
        if (!count(k, 9)) return false;
        const uint32_t want = base - 3;
        for (uint32_t i = 0; i < k; ++i) {
          // Members of a multipoint share one part; other members are parts.
          if (i > 0 && base != kMultiPoint) g.part_start.push_back(g.points());
          if (!member(want)) return false;
        }
        return true;
      }
    }
  }
};

// A grid form (shape_store.h): the points' system values as the database
// worked them out from the plane values, and the rings it found running
// the other way round. Every count is checked against the bytes left, and
// every value against the int32 range.
struct GridParser {
  const unsigned char* p;
  const unsigned char* end;
  Geometry& g;
  int64_t x = 0;
  int64_t y = 0;

  size_t left() const { return static_cast<size_t>(end - p); }
  bool varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p == end) return false;
      const unsigned char b = *p++;
      v |= uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  // A count of items of at least `least` bytes each.
  bool count(uint64_t& k, size_t least) { return varint(k) && k <= left() / least; }
  bool value(int64_t& last) {
    uint64_t z = 0;
    if (!varint(z) || (z >> 1) > (uint64_t{1} << 33)) return false;
    const int64_t d = (z & 1) != 0 ? -static_cast<int64_t>(z >> 1) - 1 : static_cast<int64_t>(z >> 1);
    last += d;
    if (last < std::numeric_limits<int32_t>::min() || last > std::numeric_limits<int32_t>::max())
      return false;
    g.values.push_back(static_cast<double>(last));
    return true;
  }
  bool pair() { return value(x) && value(y); }
  bool run(uint64_t k) {
    for (uint64_t i = 0; i < k; ++i)
      if (!pair()) return false;
    return true;
  }
  bool body(uint32_t base) {
    uint64_t k = 0;
    switch (base) {
      case kPoint:
        return pair();
      case kLine:
        return count(k, 2) && run(k);
      case kPolygon: {
        if (!count(k, 1)) return false;
        for (uint64_t i = 0; i < k; ++i) {
          uint64_t head = 0;
          if (!varint(head) || (head >> 1) > left() / 2) return false;
          const size_t first = g.points();
          if (!run(head >> 1)) return false;
          g.rings.push_back({first, g.points() - first, i == 0, (head & 1) != 0});
        }
        return true;
      }
      default: {
        if (!count(k, 1)) return false;
        for (uint64_t i = 0; i < k; ++i) {
          // Members of a multipoint share one part; other members are parts.
          if (i > 0 && base != kMultiPoint) g.part_start.push_back(g.points());
          if (!body(base - 3)) return false;
        }
        return true;
      }
    }
  }
  bool parse() {
    if (left() < 5 || p[0] != kGridForm) return false;
    const uint32_t base = uint32_t{p[1]} | uint32_t{p[2]} << 8 | uint32_t{p[3]} << 16 | uint32_t{p[4]} << 24;
    if (base < kPoint || base > kMultiPolygon) return false;
    p += 5;
    g.type = base;
    g.system = true;
    g.part_start.push_back(0);
    return body(base) && p == end;
  }
};

int16_t entityOf(const Geometry& g) {
  switch (g.type) {
    case kPoint:
      return FG_SHAPE_POINT;
    case kLine:
      return FG_SHAPE_LINE;
    case kPolygon:
      return FG_SHAPE_AREA;
    case kMultiPoint:
      return FG_SHAPE_MULTIPOINT;
    case kMultiLine:
      return FG_SHAPE_MULTILINE;
    case kMultiPolygon:
      return FG_SHAPE_MULTIAREA;
    default:
      return FG_SHAPE_NIL;
  }
}

struct Separator {
  int32_t index;
  int32_t z;
  int32_t m;
};

// The rings of the geometry's polygons that run the other way round than
// the system keeps them (an outer ring counterclockwise, its islands
// clockwise; PostGIS takes a polygon's rings in either direction), turned
// when `turn` is set; rings without area are left as they are. Their count.
// A grid form's rings come judged by the database with the same sum
// (vak_grid_form.c, which changes with it).
size_t turnRings(Geometry& g, bool turn) {
  const size_t stride = 2 + g.z + g.m;
  size_t turned = 0;
  for (const Ring& r : g.rings) {
    double* v = g.values.data() + r.first * stride;
    if (g.system) {
      // The database judged the ring on its plane values, as below.
      if (!r.turned) continue;
    } else {
      double twice = 0;  // twice the signed area, taken from the first point
      for (size_t i = 1; i + 1 < r.count; ++i) {
        const double* a = v + i * stride;
        const double* b = a + stride;
        twice += (a[0] - v[0]) * (b[1] - v[1]) - (b[0] - v[0]) * (a[1] - v[1]);
      }
      if (twice == 0 || (twice > 0) == r.outer) continue;
    }
    ++turned;
    if (!turn) continue;
    for (size_t i = 0, j = r.count - 1; i < j; ++i, --j)
      std::swap_ranges(v + i * stride, v + (i + 1) * stride, v + j * stride);
  }
  return turned;
}

// Whether the parts of a line or area geometry hold the points that the
// separators of a stored form of `n` entries leave between them, part for
// part (other kinds keep no separators between their parts).
bool partsAgree(const Geometry& g, const std::vector<Separator>& separators, size_t n) {
  if (g.type == kPoint || g.type == kMultiPoint) return true;
  std::vector<size_t> runs, parts;
  size_t begin = 0;
  for (size_t i = 0; i <= separators.size(); ++i) {
    const size_t end = i < separators.size() ? static_cast<size_t>(separators[i].index) : n;
    if (end > begin) runs.push_back(end - begin);
    begin = end + 1;
  }
  for (size_t i = 0; i < g.part_start.size(); ++i) {
    const size_t end = i + 1 < g.part_start.size() ? g.part_start[i + 1] : g.points();
    if (end > g.part_start[i]) parts.push_back(end - g.part_start[i]);
  }
  return runs == parts;
}

// Points first .. first + count - 1 of the geometry.
struct PointRun {
  uint32_t first;
  uint32_t count;
};

// The point order of a geometry written out of stored order: for the stored
// entries of `n` in order (separators left out), runs of the geometry's
// points holding them. `order` holds the entry of each geometry point; an
// entry written more than once (a vertex where a ring was cut) is taken from
// the copy that continues the current run, else from its first copy. False
// when an entry was not written at all.
bool orderRuns(const std::vector<int32_t>& order, int32_t n, const std::vector<Separator>& separators,
               std::vector<PointRun>& runs) {
  std::vector<int32_t> first(static_cast<size_t>(n), -1);  // each entry's first copy, then
  std::vector<int32_t> next(order.size(), -1);             // its later copies in a chain
  for (size_t w = order.size(); w-- > 0;) {
    const auto e = static_cast<size_t>(order[w]);
    next[w] = first[e];
    first[e] = static_cast<int32_t>(w);
  }
  size_t sep = 0;
  for (int32_t e = 0; e < n; ++e) {
    if (sep < separators.size() && separators[sep].index == e) {
      ++sep;
      continue;
    }
    int32_t w = first[static_cast<size_t>(e)];
    if (w < 0) return false;
    if (!runs.empty()) {
      const uint32_t wanted = runs.back().first + runs.back().count;
      for (int32_t c = w; c >= 0; c = next[static_cast<size_t>(c)])
        if (static_cast<uint32_t>(c) == wanted) w = c;
    }
    if (!runs.empty() && static_cast<uint32_t>(w) == runs.back().first + runs.back().count) {
      ++runs.back().count;
    } else {
      runs.push_back({static_cast<uint32_t>(w), 1});
    }
  }
  return true;
}

// The parsed companion value.
struct Extra {
  std::string text;
  const unsigned char* prefix = nullptr;
  const unsigned char* header = nullptr;
  std::vector<Separator> separators;
  std::vector<PointRun> order;  // empty: the geometry holds the points in stored order
  const unsigned char* tail = nullptr;
  size_t tail_size = 0;
};

bool readExtra(const unsigned char* p, size_t size, Extra& x) {
  Reader r{p, p + size};
  if (r.left() < 2 || p[0] != kExtraForm) return false;
  const size_t text = p[1];
  r.p += 2;
  if (r.left() < text + kPrefix + kHeader) return false;
  x.text.assign(reinterpret_cast<const char*>(r.p), text);
  r.p += text;
  x.prefix = r.p;
  r.p += kPrefix;
  x.header = r.p;
  r.p += kHeader;
  uint32_t count = 0;
  if (!r.u32(count)) return false;
  const bool has_order = (count & kHasOrder) != 0;
  count &= ~kHasOrder;
  if (count > r.left() / 12) return false;
  x.separators.resize(count);
  for (Separator& s : x.separators) {
    uint32_t v[3];
    for (uint32_t& e : v)
      if (!r.u32(e)) return false;
    s = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2])};
  }
  if (has_order) {
    uint32_t runs = 0;
    if (!r.u32(runs) || runs == 0 || runs > r.left() / 8) return false;
    x.order.resize(runs);
    for (PointRun& run : x.order)
      if (!r.u32(run.first) || !r.u32(run.count)) return false;
  }
  x.tail = r.p;
  x.tail_size = r.left();
  return true;
}

int toColumns(const unsigned char* stored, size_t size, const char* anno_text, const FgCoordRef& ref,
              db_shape_columns& out) {
  if (size < kPrefix + kHeader) return kDamaged;
  int32_t n = 0;
  int32_t entity = 0;
  const unsigned char* p = VKS_decode_varLONG_bounded(stored, stored + kPrefix, &n);
  if (p == nullptr || VKS_decode_varLONG_bounded(p, stored + kPrefix, &entity) == nullptr || n < 0 ||
      entity < std::numeric_limits<int16_t>::min() || entity > std::numeric_limits<int16_t>::max())
    return kDamaged;
  const unsigned char* buffer = stored + kPrefix;
  int32_t body = 0;
  if (VKS_decode_varLONG_bounded(buffer, buffer + 5, &body) == nullptr || body < 0 ||
      body > std::numeric_limits<int32_t>::max() - static_cast<int32_t>(kHeader) ||
      static_cast<size_t>(body) > size - kPrefix - kHeader)
    return kDamaged;
  const size_t total = kHeader + static_cast<size_t>(body);

  Feature f;
  if (const int rc = VKS_comp_feature_alloc_by_size(&f.f, 0, static_cast<int32_t>(total)); rc != 0)
    return memoryStatus(rc);
  std::memcpy(f.f.buffer, buffer, total);
  f.f.shape.num_points = n;
  f.f.shape.entity = static_cast<int16_t>(entity);
  if (const int rc = VKS_feature_uncompress(1, &f.f); rc != 0) return memoryStatus(rc);
  const unsigned char* tail = nullptr;
  int32_t tail_size = 0;
  if (const int rc = VKS_get_compressed_anno_cad(&f.f, &tail, &tail_size); rc != 0) return rc;
  const bool z = (buffer[5] & VK_CF_Z) != 0;
  const bool m = (buffer[5] & VK_CF_MEASURES) != 0;

  const FgShape& s = f.f.shape;
  std::vector<std::pair<int32_t, int32_t>> parts;
  std::vector<Separator> separators;
  int32_t begin = 0;
  for (int32_t i = 0; i <= n; ++i) {
    if (i < n && !(s.points[i].x == -1 && s.points[i].y == 0)) continue;
    if (i > begin) parts.emplace_back(begin, i);
    if (i < n) separators.push_back({i, z ? s.zvals[i] : 0, m ? s.mvals[i] : -1});
    begin = i + 1;
  }
  out.wkb.clear();
  std::vector<int32_t> order;
  if (const int rc = writeGeometry(s, ref, z, m, parts, out.wkb, order); rc != 0) return rc;
  std::vector<PointRun> runs;
  if (!order.empty() && !orderRuns(order, n, separators, runs)) return kDamaged;

  const size_t text = anno_text == nullptr ? 0 : strnlen(anno_text, kMaxText);
  std::vector<unsigned char>& x = out.extra;
  x.clear();
  x.push_back(kExtraForm);
  x.push_back(static_cast<unsigned char>(text));
  x.insert(x.end(), anno_text, anno_text + text);
  x.insert(x.end(), stored, stored + kPrefix);
  x.insert(x.end(), buffer, buffer + kHeader);
  putU32(x, static_cast<uint32_t>(separators.size()) | (runs.empty() ? 0 : kHasOrder));
  for (const Separator& sep : separators) {
    putU32(x, static_cast<uint32_t>(sep.index));
    putU32(x, static_cast<uint32_t>(sep.z));
    putU32(x, static_cast<uint32_t>(sep.m));
  }
  if (!runs.empty()) {
    putU32(x, static_cast<uint32_t>(runs.size()));
    for (const PointRun& r : runs) {
      putU32(x, r.first);
      putU32(x, r.count);
    }
  }
  if (tail_size > 0) x.insert(x.end(), tail, tail + tail_size);
  return 0;
}

// Puts the geometry's points in the recorded order (none: as they are). The
// runs must lie within the points and hold no more than there are (each
// stored entry is written at least once, a vertex where a ring was cut more
// often); the count is checked against the stored form's afterwards.
bool inStoredOrder(Geometry& g, const std::vector<PointRun>& order) {
  if (order.empty()) return true;
  const size_t stride = 2 + g.z + g.m;
  const size_t points = g.points();
  std::vector<double> values;
  size_t total = 0;
  for (const PointRun& r : order) {
    if (r.first > points || r.count > points - r.first || r.count > points - total) return false;
    total += r.count;
  }
  values.reserve(total * stride);
  for (const PointRun& r : order)
    values.insert(values.end(), g.values.begin() + static_cast<std::ptrdiff_t>(r.first * stride),
                  g.values.begin() + static_cast<std::ptrdiff_t>((r.first + r.count) * stride));
  g.values = std::move(values);
  return true;
}

// What one decode into the stored form works in, kept from one decode to
// the next on the same thread (a fetch decodes row after row): the parsed
// values and the feature's point arrays and buffer keep their room, so
// that a long fetch does not allocate per row. Everything is set afresh
// by each decode before it is read.
struct DecodeScratch {
  Geometry g;
  std::vector<Separator> separators;
  Feature f;
};

DecodeScratch& decodeScratch() {
  thread_local DecodeScratch scratch;
  return scratch;
}

// Reads the geometry, with the companion value when `has_extra` (-82 when
// the two do not belong together), else alone, into `s`: the points, z
// values and measures its stored form uncompresses to, their count and the
// entity; `x` the parsed companion value, `mask` the layer bits of the
// dimensions the shape has (what its buffer is compressed under) and `box`
// the envelope of its points. Arrays of dimensions the shape lacks are
// freed (the compression would otherwise turn them into differences for
// nothing); the others keep their room.
int readShape(const unsigned char* wkb, size_t wkb_size, const unsigned char* extra, size_t extra_size,
              bool has_extra, const FgCoordRef& ref, FgShape& s, Extra& x, int32_t& mask, ENVELOPE& box) {
  DecodeScratch& scratch = decodeScratch();
  Geometry& g = scratch.g;
  g.type = 0;
  g.z = g.m = g.system = false;
  g.values.clear();
  g.part_start.clear();
  g.rings.clear();
  const bool parsed = wkb_size > 0 && wkb[0] == kGridForm ? GridParser{wkb, wkb + wkb_size, g}.parse()
                                                          : Parser{Reader{wkb, wkb + wkb_size}, g}.parse();
  if (!parsed) return kDamaged;
  if (has_extra && !readExtra(extra, extra_size, x)) return kDamaged;
  // The server writes areas verified, their rings turned as the system
  // keeps them, in stored order unless a ring was cut into its loops: a
  // ring turned the other way was written again by another program.
  if (turnRings(g, !has_extra) != 0 && has_extra && x.order.empty()) return kDamaged;
  if (has_extra && !inStoredOrder(g, x.order)) return kDamaged;
  const size_t points = g.points();
  // An empty geometry of any kind is the empty shape.
  int32_t entity = points == 0 ? static_cast<int32_t>(FG_SHAPE_NIL) : entityOf(g);
  std::vector<Separator>& separators = scratch.separators;
  separators.clear();
  if (has_extra) {
    int32_t n = 0;
    const unsigned char* p = VKS_decode_varLONG_bounded(x.prefix, x.prefix + kPrefix, &n);
    if (p == nullptr || VKS_decode_varLONG_bounded(p, x.prefix + kPrefix, &entity) == nullptr)
      return kDamaged;
    if (n < 0 || static_cast<size_t>(n) != points + x.separators.size()) return kDamaged;
    if (((x.header[5] & VK_CF_Z) != 0) != g.z || ((x.header[5] & VK_CF_MEASURES) != 0) != g.m)
      return kDamaged;
    separators.assign(x.separators.begin(), x.separators.end());
    for (size_t i = 0; i < separators.size(); ++i)
      if (separators[i].index < 0 || separators[i].index >= n ||
          (i > 0 && separators[i].index <= separators[i - 1].index))
        return kDamaged;
    if (x.order.empty() && !partsAgree(g, separators, static_cast<size_t>(n))) return kDamaged;
  } else {
    for (size_t i = 1; i < g.part_start.size(); ++i)
      separators.push_back({static_cast<int32_t>(g.part_start[i] + i - 1), 0, -1});
  }
  const size_t n = points + separators.size();
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return kDamaged;

  if ((s.zvals != nullptr && !g.z) || (s.mvals != nullptr && !g.m)) {
    FgsShapeFreeArrays(&s);
    s.capacity = 0;
  }
  FgsShapeMakeEmpty(&s);
  if (const int rc = FgsShapeAllocate(&s, static_cast<int32_t>(n), g.z, g.m); rc != FG_SUCCESS)
    return memoryStatus(VKS_map_shape_error_to_vak(rc));
  const size_t stride = 2 + g.z + g.m;
  size_t next = 0;
  size_t sep = 0;
  box = ENVELOPE{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 0, 0};
  for (size_t i = 0; i < n; ++i) {
    if (sep < separators.size() && static_cast<size_t>(separators[sep].index) == i) {
      s.points[i] = POINT{-1, 0};
      if (g.z) s.zvals[i] = separators[sep].z;
      if (g.m) s.mvals[i] = separators[sep].m;
      ++sep;
      continue;
    }
    const double* v = &g.values[stride * next++];
    if (g.system) {  // checked against the int32 range when read
      s.points[i] = POINT{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1])};
    }
    bool ok = g.system || (toSystem(ref.falsex, ref.xyunits, v[0], s.points[i].x) &&
                           toSystem(ref.falsey, ref.xyunits, v[1], s.points[i].y));
    if (ok && g.z) ok = toSystem(ref.falsez, ref.zunits, v[2], s.zvals[i]);
    if (ok && g.m) {
      const double mv = v[2 + g.z];
      if (std::isnan(mv)) {
        s.mvals[i] = -1;
      } else {
        ok = toSystem(ref.falsem, ref.munits, mv, s.mvals[i]);
      }
    }
    if (!ok) return vak::VK_COORD_OUT_OF_RANGE;
    const POINT& p = s.points[i];
    if (next == 1) {
      box = ENVELOPE{p.x, p.y, p.x, p.y};
    } else {
      box.minx = std::min(box.minx, p.x);
      box.miny = std::min(box.miny, p.y);
      box.maxx = std::max(box.maxx, p.x);
      box.maxy = std::max(box.maxy, p.y);
    }
  }
  if (next != points || sep != separators.size()) return kDamaged;
  s.num_points = static_cast<int32_t>(n);
  s.entity = static_cast<int16_t>(entity);
  mask = (g.z ? VK_LAYER_Z : 0) | (g.m ? VK_LAYER_MEASURES : 0);
  return 0;
}

// The stored form of the geometry, with the companion value when `has_extra`
// (-82 when the two do not belong together), else from the geometry alone.
int decode(const unsigned char* wkb, size_t wkb_size, const unsigned char* extra, size_t extra_size,
           bool has_extra, const FgCoordRef& ref, std::vector<unsigned char>& stored, std::string& anno_text,
           ENVELOPE* envelope) {
  Feature& f = decodeScratch().f;
  Extra x;
  int32_t mask = 0;
  ENVELOPE box{};
  if (const int rc = readShape(wkb, wkb_size, extra, extra_size, has_extra, ref, f.f.shape, x, mask, box);
      rc != 0)
    return rc;
  if (const int rc = VKS_feature_compress(&f.f, mask); rc != 0) return memoryStatus(rc);
  const int32_t total = VKS_get_compressed_buffer_size(&f.f);
  if (total < static_cast<int32_t>(kHeader)) return kDamaged;

  stored.clear();
  if (has_extra) {
    // The recorded header must announce exactly the new body and the tail.
    int32_t body = 0;
    if (VKS_decode_varLONG_bounded(x.header, x.header + 5, &body) == nullptr ||
        static_cast<size_t>(body) != static_cast<size_t>(total) - kHeader + x.tail_size)
      return kDamaged;
    stored.insert(stored.end(), x.prefix, x.prefix + kPrefix);
    stored.insert(stored.end(), x.header, x.header + kHeader);
    stored.insert(stored.end(), f.f.buffer + kHeader, f.f.buffer + total);
    stored.insert(stored.end(), x.tail, x.tail + x.tail_size);
    anno_text = x.text;
  } else {
    // A count (at most 5 bytes) and an entity code (at most 2) fit in 8.
    unsigned char prefix[kPrefix] = {};
    VKS_encode_varLONG(f.f.shape.entity, VKS_encode_varLONG(f.f.shape.num_points, prefix));
    stored.insert(stored.end(), prefix, prefix + kPrefix);
    stored.insert(stored.end(), f.f.buffer, f.f.buffer + total);
    anno_text.clear();
  }
  if (envelope != nullptr) *envelope = box;
  return 0;
}

// A companion value that does not belong to its geometry (the geometry was
// written again without it, by another program) is set aside: the row reads
// as its geometry says.
int fromColumns(const unsigned char* wkb, size_t wkb_size, const unsigned char* extra, size_t extra_size,
                const FgCoordRef& ref, std::vector<unsigned char>& stored, std::string& anno_text,
                ENVELOPE* envelope) {
  if (extra != nullptr && extra_size > 0) {
    const int r = decode(wkb, wkb_size, extra, extra_size, true, ref, stored, anno_text, envelope);
    if (r != kDamaged) return r;
  }
  return decode(wkb, wkb_size, nullptr, 0, false, ref, stored, anno_text, envelope);
}

int pointsFromColumn(const unsigned char* wkb, size_t wkb_size, const FgCoordRef& ref, FgShape& shape,
                     int32_t& mask, ENVELOPE* envelope) {
  Extra none;
  ENVELOPE box{};
  if (const int rc = readShape(wkb, wkb_size, nullptr, 0, false, ref, shape, none, mask, box); rc != 0)
    return rc;
  if (envelope != nullptr) *envelope = box;
  return 0;
}

}  // namespace

int db_shape_to_columns(const unsigned char* stored, size_t size, const char* anno_text,
                        const FgCoordRef* ref, db_shape_columns* out) {
  if (stored == nullptr || ref == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  if (!FgsCoordRefIsActive(ref)) return vak::VK_INVALID_COORDREF_OBJECT;
  try {
    return toColumns(stored, size, anno_text, *ref, *out);
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
}

int db_shape_from_columns(const unsigned char* wkb, size_t wkb_size, const unsigned char* extra,
                          size_t extra_size, const FgCoordRef* ref, std::vector<unsigned char>* stored,
                          std::string* anno_text, ENVELOPE* envelope) {
  if (wkb == nullptr || ref == nullptr || stored == nullptr || anno_text == nullptr)
    return vak::VK_INVALID_POINTER;
  if (!FgsCoordRefIsActive(ref)) return vak::VK_INVALID_COORDREF_OBJECT;
  try {
    return fromColumns(wkb, wkb_size, extra, extra_size, *ref, *stored, *anno_text, envelope);
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
}

int db_shape_points_from_column(const unsigned char* wkb, size_t wkb_size, const FgCoordRef* ref,
                                FgShape* shape, int32_t* mask, ENVELOPE* envelope) {
  if (wkb == nullptr || ref == nullptr || shape == nullptr || mask == nullptr) return vak::VK_INVALID_POINTER;
  if (!FgsCoordRefIsActive(ref)) return vak::VK_INVALID_COORDREF_OBJECT;
  try {
    return pointsFromColumn(wkb, wkb_size, *ref, *shape, *mask, envelope);
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
}

bool db_plane_fits_system(double origin, double units, double value) {
  int32_t ignored = 0;
  return !std::isnan(value) && FgsValueToSystem(origin, units, value, &ignored) == FG_SUCCESS;
}

int db_shape_companion_column(const char* spatial_column, char* out, size_t size) {
  if (spatial_column == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  const size_t n = std::strlen(spatial_column);
  const size_t suffix = std::strlen(kDbShapeCompanionSuffix);
  if (n == 0 || n + suffix > 63 || n + suffix >= size) return vak::VK_INVALID_IDENTIFIER;
  std::memcpy(out, spatial_column, n);
  std::memcpy(out + n, kDbShapeCompanionSuffix, suffix + 1);
  return 0;
}
