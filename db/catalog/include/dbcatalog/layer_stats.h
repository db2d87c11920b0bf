// Statistics of a layer's shapes: for every row its row id, entity type,
// point count, extent, area and length read through the spatial extension
// and summed up per entity type; and the highest row id of a layer's table.
//
// Sums are kept in 64 bits (a layer of many large shapes holds more than
// 2^31 points); the averages divide them by the number of rows. The record's
// last-modified date is left 0 (the worker puts the layer's creation date
// there).
//
// Table names of a construct reach SQL only as [owner.]table of plain
// identifiers, optionally followed by a plain alias (-322 otherwise); the
// where clause is SQL by purpose and runs with the caller's rights.
//
// Versioned reads (versioned_kind above 1) read the layer's base table when
// the construct names no other table and the log file (if any) does not list
// registration row-id values (flag 2): the rows are the base table's. Any
// other versioned read reads the construct's multiversion tables through the
// FROM items the caller made for them (dbcatalog/versioned_from.h); without
// items (the int-kind entry points) it gives -88.
#pragma once

#include <cstdint>
#include <string>

#include "base/records.h"
#include "dbcatalog/versioned_from.h"

struct db_connection;

// The statistics of every row of the layer. 0; -20 (no such layer); -25;
// -169 (the layer's table has no row-id column); -51; the lookups' codes.
int DB_layer_get_stats(db_connection* connection, int32_t layer_id, LAYER_STATS* out);
// The statistics of the rows the construct selects (construct may be null),
// restricted to the ids the log file lists (logfile may be null). As above;
// -42; -88; -322.
int DB_layer_get_stats_by_logfile(db_connection* connection, int32_t layer_id,
                                  const VK_SQL_CONSTRUCT* construct, int32_t versioned_kind,
                                  const LOGFILE* logfile, LAYER_STATS* out);
// The common body of both.
int DB_get_layer_stats(db_connection* connection, int32_t layer_id, const VK_SQL_CONSTRUCT* construct,
                       int32_t versioned_kind, const LOGFILE* logfile, LAYER_STATS* out);

// The same with the caller's versioned items (versioned may be null: a
// plain read). -88 when a versioned read needs items that do not match the
// construct's tables one by one.
int DB_layer_get_stats_versioned(db_connection* connection, int32_t layer_id,
                                 const VK_SQL_CONSTRUCT* construct, const DB_VERSIONED_FROM* versioned,
                                 const LOGFILE* logfile, LAYER_STATS* out);

// The SELECT of row id, entity type, point count, four extremes, area and
// length over the construct's tables (the layer's table last) with the where
// clause and the log file's restriction. 0; -66 (no output); -88; -169;
// -322; -162; the registry lookup's failure. versioned (may be null) gives
// the items of a versioned read of kind versioned_kind.
int db_layer_stats_query(db_connection* connection, const LAYER* layer, const VK_SQL_CONSTRUCT* construct,
                         int32_t versioned_kind, const LOGFILE* logfile, std::string* sql,
                         const DB_VERSIONED_FROM* versioned = nullptr);

// One row as the statistics read it; a value that is NULL is not there
// (has_... false) and enters no extreme or sum.
struct db_layer_stats_row {
  bool has_row_id = false;
  int32_t row_id = 0;
  bool has_entity = false;  // a NULL entity type counts as nil (0)
  int32_t entity = 0;       // only its low 16 bits count
  bool has_points = false;
  int32_t points = 0;
  bool has_extent = false;
  VK_ENVELOPE extent{};
  bool has_area = false;
  double area = 0.0;
  bool has_length = false;
  double length = 0.0;
};

// The running sums of one computation. A row without row id is skipped; a
// row of a type outside the nine counted ones counts only in the total; an
// area or multiarea row enters area and length, a line kind only length.
// Extremes no row gave a value for end as 0.
class db_layer_stats_sum {
 public:
  explicit db_layer_stats_sum(int32_t layer_id);
  void add(const db_layer_stats_row& row);
  LAYER_STATS finish() const;

 private:
  LAYER_STATS stats_{};
  bool any_id_ = false, any_extent_ = false, any_points_ = false, any_area_ = false, any_length_ = false;
  int64_t points_ = 0;  // 64 bits: a large layer holds more than 2^31 points
  double area_ = 0.0;
  double length_ = 0.0;
};

// The highest row id in the layer's table (0 for an empty table). 0; -186
// (the table's registration has no row-id column); -51; the lookups' codes.
int DB_layer_get_max_fid(db_connection* connection, int32_t layer_id, int32_t* highest);
