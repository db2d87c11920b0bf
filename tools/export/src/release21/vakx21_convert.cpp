// Conversions of release 2.1 data: entity flags to a layer's entity mask,
// feature types to shape types, features to verified shapes, system units
// to world coordinates, values into a loader's target columns, and the
// ordinary export-file handle that the loaders work with.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/flags.h"
#include "client/shape_helpers.h"
#include "export/vakx21.h"
#include "geometry/units.h"
#include "geometry/verify.h"
#include "svrsys/status.h"

namespace v21 = vak::xfile::v21;

namespace {

// A text into a field of `width` bytes, cut to fit with its terminator.
void put_text(char* field, size_t width, const char* text) {
  // Stops at width - 1 bytes, so a long or unterminated text is cut and a null one becomes empty.
  // width must be at least 1; the callers pass the size of a char array.
  const size_t n = text != nullptr ? strnlen(text, width - 1) : 0;
  if (n > 0) std::memcpy(field, text, n);
  field[n] = '\0';
}

}  // namespace

int32_t VKX21_entity_to_mask(int32_t flags) {
  // The marker keeps only the line, area-outline and Z bits with itself.
  if ((flags & v21::kEntityMarker) != 0)
    flags &= v21::kEntityLine | v21::kEntityLineOutline | v21::kEntityZ | v21::kEntityMarker;
  // The names cross over: kEntitySimpleLine sets VK_LAYER_LINE, while kEntityLine and
  // kEntityLineOutline set VK_LAYER_SIMPLE_LINE. A bit without a test here leaves no trace in the
  // mask.
  int32_t mask = 0;
  if (flags & v21::kEntityPoint) mask |= VK_LAYER_POINT;
  if (flags & v21::kEntitySimpleLine) mask |= VK_LAYER_LINE;
  if (flags & (v21::kEntityLine | v21::kEntityLineOutline)) mask |= VK_LAYER_SIMPLE_LINE;
  if (flags & (v21::kEntityArea | v21::kEntityAreaOutline)) mask |= VK_LAYER_AREA;
  if (flags & v21::kEntityMultipart) mask |= VK_LAYER_MULTIPART;
  if (flags & v21::kEntityZ) mask |= VK_LAYER_Z;
  return mask;
}

// Rings share the line string's code and donuts the polygon's, so the shape type alone can't tell
// them apart. A cluster is the point code 1 with 0x100 added, and an unknown type gives 0.
int16_t VKX21_type_to_shape_type(int type) {
  switch (type) {
    case VKX21_POINT:
      return 1;
    case VKX21_SPAGHETTI:
      return 2;
    case VKX21_LINE_STRING:
    case VKX21_RING:
      return 4;
    case VKX21_POLYGON:
    case VKX21_DONUT:
      return 8;
    case VKX21_CLUSTER:
      return 0x101;
    default:
      return 0;
  }
}

int VKX21_system_to_world(const POINT* p, VKX21_WORLD_POINT* out, const VAKX21_DATASET* d) {
  if (p == nullptr || out == nullptr || d == nullptr) return vak::VK_INVALID_POINTER;
  const double u = d->system_units;
  // Scales to world units, adds half_unit and removes what exceeds a multiple of rounding_step;
  // the origin comes last, so its size doesn't disturb the rounding. With 100 units, half_unit
  // 0.005 and rounding_step 0.01, 1234 becomes 12.345, then 12.34, and an origin of 1000 gives
  // 1012.34.
  const auto snap = [&](int32_t value, int32_t origin) {
    const double g = value / u + d->half_unit;
    return g - std::fmod(g, d->rounding_step) + origin;
  };
  out->x = snap(p->x, d->false_x);
  out->y = snap(p->y, d->false_y);
  return 0;
}

