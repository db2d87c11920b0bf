// Printers of release 2.1 files: describe block, feature details with the
// point table, attribute values.
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>

#include "export/vaklist21.h"
#include "export/volume.h"

namespace {

// Prints the header, dataset, layer, columns, values and features of a release 2.1 file as
// labelled text lines. The printers ask out() for the stream, so this one pointer steers them all,
// and null means stderr. vakxpeek_describe21 chains the header, dataset, layer and column
// printers; values and features are printed by separate calls. Coordinates, lengths and areas
// arrive in system units, and the feature printer turns them into world units with figures from
// the dataset block.
FILE* output = nullptr;

FILE* out() { return output != nullptr ? output : stderr; }

// Indexed by feature type code. Slot 0 is null and must not reach a %s, so vaklist21_type_name
// checks for 1 to 7 first.
const char* const kTypeNames[] = {nullptr, "Point",   "Spaghetti",     "Line String",
                                  "Ring",  "Polygon", "Donut Polygon", "Point Cluster"};
const char* const kColumnTypeNames[] = {nullptr,     "VK_SMALLINT", "VK_INTEGER", "VK_FLOAT",
                                        "VK_DOUBLE", "VK_STRING",   "VK_BLOB",    "VK_DATE"};

// The permission is a character, not a number: '2' is read and write, while a byte of value 2
// gives Unknown.
const char* permission_name(uint8_t p) {
  switch (p) {
    case '0':
      return "No Access";
    case '1':
      return "Read Only";
    case '2':
      return "Read and Write";
    default:
      return "Unknown";
  }
}

const char* maintenance_name(int m) {
  switch (m) {
    case 1:
      return "None";
    case 2:
      return "Local";
    case 3:
      return "External";
    default:
      return "Unknown";
  }
}

// "Creation Date" and "Creation Time" lines of a time in local time.
void creation_lines(int32_t seconds) {
  const time_t t = seconds;
  struct tm local {};
  // A time that can't be broken down is printed from a zeroed tm: date 01/00/00, time 00:00.
  if (localtime_r(&t, &local) == nullptr) local = tm{};
  // mm/dd/yy: the year's last two digits (2026 is 26, never 126).
  std::fprintf(out(), "Creation Date:         %02u/%02u/%02u \n", static_cast<unsigned>(local.tm_mon + 1),
               static_cast<unsigned>(local.tm_mday), static_cast<unsigned>((local.tm_year + 1900) % 100));
  std::fprintf(out(), "Creation Time:         %02u:%02u \n", static_cast<unsigned>(local.tm_hour),
               static_cast<unsigned>(local.tm_min));
}

// The caller has already ruled out NULL: c.value is dereferenced as the C type that belongs to
// c.type. A type outside the switch prints nothing, not even the newline that ends the value's
// line.
void print_value(const VAKX21_COLUMN& c) {
  FILE* o = out();
  switch (c.type) {
    case VKX21_SMALLINT:
      std::fprintf(o, "%d\n", *static_cast<const int16_t*>(c.value));
      break;
    case VKX21_INTEGER:
      std::fprintf(o, "%ld\n", static_cast<long>(*static_cast<const int32_t*>(c.value)));
      break;
    case VKX21_FLOAT:
      std::fprintf(o, "%f\n", static_cast<double>(*static_cast<const float*>(c.value)));
      break;
    case VKX21_DOUBLE:
      std::fprintf(o, "%lf\n", *static_cast<const double*>(c.value));
      break;
    case VKX21_STRING:
      std::fprintf(o, "%s\n", static_cast<const char*>(c.value));
      break;
    case VKX21_DATE: {
      const auto* d = static_cast<const VK_DATE*>(c.value);
      struct tm t {};
      t.tm_sec = d->tm_sec;
      t.tm_min = d->tm_min;
      t.tm_hour = d->tm_hour;
      t.tm_mday = d->tm_mday;
      t.tm_mon = d->tm_mon;
      t.tm_year = d->tm_year;
      t.tm_wday = d->tm_wday;
      t.tm_yday = d->tm_yday;
      t.tm_isdst = d->tm_isdst;
      char text[100] = "";
      // A result of 0 leaves the buffer's contents unspecified, so it is emptied before printing.
      if (std::strftime(text, sizeof text, "%c", &t) == 0) text[0] = '\0';
      std::fprintf(o, "%s\n", text);
      break;
    }
    case VKX21_BLOB: {
      const auto* b = static_cast<const BLOB_DATA*>(c.value);
      if (b->size <= 0 || b->data == nullptr) {
        std::fprintf(o, "\n");
        break;
      }
      // The ctype functions need a value in unsigned char range; a plain char of 0x80 or above
      // could be negative. Only this first byte decides whether the blob counts as text.
      const auto first = static_cast<unsigned char>(b->data[0]);
      if (!std::isspace(first) && !std::isprint(first)) {
        std::fprintf(o, "Not printable data in blob buffer \n");
        break;
      }
      // At most 255 bytes are written, and more than 55 start on a line of their own. A 300-byte
      // text blob shows 255 bytes but still reports length 300.
      const int32_t shown = b->size < 255 ? b->size : 255;
      if (shown > 55) std::fprintf(o, "\n");
      for (int32_t i = 0; i < shown; ++i) std::fputc(b->data[i], o);
      std::fprintf(o, "\n\nBlob length = %ld\n", static_cast<long>(b->size));
      break;
    }
    default:
      break;
  }
}

}  // namespace

