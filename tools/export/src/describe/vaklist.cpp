// The listing printers: the describe block, features with their point
// tables, raster columns, raster values and bands, attribute values and the
// statistics reports. All of them write to the printer stream unless a
// stream is handed in.
#include "export/vaklist.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "client/raster_calls.h"
#include "geometry/accessors.h"
#include "protocol/list_names.h"
#include "protocol/record_dump.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

// The printers' own stream; without one they follow the export-file
// library's default stream (VK_vakxfile_set_output sets it).
FILE* printer_stream = nullptr;

// Looked up on each call instead of being stored, so a later change of the library's default
// stream reaches the printers while they have no stream of their own.
FILE* pout() { return printer_stream != nullptr ? printer_stream : VKX_default_output(); }
FILE* or_printer(FILE* fp) { return fp != nullptr ? fp : pout(); }
const char* pfx(const char* p) { return p != nullptr ? p : ""; }

// A double with trailing zeros dropped, one kept after the point.
std::string trimmed(double v, int decimals) {
  // Large enough for the longest double: a sign, 309 digits, the point and the 9 decimals that
  // callers here ask for at most come to 320 characters.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  // 2.500000 becomes 2.5 and 100.000000 becomes 100.0, because the loop stops at the zero right
  // after the point. decimals must be at least 1: without a point to stop at, 100 would shrink to
  // 1.
  std::string s = buf;
  while (s.size() >= 2 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  return s;
}

// A deeper indent for each level.
std::string indent(const char* prefix, int level) { return pfx(prefix) + std::string(2 * level, ' '); }

std::string timestr(int32_t t) {
  char buf[64];
  VKS_timestr(static_cast<time_t>(t), buf, sizeof buf, "%c");
  return buf;
}

// One inverted axis is enough to call an envelope empty. Equal bounds are not inverted, so the
// envelope of a single point is still printed as numbers.
bool inside_out(const VK_ENVELOPE& e) { return e.minx > e.maxx || e.miny > e.maxy; }

}  // namespace

// The stream is remembered, not owned, and has to stay open while printers may use it. Null
// returns them to the library's default stream.
int vaklist_set_output(FILE* fp) {
  printer_stream = fp;
  return 0;
}

FILE* vaklist_output() { return pout(); }

// The buffer needs room for 11 characters: ten letters and the terminator. Letters follow the
// order of the table, not the order of the bits, so 0x40012 gives "pa+" and 0x210000 gives "A3".
// Bits outside the table are ignored.
char* vaklist_entity_letters(int32_t mask, char* buffer) {
  static const struct {
    int32_t bit;
    char letter;
  } kLetters[] = {{0x1, 'n'},      {0x2, 'p'},      {0x4, 's'},     {0x8, 'l'},     {0x10, 'a'},
                  {0x200000, 'A'}, {0x400000, 'c'}, {0x10000, '3'}, {0x40000, '+'}, {0x80000, 'M'}};
  char* q = buffer;
  for (const auto& l : kLetters)
    if ((mask & l.bit) != 0) *q++ = l.letter;
  *q = '\0';
  return buffer;
}

// --- describe ---------------------------------------------------------------

int vakxpeek_print_file(FILE* out, FILE* fp, const char* name) {
  out = or_printer(out);
  if (fp == nullptr) return vak::VK_INVALID_POINTER;
  const char* shown = name;
  // Without a name the stream itself is described: the two standard streams get their own labels,
  // and any other stream is shown as NULL.
  if (shown == nullptr || *shown == '\0')
    shown = fp == stdin ? "<stdin>" : fp == stdout ? "<stdout>" : "NULL";
  std::fprintf(out, "VAKX File:             %s \n", shown);
  return 0;
}

int vakxpeek_print_header(FILE* out, const VKX_HEADER* hd) {
  out = or_printer(out);
  if (hd == nullptr) return vak::VK_INVALID_POINTER;
  // The third number is left out when it is 0 or less, so the version reads 8.1 and not 8.1.0. The
  // magic is printed with a precision of 4, so it needs no terminator after its four characters.
  if (hd->level > 0)
    std::fprintf(out, "Version:               %4.4s %d.%d.%d\n", hd->magic, hd->major, hd->minor, hd->level);
  else
    std::fprintf(out, "Version:               %4.4s %d.%d\n", hd->magic, hd->major, hd->minor);
  std::fprintf(out, "Type:                  %s\n", VK_vakxfile_variant_name(hd->variant));
  // The volume type and the properties are looked at only from version code 810 on; for older
  // headers the type line is the last one. A volume type other than 'S' is shown as Multi.
  if (hd->version_code >= 810) {
    std::fprintf(out, "Volume Type:           %s\n", hd->volume_type == 'S' ? "Single" : "Multi");
    if ((hd->properties[VKX_PROPERTY_SPATIAL_ORDER] & 1) != 0)
      std::fprintf(out, "Property:              SpatialIndexOrder\n");
  }
  return 0;
}

