// A layer query becomes one prepared SELECT: the stream's layer found among
// the queried tables, the select list (shape columns read through VK_AsVak),
// the FROM list of validated table names, and the client's where clause with
// an optional restriction to the ids of a log file.
//
// Client texts: the where clause, select-list expressions and the by-clause
// are SQL the client means to run (as its own role, on its own connection);
// each must be one statement. Table names, aliases and every name the stream
// writes itself are plain identifiers, checked before they reach SQL.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/logfiles.h"
#include "dbcatalog/table_describe.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/rules.h"
#include "dbcore/shape_store.h"
#include "dbcore/stream.h"
#include "dbcore/stream_columns.h"
#include "dbcore/table_text.h"
#include "dbcore/types.h"
#include "dbdata/stream.h"
#include "geometry/coordref.h"
#include "query_parts.h"
#include "stream_data.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

using vak::MsgLevel;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string trim(std::string_view s) { return std::string(vak::trim(s)); }

void copy_text(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text); }

// The select-list expression that reads the layer's shape column `expr`:
// its grid form (the layer's system values, which the fetch takes as they
// are) where the database's extension gives it and the layer has its
// coordinate system, else its well-known binary.
std::string shape_read(db_stream* stream, const std::string& expr) {
  const std::string wkb = "VK_AsVak(" + expr + ")";
  const FgCoordRef* ref = stream->layer != nullptr ? stream->layer->coordref : nullptr;
  if (ref == nullptr || !FgsCoordRefIsActive(ref) || !db_has_grid_form(stream->connection)) return wkb;
  std::string read = "vk_grid_form(" + wkb;
  for (const double v : {ref->falsex, ref->falsey, ref->xyunits})
    read.append(", '").append(vak::number_text(v)).append("'::float8");
  read += ")";
  return read;
}

// One queried table: its parts and the FROM entry that names it.
struct QueriedTable {
  char database[32] = {};
  char owner[32] = {};
  char table[160] = {};
  std::string sql;    // owner.table
  std::string alias;  // empty without one
  std::string name;   // the name as the query gives it
};

int split_queried(db_stream* stream, const char* text, QueriedTable* out) {
  db_table_text parsed;
  if (db_parse_table_text(text != nullptr ? text : "", &parsed) != 0) {
    VKS_message(MsgLevel::kError, "DB_stream_init_query_layer: invalid table alias \"%s\"\n",
                parsed.alias.c_str());
    return vak::VK_INVALID_IDENTIFIER;
  }
  out->alias = parsed.alias;
  const std::string& name = parsed.name;
  db_split_table_name(stream->connection, name.c_str(), stream->user, out->database, out->owner, out->table);
  out->name = name;
  char sql[256] = {};
  if (const int r = db_table_sql_name(stream->connection, name.c_str(), sql, sizeof sql); r != 0) return r;
  out->sql = sql;
  return 0;
}

// "owner.table" of the stream's layer table.
std::string layer_table_sql(const db_stream* stream) {
  if (!db_is_sql_identifier(stream->owner) || !db_is_sql_identifier(stream->table)) return {};
  return std::string(stream->owner) + "." + stream->table;
}

// A column name as SQL: [database:][owner.]table.column of plain names
// becomes owner.table.column (table.column when no owner was written); any
// other text (an expression) is taken as written.
std::string column_sql(db_connection* connection, const char* name) {
  std::string_view text = name;
  std::string_view rest = text;
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) rest = text.substr(colon + 1);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = rest.find('.', start);
    parts.push_back(rest.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  bool plain = parts.size() <= 3;
  for (std::string_view p : parts) plain = plain && db_is_sql_identifier(p);
  if (!plain) return std::string(text);
  if (rest.size() != text.size()) {
    char database[32] = {};
    DB_database_get_current(connection, database);
    if (!iequals(text.substr(0, text.find(':')), database))
      return std::string(text);  // refused by the server
  }
  return std::string(rest);
}

