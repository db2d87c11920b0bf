// Band auxiliary objects: bitmap mask, statistics and colour map.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/raster_aux.h"
#include "dbcatalog/raster_tiles.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/sqlstates.h"
#include "dbcore/types.h"
#include "protocol/raster_bitmap.h"
#include "rasters/bound_params.h"
#include "rasters/raster_support.h"
#include "support/catalog_state.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"

using dbcatalog::BoundParams;
using dbcatalog::Statement;
using dbcatalog::raster::Table;
using dbcatalog::raster::table_name;
using dbcatalog::raster::write_commit;
using dbcatalog::raster::write_rollback;

namespace {

// First read of a statistics object and of a colour map.
constexpr SQLLEN kStatsBuffer = 4164;
constexpr SQLLEN kColormapBuffer = 4116;
// No band object is larger: a length beyond it is refused as damaged.
constexpr SQLLEN kLargestObject = 64 * 1024 * 1024;

// The leading space lets callers append the clause straight to a table name. Band 7 with type 2
// gives " WHERE rasterband_id = 7 AND type = 2". Both values are integers, so they need no quoting
// or binding.
std::string where(int32_t band, int32_t type) {
  return " WHERE rasterband_id = " + std::to_string(band) + " AND type = " + std::to_string(type);
}

// Hands r back unchanged so that a caller can report and return in one expression. A null
// statement means there is no diagnostic left to copy, either because the failing call had no
// statement here or because it was recorded already.
int fail(db_connection* connection, db_cli* statement, const char* operation, int r) {
  if (statement != nullptr) db_cli_error_to_instance(connection, statement);
  VKS_print_debug(stderr, "Error: %s (%d)\n", operation, r);
  return r;
}

// Inserts or replaces the object; commits when asked (see write_commit).
int store(db_connection* connection, int32_t column, int32_t band, int32_t type, const unsigned char* bytes,
          int32_t length, bool commit, const char* operation) {
  const std::string table = table_name(connection, column, Table::aux);
  bool exists = false;
  {
    // The probe lives in its own block so that its statement record is gone before the one for the
    // write is set up.
    Statement probe(connection);
    int32_t found = 0;
    SQLLEN indicator = 0;
    int r = db_cli_prepare(&probe, ("SELECT rasterband_id FROM " + table + where(band, type)).c_str());
    if (r == 0) r = db_cli_define_by_pos(&probe, SQL_C_SLONG, &found, 0, &indicator);
    if (r == 0) r = db_cli_execute_stmt(&probe, 1);
    if (r == 0) r = db_cli_fetch(&probe);
    // VK_FINISHED only says that the band has no such object yet, which is the ordinary way to the
    // INSERT below.
    if (r != 0 && r != vak::VK_FINISHED) return fail(connection, &probe, operation, r);
    exists = r == 0 && found > 0;
  }
  Statement statement(connection);
  // The type is written into the text in both forms. The UPDATE therefore has one marker, the
  // object, and the INSERT has two, the band and then the object.
  const std::string sql = exists ? "UPDATE " + table + " SET object = ?" + where(band, type)
                                 : "INSERT INTO " + table + " (rasterband_id, type, object) VALUES (?, " +
                                       std::to_string(type) + ", ?)";
  int r = db_cli_prepare(&statement, sql.c_str());
  BoundParams p(&statement.cli);
  // Bound for the INSERT only. The UPDATE names the band in its WHERE clause, and an extra value
  // here would take position 1, where the object belongs.
  if (r == 0 && !exists) r = p.integer(band);
  if (r == 0) r = p.binary(bytes, length);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r != 0) {
    // Any other failure is no success either: reported, and undone when
    // the change was to be committed here.
    const bool duplicate = db_cli_sqlstate_is(&statement.cli, sqlstate::kUniqueViolation) != 0;
    fail(connection, &statement, operation, r);
    if (duplicate) return vak::VK_RASTERBAND_EXISTS;
    if (commit) write_rollback(connection);
    return vak::VK_DBMS_ERROR;
  }
  // Without commit the change stays in the caller's open transaction, and r is not assigned here.
  if (commit && (r = write_commit(connection)) != 0) return fail(connection, nullptr, operation, r);
  return 0;
}

