// The fixed answers clients and the layers above ask of the DBMS: names,
// function and keyword lists, qualification rules, and the operations this
// DBMS does not need.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/records.h"
#include "dbcore/connection.h"
#include "dbcore/rules.h"
#include "internal.h"
#include "svrsys/status.h"

namespace {

// Positions are shared with the client library, which reads the list by
// position: the order never changes.
constexpr const char* kFunctionNames[57] = {
    "UPPER",  "LOWER",  "CONCAT",   "NONE",   "LENGTH",    "NONE",  "NONE", "TRIM(LEADING", "NONE(TRAILING",
    "SUBSTR", "NONE",   "NONE",     "NONE",   "TRIM(BOTH", "NONE",  "NONE", "NONE",         "LN",
    "NONE",   "LOG",    "MOD",      "POWER",  "NONE",      "NONE",  "SINH", "COSH",         "TANH",
    "NONE",   "NONE",   "NONE",     "NONE",   "SIN",       "COS",   "TAN",  "NONE",         "NONE",
    "NONE",   "ABS",    "VARIANCE", "STDDEV", "AVG",       "COUNT", "MAX",  "MIN",          "SUM",
    "NONE",   "NONE",   "CAST",     "USER",   "%",         "_",     "NONE", "NONE",         "\\",
    "NONE",   "ESCAPE", ""};

// The words stand exactly so in the list clients receive (CONECT, NUMERER
// and PCTREE included).
constexpr const char* kReservedWords[114] = {
    "ACCESS",    "ADD",        "ALL",       "ALTER",    "AND",        "ANY",        "AS",         "ASC",
    "AUDIT",     "AVG",        "BETWEEN",   "BY",       "CHAR",       "CHARACTER",  "CHECK",      "CLUSTER",
    "COLUMN",    "COMMENT",    "COMPRESS",  "CONECT",   "CREATE",     "CURRENT",    "DATE",       "DECIMAL",
    "DEFAULT",   "DELETE",     "DESC",      "DISTINCT", "DROP",       "ELSE",       "EXCLUSIVE",  "EXEC",
    "EXISTS",    "FETCH",      "FILE",      "FLOAT",    "FOR",        "FROM",       "GRANT",      "GROUP",
    "HAVING",    "IDENTIFIED", "IMMEDIATE", "IN",       "INCREMENT",  "INDEX",      "INITIAL",    "INSERT",
    "INTEGER",   "INTERSECT",  "INTO",      "IS",       "LEVEL",      "LIKE",       "LOCK",       "LONG",
    "MAXEXTENT", "MINUS",      "MODE",      "MODIFY",   "NOAUDIT",    "NOCOMPRESS", "NOT",        "NOWAIT",
    "NULL",      "NUMERER",    "OF",        "OFFLINE",  "ON",         "ONLINE",     "OPTION",     "OR",
    "ORDER",     "PLI",        "PCTREE",    "PRIOR",    "PRIVILEGES", "PUBLIC",     "RAW",        "RENAME",
    "RESOURCE",  "REVOKE",     "ROW",       "ROWID",    "ROWLABEL",   "ROWNUM",     "ROWS",       "SELECT",
    "SESSION",   "SET",        "SHARE",     "SIZE",     "SMALLINT",   "START",      "SUCCESSFUL", "SYNONYM",
    "SYSDATE",   "TABLE",      "THEN",      "TO",       "TRIGGER",    "UID",        "UNION",      "UNIQUE",
    "UPDATE",    "USER",       "VALIDATE",  "VALUES",   "VARCHAR",    "VARCHAR2",   "VIEW",       "WHENEVER",
    "WHERE",     "WITH"};

// The index is the attribute number that db_shape_attr_expression receives, so the order matters:
// 2 is VK_Xmin and 10 is VK_Area. Number 13 has no function here and is handled there separately.
constexpr const char* kShapeAttributeFunctions[13] = {
    "ST_NumPoints", "VK_VakEntity", "VK_Xmin", "VK_Xmax", "VK_Ymin",   "VK_Ymax",     "VK_Zmin",
    "VK_Zmax",      "VK_Mmin",      "VK_Mmax", "VK_Area", "VK_Length", "VK_Anno_Text"};

// A list of separately allocated 32-byte texts (malloc: released by
// db_free_string_array with free, as every caller expects).
int text_list(const char* const* words, int32_t n, int32_t* count, char*** list) {
  *count = 0;
  // calloc sets the pointers to null. The caller's list is written only once every text exists, so
  // after a failure the count is 0 and list is unchanged.
  auto* array = static_cast<char**>(std::calloc(static_cast<std::size_t>(n), sizeof(char*)));
  if (array == nullptr) return vak::VK_OUT_OF_SVMEM;
  for (int32_t i = 0; i < n; ++i) {
    array[i] = static_cast<char*>(std::calloc(32, 1));
    if (array[i] == nullptr) {
      // Releases the i texts made so far together with the array; entry i itself is null and needs
      // no release.
      db_free_string_array(nullptr, array, i);
      return vak::VK_OUT_OF_SVMEM;
    }
    const std::size_t length = std::strlen(words[i]);
    // Copies at most 31 bytes, so the last of the 32 zeroed bytes always remains as the
    // terminator. A longer word is cut short.
    std::memcpy(array[i], words[i], length < 31 ? length : 31);
  }
  *list = array;
  *count = n;
  return 0;
}

}  // namespace