// The stream is only borrowed: it is not closed here and must stay open while the printers use it.
// Null goes back to stderr.
int vaklist21_set_output(FILE* fp) {
  output = fp;
  return 0;
}

FILE* vaklist21_output() { return out(); }

const char* vaklist21_units_name(int32_t unit_type) {
  return unit_type == 1 ? "Feet" : unit_type == 2 ? "Meters" : "Unknown";
}

const char* vaklist21_type_name(int type) { return type >= 1 && type <= 7 ? kTypeNames[type] : "Unknown"; }

// Writes one letter per set bit, in table order, and returns buffer. The table has nine entries,
// so buffer needs room for ten bytes with the terminator. Flags 0x5 without the marker give "pl".
char* vaklist21_entity_letters(int32_t flags, char* buffer) {
  if (buffer == nullptr) return nullptr;
  // flags is a by-value copy, so this narrowing doesn't reach the caller's layer, whose load-only
  // bit is tested afterwards.
  if ((flags & vak::xfile::v21::kEntityMarker) != 0)
    flags &= 0x4 | 0x8 | vak::xfile::v21::kEntityZ | vak::xfile::v21::kEntityMarker;
  static const struct {
    int32_t bit;
    char letter;
  } kLetters[] = {{0x1, 'p'},  {0x2, 's'},  {0x4, 'l'},     {0x8, 'r'},    {0x10, 'P'},
                  {0x20, 'D'}, {0x40, 'C'}, {0x10000, '3'}, {0x20000, 'N'}};
  char* p = buffer;
  for (const auto& l : kLetters)
    if ((flags & l.bit) != 0) *p++ = l.letter;
  *p = '\0';
  return buffer;
}

void vakxpeek_print_header21(vakx21file* h) {
  if (h == nullptr) return;
  const char* name = h->has_name         ? h->file_name.c_str()
                     : h->file == stdin  ? "<stdin>"
                     : h->file == stdout ? "<stdout>"
                                         : "";
  std::fprintf(out(), "VAKX File:             %s \n", name);
  // The first four header bytes have no terminator before the version bytes, so the precision in
  // %4.4s stops the read.
  std::fprintf(out(), "Version:               %4.4s %d.%d.%d \n", reinterpret_cast<const char*>(h->header),
               static_cast<int8_t>(h->header[4]), static_cast<int8_t>(h->header[5]),
               static_cast<int8_t>(h->header[6]));
  std::fprintf(out(), "Type:                  %s \n",
               VK_vakxfile_variant_name(static_cast<int8_t>(h->header[7])));
}

// The layer printer needs the dataset's system units for its grid sizes. The result is 0 even for
// a null handle or a null column list; the -1 of vaklist21_columns is dropped.
int vakxpeek_describe21(vakx21file* h) {
  if (h == nullptr) return 0;
  vakxpeek_print_header21(h);
  std::fprintf(out(), "\n");
  vaklist21_dataset(&h->dataset);
  std::fprintf(out(), "\n");
  vaklist21_layer(&h->layer, h->dataset.system_units);
  std::fprintf(out(), "\n");
  vaklist21_columns(h->columns);
  return 0;
}

