// Locators with their property rows: writes through the locator routines,
// reads joined with METADATA.
#include "dbcatalog/locators.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/metadata.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "dbcore/record_text.h"
#include "metadata/metadata_rows.h"
#include "support/catalog_state.h"
#include "support/routine_call.h"
#include "svrsys/debug.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// This class name goes into every property row that insert_properties writes and, together with
// the locator-id property, picks out the table link rows in any_link_row and in the delete. Stored
// rows carry the text, so changing it would leave them unmatched by the link queries.
constexpr const char* kInternalClass = "VAK internal";
constexpr const char* kLocatorIdProperty = "Locator ID";
constexpr int32_t kTableObject = 1;
constexpr int32_t kLocatorObject = 2;

// The caller passes the function that writes the table's name, so one helper serves LOCATORS,
// METADATA and the table registry. The buffer starts zeroed and the result is copied into a string
// before it goes out of scope.
std::string system_table(void (*name_of)(db_connection*, char*), db_connection* connection) {
  char name[228] = {};
  name_of(connection, name);
  return name;
}

// Takes the string by non-const reference because its own buffer is bound, not a copy made here:
// the string must stay alive and unchanged until the statement has run. The length counts the
// terminator, so "abc" is bound with 4. No position is passed, so calls must follow the order of
// the ? markers.
int bind_text(db_cli* cli, std::string& value) {
  return db_cli_bind_by_pos(cli, SQL_C_CHAR, SQL_VARCHAR, value.size() + 1, value.data(),
                            static_cast<SQLLEN>(value.size() + 1), nullptr);
}

// 1 when the locator's row exists, 0 when not, -51.
int locator_exists(db_connection* connection, int32_t locator_id) {
  Statement statement(connection);
  const std::string sql =
      "SELECT 1 FROM " + system_table(db_locators_name, connection) + " WHERE locator_id = ?";
  int32_t one = 0;
  SQLLEN indicator = 0;
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &locator_id, 0, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SLONG, &one, 0, &indicator);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  // The end of the result set on the first fetch means that no row has this id. Callers test for
  // <= 0 and then tell this 0 from the negative error.
  if (r == vak::VK_FINISHED) return 0;
  if (r != 0) {
    record_failure(connection, nullptr, &statement);
    return vak::VK_DBMS_ERROR;
  }
  return 1;
}

// One row of a locator read: the locator's columns and one property.
struct LocatorRow {
  // The fields follow the select list of locator_select, and ind[i] belongs to column i counted
  // from 0: ind[6] is the property, ind[7] its value. The property and value buffers are larger
  // than the 33 and 256 byte slots they end up in, so an overlong text can arrive here and be
  // refused later instead of being cut during the fetch.
  int32_t id = 0;
  char name[132] = {};
  char owner[132] = {};
  char category[132] = {};
  int32_t type = 0;
  char description[264] = {};
  char property[132] = {};
  char value[1024] = {};
  int32_t record_id = 0;
  SQLLEN ind[9] = {};
};

// The array order must match the select list in locator_select, since nothing but position ties a
// column to its field. The addresses point into *row, which therefore has to outlive the fetches.
int bind_locator_row(db_cli* cli, LocatorRow* row) {
  const DefinedColumn columns[9] = {
      {SQL_C_SLONG, &row->id, 0},
      {SQL_C_CHAR, row->name, sizeof row->name},
      {SQL_C_CHAR, row->owner, sizeof row->owner},
      {SQL_C_CHAR, row->category, sizeof row->category},
      {SQL_C_SLONG, &row->type, 0},
      {SQL_C_CHAR, row->description, sizeof row->description},
      {SQL_C_CHAR, row->property, sizeof row->property},
      {SQL_C_CHAR, row->value, sizeof row->value},
      {SQL_C_SLONG, &row->record_id, 0},
  };
  return define_columns(cli, columns, 9, row->ind);
}

// Frees the two arrays but not the LOCATOR itself, which may be an element of a larger block.
// Clearing the pointers and the count makes a second call on the same record harmless.
void free_properties(LOCATOR* l) {
  std::free(l->property_names);
  std::free(l->property_values);
  l->property_names = nullptr;
  l->property_values = nullptr;
  l->property_count = 0;
}

