// Record dumps. Each printer writes its lines in a fixed order; the formats
// are the trace file's format and stay exactly as they are.
#include "protocol/record_dump.h"

#include "protocol/list_names.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "geometry/accessors.h"
#include "geometry/coordref.h"
#include "protocol/compressed_feature.h"
#include "protocol/varlong.h"
#include "svrsys/record_helpers.h"
#include "svrsys/text.h"

namespace {

// A null prefix becomes the empty string here, because the result goes straight into "%s"
// conversions and into the character loop of VK_dump_indent, neither of which may be given null.
const char* pfx(const char* prefix) { return prefix != nullptr ? prefix : ""; }

// A record's fixed text field (up to its first NUL), quoted for the dump.
template <size_t N>
std::string quoted_field(const char (&field)[N]) {
  // field_text yields a string cut at the end of the array, so a field that fills its array
  // without a NUL is still handled. That temporary lives until VK_dump_quoted has returned its own
  // string, which keeps the pointer valid during the call.
  return VK_dump_quoted(vak::field_text(field).c_str());
}

// Used for the skip-level-one setting, once from a bit of the packed band flags and once from a
// plain field of the raster attribute record.
const char* yes_no(bool b) { return b ? "Yes" : "No"; }

// Pixel type p = bit depth * 8 + 1 (signed) + 2 (real).
const char* pixel_type_name(int32_t p) {
  // Below 8 the depth would be zero, and 520 is the first code past the 64-bit group, whose
  // highest code is 64 * 8 + 7 = 519. Negative codes leave here as well, so the bit tests and the
  // division see a small positive number.
  if (p < 8 || p >= 520) return "Unknown";
  const bool is_signed = (p & 1) != 0;
  const bool real = (p & 2) != 0;
  // The division drops the three low bits and leaves the depth. Code 65 gives 65 / 8 = 8 with bit
  // 0 set, hence "8BIT_S"; code 258 gives 32 with bit 1 set, hence "32BIT_REAL".
  switch (p / 8) {
    case 1:
      return "1BIT";
    case 4:
      return "4BIT";
    case 8:
      return is_signed ? "8BIT_S" : "8BIT_U";
    case 16:
      return is_signed ? "16BIT_S" : "16BIT_U";
    case 32:
      // The signed bit is tested before the real bit, so a 32-bit code carrying both, such as 259,
      // prints as "32BIT_S". Swapping the tests would change that output.
      return is_signed ? "32BIT_S" : real ? "32BIT_REAL" : "32BIT_U";
    case 64:
      // For this depth the signed bit has no influence on the name: 512 and 513 both print
      // "64BIT", 514 prints "64BIT_REAL".
      return real ? "64BIT_REAL" : "64BIT";
    default:
      return "Unknown";
  }
}

// Expects the bare compression code. VK_list_raster_band_types shifts it out of the packed
// band-types word first; VK_list_raster_attr does not come here and prints its compression as a
// number.
const char* compression_name(int32_t c) {
  switch (c) {
    case 0:
      return "None";
    case 1:
      return "LZ77";
    case 2:
      return "JPEG";
    default:
      return "Unknown";
  }
}

// Takes the bare code, which is the low three bits of a band-flags word or the whole interpolation
// field of a raster attribute record. The three bits can hold 0 to 7, so 4 to 7 end in the
// default.
const char* interpolation_name(int32_t i) {
  switch (i) {
    case 0:
      return "NONE";
    case 1:
      return "NEAREST";
    case 2:
      return "BILINEAR";
    case 3:
      return "BICUBIC";
    default:
      return "UNKNOWN";
  }
}

const char* column_type_name(int32_t t) {
  // The position in the table is the type code, so entries must not be moved or removed. Codes 10
  // to 19 have no name and hold empty strings, which puts "VK_POINT" at 20 and "VK_GEOMETRY" at
  // 31.
  static const char* const kNames[32] = {"UNKNOWN",
                                         "VK_SMALLINT",
                                         "VK_INTEGER",
                                         "VK_FLOAT",
                                         "VK_DOUBLE",
                                         "VK_STRING",
                                         "VK_BLOB",
                                         "VK_DATE",
                                         "VK_SHAPE",
                                         "VK_RASTER",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "VK_POINT",
                                         "VK_CURVE",
                                         "VK_LINESTRING",
                                         "VK_SURFACE",
                                         "VK_POLYGON",
                                         "VK_GEOMETRYCOLLECTION",
                                         "VK_MULTISURFACE",
                                         "VK_MULTICURVE",
                                         "VK_MULTIPOINT",
                                         "VK_MULTILINESTRING",
                                         "VK_MULTIPOLYGON",
                                         "VK_GEOMETRY"};
  // There are two different results for a code without a name: "UNKNOWN" outside 0 to 31, and an
  // empty string for 10 to 19. A caller that wants a visible word for the second case has to test
  // for it, as VK_list_input_desc does.
  return t >= 0 && t < 32 ? kNames[t] : "UNKNOWN";
}

// Each name is four characters long, blanks included, so the last column of the table printed by
// VK_list_column_defs has the same width in every row. A new name should keep that length.
const char* rowid_type_name(int32_t t) {
  switch (t) {
    case 0:
      return "    ";
    case 1:
      return "VAK ";
    case 2:
      return "USER";
    case 3:
      return "    ";
    default:
      return " ?  ";
  }
}

// Many codes share the name "Other", which is why VK_list_object_locks prints the number beside
// the name.
const char* application_name(int32_t a) {
  switch (a) {
    case 1:
      return "User";
    case 999:
      return "QuzVAK Internal";
    case 1001:
      return "FeatureStore";
    default:
      return "Other";
  }
}

}  // namespace

// Builds a run of blanks as wide as the prefix plus `extra`, for lines nested under a heading. The
// prefix text itself is not repeated. A tab counts as 8 wherever it stands, without regard to tab
// stops: the prefix "\t- " with an extra of 4 gives 8 + 1 + 1 + 4 = 14 blanks.
std::string VK_dump_indent(const char* prefix, int extra) {
  int width = extra;
  for (const char* p = pfx(prefix); *p != '\0'; ++p) width += *p == '\t' ? 8 : 1;
  // `extra` may be negative and push the width below zero. Converted to size_t, such a width would
  // ask for an enormous string, so it yields an empty one instead.
  return width > 0 ? std::string(static_cast<size_t>(width), ' ') : std::string();
}

std::string VK_dump_quoted(const char* text) {
  // Null is shown without quotes, which keeps it distinct in the dump from an empty text, shown as
  // a pair of quotes.
  if (text == nullptr) return "<null>";
  constexpr size_t kMax = 1024;
  // Looking one byte past the limit is what tells a text of exactly 1024 bytes, printed whole,
  // from a longer one: n is then 1025 and the text is cut. No byte beyond the 1025th is read,
  // however long the text is.
  const size_t n = strnlen(text, kMax + 1);
  std::string q = "\"";
  if (n > kMax) {
    q.append(text, kMax);
    // The dots go inside the closing quote, so a cut text of 1025 bytes or more prints as its
    // first 1024 bytes, three dots and the quote.
    q += "...";
  } else {
    q.append(text, n);
  }
  q += '"';
  return q;
}

// Formats the seconds in the process's local time zone and with the locale's "%c" form, so the
// same record can print differently in another environment. Zero is formatted like any other time,
// as the start of the epoch; callers for which zero means "not set" test it before calling, as the
// state and layer printers do.
std::string VK_dump_time(int32_t seconds) {
  const time_t t = seconds;
  struct tm tmv {};
  char buf[64] = "";
  // The buffer starts out empty, so a time that localtime_r cannot convert comes back as an empty
  // string and the caller still prints its label.
  if (localtime_r(&t, &tmv) != nullptr) std::strftime(buf, sizeof buf, "%c", &tmv);
  return buf;
}

void VK_list_envelope(FILE* out, const VK_ENVELOPE* env, const char* prefix, int empty_flag) {
  if (out == nullptr || env == nullptr) return;
  const char* p = pfx(prefix);
  // A minimum above its maximum on either axis marks an empty envelope, but the word is printed
  // only when the caller asks for it; with a zero empty_flag the raw numbers appear. A single
  // point, with minimum equal to maximum, does not count as empty.
  if (empty_flag && (env->minx > env->maxx || env->miny > env->maxy)) {
    std::fprintf(out, "%s<EMPTY>\n", p);
    return;
  }
  std::fprintf(out, "%sMinX:%16.5lf, MaxX:%16.5lf\n", p, env->minx, env->maxx);
  std::fprintf(out, "%sMinY:%16.5lf, MaxY:%16.5lf\n", p, env->miny, env->maxy);
}