int vakxpeek_describe(vakxfile* h) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  FILE* out = h->messages != nullptr ? h->messages : pout();
  // The file the handle reads: standard input for "-", else its first volume.
  FILE* fp = h->file_name.empty() ? stdin : h->input;
  // A handle without an input stream of its own falls back to the file of its current volume. If
  // that is missing too, standard input is passed on, because vakxpeek_print_file prints nothing
  // for a null stream.
  if (fp == nullptr && h->volume != nullptr) fp = h->volume->file;
  vakxpeek_print_file(out, fp != nullptr ? fp : stdin, h->file_name.c_str());
  vakxpeek_print_header(out, &h->header);
  std::fprintf(out, "\n");
  // vaklist_layer, vaklist_coordref and vaklist_columns take no stream, so the printer stream is
  // pointed at out before they run. It stays there after the return, which also redirects later
  // listings.
  vaklist_set_output(out);
  // Before version code 810 the layer and its coordinate reference are printed without asking
  // has_layer. From 810 on a file may hold a layer, a raster column, both or neither, and the
  // coordinate reference is printed once if either is present.
  if (h->header.version_code < 810) {
    vaklist_layer(&h->layer);
    std::fprintf(out, "\n");
    vaklist_coordref(h->coordref, 0, 1);
    std::fprintf(out, "\n");
  } else {
    if (h->has_layer) {
      vaklist_layer(&h->layer);
      std::fprintf(out, "\n");
    }
    if (h->has_raster && h->rastercolumn != nullptr) {
      vaklist_rastercolumn(out, h->rastercolumn, nullptr);
      std::fprintf(out, "\n");
    }
    if (h->has_layer || h->has_raster) {
      vaklist_coordref(h->coordref, 0, 1);
      std::fprintf(out, "\n");
    }
  }
  vaklist_columns(h->column_count, h->columns.data());
  std::fprintf(out, "\n");
  return 0;
}

int vaklist_layer(const LAYER* l) {
  if (l == nullptr) return vak::VK_INVALID_POINTER;
  FILE* out = pout();
  std::fprintf(out, "Layer ID:              %ld \n", static_cast<long>(l->layer_id));
  std::fprintf(out, "Description:           %s \n", vak::field_text(l->description).c_str());
  std::fprintf(out, "Database Name:         %s \n", vak::field_text(l->database_name).c_str());
  std::fprintf(out, "Table Owner:           %s \n", vak::field_text(l->table_owner).c_str());
  std::fprintf(out, "Table Name:            %s \n", vak::field_text(l->table_name).c_str());
  std::fprintf(out, "Spatial Column Name:   %s \n", vak::field_text(l->spatial_column).c_str());
  std::fprintf(out, "Minimum Shape ID:      %ld \n", static_cast<long>(l->minimum_id));
  char grid[256];
  // Each grid size is padded to a width of 10 with up to 15 significant digits. The loop below
  // skips the leading blanks, so the first value lines up with the other fields while the later
  // ones keep their padding: 1000, 0, 0 starts directly with "1000,".
  std::snprintf(grid, sizeof grid, "%*.*g, %*.*g, %*.*g", 10, 15, l->grid_size_1, 10, 15, l->grid_size_2, 10,
                15, l->grid_size_3);
  const char* g = grid;
  while (*g == ' ') ++g;
  std::fprintf(out, "Grid Size 0, 1, 2:     %s \n", g);
  // Holds the ten possible letters of vaklist_entity_letters and the terminator.
  char letters[16];
  std::fprintf(out, "Entity Type:           %s \n", vaklist_entity_letters(l->layer_flags, letters));
  std::fprintf(out, "I/O Mode:              %s \n",
               (l->layer_flags & VK_LAYER_LOAD_ONLY_MODE) != 0 ? "LOAD-ONLY" : "NORMAL");
  std::fprintf(out, "Layer Config. Keyword: %s \n", vak::field_text(l->config_keyword).c_str());
  char privileges[64];
  std::fprintf(out, "User Privileges:       %s \n",
               VKS_decode_privileges(l->privileges, privileges, sizeof privileges));
  char created[100];
  VKS_timestr(static_cast<time_t>(l->creation_date), created, sizeof created, "%c");
  std::fprintf(out, "Creation Date:         %s \n", created);
  // A layer without any extent carries inverted bounds, and those are shown as <EMPTY> instead of
  // as meaningless numbers.
  if (inside_out(l->extent)) {
    std::fprintf(out, "Layer Envelope:        <EMPTY>\n");
  } else {
    std::fprintf(out, "Layer Envelope: \n");
    std::fprintf(out, " minx:%15.5f, miny:%15.5f \n", l->extent.minx, l->extent.miny);
    std::fprintf(out, " maxx:%15.5f, maxy:%15.5f \n", l->extent.maxx, l->extent.maxy);
  }
  return 0;
}

