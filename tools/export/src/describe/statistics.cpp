// The statistics scan: one pass over the remaining records of an open
// export file, counting features by type, their ids, point counts, areas,
// lengths and envelope, and the raster values of a raster column; each
// record is listed on the way when the detail flags ask for it.
#include "export/statistics.h"

#include <cfloat>
#include <climits>
#include <cstdio>
#include <string>

#include "client/shape_helpers.h"
#include "export/errors.h"
#include "export/vaklist.h"
#include "export/vakxfile.h"
#include "geometry/verify.h"
#include "svrsys/status.h"

namespace {

// Starting bound of the raster envelope: the minima start at plus this value and the maxima at
// minus it. That box is inverted, so the first real extent replaces it, and vaklist_rascol_stats
// prints <EMPTY> while it is still in place.
constexpr double kRasterEnvelopeLimit = 9.999e35;

// The two tests are independent, not an else-if, because the first value has to move both ends:
// starting from INT_MAX and 0, a 5 makes the range 5 to 5.
void widen(int32_t v, int32_t& lowest, int32_t& highest) {
  if (v < lowest) lowest = v;
  if (v > highest) highest = v;
}

// The minima start at the largest value and the extent starts inverted, so the first measured
// shape replaces them. Minima still at that start when the scan ends mean that nothing was
// measured, and they are turned into 0 before the result is handed out.
void start_layer_stats(LAYER_STATS& s) {
  s = LAYER_STATS{};
  s.min_fid = INT_MAX;
  s.min_points = INT_MAX;
  s.extent.minx = DBL_MAX;
  s.extent.miny = DBL_MAX;
  s.extent.maxx = -DBL_MAX;
  s.extent.maxy = -DBL_MAX;
  s.min_area = DBL_MAX;
  s.min_length = DBL_MAX;
}

// The counter of a shape type, or null for a type outside the nine.
int32_t* type_counter(LAYER_STATS& s, int32_t type) {
  // Bit 0x100 marks the multi form of a base type: 0x108 is counted apart from 8 here, although
  // the scan measures both alike through type & 0xff.
  switch (type) {
    case 0:
      return &s.nil_count;
    case 1:
      return &s.point_count;
    case 0x101:
      return &s.multipoint_count;
    case 2:
      return &s.line_count;
    case 0x102:
      return &s.multiline_count;
    case 4:
      return &s.simple_line_count;
    case 0x104:
      return &s.multi_simple_line_count;
    case 8:
      return &s.area_count;
    case 0x108:
      return &s.multiarea_count;
    default:
      return nullptr;
  }
}

}  // namespace

int VKX_rascol_stats_init(VKX_RASCOL_STATS* s, const RASTERCOLUMN* rc) {
  if (s == nullptr || rc == nullptr) return vak::VK_INVALID_POINTER;
  *s = VKX_RASCOL_STATS{};
  s->rastercolumn_id = rc->rastercolumn_id;
  s->min_raster_id = INT_MAX;
  s->min_bands = INT_MAX;
  s->min_band_width = INT_MAX;
  s->min_band_height = INT_MAX;
  s->min_tiles = INT_MAX;
  s->min_depth = INT_MAX;
  s->min_tile_width = INT_MAX;
  s->min_tile_height = INT_MAX;
  s->min_tile_size = INT_MAX;
  s->minx = kRasterEnvelopeLimit;
  s->miny = kRasterEnvelopeLimit;
  s->maxx = -kRasterEnvelopeLimit;
  s->maxy = -kRasterEnvelopeLimit;
  // The check runs last, so a column id of 0 or less is reported as an error although the fields
  // have already been set.
  return VKX_rascol_stats_check(s);
}

int VKX_rascol_stats_check(const VKX_RASCOL_STATS* s) {
  if (s == nullptr) return vak::VK_INVALID_POINTER;
  // A positive column id marks a structure that has been set up. Adding and finishing both ask for
  // it first, so a zeroed structure is refused instead of being counted into.
  if (s->rastercolumn_id <= 0) return vak::VK_RASCOL_NUMBER_OUT_OF_RANGE;
  return 0;
}