// The axis name goes into both labels: "Z" gives "MinZ:" and "MaxZ:". Unlike VK_list_envelope, an
// inverted range is not singled out and its two numbers are printed as they are.
void VK_list_range(FILE* out, const char* axis, double min, double max, const char* prefix) {
  if (out == nullptr || axis == nullptr) return;
  std::fprintf(out, "%sMin%s:%16.5lf, Max%s:%16.5lf\n", pfx(prefix), axis, min, axis, max);
}

void VK_list_buffer(FILE* out, const unsigned char* bytes, int32_t length, int32_t max_shown,
                    const char* prefix) {
  if (out == nullptr) return;
  const char* p = pfx(prefix);
  // The number of bytes shown is the smaller of the two limits and not below zero. With a length
  // of 40 and a limit of 25 the header reads [25/40]; a negative length gives zero bytes shown,
  // but the header still prints the length as it was passed.
  int32_t n = length < max_shown ? length : max_shown;
  if (n < 0) n = 0;
  std::fprintf(out, "%sBufferInfo:\t[%ld/%ld]\n", p, static_cast<long>(n), static_cast<long>(length));
  // The header line comes out before this test, so a missing buffer still shows its claimed
  // length. Nothing is read through the pointer on this path.
  if (bytes == nullptr) {
    std::fprintf(out, "%sBufferInHex:\t<null>\n", p);
    return;
  }
  std::fprintf(out, "%sBufferInHex:\t\"", p);
  // Two digits are printed for each byte, so 0x0A appears as "0A" and the pairs can be told apart
  // without separators. The bytes must stay unsigned, or values from 0x80 up would be
  // sign-extended to eight digits.
  for (int32_t i = 0; i < n; ++i) std::fprintf(out, "%2.2X", bytes[i]);
  // The dots appear only when bytes were left out. For a negative length n is 0, which is not
  // below the length, so none are printed.
  if (n < length) std::fputs("...", out);
  std::fputs("\"\n", out);
}

void VK_list_release(FILE* out, const RELEASE* rel, const char* prefix) {
  if (out == nullptr || rel == nullptr) return;
  const char* p = pfx(prefix);
  std::fprintf(out, "%sRelease_Ver:  %d.%d.%d\t%d\n", p, rel->major, rel->minor, rel->fix_level,
               rel->release_number);
  std::fprintf(out, "%sDescription:  %s\n", p, quoted_field(rel->description).c_str());
}