void vaklist_coordref(const FgCoordRef* ref, int32_t mask, int detail) {
  if (ref == nullptr) return;
  FILE* out = pout();
  // These three are reused: the XY query sets all of them, while the Z and the measure query
  // overwrite a and b. Each block therefore has to print its values before the next query runs.
  double a = 0, b = 0, c = 0;
  if (const int rc = FgCoordRefGetXY(ref, &a, &b, &c); rc == 0) {
    std::fprintf(out, "XY False Origin:       %s, %s \n", trimmed(a, 9).c_str(), trimmed(b, 9).c_str());
    std::fprintf(out, "XY System Units:       %s \n", trimmed(c, 9).c_str());
    // detail adds the half unit and rounding values, which are read straight from the reference
    // and not through the getters.
    if (detail > 0) {
      std::fprintf(out, "XY Half SysUnit:       %s \n", trimmed(ref->xyhalf, 9).c_str());
      std::fprintf(out, "XY Round:              %s \n", trimmed(ref->xyround, 9).c_str());
    }
  } else {
    std::fprintf(out, "Error (%d): Cannot get XY coordinate info in sysunit.\n", rc);
  }
  // mask holds layer flag bits, the same 0x10000 for Z and 0x80000 for measures that
  // vaklist_feature tests. A mask of 0 does not mean neither: it prints both blocks, which is what
  // vakxpeek_describe asks for.
  if (mask == 0 || (mask & 0x10000) != 0) {
    if (const int rc = FgCoordRefGetZ(ref, &a, &b); rc == 0) {
      std::fprintf(out, "Z  Offset:             %s\n", trimmed(a, 9).c_str());
      std::fprintf(out, "Z  Units:              %s\n", trimmed(b, 9).c_str());
      if (detail > 0) {
        std::fprintf(out, "Z  Half SysUnit:       %s \n", trimmed(ref->zhalf, 9).c_str());
        std::fprintf(out, "Z  Round:              %s \n", trimmed(ref->zround, 9).c_str());
      }
    } else {
      std::fprintf(out, "Error (%d): Cannot get Z coordinate info in sysunit.\n", rc);
    }
  }
  if (mask == 0 || (mask & 0x80000) != 0) {
    if (const int rc = FgCoordRefGetM(ref, &a, &b); rc == 0) {
      std::fprintf(out, "Measure Offset:        %s\n", trimmed(a, 9).c_str());
      std::fprintf(out, "Measure Units:         %s\n", trimmed(b, 9).c_str());
      if (detail > 0) {
        std::fprintf(out, "Measure Half SysUnit:  %s \n", trimmed(ref->mhalf, 9).c_str());
        std::fprintf(out, "Measure Round:         %s \n", trimmed(ref->mround, 9).c_str());
      }
    } else {
      std::fprintf(out, "Error (%d): Cannot get Measurement info in sysunit.\n", rc);
    }
  }
  int32_t srid = 0;
  // The id line is left out when the reference yields no id; the other queries print an error line
  // instead.
  if (FgCoordRefGetSrId(ref, &srid) == 0) std::fprintf(out, "Spatial Referencd ID:  %d\n", srid);
  std::string description;
  // A description stored in the reference is preferred, and only without one is the text asked for
  // from the library. If that fails too, the line below is still printed, with nothing after the
  // label.
  if (ref->description != nullptr && ref->description[0] != '\0') {
    description = ref->description;
  } else {
    std::vector<char> buf(FG_DESCRIPTION_BUFFER_SIZE);
    if (FgCoordRefGetDescriptionN(ref, buf.data(), buf.size()) == 0) description = buf.data();
  }
  std::fprintf(out, "Coordinate System:     %s\n", description.c_str());
}

int vaklist_columns(int count, const COLUMN_DEF* defs) {
  FILE* out = pout();
  // The count is printed before any check, so a file without attribute columns still shows the
  // line with 0. A null table is an error only when the count says there are columns.
  std::fprintf(out, "VAK Attribute Columns: %d \n", count);
  if (count <= 0) return 0;
  if (defs == nullptr) return -1;
  std::fprintf(out, "%s\n", "Name                                 Type    Width numDecimal  NULL?   RowID");
  std::fprintf(out, "%s\n", "-------------------------------- ----------- ----- ---------- -------- -----");
  for (int i = 0; i < count; ++i) vaklist_column(&defs[i]);
  return 0;
}

void vaklist_column(const COLUMN_DEF* d) {
  if (d == nullptr) return;
  // The widths match the heading in vaklist_columns: 32 and 11 characters, then a 6 that covers
  // the separating blank and the five-character width column. A change to one has to be made in
  // the other.
  std::fprintf(pout(), "%-32s %-11s%6ld    %3d     %-8s  %s\n", vak::field_text(d->name).c_str(),
               VKS_get_col_type_str(d->type), static_cast<long>(d->size), d->decimal_digits,
               d->nulls_allowed == 0 ? "NOT NULL" : " ", VKS_get_rowid_type_str(d->rowid_type));
}

// --- attribute values -----------------------------------------------------------

int vaklist_values(int count, const COLUMN_DEF* defs, void* const* values, const int16_t* indicators) {
  if (values == nullptr || defs == nullptr) return -1;
  FILE* out = pout();
  for (int i = 0; i < count; ++i) {
    // Indicator 1 marks a NULL, and its value pointer is then not touched. Passing no indicators
    // at all means that each value is printed as present.
    if (indicators != nullptr && indicators[i] == 1) {
      std::fprintf(out, "%-20s= NULL\n", vak::field_text(defs[i].name).c_str());
      continue;
    }
    std::fprintf(out, "%-20s= ", vak::field_text(defs[i].name).c_str());
    // vaklist_value ends the line in each of its cases, even for a null pointer or an unknown
    // type, so the name printed above is never left without a line feed.
    vaklist_value(defs[i].type, values[i]);
  }
  return 0;
}