// A locator being read: its record and its properties so far.
struct Gathered {
  // The properties stay in C++ strings until the last row of the locator has been seen, because
  // only then is the size of the record's arrays known. No array is attached to this record, so
  // dropping a Gathered leaks nothing.
  LOCATOR record{};
  std::vector<std::pair<std::string, std::string>> properties;
};

// The locator's own columns into the gathered record. A text longer than
// its field is refused (-51, recorded), never cut.
int start_record(db_connection* connection, const LocatorRow& row, Gathered* g) {
  // A NULL column is read as an empty text, whatever the reused row buffer still holds from an
  // earlier row.
  const auto text = [&row](int column, const char* value) {
    return row.ind[column] == SQL_NULL_DATA ? "" : value;
  };
  g->record = LOCATOR{};
  // The list read uses one Gathered for all its locators, so without this the properties of the
  // previous locator would carry over to the next.
  g->properties.clear();
  g->record.locator_id = row.id;
  // The copies share one collector and the outcome is asked for once, after the last field.
  db_record_texts texts;
  texts.copy(g->record.name, text(1, row.name), "locators.name");
  texts.copy(g->record.owner, text(2, row.owner), "locators.owner");
  texts.copy(g->record.category, text(3, row.category), "locators.category");
  g->record.type = row.type;
  texts.copy(g->record.description, text(5, row.description), "locators.description");
  return texts.result(connection);
}

void add_property(const LocatorRow& row, Gathered* g) {
  // The LEFT JOIN yields one row with a NULL property for a locator that has none. Skipping it
  // keeps the count at 0 instead of adding an empty entry. A property whose value alone is NULL is
  // kept, with an empty value.
  if (row.ind[6] == SQL_NULL_DATA) return;
  g->properties.emplace_back(row.property, row.ind[7] == SQL_NULL_DATA ? "" : row.value);
}

// Moves the gathered properties into the record's two arrays (names of 32
// bytes, values of 255). 0, -12, or -51 (recorded) for a name or value
// longer than its slot, which is never cut.
int attach_properties(db_connection* connection, Gathered* g, LOCATOR* out) {
  *out = g->record;
  // The count and null pointers replace whatever the copied record held, so a locator without
  // properties leaves with count 0 and no allocation. On success the arrays belong to whoever
  // holds *out and are released through free_properties.
  out->property_count = static_cast<int32_t>(g->properties.size());
  out->property_names = nullptr;
  out->property_values = nullptr;
  if (g->properties.empty()) return 0;
  // Each slot has one byte more than the longest text it accepts, for the terminator: 33 for a
  // 32-byte name, 256 for a 255-byte value.
  if (VKS_allocate_string_array(&out->property_names, out->property_count, 33) != 0 ||
      VKS_allocate_string_array(&out->property_values, out->property_count, 256) != 0) {
    // When only the second allocation fails, the names array already exists and is released here.
    // The count returns to 0 so that the record never announces entries it does not hold.
    std::free(out->property_names);
    out->property_names = nullptr;
    out->property_count = 0;
    return vak::VK_OUT_OF_SVMEM;
  }
  db_record_texts texts;
  for (int32_t i = 0; i < out->property_count; ++i) {
    const auto& [name, value] = g->properties[static_cast<std::size_t>(i)];
    texts.copy(out->property_names[i], 33, name, "metadata.property");
    texts.copy(out->property_values[i], 256, value, "metadata.prop_value");
  }
  // Checked once after the loop, so a single overlong name or value discards both arrays,
  // including the entries that did fit.
  if (const int r = texts.result(connection); r != 0) {
    free_properties(out);
    return r;
  }
  return 0;
}

// The select list and join of every read; the locators are those of the
// inner query `locators`.
std::string locator_select(db_connection* connection, const std::string& locators) {
  // LEFT JOIN keeps a locator that has no property rows. The object type is tested in the ON
  // clause for the same reason: in a WHERE clause it would drop those locators again. Rows are
  // matched by name and owner, not by id, which is why a rename has to rewrite the property rows.
  // `locators` may be a table name or a parenthesised query, as both accept the alias l.
  return "SELECT l.locator_id, l.name, l.owner, l.category, l.type, l.description, m.property, m.prop_value, "
         "m.record_id FROM " +
         locators + " l LEFT JOIN " + system_table(db_metadata_name, connection) +
         " m ON l.name = m.object_name AND l.owner = m.object_owner AND m.object_type = " +
         std::to_string(kLocatorObject);
}

