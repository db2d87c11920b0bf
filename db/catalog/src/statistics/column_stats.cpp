// Column statistics and value distributions computed by the DBMS.
#include "dbcatalog/column_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dbcatalog/layers.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/dates.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/numeric_text.h"
#include "dbcore/query_text.h"
#include "dbcore/record_text.h"
#include "dbcore/sqlstate.h"
#include "dbcore/sqlstates.h"
#include "dbcore/types.h"
#include "statistics/construct_sql.h"
#include "support/catalog_state.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

using namespace dbcatalog;

namespace {

// Rows are fetched in blocks of about this many bytes.
constexpr std::size_t kBlockBytes = 20000;

// Whether one SQLSTATE of the DBMS is among the listed ones.
bool state_in(const char* state, std::initializer_list<std::string_view> states) {
  for (std::string_view s : states)
    if (equal_nocase(state, s)) return true;
  return false;
}

// The SQLSTATEs of a column whose type does not take the statistic: a
// function that does not exist for the type, a value the bound C type cannot
// hold.
bool wrong_type_state(const char* state) {
  return state_in(state, {sqlstate::kUndefinedFunction, sqlstate::kAmbiguousFunction,
                          sqlstate::kDatatypeMismatch, sqlstate::kErrorInAssignment,
                          sqlstate::kInvalidCharacterValueForCast, sqlstate::kRestrictedDataTypeAttribute,
                          sqlstate::kInvalidTextRepresentation, sqlstate::kGeneralError});
}

// The status of a failed preparation (the diagnostic recorded).
int prepare_failure(db_connection* connection, Statement& statement) {
  const char* state = statement.cli.sqlstate;
  db_cli_error_to_instance(connection, &statement.cli);
  if (state_in(state, {sqlstate::kSyntaxError, sqlstate::kUndefinedParameter})) return vak::VK_INVALID_SQL;
  if (state_in(state, {sqlstate::kUndefinedTable})) return vak::VK_TABLE_NOEXIST;
  if (state_in(state, {sqlstate::kUndefinedColumn})) return vak::VK_ATTR_NOEXIST;
  if (wrong_type_state(state)) return vak::VK_STATS_NUMERIC_ONLY;
  return vak::VK_DBMS_ERROR;
}

// The status of a failed execution, binding or fetch (the diagnostic
// recorded); wrong_type is the answer for a column of the wrong type.
int run_failure(db_connection* connection, Statement& statement, int wrong_type) {
  const char* state = statement.cli.sqlstate;
  db_cli_error_to_instance(connection, &statement.cli);
  if (state_in(state, {sqlstate::kUndefinedColumn}) || wrong_type_state(state)) return wrong_type;
  if (state_in(state, {sqlstate::kSyntaxError})) return vak::VK_INVALID_SQL;
  if (state_in(state, {sqlstate::kUndefinedTable})) return vak::VK_TABLE_NOEXIST;
  return vak::VK_DBMS_ERROR;
}

// Refuses a statistic the database computed but no double holds: NaN, or
// a number beyond a double (read as an infinity) or below its least (read
// as 0), found from the value's text as the driver reads it. An infinity
// stored as such is the statistic, as a fetch hands it over. 0, or -51 with
// 22003 naming the statistic, the column and the value.
int statistic_held(db_connection* connection, Statement& statement, SQLUSMALLINT n, const char* what,
                   const char* column, double read) {
  if (std::isfinite(read) && read != 0) return 0;
  db_numeric_text text;
  char piece[4096];
  SQLRETURN r = SQL_SUCCESS;
  while (true) {
    SQLLEN ind = 0;
    r = SQLGetData(statement.cli.hstmt, n, SQL_C_CHAR, piece, sizeof piece, &ind);
    if (r == SQL_NO_DATA || !SQL_SUCCEEDED(r) || ind == SQL_NULL_DATA) break;
    const std::size_t got = ind == SQL_NO_TOTAL || static_cast<std::size_t>(ind) >= sizeof piece
                                ? sizeof piece - 1
                                : static_cast<std::size_t>(ind);
    text.feed(std::string_view(piece, got));
    if (r == SQL_SUCCESS) break;
  }
  if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) {
    db_cli_error(&statement.cli);
    db_cli_error_to_instance(connection, &statement.cli);
    return vak::VK_DBMS_ERROR;
  }
  if (!text.nan() && (std::isinf(read) ? text.infinity() : !text.nonzero())) return 0;
  db_diag diag;
  diag.code = vak::VK_DBMS_ERROR;
  std::snprintf(diag.sqlstate, sizeof diag.sqlstate, "%s", sqlstate::kNumericValueOutOfRange);
  std::snprintf(diag.message, sizeof diag.message, "The %s of column \"%s\" is %s, %s", what, column,
                text.scientific().c_str(), text.nan() ? "which is no number" : "which a double cannot hold");
  db_record_dbms_error(connection, diag);
  return vak::VK_DBMS_ERROR;
}