// The caller provides a buffer of kDbNameTextSize bytes, the size handed to copy_text.
int DB_dbms_get_name(char* out) {
  dbcore::copy_text(out, kDbNameTextSize, "Informix/IDS");
  return 0;
}

// The count is stored before the list is checked, so a call with a null list still learns the 57
// although it returns an error. With both pointers given, text_list sets the count anew, and it is
// 0 if memory runs out. The caller releases the list with db_free_string_array.
int DB_dbms_get_function_name(int32_t* count, char*** list) {
  if (count != nullptr) *count = 57;
  if (list == nullptr || count == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  return text_list(kFunctionNames, 57, count, list);
}

// Both outputs are required, and neither is written if one is missing.
int DB_dbms_get_qualify_rules(int32_t* mask, char* separators) {
  if (mask == nullptr || separators == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  *mask = 63;
  // The size 4 covers the three separators and the terminator.
  dbcore::copy_text(separators, 4, ":..");
  return 0;
}

int32_t DB_dbms_get_properties() { return 0x6B; }

// Unlike DB_dbms_get_function_name, this leaves the count untouched when the list pointer is null.
// The 114 must equal the size of kReservedWords, since text_list reads that many entries.
int DB_dbms_get_reserved_keyword_list(int32_t* count, char*** list) {
  if (list == nullptr || count == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  return text_list(kReservedWords, 114, count, list);
}

// Hands out a fixed name only; the environment itself is not read here.
int DB_dbms_get_nlsenv(char* out) {
  dbcore::copy_text(out, kDbNameTextSize, "DB2CODEPAGE");
  return 0;
}

// Reports 14 attributes, all with empty names. The count matches the numbers 0 to 13 that
// db_shape_attr_expression accepts, which supplies the SQL text for each.
int DB_dbms_shape_attr_name(int32_t* flag, int32_t* count, char names[14][32]) {
  *flag = 0;
  *count = 14;
  for (int i = 0; i < 14; ++i) names[i][0] = '\0';
  return 0;
}

// Numbers 0 to 12 wrap the column in a function, so number 10 with column SHAPE gives
// VK_Area(SHAPE); a null column leaves the parentheses empty. Number 13 gives the table's row id
// column instead, and only that case uses the connection and the table.
int db_shape_attr_expression(db_connection* connection, const char* table, const char* column, int number,
                             char* out) {
  if (number < 0 || number > 13 || out == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (number == 13) {
    // The registration starts out zeroed and the lookup's result is not examined. Without a
    // connection or a lookup function the row id column stays empty, and the call still returns 0.
    REGISTRATION registration{};
    if (connection != nullptr && connection->settings.registration_by_name != nullptr)
      connection->settings.registration_by_name(connection->settings.user_data, connection->user, "", table,
                                                &registration);
    dbcore::copy_text(out, kDbShapeAttrTextSize, registration.rowid_column);
    return 0;
  }
  std::string text =
      std::string(kShapeAttributeFunctions[number]) + "(" + (column != nullptr ? column : "") + ")";
  dbcore::copy_text(out, kDbShapeAttrTextSize, text);
  return 0;
}

// A printf pattern that takes one string and puts a blank before it. The text is a literal, so the
// caller must not free it.
const char* db_function_call_format() { return " %s"; }

// The list has a single entry, the database this connection is using; the server is not asked for
// others. The connection must not be null. text_list allocates the result, so it is released like
// the other lists, and a name over 31 bytes is cut.
int DB_database_list(db_connection* connection, int32_t* count, char*** list) {
  const char* names[] = {connection->current_database};
  return text_list(names, 1, count, list);
}

// Copies into the caller's buffer of kDbNameTextSize bytes, so nothing has to be released, unlike
// with DB_database_list.
void DB_database_get_current(db_connection* connection, char* out) {
  dbcore::copy_text(out, kDbNameTextSize, connection->current_database);
}

// The call itself succeeds; the answer is in *code. A caller that looks only at the return value
// would miss that row locking is not supported.
int DB_row_lock_is_enable(const REGISTRATION*, int32_t* code) {
  if (code != nullptr) *code = vak::VK_ROWLOCKING_NOT_SUPPORTED;
  return 0;
}

// Releases a single text, a list, or both; either pointer may be null. count must be the number
// the list was made with, or the remaining texts leak. The single text's pointer is reset for the
// caller, but list is passed by value, so the caller's copy must not be used afterwards.
void db_free_string_array(char** text, char** list, int32_t count) {
  if (text != nullptr) {
    std::free(*text);
    *text = nullptr;
  }
  if (list == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    // free accepts null, so a list with unfilled entries can be released too.
    std::free(list[i]);
    list[i] = nullptr;
  }
  std::free(list);
}

extern "C" {
// These entry points accept any arguments and look at none of them. The 0 they return says nothing
// was done: outputs the caller passed keep their earlier values, so they need to be initialised
// before the call. C linkage keeps the parameter types out of the symbol names.
int DB_convert_binary_layer(...) { return 0; }
int DB_convert_binary_table(...) { return 0; }
int DB_database_use(...) { return 0; }
int DB_dbms_is_case_sensitive(...) { return 0; }
int DB_envelope_get_by_fids(...) { return 0; }
int DB_initialize_new_thread(...) { return 0; }
int DB_instance_compress_log_finish(...) { return 0; }
int DB_instance_compress_log_start(...) { return 0; }
int DB_instance_get_real_user(...) { return 0; }
int DB_instance_lineages_convert_iot_table(...) { return 0; }
int DB_instance_states_constraint_create(...) { return 0; }
int DB_instance_states_constraint_exists(...) { return 0; }
int DB_instance_update_system_table_stats(...) { return 0; }
// The layer calls send no statement to the server; after a 0 from here no table or index has been
// created, enabled or disabled.
int DB_layer_create_tables(...) { return 0; }
int DB_layer_delete_sqltype_metadata(...) { return 0; }
int DB_layer_disable_feat_indices(...) { return 0; }
int DB_layer_disable_spix_indices(...) { return 0; }
int DB_layer_discover_spatial_tables(...) { return 0; }
int DB_layer_enable_feat_indices(...) { return 0; }
int DB_layer_enable_spix_indices(...) { return 0; }
int DB_layer_register_spatial_table(...) { return 0; }
int DB_layer_verify_spatial_index_parameters(...) { return 0; }
int DB_rastercolumn_set_load_mode(...) { return 0; }
// The row lock calls agree with DB_row_lock_is_enable, which reports locking as not supported. A 0
// from here does not mean that a lock is held or that a conflict was looked for.
int DB_row_lock_add(...) { return 0; }
int DB_row_lock_conflict_by_ids(...) { return 0; }
int DB_row_lock_conflict_by_query(...) { return 0; }
int DB_row_lock_flush(...) { return 0; }
int DB_row_lock_get_by_user(...) { return 0; }
int DB_row_lock_get_where(...) { return 0; }
int DB_row_lock_init(...) { return 0; }
int DB_row_lock_remove_by_ids(...) { return 0; }
int DB_row_lock_remove_by_query(...) { return 0; }
int DB_row_lock_set_reginfo(...) { return 0; }
int DB_row_lock_table_create(...) { return 0; }
int DB_row_lock_table_drop(...) { return 0; }
int DB_row_lock_table_truncate(...) { return 0; }
int DB_sqltype_create_index(...) { return 0; }
int DB_state_list_unflag_modified_mvtables(...) { return 0; }
int DB_stream_set_rowlocking(...) { return 0; }
int DB_update_sdodim_table(...) { return 0; }
int DB_view_rastercolumn_get_ids(...) { return 0; }
int SM_convert(...) { return 0; }
}