namespace {

void print_blob(FILE* out, const BLOB_DATA& b) {
  const long full = b.size;
  // At most 80 bytes are shown, and the size line gives both numbers: a blob of 200 bytes prints
  // "size [80/200]". A size of 0 or less prints 0 as the first number and no content.
  const int shown = b.size > 80 ? 80 : b.size;
  std::fprintf(out, "size [%ld/%ld]\n", static_cast<long>(shown > 0 ? shown : 0), full);
  if (shown <= 0 || b.data == nullptr) return;
  const bool cut = b.size > shown;
  bool printable = true;
  for (int i = 0; i < shown; ++i) {
    // The unsigned cast is needed because std::isprint and std::isspace are undefined for negative
    // values other than EOF, which a plain char above 127 may become.
    const auto c = static_cast<unsigned char>(b.data[i]);
    if (std::isprint(c) == 0 && std::isspace(c) == 0) printable = false;
  }
  // Only the shown bytes decide between text and hex. Line feeds and tabs count as text and are
  // printed as they are. A zero byte is neither printable nor space, so it forces hex and cannot
  // cut the text short.
  if (printable) {
    // The precision limits the output to the shown bytes, as blob data need not end in a
    // terminator. The dots are added only when bytes were left out.
    std::fprintf(out, cut ? "%-*.*s...\n" : "%-*.*s\n", shown, shown, b.data);
    return;
  }
  // Two digits for each byte, so 80 bytes make 160 characters. Without the unsigned cast a byte
  // such as 0xE9 could be sign-extended and print as eight digits.
  for (int i = 0; i < shown; ++i) std::fprintf(out, "%2.2X", static_cast<unsigned char>(b.data[i]));
  std::fprintf(out, cut ? "...\n" : "\n");
}

}  // namespace

void vaklist_value(int32_t type, const void* value) {
  FILE* out = pout();
  if (value == nullptr) {
    std::fprintf(out, "\n");
    return;
  }
  // type decides how the untyped pointer is read, so it must match what value really points at: a
  // 2-byte integer for 1, a 4-byte one for 2, a float for 3, a double for 4 and a terminated
  // string for 5.
  switch (type) {
    case 1:
      std::fprintf(out, "%d\n", *static_cast<const int16_t*>(value));
      break;
    case 2:
      std::fprintf(out, "%ld\n", static_cast<long>(*static_cast<const int32_t*>(value)));
      break;
    case 3:
      std::fprintf(out, "%f\n", static_cast<double>(*static_cast<const float*>(value)));
      break;
    case 4:
      std::fprintf(out, "%lf\n", *static_cast<const double*>(value));
      break;
    case 5:
      std::fprintf(out, "%s\n", static_cast<const char*>(value));
      break;
    case 6:
      print_blob(out, *static_cast<const BLOB_DATA*>(value));
      break;
    case 7: {
      const auto& d = *static_cast<const VK_DATE*>(value);
      // The date is copied field by field into a zeroed struct tm, because strftime accepts no
      // other type and platforms may add fields of their own to it.
      struct tm t {};
      t.tm_sec = d.tm_sec;
      t.tm_min = d.tm_min;
      t.tm_hour = d.tm_hour;
      t.tm_mday = d.tm_mday;
      t.tm_mon = d.tm_mon;
      t.tm_year = d.tm_year;
      t.tm_wday = d.tm_wday;
      t.tm_yday = d.tm_yday;
      t.tm_isdst = d.tm_isdst;
      char buf[100];
      // When strftime returns 0 the buffer's contents are unspecified, so it is made an empty
      // string before it is printed.
      if (std::strftime(buf, sizeof buf, "%c", &t) == 0) buf[0] = '\0';
      std::fprintf(out, "%s\n", buf);
      break;
    }
    // A shape shows only its feature id here, and a raster value below only its raster id; their
    // full listings come from vaklist_feature and vaklist_rasterattr.
    case 8:
      std::fprintf(out, "%ld\n", static_cast<long>(static_cast<const FgShape*>(value)->fid));
      break;
    case 9: {
      const auto* a = static_cast<const RASTERATTR*>(value);
      std::fprintf(out, "%ld\n", static_cast<long>(a->raster_id));
      break;
    }
    default:
      std::fprintf(out, "<unsupported data type>\n");
  }
}

// --- features -------------------------------------------------------------------

