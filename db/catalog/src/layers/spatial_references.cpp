// SPATIAL_REFERENCES: creation, change, deletion and reads of its rows.
#include "dbcatalog/spatial_references.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/record_text.h"
#include "geometry/coordref.h"
#include "support/catalog_routine_call.h"
#include "support/catalog_state.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// Table names cannot be bound as statement parameters, so callers splice the returned name into
// their SQL text. The name function is passed in as a pointer, which lets check_not_in_use run one
// query over two tables.
std::string system_table(void (*name_of)(db_connection*, char*), db_connection* connection) {
  char name[300] = {};
  name_of(connection, name);
  return name;
}

// -255 when no row has the srid; a failed count is returned as it is.
int check_exists(db_connection* connection, int32_t srid) {
  int32_t count = 0;
  // COUNT(*) gives a number even when no row matches, so the null flag is required by query_int
  // but never looked at.
  bool null = true;
  const int r = query_int(
      connection,
      "SELECT COUNT(*) FROM " + system_table(db_spatial_references_name, connection) + " WHERE SRID = ?",
      &srid, &count, &null);
  if (r != 0) return r;
  return count == 0 ? vak::VK_SPATIALREF_NOEXIST : 0;
}

// -256 while a layer or a raster column refers to the srid.
int check_not_in_use(db_connection* connection, int32_t srid) {
  // The tables are asked in turn and the first one with a reference ends the search; 0 is returned
  // only after both counted none.
  for (auto name_of : {db_layers_name, db_raster_columns_name}) {
    int32_t count = 0;
    bool null = true;
    const int r =
        query_int(connection, "SELECT COUNT(*) FROM " + system_table(name_of, connection) + " WHERE SRID = ?",
                  &srid, &count, &null);
    if (r != 0) return r;
    if (count > 0) return vak::VK_SPATIALREF_IN_USE;
  }
  return 0;
}

// The insert or alter routine with the record's twelve values.
int call_write_routine(db_connection* connection, const char* routine, const VK_SPATIALREF& record) {
  // The reference is used without a null check here: both callers refuse a record whose coordref
  // is null before they get this far.
  const FgCoordRef& ref = *record.coordref;
  // A null or empty description is stored as the word UNKNOWN; row_to_record turns that word back
  // into a null description, so the two must keep the same spelling.
  const char* srtext = ref.description != nullptr && ref.description[0] != '\0' ? ref.description : "UNKNOWN";
  // The record's fields may be filled to their last byte with no terminator. Each copy has one
  // zeroed byte more than its field, so the text always ends inside the buffer.
  char description[sizeof record.description + 1] = {};
  char authority[sizeof record.auth_name + 1] = {};
  std::memcpy(description, record.description, sizeof record.description);
  std::memcpy(authority, record.auth_name, sizeof record.auth_name);
  RoutineCall call(connection, routine);
  // The values are added in the order of the routine's parameters, so this sequence must not
  // change on its own. It differs from the column order of db_spatial_ref_read, where auth_srid
  // comes fourth rather than last.
  call.integer(&record.srid);
  call.real(&ref.falsex);
  call.real(&ref.falsey);
  call.real(&ref.xyunits);
  call.real(&ref.falsez);
  call.real(&ref.zunits);
  call.real(&ref.falsem);
  call.real(&ref.munits);
  call.text(srtext);
  call.text(description);
  call.text(authority);
  call.integer(&record.auth_srid);
  return call.run_status();
}

// One row (as the driver hands it over) into a zeroed record with a new
// reference. 0, -12 or a mapped geometry code.
struct Row {
  // The members are the buffers that the fetch fills; db_spatial_ref_read uses one Row for all
  // rows, so a row must be copied out before the next fetch.
  int32_t srid = 0;
  char description[264] = {};
  char auth_name[1028] = {};
  int32_t auth_srid = 0;
  // In the order of the SELECT: falsex, falsey, xyunits, falsez, zunits, falsem, munits.
  // set_origin receives the array as it stands.
  double values[7] = {};
  char srtext[8200] = {};
  // One indicator per selected column, by its position: 1 is description, 2 auth_name, 3
  // auth_srid, 4 to 10 the seven values and 11 srtext. A column added to the SELECT shifts the
  // numbers tested in row_to_record.
  SQLLEN ind[12] = {};
};