// A statistic the database could not compute for a number it overflows
// (a sum or a sum of squares beyond a double): the column named before the
// database's text. -51.
int statistic_overflow(db_connection* connection, Statement& statement, const char* column) {
  db_diag diag;
  diag.code = vak::VK_DBMS_ERROR;
  std::snprintf(diag.sqlstate, sizeof diag.sqlstate, "%s", sqlstate::kNumericValueOutOfRange);
  const std::string text =
      vak::format("The statistics of column \"%s\" are beyond a double: %s", column, statement.cli.message);
  std::snprintf(diag.message, sizeof diag.message, "%s", text.c_str());
  db_record_dbms_error(connection, diag);
  return vak::VK_DBMS_ERROR;
}

// A column name as SQL: [table.]column of plain identifiers.
bool column_is_sql(std::string_view column) {
  const std::size_t dot = column.find('.');
  if (dot == std::string_view::npos) return db_is_sql_identifier(column);
  return db_is_sql_identifier(column.substr(0, dot)) && db_is_sql_identifier(column.substr(dot + 1));
}

// Whether result column n of the prepared statement is a number.
bool numeric_result(Statement& statement, SQLUSMALLINT n) {
  SQLCHAR name[256] = {};
  SQLSMALLINT name_length = 0, sql_type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  if (!SQL_SUCCEEDED(SQLDescribeCol(statement.cli.hstmt, n, name, sizeof name, &name_length, &sql_type, &size,
                                    &digits, &nullable)))
    return false;
  switch (sql_type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_REAL:
      return true;
    default:
      return false;
  }
}

// How the distribution's column is fetched.
struct BoundColumn {
  int32_t value_type = 0;
  int16_t c_type = 0;
  std::size_t value_bytes = 0;  // one value's slot in the block buffer
  std::size_t rows = 0;         // rows per block
  int32_t column_size = 0;
};

