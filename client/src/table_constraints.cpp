// Primary-key and unique constraints, and varying text columns in place of
// fixed-width ones: ALTER TABLE statements run on a stream.
// The statement is built from names only after each has been checked to be a
// plain identifier, so no caller's text can change what the statement does.
#include <cctype>
#include <cstring>
#include <string>

#include "client/stream.h"
#include "client/table.h"
#include "svrsys/status.h"

namespace {

// The longest name the database keeps whole.
constexpr size_t kMaxIdentifier = 63;

bool identifier(const char* text) {
  if (text == nullptr || *text == '\0' || std::strlen(text) > kMaxIdentifier) return false;
  if (!std::isalpha(static_cast<unsigned char>(*text)) && *text != '_') return false;
  for (const char* p = text + 1; *p != '\0'; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '$') return false;
  return true;
}

// The table as the statement names it: "[owner.]table" (a database part is
// the connection's own and is left out).
int table_name(const char* qualified, std::string* out) {
  char database[VK_DATABASE_NAME_SIZE], owner[VK_OWNER_NAME_SIZE], table[VK_TABLE_NAME_SIZE],
      column[VK_COLUMN_NAME_SIZE];
  if (qualified == nullptr) return vak::VK_INVALID_POINTER;
  if (VK_table_parse_qualified_name(qualified, database, owner, table, column) != 0 || column[0] != '\0' ||
      (owner[0] != '\0' && !identifier(owner)) || !identifier(table))
    return vak::VK_INVALID_PARAM_VALUE;
  out->assign(owner[0] != '\0' ? std::string(owner) + "." + table : std::string(table));
  return 0;
}

int run(VK_CONNECTION* c, const std::string& sql) {
  VK_STREAM* s = nullptr;
  if (const int rc = VK_stream_create(c, &s); rc != 0) return rc;
  int rc = VK_stream_prepare_sql(s, sql.c_str());
  if (rc == 0) rc = VK_stream_execute(s);
  const int freed = VK_stream_free(s);
  return rc != 0 ? rc : freed;
}

int add_constraint(VK_CONNECTION* c, const char* table, int16_t count, const char* const* columns,
                   const char* constraint, const char* kind) {
  if (c == nullptr || columns == nullptr) return vak::VK_INVALID_POINTER;
  std::string sql;
  if (const int rc = table_name(table, &sql); rc != 0) return rc;
  if (count <= 0 || !identifier(constraint)) return vak::VK_INVALID_PARAM_VALUE;
  sql = "ALTER TABLE " + sql + " ADD CONSTRAINT " + constraint + " " + kind + " (";
  for (int16_t i = 0; i < count; ++i) {
    if (!identifier(columns[i])) return vak::VK_INVALID_PARAM_VALUE;
    sql.append(i > 0 ? ", " : "").append(columns[i]);
  }
  sql.append(")");
  return run(c, sql);
}

// The widest STRING the server's type mapping makes a varying column.
constexpr int32_t kWidestVarying = 255;

}  // namespace

int VKS_table_unpad_text(VK_CONNECTION* c, const char* table, int16_t count, const COLUMN_DEF* columns) {
  if (c == nullptr || (count > 0 && columns == nullptr)) return vak::VK_INVALID_POINTER;
  std::string name;
  if (const int rc = table_name(table, &name); rc != 0) return rc;
  std::string sql;
  for (int16_t i = 0; i < count; ++i) {
    const COLUMN_DEF& column = columns[i];
    if (column.type != VK_STRING || column.size <= kWidestVarying) continue;
    if (!identifier(column.name)) return vak::VK_INVALID_PARAM_VALUE;
    sql.append(sql.empty() ? "ALTER TABLE " + name : ",")
        .append(" ALTER COLUMN ")
        .append(column.name)
        .append(column.size >= VK_LONGEST_TEXT ? " TYPE text"
                                               : " TYPE varchar(" + std::to_string(column.size) + ")");
  }
  return sql.empty() ? 0 : run(c, sql);
}

int VK_table_create_primarykey_constraint(VK_CONNECTION* c, const char* table, int16_t count,
                                          const char* const* columns, const char* constraint, const char*) {
  return add_constraint(c, table, count, columns, constraint, "PRIMARY KEY");
}

int VK_table_create_unique_constraint(VK_CONNECTION* c, const char* table, int16_t count,
                                      const char* const* columns, const char* constraint, const char*) {
  return add_constraint(c, table, count, columns, constraint, "UNIQUE");
}

int VK_table_delete_constraint(VK_CONNECTION* c, const char* table, const char* constraint) {
  if (c == nullptr) return vak::VK_INVALID_POINTER;
  std::string name;
  if (const int rc = table_name(table, &name); rc != 0) return rc;
  if (!identifier(constraint)) return vak::VK_INVALID_PARAM_VALUE;
  return run(c, "ALTER TABLE " + name + " DROP CONSTRAINT " + constraint);
}