int vaklist21_dataset(const VAKX21_DATASET* d) {
  if (d == nullptr) return 0;
  FILE* o = out();
  std::fprintf(o, "Dataset:               %s \n", d->name);
  std::fprintf(o, "Max. Layers:           %ld\n", static_cast<long>(d->max_layers));
  std::fprintf(o, "Max. Points:           %ld\n", static_cast<long>(d->max_points));
  std::fprintf(o, "False Origin (x,y,z):  %ld, %ld, %ld \n", static_cast<long>(d->false_x),
               static_cast<long>(d->false_y), static_cast<long>(d->false_z));
  std::fprintf(o, "System Units:          %ld\n", static_cast<long>(d->system_units));
  std::fprintf(o, "Unit Type:             %s \n", vaklist21_units_name(d->unit_type));
  std::fprintf(o, "Version:               %d.%d \n", d->version_major, d->version_minor);
  creation_lines(d->creation_time);
  return 0;
}

int vaklist21_layer(const VAKX21_LAYER* l, int32_t system_units) {
  if (l == nullptr) return 0;
  FILE* o = out();
  const double u = system_units;
  char grid[160];
  // Grid sizes are held in system units: 5000 at 100 units becomes 50. The width of 10 pads each
  // number on the left.
  std::snprintf(grid, sizeof grid, "%*.*g, %*.*g, %*.*g", 10, 15, l->grid_size[0] / u, 10, 15,
                l->grid_size[1] / u, 10, 15, l->grid_size[2] / u);
  // Skips the padding of the first number so that it starts right after the label; the padding of
  // the others stays.
  const char* g = grid;
  while (*g == ' ') ++g;
  char letters[16];
  std::fprintf(o, "Layer:                 %ld \n", static_cast<long>(l->layer_number));
  std::fprintf(o, "Description:           %s \n", l->description);
  std::fprintf(o, "Grid Size 0, 1, 2:     %s \n", g);
  std::fprintf(o, "Entity Type:           %s \n", vaklist21_entity_letters(l->entity_flags, letters));
  creation_lines(l->creation_time);
  std::fprintf(o, "Security Class:        %d \n", l->security_class);
  std::fprintf(o, "Permissions:           %s \n", permission_name(l->permission));
  std::fprintf(o, "I/O Mode:              %s \n",
               (l->entity_flags & vak::xfile::v21::kEntityLoadOnly) != 0 ? "LOAD-ONLY" : "NORMAL");
  std::fprintf(o, "Maintenance:           %s \n", maintenance_name(l->maintenance));
  std::fprintf(o, "Layer Config. Keyword: %s \n", l->config_keyword);
  return 0;
}

int vaklist21_columns(const VAKX21_COLUMN_LIST* list) {
  if (list == nullptr) return -1;
  FILE* o = out();
  std::fprintf(o, "Attribute Columns:     %d \n", list->count);
  if (list->count < 1) return 0;
  std::fprintf(o, "Column name               Attribute type        Length\n");
  std::fprintf(o, "------------------------------------------------------\n");
  for (int32_t i = 0; i < list->count; ++i) {
    const VAKX21_COLUMN& c = list->columns[i];
    const char* type = c.type >= 1 && c.type <= 7 ? kColumnTypeNames[c.type] : "Unknown";
    std::fprintf(o, "%-25s %-12s          %4ld\n", c.name, type, static_cast<long>(c.width));
  }
  return 0;
}

// Printing a blob also hands it to VKX_blob_free, so blob values must not be used after this call;
// the other values stay as they are.
int vaklist21_values(VAKX21_COLUMN_LIST* list) {
  if (list == nullptr) return -1;
  FILE* o = out();
  for (int32_t i = 0; i < list->count; ++i) {
    VAKX21_COLUMN& c = list->columns[i];
    // A column without an indicator counts as set. Either a nonzero indicator or a null value
    // pointer makes it NULL.
    if ((c.indicator == nullptr || *c.indicator == 0) && c.value != nullptr) {
      std::fprintf(o, "%-20s= ", c.name);
      print_value(c);
      if (c.type == VKX21_BLOB) VKX_blob_free(static_cast<BLOB_DATA*>(c.value));
    } else {
      std::fprintf(o, "%-20s= NULL\n", c.name);
    }
  }
  return 0;
}