int VKX_rascol_stats_add(VKX_RASCOL_STATS* s, const RASTERATTR* a, const VKX_RASTER_STATS* tiles,
                         int16_t indicator) {
  if (const int rc = VKX_rascol_stats_check(s); rc != 0) return rc;
  // Indicator 1 means the raster value is NULL. It is counted apart from the images and before a
  // is looked at, so for such a record a may be null.
  if (indicator == 1) {
    ++s->nil_images;
    return 0;
  }
  if (a == nullptr) return vak::VK_INVALID_POINTER;
  ++s->images;
  widen(a->raster_id, s->min_raster_id, s->max_raster_id);
  widen(a->band_count, s->min_bands, s->max_bands);
  s->total_bands += a->band_count;
  widen(a->band_width, s->min_band_width, s->max_band_width);
  s->band_width_sum += a->band_width;
  widen(a->band_height, s->min_band_height, s->max_band_height);
  s->band_height_sum += a->band_height;
  widen(a->tile_width, s->min_tile_width, s->max_tile_width);
  s->tile_width_sum += a->tile_width;
  widen(a->tile_height, s->min_tile_height, s->max_tile_height);
  s->tile_height_sum += a->tile_height;
  // Integer division: pixel types 64 to 71 all give a depth of 8. The report prints the average of
  // these depths as bits.
  const int32_t depth = a->pixel_type / 8;
  widen(depth, s->min_depth, s->max_depth);
  s->depth_sum += depth;
  // Tile figures are optional. If they are absent, fail their check or belong to another raster
  // column, the image still counts and only the tile fields stay as they were.
  if (tiles != nullptr && VKX_raster_stats_check(tiles) == 0 &&
      tiles->rastercolumn_id == s->rastercolumn_id) {
    // Integer division again, so 10 tiles in 3 bands enter the range as 3; a band count of 0
    // enters as 0 instead of dividing by zero.
    const int32_t per_band = tiles->band_count > 0 ? tiles->tile_count / tiles->band_count : 0;
    widen(per_band, s->min_tiles, s->max_tiles);
    s->total_tiles += tiles->tile_count;
    if (tiles->largest > s->max_tile_size) s->max_tile_size = tiles->largest;
    if (tiles->smallest < s->min_tile_size) s->min_tile_size = tiles->smallest;
    s->tile_bytes += static_cast<int32_t>(tiles->size_sum);
  }
  if (a->extent.minx < s->minx) s->minx = a->extent.minx;
  if (a->extent.miny < s->miny) s->miny = a->extent.miny;
  if (a->extent.maxx > s->maxx) s->maxx = a->extent.maxx;
  if (a->extent.maxy > s->maxy) s->maxy = a->extent.maxy;
  return 0;
}

int VKX_rascol_stats_finish(VKX_RASCOL_STATS* s) {
  if (const int rc = VKX_rascol_stats_check(s); rc != 0) return rc;
  // Without images the division below would be by zero, so the averages keep their initial values.
  if (s->images == 0) return 0;
  const double n = s->images;
  s->avg_bands = s->total_bands / n;
  s->avg_band_width = s->band_width_sum / n;
  s->avg_band_height = s->band_height_sum / n;
  s->avg_tile_width = s->tile_width_sum / n;
  s->avg_tile_height = s->tile_height_sum / n;
  s->avg_depth = s->depth_sum / n;
  // Tiles per band and bytes per tile are not averaged over images: 24 tiles in 6 bands give 4,
  // however many images held them. Both divisors are tested because they can be 0 even when images
  // were counted.
  if (s->total_bands > 0) s->avg_tiles = static_cast<double>(s->total_tiles) / s->total_bands;
  if (s->total_tiles > 0) s->avg_tile_size = static_cast<double>(s->tile_bytes) / s->total_tiles;
  return 0;
}