bool is_star_of(std::string_view column, const QueriedTable& t) {
  if (column == "*") return true;
  if (column.size() < 2 || column.substr(column.size() - 2) != ".*") return false;
  const std::string_view q = column.substr(0, column.size() - 2);
  return iequals(q, t.table) || iequals(q, t.sql) || (!t.alias.empty() && iequals(q, t.alias));
}

bool is_layer_table(const db_stream* stream, const QueriedTable& t) {
  return stream->layer != nullptr && iequals(t.owner, stream->owner) && iequals(t.table, stream->table);
}

// The qualifier under which the layer table's columns are named.
std::string qualifier_of(const QueriedTable& t) { return t.alias.empty() ? t.sql : t.alias; }

}  // namespace

int db_stream_check_layer_table(db_stream* stream, const LAYER* layer) {
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  for (int32_t t = 0; t < stream->table_count; ++t) {
    QueriedTable q;
    if (split_queried(stream, stream->table_names[t], &q) != 0) continue;
    if (iequals(q.owner, layer->table_owner) && iequals(q.table, layer->table_name)) return 0;
  }
  return vak::VK_LAYER_MISMATCH;
}

namespace {

void adopt_layer(db_stream* stream, LAYER* layer) {
  stream->layer = layer;
  copy_text(stream->table, sizeof stream->table, layer->table_name);
  copy_text(stream->owner, sizeof stream->owner, layer->table_owner);
  copy_text(stream->database, sizeof stream->database, layer->database_name);
  copy_text(stream->spatial_column, sizeof stream->spatial_column, layer->spatial_column);
}

}  // namespace

int db_stream_resolve_filter_layers(db_stream* stream) {
  db_stream_data* d = db_data(stream);
  for (int16_t i = 0; i < d->filter_count; ++i) {
    const VK_FILTER& f = d->filters[i];
    if (f.table[0] == '\0') continue;
    LAYER* layer = nullptr;
    if (const int r = DB_layer_get_info_by_table_name(stream->connection, stream, f.table, f.column,
                                                      stream->user, &layer);
        r != 0)
      return r;
    if (stream->layer == nullptr) {
      if (stream->table_count > 0) {
        if (const int r = db_stream_check_layer_table(stream, layer); r != 0) return r;
      }
      if ((layer->layer_flags & VK_LAYER_LOAD_ONLY_MODE) != 0) return vak::VK_LAYER_LOAD_ONLY;
      adopt_layer(stream, layer);
    } else if (stream->layer->layer_id != layer->layer_id) {
      return vak::VK_LAYER_MISMATCH;
    }
  }
  if (d->filter_count > 0 && stream->layer == nullptr) return vak::VK_LAYER_REQUIRED;
  return 0;
}

