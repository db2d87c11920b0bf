// Aggregates over a layer's business table. Names reach the SQL only as
// plain identifiers; nothing else from outside is spliced into it.
#include "layer_stats_query.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbcore/cli.h"
#include "dbcore/names.h"
#include "svrsys/regcache.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/writers.h"

namespace {

// Accepts 1 to 63 letters, digits and underscores, not starting with a digit: "shape_1" passes,
// while "1shape", "a.b" and names with quotes or blanks fail. The queries splice these names in
// unquoted, so a looser rule here would let other SQL text through.
bool plain_identifier(const char* name) {
  if (name == nullptr || name[0] == '\0' || std::isdigit(static_cast<unsigned char>(name[0])) != 0)
    return false;
  // The cast to unsigned char is needed because the character tests are undefined for negative
  // values, which a plain char can hold for bytes above 127.
  for (const char* p = name; *p != '\0'; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p)) == 0 && *p != '_') return false;
  }
  return std::strlen(name) < 64;
}

// Ties the statement to a scope, so each early return in the queries frees it. Copying is deleted
// because two copies would free the same statement.
struct Query {
  db_cli cli;
  server_handle* h;
  explicit Query(server_handle* handle) : h(handle) { db_cli_init(handle->db, &cli); }
  ~Query() { db_cli_free(&cli); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  // Keeps the driver's message for GetConnectionError.
  int fail() {
    // The whole record is reset first, so no text from an earlier error stays beside the new code.
    // The message is read from the statement, so this must be called while the Query still exists.
    h->xerr = db_xerr{};
    h->xerr.code = vak::VK_DBMS_ERROR;
    h->xerr.native = cli.native;
    std::snprintf(h->xerr.message, sizeof h->xerr.message, "%s", cli.message);
    return vak::VK_DBMS_ERROR;
  }
};

// Cuts to N - 1 bytes before folding. Unlike the catalogue writers' copy, it does not accept a
// null text.
template <size_t N>
void copy_folded(server_handle* h, char (&out)[N], const char* text) {
  const size_t n = strnlen(text, N - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
  operation_fold_name(h, out, static_cast<int>(N));
}

}  // namespace

// Splits the layer's names into database, owner and table, then searches with database and table
// folded and the owner as it stands.
int layer_table_registration(server_handle* h, const LAYER& layer, REGISTRATION* out) {
  char database[32] = "", owner[32] = "", table[160] = "";
  if (layer.database_name[0] == '\0' || std::strchr(layer.table_name, '.') != nullptr) {
    DB_table_parse_name(h->db, layer.table_name, database, owner, table);
    // For a bare name the layer's own owner wins over the parsed one: table "roads" with owner
    // "gis" is searched under "gis". A dotted name such as "gis.roads" keeps the owner parsed from
    // it.
    if (layer.table_owner[0] != '\0' && std::strchr(layer.table_name, '.') == nullptr)
      std::snprintf(owner, sizeof owner, "%s", layer.table_owner);
  } else {
    std::snprintf(database, sizeof database, "%s", layer.database_name);
    std::snprintf(owner, sizeof owner, "%s", layer.table_owner);
    std::snprintf(table, sizeof table, "%s", layer.table_name);
  }
  char d[32], t[160];
  copy_folded(h, d, database);
  copy_folded(h, t, table);
  return SM_registration_find(h->shm, d, owner, t, out);
}

// Both outputs are the caller's buffers and no sizes are passed; the callers here provide 256
// bytes for the table and 32 for the column.
int layer_fid_source(server_handle* h, const LAYER& layer, char* table, char* rowid_column) {
  rowid_column[0] = '\0';
  if (db_layer_table_name(&layer, table) != 0) return vak::VK_INVALID_IDENTIFIER;
  REGISTRATION r{};
  // A table with no registration, a failed lookup or a registration without a row-id column is not
  // an error: the column stays empty and the caller works without feature ids.
  if (layer_table_registration(h, layer, &r) != 0 || (r.object_flags & VK_REG_ROWID_COLUMN) == 0) return 0;
  if (!plain_identifier(r.rowid_column)) return vak::VK_INVALID_IDENTIFIER;
  std::strcpy(rowid_column, r.rowid_column);
  return 0;
}

// Gives 0 and a highest id of 0 when the table has no row-id column; no query is run then.
int layer_max_fid_query(server_handle* h, const LAYER& layer, int32_t* highest) {
  *highest = 0;
  char table[256] = "", rowid[32] = "";
  int rc = layer_fid_source(h, layer, table, rowid);
  if (rc != 0 || rowid[0] == '\0') return rc;
  // MAX over an empty table is NULL, and COALESCE turns it into 0, so the fetch has a number to
  // deliver.
  const std::string sql = std::string("SELECT COALESCE(MAX(") + rowid + "), 0) FROM " + table;
  Query q(h);
  int32_t value = 0;
  // The steps stop at the first failure. The value lands in a local and reaches the caller only
  // after the fetch has worked, so *highest stays 0 on an error.
  if (db_cli_prepare(&q.cli, sql.c_str()) != 0 ||
      db_cli_define_by_pos(&q.cli, SQL_C_SLONG, &value, 0, nullptr) != 0 ||
      db_cli_execute_stmt(&q.cli, 1) != 0 || db_cli_fetch(&q.cli) != 0)
    return q.fail();
  *highest = value;
  return 0;
}

// Gathers all figures in one statement, so the table is read by a single query and the figures
// belong to the same set of rows.
int layer_stats_query(server_handle* h, const LAYER& layer, LAYER_STATS* out) {
  std::memset(out, 0, sizeof *out);
  out->layer_id = layer.layer_id;
  char table[256] = "", rowid[32] = "";
  int rc = layer_fid_source(h, layer, table, rowid);
  if (rc != 0) return rc;
  if (!plain_identifier(layer.spatial_column)) return vak::VK_INVALID_IDENTIFIER;
  const std::string s = layer.spatial_column;
  // Without a row-id column a typed NULL takes its place. The minimum and maximum then come out as
  // 0, and the select list keeps its length, so the later columns do not shift against their
  // variables.
  const std::string fid = rowid[0] != '\0' ? std::string(rowid) : std::string("NULL::integer");
  // One conditional count per geometry type. A shape of a type not asked for here appears only in
  // the total count.
  auto kind = [&](const char* type) {
    return "count(*) FILTER (WHERE GeometryType(" + s + ") = '" + type + "')";
  };
  // Areas are taken from two-dimensional shapes only, and lengths from one-dimensional ones. With
  // polygons of area 4 and 9 and one point, the minimum is 4 and the mean 6.5; without the filter
  // the point's zero area would give 0 and about 4.33.
  const std::string area = "ST_Dimension(" + s + ") = 2", line = "ST_Dimension(" + s + ") = 1";
  // The order of this list is a contract with the bindings below: 8 counts, 4 extent values, 4 id
  // and point ranges and 7 measures, 23 columns in all. A column added or moved here needs the
  // same change there.
  const std::string sql =
      "SELECT count(*) FILTER (WHERE " + s + " IS NULL OR ST_IsEmpty(" + s + ")), " + kind("POINT") + ", " +
      kind("MULTIPOINT") + ", " + kind("LINESTRING") + ", " + kind("MULTILINESTRING") + ", " +
      kind("POLYGON") + ", " + kind("MULTIPOLYGON") + ", count(*), " +
      // extent
      "COALESCE(min(ST_XMin(" + s + ")), 0), COALESCE(min(ST_YMin(" + s + ")), 0), COALESCE(max(ST_XMax(" +
      s + ")), 0), COALESCE(max(ST_YMax(" + s + ")), 0), " +
      // feature ids and points
      "COALESCE(min(" + fid + "), 0), COALESCE(max(" + fid + "), 0), COALESCE(min(ST_NPoints(" + s +
      ")), 0), COALESCE(max(ST_NPoints(" + s + ")), 0), " +
      // areas and lengths
      "COALESCE(min(ST_Area(" + s + ")) FILTER (WHERE " + area + "), 0), COALESCE(max(ST_Area(" + s +
      ")) FILTER (WHERE " + area + "), 0), COALESCE(min(ST_Length(" + s + ")) FILTER (WHERE " + line +
      "), 0), COALESCE(max(ST_Length(" + s + ")) FILTER (WHERE " + line + "), 0), " +
      "COALESCE(avg(ST_NPoints(" + s + ")), 0), COALESCE(avg(ST_Area(" + s + ")) FILTER (WHERE " + area +
      "), 0), COALESCE(avg(ST_Length(" + s + ")) FILTER (WHERE " + line + "), 0) FROM " + table;
  Query q(h);
  if (db_cli_prepare(&q.cli, sql.c_str()) != 0) return q.fail();
  int32_t* longs[] = {&out->nil_count,       &out->point_count, &out->multipoint_count, &out->line_count,
                      &out->multiline_count, &out->area_count,  &out->multiarea_count,  &out->total_count};
  // Once a binding fails, the remaining ones are skipped and rc carries the failure down to the
  // test before the execute.
  for (int32_t* v : longs) rc = rc != 0 ? rc : db_cli_define_by_pos(&q.cli, SQL_C_SLONG, v, 0, nullptr);
  double* extent[] = {&out->extent.minx, &out->extent.miny, &out->extent.maxx, &out->extent.maxy};
  for (double* v : extent) rc = rc != 0 ? rc : db_cli_define_by_pos(&q.cli, SQL_C_DOUBLE, v, 0, nullptr);
  int32_t* ranges[] = {&out->min_fid, &out->max_fid, &out->min_points, &out->max_points};
  for (int32_t* v : ranges) rc = rc != 0 ? rc : db_cli_define_by_pos(&q.cli, SQL_C_SLONG, v, 0, nullptr);
  double* measures[] = {&out->min_area,    &out->max_area,  &out->min_length, &out->max_length,
                        &out->mean_points, &out->mean_area, &out->mean_length};
  for (double* v : measures) rc = rc != 0 ? rc : db_cli_define_by_pos(&q.cli, SQL_C_DOUBLE, v, 0, nullptr);
  // Aggregates without GROUP BY return one row even for an empty table, so a failed fetch is a
  // real error; an empty table gives zeros throughout.
  if (rc != 0 || db_cli_execute_stmt(&q.cli, 1) != 0 || db_cli_fetch(&q.cli) != 0) return q.fail();
  return 0;
}