void vaklist_feature(FgShape* shape, const LAYER* layer) {
  if (shape == nullptr) return;
  FILE* out = pout();
  // The layer's flags, not the shape, decide whether Z and measures are listed. Without a layer
  // the shape is printed in two dimensions.
  const int32_t mask = layer != nullptr ? layer->layer_flags : 0;
  const bool with_z = (mask & 0x10000) != 0;
  const bool with_m = (mask & 0x80000) != 0;
  int32_t parts = 0, rings = 0, points = 0, type = 0;
  // Part count, point count, type and envelope are all fetched before the first line is printed,
  // so a failure in one of them gives a single message and no half-finished block. The queries
  // further down can still end the listing after its head.
  if (const int rc = FgShapeGetNumParts(shape, &parts, &rings); rc != 0) {
    std::fprintf(out, "Error (%d): Cannot get the number of parts for the feature\n", rc);
    return;
  }
  if (FgShapeGetNumPoints(shape, 0, 0, &points) != 0) {
    std::fprintf(out, "Cannot get the number of points for the feature\n");
    return;
  }
  if (FgShapeGetType(shape, &type) != 0) {
    std::fprintf(out, "Cannot get the feature type\n");
    return;
  }
  VK_ENVELOPE env{};
  if (FgShapeGetExtent(shape, 0, &env) != 0) {
    std::fprintf(out, "Cannot get the feature envelope\n");
    return;
  }
  const char* units = "";
  std::fprintf(out, "Feature ID            ........... %-9d\n", shape->fid);
  std::fprintf(out, "Feature Entity Type   ........... %s\n", VKS_decode_entity(type));
  std::fprintf(out, "Number of Points      ........... %-5d\n", points);
  std::fprintf(out, "Feature Envelope MinX ........... %15.5f %s\n", env.minx, units);
  std::fprintf(out, "                 MinY ........... %15.5f %s\n", env.miny, units);
  std::fprintf(out, "                 MaxX ........... %15.5f %s\n", env.maxx, units);
  std::fprintf(out, "                 MaxY ........... %15.5f %s\n", env.maxy, units);
  double lo = 0, hi = 0;
  if (with_z) {
    if (FgShapeGetZRange(shape, 0, &lo, &hi) != 0) {
      std::fprintf(out, "Cannot get the Z coordinate value\n");
      return;
    }
    std::fprintf(out, "                 MinZ ........... %15.5f\n", lo);
    std::fprintf(out, "                 MzxZ ........... %15.5f\n", hi);
  }
  if (with_m) {
    if (FgShapeGetMRange(shape, 0, &lo, &hi) != 0) {
      std::fprintf(out, "Cannot get the measure value\n");
      return;
    }
    std::fprintf(out, "                 MinM ........... %15.5f\n", lo);
    std::fprintf(out, "                 MaxM ........... %15.5f\n", hi);
  }
  double length = 0;
  if (FgShapeGetLength(shape, 0, &length) != 0) {
    std::fprintf(out, "Cannot get the length or perimeter\n");
    return;
  }
  // The low byte is the base kind, so 0x108 is printed as a polygon like 8, and 0x102 and 0x104 as
  // lines. For kind 8 the length fetched above is the perimeter; for points it is fetched but not
  // printed.
  const int kind = type & 0xff;
  if (kind == 8) {
    double area = 0;
    if (FgShapeGetArea(shape, 0, &area) != 0) {
      std::fprintf(out, "Cannot get the area of the feature\n");
      return;
    }
    std::fprintf(out, "Polygon Perimeter     ........... %15.5f %s \n", length, units);
    std::fprintf(out, "Polygon Area          ........... %15.5f sq. %s\n", area, units);
  } else if (kind == 2 || kind == 4) {
    std::fprintf(out, "Line Length           ........... %15.5f %s \n", length, units);
  }
  // The rule, the heading and the rows all test the same two flags, so the optional Z and M
  // columns appear in each of them or in none.
  std::string rule = "------------------------------------------------";
  if (with_z) rule += "---------------";
  if (with_m) rule += "---------------";
  rule += "---------------\n";
  std::fputs(rule.c_str(), out);
  std::fprintf(out, "Point          X                Y               %s%s2D Distance \n",
               with_z ? "Z              " : "", with_m ? "M              " : "");
  std::fputs(rule.c_str(), out);
  const size_t n = points > 0 ? static_cast<size_t>(points) : 0;
  // xy holds x and y in turn, two entries for each point. The extra elements keep the vectors in
  // use from being empty for a nil shape; z and m stay empty unless their column is listed.
  std::vector<double> xy(2 * n + 2), z(with_z ? n + 1 : 0), m(with_m ? n + 1 : 0);
  std::vector<int32_t> offsets(static_cast<size_t>(parts > 0 ? parts : 0) + 1);
  std::vector<int32_t> ring_offsets(static_cast<size_t>(rings > 0 ? rings : 0) + 1);
  // A shape without points skips the call and prints the heading with no rows. Null is passed for
  // Z or M when the layer lacks them, which matches the empty vectors above.
  if (n > 0 &&
      FgShapeGetAllPointsN(shape, 0, offsets.data(), offsets.size(), ring_offsets.data(), ring_offsets.size(),
                           xy.data(), with_z ? z.data() : nullptr, with_m ? m.data() : nullptr, n) != 0) {
    std::fprintf(out, "Fail to get points\n");
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    std::fprintf(out, "%5u  %15.5f  %15.5f", static_cast<unsigned>(i + 1), xy[2 * i], xy[2 * i + 1]);
    if (with_z) std::fprintf(out, "  %15.5f", z[i]);
    if (with_m) std::fprintf(out, "  %15.5f", m[i]);
    // The first point has no predecessor, so its distance column stays blank; reading xy[2 * i -
    // 2] here would run off the front of the vector.
    if (i == 0) {
      std::fprintf(out, "\n");
    } else {
      // The distance to the previous point uses x and y alone, even when Z is listed: from (0, 0)
      // to (3, 4) it prints 5.000.
      const double dx = xy[2 * i] - xy[2 * i - 2];
      const double dy = xy[2 * i + 1] - xy[2 * i - 1];
      std::fprintf(out, "  %15.3f\n", std::sqrt(dx * dx + dy * dy));
    }
  }
  std::fprintf(out, "\n");
}

// --- raster ---------------------------------------------------------------------