namespace {

// Whether the layer table carries the shape's companion column.
int companion_exists(db_stream* stream, bool* exists) {
  *exists = false;
  char companion[64] = {};
  if (db_shape_companion_column(stream->spatial_column, companion, sizeof companion) != 0) return 0;
  db_cli cli;
  db_cli_init(stream->connection, &cli);
  char owner[32] = {}, table[160] = {};
  copy_text(owner, sizeof owner, stream->owner);
  copy_text(table, sizeof table, stream->table);
  for (char* p = owner; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  for (char* p = companion; *p != '\0'; ++p)
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  int32_t count = 0;
  SQLLEN count_ind = 0;
  // The catalog directly, with the visibility the information schema's
  // column view gives (the owner's role, or a privilege on the column):
  // the view costs milliseconds a query, this look-up a fraction of one.
  int r = db_cli_prepare(
      &cli,
      "SELECT count(*)::integer FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = "
      "a.attrelid "
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = ? AND c.relname = ? AND "
      "a.attname = ? AND a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN ('r', 'v', 'f', 'p', 'm') AND "
      "(pg_catalog.pg_has_role(c.relowner, 'USAGE') OR "
      "pg_catalog.has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES'))");
  if (r == 0) r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 32, owner, 0, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 160, table, 0, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 64, companion, 0, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &count, 0, &count_ind);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  if (r != 0) db_cli_error_to_stream(&cli, stream);
  db_cli_free(&cli);
  if (r != 0) return r == vak::VK_FINISHED ? 0 : r;
  *exists = count > 0;
  return 0;
}

// The registration of owner.table: the query's own lookup when it is one of
// the queried tables, else one looked up now.
db_registration_lookup registration_of(db_stream* stream, const std::vector<QueriedTable>& tables,
                                       const std::vector<db_registration_lookup>& registrations,
                                       const char* owner, const char* table) {
  for (size_t t = 0; t < tables.size(); ++t)
    if (iequals(tables[t].owner, owner) && iequals(tables[t].table, table)) return registrations[t];
  return db_lookup_registration(stream->connection, owner, table);
}

// The registered row-id column of a lookup ("" when none). 0, or the
// lookup's error other than "not registered".
int registered_rowid(const db_registration_lookup& found, std::string* out) {
  out->clear();
  if (found.status == vak::VK_TABLE_NOTREGISTERED) return 0;
  if (found.status != 0) return found.status;
  const REGISTRATION& reg = found.record;
  if ((reg.object_flags & VK_REG_ROWID_COLUMN) != 0 && db_is_sql_identifier(reg.rowid_column))
    *out = reg.rowid_column;
  return 0;
}

struct SelectBuilder {
  db_stream* stream;
  std::vector<QueriedTable>* tables;
  const std::vector<db_registration_lookup>* registrations;
  std::vector<std::string> items;
  bool has_log = false;
  const db_registration_lookup* layer_registration = nullptr;  // of the stream's layer table

  void add(std::string item) { items.push_back(std::move(item)); }

  int expand(const QueriedTable& t) {
    int16_t count = 0;
    COLUMN_DEF* columns = nullptr;
    int32_t* sizes = nullptr;
    int16_t* c_types = nullptr;
    const int r = db_describe_table(stream->connection, stream, nullptr, t.sql.c_str(), &count, &columns,
                                    &sizes, &c_types);
    const std::string q = qualifier_of(t);
    if (r == 0) {
      for (int16_t i = 0; i < count; ++i) {
        const COLUMN_DEF& c = columns[i];
        const bool spatial = c.type == VK_SHAPE || (c.type >= 20 && c.type <= 31);
        const std::string name = std::string(q) + "." + c.name;
        if (spatial) {
          const bool shape = is_layer_table(stream, t) && iequals(c.name, stream->spatial_column);
          if (shape) mark_shape(name);
          std::string item = shape ? shape_read(stream, name) : "VK_AsVak(" + name + ")";
          item.insert(0, 1, ' ');
          item.append(" ").append(c.name);
          add(item);
        } else {
          add(name);
        }
      }
    }
    std::free(columns);
    std::free(sizes);
    std::free(c_types);
    return r;
  }

  void mark_shape(const std::string& expr) {
    db_stream_data* d = db_data(stream);
    if (d->shape_in_select != 0) return;
    d->shape_in_select = 1;
    d->shape_column = static_cast<int32_t>(items.size());
    d->companion_expr = expr + kDbShapeCompanionSuffix;
  }

  int rowid_item(const char* requested) {
    // The table whose registered row-id column answers VK_ROW_ID.
    std::string owner, table, qualifier;
    if (stream->layer != nullptr) {
      owner = stream->owner;
      table = stream->table;
      qualifier = layer_table_sql(stream);
      for (const QueriedTable& t : *tables)
        if (is_layer_table(stream, t)) qualifier = qualifier_of(t);
    } else if (!tables->empty()) {
      owner = (*tables)[0].owner;
      table = (*tables)[0].table;
      qualifier = qualifier_of((*tables)[0]);
    } else {
      return vak::VK_NO_SYSTEM_ROWID;
    }
    std::string rowid;
    if (const int r = registered_rowid(
            registration_of(stream, *tables, *registrations, owner.c_str(), table.c_str()), &rowid);
        r != 0)
      return r;
    if (rowid.empty()) return vak::VK_NO_SYSTEM_ROWID;
    db_data(stream)->rowid_column = static_cast<int32_t>(items.size());
    add(qualifier + "." + rowid + " " + requested);
    return 0;
  }