// Reads the object into a buffer of at least size bytes; grows it once to
// the stored length when the first read was cut. 0, -4, or a code.
int read_object(db_connection* connection, const std::string& sql, SQLLEN size,
                std::vector<unsigned char>* out, SQLLEN* length) {
  // The first round reads with the caller's size, the second with the length the driver reported.
  // A statistics object of 10000 bytes is cut at 4164 in round 0 and then read whole into a buffer
  // of 10000. The second round always returns.
  for (int round = 0; round < 2; ++round) {
    // Sized before the bind below, because growing the vector later could move the storage whose
    // address the driver holds.
    out->assign(static_cast<std::size_t>(size), 0);
    Statement statement(connection);
    SQLLEN indicator = 0;
    int r = db_cli_prepare(&statement, sql.c_str());
    if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_BINARY, out->data(), size, &indicator);
    if (r == 0) r = db_cli_execute_stmt(&statement, 1);
    if (r == 0) r = db_cli_fetch(&statement);
    if (r == vak::VK_FINISHED) return r;
    // Retried only when the driver gave a usable length. An unknown length is reported as a
    // negative number and fails the comparison with size, and one above kLargestObject is never
    // allocated. Such reads end as errors below.
    if (r != 0 && db_cli_sqlstate_is(&statement.cli, sqlstate::kStringDataRightTruncation) && round == 0 &&
        indicator > size && indicator <= kLargestObject) {
      size = indicator;  // the whole object's size, as the driver reports it
      continue;
    }
    if (r != 0) {
      db_cli_error_to_instance(connection, &statement);
      return r;
    }
    // A negative indicator covers a NULL object, which is treated as an error and not as an empty
    // one.
    if (indicator < 0 || indicator > size) return vak::VK_DBMS_ERROR;
    *length = indicator;
    return 0;
  }
  return vak::VK_DBMS_ERROR;
}

}  // namespace

// Takes statistics and colour maps only; a bitmap mask goes through DB_rasterband_set_bitmap_mask.
// A null bytes pointer is accepted together with length 0. Without o->commit the caller has to end
// the transaction.
int DB_rasterband_set_serialized_object(const db_band_object* o) {
  if (o == nullptr || o->connection == nullptr || (o->bytes == nullptr && o->length > 0))
    return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(o->connection);
  if (o->type != DB_AUX_STATISTICS && o->type != DB_AUX_COLORMAP) return vak::VK_INVALID_PARAM_VALUE;
  if (o->length < 0) return vak::VK_INVALID_PARAM_VALUE;
  return store(o->connection, o->rastercolumn_id, o->rasterband_id, o->type, o->bytes, o->length,
               o->commit != 0, "DB_rasterband_set_serialized_object");
}

// Turns the band's statistics into bytes and stores them through
// DB_rasterband_set_serialized_object, so that function's type check and its rule for commit apply
// here too.
int DB_rasterband_set_stats(db_connection* connection, const RASTERBAND* band, int commit) {
  if (connection == nullptr || band == nullptr || band->statistics == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  unsigned char* bytes = nullptr;
  int32_t length = 0;
  int r =
      VKS_rasterband_serialize_stats(static_cast<const RASTERBAND_STATS*>(band->statistics), &bytes, &length);
  if (r == -999) return vak::VK_OUT_OF_SVMEM;
  if (r != 0) return r;
  const db_band_object object{
      connection, band->rastercolumn_id, band->rasterband_id, DB_AUX_STATISTICS, bytes, length, commit};
  r = DB_rasterband_set_serialized_object(&object);
  // Freed only after the store has returned, whatever its result, because the statement was bound
  // to this address and not to a copy.
  std::free(bytes);
  return r;
}

// On success the caller owns *bytes and releases it with free. Once the arguments are accepted,
// both outputs are cleared, so a later failure leaves a null pointer and length 0.
int DB_rasterband_get_serialized_object(db_connection* connection, int32_t column, int32_t band, int32_t type,
                                        unsigned char** bytes, int32_t* length) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  if (type != DB_AUX_STATISTICS && type != DB_AUX_COLORMAP) return vak::VK_INVALID_PARAM_VALUE;
  if (bytes == nullptr || length == nullptr) return vak::VK_INVALID_POINTER;
  *bytes = nullptr;
  *length = 0;
  std::vector<unsigned char> buffer;
  SQLLEN got = 0;
  const std::string sql = std::string("SELECT ") + DB_SERVER_BINARY_READ + " object FROM " +
                          table_name(connection, column, Table::aux) + where(band, type);
  const int r =
      read_object(connection, sql, type == DB_AUX_STATISTICS ? kStatsBuffer : kColormapBuffer, &buffer, &got);
  // No statement is passed, since read_object has already recorded the diagnostic. A band without
  // the object comes back as VK_FINISHED.
  if (r != 0) return fail(connection, nullptr, "DB_rasterband_get_serialized_object", r);
  // An empty object still gets one byte, because malloc(0) may return null and would then look
  // like a lack of memory.
  auto* out = static_cast<unsigned char*>(std::malloc(got > 0 ? static_cast<std::size_t>(got) : 1));
  if (out == nullptr) return vak::VK_OUT_OF_SVMEM;
  std::memcpy(out, buffer.data(), static_cast<std::size_t>(got));
  *bytes = out;
  *length = static_cast<int32_t>(got);
  return 0;
}