void vaklist_rastercolumn(FILE* out, const RASTERCOLUMN* rc, const char* prefix) {
  out = or_printer(out);
  if (rc == nullptr) return;
  const char* p = pfx(prefix);
  std::fprintf(out, "%sRaster Column ID:      %ld\n", p, static_cast<long>(rc->rastercolumn_id));
  std::fprintf(out, "%sDescription:           %s \n", p, vak::field_text(rc->description).c_str());
  std::fprintf(out, "%sDatabase Name:         %s\n", p, vak::field_text(rc->database_name).c_str());
  std::fprintf(out, "%sTable Owner:           %s\n", p, vak::field_text(rc->table_owner).c_str());
  std::fprintf(out, "%sTable Name:            %s\n", p, vak::field_text(rc->table_name).c_str());
  std::fprintf(out, "%sRaster Column Name:    %s\n", p, vak::field_text(rc->raster_column).c_str());
  std::fprintf(out, "%sMinimum Raster ID:     %ld\n", p, static_cast<long>(rc->minimum_raster_id));
  std::fprintf(out, "%sBase RasterCol ID:     %ld\n", p, static_cast<long>(rc->base_rastercolumn_id));
  std::fprintf(out, "%sRaster Column Mask:    %8.8Xx \n", p, static_cast<unsigned>(rc->rastercolumn_mask));
  std::fprintf(out, "%sConfig. Keyword:       %s\n", p, vak::field_text(rc->config_keyword).c_str());
  char privileges[64];
  std::fprintf(out, "%sPrivileges:            %s\n", p,
               VKS_decode_privileges(rc->privileges, privileges, sizeof privileges));
  std::fprintf(out, "%sCreation Date:         %s\n", p, timestr(rc->creation_date).c_str());
}

void vaklist_raster(FILE* out, const RASTER* r, int detail, const char* prefix) {
  out = or_printer(out);
  if (r == nullptr) return;
  (void)detail;
  const char* p = pfx(prefix);
  std::fprintf(out, "%sRaster ID:            %ld\n", p, static_cast<long>(r->raster_id));
  const std::string d = vak::field_text(r->description);
  if (!d.empty()) std::fprintf(out, "%sDescription:          %s\n", p, d.c_str());
}

void vaklist_rasterattr(FILE* out, const RASTERATTR* a, RASTERBAND* const* bands, const FgCoordRef* coordref,
                        const char* prefix) {
  out = or_printer(out);
  if (a == nullptr) return;
  const char* p = pfx(prefix);
  // Kept in a named string because vaklist_rasterbands receives only its c_str() pointer, which
  // must stay valid during that call.
  const std::string deeper = indent(p, 1);
  // Works on a local copy, so the id can be taken from the attribute without changing the caller's
  // raster. When no raster is attached the copy is zeroed, and only the id line appears unless the
  // empty description yields text.
  RASTER r{};
  if (a->raster != nullptr) r = *a->raster;
  r.raster_id = a->raster_id;
  vaklist_raster(out, &r, 1, p);
  std::fprintf(out, a->band_count < 2 ? "%sRaster Band Info:\n" : "%sRaster Bands Info:\n", p);
  vaklist_rasterbands(out, bands, a->band_count, coordref, deeper.c_str());
}