  int column(const char* requested) {
    db_stream_data* d = db_data(stream);
    const std::string text = trim(requested);
    if (!db_is_single_statement(text) || text.empty()) return vak::VK_INVALID_SQL;
    // The marker of the server's own binary reads would free the
    // statement's blobs of their limit.
    if (text.find(DB_SERVER_BINARY_READ) != std::string::npos) return vak::VK_INVALID_SQL;
    if (iequals(text, "vk_row_id")) return rowid_item(text.c_str());
    // All columns.
    if (text == "*" || (text.size() > 2 && text.substr(text.size() - 2) == ".*")) {
      bool matched = false;
      for (const QueriedTable& t : *tables) {
        if (!is_star_of(text, t)) continue;
        matched = true;
        if (is_layer_table(stream, t) || (tables->size() == 1 && text == "*")) {
          if (const int r = expand(t); r != 0) return r;
        } else {
          add(qualifier_of(t) + ".*");
        }
      }
      return matched ? 0 : vak::VK_ATTR_NOEXIST;
    }
    // Which table a column belongs to is seen through the alias it may be
    // written with; the SQL keeps the column as written.
    const std::string unaliased = db_column_without_alias(text, stream->table_count, stream->table_names);
    if (stream->layer != nullptr && db_stream_is_shape_column(stream, unaliased.c_str()) != 0) {
      const std::string expr = column_sql(stream->connection, text.c_str());
      mark_shape(expr);
      add(" " + shape_read(stream, expr) + " " + stream->spatial_column);
      return 0;
    }
    if (d->rowid_column < 0 &&
        db_stream_is_rowid_column(stream, unaliased.c_str(),
                                  layer_registration->status == 0 ? &layer_registration->record : nullptr) !=
            0)
      d->rowid_column = static_cast<int32_t>(items.size());
    add(column_sql(stream->connection, text.c_str()));
    return 0;
  }

  std::string text() const {
    std::string s = "select ";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) s += ", ";
      s += items[i];
    }
    return s + " ";
  }
};

// The log-file restriction: rows whose row id the log file holds.
int log_restriction(db_stream* stream, const LOGFILE* log, const std::vector<QueriedTable>& tables,
                    const std::vector<db_registration_lookup>& registrations, std::string* out) {
  // The log file's owner names its data table.
  char database[32] = {}, owner[32] = {}, name[160] = {};
  if (db_log_split_name(stream->connection, log->name, database, owner, name) != 0)
    return vak::VK_INVALID_PARAM_VALUE;
  std::string data_table;
  if (const int r = db_log_data_table(stream->connection, owner, &data_table); r != 0) return r;
  // The rows' table: the layer table for a layer target, else the target.
  std::string qualifier, rowid;
  char tdb[32] = {}, towner[32] = {}, ttable[160] = {};
  if ((log->flags & VK_LOG_LAYER_TARGET) != 0 && stream->layer != nullptr) {
    copy_text(towner, sizeof towner, stream->owner);
    copy_text(ttable, sizeof ttable, stream->table);
  } else {
    db_split_table_name(stream->connection, log->target_table, stream->user, tdb, towner, ttable);
  }
  for (const QueriedTable& t : tables)
    if (iequals(t.owner, towner) && iequals(t.table, ttable)) qualifier = qualifier_of(t);
  if (qualifier.empty()) return vak::VK_LAYER_MISMATCH;
  if (log->registration.rowid_column[0] != '\0') {
    rowid = log->registration.rowid_column;
  } else if (const int r =
                 registered_rowid(registration_of(stream, tables, registrations, towner, ttable), &rowid);
             r != 0) {
    return r;
  }
  if (rowid.empty()) return vak::VK_NO_ROWID_COLUMN;
  if (!db_is_sql_identifier(rowid)) return vak::VK_INVALID_IDENTIFIER;
  *out = " EXISTS (SELECT vak_row_id FROM " + data_table +
         " LF_ WHERE LF_.logfile_data_id = " + std::to_string(log->data_id) +
         " AND (LF_.vak_row_id = " + qualifier + "." + rowid + "))";
  return 0;
}

