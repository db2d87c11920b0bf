// Record dumps. Each printer writes its lines in a fixed order; the formats
// are the trace file's format and stay exactly as they are.
#include "protocol/record_dump.h"

#include <cstring>
#include <ctime>

#include "protocol/varlong.h"

namespace {

const char* pfx(const char* prefix) { return prefix != nullptr ? prefix : ""; }

const char* yes_no(bool b) { return b ? "Yes" : "No"; }

// Texts in fixed slots may fill the slot without a terminator.
template <size_t N>
std::string slot(const char (&s)[N]) {
  return std::string(s, strnlen(s, N));
}

// Pixel type p = bit depth * 8 + 1 (signed) + 2 (real).
const char* pixel_type_name(int32_t p) {
  if (p < 8 || p >= 520) return "Unknown";
  const bool is_signed = (p & 1) != 0;
  const bool real = (p & 2) != 0;
  switch (p / 8) {
    case 1: return "1BIT";
    case 4: return "4BIT";
    case 8: return is_signed ? "8BIT_S" : "8BIT_U";
    case 16: return is_signed ? "16BIT_S" : "16BIT_U";
    case 32: return is_signed ? "32BIT_S" : real ? "32BIT_REAL" : "32BIT_U";
    case 64: return real ? "64BIT_REAL" : "64BIT";
    default: return "Unknown";
  }
}

const char* compression_name(int32_t c) {
  switch (c) {
    case 0: return "None";
    case 1: return "LZ77";
    case 2: return "JPEG";
    default: return "Unknown";
  }
}

const char* interpolation_name(int32_t i) {
  switch (i) {
    case 0: return "NONE";
    case 1: return "NEAREST";
    case 2: return "BILINEAR";
    case 3: return "BICUBIC";
    default: return "UNKNOWN";
  }
}

const char* column_type_name(int32_t t) {
  static const char* const kNames[32] = {
      "UNKNOWN", "VK_SMALLINT", "VK_INTEGER", "VK_FLOAT", "VK_DOUBLE", "VK_STRING", "VK_BLOB", "VK_DATE",
      "VK_SHAPE", "VK_RASTER", "", "", "", "", "", "", "", "", "", "",
      "VK_POINT", "VK_CURVE", "VK_LINESTRING", "VK_SURFACE", "VK_POLYGON", "VK_GEOMETRYCOLLECTION",
      "VK_MULTISURFACE", "VK_MULTICURVE", "VK_MULTIPOINT", "VK_MULTILINESTRING", "VK_MULTIPOLYGON",
      "VK_GEOMETRY"};
  return t >= 0 && t < 32 ? kNames[t] : "UNKNOWN";
}

const char* rowid_type_name(int32_t t) {
  switch (t) {
    case 0: return "    ";
    case 1: return "VAK ";
    case 2: return "USER";
    case 3: return "    ";
    default: return " ?  ";
  }
}

const char* application_name(int32_t a) {
  switch (a) {
    case 1: return "User";
    case 999: return "QuzVAK Internal";
    case 1001: return "FeatureStore";
    default: return "Other";
  }
}

}  // namespace

std::string VK_dump_indent(const char* prefix, int extra) {
  int width = extra;
  for (const char* p = pfx(prefix); *p != '\0'; ++p) width += *p == '\t' ? 8 : 1;
  return width > 0 ? std::string(static_cast<size_t>(width), ' ') : std::string();
}

std::string VK_dump_quoted(const char* text) {
  if (text == nullptr) return "<null>";
  constexpr size_t kMax = 1024;
  const size_t n = strnlen(text, kMax + 1);
  std::string q = "\"";
  if (n > kMax) {
    q.append(text, kMax);
    q += "...";
  } else {
    q.append(text, n);
  }
  q += '"';
  return q;
}

std::string VK_dump_time(int32_t seconds) {
  const time_t t = seconds;
  struct tm tmv {};
  char buf[64] = "";
  if (localtime_r(&t, &tmv) != nullptr) std::strftime(buf, sizeof buf, "%c", &tmv);
  return buf;
}

