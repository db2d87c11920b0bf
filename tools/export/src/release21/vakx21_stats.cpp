// The statistics scan of a release 2.1 file and its report: every record is
// read, listed as the flags ask, verified as a shape and counted.
#include <cfloat>
#include <cstdio>
#include <memory>
#include <string>

#include "export/errors.h"
#include "export/statistics.h"
#include "export/vaklist21.h"
#include "geometry/shape.h"
#include "svrsys/status.h"

namespace {

// Scans a 2.1 file to its end in one pass and prints the totals, extremes and averages found. The
// handle must already have its header read and its buffers allocated, as each record is decoded
// into them. Per record the order is feature, values, blobs, then conversion to a shape, listing,
// counting and release of the blobs. One shape serves the whole scan. The figures stay in the
// file's integer units until the report divides them by the dataset's system units, and they reach
// the caller only if the scan succeeds.
struct ShapeFree {
  void operator()(FgShape* s) const { FgShapeFree(s); }
};

// The feature's area and length join the sums when its type has them.
struct Sums {
  double points = 0;
  double area = 0;
  double length = 0;
  bool extent = false;  // a feature with points was counted
};

void count(VKX21_STATS& s, Sums& sums, const COMP_FEATURE21& f) {
  const auto number = static_cast<uint32_t>(f.feature_number);
  if (number < s.lowest_feature) s.lowest_feature = number;
  if (number > s.highest_feature) s.highest_feature = number;
  ++s.total;
  // The test guards the array index. A feature of another type still counts in the total, so the
  // types may add up to less than it.
  if (f.type >= 1 && f.type <= 7) ++s.by_type[f.type];
  // A feature without points has no extent to add.
  if (f.point_count > 0) {
    sums.extent = true;
    const ENVELOPE& e = f.envelope;
    if (e.minx < s.envelope.minx) s.envelope.minx = e.minx;
    if (e.miny < s.envelope.miny) s.envelope.miny = e.miny;
    if (e.maxx > s.envelope.maxx) s.envelope.maxx = e.maxx;
    if (e.maxy > s.envelope.maxy) s.envelope.maxy = e.maxy;
  }
  const auto points = static_cast<uint32_t>(f.point_count);
  if (points < s.smallest_points) s.smallest_points = points;
  if (points > s.largest_points) s.largest_points = points;
  sums.points += f.point_count;
  const bool area = f.type == VKX21_POLYGON || f.type == VKX21_DONUT;
  const bool line = f.type == VKX21_SPAGHETTI || f.type == VKX21_LINE_STRING || f.type == VKX21_RING;
  if (area) {
    if (f.area < s.min_area) s.min_area = f.area;
    if (f.area > s.max_area) s.max_area = f.area;
    sums.area += f.area;
  }
  // Polygons and donuts take part too: their length is what the report prints as the perimeter.
  if (area || line) {
    if (f.length < s.min_length) s.min_length = f.length;
    if (f.length > s.max_length) s.max_length = f.length;
    sums.length += f.length;
  }
}

}  // namespace

// Tells a bad shape, which the scan reports and passes over, from an error that must end it. Both
// ends of the range, -147 and -155, belong to it.
int vakxpeek_is_shape_error(int status) {
  return status == vak::VK_INVALID_SHAPE || status == vak::VK_SHAPE_INTEGRITY_ERROR ||
                 (status <= -147 && status >= -155)
             ? 1
             : 0;
}

