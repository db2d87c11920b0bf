// The raster column among a query's requested columns: the first requested
// column that names the raster column of a queried table (registered with a
// raster column), checked for the privilege the operation needs.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/records.h"
#include "dbcatalog/raster_columns.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/stream.h"
#include "dbcore/table_text.h"
#include "query_parts.h"
#include "stream_data.h"
#include "svrsys/status.h"

namespace {

// Whether a requested column names the raster column: its column part is
// the raster column or "*", and the table (and owner, when written) are the
// raster column's.
bool names_raster_column(db_stream* stream, const char* requested, const RASTERCOLUMN& rc) {
  char database[32] = {}, owner[32] = {}, table[160] = {}, column[32] = {};
  db_split_column_name(stream->connection, requested, stream->user, database, owner, table, column);
  if (strcasecmp(column, rc.raster_column) != 0 && std::strcmp(column, "*") != 0) return false;
  if (table[0] == '\0') return true;
  if (strcasecmp(table, rc.table_name) != 0) return false;
  if (owner[0] != '\0' && strcasecmp(owner, rc.table_owner) != 0) return false;
  return true;
}

}  // namespace

int db_stream_find_raster_column(db_stream* stream, int column_count, char* const* columns, int table_count,
                                 char* const* tables, int32_t privilege,
                                 const db_registration_lookup* registrations) {
  db_stream_data* d = db_data(stream);
  stream->raster_column[0] = '\0';
  stream->rastercolumn_id = 0;
  d->raster_table.clear();
  d->raster_owner.clear();
  d->raster_position = -1;
  for (int t = 0; t < table_count; ++t) {
    // The table's name without its alias.
    db_table_text text;
    db_parse_table_text(tables[t] != nullptr ? tables[t] : "", &text);
    char database[32] = {}, owner[32] = {}, table[160] = {};
    db_split_table_name(stream->connection, text.name.c_str(), stream->user, database, owner, table);
    const db_registration_lookup found = registrations != nullptr
                                             ? registrations[t]
                                             : db_lookup_registration(stream->connection, owner, table);
    if (found.status != 0) continue;
    if ((found.record.object_flags & VK_REG_HAS_RASTER) == 0) continue;
    RASTERCOLUMN rc{};
    const int r = DB_rastercolumn_get_info_by_name(stream->connection, stream, text.name.c_str(), nullptr,
                                                   stream->user, &rc);
    if (r == vak::VK_RASCOL_NOEXIST) continue;
    if (r != 0) return r;
    for (int c = 0; c < column_count; ++c) {
      const std::string column = db_column_without_alias(columns[c], table_count, tables);
      if (!names_raster_column(stream, column.c_str(), rc)) continue;
      if (stream->rastercolumn_id != 0 && stream->rastercolumn_id != rc.rastercolumn_id)
        return vak::VK_MULTIPLE_RASTER_COLUMNS;
      if (const int a = db_rastercolumn_check_access(stream->connection, stream->user, &rc); a != 0) return a;
      if ((rc.privileges & privilege) == 0)
        return db_refuse_right(
            stream->connection, stream, privilege == 2 ? "the SELECT right" : "the rights a write needs",
            std::string("raster column ") + rc.table_owner + "." + rc.table_name + "." + rc.raster_column);
      std::snprintf(stream->raster_column, sizeof stream->raster_column, "%s", rc.raster_column);
      stream->rastercolumn_id = rc.rastercolumn_id;
      d->raster_table = rc.table_name;
      d->raster_owner = rc.table_owner;
      d->raster_position = c;
      break;
    }
  }
  return 0;
}