bool versioned(const MV_QUERY* mv) {
  if (mv == nullptr || mv->kind == 0 || mv->kind == 1) return false;
  return true;
}

// The entry of a multiversion table of a versioned read, or null.
MV_TABLE* versioned_entry(MV_QUERY* mv, int32_t index) {
  if (!versioned(mv) || mv->tables == nullptr || index < 0 || index >= mv->table_count) return nullptr;
  return mv->tables[index].registration_id > 0 ? &mv->tables[index] : nullptr;
}

}  // namespace

int DB_stream_init_query_layer(db_stream* stream, const VK_QUERYINFO* info, MV_QUERY* mv,
                               const LOGFILE* log_file, LAYER* log_layer,
                               const db_registration_lookup* registrations) {
  if (stream == nullptr || stream->data == nullptr) return vak::VK_INVALID_POINTER;
  db_stream_data* d = db_data(stream);
  DB_instance_clear_xerr(stream->connection);
  DB_stream_clear_xerr(stream);
  if (info == nullptr) return vak::VK_INVALID_QUERYINFO_OBJECT;
  // A new query on the stream: the previous one's statement and pieces go.
  db_stream_release_fetch(stream);
  if (const int r = db_stream_set_query_info(stream, info); r != 0) return r;
  if (versioned(mv) && (mv->tables == nullptr || mv->table_count != stream->table_count))
    return vak::VK_INVALID_PARAM_VALUE;
  d->table_registration_known = false;
  d->search_active = 0;
  d->shape_in_select = d->shape_appended = d->rowid_appended = d->companion_appended = d->decided_appended =
      0;
  d->rowid_column = d->shape_column = -1;
  d->companion_expr.clear();
  d->mv = mv;
  if (mv != nullptr) mv->layer_table = -1;

  // The queried tables, each a plain name with an optional alias.
  std::vector<QueriedTable> tables(static_cast<size_t>(stream->table_count));
  for (int32_t t = 0; t < stream->table_count; ++t)
    if (const int r = split_queried(stream, stream->table_names[t], &tables[t]); r != 0) return r;
  // Each table's registration, once for the whole build: the caller's
  // lookups when it made them, else one lookup per table here.
  std::vector<db_registration_lookup> found(static_cast<size_t>(stream->table_count));
  for (int32_t t = 0; t < stream->table_count; ++t)
    found[t] = registrations != nullptr
                   ? registrations[t]
                   : db_lookup_registration(stream->connection, tables[t].owner, tables[t].table);
  // A multiversion table is read through a view or a sub-query, named by
  // the query's alias, else by the bare table name (so that the client's
  // "table.column" still names it).
  for (int32_t t = 0; t < stream->table_count; ++t)
    if (MV_TABLE* e = versioned_entry(mv, t); e != nullptr) {
      if (tables[t].alias.empty()) tables[t].alias = tables[t].table;
      if (tables[t].alias.size() >= sizeof e->alias) return vak::VK_INVALID_IDENTIFIER;
      std::snprintf(e->alias, sizeof e->alias, "%s", tables[t].alias.c_str());
    }
  const VK_QUERYINFO& q = stream->query_info->info;
  // The client's texts run as SQL: one statement each.
  if (!db_is_single_statement(db_where_body(stream->where_clause))) return vak::VK_INVALID_SQL;
  if (q.by_clause != nullptr && !db_is_single_statement(q.by_clause)) return vak::VK_INVALID_SQL;

  // The stream's layer among the queried tables and columns.
  bool has_layer = true, has_raster = true;
  if (stream->table_count == 1) {
    if (found[0].status == 0) {
      has_layer = (found[0].record.object_flags & VK_REG_HAS_LAYER) != 0;
      has_raster = (found[0].record.object_flags & VK_REG_HAS_RASTER) != 0;
    }
  }
  LAYER* saved = stream->layer;
  stream->layer = nullptr;
  if (has_layer) {
    db_layer_resolution resolved;
    const int r = db_stream_resolve_layer(stream->connection, stream, stream->user, q.num_columns, q.columns,
                                          stream->table_count, stream->table_names, &resolved, found.data());
    if (r != 0 && r != vak::VK_TABLE_NOEXIST) return r;
    if (resolved.layer != nullptr) {
      stream->layer = resolved.layer;
      if (mv != nullptr) mv->layer_table = resolved.layer_table;
    }
  }
  if (saved != nullptr) {
    if (stream->layer == nullptr) {
      if (const int r = db_stream_check_layer_table(stream, saved); r != 0) return r;
      stream->layer = saved;
    } else if (stream->layer->layer_id != saved->layer_id) {
      return vak::VK_LAYER_MISMATCH;
    }
  }
  if (log_file != nullptr) {
    char database[32] = {}, owner[32] = {}, table[160] = {};
    db_split_table_name(stream->connection, log_file->target_table, stream->user, database, owner, table);
    bool queried = false;
    for (const QueriedTable& t : tables)
      queried = queried || (iequals(t.owner, owner) && iequals(t.table, table));
    if (!queried) return vak::VK_LAYER_MISMATCH;
    if (stream->layer == nullptr) stream->layer = log_layer;
    if ((log_file->flags & VK_LOG_LAYER_TARGET) != 0 &&
        (stream->layer == nullptr || stream->layer->layer_id != log_file->layer_id))
      return vak::VK_MULTIPLE_SPATIAL_COLUMNS;
  }
  if (stream->layer != nullptr) adopt_layer(stream, stream->layer);
  if (d->filter_count > 0)
    if (const int r = db_stream_resolve_filter_layers(stream); r != 0) return r;
  if (stream->layer == nullptr) {
    stream->table[0] = stream->owner[0] = stream->database[0] = stream->spatial_column[0] = '\0';
  } else {
    if ((stream->layer->privileges & 2) == 0)
      return db_refuse_right(
          stream->connection, stream, "the SELECT right",
          std::string("table ") + stream->layer->table_owner + "." + stream->layer->table_name);
    if ((stream->layer->layer_flags & VK_LAYER_LOAD_ONLY_MODE) != 0) return vak::VK_LAYER_LOAD_ONLY;
    adopt_layer(stream, stream->layer);
  }
  // The layer table's registration, from the queried tables' lookups.
  const db_registration_lookup layer_registration =
      stream->layer != nullptr ? registration_of(stream, tables, found, stream->owner, stream->table)
                               : db_registration_lookup{vak::VK_TABLE_NOTREGISTERED, REGISTRATION{}};
  stream->raster_column[0] = '\0';
  stream->rastercolumn_id = 0;
  if (has_raster)
    if (const int r = db_stream_find_raster_column(stream, q.num_columns, q.columns, stream->table_count,
                                                   stream->table_names, 2, found.data());
        r != 0)
      return r;
  d->by_text.clear();
  if (q.by_clause != nullptr && q.by_clause[0] != '\0') {
    // The by-clause as the client gave it (the copy folded it to upper case).
    d->by_text = info->by_clause;
    if (!db_is_single_statement(d->by_text)) return vak::VK_INVALID_SQL;
  }
  d->query_built = 1;

  // Select list.
  SelectBuilder select{stream, &tables, &found, {}, log_file != nullptr, &layer_registration};
  for (int32_t i = 0; i < q.num_columns; ++i)
    if (const int r = select.column(q.columns[i]); r != 0) return r;
  if (select.items.empty()) return vak::VK_INVALID_SQL;
  d->select_text = select.text();
  d->layer_qualifier = layer_table_sql(stream);
  for (const QueriedTable& t : tables)
    if (is_layer_table(stream, t)) d->layer_qualifier = qualifier_of(t);
  d->queried.clear();
  for (size_t t = 0; t < tables.size(); ++t)
    d->queried.push_back({tables[t].owner, tables[t].table, qualifier_of(tables[t]), found[t]});
  d->table_registration_known = true;
  d->has_companion = false;
  if (stream->layer != nullptr) {
    // The layer's table and column (adopted above): looked up once while
    // the layer stays as it is.
    int32_t exists = 0;
    if (const int r = db_layer_fact(
            stream->connection, stream->layer, DB_LAYER_FACT_COMPANION,
            [stream](int32_t* v) {
              bool e = false;
              const int c = companion_exists(stream, &e);
              *v = e ? 1 : 0;
              return c;
            },
            &exists);
        r != 0)
      return r;
    d->has_companion = exists != 0;
  }

  // FROM list.
  d->from_text = "from ";
  bool first = true;
  for (int32_t i = 0; i < stream->table_count; ++i) {
    const QueriedTable& t = tables[i];
    if (!first) d->from_text += ",";
    first = false;
    if (versioned_entry(mv, i) != nullptr) {
      // The view or sub-query of the table in the stream's state; this also
      // sets the table's session values for the statement.
      char* item = nullptr;
      const int r = db_mv_table_sql(stream->connection, mv, t.name.c_str(), stream->user, i, 0, &item, 1);
      if (r == 0 && item != nullptr) d->from_text += item;
      std::free(item);
      if (r != 0) {
        db_xerr_copy_to_stream(stream->connection, stream);
        return r;
      }
      continue;
    }
    d->from_text += t.sql;
    if (!t.alias.empty()) d->from_text += " " + t.alias;
  }
  d->from_text += " ";

  // WHERE clause.
  const std::string body = db_where_body(stream->where_clause);
  d->where_text = body.empty() ? std::string() : " where (" + body + ")";
  if (log_file != nullptr) {
    std::string restriction;
    if (const int r = log_restriction(stream, log_file, tables, found, &restriction); r != 0) return r;
    d->where_text += (d->where_text.empty() ? " where " : " and ") + restriction;
  }

  const int r = db_stream_prepare(stream, db_stream_statement(stream, std::string(), true));
  if (r != 0) {
    db_xerr_copy_to_stream(stream->connection, stream);
    return r;
  }
  d->layer_query = 1;
  return 0;
}