int VKX21_get_statistics(vakx21file* h, unsigned flags, VKX21_STATS* out) {
  if (h == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  if (!h->xdr_made || h->xdr.x_op != XDR_DECODE) return vak::VK_FAILURE;
  VKX21_STATS s{};
  s.envelope = ENVELOPE{INT32_MAX, INT32_MAX, 0, 0};
  // Minimums start at the largest value so that the first feature counted replaces them; if none
  // is counted, the end of the scan sets them to 0.
  s.lowest_feature = INT32_MAX;
  s.smallest_points = INT32_MAX;
  s.min_area = DBL_MAX;
  s.min_length = DBL_MAX;
  Sums sums;

  const VAKX21_DATASET& d = h->dataset;
  const bool with_z = (h->layer.entity_flags & vak::xfile::v21::kEntityZ) != 0;
  std::unique_ptr<FgShape, ShapeFree> shape;
  {
    FgCoordRef* ref = nullptr;
    if (const int rc = FgCoordRefCreate(&ref); rc != 0) return vak::VK_OUT_OF_CLMEM;
    // Frees the reference when the block ends, on the error returns as well.
    std::unique_ptr<FgCoordRef, vak::geometry::CoordRefDeleter> owned(ref);
    // A dataset whose units the reference refuses keeps the default units.
    FgCoordRefSetXY(ref, d.false_x, d.false_y, d.system_units);
    if (with_z) FgCoordRefSetZ(ref, d.false_z, d.system_units);
    FgShape* made = nullptr;
    if (const int rc = FgShapeCreate(ref, &made); rc != 0) return vak::VK_OUT_OF_CLMEM;
    shape.reset(made);
  }
  VAKX21_COLUMN_LIST* list = h->columns;
  // A handle without a column list scans as one with 0 columns, for which the null pointer is
  // accepted.
  const int32_t columns = list != nullptr ? list->count : 0;
  VAKX21_COLUMN* cols = list != nullptr ? list->columns : nullptr;
  for (int32_t index = 0;; ++index) {
    // A record the decoder refuses is named with its file (a read error's
    // own line comes from the caller).
    const auto damaged = [h, index](int status) {
      // The stream is asked first, so that a failing read is not reported as damage to the file.
      if (const int failed = VKX21_read_failure(h, nullptr); failed != 0) return failed;
      if (const std::string why = VKX21_damaged_text(h, status, index + 1); !why.empty())
        std::fprintf(vaklist21_output(), "%s\n", why.c_str());
      return status;
    };
    COMP_FEATURE21* f = nullptr;
    const int read = VKX21_read_feature(h, &f);
    // Only here does VK_FAILURE mean the end. From the values or blobs below it means a record cut
    // short, because its feature was already read.
    if (read == vak::VK_FAILURE) break;  // the end of the file
    if (read != 0) return damaged(read);
    // Read whatever the flags say: these bytes lie between this feature and the next. The values
    // come first because they store each blob's announced length, which the blob filter checks
    // against its segments.
    if (const int rc = xdr_vakx21_values(&h->xdr, columns, cols); rc != 0) return damaged(rc);
    if (const int rc = xdr_vakx21_blobs(&h->xdr, columns, cols, 0); rc != 0) {
      // Segments that arrived before the failure are already held by the blobs and must be
      // released.
      VKX21_free_blobs(columns, cols);
      return damaged(rc);
    }
    // The first record becomes feature 2, though a damage message calls it record 1; three records
    // are numbered 2 to 4.
    f->feature_number = index + 2;
    FgShape* raw = shape.get();
    if (const int rc = VKX21_feature_to_shape(f, &raw); rc != 0) {
      // A shape error is printed and the record is still listed and counted; any other error ends
      // the scan, after the record's blobs are freed.
      if (vakxpeek_is_shape_error(rc) == 0) {
        VKX21_free_blobs(columns, cols);
        return rc;
      }
      vakerr_print(rc, "*** Invalid ***");
    }
    const bool attributes = columns > 0;
    // Tested first, so the two single flags matter only without it.
    if ((flags & VKX_LIST_BOTH) != 0) {
      vaklist21_feature(f, &d);
      if (attributes) {
        std::fprintf(vaklist21_output(), "Attribute Record:     %d\n", f->feature_number);
        vaklist21_values(list);
        std::fprintf(vaklist21_output(), "\n");
      }
    } else {
      if ((flags & VKX_LIST_SHAPES) != 0) vaklist21_feature(f, &d);
      if ((flags & VKX_LIST_ATTRIBUTES) != 0 && attributes) {
        std::fprintf(vaklist21_output(), "Attribute Record:     %d\n", f->feature_number);
        vaklist21_values(list);
        std::fprintf(vaklist21_output(), "\n");
      }
    }
    count(s, sums, *f);
    VKX21_free_blobs(columns, cols);
  }
  // Nothing was counted, so the starting values are replaced by zeros and the averages, whose
  // divisor would be 0, are not computed.
  if (s.total == 0) {
    s.envelope = ENVELOPE{};
    s.lowest_feature = 0;
    s.smallest_points = 0;
    s.min_area = s.max_area = 0;
    s.min_length = s.max_length = 0;
  } else {
    // Features were counted but none had points, so the envelope still holds its starting values.
    if (!sums.extent) s.envelope = ENVELOPE{};
    s.average_points = sums.points / s.total;
    s.average_area = sums.area / s.total;
    s.average_length = sums.length / s.total;
  }
  *out = s;
  return 0;
}

int vaklist21_stats(const VAKX21_DATASET* d, const VKX21_STATS* s) {
  if (d == nullptr || s == nullptr) return vak::VK_INVALID_POINTER;
  FILE* o = vaklist21_output();
  // Indexed by feature type; entry 0 is null because types start at 1, and the loop below must not
  // reach it.
  static const char* const kTotals[] = {nullptr,
                                        "Total Point Features:\t\t%10u\n",
                                        "Total Spaghetti Features:\t%10u\n",
                                        "Total Linear Features:\t\t%10u\n",
                                        "Total Ring Features:\t\t%10u\n",
                                        "Total Polygon Features:\t\t%10u\n",
                                        "Total Donut-Polygon Features:\t%10u\n",
                                        "Total Point-Cluster Features:\t%10u\n"};
  std::fprintf(o, "Statistics: \n");
  for (int t = 1; t <= 7; ++t)
    if (s->by_type[t] > 0) std::fprintf(o, kTotals[t], s->by_type[t]);
  if (s->total > 0) std::fprintf(o, "\t\t\t\t----------\n");
  std::fprintf(o, "Total Features:\t\t\t%10u\n\n", s->total);
  if (s->total == 0) return 0;
  std::fprintf(o, "Minimum Feature Number:\t\t%10u\n", s->lowest_feature);
  std::fprintf(o, "Maximum Feature Number:\t\t%10u\n", s->highest_feature);
  std::fprintf(o, "Largest Feature:\t\t%10u Points\n", s->largest_points);
  std::fprintf(o, "Smallest Feature:\t\t%10u Points\n", s->smallest_points);
  std::fprintf(o, "Average Feature:\t\t%10.2f Points\n", s->average_points);
  const double u = d->system_units;
  const char* units = vaklist21_units_name(d->unit_type);
  if (s->by_type[VKX21_LINE_STRING] > 0 || s->by_type[VKX21_RING] > 0 || s->by_type[VKX21_SPAGHETTI] > 0) {
    std::fprintf(o, "Minimum Line String Length:        %20.6lf %s\n", s->min_length / u, units);
    std::fprintf(o, "Maximum Line String Length:        %20.6lf %s\n", s->max_length / u, units);
    std::fprintf(o, "Average Line String Length:        %20.6lf %s\n", s->average_length / u, units);
  }
  if (s->by_type[VKX21_POLYGON] > 0 || s->by_type[VKX21_DONUT] > 0) {
    // Areas scale with the square of the units: with 1000 units, a length of 2500 prints as 2.5
    // and an area of 2500000 also as 2.5.
    const double u2 = u * u;
    std::fprintf(o, "Minimum Polygon Area:              %20.5lf sq. %s\n", s->min_area / u2, units);
    std::fprintf(o, "Maximum Polygon Area:              %20.5lf sq. %s\n", s->max_area / u2, units);
    std::fprintf(o, "Average Polygon Area:              %20.5lf sq. %s\n", s->average_area / u2, units);
    std::fprintf(o, "Minimum Polygon Perimeter:         %20.5lf %s\n", s->min_length / u, units);
    std::fprintf(o, "Maximum Polygon Perimeter:         %20.5lf %s\n", s->max_length / u, units);
    std::fprintf(o, "Average Polygon Perimeter:         %20.5lf %s\n", s->average_length / u, units);
  }
  std::fprintf(o, "Layer Envelope:\n");
  // Stored coordinates are offsets from the false origin, so it is added back after scaling: minx
  // 5000 with 1000 units and false_x 100 prints as 105.
  std::fprintf(o, "\t\tminx: %15.5f,\t", s->envelope.minx / u + d->false_x);
  std::fprintf(o, "miny: %15.5f (%s)\n", s->envelope.miny / u + d->false_y, units);
  std::fprintf(o, "\t\tmaxx: %15.5f,\t", s->envelope.maxx / u + d->false_x);
  std::fprintf(o, "maxy: %15.5f (%s)\n", s->envelope.maxy / u + d->false_y, units);
  return 0;
}

// A failed scan prints no statistics, though records listed before the failure have already been
// written.
int vakxpeek_stats21(vakx21file* h, unsigned flags) {
  VKX21_STATS s{};
  if (const int rc = VKX21_get_statistics(h, flags, &s); rc != 0) return rc;
  return vaklist21_stats(&h->dataset, &s);
}