// A null bitmap removes the stored mask; any other replaces it or adds the first one. Both ways
// commit before returning success.
int DB_rasterband_set_bitmap_mask(db_connection* connection, const RASTERBAND* band,
                                  const RASTER_BITMAP* bitmap) {
  if (connection == nullptr || band == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  if (bitmap == nullptr) {
    const std::string sql = "DELETE FROM " + table_name(connection, band->rastercolumn_id, Table::aux) +
                            where(band->rasterband_id, DB_AUX_BITMAP_MASK);
    // A statement that changes no row commits nothing: the end is its own.
    if (const int r = db_odbc_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_NO_COMMIT); r != 0)
      return r;
    return write_commit(connection);
  }
  unsigned char* bytes = nullptr;
  int32_t length = 0;
  int r = VKS_raster_bitmap_serialize(bitmap, &bytes, &length);
  if (r == -999) return vak::VK_OUT_OF_SVMEM;
  if (r != 0) return r;
  r = store(connection, band->rastercolumn_id, band->rasterband_id, DB_AUX_BITMAP_MASK, bytes, length, true,
            "DB_rasterband_set_bitmap_mask");
  std::free(bytes);
  return r;
}

// A band without a mask gives 0 with *bitmap null, so callers must test the pointer as well as the
// code. *columns and *rows are filled in that case too.
int DB_rasterband_get_bitmap_mask(db_connection* connection, const RASTERBAND* band, RASTER_BITMAP** bitmap,
                                  int32_t* columns, int32_t* rows) {
  if (connection == nullptr || band == nullptr || bitmap == nullptr || columns == nullptr || rows == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  *bitmap = nullptr;
  db_rasterband_level_grid(band, 0, columns, rows);
  // The grid of level 0 fixes how long a valid mask must be, so the buffer needs no second read as
  // in read_object.
  const int32_t expected = VKS_raster_bitmap_get_serialized_length(*columns, *rows);
  if (expected <= 0) return vak::VK_INVALID_RASTER_BITMAP;
  Statement statement(connection);
  std::vector<unsigned char> buffer(static_cast<std::size_t>(expected));
  SQLLEN indicator = 0;
  const std::string sql = std::string("SELECT ") + DB_SERVER_BINARY_READ + " object FROM " +
                          table_name(connection, band->rastercolumn_id, Table::aux) +
                          where(band->rasterband_id, DB_AUX_BITMAP_MASK);
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_BINARY, buffer.data(), expected, &indicator);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  if (r == vak::VK_FINISHED) return 0;  // the band has no mask
  // The buffer has exactly the expected length, so a cut read means the stored mask is longer than
  // the band's grid allows.
  if (r != 0 && db_cli_sqlstate_is(&statement.cli, sqlstate::kStringDataRightTruncation))
    return vak::VK_INVALID_RASTER_BITMAP;
  if (r != 0) return fail(connection, &statement, "DB_rasterband_get_bitmap_mask", r);
  // Catches a mask that is too short, and a NULL object, whose indicator is negative.
  if (indicator != expected) return vak::VK_INVALID_RASTER_BITMAP;
  *bitmap = VKS_raster_bitmap_deserialize(buffer.data(), expected, *columns, *rows);
  return *bitmap == nullptr ? vak::VK_INVALID_RASTER_BITMAP : 0;
}
