// Layers: LAYERS rows joined with their SPATIAL_REFERENCES rows read into
// LAYER records with coordinate references, the connection's layer cache,
// privileges, the srid of a coordinate reference and the layer cursor.
//
// Every read binds its values (names, ids, the reference's numbers and
// text); nothing from a caller is spliced into SQL.
//
// Null rules of a row: description, database name and configuration keyword
// NULL read as empty texts, optimal array size and statistics date as 0,
// minimum id NULL or 0 as 1. Texts are cut to their fields (63, 31 and 159
// characters); srtext to 1,023 characters, then blanks, tabs and newlines
// are stripped from both ends. Rounding and half-unit values of the
// reference are computed from its units.
#pragma once

#include <cstdint>
#include <functional>

struct db_connection;
struct db_stream;
struct db_registration_lookup;  // a caller's lookup of a registration (dbcore/connection.h)
struct LAYER;
struct FgCoordRef;
struct VK_ENVELOPE;

// ---- The layer cache of a connection --------------------------------------
//
// Pointers handed out point into the cache and stay valid while the
// connection is open; their contents change when the entry is refreshed
// (its layer's stamp moved) or reused (its layer was removed). The stamp
// comes from the settings' layer_time_stamp callback, or is the current time
// in seconds without one.

// The layer by id: 0 with *out on the cache entry; -20, -25 (no select
// privilege on the layer's table), -51, -12.
int DB_layer_get_info(db_connection* connection, db_stream* stream, int32_t layer_id, LAYER** out);
// The layer by id copied into the caller's record (which gets a reference
// with a 1,024-byte description buffer when it has none; the caller frees it
// with FgCoordRefFree). No entry is added to the cache. 0 or as above.
int DB_layer_view_get_info(db_connection* connection, db_stream* stream, int32_t layer_id, LAYER* out);
// The layer on [database:][owner.]table (owner defaulting to default_owner;
// an empty owner matches any) and, when given and not empty, the spatial
// column. 0 with *out on the cache entry; *out null on every error.
int DB_layer_get_info_by_table_name(db_connection* connection, db_stream* stream, const char* table,
                                    const char* column, const char* default_owner, LAYER** out);
// Frees the cache entry of the layer (its slot is reused). 0.
int db_layer_cache_remove(db_connection* connection, int32_t layer_id);
// 1 when a cached layer has exactly these names (database empty: any; the
// column compared folded to lower case), else 0. No freshness check.
int db_layer_cache_has_column(db_connection* connection, const char* database, const char* owner,
                              const char* table, const char* column);
// The stamp of a layer (callback or current time).
int32_t db_layer_stamp(db_connection* connection, int32_t layer_id);
// Entries in use (count) and entries made; -12 when the cache cannot be made.
int db_layer_cache_size(db_connection* connection, int32_t* count, int32_t* allocated);
// The number of LAYERS queries the cache has run on this connection.
int32_t db_layer_cache_reads(db_connection* connection);

// The layer among a query's tables and select-list columns. The caller
// (the stream set-up) stores the answer in its stream: the layer (null when
// no table is a layer) and the position of the layer's table in the table
// list (-1 when not known). user is the default owner of unqualified names.
// A table text may carry an alias (dbcore/table_text.h): the table is the
// one it names, and a column written with the alias ("p.shape") is that
// table's. registrations, when given, holds one lookup per table (in the order of
// tables) made by the caller; without it each table is looked up here.
struct db_layer_resolution {
  LAYER* layer = nullptr;
  int32_t layer_table = -1;
};
// 0; -133 when the columns take the spatial columns of two layers (or two
// spatial columns); -37 when the layer tables have no LAYERS row; -51; -12.
int db_stream_resolve_layer(db_connection* connection, db_stream* stream, const char* user, int column_count,
                            const char* const* columns, int table_count, const char* const* tables,
                            db_layer_resolution* out, const db_registration_lookup* registrations = nullptr);

// ---- Single records, privileges, srid, cursor ----------------------------