void vaklist_rasterbands(FILE* out, RASTERBAND* const* bands, int count, const FgCoordRef* coordref,
                         const char* prefix) {
  out = or_printer(out);
  // The first band is the reference for everything below, so without it nothing is listed, not
  // even the number of bands.
  if (bands == nullptr || count <= 0 || bands[0] == nullptr) return;
  const char* p = pfx(prefix);
  const std::string i1 = indent(p, 1), i2 = indent(p, 2);
  const RASTERBAND& f = *bands[0];
  std::fprintf(out, "%sNumber of Bands:      %d\n", p, count);
  // A single band shows its id here because the loop over the bands is left out for it; with more
  // bands each id comes with its own sequence number.
  if (count == 1) std::fprintf(out, "%sBand ID:              %d\n", p, f.rasterband_id);
  std::fprintf(out, "%sBand Dimension (WxH): %d x %d\n", p, f.width, f.height);
  std::fprintf(out, "%sTile Dimension (WxH): %d x %d\n", p, f.block_width, f.block_height);
  std::fprintf(out, "%sBlock XY Origin:      %s, %s\n", p, trimmed(f.block_origin_x, 6).c_str(),
               trimmed(f.block_origin_y, 6).c_str());
  // The tile origin is worked out from the band and the coordinate reference; if that fails the
  // line is left out without a message.
  double tx = 0, ty = 0;
  if (VKS_rasbandinfo_get_tile_origin(&f, coordref, &tx, &ty) == 0)
    std::fprintf(out, "%sTile XY Origin:       %s, %s\n", p, trimmed(tx, 6).c_str(), trimmed(ty, 6).c_str());
  VK_list_raster_band_types(out, f.band_types, 0, p);
  VK_list_raster_band_flags(out, f.band_flags, 0, p);
  if (inside_out(f.extent)) {
    std::fprintf(out, "%sBand Envelope:        <EMPTY>\n", p);
  } else {
    std::fprintf(out, "%sBand Envelope:\n", p);
    VK_list_envelope(out, &f.extent, i1.c_str(), 1);
  }
  std::fprintf(out, "%sBand Creation Date:   %s\n", p, timestr(f.creation_date).c_str());
  std::fprintf(out, "%sBand Last Modified:   %s\n", p, timestr(f.last_modified).c_str());
  if (count < 2) return;
  // The values above are those of the first band and stand for all of them. Each band now gets its
  // id line and, after it, only what differs from the first: with equal bands the loop prints
  // nothing but ids. The first band is compared with itself and so never shows a difference.
  for (int i = 0; i < count; ++i) {
    // A missing band is skipped but still uses up its number, so the printed numbers keep matching
    // the positions in the array.
    if (bands[i] == nullptr) continue;
    const RASTERBAND& b = *bands[i];
    std::fprintf(out, "%sBand%2d ID:            %d (Sequence num %d)\n", p, i + 1, b.rasterband_id,
                 b.sequence);
    if (b.width != f.width || b.height != f.height)
      std::fprintf(out, "%sBand Dimension (WxH): %d x %d\n", i1.c_str(), b.width, b.height);
    if (b.block_width != f.block_width || b.block_height != f.block_height)
      std::fprintf(out, "%sTile Dimension (WxH): %d x %d\n", p, b.block_width, b.block_height);
    if (b.block_origin_x != f.block_origin_x || b.block_origin_y != f.block_origin_y)
      std::fprintf(out, "%sBlock XY Origin:      %s, %s\n", i1.c_str(), trimmed(b.block_origin_x, 6).c_str(),
                   trimmed(b.block_origin_y, 6).c_str());
    if (b.band_flags != f.band_flags) VK_list_raster_band_flags(out, b.band_flags, 1, i1.c_str());
    if (b.band_types != f.band_types) VK_list_raster_band_types(out, b.band_types, 1, i1.c_str());
    // The bounds are compared exactly, without a tolerance, so the smallest difference in one of
    // them lists the whole envelope again.
    if (b.extent.minx != f.extent.minx || b.extent.miny != f.extent.miny || b.extent.maxx != f.extent.maxx ||
        b.extent.maxy != f.extent.maxy) {
      if (inside_out(b.extent)) {
        std::fprintf(out, "%sEnvelope:              <EMPTY>\n", p);
      } else {
        std::fprintf(out, "%sEnvelope:\n", i1.c_str());
        VK_list_envelope(out, &b.extent, i2.c_str(), 1);
      }
    }
    if (b.creation_date != f.creation_date)
      std::fprintf(out, "%sCreation Date:        %s\n", i1.c_str(), timestr(b.creation_date).c_str());
    // Bands written together may differ slightly in time, so a gap of up to 10 is not shown: 1000
    // against 1010 prints nothing, against 1011 it prints. Widening to 64 bits keeps the
    // subtraction of two distant 32-bit times from overflowing.
    if (std::abs(static_cast<int64_t>(b.last_modified) - f.last_modified) > 10) {
      std::fprintf(out, "%sLast Modified:        %s\n", i1.c_str(), timestr(b.last_modified).c_str());
      std::fprintf(out, "%sLast Modified:        %d\n", p, b.last_modified);
    }
  }
}

void vaklist_tile_stats(FILE* out, const VKX_RASTER_STATS* s, const char* prefix) {
  out = or_printer(out);
  // A missing structure prints nothing. The figures are shown as they stand, the average included,
  // which is not worked out here.
  if (s == nullptr) return;
  const char* p = pfx(prefix);
  std::fprintf(out, "%sTotal # tiles:        %d\n", p, s->tile_count);
  std::fprintf(out, "%sMin Tile Size:        %d bytes\n", p, s->smallest);
  std::fprintf(out, "%sMax Tile Size:        %d bytes\n", p, s->largest);
  std::fprintf(out, "%sAvg Tile Size:        %.0f bytes\n", p, s->average);
}

// --- statistics reports -----------------------------------------------------------