// The row into the record. 0, -12, or -51 (recorded) for a text longer
// than its field of the record, which is never cut.
int row_to_record(db_connection* connection, const Row& row, VK_SPATIALREF* out) {
  // Cleared before anything can fail, because the memory comes from realloc and the caller frees
  // the coordref of this record even when the conversion fails.
  std::memset(out, 0, sizeof *out);
  FgCoordRef* ref = nullptr;
  if (const int r = FgCoordRefCreate(&ref); r != 0) return VKS_map_shape_error_to_vak(r);
  // The record takes the reference at once, so every later return leaves it where free_records
  // finds it.
  out->coordref = ref;
  db_record_texts texts;
  if (row.ind[1] != SQL_NULL_DATA)
    texts.copy(out->description, row.description, "spatial_references.description");
  if (row.ind[2] != SQL_NULL_DATA) texts.copy(out->auth_name, row.auth_name, "spatial_references.auth_name");
  out->srid = row.srid;
  ref->srid = row.srid;
  out->auth_srid = row.ind[3] == SQL_NULL_DATA ? 0 : row.auth_srid;
  set_origin(ref, row.values);
  // A null text counts as empty, and trailing blanks are dropped before the comparison: "UNKNOWN
  // " becomes "UNKNOWN" and leaves the description null, as does a text of blanks alone.
  std::string text = row.ind[11] == SQL_NULL_DATA ? "" : row.srtext;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.empty() && text != "UNKNOWN") {
    ref->description = static_cast<char*>(std::calloc(FG_DESCRIPTION_BUFFER_SIZE, 1));
    if (ref->description == nullptr) return vak::VK_OUT_OF_SVMEM;
    texts.copy(ref->description, FG_DESCRIPTION_BUFFER_SIZE, text, "spatial_references.srtext");
    set_rounding(ref);
  }
  // The copies above do not stop the conversion; whether one of the texts was too long is asked
  // once, here.
  return texts.result(connection);
}

// The references go first, since they are reachable only through the array. A null array with a
// count of 0 is fine, as free ignores null.
void free_records(VK_SPATIALREF* records, int32_t count) {
  for (int32_t i = 0; i < count; ++i) FgCoordRefFree(records[i].coordref);
  std::free(records);
}

}  // namespace

// A positive srid reads that one row, anything else the whole table in srid order. No matching row
// is not an error: the answer is 0 with a null array and a count of 0. On success the caller owns
// the array and each record's coordref.
int db_spatial_ref_read(db_connection* connection, int32_t srid, VK_SPATIALREF** records, int32_t* count) {
  *records = nullptr;
  *count = 0;
  std::string sql =
      "SELECT  srid, description, auth_name, auth_srid, falsex, falsey, xyunits, falsez, zunits, falsem, "
      "munits, srtext FROM " +
      system_table(db_spatial_references_name, connection);
  // The same test, srid > 0, decides below whether a parameter is bound; the two must agree or the
  // statement has a marker without a value.
  sql += srid > 0 ? " WHERE srid = ?" : " ORDER BY srid";
  Statement statement(connection);
  Row row;
  // The entries follow the order of the SELECT list, and the count of 12 passed to define_columns
  // must match both.
  const DefinedColumn columns[] = {
      {SQL_C_SLONG, &row.srid, 0},
      {SQL_C_CHAR, row.description, sizeof row.description},
      {SQL_C_CHAR, row.auth_name, sizeof row.auth_name},
      {SQL_C_SLONG, &row.auth_srid, 0},
      {SQL_C_DOUBLE, &row.values[0], 0},
      {SQL_C_DOUBLE, &row.values[1], 0},
      {SQL_C_DOUBLE, &row.values[2], 0},
      {SQL_C_DOUBLE, &row.values[3], 0},
      {SQL_C_DOUBLE, &row.values[4], 0},
      {SQL_C_DOUBLE, &row.values[5], 0},
      {SQL_C_DOUBLE, &row.values[6], 0},
      {SQL_C_CHAR, row.srtext, sizeof row.srtext},
  };
  int r = db_cli_prepare(&statement, sql.c_str());
  // A missing table is handed back under its own status, so that callers can tell it from other
  // failures, which all become VK_DBMS_ERROR below.
  if (r == vak::VK_TABLE_NOEXIST) return r;
  if (r == 0 && srid > 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &srid, 0, nullptr);
  if (r == 0) r = define_columns(&statement, columns, 12, row.ind);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  VK_SPATIALREF* out = nullptr;
  int32_t n = 0;
  while (r == 0 && (r = db_cli_fetch(&statement)) == 0) {
    // The new address is held apart from out, because a failed realloc leaves the old block
    // allocated and free_records still needs it. With n at 2, room for three records is asked for.
    auto* grown = static_cast<VK_SPATIALREF*>(std::realloc(out, sizeof(VK_SPATIALREF) * (n + 1)));
    if (grown == nullptr) {
      free_records(out, n);
      return vak::VK_OUT_OF_SVMEM;
    }
    out = grown;
    const int converted = row_to_record(connection, row, &out[n]);
    // Counted before the status is tested, so that free_records also releases the reference of a
    // record that failed halfway.
    ++n;
    if (converted != 0) {
      free_records(out, n);
      return converted;
    }
  }
  // VK_FINISHED is the normal end of the loop. A failed prepare, bind or execute skips the loop
  // and arrives here as well.
  if (r != vak::VK_FINISHED) {
    db_cli_error_to_instance(connection, &statement);
    free_records(out, n);
    return vak::VK_DBMS_ERROR;
  }
  *records = out;
  *count = n;
  return 0;
}