std::string db_stream_qualifier_of(db_stream* stream, const char* owner, const char* table) {
  for (const db_queried_table& t : db_data(stream)->queried)
    if (iequals(t.owner, owner) && iequals(t.table, table)) return t.qualifier;
  return {};
}

std::string db_stream_statement(db_stream* stream, const std::string& extra_condition, bool with_by) {
  db_stream_data* d = db_data(stream);
  std::string s = d->select_text;
  // Hidden columns, in this order: row id, shape, the shape's companion.
  // With a decided area, a row whose box lies in it gets an empty value
  // (no shape is ever empty) and no companion in place of its own: the
  // one test marks it.
  const std::string shape = d->layer_qualifier + "." + stream->spatial_column;
  const bool decided = d->shape_appended != 0 && d->decided_appended != 0;
  const std::string inside = decided ? "CASE WHEN " + shape + " @ " + d->decided_area + " THEN " : "";
  if (d->rowid_appended != 0) s += ", " + d->rowid_expr + " ";
  if (d->shape_appended != 0) {
    const std::string read = shape_read(stream, shape);
    s += ", " + (decided ? inside + "''::bytea ELSE " + read + " END" : read) + " " + stream->spatial_column +
         " ";
  }
  if (d->companion_appended != 0)
    s += ", " + (decided ? inside + "NULL ELSE " + d->companion_expr + " END" : d->companion_expr) + " ";
  s += d->from_text;
  s += d->where_text;
  if (!extra_condition.empty()) s += (d->where_text.empty() ? " where " : " and ") + extra_condition + " ";
  if (with_by && !d->by_text.empty()) s += d->by_text;
  return s;
}