// Runs a locator read, handing each row to `row_seen`. 0, -51 (recorded), or
// what the callback returns.
template <typename OnRow>
int run_locator_query(db_connection* connection, const std::string& sql, std::vector<std::string> texts,
                      const int32_t* id, OnRow row_seen) {
  // The statement, the row buffer and the by-value texts all live until the function returns, so
  // the bound addresses hold through every fetch. The same row is refilled each time, so row_seen
  // must copy what it wants to keep.
  Statement statement(connection);
  auto row = std::make_unique<LocatorRow>();
  int32_t id_value = id != nullptr ? *id : 0;
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r != 0) {
    record_failure(connection, nullptr, &statement);
    return r;
  }
  // The id is bound ahead of the texts, so a query using both would need its id marker first. The
  // readers here pass either an id, or texts, or neither.
  if (id != nullptr) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &id_value, 0, nullptr);
  for (std::size_t i = 0; r == 0 && i < texts.size(); ++i) r = bind_text(&statement, texts[i]);
  if (r == 0) r = bind_locator_row(&statement, row.get());
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  while (r == 0) {
    r = db_cli_fetch(&statement);
    if (r == 0) {
      // A nonzero result from the callback stops the read at once and is returned unchanged.
      // Nothing is recorded here for it.
      if (const int seen = row_seen(*row); seen != 0) return seen;
    }
  }
  // The loop ends normally only with VK_FINISHED. Any other code comes from a failed bind, define,
  // execute or fetch, since each step is skipped once r is nonzero.
  if (r != vak::VK_FINISHED) {
    record_failure(connection, nullptr, &statement);
    return vak::VK_DBMS_ERROR;
  }
  return 0;
}

// Reads a single locator whose properties are spread over several rows. Only the first row fills
// the locator's columns and every row may add a property, so the query must select one locator at
// most: rows of a second one would add their properties to the first.
int read_one(db_connection* connection, const std::string& sql, std::vector<std::string> texts,
             const int32_t* id, LOCATOR* out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  *out = LOCATOR{};
  Gathered g;
  bool found = false;
  const int r = run_locator_query(connection, sql, std::move(texts), id, [&](const LocatorRow& row) {
    if (!found) {
      if (const int c = start_record(connection, row, &g); c != 0) return c;
    }
    found = true;
    add_property(row, &g);
    return 0;
  });
  if (r != 0) return r;
  // No row at all means no such locator, because one without properties still gives a row through
  // the LEFT JOIN.
  if (!found) return vak::VK_LOCATOR_NOEXIST;
  return attach_properties(connection, &g, out);
}

// The property rows of the locator, written with the given record ids.
// Names and values go whole into the rows, as the locator record holds
// them (names up to kPropertyNameRoom bytes, values up to
// kPropertyValueRoom); a longer one is -66 before any row is written, never
// cut (the read gives back what was written).
constexpr std::size_t kPropertyNameRoom = 32, kPropertyValueRoom = 254;

// The count comes from the record but the texts come from the separate arrays, so ids, names and
// values must each hold property_count entries. A null text is written as an empty one. The first
// failing insert ends the loop with earlier rows already written, and both callers then roll back.
int insert_properties(db_connection* connection, const LOCATOR* l, const int32_t* ids, char* const* names,
                      char* const* values) {
  // Without properties the three arrays are not looked at, so the caller may pass null for them.
  if (l->property_count <= 0) return 0;
  if (ids == nullptr || names == nullptr || values == nullptr) return vak::VK_INVALID_POINTER;
  const auto text = [](const char* t) { return std::string(t != nullptr ? t : ""); };
  // A separate pass over all entries, so a bad third property is found before the first one is
  // inserted. A 32-byte name passes and a 33-byte one does not.
  for (int32_t i = 0; i < l->property_count; ++i)
    if (text(names[i]).size() > kPropertyNameRoom || text(values[i]).size() > kPropertyValueRoom)
      return vak::VK_INVALID_PARAM_VALUE;
  for (int32_t i = 0; i < l->property_count; ++i) {
    // strnlen stops at the end of the field, so a name or owner that fills its array without a
    // terminator is not read past. Both must equal the locator's columns, as reads join on them.
    const std::vector<RoutineArg> args = {
        RoutineArg::integer(ids[i]),
        RoutineArg::string(std::string(l->name, ::strnlen(l->name, sizeof l->name))),
        RoutineArg::null_text(),
        RoutineArg::string(std::string(l->owner, ::strnlen(l->owner, sizeof l->owner))),
        RoutineArg::integer(kLocatorObject),
        RoutineArg::string(kInternalClass),
        RoutineArg::string(text(names[i]), true),
        RoutineArg::string(text(values[i]), true),
        RoutineArg::null_text(),
    };
    if (const int r = call_routine(connection, "insert_metadata", args); r != 0) return r;
  }
  return 0;
}