// Describes result column 1 and chooses its binding. 0 or -104.
int describe_distinct_column(Statement& statement, BoundColumn* out) {
  SQLCHAR name[256] = {};
  SQLSMALLINT name_length = 0, sql_type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  if (!SQL_SUCCEEDED(SQLDescribeCol(statement.cli.hstmt, 1, name, sizeof name, &name_length, &sql_type, &size,
                                    &digits, &nullable)))
    return vak::VK_DBMS_ERROR;
  out->column_size = size > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(size);
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BIGINT: {
      const std::size_t characters = size == 0 ? 1 : size;
      out->value_type = VK_STRING;
      out->c_type = SQL_C_CHAR;
      // Room for a value of the column size in any UTF-8 characters, at
      // most the longest text the system carries (unbounded text is
      // described that many characters wide); a longer value is refused.
      out->value_bytes = std::min<std::size_t>(characters * 4, DB_LONGEST_TEXT) + 1;
      out->rows = kBlockBytes / (characters + 1);
      break;
    }
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_REAL:
      if (digits > 0 || size > 10 || sql_type == SQL_REAL || sql_type == SQL_FLOAT ||
          sql_type == SQL_DOUBLE) {
        out->value_type = VK_DOUBLE;
        out->c_type = SQL_C_DOUBLE;
        out->value_bytes = sizeof(double);
        out->rows = 2500;
      } else {
        out->value_type = VK_INTEGER;
        out->c_type = SQL_C_SLONG;
        out->value_bytes = sizeof(int32_t);
        out->rows = 5000;
      }
      break;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      out->value_type = VK_DATE_TYPE;
      out->c_type = SQL_C_TYPE_DATE;
      out->value_bytes = sizeof(SQL_DATE_STRUCT);
      out->rows = 3333;
      break;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      out->value_type = VK_DATE_TYPE;
      out->c_type = SQL_C_TYPE_TIME;
      out->value_bytes = sizeof(SQL_TIME_STRUCT);
      out->rows = 3333;
      break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      out->value_type = VK_DATE_TYPE;
      out->c_type = SQL_C_TYPE_TIMESTAMP;
      out->value_bytes = sizeof(SQL_TIMESTAMP_STRUCT);
      out->rows = 1250;
      break;
    default:
      return vak::VK_DISTINCT_NOT_ALLOWED;
  }
  if (out->rows == 0) out->rows = 1;
  return 0;
}

// Whether the value in slot a equals the value in slot b of the same type.
bool same_value(const BoundColumn& column, const char* a, SQLLEN a_length, const char* b, SQLLEN b_length) {
  switch (column.c_type) {
    case SQL_C_DOUBLE: {
      double x = 0, y = 0;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      return !(x < y) && !(x > y);
    }
    case SQL_C_CHAR: {
      const auto la = static_cast<std::size_t>(a_length < 0 ? 0 : a_length);
      const auto lb = static_cast<std::size_t>(b_length < 0 ? 0 : b_length);
      const std::size_t cap = column.value_bytes - 1;
      return std::string_view(a, la < cap ? la : cap) == std::string_view(b, lb < cap ? lb : cap);
    }
    default:
      return std::memcmp(a, b, column.value_bytes) == 0;
  }
}

// The value of a slot into an entry.
void store_value(const BoundColumn& column, const char* slot, SQLLEN length, DISTINCT_VALUE* entry) {
  switch (column.c_type) {
    case SQL_C_SLONG:
      std::memcpy(&entry->integer, slot, sizeof entry->integer);
      break;
    case SQL_C_DOUBLE:
      std::memcpy(&entry->real, slot, sizeof entry->real);
      break;
    case SQL_C_CHAR: {
      const auto l = static_cast<std::size_t>(length < 0 ? 0 : length);
      entry->text.assign(slot, l < column.value_bytes - 1 ? l : column.value_bytes - 1);
      break;
    }
    case SQL_C_TYPE_DATE:
      db_odbc_to_tm(slot, &entry->date, DB_C_DATE);
      break;
    case SQL_C_TYPE_TIME:
      db_odbc_to_tm(slot, &entry->date, DB_C_TIME);
      break;
    default:
      db_odbc_to_tm(slot, &entry->date, DB_C_TIMESTAMP);
      break;
  }
}

