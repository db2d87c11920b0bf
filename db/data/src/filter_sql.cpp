// The filters' own tests in SQL: for each filter that must hold, a box
// condition the server checks with the layer's spatial index before a row
// is sent, keeping only rows whose boxes allow the filter to pass (boxes
// that meet, a row's box that holds the search shape's or lies in it). The
// fetch's exact test decides every row that comes; the conditions only
// spare the rows that cannot pass the trip through the driver.
//
// The server's own contact and cover tests are not asked: on every layer
// measured (short and long lines, points; areas of 10 to 10,000 vertices
// over 1% and 30% of the layer) they cost the server more time a row than
// sending the rows they drop and judging them here costs.
//
// The server compares boxes of doubles (the plane coordinates of the
// stored geometry, kept in single precision rounded outward) where the
// exact test compares the integer grid: a point on a segment in system
// units may lie a rounding step off it in plane units. Boxes that must meet
// keep every contact through the outward rounding; boxes that must hold or
// lie in one another are compared with a margin of kWidening grid units,
// far beyond any rounding of a grid point into plane units (by this system
// or by another program).
#include <algorithm>
#include <climits>
#include <string>

#include "base/records.h"
#include "dbcore/stream.h"
#include "geometry/coordref.h"
#include "geometry/relation.h"
#include "geometry/shape.h"
#include "geometry/types.h"
#include "geometry/units.h"
#include "protocol/compressed_feature.h"
#include "stream_data.h"
#include "svrsys/text.h"

namespace {

// Grid units by which the boxes are grown or drawn in where the server's
// double-precision comparison stands in for the exact one.
constexpr double kWidening = 2.0;

// A rectangle of system units as a geometry constant in plane units, grown
// by `grow` grid units on each side (in plane units, so that a rectangle at
// the grid's ends grows past them).
std::string box_sql(const FgCoordRef* ref, int64_t minx, int64_t miny, int64_t maxx, int64_t maxy,
                    double grow, int32_t srid) {
  const int64_t v[4] = {minx, miny, maxx, maxy};
  double p[4];
  for (int k = 0; k < 4; ++k) {
    const auto unit = static_cast<int32_t>(std::clamp<int64_t>(v[k], INT32_MIN, INT32_MAX));
    FgsValueToPlane(k % 2 == 0 ? ref->falsex : ref->falsey, ref->xyunits, ref->xyround, ref->xyhalf, unit,
                    &p[k]);
    p[k] += (k < 2 ? -grow : grow) / ref->xyunits;
  }
  return "ST_MakeEnvelope(" + vak::number_text(p[0]) + "," + vak::number_text(p[1]) + "," +
         vak::number_text(p[2]) + "," + vak::number_text(p[3]) + "," + std::to_string(srid) + ")";
}

// The search shape's envelope drawn in by kWidening grid units on each
// side (to its middle where it is narrower): a row's box that holds the
// envelope holds it with room to spare, whatever rounding the row's plane
// coordinates went through.
std::string inner_box_sql(const FgCoordRef* ref, const ENVELOPE& e, int32_t srid) {
  const auto in = [](int64_t lo, int64_t hi, int64_t* a, int64_t* b) {
    const auto w = static_cast<int64_t>(kWidening);
    if (hi - lo > 2 * w) {
      *a = lo + w;
      *b = hi - w;
    } else {
      *a = *b = lo + (hi - lo) / 2;
    }
  };
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  in(e.minx, e.maxx, &x0, &x1);
  in(e.miny, e.maxy, &y0, &y1);
  return box_sql(ref, x0, y0, x1, y1, 0, srid);
}

}  // namespace

int db_filter_conditions(db_stream* stream, const FgCoordRef* ref, int32_t srid, std::string* out) {
  db_stream_data* d = db_data(stream);
  out->clear();
  if (!d->preselect || ref == nullptr || ref->xyunits <= 0) return 0;
  const std::string column = d->layer_qualifier + "." + stream->spatial_column;
  // The box tests look at no srid: a row of another srid than the layer's
  // (written by another program into a column that does not hold one srid)
  // is kept by its box and left to the exact test.
  const auto add = [&](const std::string& condition) { *out += (out->empty() ? "" : " and ") + condition; };
  for (int16_t i = 0; i < d->filter_count; ++i) {
    const VK_FILTER& f = d->filters[i];
    if (f.truth == 0 || f.filter_type != VK_SHAPE_FILTER || f.shape == nullptr) continue;
    const FgShape& shape = f.shape->shape;
    if (shape.num_points <= 0 || shape.points == nullptr || vak::geometry::isSeparator(shape.points[0]))
      continue;
    // The search shape's envelope grown by the margin, and the box of its
    // first point grown alike, for the methods that need that point in or
    // on the row's shape.
    const ENVELOPE& e = shape.envelope;
    const POINT& first = shape.points[0];
    const std::string grown = box_sql(ref, e.minx, e.miny, e.maxx, e.maxy, kWidening, srid);
    const std::string near_box = box_sql(ref, first.x, first.y, first.x, first.y, kWidening, srid);
    switch (f.method) {
      case SM_ENVP:
      case SM_ENVP_BY_GRID:
        // The envelopes meet.
        add(column + " && " + grown);
        break;
      case SM_CP:
      case SM_LCROSS:
      case SM_COMMON:
      case SM_CP_OR_LCROSS:
      case SM_ET_OR_AI:
      case SM_AI:
      case SM_AI_NO_ET:
      case SM_CBM:
        // Each needs the shapes to meet, so their boxes meet.
        add(column + " && " + grown);
        break;
      case SM_PC:
      case SM_PC_NO_ET:
        // The search shape inside the row's: the row's box holds its box.
        add(column + " ~ " + inner_box_sql(ref, shape.envelope, srid));
        break;
      case SM_SC:
      case SM_SC_NO_ET:
        // The row's shape inside the search shape, its box inside the box.
        add(column + " @ " + grown);
        break;
      case SM_PIP:
        // The search shape's first point inside the row's area.
        add(column + " && " + near_box);
        break;
      case SM_IDENTICAL:
        // The same points: the same box.
        add(column + " ~ " + inner_box_sql(ref, shape.envelope, srid) + " and " + column + " @ " + grown);
        break;
      default:
        break;  // 14: no method; the exact test answers
    }
  }
  return 0;
}