// Fills the caller's shape, or creates one when *shape is null; a created shape stays with the
// caller, also when a later step fails. f must hold at least point_count points. It is written
// too: envelope, z range, area and length are replaced both on success and on a failed verify.
int VKX21_feature_to_shape(COMP_FEATURE21* f, FgShape** shape) {
  if (f == nullptr || shape == nullptr) return vak::VK_INVALID_POINTER;
  const int32_t n = f->point_count;
  const bool with_z = f->has_z && f->z.size() >= static_cast<size_t>(n);
  if (*shape == nullptr) {
    FgCoordRef* ref = nullptr;
    if (const int rc = FgCoordRefCreate(&ref); rc != 0) return VKS_map_shape_error_to_client(rc);
    const int rc = FgShapeCreate(ref, shape);
    FgCoordRefFree(ref);
    if (rc != 0) return VKS_map_shape_error_to_client(rc);
  }
  FgShape* s = *shape;
  // Counted in 64 bits because twice a large point count overflows int32: 1,500,000,000 points
  // give 3,000,000,000, which is then capped at INT32_MAX.
  const int64_t room = 2 * static_cast<int64_t>(n);
  if (room > 0 &&
      FgsShapeAllocate(s, static_cast<int32_t>(room > INT32_MAX ? INT32_MAX : room), with_z ? 1 : 0, 0) != 0)
    return vak::VK_OUT_OF_CLMEM;
  if (n > 0) std::memcpy(s->points, f->points.data(), static_cast<size_t>(n) * sizeof(POINT));
  if (with_z && n > 0 && s->zvals != nullptr)
    std::memcpy(s->zvals, f->z.data(), static_cast<size_t>(n) * sizeof(int32_t));
  // The points, count and type must be in place before FgsShapeVerify runs; the measures are read
  // back from the shape only after it succeeds.
  s->fid = f->feature_number;
  s->num_points = n;
  s->entity = VKX21_type_to_shape_type(f->type);
  if (const int rc = FgsShapeVerify(s); rc != 0) {
    // The details still show the feature: its envelope and z range from its
    // own points, no area or length.
    ENVELOPE e{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    int32_t zmin = 0, zmax = 0;
    for (int32_t i = 0; i < n; ++i) {
      const POINT& p = f->points[static_cast<size_t>(i)];
      e = ENVELOPE{std::min(e.minx, p.x), std::min(e.miny, p.y), std::max(e.maxx, p.x),
                   std::max(e.maxy, p.y)};
      if (with_z) {
        const int32_t z = f->z[static_cast<size_t>(i)];
        // The first z seeds both ends. Comparing with the initial 0 instead would turn z values 5
        // and 7 into a range of 0 to 7.
        zmin = i == 0 ? z : std::min(zmin, z);
        zmax = i == 0 ? z : std::max(zmax, z);
      }
    }
    // Without points e still holds its inverted starting limits, so a zero envelope is stored.
    f->envelope = n > 0 ? e : ENVELOPE{};
    f->zmin = zmin;
    f->zmax = zmax;
    f->area = 0;
    f->length = 0;
    return VKS_map_shape_error_to_client(rc);
  }
  f->envelope = s->envelope;
  f->zmin = s->zmin;
  f->zmax = s->zmax;
  f->area = s->area;
  f->length = s->length;
  return 0;
}

// Pairs the columns by order, not by name, and skips shape targets: with targets A, shape, B the
// source columns 0 and 1 go to A and B. Targets beyond the last source column stay untouched. A
// type mismatch doesn't fail the call; 0 is returned even when a value wasn't set.
int VKX21_convert_values(vakx21file* h, int count, const COLUMN_DEF* targets, void* const* target_values) {
  if (h == nullptr || h->columns == nullptr || targets == nullptr || target_values == nullptr)
    return vak::VK_INVALID_POINTER;
  FILE* out = VKX_default_output();
  int32_t next = 0;
  for (int t = 0; t < count; ++t) {
    const COLUMN_DEF& def = targets[t];
    if (def.type == VK_SHAPE) continue;
    if (next >= h->columns->count) break;
    const VAKX21_COLUMN& c = h->columns->columns[next++];
    void* to = target_values[t];
    if (to == nullptr || c.value == nullptr) continue;
    const void* from = c.value;
    // A number of the source as a double or a whole number, by its type.
    double real = 0;
    int64_t whole = 0;
    bool is_number = true;
    switch (c.type) {
      case VKX21_SMALLINT:
        whole = *static_cast<const int16_t*>(from);
        real = static_cast<double>(whole);
        break;
      case VKX21_INTEGER:
        whole = *static_cast<const int32_t*>(from);
        real = static_cast<double>(whole);
        break;
      case VKX21_FLOAT:
        real = *static_cast<const float*>(from);
        break;
      case VKX21_DOUBLE:
        real = *static_cast<const double*>(from);
        break;
      default:
        is_number = false;
        break;
    }
    const bool integral = c.type == VKX21_SMALLINT || c.type == VKX21_INTEGER;
    // Truncation toward zero, kept inside the target's range.
    const auto truncated = [&](double lo, double hi) -> int64_t {
      // fmax would ignore a NaN and yield lo, so it is turned into 0 first.
      if (std::isnan(real)) return 0;
      // Clamping comes before the cast because converting a double outside the integer's range is
      // undefined. For a SMALLINT 40000.7 becomes 32767 and -2.9 becomes -2.
      return static_cast<int64_t>(std::trunc(std::fmin(std::fmax(real, lo), hi)));
    };
    switch (def.type) {
      case VK_SMALLINT:
      case VK_INTEGER:
      case VK_FLOAT:
      case VK_DOUBLE:
        if (!is_number) {
          std::fprintf(out, "Inavlaid lvalue type, value not set for %s.\n", def.name);
          break;
        }
        // Whole-number sources aren't clamped: for a SMALLINT an integer 70000 keeps its low 16
        // bits and is stored as 4464, while a double 70000.0 is stored as 32767.
        if (def.type == VK_SMALLINT)
          *static_cast<int16_t*>(to) =
              static_cast<int16_t>(integral ? static_cast<uint16_t>(whole)
                                            : static_cast<uint16_t>(truncated(INT16_MIN, INT16_MAX)));
        else if (def.type == VK_INTEGER)
          *static_cast<int32_t*>(to) =
              static_cast<int32_t>(integral ? whole : truncated(INT32_MIN, INT32_MAX));
        else if (def.type == VK_FLOAT)
          *static_cast<float*>(to) = static_cast<float>(real);
        else
          *static_cast<double*>(to) = real;
        break;
      case VK_STRING: {
        // The target's size in bytes, terminated within it.
        const size_t room = def.size > 0 ? static_cast<size_t>(def.size) : 0;
        // The source's width plus its terminator. Any other source type has 0 bytes to give, so
        // the target becomes an empty string.
        const size_t have = c.type == VKX21_STRING ? static_cast<size_t>(c.width) + 1 : 0;
        auto* text = static_cast<char*>(to);
        const size_t n = std::min(room, have);
        if (n > 0) std::memcpy(text, from, n);
        text[n] = '\0';
        break;
      }
      case VK_BLOB:
        // Only the structure is copied, so source and target share one data buffer, which must be
        // released once. Another source type leaves the target as it was, without a message.
        if (c.type == VKX21_BLOB) *static_cast<BLOB_DATA*>(to) = *static_cast<const BLOB_DATA*>(from);
        break;
      case VK_DATE_TYPE:
        if (c.type == VKX21_DATE) std::memcpy(to, from, sizeof(VK_DATE));
        break;
      default:
        std::fprintf(out, "Invalid VAK Data Type (%d)\n", def.type);
        break;
    }
  }
  return 0;
}

// Dresses h as an export handle on h21's file and joins the two: reads through h21 then land in
// h's shape and value buffers, so h must outlive them. The checks up to the name lengths run
// before h is changed; a failure after that leaves h partly rewritten.
int VKX21_to_vakxfile(vakxfile* h, vakx21file* h21, const char* table, const char* owner,
                      const char* spatial_column, int /*operation*/) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (h21 == nullptr || h21->columns == nullptr) return vak::VK_INVALID_POINTER;
  const VAKX21_DATASET& d = h21->dataset;
  // The units are a divisor for coordinates and grid sizes, so anything below 1 is refused.
  if (d.system_units < 1) return vak::VK_INVALID_EXPORT_FILE;
  const int32_t n = h21->columns->count;
  for (int32_t i = 0; i < n; ++i)
    if (h21->columns->columns[i].type < VKX21_SMALLINT || h21->columns->columns[i].type > VKX21_DATE)
      return vak::VK_INVALID_COLUMN_TYPE_CODE;
  // Strictly less leaves a byte for the terminator. Names that don't fit are refused, because
  // put_text would silently cut them into the name of something else.
  const auto fits = [](const char* text, size_t width) {
    return text == nullptr || std::strlen(text) < width;
  };
  if (!fits(table, sizeof h->layer.table_name) || !fits(owner, sizeof h->layer.table_owner) ||
      !fits(spatial_column, sizeof h->layer.spatial_column))
    return vak::VK_INVALID_PARAM_VALUE;

  // 1. A fresh column map and layer.
  h->map_file_positions.clear();
  h->map_target_positions.clear();
  h->map_names.clear();
  h->state_id = -1;
  h->layer = LAYER{};
  h->has_layer = 1;

  // 2. File, header, columns and buffers.
  try {
    h->file_name = h21->has_name ? h21->file_name : std::string();
  } catch (...) {
    return vak::VK_OUT_OF_CLMEM;
  }
  h->input = h21->file;  // not the handle's: it has no volume stream
  h->header = VKX_HEADER{};
  std::memcpy(h->header.magic, h21->header, 4);
  h->header.major = static_cast<int8_t>(h21->header[4]);
  h->header.minor = static_cast<int8_t>(h21->header[5]);
  h->header.level = static_cast<int8_t>(h21->header[6]);
  h->header.variant = static_cast<int8_t>(h21->header[7]);
  h->header.volume_type = vak::xfile::kVolumeSingle;
  h->header.version_code = vak::xfile::kVersion211;
  h->dbms_id = h21->dbms_id;
  // One more than the 2.1 columns, for the shape column appended at index n: three columns give a
  // count of 4 and the shape at position 3.
  h->column_count = static_cast<int16_t>(n + 1);

  // 3. The coordinate reference from the dataset block (made before the
  // buffers, so that the handle's shape takes a copy of it).
  if (h->coordref == nullptr)
    if (const int rc = FgCoordRefCreate(&h->coordref); rc != 0) return VKS_map_shape_error_to_client(rc);
  FgCoordRef* ref = h->coordref;
  h->layer.coordref = ref;
  const double units = d.system_units;
  ref->falsex = d.false_x;
  ref->falsey = d.false_y;
  ref->xyunits = units;
  ref->falsez = d.false_z;
  ref->zunits = units;
  ref->falsem = 0;
  ref->munits = units;
  // The half step is derived from the rounding value, so this order matters; z and m then take
  // over both from x and y.
  FgsCalcCRound(units, &ref->xyround);
  FgsCalcHalfSU(ref->xyround, &ref->xyhalf);
  ref->zround = ref->mround = ref->xyround;
  ref->zhalf = ref->mhalf = ref->xyhalf;
  if (const int rc = VK_vakxfile_alloc_buffers(h); rc != 0) return rc;

  // 4. The layer.
  LAYER& l = h->layer;
  l.coordref = ref;
  double* grid[3] = {&l.grid_size_1, &l.grid_size_2, &l.grid_size_3};
  for (int i = 0; i < 3; ++i)
    FgsValueToPlane(0, units, ref->xyround, ref->xyhalf, h21->layer.grid_size[i], grid[i]);
  l.layer_flags = VKX21_entity_to_mask(h21->layer.entity_flags);
  l.privileges = 30;
  l.creation_date = h21->layer.creation_time;
  put_text(l.description, sizeof l.description, h21->layer.description);
  put_text(l.config_keyword, sizeof l.config_keyword, h21->layer.config_keyword);
  put_text(l.table_name, sizeof l.table_name, table);
  put_text(l.table_owner, sizeof l.table_owner, owner);
  put_text(l.spatial_column, sizeof l.spatial_column, spatial_column);

  // 5. The shape receives every feature the 2.1 handle reads.
  h21->linked_shape = &h->feature->shape;

  // 6. Columns: the 2.1 columns, then the shape.
  for (int32_t i = 0; i < n; ++i) {
    const VAKX21_COLUMN& c = h21->columns->columns[i];
    COLUMN_DEF& def = h->columns[static_cast<size_t>(i)];
    def = COLUMN_DEF{};
    put_text(def.name, sizeof def.name, c.name);
    def.type = c.type;
    def.nulls_allowed = 1;
    if (c.type == VKX21_DOUBLE) {
      // This server keeps a DOUBLE of no size as a floating column; a
      // fixed-point one would refuse large values and cut small ones.
      if (h->dbms_id != 2) {
        def.size = h->dbms_id == 7 || h->dbms_id == 8 ? 31 : 38;
        def.decimal_digits = 9;
      }
    } else if (c.type == VKX21_STRING) {
      def.size = c.width;
    }
  }
  COLUMN_DEF& shape = h->columns[static_cast<size_t>(n)];
  shape = COLUMN_DEF{};
  put_text(shape.name, sizeof shape.name, spatial_column);
  shape.type = VK_SHAPE;
  shape.nulls_allowed = 1;
  h->shape_file_position = static_cast<int16_t>(n);
  // The handle owns the value buffers from here on; the 2.1 columns read
  // into them.
  if (const int rc = VKX_alloc_values(h); rc != 0) return rc;
  for (int32_t i = 0; i < n; ++i) {
    VAKX21_COLUMN& c = h21->columns->columns[i];
    auto& own = h21->columns->owned_values[static_cast<size_t>(i)];
    void* mine = h->values[static_cast<size_t>(i)];
    // Only a value still in the column's own storage is copied over, so a row already read isn't
    // lost.
    if (c.value != nullptr && c.value == own.data()) {
      std::memcpy(mine, own.data(), std::min(own.size(), h->value_store[static_cast<size_t>(i)].size()));
      // Swapping with an empty vector gives the memory back, which clear() need not do. It must
      // follow the copy, since c.value pointed into it.
      std::vector<unsigned char>().swap(own);
    }
    c.value = mine;
  }
  for (int16_t& ind : h->indicators) ind = VK_IND_VALUE;

  // 7. The column-definition pointers.
  return VKX_column_pointers(h->column_count, h->columns.data(), h->column_pointers.data());
}
