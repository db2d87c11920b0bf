// Recognising a stream's spatial, raster and row-id columns, the spatial
// type test of a column.
//
// The shape and raster tests compare names without regard to letter case,
// as the DBMS folds unquoted names; the row-id test compares the column part
// exactly as the client wrote it with the registered row-id column.
#include "dbcore/stream_columns.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "dbcore/rules.h"
#include "dbcore/stream.h"
#include "dbcore/types.h"
#include "internal.h"
#include "svrsys/status.h"

namespace {

struct ColumnName {
  char database[32] = {};
  char owner[32] = {};
  char table[160] = {};
  char column[32] = {};
  bool qualified() const { return table[0] != '\0'; }
};

ColumnName split(db_stream* stream, const char* name) {
  ColumnName n;
  db_split_column_name(stream->connection, name, stream->user, n.database, n.owner, n.table, n.column);
  return n;
}

// Whether a qualified name names the stream's layer table: table and owner
// equal, and the databases equal when both sides carry one. A bare name
// names no table and passes.
bool names_stream_table(const db_stream* stream, const ColumnName& n) {
  if (!n.qualified()) return true;
  if (!dbcore::equal_nocase(n.table, stream->table) || !dbcore::equal_nocase(n.owner, stream->owner))
    return false;
  return n.database[0] == '\0' || stream->database[0] == '\0' ||
         dbcore::equal_nocase(n.database, stream->database);
}

int is_named_column(db_stream* stream, const char* name, const char* wanted) {
  if (stream == nullptr || name == nullptr || wanted[0] == '\0') return 0;
  const ColumnName n = split(stream, name);
  return dbcore::equal_nocase(n.column, wanted) && names_stream_table(stream, n) ? 1 : 0;
}

}  // namespace

int db_stream_is_shape_column(db_stream* stream, const char* name) {
  return stream != nullptr ? is_named_column(stream, name, stream->spatial_column) : 0;
}

int db_stream_is_raster_column(db_stream* stream, const char* name) {
  return stream != nullptr ? is_named_column(stream, name, stream->raster_column) : 0;
}

int db_stream_is_rowid_column(db_stream* stream, const char* name, const REGISTRATION* registration) {
  if (stream == nullptr || stream->connection == nullptr || registration == nullptr || name == nullptr ||
      name[0] == '\0')
    return 0;
  // The column part as written: the split folds it, the comparison is exact.
  const char* written = db_strip_qualifier(name);
  if (registration->rowid_column[0] == '\0' || std::strcmp(written, registration->rowid_column) != 0)
    return 0;
  return names_stream_table(stream, split(stream, name)) ? 1 : 0;
}

int db_column_is_spatial_type(db_connection* connection, const char* name) {
  if (connection == nullptr || name == nullptr) return 0;
  char database[32] = {}, owner[32] = {}, table[160] = {}, column[32] = {};
  db_split_column_name(connection, name, connection->user, database, owner, table, column);
  // Schemas are the owners' names folded to lower case.
  for (char* p = owner; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  const bool with_table = table[0] != '\0';
  const bool with_owner = with_table && owner[0] != '\0';
  // pg_catalog, as the table describe asks it: the views' plan ran the
  // catalog's helpers over every column of the database.
  std::string sql = "SELECT " + std::string(dbcore::kSpatialColumnTypeFrom) + " AND a.attname = ?";
  if (with_table) sql += " AND c.relname = ?";
  if (with_owner) sql += " AND n.nspname = ?";
  db_cli cli;
  db_cli_init(connection, &cli);
  char type_name[129] = {};
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r == 0) r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 31, column, sizeof column, nullptr);
  if (r == 0 && with_table)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 159, table, sizeof table, nullptr);
  if (r == 0 && with_owner)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 31, owner, sizeof owner, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, type_name, sizeof type_name, nullptr);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  db_cli_free(&cli);
  if (r == vak::VK_FINISHED) return 0;  // no extended type: a built-in type
  if (r != 0) return vak::VK_DBMS_ERROR;
  return type_name[0] != '\0' && db_spatial_type_of_name(type_name) != 0 ? 1 : 0;
}