// Searches, locks, searches again, then numbers and inserts. When the reference is already there,
// the answer is VK_SPATIALREF_EXISTS and record->srid holds the number of the existing row, which
// the caller can use.
int DB_spatial_ref_create(db_connection* connection, VK_SPATIALREF* record) {
  if (connection == nullptr || record == nullptr || record->coordref == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  int32_t srid = 0;
  int r = find_srid(connection, record->coordref, &srid);
  if (r == 0) {
    record->srid = srid;
    return vak::VK_SPATIALREF_EXISTS;
  }
  // 100 is find_srid's answer for no match; any other value except 0 is a failure and ends the
  // call before the lock is taken.
  if (r != 100) return r;
  // Under the lock, look again: another creator may have committed the
  // same reference while this one waited.
  if ((r = lock_spatial_references(connection)) != 0) {
    db_rollback_ddlsql(connection);
    return r;
  }
  r = find_srid(connection, record->coordref, &srid);
  if (r == 0) {
    db_commit_ddlsql(connection);
    record->srid = srid;
    return vak::VK_SPATIALREF_EXISTS;
  }
  // The number is chosen while the lock is held, in the same transaction as the insert that uses
  // it.
  if (r == 100) r = next_srid(connection, &srid);
  if (r == 0) {
    record->srid = srid;
    r = call_write_routine(connection, "insert_spatial_references", *record);
  }
  // A failed search, numbering or insert must not leave the caller with a number that has no row.
  if (r != 0) record->srid = 0;
  // The commit runs after a failure too, since it ends the transaction that holds the lock. The
  // earlier status wins over that of the commit.
  if (const int c = db_commit_ddlsql(connection); c != 0 && r == 0) return c;
  return r;
}

int DB_spatial_ref_alter(db_connection* connection, const VK_SPATIALREF* record) {
  if (connection == nullptr || record == nullptr || record->coordref == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  if (const int r = check_exists(connection, record->srid); r != 0) return r;
  if (const int r = check_not_in_use(connection, record->srid); r != 0) return r;
  if (const int r = lock_spatial_references(connection); r != 0) {
    db_rollback_ddlsql(connection);
    return r;
  }
  // The routine gets all twelve values, so the caller passes a complete record and not just the
  // changed fields.
  const int r = call_write_routine(connection, "alter_spatial_references", *record);
  if (const int c = db_commit_ddlsql(connection); c != 0 && r == 0) return c;
  return r;
}

int DB_spatial_ref_delete(db_connection* connection, int32_t srid) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  // Existence is checked first, so an unknown srid is reported as missing and not as free to
  // delete.
  if (const int r = check_exists(connection, srid); r != 0) return r;
  if (const int r = check_not_in_use(connection, srid); r != 0) return r;
  if (const int r = lock_spatial_references(connection); r != 0) {
    db_rollback_ddlsql(connection);
    return r;
  }
  RoutineCall call(connection, "delete_spatial_references");
  call.integer(&srid);
  int32_t answer = 0;
  // run reports whether the call itself worked, answer what the routine said; only a call that
  // worked has its answer turned into a status.
  int r = call.run(&answer);
  if (r == 0) r = call.status(answer);
  // The lock is not kept past the call, whatever its answer.
  if (const int c = db_commit_ddlsql(connection); c != 0 && r == 0) return c;
  return r;
}

int DB_spatial_ref_get_info(db_connection* connection, int32_t srid, VK_SPATIALREF* record) {
  if (connection == nullptr || record == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  VK_SPATIALREF* rows = nullptr;
  int32_t count = 0;
  // Zero or a negative number would make db_spatial_ref_read list the whole table, so it is turned
  // away here.
  if (srid <= 0) return vak::VK_SPATIALREF_NOEXIST;
  if (const int r = db_spatial_ref_read(connection, srid, &rows, &count); r != 0) return r;
  if (count == 0) {
    std::free(rows);
    return vak::VK_SPATIALREF_NOEXIST;
  }
  // The assignment below overwrites the pointer, so a reference the caller already holds is freed
  // first. The caller must therefore pass a coordref that is either null or valid, never
  // uninitialised.
  if (record->coordref != nullptr) FgCoordRefFree(record->coordref);
  *record = rows[0];
  // The struct copy left two records pointing to one reference. Clearing this one keeps
  // free_records from releasing what the caller now owns.
  rows[0].coordref = nullptr;
  free_records(rows, count);
  return 0;
}

int DB_spatial_ref_get_info_list(db_connection* connection, VK_SPATIALREF** records, int32_t* count) {
  if (connection == nullptr || records == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  // An srid of 0 selects the whole table; the caller frees the array and its references.
  return db_spatial_ref_read(connection, 0, records, count);
}
