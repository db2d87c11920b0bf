// Fixed answers of the database layer about the DBMS it serves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbcore/connection.h"
#include "svrsys/dbms_facts.h"  // DB_dbms_get_id, DB_dbms_get_rev, ...

struct REGISTRATION;

// The DBMS's name for clients: "Informix/IDS" (into a name buffer of
// kDbNameTextSize bytes, as the other name outputs here). 0.
int DB_dbms_get_name(char* out);
// The 57 function and operator names, by position (shared with the client
// library): an array of 57 separately allocated 32-byte texts, released
// with db_free_string_array. 0; -66 without a list output; -12.
int DB_dbms_get_function_name(int32_t* count, char*** list);
// Qualification mask 63 and the separators ":.." (4 bytes). 0; -66 without an output.
int DB_dbms_get_qualify_rules(int32_t* mask, char* separators);
// The property mask 0x6B.
int32_t DB_dbms_get_properties();
// The 114 reserved words, as DB_dbms_get_function_name. 0, -66, -12.
int DB_dbms_get_reserved_keyword_list(int32_t* count, char*** list);
// The code-page environment variable's name. 0.
int DB_dbms_get_nlsenv(char* out);
// No shape attribute is renamed: flag 0, count 14, every name empty. 0.
int DB_dbms_shape_attr_name(int32_t* flag, int32_t* count, char names[14][32]);
// The SQL expression of a shape attribute (0..12: "<function>(<column>)")
// or, for 13, the table's row-id column, asked of the registration-by-name
// callback. 0, or -66 for a number outside 0..13. The catalogue's
// DB_dbms_shape_attr_name_resolve first checks that the layer exists.
// The expression is written into a buffer of kDbShapeAttrTextSize bytes, cut
// to fit.
inline constexpr int kDbShapeAttrTextSize = 64;
int db_shape_attr_expression(db_connection* connection, const char* table, const char* column, int number,
                             char* out);
// The function-call template " %s".
const char* db_function_call_format();
// One database: the connected one (a 32-byte text). 0, -12.
int DB_database_list(db_connection* connection, int32_t* count, char*** list);
void DB_database_get_current(db_connection* connection, char* out);

// Identifier rules: 0 or -322 (-12 when memory runs out). An empty name is
// accepted; qualified names may hold ":" and ".".
int DB_check_identifier(db_connection* connection, const char* name);
// Fold a name of length bytes in place (multibyte characters untouched);
// return it.
char* db_identifier_to_upper(db_connection* connection, char* name, int length);
char* db_identifier_to_lower(db_connection* connection, char* name, int length, int codepage_flag);
// The part after the last ".", or the whole name.
const char* db_strip_qualifier(const char* name);
// GRANT EXECUTE ON FUNCTION|PROCEDURE|ROUTINE <name> TO <grantee> [WITH
// GRANT OPTION]; kind 1 function, 2 specific (a function), 3 procedure,
// 4 routine. -66 for another kind; -322 when the name or the grantee is not
// a plain (optionally owner-qualified) identifier; else the statement's code.
int db_grant_execute(db_connection* connection, const char* name, int kind, const char* grantee,
                     int grant_option);
// Row locking is not offered: 0, with *code = -1008.
int DB_row_lock_is_enable(const REGISTRATION* registration, int32_t* code);
// Frees *text (set to null), every entry of the array and the array.
void db_free_string_array(char** text, char** list, int32_t count);

// Operations of the common interface that this DBMS does not need: each
// ignores its arguments, does nothing and answers 0. Declared with C
// linkage and no fixed arguments, so every caller's form reaches them.
extern "C" {
int DB_convert_binary_layer(...);
int DB_convert_binary_table(...);
int DB_database_use(...);
int DB_dbms_is_case_sensitive(...);
int DB_envelope_get_by_fids(...);
int DB_initialize_new_thread(...);
int DB_instance_compress_log_finish(...);
int DB_instance_compress_log_start(...);
int DB_instance_get_real_user(...);
int DB_instance_lineages_convert_iot_table(...);
int DB_instance_states_constraint_create(...);
int DB_instance_states_constraint_exists(...);
int DB_instance_update_system_table_stats(...);
int DB_layer_create_tables(...);
int DB_layer_delete_sqltype_metadata(...);
int DB_layer_disable_feat_indices(...);
int DB_layer_disable_spix_indices(...);
int DB_layer_discover_spatial_tables(...);
int DB_layer_enable_feat_indices(...);
int DB_layer_enable_spix_indices(...);
int DB_layer_register_spatial_table(...);
int DB_layer_verify_spatial_index_parameters(...);
int DB_rastercolumn_set_load_mode(...);
int DB_row_lock_add(...);
int DB_row_lock_conflict_by_ids(...);
int DB_row_lock_conflict_by_query(...);
int DB_row_lock_flush(...);
int DB_row_lock_get_by_user(...);
int DB_row_lock_get_where(...);
int DB_row_lock_init(...);
int DB_row_lock_remove_by_ids(...);
int DB_row_lock_remove_by_query(...);
int DB_row_lock_set_reginfo(...);
int DB_row_lock_table_create(...);
int DB_row_lock_table_drop(...);
int DB_row_lock_table_truncate(...);
int DB_sqltype_create_index(...);
int DB_state_list_unflag_modified_mvtables(...);
int DB_stream_set_rowlocking(...);
int DB_update_sdodim_table(...);
int DB_view_rastercolumn_get_ids(...);
int SM_convert(...);
}
