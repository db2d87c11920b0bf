// Primary-key and unique constraints (ALTER TABLE statements run on a
// stream), and the declared types of a table's columns (a catalogue query on
// a stream). A statement is built from names only after each has been
// checked to be a plain identifier, so no caller's text can change what the
// statement does.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "client/stream.h"
#include "client/table.h"
#include "session.h"
#include "svrsys/status.h"

namespace {

// The longest name the database keeps whole.
constexpr size_t kMaxIdentifier = 63;
// The widest numeric the create makes as a FLOAT (decimal(p,s) up to 9
// digits); up to VK_WIDEST_NUMERIC digits it makes a DOUBLE's.
constexpr int32_t kWidestFloat = 9;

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
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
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

// One column of the information schema's answer.
struct Declared {
  std::string name, type;
  int32_t length = -1, precision = -1, scale = -1, fraction = -1, nullable = 1;
};

// The definition that makes a column again with its declared type; type 0
// for a type the create has no exact form of.
COLUMN_DEF remade(const Declared& d) {
  COLUMN_DEF c{};
  std::snprintf(c.name, sizeof c.name, "%s", d.name.c_str());
  c.nulls_allowed = d.nullable;
  c.rowid_type = 0;
  if (d.type == "character varying" || d.type == "text") {
    c.type = VK_STRING;
    c.size = d.length > 0 && d.length < VK_LONGEST_TEXT ? d.length : VK_LONGEST_TEXT;
  } else if (d.type == "character" && d.length > 0) {
    c.type = VK_STRING;
    c.size = d.length;
    if (d.length < VK_LONGEST_TEXT) c.decimal_digits = VK_STRING_BLANK_PADDED;
  } else if (d.type == "numeric" && d.precision >= 1 && d.precision <= VK_WIDEST_NUMERIC && d.scale >= 0 &&
             d.scale <= d.precision) {
    c.type = d.precision <= kWidestFloat ? VK_FLOAT : VK_DOUBLE;
    c.size = d.precision;
    c.decimal_digits = static_cast<int16_t>(d.scale);
  } else if (d.type == "numeric" && d.precision < 0) {
    // No precision: a numeric of any precision, as declared.
    c.type = VK_DOUBLE;
    c.size = VK_WIDEST_NUMERIC + 1;
  } else if ((d.type == "timestamp without time zone" || d.type == "timestamp with time zone") &&
             d.fraction >= 0 && d.fraction <= 6) {
    // A timestamp with time zone reaches the client as the session's local
    // time: a timestamp of as many fractional digits holds it.
    c.type = VK_DATE_TYPE;
    c.decimal_digits = static_cast<int16_t>(d.fraction);
  }
  return c;
}

}  // namespace

int VK_table_create_primarykey_constraint(VK_CONNECTION* c, const char* table, int16_t count,
                                          const char* const* columns, const char* constraint, const char*) {
  return add_constraint(c, table, count, columns, constraint, "PRIMARY KEY");
}

int VK_table_create_unique_constraint(VK_CONNECTION* c, const char* table, int16_t count,
                                      const char* const* columns, const char* constraint, const char*) {
  return add_constraint(c, table, count, columns, constraint, "UNIQUE");
}

int VK_table_delete_constraint(VK_CONNECTION* c, const char* table, const char* constraint) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (c == nullptr) return vak::VK_INVALID_POINTER;
  std::string name;
  if (const int rc = table_name(table, &name); rc != 0) return rc;
  if (!identifier(constraint)) return vak::VK_INVALID_PARAM_VALUE;
  return run(c, "ALTER TABLE " + name + " DROP CONSTRAINT " + constraint);
}

int VKS_table_declared_columns(VK_CONNECTION* c, const char* table, int16_t* count, COLUMN_DEF** columns) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (c == nullptr || count == nullptr || columns == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  *columns = nullptr;
  std::string name;
  if (const int rc = table_name(table, &name); rc != 0) return rc;
  // Names are folded to lower case, as unquoted names are; a name without
  // an owner is the connected user's.
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const size_t dot = name.find('.');
  std::string schema = "current_user";
  if (dot != std::string::npos) schema.assign(1, '\'').append(name, 0, dot).push_back('\'');
  const std::string bare = dot == std::string::npos ? name : name.substr(dot + 1);
  const std::string sql =
      "SELECT column_name::varchar(63), data_type::varchar(63), "
      "coalesce(character_maximum_length, -1)::integer, coalesce(numeric_precision, -1)::integer, "
      "coalesce(numeric_scale, -1)::integer, coalesce(datetime_precision, -1)::integer, "
      "(is_nullable = 'YES')::integer FROM information_schema.columns WHERE table_schema = " +
      schema + " AND table_name = '" + bare + "' ORDER BY ordinal_position";
  VK_STREAM* s = nullptr;
  if (const int rc = VK_stream_create(c, &s); rc != 0) return rc;
  // Each varchar(63) is described 4 bytes a character.
  char column[4 * 63 + 1] = {}, type[4 * 63 + 1] = {};
  Declared row;
  int16_t indicators[7] = {};
  int rc = VK_stream_prepare_sql(s, sql.c_str());
  void* const slots[7] = {column,     type,          &row.length,  &row.precision,
                          &row.scale, &row.fraction, &row.nullable};
  for (int16_t i = 0; rc == 0 && i < 7; ++i)
    rc = VK_stream_bind_output_column(s, i + 1, slots[i], &indicators[i]);
  if (rc == 0) rc = VK_stream_execute(s);
  std::vector<COLUMN_DEF> found;
  try {
    while (rc == 0) {
      rc = VK_stream_fetch(s);
      if (rc != 0) break;
      row.name = column;
      row.type = type;
      found.push_back(remade(row));
    }
  } catch (const std::bad_alloc&) {
    rc = vak::VK_OUT_OF_CLMEM;
  }
  const int freed = VK_stream_free(s);
  if (rc != vak::VK_FINISHED) return rc;
  if (freed != 0) return freed;
  if (found.empty()) return vak::VK_TABLE_NOEXIST;
  if (found.size() > 32767) return vak::VK_INVALID_PARAM_VALUE;
  auto* out = static_cast<COLUMN_DEF*>(std::malloc(found.size() * sizeof(COLUMN_DEF)));
  if (out == nullptr) return vak::VK_OUT_OF_CLMEM;
  std::memcpy(out, found.data(), found.size() * sizeof(COLUMN_DEF));
  *count = static_cast<int16_t>(found.size());
  *columns = out;
  return 0;
}