void VK_list_envelope(FILE* out, const VK_ENVELOPE* env, const char* prefix, int empty_flag) {
  if (out == nullptr || env == nullptr) return;
  const char* p = pfx(prefix);
  if (empty_flag && (env->minx > env->maxx || env->miny > env->maxy)) {
    std::fprintf(out, "%s<EMPTY>\n", p);
    return;
  }
  std::fprintf(out, "%sMinX:%16.5lf, MaxX:%16.5lf\n", p, env->minx, env->maxx);
  std::fprintf(out, "%sMinY:%16.5lf, MaxY:%16.5lf\n", p, env->miny, env->maxy);
}

void VK_list_range(FILE* out, const char* axis, double min, double max, const char* prefix) {
  if (out == nullptr || axis == nullptr) return;
  std::fprintf(out, "%sMin%s:%16.5lf, Max%s:%16.5lf\n", pfx(prefix), axis, min, axis, max);
}

void VK_list_buffer(FILE* out, const unsigned char* bytes, int32_t length, int32_t max_shown, const char* prefix) {
  if (out == nullptr) return;
  const char* p = pfx(prefix);
  int32_t n = length < max_shown ? length : max_shown;
  if (n < 0) n = 0;
  std::fprintf(out, "%sBufferInfo:\t[%ld/%ld]\n", p, static_cast<long>(n), static_cast<long>(length));
  if (bytes == nullptr) {
    std::fprintf(out, "%sBufferInHex:\t<null>\n", p);
    return;
  }
  std::fprintf(out, "%sBufferInHex:\t\"", p);
  for (int32_t i = 0; i < n; ++i) std::fprintf(out, "%2.2X", bytes[i]);
  if (n < length) std::fputs("...", out);
  std::fputs("\"\n", out);
}

void VK_list_release(FILE* out, const RELEASE* rel, const char* prefix) {
  if (out == nullptr || rel == nullptr) return;
  const char* p = pfx(prefix);
  std::fprintf(out, "%sRelease_Ver:  %d.%d.%d\t%d\n", p, rel->major, rel->minor, rel->fix_level,
               rel->release_number);
  std::fprintf(out, "%sDescription:  %s\n", p, VK_dump_quoted(slot(rel->description).c_str()).c_str());
}