int vaklist_layer_stats(const LAYER_STATS* s) {
  if (s == nullptr) return vak::VK_INVALID_POINTER;
  FILE* out = pout();
  const char* units = "";
  std::fprintf(out, "Spatial Column Statistics: \n");
  // Pairs each counter with its complete line. The text is used as a printf format, so an added
  // entry must hold exactly one conversion for an unsigned value.
  const struct {
    int32_t count;
    const char* format;
  } kCounters[] = {{s->nil_count, "Total Nil Features:\t\t%10u \n"},
                   {s->point_count, "Total Point Features:\t\t%10u \n"},
                   {s->multipoint_count, "Total MultiPoint Features:\t%10u \n"},
                   {s->line_count, "Total Spaghetti Features:\t%10u \n"},
                   {s->multiline_count, "Total Pasta Features:\t\t%10u \n"},
                   {s->simple_line_count, "Total Linear Features:\t\t%10u \n"},
                   {s->multi_simple_line_count, "Total MultiLine Features:\t%10u \n"},
                   {s->area_count, "Total Area Features:\t\t%10u \n"},
                   {s->multiarea_count, "Total MultiArea Features:\t%10u \n"}};
  // Types that do not occur are left out, so a layer of points alone shows one counter line above
  // the total.
  for (const auto& c : kCounters)
    if (c.count != 0) std::fprintf(out, c.format, static_cast<unsigned>(c.count));
  if (s->total_count > 0) std::fprintf(out, "\t\t\t\t------------------------------\n");
  std::fprintf(out, "Total Features:\t\t\t%10u\n\n", static_cast<unsigned>(s->total_count));
  // Without features the ranges and averages describe nothing, so the report ends after the total.
  if (s->total_count == 0) return 0;
  std::fprintf(out, "Minimum Feature Number:\t\t%10u\n", static_cast<unsigned>(s->min_fid));
  std::fprintf(out, "Maximum Feature Number:\t\t%10u\n", static_cast<unsigned>(s->max_fid));
  std::fprintf(out, "Largest Feature:\t\t%10u Points\n", static_cast<unsigned>(s->max_points));
  std::fprintf(out, "Smallest Feature:\t\t%10u Points\n", static_cast<unsigned>(s->min_points));
  std::fprintf(out, "Average Feature:\t\t%10.2f Points\n", s->mean_points);
  // The length lines appear only if at least one of the four line types was counted; a layer of
  // points shows neither these nor the polygon lines.
  if (s->simple_line_count + s->multi_simple_line_count + s->line_count + s->multiline_count > 0) {
    std::fprintf(out, "Minimum Line String Length:        %20.6lf %s\n", s->min_length, units);
    std::fprintf(out, "Maximum Line String Length:        %20.6lf %s\n", s->max_length, units);
    std::fprintf(out, "Average Line String Length:        %20.6lf %s\n", s->mean_length, units);
  }
  if (s->area_count + s->multiarea_count > 0) {
    std::fprintf(out, "Minimum Polygon Area:              %20.5lf sq. %s\n", s->min_area, units);
    std::fprintf(out, "Maximum Polygon Area:              %20.5lf sq. %s\n", s->max_area, units);
    std::fprintf(out, "Average Polygon Area:              %20.5lf sq. %s\n", s->mean_area, units);
    // The perimeters come from the same three fields as the line lengths above, because the scan
    // keeps one set of lengths for lines and areas.
    std::fprintf(out, "Minimum Polygon Perimeter:         %20.5lf %s\n", s->min_length, units);
    std::fprintf(out, "Maximum Polygon Perimeter:         %20.5lf %s\n", s->max_length, units);
    std::fprintf(out, "Average Polygon Perimeter:         %20.5lf %s\n", s->mean_length, units);
  }
  // The extent is still inverted when features were counted but none of them had a usable shape,
  // for instance when all of them were NULL.
  if (inside_out(s->extent)) {
    std::fprintf(out, "Layer Envelope:               <EMPTY>\n");
  } else {
    std::fprintf(out, "Layer Envelope:\n");
    std::fprintf(out, "\t\tminx:%16.5f,\t", s->extent.minx);
    std::fprintf(out, "miny:%16.5f %s\n", s->extent.miny, units);
    std::fprintf(out, "\t\tmaxx:%16.5f,\t", s->extent.maxx);
    std::fprintf(out, "maxy:%16.5f %s\n", s->extent.maxy, units);
  }
  return 0;
}

void vaklist_rascol_stats(FILE* out, const VKX_RASCOL_STATS* s, const char* prefix) {
  out = or_printer(out);
  if (s == nullptr) return;
  // The averages printed below are filled in by VKX_rascol_stats_finish, so that has to run before
  // this report.
  const char* p = pfx(prefix);
  std::fprintf(out, "Raster Column Statistics: \n");
  // The nil images are not part of the total on the next line: 3 NULL values and 5 rasters print 3
  // here and 5 as the total.
  if (s->nil_images != 0) std::fprintf(out, "%sNum of Nil Images:            %d\n", p, s->nil_images);
  std::fprintf(out, "%sTotal Images:                 %d\n", p, s->images);
  std::fprintf(out, "%sTotal Number of Bands:        %d\n", p, s->total_bands);
  std::fprintf(out, "%sTotal Number of Tiles:        %d\n", p, s->total_tiles);
  std::fprintf(out, "%sMinimum Raster Number:        %ld\n", p, static_cast<long>(s->min_raster_id));
  std::fprintf(out, "%sMaximum Raster Number:        %ld\n", p, static_cast<long>(s->max_raster_id));
  std::fprintf(out, "%sAverage Bands per Image:      %.1f\n", p, s->avg_bands);
  // Rounded to whole pixels for display only: bands 100 and 101 wide have a stored average of
  // 100.5.
  std::fprintf(out, "%sAverage Band Dimension:       %.0f x %.0f (W x H)\n", p, s->avg_band_width,
               s->avg_band_height);
  std::fprintf(out, "%sAverage Tiles per Band:       %.1f\n", p, s->avg_tiles);
  std::fprintf(out, "%sAverage Tile Dimension:       %.0f x %.0f (W x H)\n", p, s->avg_tile_width,
               s->avg_tile_height);
  std::fprintf(out, "%sAverage Tile Size:            %.1f bytes\n", p, s->avg_tile_size);
  std::fprintf(out, "%sAverage Pixel Size:           %.1f bits\n", p, s->avg_depth);
  // The same test as inside_out, written out because this structure holds its four bounds as
  // separate fields and not as an envelope.
  if (s->minx > s->maxx || s->miny > s->maxy) {
    std::fprintf(out, "%sEnvelope:                     <EMPTY>\n", p);
  } else {
    std::fprintf(out, "%sEnvelope:\n", p);
    std::fprintf(out, "%s\t\tminx:%16.5f,\tminy:%16.5f\n", p, s->minx, s->miny);
    std::fprintf(out, "%s\t\tmaxx:%16.5f,\tmaxy:%16.5f\n", p, s->maxx, s->maxy);
  }
}