// The locator's id, name, category, type and description as the insert
// and update routines take them first.
std::vector<RoutineArg> locator_args(const LOCATOR& locator) {
  return {
      RoutineArg::integer(locator.locator_id),
      RoutineArg::string(locator.name, 32, false),
      RoutineArg::string(locator.category, 32, false),
      RoutineArg::integer(locator.type),
      RoutineArg::string(locator.description, 64, false),
  };
}

}  // namespace

// Writes the locator first and its property rows second, and commits only when both have
// succeeded. A failure at either step rolls back, so no locator stays behind with part of its
// properties. The property texts come from names and values, not from the arrays in the record.
int DB_sp_vaklocators_def_insert(db_connection* connection, const LOCATOR* locator, const int32_t* record_ids,
                                 char* const* names, char* const* values) {
  if (connection == nullptr || locator == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  std::vector<RoutineArg> args = locator_args(*locator);
  args.push_back(RoutineArg::string(locator->owner, 32, false));
  if (const int r = call_routine(connection, "insert_locator", args); r != 0) {
    db_rollback_ddlsql(connection);
    return r;
  }
  if (const int r = insert_properties(connection, locator, record_ids, names, values); r != 0) {
    db_rollback_ddlsql(connection);
    return r;
  }
  db_commit_ddlsql(connection);
  return 0;
}

// Replaces the locator's columns and its whole set of properties: the old rows are deleted and
// those passed in are inserted, so a property the caller leaves out is gone afterwards. The owner
// is not changed and must be the current one, since it is used to find the old rows.
int DB_sp_vaklocators_def_update(db_connection* connection, const LOCATOR* locator, const int32_t* record_ids,
                                 char* const* names, char* const* values) {
  if (connection == nullptr || locator == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  // A locator that is not there is refused as its routine refuses it.
  if (const int e = locator_exists(connection, locator->locator_id); e <= 0)
    return e == 0 ? vak::VK_TABLE_NOTREGISTERED : e;
  // The old property rows go first, under the name the row has now; nothing
  // is committed before the routine has accepted the change.
  const std::string sql =
      "SELECT record_id FROM " + system_table(db_metadata_name, connection) +
      " WHERE object_type = " + std::to_string(kLocatorObject) + " AND object_name = (SELECT name FROM " +
      system_table(db_locators_name, connection) +
      " WHERE locator_id = " + std::to_string(locator->locator_id) + ") AND object_owner = ?";
  // Must run before update_locator, because the subquery looks up the name still stored. If
  // locator 7 is renamed from "old" to "new", this removes the rows of "old", the routine renames
  // the locator and insert_properties writes rows under "new". In the reverse order the rows of
  // "old" would stay behind.
  if (const int r = delete_selected_metadata(connection, sql, {locator->owner}, false); r != 0) {
    VKS_print_debug(stderr, "S_execute_procedure metadata_delete_by_query error.\n");
    db_rollback_ddlsql(connection);
    return r;
  }
  const std::vector<RoutineArg> args = locator_args(*locator);
  int r = call_routine(connection, "update_locator", args);
  // Runs only after the routine has accepted the change. Either failure reaches the rollback
  // below, which also brings back the deleted property rows.
  if (r == 0) r = insert_properties(connection, locator, record_ids, names, values);
  if (r != 0) {
    db_rollback_ddlsql(connection);
    return r;
  }
  db_commit_ddlsql(connection);
  return 0;
}

namespace {

// Whether a table link row (object type 1, the locator-id property) meets
// the condition over the bound texts. 0 or -51.
int any_link_row(db_connection* connection, const std::string& condition, std::vector<std::string> texts,
                 bool* found) {
  *found = false;
  Statement statement(connection);
  const std::string sql = "SELECT record_id FROM " + system_table(db_metadata_name, connection) +
                          " WHERE object_type = 1 AND class_name = ? AND property = ? AND " + condition +
                          " LIMIT 1";
  // The class and property markers stand before the condition in the SQL, so their texts go in
  // front and the caller lists only those of its own condition, in marker order.
  texts.insert(texts.begin(), {kInternalClass, kLocatorIdProperty});
  int32_t id = 0;
  SQLLEN indicator = 0;
  int r = db_cli_prepare(&statement, sql.c_str());
  for (std::size_t i = 0; r == 0 && i < texts.size(); ++i) r = bind_text(&statement, texts[i]);
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SLONG, &id, 0, &indicator);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  // No matching row is an ordinary answer: *found stays false and the result is 0.
  if (r == vak::VK_FINISHED) return 0;
  if (r != 0) {
    record_failure(connection, nullptr, &statement);
    return vak::VK_DBMS_ERROR;
  }
  *found = true;
  return 0;
}

}  // namespace

// Looks for a link from this table to a different locator and reports 1 when there is none. With
// locator_id 7, a table linked to 7 and 9 gives 0 and one linked to 7 alone gives 1. A table with
// no link also gives 1, so the caller must know that the link to locator_id exists. On an error
// *no_other stays 0.
int db_table_has_no_other_locator(db_connection* connection, const char* table, const char* database,
                                  const char* owner, int32_t locator_id, int* no_other) {
  if (connection == nullptr || table == nullptr || database == nullptr || owner == nullptr ||
      no_other == nullptr)
    return vak::VK_INVALID_POINTER;
  *no_other = 0;
  bool found = false;
  const int r = any_link_row(
      connection, "object_name = ? AND object_database = ? AND object_owner = ? AND prop_value <> ?",
      {table, database, owner, std::to_string(locator_id)}, &found);
  if (r == 0 && !found) *no_other = 1;
  return r;
}

// The counterpart of db_table_has_no_other_locator: the locator is fixed and the table varies.
// *linked becomes 1 when a link to this locator names a table that differs in name, database or
// owner, and stays 0 on an error.
int db_locator_linked_elsewhere(db_connection* connection, int32_t locator_id, const char* table,
                                const char* database, const char* owner, int* linked) {
  if (connection == nullptr || table == nullptr || database == nullptr || owner == nullptr ||
      linked == nullptr)
    return vak::VK_INVALID_POINTER;
  *linked = 0;
  bool found = false;
  const int r = any_link_row(
      connection, "prop_value = ? AND NOT (object_name = ? AND object_database = ? AND object_owner = ?)",
      {std::to_string(locator_id), table, database, owner}, &found);
  if (r == 0 && found) *linked = 1;
  return r;
}

// Deletes the locator, its property rows and its table links, and appends to the caller's array
// the registrations that had no other locator. That list is worked out first, because it depends
// on link rows that are then deleted. On entry *registration_ids must be null or a malloc block
// holding *count ids. Success does not commit; that is left to the caller.
int DB_sp_vaklocators_def_delete(db_connection* connection, int32_t locator_id, int32_t** registration_ids,
                                 int32_t* count) {
  if (connection == nullptr || registration_ids == nullptr || count == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  if (const int e = locator_exists(connection, locator_id); e <= 0)
    return e == 0 ? vak::VK_TABLE_NOTREGISTERED : e;
  const std::string id_text = std::to_string(locator_id);
  const std::string metadata = system_table(db_metadata_name, connection);

  // The tables whose only locator this is.
  struct Linked {
    int32_t id;
    std::string table, owner, database;
  };
  std::vector<Linked> linked;
  {
    // The rows are copied into `linked` and the statement leaves scope with this block, before the
    // loop below runs a further query for each table.
    Statement statement(connection);
    const std::string sql =
        "SELECT r.registration_id, r.table_name, r.owner, r.database_name FROM " +
        system_table(db_table_registry_name, connection) + " r WHERE EXISTS (SELECT 1 FROM " + metadata +
        " m WHERE m.object_type = 1 AND m.class_name = ? AND m.property = ? AND "
        "m.prop_value = ? AND m.object_name = r.table_name AND m.object_owner = r.owner AND "
        "m.object_database = r.database_name) ORDER BY r.registration_id";
    std::vector<std::string> texts = {kInternalClass, kLocatorIdProperty, id_text};
    int32_t id = 0;
    char table[516] = {}, owner[132] = {}, database[132] = {};
    SQLLEN ind[4] = {};
    int r = db_cli_prepare(&statement, sql.c_str());
    for (std::size_t i = 0; r == 0 && i < texts.size(); ++i) r = bind_text(&statement, texts[i]);
    if (r == 0) {
      const DefinedColumn columns[4] = {{SQL_C_SLONG, &id, 0},
                                        {SQL_C_CHAR, table, sizeof table},
                                        {SQL_C_CHAR, owner, sizeof owner},
                                        {SQL_C_CHAR, database, sizeof database}};
      r = define_columns(&statement, columns, 4, ind);
    }
    if (r == 0) r = db_cli_execute_stmt(&statement, 1);
    while (r == 0) {
      r = db_cli_fetch(&statement);
      if (r == 0) linked.push_back({id, table, owner, database});
    }
    // Reaching the end of the rows is the only good outcome. A list cut short by an error would
    // miss registrations, so nothing is deleted in that case.
    if (r != vak::VK_FINISHED) {
      record_failure(connection, nullptr, &statement);
      return vak::VK_DBMS_ERROR;
    }
  }
  std::vector<int32_t> only_this;
  for (const Linked& l : linked) {
    int no_other = 0;
    if (const int r = db_table_has_no_other_locator(connection, l.table.c_str(), l.database.c_str(),
                                                    l.owner.c_str(), locator_id, &no_other);
        r != 0)
      return r;
    if (no_other) only_this.push_back(l.id);
  }

  // Property rows and table links go in the caller's transaction, undone
  // when the routine refuses the delete.
  const std::string sql =
      "SELECT record_id FROM " + metadata + " WHERE (object_type = " + std::to_string(kLocatorObject) +
      " AND EXISTS (SELECT 1 FROM " + system_table(db_locators_name, connection) +
      " l WHERE l.locator_id = " + id_text +
      " AND l.name = object_name AND l.owner = object_owner)) OR (object_type = " +
      std::to_string(kTableObject) + " AND class_name = ? AND property = ? AND prop_value = ?)";
  // One query covers both kinds of row: the locator's properties, found through its name and
  // owner, and the table links, found through its id as text. It has to precede delete_locator,
  // because the first part reads the locator's own row. The three texts fill the markers of the
  // second part.
  if (const int r =
          delete_selected_metadata(connection, sql, {kInternalClass, kLocatorIdProperty, id_text}, false);
      r != 0) {
    VKS_print_debug(stderr, "DB_sp_vaklocators_def_delete Metadata Execute error (%d).\n", r);
    db_rollback_ddlsql(connection);
    return r;
  }
  if (const int r = call_routine(connection, "delete_locator", {RoutineArg::integer(locator_id)}); r != 0) {
    db_rollback_ddlsql(connection);
    return r;
  }
  if (!only_this.empty()) {
    // The new ids go after those already there: with *count 2 and three new ids, total is 5 and
    // the copy starts at index 2. When there are none, the caller's array and count stay as they
    // were.
    const std::size_t total = static_cast<std::size_t>(*count) + only_this.size();
    // The result is held apart until it is checked, since a failed realloc leaves the old block
    // valid and still owned by the caller. A null block is accepted and acts as a plain malloc.
    void* grown = std::realloc(*registration_ids, total * sizeof(int32_t));
    if (grown == nullptr) return vak::VK_OUT_OF_SVMEM;
    *registration_ids = static_cast<int32_t*>(grown);
    std::memcpy(*registration_ids + *count, only_this.data(), only_this.size() * sizeof(int32_t));
    *count = static_cast<int32_t>(total);
  }
  return 0;
}

int DB_locator_get_info(db_connection* connection, const char* name, LOCATOR* out) {
  if (connection == nullptr || name == nullptr) return vak::VK_INVALID_POINTER;
  std::string owner = connection->user, bare = name;
  // Splits at the last dot: "dba.loc1" gives owner "dba" and name "loc1", and "a.b.c" gives owner
  // "a.b" and name "c". Without a dot the owner is the connection's user.
  if (const char* dot = std::strrchr(name, '.'); dot != nullptr) {
    owner.assign(name, static_cast<std::size_t>(dot - name));
    bare = dot + 1;
  }
  const std::string sql = locator_select(connection, system_table(db_locators_name, connection)) +
                          " WHERE l.name = ? AND l.owner = ? ORDER BY m.record_id";
  // The texts follow the markers, name before owner. A null `out` is refused inside read_one.
  return read_one(connection, sql, {bare, owner}, nullptr, out);
}

int DB_locator_get_info_by_id(db_connection* connection, int32_t locator_id, LOCATOR* out) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  const std::string sql = locator_select(connection, system_table(db_locators_name, connection)) +
                          " WHERE l.locator_id = ? ORDER BY m.record_id";
  // The id travels through the separate integer parameter, so the list of texts is empty.
  return read_one(connection, sql, {}, &locator_id, out);
}

int DB_locator_get_info_list(db_connection* connection, const char* condition, LOCATOR** list,
                             int32_t* count) {
  if (connection == nullptr || list == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *list = nullptr;
  *count = 0;
  DB_instance_clear_xerr(connection);
  std::string body;
  if (const int r = condition_body(condition, &body); r != 0) return r;
  // The condition sees the LOCATORS columns only.
  std::string locators = system_table(db_locators_name, connection);
  // The condition is applied in an inner query before the join, so it selects whole locators and
  // cannot filter out single property rows. With an empty body the table is used directly and
  // every locator is read.
  if (!body.empty()) locators = "(SELECT * FROM " + locators + " WHERE " + body + ")";
  // Ordering by locator id first keeps the rows of one locator together, which the grouping below
  // relies on. The record id then fixes the order of its properties.
  const std::string sql = locator_select(connection, locators) + " ORDER BY l.locator_id, m.record_id";

  std::vector<LOCATOR> records;
  Gathered g;
  // Tells whether g holds a started locator. The id alone cannot, since an unused record has id 0
  // and a locator with that id would look already started.
  bool open = false;
  int failure = 0;
  // Finishes the current locator and passes its arrays to `records`. The copy is shallow, so from
  // then on only the entry in `records` may free them.
  const auto close_record = [&]() {
    LOCATOR done{};
    if (const int r = attach_properties(connection, &g, &done); r != 0) return r;
    records.push_back(done);
    return 0;
  };
  int r = run_locator_query(connection, sql, {}, nullptr, [&](const LocatorRow& row) {
    // A change of id closes one locator and starts the next. For rows with ids 3, 3, 5 the third
    // row closes locator 3 with its two rows gathered and opens 5.
    if (!open || row.id != g.record.locator_id) {
      if (open) {
        if (const int c = close_record(); c != 0) return failure = c;
      }
      if (const int c = start_record(connection, row, &g); c != 0) return failure = c;
      open = true;
    }
    add_property(row, &g);
    return 0;
  });
  // The last locator has no following row to close it, so it is closed here. An empty result never
  // opened one.
  if (r == 0 && open) r = close_record();
  if (r != 0) {
    // The vector does not release the arrays its records point to, so each finished record is
    // freed by hand. *list and *count keep the null and 0 set at the start.
    for (LOCATOR& l : records) free_properties(&l);
    return failure != 0 ? failure : r;
  }
  // Finding nothing is a success with a null list and count 0, unlike the single reads, which
  // return VK_LOCATOR_NOEXIST.
  if (records.empty()) return 0;
  auto* out = static_cast<LOCATOR*>(std::malloc(records.size() * sizeof(LOCATOR)));
  if (out == nullptr) {
    for (LOCATOR& l : records) free_properties(&l);
    return vak::VK_OUT_OF_SVMEM;
  }
  // Copies the records with their pointers, so the property arrays now belong to the returned
  // block. They must not be freed through `records` after this.
  std::memcpy(out, records.data(), records.size() * sizeof(LOCATOR));
  *list = out;
  *count = static_cast<int32_t>(records.size());
  return 0;
}

// Releases what DB_locator_get_info_list returned: first the arrays of each record, then the
// block. The count must be the one returned with the list, as a smaller one leaks arrays and a
// larger one reads past the end. A null list is accepted.
void DB_locator_free_list(LOCATOR* list, int32_t count) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < count; ++i) free_properties(&list[i]);
  std::free(list);
}
