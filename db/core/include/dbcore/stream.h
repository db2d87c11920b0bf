// The database stream: the data-access layer's cursor, one record per query,
// insert, update or delete that the worker runs for a client stream.
//
// So far the record holds what the database core reads and writes: the
// connection and user, the layer and its names, the raster column, the query
// text, the extended-error record, the row-locking setting, the copy of the
// query description and the described columns' buffer sizes and C types.
// The statement handles, fetch buffers, filters and raster tile state come
// with the query, fetch and edit operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcore/errors.h"

struct db_connection;
struct db_stream_data;  // the data-access layer's part of a stream (dbdata)

// The stream's own copy of a client's query description. Every text and text
// array it points to is malloc'ed (text arrays as one block each, see
// VKS_allocate_string_array) and released with the copy.
struct db_query_info {
  VK_QUERYINFO info{};

  db_query_info();  // an empty description: no columns, no tables, query type 4
  ~db_query_info();
  db_query_info(const db_query_info&) = delete;
  db_query_info& operator=(const db_query_info&) = delete;
};

struct db_stream {
  db_stream();
  ~db_stream();
  db_stream(const db_stream&) = delete;
  db_stream& operator=(const db_stream&) = delete;

  db_connection* connection = nullptr;  // the connection the stream runs on; not owned
  const char* user = nullptr;           // the connected user, default owner of unqualified names; not owned
  LAYER* layer = nullptr;  // the stream's layer, in the connection's layer cache; null for a table

  // The stream's layer table and its spatial column.
  char table[160] = {};
  char owner[32] = {};
  char database[32] = {};
  char spatial_column[32] = {};

  // The query's raster column.
  char raster_column[32] = {};
  int32_t rastercolumn_id = 0;

  // The SQL text of the stream's query; the describe of the prepared query
  // takes the names of expression columns (VK_Area(...)) from it.
  std::string statement_text;

  db_xerr xerr;             // the stream's extended error
  int32_t row_locking = 0;  // 0 from creation: this DBMS offers no row locking

  // The query description copy (db_stream_set_query_info); table count,
  // table names and where clause point into it (null and 0 without one).
  std::unique_ptr<db_query_info> query_info;
  int32_t table_count = 0;
  char** table_names = nullptr;
  char* where_clause = nullptr;

  // Per described result column: the fetch buffer size and the C type to
  // bind it with.
  std::vector<int32_t> buffer_sizes;
  std::vector<int16_t> c_types;

  // The data-access layer's part of the record (statements, fetch buffers,
  // filters, search shape): made by dbdata's DB_stream_init and released
  // with the record through release_data.
  db_stream_data* data = nullptr;
  void (*release_data)(db_stream_data*) = nullptr;
};

// The stream's layer record (a pointer into the connection's layer cache).
void db_stream_set_layer_info(db_stream* stream, LAYER* layer);
LAYER* db_stream_get_layer_info(const db_stream* stream);

// Reserves n new ids of the stream's layer through the connection's
// row-id range callback: the first id, or the callback's negative answer;
// -1 without a callback, a connection or a layer.
int32_t db_allocate_row_ids(db_stream* stream, int32_t n);

// The id of the query's raster column. 0; -65 without a stream or output.
int DB_stream_get_rastercolumn_id(const db_stream* stream, int32_t* id);
int DB_stream_set_rastercolumn_id(db_stream* stream, int32_t id);

// The stream's row-locking setting (always 0). 0; -65 without a stream or output.
int DB_stream_get_rowlocking(const db_stream* stream, int32_t* out);