int table_stats_distribution(db_connection* connection, const char* column, const VK_SQL_CONSTRUCT* construct,
                             const DB_VERSIONED_FROM* versioned, const LOGFILE* logfile, int32_t max_distinct,
                             int32_t* column_size, COLUMN_DISTRIBUTION* distribution) {
  if (column == nullptr || *column == '\0') return vak::VK_ATTR_NOEXIST;
  std::string sql = std::string("select ") + column + " ";
  if (const int r = db_table_stats_query(connection, column, construct, logfile, true, &sql, versioned);
      r != 0)
    return r == vak::VK_STATS_NUMERIC_ONLY ? vak::VK_DISTINCT_NOT_ALLOWED : r;
  Statement statement(connection);
  if (db_cli_prepare(&statement, sql.c_str()) != 0) {
    const int r = prepare_failure(connection, statement);
    return r == vak::VK_STATS_NUMERIC_ONLY ? vak::VK_DISTINCT_NOT_ALLOWED : r;
  }
  BoundColumn bound;
  if (const int r = describe_distinct_column(statement, &bound); r != 0) {
    if (r == vak::VK_DBMS_ERROR) db_cli_error_to_instance(connection, &statement.cli);
    return r;
  }
  std::vector<char> values;
  std::vector<SQLLEN> indicators;
  try {
    values.resize(bound.value_bytes * bound.rows);
    indicators.resize(bound.rows);
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
  distribution->value_type = bound.value_type;
  SQLULEN fetched = 0;
  SQLHSTMT h = statement.cli.hstmt;
  SQLRETURN rc = SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(bound.rows), 0);
  if (SQL_SUCCEEDED(rc)) rc = SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  if (SQL_SUCCEEDED(rc))
    rc = SQLBindCol(h, 1, bound.c_type, values.data(), static_cast<SQLLEN>(bound.value_bytes),
                    indicators.data());
  if (!SQL_SUCCEEDED(rc)) {
    db_cli_error(&statement.cli);
    db_cli_error_to_instance(connection, &statement.cli);
    return vak::VK_DBMS_ERROR;
  }
  if (db_cli_execute_stmt(&statement, 1) != 0)
    return run_failure(connection, statement, vak::VK_DISTINCT_NOT_ALLOWED);
  // A text's width is bytes, as every width of a STRING column is.
  *column_size = bound.c_type == SQL_C_CHAR ? static_cast<int32_t>(bound.value_bytes - 1) : bound.column_size;

  // The previous value, kept apart from the block that the next fetch
  // overwrites.
  std::vector<char> previous(bound.value_bytes);
  SQLLEN previous_length = 0;
  int status = 0;
  try {
    while (status == 0) {
      rc = SQLFetchScroll(h, SQL_FETCH_NEXT, 0);
      if (rc == SQL_NO_DATA || (SQL_SUCCEEDED(rc) && fetched == 0)) break;
      if (!SQL_SUCCEEDED(rc)) {
        db_cli_error(&statement.cli);
        return run_failure(connection, statement, vak::VK_DISTINCT_NOT_ALLOWED);
      }
      for (SQLULEN i = 0; i < fetched && status == 0; ++i) {
        if (indicators[i] == SQL_NULL_DATA) continue;
        if (bound.c_type == SQL_C_CHAR &&
            (indicators[i] == SQL_NO_TOTAL || static_cast<std::size_t>(indicators[i]) >= bound.value_bytes)) {
          // The driver cut it: no distinct value is ever counted by a cut.
          db_record_dbms_error(connection,
                               db_text_too_long(vak::format("A value of column \"%s\" is longer than "
                                                            "%zu bytes, the longest text the column "
                                                            "carries",
                                                            column, bound.value_bytes - 1)));
          status = vak::VK_DBMS_ERROR;
          break;
        }
        const char* slot = values.data() + i * bound.value_bytes;
        if (!distribution->values.empty() &&
            same_value(bound, slot, indicators[i], previous.data(), previous_length)) {
          ++distribution->values.back().frequency;
          continue;
        }
        if (max_distinct > 0 && static_cast<int32_t>(distribution->values.size()) >= max_distinct) {
          status = vak::VK_STATS_TRUNCATED;
          break;
        }
        if (distribution->values.size() == distribution->values.capacity())
          distribution->values.reserve(distribution->values.size() + 50);
        DISTINCT_VALUE& entry = distribution->values.emplace_back();
        entry.frequency = 1;
        store_value(bound, slot, indicators[i], &entry);
        std::memcpy(previous.data(), slot, bound.value_bytes);
        previous_length = indicators[i];
        distribution->count = static_cast<int32_t>(distribution->values.size());
      }
    }
  } catch (const std::bad_alloc&) {
    status = vak::VK_OUT_OF_SVMEM;
  }
  distribution->count = static_cast<int32_t>(distribution->values.size());
  return status;
}

}  // namespace