void VK_list_column_defs(FILE* out, const COLUMN_DEF* cols, int16_t count, const char* prefix) {
  // The count is tested along with the pointers so that an empty list prints nothing at all, not
  // even the heading and its rules. The other list printers start with the same test.
  if (out == nullptr || cols == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  static const char kRule[] = "-------------------------------- ----------- ----- ---- -------- -----";
  std::fprintf(out, "%s%s\n", p, "Name                                 Type    Width nDec  NULL?   RowID");
  std::fprintf(out, "%s%s\n", p, kRule);
  for (int i = 0; i < count; ++i) {
    const COLUMN_DEF& c = cols[i];
    // The widths here are matched by hand to the heading and the rule above and must change
    // together with them. The six places for the size include the blank that separates it from the
    // type. A name over 32 characters or a type name over 11 is not cut and pushes the rest of its
    // row to the right.
    std::fprintf(out, "%s%-32s %-11s%6ld%4d  %8s  %s\n", p, vak::field_text(c.name).c_str(),
                 column_type_name(c.type), static_cast<long>(c.size), c.decimal_digits,
                 c.nulls_allowed ? "NULL" : "NOT NULL", rowid_type_name(c.rowid_type));
  }
  std::fprintf(out, "%s%s\n", p, kRule);
}

void VK_list_sql_construct(FILE* out, const VK_SQL_CONSTRUCT* sc, const char* prefix) {
  if (out == nullptr || sc == nullptr) return;
  const char* p = pfx(prefix);
  // The count is printed as stored, even when the table array is null, so the dump can show a
  // count with an empty table list.
  std::fprintf(out, "%sSQL_Construct: [%d]\n", p, sc->num_tables);
  std::fprintf(out, "%sTables:        ", p);
  // The null test sits in the loop condition so that the label before it and the line end after it
  // are printed either way. The array must hold num_tables entries.
  for (int32_t i = 0; sc->tables != nullptr && i < sc->num_tables; ++i) {
    const char* t = sc->tables[i] != nullptr ? sc->tables[i] : "";
    // The conditional picks the format string: the first name goes out bare and the later ones
    // with a comma in front. A null entry prints as an empty name and keeps its comma, so
    // positions in the list can still be counted.
    std::fprintf(out, i == 0 ? "%s" : ", %s", t);
  }
  std::fputs("\n", out);
  // The clause goes through VK_dump_quoted, so a missing one prints <null>, an empty one prints
  // two quotes, and a very long one is cut.
  std::fprintf(out, "%sWhereClause:   %s\n", p, VK_dump_quoted(sc->where_clause).c_str());
}

void VK_list_raster(FILE* out, const RASTER* r, const char* prefix) {
  if (out == nullptr || r == nullptr) return;
  const char* p = pfx(prefix);
  std::fprintf(out, "%sRaster ID:        %d\n", p, r->raster_id);
  std::fprintf(out, "%sRasterColumn ID:  %d\n", p, r->rastercolumn_id);
  std::fprintf(out, "%sDescription:      %s\n", p, quoted_field(r->description).c_str());
  std::fputs("\n", out);
}

void VK_list_raster_constraint(FILE* out, const RASCONSTRAINT* c, const char* prefix) {
  if (out == nullptr || c == nullptr) return;
  const char* p = pfx(prefix);
  std::fprintf(out, "%sLevel of Detail:  %d\n", p, c->level);
  std::fprintf(out, "%sNumber of Bands:  %d\n", p, c->band_count);
  // A null band list is a normal case: publish_rasconstraint stores null when it receives no
  // bands. Otherwise the list must hold band_count entries. The first line carries the label and
  // the following ones start with blanks of the same width, so the numbers line up.
  for (int32_t i = 0; c->band_numbers != nullptr && i < c->band_count; ++i)
    std::fprintf(out, i == 0 ? "%sBand Number:      %d\n" : "%s                  %d\n", p,
                 c->band_numbers[i]);
  std::fprintf(out, "%sMin Column:       %d\n", p, c->min_column);
  std::fprintf(out, "%sMin Row:          %d\n", p, c->min_row);
  std::fprintf(out, "%sMax Column:       %d\n", p, c->max_column);
  std::fprintf(out, "%sMax Row:          %d\n", p, c->max_row);
  std::fputs("\n", out);
}

// Unpacks one 32-bit word: the upper 16 bits hold the maximum level, the low three bits the
// interpolation code, and a single bit the skip-level-one setting. For 0x00030002 the level is
// 196610 / 65536 = 3 and the interpolation is 2, "BILINEAR".
void VK_list_raster_band_flags(FILE* out, int32_t flags, int hex, const char* prefix) {
  if (out == nullptr) return;
  const char* p = pfx(prefix);
  // With `hex` set, the whole word is shown as eight digits followed by a literal x, so bits that
  // the lines below do not decode remain visible in the dump.
  if (hex)
    std::fprintf(out, "%sBand Flags (Hex):     %8.8Xx\n", p, static_cast<unsigned>(flags));
  else
    std::fprintf(out, "%sBand Flags:\n", p);
  std::fprintf(out, "%s Max Level:           %d\n", p, flags / 65536);
  std::fprintf(out, "%s Skip Level One:      %s\n", p, yes_no((flags & VK_RASTERBAND_SKIP_LEVEL_ONE) != 0));
  std::fprintf(out, "%s Interpolation:       %s\n", p, interpolation_name(flags & 7));
}

// Unpacks one 32-bit word: the upper 16 bits hold the pixel type, bits 10 to 15 the compression
// code. The word 0x00410800 gives pixel type 0x41 = 65, "8BIT_S", and compression 2, "JPEG".
void VK_list_raster_band_types(FILE* out, int32_t types, int hex, const char* prefix) {
  if (out == nullptr) return;
  const char* p = pfx(prefix);
  if (hex)
    std::fprintf(out, "%sBand Types (Hex):     %8.8Xx\n", p, static_cast<unsigned>(types));
  else
    std::fprintf(out, "%sBand Types:\n", p);
  std::fprintf(out, "%s Pixel Type:          %s \n", p, pixel_type_name(types / 65536));
  // The mask keeps six bits after the shift. Without it the pixel type above them would become
  // part of the code: for 0x00410800 the shift alone gives 4162, and the mask leaves 2.
  std::fprintf(out, "%s Compression Type:    %s\n", p, compression_name((types >> 10) & 0x3F));
}

void VK_list_state_list(FILE* out, const STATE* states, int32_t count, const char* prefix) {
  if (out == nullptr || states == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const STATE& s = states[i];
    std::fprintf(out, "%sState ID:       %d\n", p, s.state_id);
    std::fprintf(out, "%sOwner:          %s\n", p, vak::field_text(s.owner).c_str());
    // A closing time of zero means the state is still open. The same test decides below whether
    // the closing time is printed, so the status and that line agree.
    std::fprintf(out, "%sStatus:         %s\n", p, s.closing_time != 0 ? "Closed" : "Open");
    std::fprintf(out, "%sCreationTime:   %s\n", p, VK_dump_time(s.creation_time).c_str());
    if (s.closing_time != 0)
      std::fprintf(out, "%sClosingTime:    %s\n", p, VK_dump_time(s.closing_time).c_str());
    std::fprintf(out, "%sLineage Name:   %d\n", p, s.lineage_name);
    std::fprintf(out, "%sLineageLength:  %d\n", p, s.lineage_length);
    if (s.lineage == nullptr) {
      std::fprintf(out, "%sLineage:        <null>\n", p);
      // The null case has already ended its own line, so the rest of the loop body, which decodes
      // the buffer and adds a line end, has to be skipped. The remaining states are still printed.
      continue;
    }
    // The buffer starts with its byte count; the ids are read only inside it.
    std::fprintf(out, "%sLineage:        ", p);
    int32_t bytes = 0;
    // This first value is the number of bytes the ids take up, not how many ids there are. The
    // returned pointer stands just behind it, at the first id, and is the base for the end limit
    // below.
    const unsigned char* q = VKS_decode_varLONG(s.lineage, &bytes);
    if (q != nullptr && bytes > 0) {
      const unsigned char* end = q + bytes;
      // Two limits apply: lineage_length says how many ids are wanted, and `end` says how far the
      // decoder may read. Whichever is reached first ends the list, so a lineage_length of 5 over
      // bytes that hold three ids prints three.
      for (int32_t k = 0; k < s.lineage_length; ++k) {
        int32_t id = 0;
        q = VKS_decode_varLONG_bounded(q, end, &id);
        // After a null return there is no position to go on from, so the list stops. The ids
        // printed so far stay, and the line is still ended below.
        if (q == nullptr) break;
        std::fprintf(out, k == 0 ? "%d" : ", %d", id);
      }
    }
    std::fputs("\n", out);
  }
}

void VK_list_table_locks(FILE* out, const VK_TABLE_LOCK* locks, int32_t count, const char* prefix) {
  if (out == nullptr || locks == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    std::fprintf(out, "%sUser Name:  %s\n", p, vak::field_text(locks[i].user).c_str());
    // The lock mode is cast to long to match "%ld", whatever the width of the field, and it is
    // printed as a number without a name.
    std::fprintf(out, "%sLock Type:  %ld\n", p, static_cast<long>(locks[i].lock_mode));
  }
}

// The layout differs from VK_list_table_locks in one word, "Lock Mode" in place of "Lock Type".
// Merging the two printers would have to keep both labels.
void VK_list_version_locks(FILE* out, const VK_VERSION_LOCK* locks, int32_t count, const char* prefix) {
  if (out == nullptr || locks == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    std::fprintf(out, "%sUser Name:  %s\n", p, vak::field_text(locks[i].user).c_str());
    std::fprintf(out, "%sLock Mode:  %ld\n", p, static_cast<long>(locks[i].lock_mode));
  }
}

void VK_list_object_locks(FILE* out, const VK_OBJECT_LOCK* locks, int32_t count, const char* prefix) {
  if (out == nullptr || locks == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const VK_OBJECT_LOCK& l = locks[i];
    std::fprintf(out, "%sServer pid:    %ld\n", p, static_cast<long>(l.pid));
    std::fprintf(out, "%sOwner:         %s\n", p, vak::field_text(l.owner).c_str());
    std::fprintf(out, "%sObject Id:     %ld\n", p, static_cast<long>(l.object_id));
    std::fprintf(out, "%sObject Type:   %ld\n", p, static_cast<long>(l.object_type));
    // The name and the number are printed together because application_name maps unlisted codes to
    // one word; code 7, for instance, prints as "Other (7)".
    std::fprintf(out, "%sApplication:   %s (%ld)\n", p, application_name(l.application),
                 static_cast<long>(l.application));
    std::fprintf(out, "%sLock Type:     %d\n", p, l.lock_type);
  }
}

void VK_list_layer_stats(FILE* out, const LAYER_STATS* st, const char* prefix, int empty_flag) {
  if (out == nullptr || st == nullptr) return;
  const char* p = pfx(prefix);
  std::fprintf(out, "%sLayer ID:           %d\n", p, st->layer_id);
  std::fprintf(out, "%s# NILs:             %d\n", p, st->nil_count);
  std::fprintf(out, "%s# Points:           %d\n", p, st->point_count);
  std::fprintf(out, "%s# MultiPoints:      %d\n", p, st->multipoint_count);
  std::fprintf(out, "%s# Lines:            %d\n", p, st->line_count);
  std::fprintf(out, "%s# MultiLines:       %d\n", p, st->multiline_count);
  std::fprintf(out, "%s# SimpleLines:      %d\n", p, st->simple_line_count);
  std::fprintf(out, "%s# MultiSimpleLines: %d\n", p, st->multi_simple_line_count);
  std::fprintf(out, "%s# Areas:            %d\n", p, st->area_count);
  std::fprintf(out, "%s# MultiAreas:       %d\n", p, st->multiarea_count);
  std::fprintf(out, "%s# Total Features:   %d\n", p, st->total_count);
  // Unlike the layer's stats date, this time is printed without a test for zero, so an unset value
  // shows the start of the epoch.
  std::fprintf(out, "%sLast Modified:      %s\n", p, VK_dump_time(st->last_modified).c_str());
  std::fprintf(out, "%sMin FID:            %d\n", p, st->min_fid);
  std::fprintf(out, "%sMax FID:            %d\n", p, st->max_fid);
  std::fprintf(out, "%sMin Points:         %d\n", p, st->min_points);
  std::fprintf(out, "%sMax Points:         %d\n", p, st->max_points);
  std::fprintf(out, "%sMin Area:           %15.5f\n", p, st->min_area);
  std::fprintf(out, "%sMax Area:           %15.5f\n", p, st->max_area);
  std::fprintf(out, "%sMin Length:         %15.5f\n", p, st->min_length);
  std::fprintf(out, "%sMax Length:         %15.5f\n", p, st->max_length);
  std::fprintf(out, "%sAvg. Points:        %15.5f\n", p, st->mean_points);
  std::fprintf(out, "%sAvg. Area:          %15.5f\n", p, st->mean_area);
  std::fprintf(out, "%sAvg. Length:        %15.5f\n", p, st->mean_length);
  std::fprintf(out, "%sLayer Envelope:\n", p);
  // The envelope is indented with blanks computed from the prefix, which sets it under its
  // heading. The string built in the call lives until the call returns, so its c_str() is valid
  // for the whole print.
  VK_list_envelope(out, &st->extent, VK_dump_indent(prefix).c_str(), empty_flag);
}

void VK_list_layer_locks(FILE* out, const VK_LAYER_LOCKS* locks, int32_t count, const char* prefix,
                         int empty_flag) {
  if (out == nullptr || locks == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  // Built once before the loop and held in a named string, because the envelope printer receives a
  // pointer into it on each pass.
  const std::string indent = VK_dump_indent(prefix);
  for (int32_t i = 0; i < count; ++i) {
    std::fprintf(out, "%sUser Name:  %s\n", p, vak::field_text(locks[i].user).c_str());
    std::fprintf(out, "%sLock Type:  %ld\n", p, static_cast<long>(locks[i].lock_type));
    std::fprintf(out, "%sLock Envelope:\n", p);
    VK_list_envelope(out, &locks[i].area, indent.c_str(), empty_flag);
  }
}

void VK_list_versions(FILE* out, const VERSION* versions, int32_t count, const char* prefix) {
  if (out == nullptr || versions == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const VERSION& v = versions[i];
    // The lowest bit wins: access 1 and 3 both print "Public", 2 prints "Protected", and a value
    // with neither bit, such as 0, prints "Private".
    const char* access = (v.access & 1) ? "Public" : (v.access & 2) ? "Protected" : "Private";
    std::fprintf(out, "%sName:           %s\n", p, vak::field_text(v.name).c_str());
    std::fprintf(out, "%sOwner:          %s\n", p, vak::field_text(v.owner).c_str());
    std::fprintf(out, "%sVersion ID:     %d\n", p, v.version_id);
    std::fprintf(out, "%sStatus:         %s\n", p, access);
    std::fprintf(out, "%sState ID:       %d\n", p, v.state_id);
    std::fprintf(out, "%sDescription:    %s\n", p, vak::field_text(v.description).c_str());
    std::fprintf(out, "%sParent Name:    %s\n", p, vak::field_text(v.parent_name).c_str());
    std::fprintf(out, "%sParent Owner:   %s\n", p, vak::field_text(v.parent_owner).c_str());
    std::fprintf(out, "%sParent Version ID:%d\n", p, v.parent_id);
    std::fprintf(out, "%sCreation Time:  %s\n", p, VK_dump_time(v.creation_time).c_str());
  }
}

void VK_list_logfiles(FILE* out, const LOGFILE* logs, int32_t count, const char* prefix) {
  if (out == nullptr || logs == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const LOGFILE& l = logs[i];
    std::fprintf(out, "%sLogfile name:          %s\n", p, vak::field_text(l.name).c_str());
    std::fprintf(out, "%sLogfile ID:            %ld\n", p, static_cast<long>(l.logfile_id));
    // Bit value 4 tells a layer from a table, and bit value 1, tested further down, a persistent
    // logfile from a temporary one. Flags of 5 therefore print "LAYER" and "PERSISTENT", and flags
    // of 0 print "TABLE" and "TEMPORARY".
    std::fprintf(out, "%sTableOrLayer:          %s\n", p, (l.flags & 4) ? "LAYER" : "TABLE");
    std::fprintf(out, "%sTable Name:            %s\n", p, vak::field_text(l.target_table).c_str());
    std::fprintf(out, "%sSpatial Column:        %s\n", p, vak::field_text(l.spatial_column).c_str());
    std::fprintf(out, "%sPersistence:           %s\n", p, (l.flags & 1) ? "PERSISTENT" : "TEMPORARY");
    std::fprintf(out, "%sSession ID:            %ld\n", p, static_cast<long>(l.session_tag));
  }
}

void VK_list_input_desc(FILE* out, const INPUT_DESC* cols, int16_t count, const char* prefix) {
  if (out == nullptr || cols == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  std::fprintf(out, "%s%s\n", p, "   Type    Width ");
  std::fprintf(out, "%s%s\n", p, "----------- ----- ");
  for (int i = 0; i < count; ++i) {
    const char* name = column_type_name(cols[i].type);
    // Type codes 10 to 19 come back as an empty string and would leave the column blank. Here they
    // print the same word as codes outside the table; VK_list_column_defs leaves them blank.
    if (*name == '\0') name = "UNKNOWN";
    std::fprintf(out, "%s %-11s%6ld  \n", p, name, static_cast<long>(cols[i].size));
  }
  std::fprintf(out, "%s%s\n", p, "----------- ----- ");
}

void VK_list_raster_bands(FILE* out, const RASTERBAND* bands, int32_t count, const char* prefix) {
  if (out == nullptr || bands == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  const std::string indent = VK_dump_indent(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const RASTERBAND& b = bands[i];
    // The blank line is a separator between records, so it comes before every record but the first
    // and none follows the last.
    if (i > 0) std::fputs("\n", out);
    std::fprintf(out, "%sRasterBand ID:    %d\n", p, b.rasterband_id);
    std::fprintf(out, "%sSequenceNumber:   %d\n", p, b.sequence);
    std::fprintf(out, "%sRaster ID:        %d\n", p, b.raster_id);
    std::fprintf(out, "%sRasterColumn ID:  %d\n", p, b.rastercolumn_id);
    std::fprintf(out, "%sUpdate Mask:      %d\n", p, b.update_mask);
    std::fprintf(out, "%sBandWidth:        %d\n", p, b.width);
    std::fprintf(out, "%sBandHeight:       %d\n", p, b.height);
    std::fprintf(out, "%sBlockWidth:       %d\n", p, b.block_width);
    std::fprintf(out, "%sBlockHeight:      %d\n", p, b.block_height);
    std::fprintf(out, "%sBlockOriginX:     %9.3f\n", p, b.block_origin_x);
    std::fprintf(out, "%sBlockOriginY:     %9.3f\n", p, b.block_origin_y);
    std::fprintf(out, "%sCreation Date:    %s\n", p, VK_dump_time(b.creation_date).c_str());
    std::fprintf(out, "%sLast Modified:    %s\n", p, VK_dump_time(b.last_modified).c_str());
    // The two packed words are printed with the plain prefix and with their hex form switched on,
    // so they stand level with the band's other lines.
    VK_list_raster_band_types(out, b.band_types, 1, p);
    VK_list_raster_band_flags(out, b.band_flags, 1, p);
    std::fprintf(out, "%sEnvelope:\n", p);
    // Empty envelopes are marked here without a choice for the caller, since this printer has no
    // empty_flag parameter.
    VK_list_envelope(out, &b.extent, indent.c_str(), 1);
  }
}

void VK_list_metadata(FILE* out, const METADATA* records, int32_t count, const char* prefix) {
  if (out == nullptr || records == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const METADATA& m = records[i];
    // A blank line separates the records; a list with one record has none.
    if (i > 0) std::fputs("\n", out);
    std::fprintf(out, "%sRecord ID:        %d\n", p, m.record_id);
    std::fprintf(out, "%sObjectName:       %s\n", p, quoted_field(m.object_name).c_str());
    std::fprintf(out, "%sObjectOwner:      %s\n", p, quoted_field(m.object_owner).c_str());
    std::fprintf(out, "%sObjectType:       %d\n", p, m.object_type);
    std::fprintf(out, "%sClassName:        %s\n", p, quoted_field(m.class_name).c_str());
    std::fprintf(out, "%sProperty:         %s\n", p, quoted_field(m.property).c_str());
    std::fprintf(out, "%sValue:            %s\n", p, quoted_field(m.property_value).c_str());
    std::fprintf(out, "%sDescription:      %s\n", p, quoted_field(m.description).c_str());
    std::fprintf(out, "%sDate modified:    %s\n", p, VK_dump_time(m.creation_date).c_str());
  }
}

void VK_list_index_defs(FILE* out, const INDEX_DEF* indexes, int16_t count, const char* prefix) {
  if (out == nullptr || indexes == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  // The detail lines under each index are set off by printing the prefix twice rather than by
  // blanks from VK_dump_indent. With an empty prefix they therefore start at the same column as
  // the heading.
  for (int i = 0; i < count; ++i) {
    const INDEX_DEF& x = indexes[i];
    std::fprintf(out, "%sINDEX :%s\n", p, vak::field_text(x.name).c_str());
    // An index without columns prints empty column and flag lists.
    std::fprintf(out, "%s%sColumns : ", p, p);
    // The column names and the ascending flags are guarded separately, so an index that has one
    // array and not the other still prints the one it has. Both arrays, where present, must hold
    // num_columns entries.
    for (int c = 0; x.column_names != nullptr && c < x.num_columns; ++c)
      std::fprintf(out, c == 0 ? "%s" : ",%s", x.column_names[c] != nullptr ? x.column_names[c] : "");
    std::fputs("\n", out);
    std::fprintf(out, "%s%sUnique: %s\n", p, p, x.unique ? "TRUE" : "FALSE");
    std::fprintf(out, "%s%sAscending: ", p, p);
    for (int c = 0; x.ascending != nullptr && c < x.num_columns; ++c)
      std::fprintf(out, c == 0 ? "%s" : ",%s", x.ascending[c] ? "TRUE" : "FALSE");
    std::fputs("\n", out);
  }
}

void VK_list_locators(FILE* out, const LOCATOR* locators, int32_t count, const char* prefix) {
  if (out == nullptr || locators == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const LOCATOR& l = locators[i];
    if (i > 0) std::fputs("\n", out);
    // A type code other than 0, 1 or 2 prints an empty value after its label, not a word for
    // unknown.
    const char* type = l.type == 0   ? "VK_LOCATOR_TEMPLATE"
                       : l.type == 1 ? "VK_LOCATOR_VALIDATED"
                       : l.type == 2 ? "VK_LOCATOR_DEFINED"
                                     : "";
    std::fprintf(out, "%sLocator ID:        %d\n", p, l.locator_id);
    std::fprintf(out, "%sName:              %s\n", p, quoted_field(l.name).c_str());
    std::fprintf(out, "%sOwner:             %s\n", p, quoted_field(l.owner).c_str());
    std::fprintf(out, "%sCategory           %s\n", p, quoted_field(l.category).c_str());
    std::fprintf(out, "%stype:              %s\n", p, type);
    std::fprintf(out, "%sDescription:       %s\n", p, quoted_field(l.description).c_str());
    std::fprintf(out, "%snum_properties:    %d\n", p, l.property_count);
    std::fputs("\n", out);
    // The two property arrays run in parallel and share the index. If one of them is null the loop
    // still runs property_count times and prints <null> for that side, so a name without its
    // value, or the reverse, remains visible.
    for (int32_t k = 0; k < l.property_count; ++k) {
      const char* name = l.property_names != nullptr ? l.property_names[k] : nullptr;
      const char* value = l.property_values != nullptr ? l.property_values[k] : nullptr;
      std::fprintf(out, "%sProperties:        %s\n", p, VK_dump_quoted(name).c_str());
      std::fprintf(out, "%sValues:            %s\n", p, VK_dump_quoted(value).c_str());
      // A blank line follows each property, and one also follows the header block above. Together
      // with the separator at the top of the loop, this puts two blank lines between consecutive
      // locators.
      std::fputs("\n", out);
    }
  }
}

// ---------------------------------------------------------------------------
// Catalogue records, coordinate references and spatial-index statistics.
// ---------------------------------------------------------------------------

namespace {

// "%.6lf" or "%.9f" with trailing zeros dropped, keeping one after the point.
std::string coord_number(double v, int decimals) {
  // The buffer is sized for the largest double: "%f" writes 309 digits before the point, and with
  // a sign, the point and nine decimals that makes 320 characters.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  // The trimming loop keeps a zero that directly follows the point: 2.500000 becomes 2.5 and
  // 100.000000 becomes 100.0. It relies on there being a point, so `decimals` must be at least 1;
  // with 0 the text 100 would shrink to 1. The callers pass 6 and 9.
  std::string s = buf;
  while (s.size() >= 2 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  return s;
}

std::string privilege_names(int32_t mask) {
  std::string s;
  // The order of this table is the order of the output, whatever the order of the bits. A mask
  // with the select and insert bits gives "SELECT, INSERT".
  static const struct {
    int32_t bit;
    const char* name;
  } kPrivileges[] = {{VK_PRIV_SELECT, "SELECT"},
                     {VK_PRIV_UPDATE, "UPDATE"},
                     {VK_PRIV_INSERT, "INSERT"},
                     {VK_PRIV_DELETE, "DELETE"}};
  for (const auto& p : kPrivileges) {
    if ((mask & p.bit) == 0) continue;
    if (!s.empty()) s += ", ";
    s += p.name;
  }
  // A mask with none of the four bits gives "<None>", even if it has other bits set.
  return s.empty() ? "<None>" : s;
}

std::string entity_letters(int32_t flags) {
  // The letters come out in table order, which is not the numeric order of the bits: '3' for
  // 0x10000 follows 'A' and 'c', whose bits are higher. Flags of 0x10014 give "sa3". With no
  // listed bit set the result is empty.
  static const struct {
    int32_t bit;
    char letter;
  } kLetters[] = {{0x1, 'n'},      {0x2, 'p'},      {0x4, 's'},     {0x8, 'l'},     {0x10, 'a'},
                  {0x200000, 'A'}, {0x400000, 'c'}, {0x10000, '3'}, {0x40000, '+'}, {0x80000, 'M'}};
  std::string s;
  for (const auto& l : kLetters)
    if ((flags & l.bit) != 0) s += l.letter;
  return s;
}

std::string storage_kinds(int32_t flags) {
  std::string s;
  // The separator is added only when something is already in the string, so the tests below can be
  // in any combination without a stray comma. The lambda works on `s` by reference.
  auto add = [&s](const std::string& name) {
    if (!s.empty()) s += ", ";
    s += name;
  };
  // Kept in a variable because it is needed twice: it adds its own name first and later changes
  // the name for the SQL bit. Both bits together give "Spatial, SQL_External", the SQL bit alone
  // gives "SQL".
  const bool spatial = (flags & VK_LAYER_STORAGE_SPATIAL_TYPE) != 0;
  if (spatial) add("Spatial");
  if (flags & VK_LAYER_STORAGE_BINARY) add("VAK_Binary");
  if (flags & VK_LAYER_STORAGE_LOB) add("VAK_LOB");
  if (flags & VK_LAYER_STORAGE_NORMALIZED) add("Normalized");
  if (flags & VK_LAYER_STORAGE_WKB) add("WKB");
  if (flags & VK_LAYER_STORAGE_SQL) add(spatial ? "SQL_External" : "SQL");
  return s.empty() ? "Unknown" : s;
}

// "%*.*g" with width 10 and precision 15, leading blanks removed.
std::string grid_sizes(double a, double b, double c) {
  // Three numbers with up to 15 significant digits in "%g" form take well under 100 characters,
  // separators included, so the result is not cut.
  char buf[256];
  std::snprintf(buf, sizeof buf, "%*.*g, %*.*g, %*.*g", 10, 15, a, 10, 15, b, 10, 15, c);
  const char* q = buf;
  while (*q == ' ') ++q;
  // Only the padding before the first number has been skipped; the second and third stay
  // right-aligned in ten columns. The return converts q to a string, copying the text before the
  // local buffer goes away.
  return q;
}

const char* search_method_name(int32_t m) {
  // The position is the method code, so the empty entry at 14 must stay to keep "SM_IDENTICAL" at
  // 15 and "SM_CBM" at 16.
  static const char* const kNames[17] = {"SM_ENVP",
                                         "SM_ENVP_BY_GRID",
                                         "SM_CP",
                                         "SM_LCROSS",
                                         "SM_COMMON",
                                         "SM_CP_OR_LCROSS",
                                         "SM_ET_OR_AI or SM_ET_OR_II",
                                         "SM_AI or SM_II",
                                         "SM_AI_NO_ET or SM_II_NO_ET",
                                         "SM_PC",
                                         "SM_SC",
                                         "SM_PC_NO_ET",
                                         "SM_SC_NO_ET",
                                         "SM_PIP",
                                         "",
                                         "SM_IDENTICAL",
                                         "SM_CBM"};
  // Methods outside the table have no name; they print an empty one.
  return m >= 0 && m < 17 ? kNames[m] : "";
}

}  // namespace

// A multipart code is the simple code plus 256: 1 and 257 are points, 8 and 264 are areas.
// VK_list_feature uses the same layout when it masks the low byte. Most names are padded to 12
// characters, and those trailing blanks are part of the printed line.
const char* VK_dump_shape_type_name(int32_t type) {
  switch (type) {
    case 0:
      return "Nil         ";
    case 1:
      return "Point       ";
    case 2:
      return "Line        ";
    case 4:
      return "Simple Line ";
    case 8:
      return "Area        ";
    case 257:
      return "Multi Point ";
    case 258:
      return "MultiLine   ";
    case 260:
      return "MultiSimpleLine";
    case 264:
      return "Multi Area  ";
    default:
      return "Unknown Type";
  }
}

void VK_list_coordref(FILE* out, const FgCoordRef* ref, const char* prefix) {
  if (out == nullptr || ref == nullptr) return;
  const char* p = pfx(prefix);
  double fx = 0, fy = 0, units = 0;
  // The XY, Z and measure blocks work alike: the library is asked for the values, and on failure
  // four "<None>" lines take the place of the four numbers. The number and order of lines thus do
  // not depend on which axes are set.
  if (VKS_map_shape_error_to_vak(FgCoordRefGetXY(ref, &fx, &fy, &units)) == 0) {
    std::fprintf(out, "%sXY False Origin:       %s, %s\n", p, coord_number(fx, 6).c_str(),
                 coord_number(fy, 6).c_str());
    std::fprintf(out, "%sXY System Units:       %s\n", p, coord_number(units, 6).c_str());
    // The half and round values are read directly from the record, not through the library, and
    // only in the branch where the library has accepted the axis.
    std::fprintf(out, "%sXY Half SysUnit:       %s\n", p, coord_number(ref->xyhalf, 9).c_str());
    std::fprintf(out, "%sXY Round:              %s\n", p, coord_number(ref->xyround, 9).c_str());
  } else {
    std::fprintf(out, "%sXY False Origin:       <None>\n", p);
    std::fprintf(out, "%sXY System Units:       <None>\n", p);
    std::fprintf(out, "%sXY Half SysUnit:       <None>\n", p);
    std::fprintf(out, "%sXY Round:              <None>\n", p);
  }
  double off = 0;
  if (VKS_map_shape_error_to_vak(FgCoordRefGetZ(ref, &off, &units)) == 0) {
    // Z and measure values keep all their decimals, while the XY values above go through
    // coord_number and lose trailing zeros. An offset of 5 prints as 5.000000 here and as 5.0
    // there.
    std::fprintf(out, "%sZ  Offset:             %.6lf\n", p, off);
    std::fprintf(out, "%sZ  Units:              %.6lf\n", p, units);
    std::fprintf(out, "%sZ  Half SysUnit:       %.9f\n", p, ref->zhalf);
    std::fprintf(out, "%sZ  Round:              %.9f\n", p, ref->zround);
  } else {
    std::fprintf(out, "%sZ  Offset:             <None>\n", p);
    std::fprintf(out, "%sZ  Units:              <None>\n", p);
    std::fprintf(out, "%sZ  Half SysUnit:       <None>\n", p);
    std::fprintf(out, "%sZ  Round:              <None>\n", p);
  }
  // `off` and `units` are shared with the Z block, so the values are meaningful only after this
  // call has succeeded; the failure branch does not print them.
  if (VKS_map_shape_error_to_vak(FgCoordRefGetM(ref, &off, &units)) == 0) {
    std::fprintf(out, "%sMeasure Offset:        %.6lf\n", p, off);
    std::fprintf(out, "%sMeasure Units:         %.6lf\n", p, units);
    std::fprintf(out, "%sMeasure Half SysUnit:  %.9f\n", p, ref->mhalf);
    std::fprintf(out, "%sMeasure Round:         %.9f\n", p, ref->mround);
  } else {
    std::fprintf(out, "%sMeasure Offset:        <None>\n", p);
    std::fprintf(out, "%sMeasure Units:         <None>\n", p);
    std::fprintf(out, "%sMeasure Half SysUnit:  <None>\n", p);
    std::fprintf(out, "%sMeasure Round:         <None>\n", p);
  }
  int32_t code = 0;
  // A failed lookup prints 0, and resetting the variable makes that hold whatever the call left in
  // it.
  if (VKS_map_shape_error_to_vak(FgCoordRefGetId(ref, &code)) != 0) code = 0;
  std::fprintf(out, "%sCoordinate System ID:  %ld\n", p, static_cast<long>(code));
  // Without its own description the record shows its coordinate system's.
  std::string desc;
  if (ref->description != nullptr && ref->description[0] != '\0') {
    desc = ref->description;
  } else {
    // The buffer starts empty, its size goes to the library, and the copy stops at the buffer's
    // end even without a NUL. If the lookup fails, `desc` stays empty and the line shows two
    // quotes, not <null>.
    char buf[FG_DESCRIPTION_BUFFER_SIZE] = "";
    if (FgCoordRefGetDescriptionN(ref, buf, sizeof buf) == FG_SUCCESS)
      desc.assign(buf, strnlen(buf, sizeof buf));
  }
  std::fprintf(out, "%sCoordinate System:     %s\n", p, VK_dump_quoted(desc.c_str()).c_str());
  int32_t srid = 0;
  // The fallback here is the number stored in the record, not 0 as for the coordinate system id
  // above.
  if (VKS_map_shape_error_to_vak(FgCoordRefGetSrId(ref, &srid)) != 0) srid = ref->srid;
  std::fprintf(out, "%sSpatial Reference ID:  %ld\n", p, static_cast<long>(srid));
}

void VK_list_layers(FILE* out, const LAYER* layers, int32_t count, const char* prefix, int empty_flag) {
  if (out == nullptr || layers == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  const std::string indent = VK_dump_indent(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const LAYER& l = layers[i];
    std::fprintf(out, "%sLayer ID:              %ld\n", p, static_cast<long>(l.layer_id));
    std::fprintf(out, "%sDescription:           %s\n", p, vak::field_text(l.description).c_str());
    std::fprintf(out, "%sDB name:               %s\n", p, vak::field_text(l.database_name).c_str());
    std::fprintf(out, "%sTable Owner:           %s\n", p, vak::field_text(l.table_owner).c_str());
    std::fprintf(out, "%sTable Name:            %s\n", p, vak::field_text(l.table_name).c_str());
    std::fprintf(out, "%sSpatial Column Name:   %s\n", p, vak::field_text(l.spatial_column).c_str());
    std::fprintf(out, "%sMinimum Shape ID:      %ld\n", p, static_cast<long>(l.minimum_id));
    std::fprintf(out, "%sOptimal Array Size:    %ld\n", p, static_cast<long>(l.optimal_array_size));
    std::fprintf(out, "%sGrid Size 0, 1, 2:     %s\n", p,
                 grid_sizes(l.grid_size_1, l.grid_size_2, l.grid_size_3).c_str());
    std::fprintf(out, "%sEntity Type:           %s\n", p, entity_letters(l.layer_flags).c_str());
    std::fprintf(out, "%sStorage Type:          %s\n", p, storage_kinds(l.layer_flags).c_str());
    std::fprintf(out, "%sCreation Date:         %s\n", p, VK_dump_time(l.creation_date).c_str());
    std::fprintf(out, "%sI/O Mode:              %s\n", p,
                 (l.layer_flags & VK_LAYER_LOAD_ONLY_MODE) ? "LOAD-ONLY" : "NORMAL");
    std::fprintf(out, "%sLayer Config. Keyword: %s\n", p, vak::field_text(l.config_keyword).c_str());
    std::fprintf(out, "%sUser Privileges:       %s\n", p, privilege_names(l.privileges).c_str());
    // Zero means that no statistics date is set, and the line is then left out altogether. A
    // reader of the dump cannot count on a fixed number of lines per layer.
    if (l.stats_date != 0)
      std::fprintf(out, "%sStats Date:            %s\n", p, VK_dump_time(l.stats_date).c_str());
    std::fprintf(out, "%sLayer Envelope:\n", p);
    VK_list_envelope(out, &l.extent, indent.c_str(), empty_flag);
    std::fprintf(out, "%sCoordRef:\n", p);
    // For a layer without a coordinate reference the call returns at once, and the heading above
    // stands with nothing under it.
    VK_list_coordref(out, l.coordref, indent.c_str());
  }
}

void VK_list_spatialrefs(FILE* out, const VK_SPATIALREF* refs, int32_t count, const char* prefix) {
  if (out == nullptr || refs == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  const std::string indent = VK_dump_indent(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const VK_SPATIALREF& r = refs[i];
    std::fprintf(out, "%sSpatial Ref ID:        %ld\n", p, static_cast<long>(r.srid));
    std::fprintf(out, "%sDescription:           %s\n", p, vak::field_text(r.description).c_str());
    std::fprintf(out, "%sAuthority Name:        %s\n", p, vak::field_text(r.auth_name).c_str());
    std::fprintf(out, "%sAuthority SRID:        %ld\n", p, static_cast<long>(r.auth_srid));
    std::fprintf(out, "%sCoordRef:\n", p);
    // As in the layer list, a null reference prints nothing, and the next record or the end of the
    // dump follows the heading directly.
    VK_list_coordref(out, r.coordref, indent.c_str());
  }
}

void VK_list_registrations(FILE* out, const REGISTRATION* regs, int32_t count, const char* prefix) {
  if (out == nullptr || regs == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const REGISTRATION& r = regs[i];
    const int32_t f = r.object_flags;
    // Taken out of the fixed field once, because both the dependent-object list and the view name
    // line below depend on whether it is empty.
    const std::string view = vak::field_text(r.mv_view_name);
    if (i > 0) std::fputs("\n", out);
    std::fprintf(out, "%sDataBaseName:     %s\n", p, quoted_field(r.database_name).c_str());
    std::fprintf(out, "%sOwner:            %s\n", p, quoted_field(r.table_owner).c_str());
    std::fprintf(out, "%sTableName:        %s\n", p, quoted_field(r.table_name).c_str());
    std::fprintf(out, "%sRegistration ID:  %d\n", p, r.registration_id);
    std::fprintf(out, "%sRowIdColumn:      %s\n", p, quoted_field(r.rowid_column).c_str());
    // The row id type, row lock and minimum id lines are printed only for a table registered with
    // a row id column. The column name line above is printed in either case, with empty quotes if
    // there is none.
    if (f & VK_REG_ROWID_COLUMN) {
      std::fprintf(out,
                   (f & VK_REG_ROWID_BY_SYSTEM) ? "%sRowIdType:        VAK Maintained \n"
                                                : "%sRowIdType:        User Maintained \n",
                   p);
      std::fprintf(
          out,
          (f & VK_REG_ROW_LOCKING) ? "%sRow Lock:         Enable \n" : "%sRow Lock:         Not Enable \n",
          p);
      std::fprintf(out, "%sMinimum_ID:       %d\n", p, r.minimum_id);
    }
    std::fprintf(out, "%sDependent_Obj:    ", p);
    // When neither flag is set the line is completed with "None". Otherwise the names are
    // collected first, since the commas depend on which of them are present.
    if ((f & (VK_REG_HAS_LAYER | VK_REG_MULTIVERSION)) == 0) {
      std::fputs("None\n", out);
    } else {
      std::string deps;
      if (f & VK_REG_HAS_LAYER) deps = "Layer";
      // The view is mentioned only together with the multiversion flag. With both flags and a view
      // name the line reads "Layer, Multiversion Table, IMV View"; without the layer flag it
      // starts at "Multiversion Table".
      if (f & VK_REG_MULTIVERSION) {
        if (!deps.empty()) deps += ", ";
        deps += "Multiversion Table";
        if (!view.empty()) deps += ", IMV View";
      }
      std::fprintf(out, "%s\n", deps.c_str());
    }
    // Repeats the condition under which the list above mentions the view, so the two lines appear
    // together. A view name stored without the multiversion flag is not printed.
    if ((f & VK_REG_MULTIVERSION) && !view.empty())
      std::fprintf(out, "%sIMVViewName:      %s\n", p, VK_dump_quoted(view.c_str()).c_str());
    std::fprintf(out, "%sRegistrationDate: %s\n", p, VK_dump_time(r.registration_date).c_str());
    std::fprintf(out, "%sPrivileges:       %s\n", p, privilege_names(r.privileges).c_str());
    std::fprintf(out, "%sConfigKeyword:    %s\n", p, quoted_field(r.config_keyword).c_str());
  }
}

void VK_list_raster_columns(FILE* out, const RASTERCOLUMN* cols, int32_t count, const char* prefix) {
  if (out == nullptr || cols == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const RASTERCOLUMN& c = cols[i];
    // Separates the records with a blank line, as the registration list does, without one before
    // the first or after the last.
    if (i > 0) std::fputs("\n", out);
    std::fprintf(out, "%sDataBaseName:     %s\n", p, quoted_field(c.database_name).c_str());
    std::fprintf(out, "%sOwner:            %s\n", p, quoted_field(c.table_owner).c_str());
    std::fprintf(out, "%sTableName:        %s\n", p, quoted_field(c.table_name).c_str());
    std::fprintf(out, "%sRasterColumn ID:  %d\n", p, c.rastercolumn_id);
    std::fprintf(out, "%sRasterColumnName: %s\n", p, quoted_field(c.raster_column).c_str());
    std::fprintf(out, "%sCreation Date:    %s\n", p, VK_dump_time(c.creation_date).c_str());
    std::fprintf(out, "%sPrivileges:       %s\n", p, privilege_names(c.privileges).c_str());
    std::fprintf(out, "%sConfigKeyword:    %s\n", p, quoted_field(c.config_keyword).c_str());
  }
}

void VK_list_raster_attr(FILE* out, const RASTERATTR* a, const char* prefix) {
  if (out == nullptr || a == nullptr) return;
  const char* p = pfx(prefix);
  std::fprintf(out, "%sRaster Attribute Record:\n", p);
  std::fprintf(out, "%sRaster ID:        %d\n", p, a->raster_id);
  std::fprintf(out, "%sRaster Column ID: %d\n", p, a->rastercolumn_id);
  // The description belongs to a separate raster record that this one only points to. Without it
  // the line is left out, not printed empty.
  if (a->raster != nullptr)
    std::fprintf(out, "%sDescription:      %s\n", p, vak::field_text(a->raster->description).c_str());
  std::fprintf(out, "%sNum Bands:        %d\n", p, a->band_count);
  std::fprintf(out, "%sBandWidth:        %d\n", p, a->band_width);
  std::fprintf(out, "%sBandHeight:       %d\n", p, a->band_height);
  std::fprintf(out, "%stileOriginX:      %9.3f\n", p, a->tile_origin_x);
  std::fprintf(out, "%stileOriginY:      %9.3f\n", p, a->tile_origin_y);
  // This field holds the bare pixel type, so it is not divided by 65536 as the packed word in
  // VK_list_raster_band_types is.
  std::fprintf(out, "%spixelType:        %s \n", p, pixel_type_name(a->pixel_type));
  std::fprintf(out, "%sCompression:      %d\n", p, a->compression);
  std::fprintf(out, "%sInterpolation:    %s\n", p, interpolation_name(a->interpolation));
  std::fprintf(out, "%sMax Level:        %d\n", p, a->max_level);
  std::fprintf(out, "%sSkipLevelOne:     %s\n", p, yes_no(a->skip_level_one != 0));
  std::fprintf(out, "%sRaster Envelope:\n", p);
  // The envelope gets the plain prefix, not a deeper indent, so it stands level with its heading.
  // Empty envelopes are marked.
  VK_list_envelope(out, &a->extent, p, 1);
}

void VK_list_si_stats(FILE* out, const S_INDEX_STATS* st, const char* prefix) {
  if (out == nullptr || st == nullptr) return;
  const char* p = pfx(prefix);
  const std::string indent = VK_dump_indent(prefix);
  const char* q = indent.c_str();
  std::fprintf(out, "%sTable:        %s\n", p, vak::field_text(st->table).c_str());
  std::fprintf(out, "%sColumn:       %s\n", p, vak::field_text(st->column).c_str());
  std::fprintf(out, "%snSpIdxGrids:  %ld\n", p, static_cast<long>(st->num_levels));
  // The loop runs over the fixed number of levels in the record, not over num_levels, so levels
  // the index does not use are printed too. Levels are numbered from 1 in the output and from 0 in
  // the array.
  for (unsigned level = 0; level < static_cast<unsigned>(kSpatialIndexLevels); ++level) {
    const VK_GRID_STATS& g = st->levels[level];
    std::fprintf(out, "%sLevel:        %1u\n", p, level + 1);
    std::fprintf(out, "%sIndexRecords: %ld\n", q, static_cast<long>(g.index_records));
    std::fprintf(out, "%sFeatures:     %ld\n", q, static_cast<long>(g.features));
    std::fprintf(out, "%sMax FPG:      %ld\n", q, static_cast<long>(g.max_features_per_cell));
    std::fprintf(out, "%sGrid Cells:   %ld\n", q, static_cast<long>(g.grid_cells));
    std::fprintf(out, "%sFeasInside:   %ld\n", q, static_cast<long>(g.features_inside));
    // Eight counts are printed on one line with fixed indexes, so a change in the size of the
    // group array means changing this format as well.
    const int32_t* c = g.group_counts;
    std::fprintf(out, "%sGroupCounts:  %6d %6d %6d %6d %6d %6d %6d %6d\n", q, c[0], c[1], c[2], c[3], c[4],
                 c[5], c[6], c[7]);
  }
}

void VK_list_compressed_feature(FILE* out, const COMPRESSED_FEATURE* f, const char* prefix) {
  if (out == nullptr || f == nullptr) return;
  const char* p = pfx(prefix);
  std::fprintf(out, "%sFeature ID:     %ld\n", p, static_cast<long>(f->shape.fid));
  std::fprintf(out, "%sNumOfPts:       %ld\n", p, static_cast<long>(f->shape.num_points));
  std::fprintf(out, "%sEntity:         %s\n", p, VK_dump_shape_type_name(f->shape.entity));
  std::fprintf(out, "%sBuffer:\n", p);
  // The length comes from the buffer's own header, checked against its
  // capacity; a damaged header shows no bytes.
  const int32_t size = VKS_get_compressed_buffer_size(f);
  // When the size is zero or negative, null and 0 are passed together, and the dump shows [0/0]
  // and <null>. Otherwise at most 25 bytes are shown: a size of 40 prints [25/40] and ends in
  // dots.
  VK_list_buffer(out, size > 0 ? f->buffer : nullptr, size > 0 ? size : 0, 25,
                 VK_dump_indent(prefix).c_str());
  // The annotation is optional and its line appears only when the feature has one, so it comes
  // last.
  if (f->anno != nullptr) std::fprintf(out, "%sAnno Text:      %s\n", p, quoted_field(f->anno->text).c_str());
}

// ---------------------------------------------------------------------------
// Features and filters.
// ---------------------------------------------------------------------------

void VK_list_feature(FILE* out, FgShape* shape, const char* prefix, int empty_flag) {
  if (out == nullptr || shape == nullptr) return;
  const char* p = pfx(prefix);
  const std::string indent = VK_dump_indent(prefix);
  int32_t type = 0;
  // This call serves as a first check that the library accepts the shape. The type it returns is
  // not used further; the printed type comes from the entity field. On failure nothing is printed,
  // in contrast to the later steps, which write a message.
  if (FgShapeGetType(shape, &type) != FG_SUCCESS) return;
  const bool has_z = FgShapeIs3D(shape) != 0;
  const bool has_m = FgShapeIsMeasured(shape) != 0;
  int32_t parts = 0, rings = 0, points = 0;
  // `parts` sizes the offset array for the point call further down. `rings` is received but takes
  // no part in the output.
  int rc = FgShapeGetNumParts(shape, &parts, &rings);
  if (rc != FG_SUCCESS) {
    std::fprintf(out, "Error (%d): Cannot get the number of parts for the feature\n", rc);
    return;
  }
  // A negative count must stop here, because it is later converted to size_t and would turn into a
  // huge array size.
  if (FgShapeGetNumPoints(shape, 0, 0, &points) != FG_SUCCESS || points < 0) {
    std::fputs("Cannot get the number of points for the feature\n", out);
    return;
  }
  VK_ENVELOPE env{};
  // The counts and the extent are fetched before the first line of the record is written, so a
  // failure up to this point leaves a message and no partial record. Failures from the Z range on
  // leave the lines already printed.
  if (FgShapeGetExtent(shape, 0, &env) != FG_SUCCESS) {
    std::fputs("Cannot get the feature type\n", out);
    return;
  }
  std::fprintf(out, "%sFeature Number:        %ld\n", p, static_cast<long>(shape->fid));
  std::fprintf(out, "%sFeature Entity Type:   %s\n", p, VK_dump_shape_type_name(shape->entity));
  std::fprintf(out, "%sNumber of Points:      %ld\n", p, static_cast<long>(points));
  std::fprintf(out, "%sFeature Envelope:\n", p);
  VK_list_envelope(out, &env, indent.c_str(), empty_flag);
  double lo = 0, hi = 0;
  if (has_z) {
    if (FgShapeGetZRange(shape, 0, &lo, &hi) != FG_SUCCESS) {
      std::fputs("Cannot get the Z coordinate value\n", out);
      return;
    }
    VK_list_range(out, "Z", lo, hi, indent.c_str());
  }
  if (has_m) {
    if (FgShapeGetMRange(shape, 0, &lo, &hi) != FG_SUCCESS) {
      std::fputs("Cannot get the measure value\n", out);
      return;
    }
    VK_list_range(out, "M", lo, hi, indent.c_str());
  }
  double length = 0, area = 0;
  if (FgShapeGetLength(shape, 0, &length) != FG_SUCCESS) {
    std::fputs("Cannot get the length or perimeter\n", out);
    return;
  }
  // The low byte is the basic kind, with the multipart bit removed: 264 & 0xff is 8, so multipart
  // areas are treated as areas. Points leave 1 and get neither a length nor an area line.
  const int kind = shape->entity & 0xff;
  if (kind == 8) {
    if (FgShapeGetArea(shape, 0, &area) != FG_SUCCESS) {
      std::fputs("Cannot get the area of the feature\n", out);
      return;
    }
    std::fprintf(out, "%sPolygon Perimeter:     %15.5f\n", p, length);
    std::fprintf(out, "%sPolygon Area:          %15.5f\n", p, area);
  } else if (kind == 2 || kind == 4) {
    std::fprintf(out, "%sLine Length:           %15.5f\n", p, length);
  }
  // The arrays are sized by the counts just read and handed over with their
  // sizes, so the library refuses rather than overruns.
  const size_t n = static_cast<size_t>(points);
  // x and y alternate in one array, so point i is at 2 * i and 2 * i + 1. The Z and measure arrays
  // stay empty when the shape lacks them, and the matching has_z or has_m test must guard each
  // use.
  std::vector<double> xy(2 * n), z(has_z ? n : 0), m(has_m ? n : 0);
  std::vector<int32_t> part_offsets(static_cast<size_t>(parts > 0 ? parts : 0));
  // A shape without points skips the call and still prints the table heading with no rows under
  // it. For the same reason a failure is reported only when there was something to read.
  if (n > 0 &&
      FgShapeGetAllPointsN(shape, 1, part_offsets.data(), part_offsets.size(), nullptr, 0, xy.data(),
                           has_z ? z.data() : nullptr, has_m ? m.data() : nullptr, n) != FG_SUCCESS) {
    std::fputs("Fail to get points\n", out);
    return;
  }
  // The rule grows with the columns: 63 dashes for X, Y and distance, 78 with Z or measure, 93
  // with both. The heading, the rule and the rows must change together.
  std::string rule(48 + (has_z ? 15 : 0) + (has_m ? 15 : 0) + 15, '-');
  std::fprintf(out, "%s\n", rule.c_str());
  std::fputs("Point          X                Y               ", out);
  if (has_z) std::fputs("Z              ", out);
  if (has_m) std::fputs("M              ", out);
  std::fputs("2D Distance \n", out);
  std::fprintf(out, "%s\n", rule.c_str());
  // The rows, like the table heading, are written without the prefix, so they start at the left
  // margin even when the feature is printed inside a filter.
  for (size_t i = 0; i < n; ++i) {
    std::fprintf(out, "%5u  %15.5f  %15.5f", static_cast<unsigned>(i + 1), xy[2 * i], xy[2 * i + 1]);
    if (has_z) std::fprintf(out, "  %15.5f", z[i]);
    if (has_m) std::fprintf(out, "  %15.5f", m[i]);
    // The first point has no predecessor and its row ends without a distance. The test also keeps
    // the unsigned index 2 * i - 2 from wrapping around.
    if (i > 0) {
      const double dx = xy[2 * i] - xy[2 * i - 2];
      const double dy = xy[2 * i + 1] - xy[2 * i - 1];
      // The distance is measured in the plane from the entry before it, with Z left out: from (0,
      // 0) to (3, 4) it prints 5.000, whatever the heights are.
      std::fprintf(out, "  %15.3f", std::sqrt(dx * dx + dy * dy));
    }
    std::fputs("\n", out);
  }
  std::fputs("\n", out);
}

void VK_list_filters(FILE* out, const VK_FILTER* filters, int16_t count, const char* prefix) {
  if (out == nullptr || filters == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  const std::string indent = VK_dump_indent(prefix);
  const char* q = indent.c_str();
  for (int i = 0; i < count; ++i) {
    const VK_FILTER& f = filters[i];
    std::fprintf(out, "%sTable:        %s\n", p, vak::field_text(f.table).c_str());
    std::fprintf(out, "%sColumn:       %s\n", p, vak::field_text(f.column).c_str());
    std::fprintf(out, "%sSearchMethod: %s\n", p, search_method_name(f.method));
    // The inserted text is a blank or "NOT", so the two results are "Must Pass" and "MustNOTPass".
    std::fprintf(out, "%sTruth:        Must%sPass\n", p, f.truth ? " " : "NOT");
    // The two filter types exclude each other, and a type that is neither prints no FilterType
    // line. The details below it use the deeper indent in q.
    if (f.filter_type == VK_SHAPE_FILTER) {
      std::fprintf(out, "%sFilterType:   VK_SHAPE_FILTER\n", p);
      std::fprintf(out, "%sFilterShape:\n", q);
      // The shape is printed in full, points included, and its empty envelope is marked. A filter
      // with a null shape shows only the heading.
      if (f.shape != nullptr) VK_list_feature(out, &f.shape->shape, q, 1);
    } else if (f.filter_type == VK_ID_FILTER) {
      std::fprintf(out, "%sFilterType:   VK_ID_FILTER\n", p);
      std::fprintf(out, "%sFilterID:     %ld\n", q, static_cast<long>(f.fid));
      std::fprintf(out, "%sFilterTable:  %s\n", q, vak::field_text(f.id_table).c_str());
    }
    // This depends on the method alone, so the relation can follow either kind of filter.
    if (f.method == VK_FILTER_RELATION_METHOD) {
      std::fprintf(out, "%sCBM Object:   [", p);
      // The relation byte code is a text of at most 255 bytes.
      const size_t len = f.relation != nullptr ? strnlen(f.relation, kFilterRelationSize - 1) : 0;
      // The bytes are printed as decimal numbers, since they need not be printable text. The
      // conversion through unsigned char keeps a byte of 200 from appearing as -56 where char is
      // signed. A relation "AB" prints as [65,66].
      for (size_t k = 0; k < len; ++k)
        std::fprintf(out, k == 0 ? "%d" : ",%d", static_cast<int>(static_cast<unsigned char>(f.relation[k])));
      std::fputs("]\n", out);
    }
  }
}

// ---------------------------------------------------------------------------
// Exported names.
// ---------------------------------------------------------------------------

const char* VKS_get_col_type_str(int32_t type) { return column_type_name(type); }
// The name functions in this group hand out pointers to string constants, which stay valid for the
// whole run and must not be freed or written to. Some names carry padding blanks, so a caller
// comparing them needs the exact text.
const char* VKS_get_rowid_type_str(int32_t type) { return rowid_type_name(type); }
const char* VKS_get_interpolation_type_str(int32_t code) { return interpolation_name(code); }
// Expects the bare pixel type. A packed band-types word has to be divided by 65536 first, or it
// falls outside the range and gives "Unknown".
const char* VKS_get_pixel_type_str(int32_t code) { return pixel_type_name(code); }
const char* VKS_decode_entity(int32_t type) { return VK_dump_shape_type_name(type); }

// Writes into the caller's buffer and returns that same pointer, so the call can stand as an
// argument. A null buffer or a size of 0 is returned untouched.
char* VKS_decode_privileges(int32_t mask, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  // snprintf cuts the list to fit and ends it with a NUL. A buffer of 8 bytes receives "SELECT,"
  // from "SELECT, INSERT", so a cut can fall in the middle of the list.
  std::snprintf(buffer, size, "%s", privilege_names(mask).c_str());
  return buffer;
}

char* VKS_timestr(time_t t, char* buffer, size_t size, const char* format) {
  if (buffer == nullptr || size == 0) return buffer;
  // Emptied before anything can fail, so the caller finds a terminated string on the early return
  // below as well.
  buffer[0] = '\0';
  struct tm parts {};
  if (localtime_r(&t, &parts) == nullptr) return buffer;
  // strftime returns 0 when the result does not fit, and the buffer's contents are then undefined,
  // so it is emptied again. A time that is too long is therefore dropped whole, where
  // VKS_decode_privileges would cut it. A null format stands for "%c".
  if (std::strftime(buffer, size, format != nullptr ? format : "%c", &parts) == 0) buffer[0] = '\0';
  return buffer;
}
