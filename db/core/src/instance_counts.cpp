// Row counts, id bitmaps and highest ids of the system tables.

#include <cstring>
#include <string>

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/instance_counts.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "svrsys/bitmap.h"
#include "svrsys/status.h"
#include "system_table_rules.h"

using namespace dbcore::systab;

namespace {

// One count; the statement's values (if any) are bound as text.
int count_rows(db_connection* connection, const std::string& sql, const char* const* values, int value_count,
               int32_t* count) {
  // The count is zeroed before any database work, so past this check a caller sees 0 on every path
  // except a successful fetch; a null pointer is refused before the connection is touched.
  if (count == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  DB_instance_clear_xerr(connection);
  db_cli cli;
  db_cli_init(connection, &cli);
  int32_t value = 0;
  int r = db_cli_prepare(&cli, sql.c_str());
  // The bind call takes no position, so the order of the values must match the order of the ?
  // markers in the statement. The first failing step leaves r nonzero, and every later step is
  // then skipped.
  for (int i = 0; r == 0 && i < value_count; ++i)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 160, const_cast<char*>(values[i]), 0, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &value, sizeof value, nullptr);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  if (r == vak::VK_FINISHED) {
    db_cli_free(&cli);
    return DB_NO_DATA;
  }
  if (r != 0) {
    // The error is copied to the connection before the free, because the statement record that
    // holds it is about to be released.
    db_cli_error_to_instance(connection, &cli);
    db_cli_free(&cli);
    return vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  *count = value;
  return 0;
}

// The ids of one column as a bitmap of n bits.
int id_bitmap(db_connection* connection, const std::string& sql, int32_t n, int out_of_range,
              VKS_BITMAP** out) {
  // On success the caller owns the bitmap and must destroy it; on every failure past this check
  // *out stays null and the set built so far is destroyed here.
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  *out = nullptr;
  DB_instance_clear_xerr(connection);
  VKS_BITMAP* set = VKS_Bitmap_Create(n, 0);
  if (set == nullptr) return vak::VK_OUT_OF_SVMEM;
  constexpr int kBlock = 100;
  int32_t ids[kBlock] = {};
  SQLLEN indicators[kBlock] = {};
  db_cli cli;
  db_cli_init(connection, &cli);
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, ids, sizeof ids[0], indicators);
  // Rows arrive in blocks of up to 100, written straight into ids and indicators, so both arrays
  // must stay in place until the last fetch.
  if (r == 0) r = db_cli_execute_stmt(&cli, kBlock);
  while (r == 0) {
    r = db_cli_fetch(&cli);
    if (r != 0) break;
    // The last block may be short: 250 rows come as 100, 100 and 50. Entries beyond rows_fetched
    // still hold ids of the previous block and must not be read.
    for (SQLULEN i = 0; i < cli.rows_fetched && i < kBlock; ++i) {
      if (indicators[i] == SQL_NULL_DATA) continue;  // a row without an id holds no id
      // Ids start at 1 and bits at 0. With n = 64, id 64 sets bit 63, while 0 or 65 ends the whole
      // call with the caller's out_of_range code. A repeated id just sets its bit again.
      if (ids[i] < 1 || ids[i] > n) {
        db_cli_free(&cli);
        VKS_Bitmap_Destroy(set);
        return out_of_range;
      }
      VKS_Bitmap_Set(set, ids[i] - 1, 1);
    }
  }
  // The loop ends only with a nonzero r, and VK_FINISHED is the normal end, also for an empty
  // table. Any other value, including a failed prepare or execute that skipped the loop, is a
  // database error.
  if (r != vak::VK_FINISHED) {
    db_cli_error_to_instance(connection, &cli);
    db_cli_free(&cli);
    VKS_Bitmap_Destroy(set);
    return vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  db_commit_work(connection);
  *out = set;
  return 0;
}

int highest_id(db_connection* connection, const std::string& sql, int32_t* id) {
  if (id == nullptr) return vak::VK_INVALID_POINTER;
  *id = 0;
  DB_instance_clear_xerr(connection);
  bool none = false;
  int32_t value = 0;
  const int r = query_int(connection, sql, &value, &none, true);
  // MAX over an empty table gives NULL rather than a number, so id takes the value only if none
  // stayed false; otherwise it remains 0 while r is still returned.
  if (r == 0 && !none) *id = value;
  return r;
}

}  // namespace

int DB_instance_get_layer_count(db_connection* connection, int32_t* count) {
  return count_rows(connection, "SELECT count(*) FROM  " + qualified(db_layers_name, connection), nullptr, 0,
                    count);
}

int DB_instance_get_rascol_count(db_connection* connection, int32_t* count) {
  return count_rows(connection, "SELECT count(*) FROM " + qualified(db_raster_columns_name, connection),
                    nullptr, 0, count);
}

int DB_instance_get_state_count(db_connection* connection, int32_t* count) {
  return count_rows(connection, "SELECT count(*) FROM  " + qualified(db_states_name, connection), nullptr, 0,
                    count);
}

// An empty condition body counts the whole table. A body that is not a single statement is
// rejected before it joins the SQL text, and *count is then left untouched.
int DB_instance_get_metadata_count(db_connection* connection, const char* condition, int32_t* count) {
  std::string sql = "SELECT count(*) FROM " + qualified(db_metadata_name, connection);
  const std::string body = db_where_body(condition);
  if (!body.empty() && !db_is_single_statement(body)) return vak::VK_INVALID_SQL;
  if (!body.empty()) sql += " WHERE " + body;
  return count_rows(connection, sql, nullptr, 0, count);
}

// Rows are matched on the name and owner parsed from table; the database part is not used in the
// filter. The values array follows the order of the two markers, name first.
int DB_instance_get_metadata_count_by_table(db_connection* connection, const char* table, int32_t* count) {
  if (table == nullptr) return vak::VK_INVALID_POINTER;
  char database[32] = {}, owner[32] = {}, name[160] = {};
  DB_table_parse_name(connection, table, database, owner, name);
  // Name and owner are bound: they come from the caller.
  const char* values[] = {name, owner};
  return count_rows(connection,
                    "SELECT count(*) FROM " + qualified(db_metadata_name, connection) +
                        " WHERE object_name = ? AND object_owner = ? ",
                    values, 2, count);
}

// Here n is the highest layer id the caller accepts, and bit layer_id - 1 marks a layer in use.
int DB_instance_get_layer_number_bitmap(db_connection* connection, int32_t n, VKS_BITMAP** out) {
  return id_bitmap(connection, "SELECT layer_id from " + qualified(db_layers_name, connection), n,
                   vak::VK_INVALID_LAYER_NUMBER, out);
}

int DB_instance_get_rascol_number_bitmap(db_connection* connection, int32_t n, VKS_BITMAP** out) {
  return id_bitmap(connection, "SELECT rastercolumn_id FROM " + qualified(db_raster_columns_name, connection),
                   n, vak::VK_RASCOL_NUMBER_OUT_OF_RANGE, out);
}

int DB_instance_get_max_version_id(db_connection* connection, int32_t* id) {
  return highest_id(connection, "SELECT MAX(version_id) FROM  " + qualified(db_versions_name, connection),
                    id);
}

int DB_instance_get_max_metadata_id(db_connection* connection, int32_t* id) {
  return highest_id(connection, "SELECT MAX(record_id) FROM  " + qualified(db_metadata_name, connection), id);
}

int DB_instance_get_max_state_id(db_connection* connection, int32_t* id) {
  return highest_id(connection, "SELECT MAX(state_id) FROM  " + qualified(db_states_name, connection), id);
}

int DB_instance_get_max_locator_id(db_connection* connection, int32_t* id) {
  return highest_id(connection, "SELECT MAX(locator_id) FROM  " + qualified(db_locators_name, connection),
                    id);
}
