// Column descriptions in the system's terms: COLUMN_DEFs with the C type and
// buffer length to bind each column with, the mapping from the DBMS's SQL
// types, and the DBMS's own type names.
//
// The describe routines allocate their three arrays with malloc; the caller
// releases them with free.
#pragma once

#include <cstdint>
#include <string>

#include <sql.h>

#include "base/records.h"

struct db_connection;
struct db_stream;

// "No extended type" for db_map_dbms_to_vak_type.
inline constexpr int32_t DB_NO_EXTENDED_TYPE = -10000;
// Buffer length of a blob or shape column.
inline constexpr int32_t DB_BLOB_BUFFER = 60000;
// Widths of text columns are bytes. The database counts a character column's
// width in characters, and a character takes up to 4 bytes in UTF-8: such a
// column is described with 4 bytes a character, so that every buffer sized
// by the width holds any value the column holds. Unbounded text (text,
// varchar without a length) and wider columns are described with
// DB_LONGEST_TEXT bytes, the longest text value the system carries; a longer
// value is refused when it is read (-51, naming the column and the limit).
inline constexpr int32_t DB_TEXT_BYTES_PER_CHARACTER = 4;
inline constexpr int32_t DB_LONGEST_TEXT = VK_LONGEST_TEXT;
// The width in bytes of a character column of `characters` characters.
int32_t db_text_width(int32_t characters);
// An integer wider than INTEGER (bigint) travels as its decimal text: the
// sign and 19 digits (-9223372036854775808), the width it is described
// with whatever size the driver tells.
inline constexpr int32_t DB_BIGINT_TEXT_WIDTH = 20;
// The marker behind the first word of the server's own reads of binary
// values (tiles, raster masks and statistics, lineages): the database's
// guard (db/pgext vak_text_guard.c) keeps the limit of the blobs a client
// reads (vak.longest_blob, the instance's MAXBLOBSIZE) from them. A client's
// own text never carries it (db_holds_binary_read_marker).
inline constexpr const char* DB_SERVER_BINARY_READ = "/*vak:blobs_free*/";

// The column type (20..31) of a spatial type name (st_point ... st_geometry;
// PostGIS's own geometry is st_geometry), or 0.
int32_t db_spatial_type_of_name(const char* name);

// The SQL type text of a spatial column `column` of column type 20..31
// (VK_SHAPE counts as 31): PostGIS's plain geometry, for 20..30 with a check
// that keeps the type's kinds of shape in every coordinate variant (2D, Z, M,
// ZM), as the st_ domain of the type does. The check is written in the form
// PostGIS's geometry_columns reads ("geometrytype(column) IN ('POINT',
// 'POINTM')"; its first kind is the kind that view shows) and the catalog's
// syscolumns recognises (it reports such a column with the st_ domain as
// its extended type). `column` is written as given: the caller checked it
// is a plain identifier. A non-zero `srid` gives the column its coordinate
// system, which outside readers see: a two-dimensional column is typed
// with it ("geometry(Geometry,<srid>)"; a shape stored without an srid
// takes the column's, one with z or measures is refused); a column whose
// shapes may have z or measures (`any_dims`) stays untyped, with the srid
// check of db_spatial_srid_check_sql, which geometry_columns reads as the
// column's srid (its shapes must carry that srid). Empty for any other type.
std::string db_spatial_column_sql(const char* column, int32_t type, int32_t srid = 0, bool any_dims = false);

// "CONSTRAINT <column>_srid CHECK (st_srid(<column>) = <srid>)": the
// constraint that keeps an untyped geometry column in one coordinate system
// (a refused shape names it). db_get_shape_srid (dbcatalog/reader_srid.h)
// and the extension's upgrade read it back.
std::string db_spatial_srid_check_sql(const std::string& column, int32_t srid);

// The C type to bind an SQL type with. 0.
int db_map_sql_to_c_type(int16_t sql_type, int16_t* c_type);
// One column's COLUMN_DEF, buffer length and C type from its SQL type t,
// sizes a and b, digits c and nullability; an extended type x in 20..31
// makes it that geometry type. 0, or -55 (printed) for an unmappable type.
int db_map_dbms_to_vak_type(const char* name, int16_t t, int32_t a, int32_t b, int16_t c, int16_t nullable,
                            COLUMN_DEF* column, int32_t* buffer_length, int16_t* c_type, int32_t x);

// Describes the table's columns ([database:][owner.]table, owner defaulting
// to the connected user). Spatial-type columns are recognised through the
// catalog. Row-id types from the registration (or 3). The catalogue's
// db_describe_table adds the layer's and the raster column's marks. 0, -37, -38, -51, -55,
// -12, -322 or -162 for a name that cannot name a table here.
int db_describe_table_columns(db_connection* connection, db_stream* stream, const REGISTRATION* registration,
                              const char* table, int16_t* count, COLUMN_DEF** columns,
                              int32_t** buffer_lengths, int16_t** c_types);
// Describes the columns of a prepared statement. Columns that the DBMS
// named after an expression of the query (VK_Area(...), VK_Length(...)) take
// the expression's text from query_text when one is given. 0, -112 for a
// statement without columns, -37, -38, -51, -55, -12.
int db_describe_select(db_connection* connection, db_stream* stream, SQLHSTMT* statement, int16_t* count,
                       COLUMN_DEF** columns, int32_t** buffer_lengths, int16_t** c_types);
int db_describe_select_query(db_connection* connection, db_stream* stream, SQLHSTMT* statement,
                             const char* query_text, int16_t* count, COLUMN_DEF** columns,
                             int32_t** buffer_lengths, int16_t** c_types);
// The geometry type of a column whose SQL type may hide one (-101, and the
// texts the driver describes geometry as): sets *type to 20..31 when the
// catalog names a spatial type, to -101 for another extended type of a
// -101 column, and leaves it otherwise. 0, -66, -51 (not recorded), or
// the fetch's answer (100) when a -101 column has no catalog row.
int db_column_extended_type(db_connection* connection, db_stream* stream, int ignored,
                            const char* default_owner, const char* table, const char* column,
                            int16_t sql_type, int32_t* type);

// "SELECT <columns> FROM <table>" described into COLUMN_DEFs (the first n
// names). layers, when given, receives an array of one LAYER pointer per
// column (all null until the stream's layer is known). 0, -37, -38, -25,
// -51, -999, -12 and the describe's codes.
int DB_table_get_column_defs(db_connection* connection, db_stream* stream, const char* table,
                             const REGISTRATION* registration, int n, const char* const* column_names,
                             COLUMN_DEF** columns, LAYER*** layers);
// The select text DB_table_get_column_defs prepares (exposed for tests).
int db_column_defs_select(const char* table, int n, const char* const* column_names, char** text);

// The DBMS's own name of an SQL type, from a process-wide cache. 0 or -51.
int DB_get_data_type(db_connection* connection, int16_t sql_type, const char** name);
// One lookup of the type information: 0, 1 or 100 (no row: empty name);
// the name is malloc'ed (129 bytes). -12, -51.
int get_a_data_type(db_connection* connection, int16_t sql_type, char** name);
// The number of type-information lookups made so far (for tests).
int db_data_type_lookups();