// The record's privilege mask from its table's grants; a layer on a view
// (eflags 0x20000000) keeps only select. 0; -25 without select; -51.
int db_layer_privileges(db_connection* connection, db_stream* stream, LAYER* layer);
// The current user's privilege mask on [database:]owner.table (owner
// defaulting to the current user): 30 for the owner without a query, else
// what the user, PUBLIC and the user's roles were granted. 0; -25 when the
// user holds nothing; -51.
int db_get_access_info_table(db_connection* connection, db_stream* stream, const char* table, int32_t* mask);
// Closes the connection's privilege statement.
void db_privilege_query_close(db_connection* connection);
// The srid of the SPATIAL_REFERENCES row with the reference's seven
// numbers (compared exactly) and its text (trailing blanks not counted).
// 0 with the srid; 100 when no row matches (srid untouched); -51; -65.
int db_get_srid(db_connection* connection, db_stream* stream, const FgCoordRef* reference, int32_t* srid);
// Facts about a layer's table that only a change of the layer can change,
// which every query of the layer would otherwise read from the database
// again: the srid its search shapes carry (what db_get_srid finds for the
// layer's reference, else the layer's own), whether the table carries the
// shape's companion column (1 or 0), and the srid its stored shapes carry
// (db_get_shape_srid).
enum db_layer_fact_kind {
  DB_LAYER_FACT_SEARCH_SRID = 0,
  DB_LAYER_FACT_COMPANION = 1,
  DB_LAYER_FACT_SHAPE_SRID = 2,
  DB_LAYER_FACT_COUNT = 3
};
// The fact of `layer`, a record of the connection's layer cache: computed
// by `compute` (0 with the value written, or a failure) the first time, and
// again after the cache entry was read afresh (its layer's stamp moved) or
// freed; a failure is handed back and nothing is kept. A record that is not
// one of the cache's has its fact computed at every call.
int db_layer_fact(db_connection* connection, const LAYER* layer, db_layer_fact_kind kind,
                  const std::function<int(int32_t*)>& compute, int32_t* value);
// The layer record with its envelope grown by a stream's running extent
// (empty: minx > maxx or miny > maxy). 0 with *out written (its reference
// pointer is the layer's); -1 when nothing is to be written: the extent
// lies strictly inside the layer's envelope or is empty.
int db_layer_grow_extent(const LAYER* layer, const VK_ENVELOPE* extent, LAYER* out);
// The ids of the layers defined on the layer (base_layer_id); *ids is
// malloc'ed (grown by 10) and freed by the caller; without rows nothing is
// allocated. 0; -12; -51.
int DB_view_layer_get_ids(db_connection* connection, int32_t layer_id, int32_t* count, int32_t** ids);
// The layers of the current database by layer id, one per call, into the
// caller's record (its reference needs a 1,024-byte description buffer).
// Names are folded to lower case and the privilege mask computed; a layer
// without select privilege gives -25 and the listing goes on with
// DB_layer_next. 0; -4 at the end (the cursor closes); -51; -25. Each
// connection has its own cursor.
int DB_layer_first(db_connection* connection, LAYER* layer);
int DB_layer_next(db_connection* connection, LAYER* layer);

// ---- Lookups on the layer of a table ------------------------------------

// Looks up the layer on the table and spatial column (owner: the stream's
// user) and makes it the stream's layer, its spatial column the stream's.
// 0, or the lookup's failure (-20 when there is no such layer); the stream
// is unchanged on failure.
int DB_stream_set_layer(db_stream* stream, const char* table, const char* column);

// Copies the spatial column (32 bytes) of the layer on the table (owner: the
// connected user); nothing is copied when there is none. 0.
int db_layer_get_spatial_column(db_connection* connection, const char* table, char* out);
// The SQL expression of a shape attribute (see db_shape_attr_expression)
// after checking, when a connection is given, that the layer on the table
// and column exists. 0, -66, or the lookup's failure (-20).
int DB_dbms_shape_attr_name_resolve(db_connection* connection, const char* table, const char* column,
                                    int number, char* out);