int db_table_stats_query(db_connection* connection, const char* column, const VK_SQL_CONSTRUCT* construct,
                         const LOGFILE* logfile, bool ordered, std::string* sql,
                         const DB_VERSIONED_FROM* versioned) {
  std::string where;
  if (const int r = construct_where(construct, &where); r != 0) return r;
  std::string from;
  std::string log_rowid;
  if (logfile != nullptr) {
    std::string entry;
    if (const int r = logfile_from_entry(connection, *logfile, &entry, &log_rowid); r != 0) return r;
    from = entry;
  }
  const int32_t tables = construct != nullptr && construct->tables != nullptr ? construct->num_tables : 0;
  for (int32_t i = 0; i < tables; ++i) {
    std::string name, entry;
    if (const int r = construct_table_entry(connection, construct->tables[i], &name, &entry); r != 0)
      return r;
    LAYER* layer = nullptr;
    const int r =
        DB_layer_get_info_by_table_name(connection, nullptr, name.c_str(), nullptr, connection->user, &layer);
    if (r != 0 && r != vak::VK_LAYER_NOEXIST) return r;
    if (r == 0 && layer != nullptr && column != nullptr &&
        db_column_name_matches(connection, column, connection->user, layer->database_name, layer->table_owner,
                               layer->table_name, layer->spatial_column) != 0)
      return vak::VK_STATS_NUMERIC_ONLY;
    // A multiversion table is read through its versioned item.
    const std::string* item = db_versioned_item(versioned, i);
    if (logfile != nullptr) versioned_log_rowid(connection, *logfile, name, item, &log_rowid);
    if (item != nullptr) entry = *item;
    from += (from.empty() ? "" : ", ") + entry;
  }
  *sql += " from " + from;
  if (!where.empty()) *sql += " where " + where;
  if (logfile != nullptr) *sql += (where.empty() ? " where " : " and ") + ("LF_.vak_row_id = " + log_rowid);
  if (ordered) *sql += " order by 1";
  return 0;
}

int DB_table_calculate_stats_by_logfile(db_connection* connection, const char* column, int32_t flags,
                                        const VK_SQL_CONSTRUCT* construct, int32_t versioned_kind,
                                        const LOGFILE* logfile, int32_t max_distinct, int32_t* column_size,
                                        COLUMN_STATS* stats) {
  DB_VERSIONED_FROM versioned;
  versioned.kind = versioned_kind;
  return DB_table_calculate_stats_versioned(connection, column, flags, construct, &versioned, logfile,
                                            max_distinct, column_size, stats);
}