void VK_list_column_defs(FILE* out, const COLUMN_DEF* cols, int16_t count, const char* prefix) {
  if (out == nullptr || cols == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  static const char kRule[] = "-------------------------------- ----------- ----- ---- -------- -----";
  std::fprintf(out, "%s%s\n", p, "Name                                 Type    Width nDec  NULL?   RowID");
  std::fprintf(out, "%s%s\n", p, kRule);
  for (int i = 0; i < count; ++i) {
    const COLUMN_DEF& c = cols[i];
    std::fprintf(out, "%s%-32s %-11s%6ld%4d  %8s  %s\n", p, slot(c.name).c_str(), column_type_name(c.type),
                 static_cast<long>(c.size), c.decimal_digits, c.nulls_allowed ? "NULL" : "NOT NULL",
                 rowid_type_name(c.rowid_type));
  }
  std::fprintf(out, "%s%s\n", p, kRule);
}

void VK_list_sql_construct(FILE* out, const VK_SQL_CONSTRUCT* sc, const char* prefix) {
  if (out == nullptr || sc == nullptr) return;
  const char* p = pfx(prefix);
  std::fprintf(out, "%sSQL_Construct: [%d]\n", p, sc->num_tables);
  std::fprintf(out, "%sTables:        ", p);
  for (int32_t i = 0; sc->tables != nullptr && i < sc->num_tables; ++i) {
    const char* t = sc->tables[i] != nullptr ? sc->tables[i] : "";
    std::fprintf(out, i == 0 ? "%s" : ", %s", t);
  }
  std::fputs("\n", out);
  std::fprintf(out, "%sWhereClause:   %s\n", p, VK_dump_quoted(sc->where_clause).c_str());
}

void VK_list_raster(FILE* out, const RASTER* r, const char* prefix) {
  if (out == nullptr || r == nullptr) return;
  const char* p = pfx(prefix);
  std::fprintf(out, "%sRaster ID:        %d\n", p, r->raster_id);
  std::fprintf(out, "%sRasterColumn ID:  %d\n", p, r->rastercolumn_id);
  std::fprintf(out, "%sDescription:      %s\n", p, VK_dump_quoted(slot(r->description).c_str()).c_str());
  std::fputs("\n", out);
}

void VK_list_raster_constraint(FILE* out, const RASCONSTRAINT* c, const char* prefix) {
  if (out == nullptr || c == nullptr) return;
  const char* p = pfx(prefix);
  std::fprintf(out, "%sLevel of Detail:  %d\n", p, c->level);
  std::fprintf(out, "%sNumber of Bands:  %d\n", p, c->band_count);
  for (int32_t i = 0; c->band_numbers != nullptr && i < c->band_count; ++i)
    std::fprintf(out, i == 0 ? "%sBand Number:      %d\n" : "%s                  %d\n", p, c->band_numbers[i]);
  std::fprintf(out, "%sMin Column:       %d\n", p, c->min_column);
  std::fprintf(out, "%sMin Row:          %d\n", p, c->min_row);
  std::fprintf(out, "%sMax Column:       %d\n", p, c->max_column);
  std::fprintf(out, "%sMax Row:          %d\n", p, c->max_row);
  std::fputs("\n", out);
}

void VK_list_raster_band_flags(FILE* out, int32_t flags, int hex, const char* prefix) {
  if (out == nullptr) return;
  const char* p = pfx(prefix);
  if (hex)
    std::fprintf(out, "%sBand Flags (Hex):     %8.8Xx\n", p, static_cast<unsigned>(flags));
  else
    std::fprintf(out, "%sBand Flags:\n", p);
  std::fprintf(out, "%s Max Level:           %d\n", p, flags / 65536);
  std::fprintf(out, "%s Skip Level One:      %s\n", p, yes_no((flags & 0x4000) != 0));
  std::fprintf(out, "%s Interpolation:       %s\n", p, interpolation_name(flags & 7));
}

void VK_list_raster_band_types(FILE* out, int32_t types, int hex, const char* prefix) {
  if (out == nullptr) return;
  const char* p = pfx(prefix);
  if (hex)
    std::fprintf(out, "%sBand Types (Hex):     %8.8Xx\n", p, static_cast<unsigned>(types));
  else
    std::fprintf(out, "%sBand Types:\n", p);
  std::fprintf(out, "%s Pixel Type:          %s \n", p, pixel_type_name(types / 65536));
  std::fprintf(out, "%s Compression Type:    %s\n", p, compression_name((types >> 10) & 0x3F));
}

void VK_list_state_list(FILE* out, const STATE* states, int32_t count, const char* prefix) {
  if (out == nullptr || states == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const STATE& s = states[i];
    std::fprintf(out, "%sState ID:       %d\n", p, s.state_id);
    std::fprintf(out, "%sOwner:          %s\n", p, slot(s.owner).c_str());
    std::fprintf(out, "%sStatus:         %s\n", p, s.closing_time != 0 ? "Closed" : "Open");
    std::fprintf(out, "%sCreationTime:   %s\n", p, VK_dump_time(s.creation_time).c_str());
    if (s.closing_time != 0) std::fprintf(out, "%sClosingTime:    %s\n", p, VK_dump_time(s.closing_time).c_str());
    std::fprintf(out, "%sLineage Name:   %d\n", p, s.lineage_name);
    std::fprintf(out, "%sLineageLength:  %d\n", p, s.lineage_length);
    if (s.lineage == nullptr) {
      std::fprintf(out, "%sLineage:        <null>\n", p);
      continue;
    }
    // The buffer starts with its byte count; the ids are read only inside it.
    std::fprintf(out, "%sLineage:        ", p);
    int32_t bytes = 0;
    const unsigned char* q = VKS_decode_varLONG(s.lineage, &bytes);
    if (q != nullptr && bytes > 0) {
      const unsigned char* end = q + bytes;
      for (int32_t k = 0; k < s.lineage_length; ++k) {
        int32_t id = 0;
        q = VKS_decode_varLONG_bounded(q, end, &id);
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
    std::fprintf(out, "%sUser Name:  %s\n", p, slot(locks[i].user).c_str());
    std::fprintf(out, "%sLock Type:  %ld\n", p, static_cast<long>(locks[i].lock_mode));
  }
}

void VK_list_version_locks(FILE* out, const VK_VERSION_LOCK* locks, int32_t count, const char* prefix) {
  if (out == nullptr || locks == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    std::fprintf(out, "%sUser Name:  %s\n", p, slot(locks[i].user).c_str());
    std::fprintf(out, "%sLock Mode:  %ld\n", p, static_cast<long>(locks[i].lock_mode));
  }
}

void VK_list_object_locks(FILE* out, const VK_OBJECT_LOCK* locks, int32_t count, const char* prefix) {
  if (out == nullptr || locks == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const VK_OBJECT_LOCK& l = locks[i];
    std::fprintf(out, "%sServer pid:    %ld\n", p, static_cast<long>(l.pid));
    std::fprintf(out, "%sOwner:         %s\n", p, slot(l.owner).c_str());
    std::fprintf(out, "%sObject Id:     %ld\n", p, static_cast<long>(l.object_id));
    std::fprintf(out, "%sObject Type:   %ld\n", p, static_cast<long>(l.object_type));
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
  VK_list_envelope(out, &st->extent, VK_dump_indent(prefix).c_str(), empty_flag);
}

void VK_list_layer_locks(FILE* out, const VK_LAYER_LOCKS* locks, int32_t count, const char* prefix, int empty_flag) {
  if (out == nullptr || locks == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  const std::string indent = VK_dump_indent(prefix);
  for (int32_t i = 0; i < count; ++i) {
    std::fprintf(out, "%sUser Name:  %s\n", p, slot(locks[i].user).c_str());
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
    const char* access = (v.access & 1) ? "Public" : (v.access & 2) ? "Protected" : "Private";
    std::fprintf(out, "%sName:           %s\n", p, slot(v.name).c_str());
    std::fprintf(out, "%sOwner:          %s\n", p, slot(v.owner).c_str());
    std::fprintf(out, "%sVersion ID:     %d\n", p, v.version_id);
    std::fprintf(out, "%sStatus:         %s\n", p, access);
    std::fprintf(out, "%sState ID:       %d\n", p, v.state_id);
    std::fprintf(out, "%sDescription:    %s\n", p, slot(v.description).c_str());
    std::fprintf(out, "%sParent Name:    %s\n", p, slot(v.parent_name).c_str());
    std::fprintf(out, "%sParent Owner:   %s\n", p, slot(v.parent_owner).c_str());
    std::fprintf(out, "%sParent Version ID:%d\n", p, v.parent_id);
    std::fprintf(out, "%sCreation Time:  %s\n", p, VK_dump_time(v.creation_time).c_str());
  }
}

void VK_list_logfiles(FILE* out, const LOGFILE* logs, int32_t count, const char* prefix) {
  if (out == nullptr || logs == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const LOGFILE& l = logs[i];
    std::fprintf(out, "%sLogfile name:          %s\n", p, slot(l.name).c_str());
    std::fprintf(out, "%sLogfile ID:            %ld\n", p, static_cast<long>(l.logfile_id));
    std::fprintf(out, "%sTableOrLayer:          %s\n", p, (l.flags & 4) ? "LAYER" : "TABLE");
    std::fprintf(out, "%sTable Name:            %s\n", p, slot(l.target_table).c_str());
    std::fprintf(out, "%sSpatial Column:        %s\n", p, slot(l.spatial_column).c_str());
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
    VK_list_raster_band_types(out, b.band_types, 1, p);
    VK_list_raster_band_flags(out, b.band_flags, 1, p);
    std::fprintf(out, "%sEnvelope:\n", p);
    VK_list_envelope(out, &b.extent, indent.c_str(), 1);
  }
}

void VK_list_metadata(FILE* out, const METADATA* records, int32_t count, const char* prefix) {
  if (out == nullptr || records == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int32_t i = 0; i < count; ++i) {
    const METADATA& m = records[i];
    if (i > 0) std::fputs("\n", out);
    std::fprintf(out, "%sRecord ID:        %d\n", p, m.record_id);
    std::fprintf(out, "%sObjectName:       %s\n", p, VK_dump_quoted(slot(m.object_name).c_str()).c_str());
    std::fprintf(out, "%sObjectOwner:      %s\n", p, VK_dump_quoted(slot(m.object_owner).c_str()).c_str());
    std::fprintf(out, "%sObjectType:       %d\n", p, m.object_type);
    std::fprintf(out, "%sClassName:        %s\n", p, VK_dump_quoted(slot(m.class_name).c_str()).c_str());
    std::fprintf(out, "%sProperty:         %s\n", p, VK_dump_quoted(slot(m.property).c_str()).c_str());
    std::fprintf(out, "%sValue:            %s\n", p, VK_dump_quoted(slot(m.property_value).c_str()).c_str());
    std::fprintf(out, "%sDescription:      %s\n", p, VK_dump_quoted(slot(m.description).c_str()).c_str());
    std::fprintf(out, "%sDate modified:    %s\n", p, VK_dump_time(m.creation_date).c_str());
  }
}

void VK_list_index_defs(FILE* out, const INDEX_DEF* indexes, int16_t count, const char* prefix) {
  if (out == nullptr || indexes == nullptr || count <= 0) return;
  const char* p = pfx(prefix);
  for (int i = 0; i < count; ++i) {
    const INDEX_DEF& x = indexes[i];
    std::fprintf(out, "%sINDEX :%s\n", p, slot(x.name).c_str());
    // An index without columns prints empty column and flag lists.
    std::fprintf(out, "%s%sColumns : ", p, p);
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
    const char* type = l.type == 0 ? "VK_LOCATOR_TEMPLATE"
                       : l.type == 1 ? "VK_LOCATOR_VALIDATED"
                       : l.type == 2 ? "VK_LOCATOR_DEFINED"
                                     : "";
    std::fprintf(out, "%sLocator ID:        %d\n", p, l.locator_id);
    std::fprintf(out, "%sName:              %s\n", p, VK_dump_quoted(slot(l.name).c_str()).c_str());
    std::fprintf(out, "%sOwner:             %s\n", p, VK_dump_quoted(slot(l.owner).c_str()).c_str());
    std::fprintf(out, "%sCategory           %s\n", p, VK_dump_quoted(slot(l.category).c_str()).c_str());
    std::fprintf(out, "%stype:              %s\n", p, type);
    std::fprintf(out, "%sDescription:       %s\n", p, VK_dump_quoted(slot(l.description).c_str()).c_str());
    std::fprintf(out, "%snum_properties:    %d\n", p, l.property_count);
    std::fputs("\n", out);
    for (int32_t k = 0; k < l.property_count; ++k) {
      const char* name = l.property_names != nullptr ? l.property_names[k] : nullptr;
      const char* value = l.property_values != nullptr ? l.property_values[k] : nullptr;
      std::fprintf(out, "%sProperties:        %s\n", p, VK_dump_quoted(name).c_str());
      std::fprintf(out, "%sValues:            %s\n", p, VK_dump_quoted(value).c_str());
      std::fputs("\n", out);
    }
  }
}