int VK_vakxfile_get_statistics(vakxfile* h, unsigned flags, LAYER_STATS* out) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  if (h->volume == nullptr || h->volume->mode != VKXVOL_READ) return -1;
  // The layer figures gather in a local structure, so an early return leaves *out untouched. *out
  // is filled at the end of the scan, also when a read error cut it short. The raster figures
  // gather in h->rascol_stats instead.
  LAYER_STATS s;
  start_layer_stats(s);
  VK_vakxfile_set_error(h, 0, 0, nullptr, nullptr);
  FILE* fp = h->messages != nullptr ? h->messages : vaklist_output();
  // The BOTH flag is part of both masks, so setting it turns on the shape listing and the
  // attribute listing together.
  const bool list_shapes = (flags & (VKX_LIST_BOTH | VKX_LIST_SHAPES)) != 0;
  const bool list_values = (flags & (VKX_LIST_BOTH | VKX_LIST_ATTRIBUTES)) != 0;

  const bool layer = h->has_layer != 0;
  const bool raster = h->has_raster != 0 && h->rastercolumn != nullptr;
  if (layer) {
    const int at = VKX_column_index(h->layer.spatial_column, h->column_count, h->columns.data());
    if (at < 0) {
      char text[512];
      std::snprintf(text, sizeof text, "Spatial Column \"%s\" not found.", h->layer.spatial_column);
      VK_vakxfile_set_error(h, -38, -1, text, nullptr);
      return vak::VK_ATTR_NOEXIST;
    }
    // The scan uses this position to find the shape's NULL indicator in each record, so it has to
    // be set before the first read.
    h->shape_file_position = static_cast<int16_t>(at);
  }
  if (raster) {
    const int at = VKX_column_index(h->rastercolumn->raster_column, h->column_count, h->columns.data());
    if (at < 0) return vak::VK_ATTR_NOEXIST;
    h->raster_file_position = static_cast<int16_t>(at);
    if (const int rc = VKX_rascol_stats_init(&h->rascol_stats, h->rastercolumn); rc != 0) return rc;
  }

  double point_sum = 0, area_sum = 0, length_sum = 0;
  int status = 0;
  int record = 0;
  int invalid = 0;  // shapes that failed verification
  // Status 0 delivers one record; any other value ends the loop, and the code after it tells the
  // normal end from an error.
  while ((status = VK_vakxfile_read_record(h)) == 0) {
    ++record;
    if (layer) {
      const bool null_shape = h->indicators[h->shape_file_position] == 1;
      FgShape* shape = &h->feature->shape;
      // A NULL shape counts as a nil feature: the shape buffer still holds
      // the previous record's shape, which must not be counted twice.
      int verified = 0;
      if (!null_shape) {
        verified = FgsShapeVerify(shape);
        // These two results end the whole scan and leave *out unfilled. Any other nonzero result
        // concerns this shape alone: it is counted as invalid and the scan goes on.
        if (verified == -1) return vak::VK_INVALID_SHAPE;
        if (verified == -999) return vak::VK_OUT_OF_CLMEM;
      }
      // A shape that fails verification is shown as invalid and counted in
      // the total only: its measures are not its own.
      if (verified != 0) {
        if (list_shapes) {
          std::fprintf(fp, "Feature Record:       %d \n", record);
          vakerr_print(VKS_map_shape_error_to_client(verified), "*** Invalid ***");
          std::fprintf(fp, "\n");
        }
        ++s.total_count;
        ++invalid;
      } else if (list_shapes) {
        if (null_shape) {
          std::fprintf(fp, "Feature Record:       %d   IS_NULL \n\n", record);
        } else {
          std::fprintf(fp, "Feature Record:       %d \n", record);
          vaklist_feature(shape, &h->layer);
        }
      }
      // A NULL shape has no feature id and no points: it adds to the nil
      // counter and the total only (the averages are over the total less
      // the invalid shapes).
      if (verified != 0) {
        // The attributes are listed here because the continue below bypasses the shared listing at
        // the bottom of the loop. Blobs are likewise freed on each path that leads to the next
        // read.
        if (list_values) {
          std::fprintf(fp, "Attribute Record:     %d\n", record);
          vaklist_values(h->column_count, h->columns.data(), h->values.data(), h->indicators.data());
          std::fprintf(fp, "\n");
        }
        VK_vakxfile_free_blobs(h);
        continue;
      }
      // A NULL shape takes type 0, which leads type_counter to the nil counter.
      const int32_t type = null_shape ? 0 : shape->entity;
      if (!null_shape) {
        // Ids are compared as unsigned, so one stored as -1 ranks as 4294967295 and becomes the
        // highest id, not the lowest.
        const auto fid = static_cast<uint32_t>(shape->fid);
        if (fid < static_cast<uint32_t>(s.min_fid)) s.min_fid = shape->fid;
        if (fid > static_cast<uint32_t>(s.max_fid)) s.max_fid = shape->fid;
      }
      ++s.total_count;
      int32_t* counter = type_counter(s, type);
      if (counter == nullptr) {  // counted in the total and the id range only
        VK_vakxfile_free_blobs(h);
        continue;
      }
      ++*counter;
      if (!null_shape) {
        const ENVELOPE& e = shape->envelope;
        if (e.minx < s.extent.minx) s.extent.minx = e.minx;
        if (e.miny < s.extent.miny) s.extent.miny = e.miny;
        if (e.maxx > s.extent.maxx) s.extent.maxx = e.maxx;
        if (e.maxy > s.extent.maxy) s.extent.maxy = e.maxy;
      }
      if (!null_shape) {
        const int32_t points = shape->num_points;
        if (points > s.max_points) s.max_points = points;
        if (points < s.min_points) s.min_points = points;
        point_sum += points;
      }
      // Dropping the multi bit lets 0x108 be measured like 8, and 0x102 and 0x104 like 2 and 4.
      const int kind = type & 0xff;
      if (!null_shape && kind == 8) {
        if (shape->area < s.min_area) s.min_area = shape->area;
        if (shape->area > s.max_area) s.max_area = shape->area;
        area_sum += shape->area;
      }
      // For kind 8 the length is the perimeter. Lines and areas feed the same length fields, which
      // the report then prints under both headings.
      if (!null_shape && (kind == 8 || kind == 2 || kind == 4)) {
        if (shape->length < s.min_length) s.min_length = shape->length;
        if (shape->length > s.max_length) s.max_length = shape->length;
        length_sum += shape->length;
      }
    }
    if (raster) {
      const int16_t ind = h->indicators[h->raster_file_position];
      if (const int rc = VKX_rascol_stats_add(&h->rascol_stats, h->rasterattr, &h->raster_stats, ind);
          rc != 0)
        return rc;
      if (list_shapes) {
        if (ind == 1) {
          std::fprintf(fp, "RasterAttr Record:    %d   IS_NULL \n\n", record);
        } else {
          std::fprintf(fp, "RasterAttr Record:    %d \n", record);
          vaklist_rasterattr(fp, h->rasterattr, h->bands, h->coordref, "");
          std::fprintf(fp, " RasterAttr Stats:\n");
          vaklist_tile_stats(fp, &h->raster_stats, "  ");
          std::fprintf(fp, "\n");
        }
      }
    }
    if (list_values) {
      std::fprintf(fp, "Attribute Record:     %d\n", record);
      vaklist_values(h->column_count, h->columns.data(), h->values.data(), h->indicators.data());
      std::fprintf(fp, "\n");
    }
    VK_vakxfile_free_blobs(h);
  }
  // Status -4 is the normal end of the records and becomes success; any other value is kept,
  // reported and returned.
  const int read_status = status == -4 ? 0 : status;
  if (read_status != 0) {
    std::fprintf(fp, "VK_vakxfile_get_statistics(): read record error %d\n", status);
    // A record the decoder refused names the file and the record (a read
    // failure's own line comes from the caller).
    if (VK_vakxfile_read_failure(h, nullptr) == 0) {
      // record counts the records read successfully, so after 3 good ones the refused record is
      // number 4.
      const std::string why = VK_vakxfile_damaged_text(h, status, record + 1);
      if (!why.empty()) std::fprintf(fp, "%s\n", why.c_str());
    }
    VK_vakxfile_set_error(h, read_status, VKX_STATS_PARTIAL, nullptr, nullptr);
  }

  if (layer) {
    if (s.total_count > invalid) {
      // Each mean is taken over all valid records, not only over those of the kind measured: one
      // area of 8 among four valid records gives a mean area of 2.
      const double measured = s.total_count - invalid;
      s.mean_points = point_sum / measured;
      s.mean_length = length_sum / measured;
      s.mean_area = area_sum / measured;
    } else {
      s.min_fid = 0;
      s.min_points = 0;
      s.min_area = s.max_area = 0;
      s.min_length = s.max_length = 0;
      // Only the minima are reset. The maxima stay at -DBL_MAX, so the extent remains inverted and
      // is reported as <EMPTY>.
      s.extent.minx = s.extent.miny = 0;
    }
    // Nothing measured: the ranges stay 0 rather than the starting values.
    if (s.min_area == DBL_MAX) s.min_area = 0;
    if (s.min_length == DBL_MAX) s.min_length = 0;
    if (s.min_points == INT_MAX) s.min_points = 0;
    // Both conditions are needed: a real id of INT_MAX also raises max_fid, and must not be turned
    // into 0.
    if (s.min_fid == INT_MAX && s.max_fid == 0) s.min_fid = 0;
    const FgCoordRef* cr = h->coordref;
    // Shapes are measured in system units. With 100 units to one, a length of 500 becomes 5 and an
    // area of 50000 becomes 5, as areas divide by the square. Without a usable reference the
    // factor is 1 and the origin 0, which leaves the values as they are.
    const double u = cr != nullptr && cr->xyunits > 0 ? cr->xyunits : 1.0;
    const double x0 = cr != nullptr ? cr->falsex : 0.0;
    const double y0 = cr != nullptr ? cr->falsey : 0.0;
    s.min_area /= u * u;
    s.max_area /= u * u;
    s.mean_area /= u * u;
    s.min_length /= u;
    s.max_length /= u;
    s.mean_length /= u;
    // If every record was NULL or invalid the extent is still inverted, and it must not be scaled
    // and shifted as if it were a real box.
    if (s.total_count > 0 && s.extent.minx <= s.extent.maxx) {
      s.extent.minx = s.extent.minx / u + x0;
      s.extent.maxx = s.extent.maxx / u + x0;
      s.extent.miny = s.extent.miny / u + y0;
      s.extent.maxy = s.extent.maxy / u + y0;
    }
  }
  // Without a layer the total is the number of records read.
  if (!layer) s.total_count = record;
  *out = s;
  if (raster) {
    if (const int rc = VKX_rascol_stats_finish(&h->rascol_stats); rc != 0) return rc;
  }
  return read_status;
}
