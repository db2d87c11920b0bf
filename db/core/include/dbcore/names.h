// Names of the system tables and of the tables, indexes, sequences and
// triggers made per object, and the parsers of qualified names.
//
// Every builder writes a name that PostgreSQL takes as it stands: a
// qualified name database:owner.table becomes owner.table (the owner is the
// schema of the same name; the database is always the connected one), the
// owner is written bare (names are folded to lower case, as they were
// created). Output buffers follow the record sizes: 32 bytes for database,
// owner and column parts, 160 for table parts and for qualified names (the
// callers' buffers are at least 228 bytes for qualified names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct db_connection;
struct db_stream;
struct LAYER;
struct RASTERCOLUMN;

// A name as a quoted SQL identifier: double-quoted, inner quotes doubled.
std::string db_quote_identifier(std::string_view name);

// The longest identifier PostgreSQL keeps; a longer one would be cut.
inline constexpr std::size_t DB_MAX_IDENTIFIER = 63;

// System tables: "vak.<table>" (the administrative user's schema).
void db_layers_name(db_connection* connection, char* out);
void db_spatial_references_name(db_connection* connection, char* out);
void db_geometry_columns_name(db_connection* connection, char* out);
void db_metadata_name(db_connection* connection, char* out);
void db_locators_name(db_connection* connection, char* out);
void db_raster_columns_name(db_connection* connection, char* out);
void db_table_registry_name(db_connection* connection, char* out);
void db_mvtables_modified_name(db_connection* connection, char* out);
void db_states_name(db_connection* connection, char* out);
void db_state_lineages_name(db_connection* connection, char* out);
void db_versions_name(db_connection* connection, char* out);
void db_version_table_name(db_connection* connection, char* out);
void db_vorede_name(db_connection* connection, char* out);

// Adds and deletes tables of a multiversion registration: "owner.A<id>"
// (D for deletes), owner from the registration (through the connection's
// registration-by-id callback) or the owner argument, "A<id>" without an
// owner. 0; -322 when the owner is not a plain identifier of at most 63
// bytes, -162 when the database named is not the connected one (nothing is
// written then).
int db_adds_table_name(db_connection* connection, int32_t id, const char* database, const char* owner,
                       char* out);
int db_deletes_table_name(db_connection* connection, int32_t id, const char* database, const char* owner,
                          char* out);
// The base index name trimmed, followed by "_a"; empty for an empty base
// and for one that is not [owner.]index of plain identifiers.
void db_adds_index_name(const char* base, char* out);
// Per-object names with an optional owner ("owner." in front when given).
// 0, or -322 for an owner that is not a plain identifier (nothing written).
int db_adds_pk_index_name(int32_t id, const char* owner, char* out);
int db_deletes_index_names(int32_t id, const char* owner, char* out1, char* out2, char* out3, char* out4);
int db_rowid_index_name(int32_t id, const char* owner, char* out);
int db_rowid_sequence_name(int32_t id, const char* owner, char* out);
int db_l_table_name(int32_t id, const char* owner, char* out);
// Triggers of a multiversion view: kind 0 insert, 1 delete, 2 update; any
// other kind writes nothing.
void db_imv_trigger_name(int32_t id, int kind, char* out);
void db_feature_table_name(db_stream* stream, int32_t layer_id, char* out);
void db_layer_feature_table_name(const LAYER* layer, char* out);
// "owner.table" of the layer; 0 or -322.
int db_layer_table_name(const LAYER* layer, char* out);
// "owner.table" (the database part is the connected one and dropped); 0 or
// -322 when owner or table is not a plain identifier.
int db_qualify_name(const char* database, const char* owner, const char* table, char* out);
int db_rastercolumn_block_table_name(const RASTERCOLUMN* column, char* out);
void db_block_index_name(int32_t rastercolumn_id, char* out);
// "<user>_vak_logfiles" and "<user>_vak_logfile_data": the log-file tables
// live in the user's own schema. 0; -322 for a user name that is no plain
// identifier or makes the name longer than 63 bytes; -162 for a database
// that is not the connected one.
int db_logfiles_table_name(db_connection* connection, const char* database, const char* user, char* out);
int db_logfile_data_table_name(db_connection* connection, const char* database, const char* user, char* out);
// "vak.<routine>" in every mode.
void db_qualify_routine_name(db_connection* connection, const char* routine, int mode, char* out);

// "owner.table" from the parts (the database part is dropped); nothing is
// written when the output or the table is null, an empty text when owner or
// table is not a plain identifier.
void DB_table_make_name(const char* database, const char* owner, const char* table, char* out);
// The layer's table name unchanged when it holds a "."; else owner.table;
// an empty text when a part is not a plain identifier.
void DB_get_qualify_table_name(const LAYER* layer, char* out);

// Splits [database:][owner.]table (surrounding blanks trimmed). The owner
// defaults to the connected user, the database to the connected one; an
// owner in single quotes loses them; database and table are folded to lower
// case, the owner keeps its case. Parts are cut to their buffers (31, 31,
// 159 characters). 0.
int DB_table_parse_name(db_connection* connection, const char* name, char* database, char* owner,
                        char* table);
// Splits [[database:]owner.][table.]column (not trimmed). Without a table
// part owner and table are empty; with a table part the owner defaults to
// the connected user. The database (when asked for) defaults to the
// connected one. Column, table and database are folded to lower case. 0;
// -322 (outputs empty) when a part does not fit its buffer (database, owner
// and column 32 bytes, table 160).
int DB_column_parse_name(db_connection* connection, const char* name, char* database, char* owner,
                         char* table, char* column);
// Splits owner.version at the last "."; without one the owner is the
// connected user. 0; -322 (both outputs empty) when the owner does not fit
// 32 bytes or the version 64.
int DB_version_parse_name(db_connection* connection, const char* name, char* owner, char* version);

// The internal forms with an explicit default owner.
void db_split_table_name(db_connection* connection, const char* name, const char* default_owner,
                         char* database, char* owner, char* table);
void db_split_column_name(db_connection* connection, const char* name, const char* default_owner,
                          char* database, char* owner, char* table, char* column);

// 1 when the name parses to exactly these parts (case-sensitive), else 0.
int db_table_name_matches(db_connection* connection, const char* name, const char* database,
                          const char* owner, const char* table);
int db_column_name_matches(db_connection* connection, const char* name, const char* default_owner,
                           const char* database, const char* owner, const char* table, const char* column);

// Doubles every single quote of the text in place (the whole text; the
// buffer must have room for the added quotes). Returns the text.
char* db_quote_literal(char* text);
// The text as a single-quoted SQL literal, whatever its length.
std::string db_sql_literal(std::string_view text);

// Whether one part of a name may be written into SQL bare: a letter, "_"
// or a byte of 0x80 and above first, then also digits and "$"; at most 63
// bytes.
bool db_is_sql_identifier(std::string_view part);
// Whether a word is one PostgreSQL reserves (its reserved key words, and
// those it keeps for function and type names): such a word cannot name a
// column unquoted. Case is ignored.
bool db_is_reserved_word(std::string_view word);
// A user-supplied [database:][owner.]table turned into the "owner.table"
// that SQL names it by (owner defaults to the connected user). 0; -162 when
// a database part names another database; -322 when a part is empty, over
// 63 bytes or not a plain identifier (a message on standard error and in
// the connection's extended-error record says which); -66 when out is too
// small.
int db_table_sql_name(db_connection* connection, const char* name, char* out, std::size_t out_size);