void vaklist21_feature(const COMP_FEATURE21* f, const VAKX21_DATASET* d) {
  if (f == nullptr || d == nullptr) return;
  FILE* o = out();
  const double u = d->system_units;
  // Z is converted with a plain division and offset, without the rounding that
  // VKX21_system_to_world gives x and y.
  const double z0 = d->false_z;
  const char* units = vaklist21_units_name(d->unit_type);
  std::fprintf(o, "Feature Number        ........... %-9d\n", f->feature_number);
  std::fprintf(o, "Feature Entity Type   ........... %1u, %s\n", static_cast<unsigned>(f->type),
               vaklist21_type_name(f->type));
  std::fprintf(o, "Number of Points      ........... %-5d\n", f->point_count);
  std::fprintf(o, "Symbol Identifier     ........... %-5d\n", f->symbol);
  VKX21_WORLD_POINT w{};
  VKX21_system_to_world(&f->annotation, &w, d);
  std::fprintf(o, "Annotation Pt X       ........... %15.5f (%s)\n", w.x, units);
  std::fprintf(o, "Annotation Pt Y       ........... %15.5f (%s)\n", w.y, units);
  VKX21_WORLD_POINT lo{}, hi{};
  const POINT low{f->envelope.minx, f->envelope.miny};
  const POINT high{f->envelope.maxx, f->envelope.maxy};
  VKX21_system_to_world(&low, &lo, d);
  VKX21_system_to_world(&high, &hi, d);
  std::fprintf(o, "Feature Envelope MinX ........... %15.5f (%s)\n", lo.x, units);
  std::fprintf(o, "                 MinY ........... %15.5f (%s)\n", lo.y, units);
  std::fprintf(o, "                 MaxX ........... %15.5f (%s)\n", hi.x, units);
  std::fprintf(o, "                 MaxY ........... %15.5f (%s)\n", hi.y, units);
  std::fprintf(o, "                 MinZ ........... %15.5f (%s)\n", f->zmin / u + z0, units);
  std::fprintf(o, "                 MaxZ ........... %15.5f (%s)\n", f->zmax / u + z0, units);
  // Lengths divide by the units once and areas twice: at 100 units a length of 1000 prints as 10
  // and an area of 50000 as 5. Points and clusters get neither line.
  if (f->type == VKX21_POLYGON || f->type == VKX21_DONUT) {
    std::fprintf(o, "Polygon Perimeter     ........... %15.5f (%s)\n", f->length / u, units);
    std::fprintf(o, "Polygon Area          ........... %15.5f (square %s)\n", f->area / (u * u), units);
  } else if (f->type == VKX21_SPAGHETTI || f->type == VKX21_LINE_STRING || f->type == VKX21_RING) {
    std::fprintf(o, "Line Length           ........... %15.5f (%s)\n", f->length / u, units);
  }
  // A z range of 0 to 0 is taken as no z at all, so such a feature gets the 2D table even when it
  // has z values.
  const bool flat = f->zmin == 0 && f->zmax == 0;
  // One z per point is required because the loop reads f->z[i] for every row.
  const bool with_z = !flat && f->z.size() >= f->points.size();
  const char* rule =
      with_z ? "-------------------------------------------------------------------------------------\n"
             : "-------------------------------------------------------------------\n";
  std::fprintf(o, "%s", rule);
  std::fprintf(o, with_z ? "Point          X                 Y                 Z              2D Distance \n"
                         : "Point          X                 Y              Distance \n");
  std::fprintf(o, "%s", rule);
  const size_t n = f->points.size();
  for (size_t i = 0; i < n; ++i) {
    const POINT& p = f->points[i];
    VKX21_WORLD_POINT at{};
    VKX21_system_to_world(&p, &at, d);
    const auto row = static_cast<unsigned>(i + 1);
    if (i == 0) {
      if (with_z)
        std::fprintf(o, "%5u  %15.5f  %15.5f  %15.5f\n", row, at.x, at.y, f->z[i] / u + z0);
      else
        std::fprintf(o, "%5u  %15.5f  %15.5f\n", row, at.x, at.y);
      continue;
    }
    // Working in double keeps the difference of two far-apart integers from overflowing. Distances
    // come from the stored coordinates and ignore z: dx 300 and dy 400 at 100 units give 5.000.
    const double dx = static_cast<double>(p.x) - f->points[i - 1].x;
    const double dy = static_cast<double>(p.y) - f->points[i - 1].y;
    const double distance = std::sqrt(dx * dx + dy * dy) / u;
    if (with_z)
      std::fprintf(o, "%5u  %15.5f  %15.5f  %15.5f  %15.3f\n", row, at.x, at.y, f->z[i] / u + z0, distance);
    else
      std::fprintf(o, "%5u  %15.5f  %15.5f  %15.3f\n", row, at.x, at.y, distance);
  }
  std::fprintf(o, "\n");
}