int DB_table_calculate_stats_versioned(db_connection* connection, const char* column, int32_t flags,
                                       const VK_SQL_CONSTRUCT* construct, const DB_VERSIONED_FROM* versioned,
                                       const LOGFILE* logfile, int32_t max_distinct, int32_t* column_size,
                                       COLUMN_STATS* stats) {
  if (connection == nullptr || stats == nullptr || column_size == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  *stats = COLUMN_STATS{};
  const bool has_column = column != nullptr && *column != '\0';
  if (has_column && !column_is_sql(column)) return vak::VK_INVALID_IDENTIFIER;
  if (db_versioned_items_missing(
          versioned, construct != nullptr && construct->tables != nullptr ? construct->num_tables : 0))
    return vak::VK_NOT_SUPPORTED;

  std::string sql = "select ";
  struct Aggregate {
    int32_t flag;
    const char* function;
    double* out;
    const char* what;
  };
  const Aggregate aggregates[] = {{DB_STATS_MINIMUM, "min", &stats->minimum, "minimum"},
                                  {DB_STATS_AVERAGE, "avg", &stats->average, "mean"},
                                  {DB_STATS_MAXIMUM, "max", &stats->maximum, "maximum"},
                                  {DB_STATS_STD_DEVIATION, "stddev", &stats->std_deviation, "deviation"}};
  std::vector<double*> doubles;
  std::vector<const char*> whats;
  for (const Aggregate& a : aggregates) {
    if ((flags & a.flag) == 0) continue;
    if (!has_column) return vak::VK_ATTR_NOEXIST;
    sql += std::string(a.function) + " (" + column + "),";
    doubles.push_back(a.out);
    whats.push_back(a.what);
  }
  // The count counts the column's values (rows without a column: the
  // rows); the aggregates ask it too, to tell no values from a value.
  const bool count = (flags & DB_STATS_COUNT) != 0;
  if (count || !doubles.empty()) sql += has_column ? std::string("count (") + column + ")," : "count(*),";

  if (!doubles.empty() || count) {
    sql.pop_back();
    if (const int r = db_table_stats_query(connection, column, construct, logfile, false, &sql, versioned);
        r != 0)
      return r;
    Statement statement(connection);
    if (db_cli_prepare(&statement, sql.c_str()) != 0) return prepare_failure(connection, statement);
    // The driver would read a text as a number without complaint.
    for (std::size_t i = 0; i < doubles.size(); ++i)
      if (!numeric_result(statement, static_cast<SQLUSMALLINT>(i + 1))) return vak::VK_STATS_NUMERIC_ONLY;
    std::vector<SQLLEN> indicators(doubles.size() + 1);
    int r = 0;
    for (std::size_t i = 0; r == 0 && i < doubles.size(); ++i)
      r = db_cli_define_by_pos(&statement, SQL_C_DOUBLE, doubles[i], 0, &indicators[i]);
    int32_t values = 0;
    if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SLONG, &values, 0, &indicators.back());
    if (r == 0) r = db_cli_execute_stmt(&statement, 1);
    if (r == 0) r = db_cli_fetch(&statement);
    if (r != 0 && r != vak::VK_FINISHED) {
      // The driver's answer to a row of NULLs it cannot place: no values.
      if (state_in(statement.cli.sqlstate, {sqlstate::kNumericValueOutOfRange}))
        return statistic_overflow(connection, statement, column);
      if (!state_in(statement.cli.sqlstate, {sqlstate::kOdbcInvalidArgument, sqlstate::kInvalidNullPointer}))
        return run_failure(connection, statement, vak::VK_STATS_NUMERIC_ONLY);
      std::fill(indicators.begin(), indicators.end(), SQL_NULL_DATA);
    }
    if (indicators.back() == SQL_NULL_DATA) values = 0;
    // No value (no qualifying row, or NULL in every one): there is no
    // minimum, mean, maximum or deviation, and no number stands for one.
    if (!doubles.empty() && values == 0) {
      *stats = COLUMN_STATS{};
      return vak::VK_NULL_VALUE;
    }
    // The deviation of a single value (NULL to the database) is 0.
    for (std::size_t i = 0; i < doubles.size(); ++i) {
      if (indicators[i] == SQL_NULL_DATA) {
        *doubles[i] = 0.0;
      } else if (const int held = statistic_held(connection, statement, static_cast<SQLUSMALLINT>(i + 1),
                                                 whats[i], column, *doubles[i]);
                 held != 0) {
        *stats = COLUMN_STATS{};
        return held;
      }
    }
    if (count) stats->count = values;
  }

  if ((flags & DB_STATS_DISTRIBUTION) == 0) return 0;
  try {
    stats->distribution = std::make_unique<COLUMN_DISTRIBUTION>();
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
  const int r = table_stats_distribution(connection, has_column ? column : nullptr, construct, versioned,
                                         logfile, max_distinct, column_size, stats->distribution.get());
  if (r != 0 && r != vak::VK_STATS_TRUNCATED) stats->distribution.reset();
  return r;
}

int DB_table_calculate_stats(db_connection* connection, const char* column, int32_t flags,
                             const VK_SQL_CONSTRUCT* construct, int32_t max_distinct, int32_t* column_size,
                             COLUMN_STATS* stats) {
  return DB_table_calculate_stats_by_logfile(connection, column, flags, construct, 0, nullptr, max_distinct,
                                             column_size, stats);
}
