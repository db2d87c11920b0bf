// Statistics of one column computed in the database for a client: the
// minimum, average, maximum, standard deviation and count over the rows a
// query construct selects, and the distribution of its distinct values with
// their frequencies, optionally restricted to the row ids of a log file.
//
// Table names of a construct reach SQL only as [owner.]table of plain
// identifiers, optionally followed by a plain alias (-322 otherwise); the
// column is a plain identifier, optionally qualified by a table or alias
// (-322 otherwise); the where clause is SQL by purpose and runs with the
// caller's rights, and only when it is a single statement (-42).
//
// A versioned read (kind above 1) reads each multiversion table of the
// construct through the FROM item its caller made for it
// (dbcatalog/versioned_from.h); the int-kind entry point gives no items, so
// a versioned kind there gives -88.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/versioned_from.h"

struct db_connection;

// Flag bits of a column-statistics request.
inline constexpr int32_t DB_STATS_MINIMUM = 0x1;
inline constexpr int32_t DB_STATS_AVERAGE = 0x2;
inline constexpr int32_t DB_STATS_MAXIMUM = 0x4;
inline constexpr int32_t DB_STATS_STD_DEVIATION = 0x8;
inline constexpr int32_t DB_STATS_COUNT = 0x10;
inline constexpr int32_t DB_STATS_DISTRIBUTION = 0x20;

// One distinct value and how many rows hold it. Only the field of the
// distribution's value type is meaningful: integer (2), real (4), text (5,
// at most the column size in bytes), date (7).
struct DISTINCT_VALUE {
  int32_t frequency = 0;
  int32_t integer = 0;
  double real = 0.0;
  std::string text;
  VK_DATE date{};
};

// The distinct values of a column in ascending value order; NULL is never
// a value. count equals values.size().
struct COLUMN_DISTRIBUTION {
  int32_t count = 0;
  int32_t value_type = 0;  // VK_INTEGER 2, VK_DOUBLE 4, VK_STRING 5, VK_DATE_TYPE 7
  std::vector<DISTINCT_VALUE> values;
};

// Zeroed at the start of every computation; the distribution is made only
// for DB_STATS_DISTRIBUTION (and kept on 0 and -1003).
struct COLUMN_STATS {
  int32_t count = 0;
  double minimum = 0.0;
  double average = 0.0;
  double maximum = 0.0;
  double std_deviation = 0.0;
  std::unique_ptr<COLUMN_DISTRIBUTION> distribution;
};

// The statistics the flags ask for of the column over the construct's
// tables and where clause (DB_table_calculate_stats reads the tables as
// they are, without a log file). The count counts the column's values
// (NULLs are none; without a column, the rows). A minimum, mean, maximum or
// deviation asked of no values (no qualifying row, or NULL in every one)
// is -1004, the statistics zeroed: no number stands for one that does not
// exist. max_distinct 0 or less: no limit.
// *column_size receives the column's size when a distribution was asked (a
// text column's in bytes, 4 a character, at most the longest text; a
// longer value fails the distribution with -51, never cut).
// 0; -1003 when the distribution reached max_distinct (the statistics and
// the values gathered so far are kept); -12; -37 a missing table; -38 no
// column given, or a missing column at preparation; -42; -88; -103 a
// numeric statistic of a non-numeric column, or the column is a layer's
// spatial column; -104 a distribution of a column type that has none; -322;
// -1004 no values; -51 (every DBMS failure leaves its diagnostic in the
// connection's extended-error record).
int DB_table_calculate_stats(db_connection* connection, const char* column, int32_t flags,
                             const VK_SQL_CONSTRUCT* construct, int32_t max_distinct, int32_t* column_size,
                             COLUMN_STATS* stats);
// The same restricted to the row ids the log file lists (logfile may be
// null).
int DB_table_calculate_stats_by_logfile(db_connection* connection, const char* column, int32_t flags,
                                        const VK_SQL_CONSTRUCT* construct, int32_t versioned_kind,
                                        const LOGFILE* logfile, int32_t max_distinct, int32_t* column_size,
                                        COLUMN_STATS* stats);

// The same reading the construct's tables through the caller's versioned
// items (versioned may be null: every table as it is). -88 when the kind is
// above 1 and the items do not match the construct's tables one by one.
int DB_table_calculate_stats_versioned(db_connection* connection, const char* column, int32_t flags,
                                       const VK_SQL_CONSTRUCT* construct, const DB_VERSIONED_FROM* versioned,
                                       const LOGFILE* logfile, int32_t max_distinct, int32_t* column_size,
                                       COLUMN_STATS* stats);

// The FROM list and condition shared by both statements, after the select
// list in *sql (" order by 1" appended when ordered). 0; -103 (a layer's
// spatial column); -322; -162; the layer lookups' failures.
int db_table_stats_query(db_connection* connection, const char* column, const VK_SQL_CONSTRUCT* construct,
                         const LOGFILE* logfile, bool ordered, std::string* sql,
                         const DB_VERSIONED_FROM* versioned = nullptr);
