// Index operations of plain and registered tables.
#include "vakworker/table_indexes.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbcatalog/registered_indexes.h"
#include "dbcatalog/table_alter.h"
#include "svrsys/helpers.h"
#include "svrsys/locks.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/session.h"

namespace {

// Creates, drops and describes indexes on tables with or without a registration. Creating and
// dropping go through index_frame, which looks up the registration and runs one of two passed
// functions: the plain change, or the registered one under a table lock. A column text with commas
// is first turned into an index definition by ColumnList and then follows the path for ready
// definitions.
int copied(server_handle* h, int rc) {
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

// The plain change for a table without registration; else, under the
// exclusive table lock, the registered change (a view refused first when
// view_test is set).
int index_frame(server_handle* h, const char* table, bool view_test, const std::function<int()>& plain,
                const std::function<int(const REGISTRATION&)>& registered) {
  REGISTRATION r{};
  int rc = registration_get_by_name(h, table, &r);
  // No registration means no id to lock by, so the plain change runs without a table lock.
  if (rc == vak::VK_TABLE_NOTREGISTERED) return plain();
  if (rc != 0) return copied(h, rc);
  if (view_test && (r.object_flags & VK_REG_VIEW) != 0) return vak::VK_NOT_SUPPORTED_ON_VIEW;
  if (app_id_required(h, &r, 0x200)) return vak::VK_APPLICATION_ID_REQUIRED;
  rc = SM_table_lock_add(h->shm, r.registration_id, SM_EXCLUSIVE_TABLE);
  if (rc != 0) {
    // A conflict on the lock is reported to the client as a locked table; other lock failures keep
    // their code.
    if (rc == vak::VK_LOCK_CONFLICT) rc = vak::VK_TABLE_LOCKED;
    h->xerr = db_xerr{};
    h->xerr.code = rc;
    return rc;
  }
  // The result is held in rc until the lock is released, so a failed change doesn't leave the
  // table locked.
  rc = registered(r);
  SM_table_lock_delete(h->shm, r.registration_id);
  return rc;
}

// A column text that lists several columns ("a, b") as one index
// definition: the columns trimmed, in their order, all in the same order
// direction. Empty or over-long parts are no column names, and the index
// name must fit the definition's 31 characters (-322).
struct ColumnList {
  std::vector<std::string> columns;
  std::vector<char*> slots;
  std::vector<char> block;
  std::vector<int32_t> ascending;
  // Points into slots, block and ascending, so it is valid only while this object lives and those
  // vectors are not resized. Parse once per object, since columns and slots are appended to.
  INDEX_DEF def{};

  int parse(const char* text, const char* index, int32_t unique, int32_t ascend) {
    if (std::strlen(index) >= sizeof def.name) return vak::VK_INVALID_IDENTIFIER;
    std::string part;
    for (const char* p = text;; ++p) {
      // The terminator is treated like a comma so that the last part is stored as well: "a, b"
      // gives "a" and "b". In "a,,b" or "a," one part is empty, and the whole text is refused.
      if (*p == ',' || *p == '\0') {
        VKS_RemoveSpaces(part.data());
        // The spaces are removed in place, which doesn't change the string's own length, so it is
        // cut to the new terminator before it is measured.
        part.resize(std::strlen(part.c_str()));
        if (part.empty() || part.size() > 32) return vak::VK_INVALID_IDENTIFIER;
        columns.push_back(part);
        part.clear();
        if (*p == '\0') break;
      } else {
        part.push_back(*p);
      }
    }
    // One block of 33-byte slots, as index definitions carry their names.
    block.assign(columns.size() * 33, '\0');
    for (size_t i = 0; i < columns.size(); ++i) {
      // The second name starts at byte 33, the third at 66. A name has at most 32 characters, so
      // the zero fill leaves at least one byte as its terminator.
      std::memcpy(&block[i * 33], columns[i].c_str(), columns[i].size());
      slots.push_back(&block[i * 33]);
    }
    ascending.assign(columns.size(), ascend == 1 ? 1 : 0);
    def.num_columns = static_cast<int16_t>(columns.size());
    def.column_names = slots.data();
    std::snprintf(def.name, sizeof def.name, "%s", index);
    def.unique = unique == 1 ? 1 : 0;
    def.ascending = ascending.data();
    return 0;
  }
};

bool is_list(const char* column) { return column != nullptr && std::strchr(column, ',') != nullptr; }

// Used for plain tables only; the registered calls get the keyword as the client sent it, null
// included.
const char* or_defaults(const char* keyword) {
  return keyword != nullptr && keyword[0] != '\0' ? keyword : "DEFAULTS";
}

}  // namespace

int table_create_index(server_handle* h, const char* table, const char* column, int32_t unique,
                       int32_t ascending, const char* index, const char* keyword) {
  if (h->read_only != 0) return h->read_only_code;
  if (is_list(column)) {
    ColumnList list;
    const int rc = list.parse(column, index, unique, ascending);
    if (rc != 0) return rc;
    // The list stays in scope until this call returns, which keeps the names behind list.def
    // valid.
    return table_create_indexes(h, table, 1, &list.def, keyword);
  }
  return index_frame(
      h, table, true,
      [&] {
        return copied(h, DB_table_create_index(h->db, table, column, unique, ascending, index,
                                               or_defaults(keyword), 0));
      },
      [&](const REGISTRATION& r) {
        return copied(h,
                      DB_registered_table_create_index(h->db, &r, column, unique, ascending, index, keyword));
      });
}

int table_drop_index(server_handle* h, const char* table, const char* index) {
  if (h->read_only != 0) return h->read_only_code;
  std::string name = table != nullptr ? table : "";
  std::string trimmed = name;
  // Trimmed in a copy, just to see whether the name is blank. If it is, the table is found from
  // the index name; otherwise the name is used as it was given.
  VKS_RemoveSpaces(trimmed.data());
  if (trimmed.c_str()[0] == '\0') {
    char found[160] = {};
    const int rc = DB_table_get_name_from_index_name(h->db, index, found);
    if (rc != 0) return copied(h, rc);
    name = found;
  }
  return index_frame(
      h, name.c_str(), false, [&] { return copied(h, DB_table_drop_index(h->db, name.c_str(), index)); },
      [&](const REGISTRATION& r) { return copied(h, DB_registered_table_drop_index(h->db, &r, index)); });
}

int table_create_indexes(server_handle* h, const char* table, int16_t count, const INDEX_DEF* indexes,
                         const char* keyword) {
  if (h->read_only != 0) return h->read_only_code;
  return index_frame(
      h, table, true,
      [&] {
        return copied(h, DB_table_create_indexes(h->db, table, count, indexes, or_defaults(keyword), 0));
      },
      [&](const REGISTRATION& r) {
        return copied(h, DB_registered_table_create_indexes(h->db, &r, count, indexes, keyword));
      });
}

int table_describe_indexes(server_handle* h, const char* table, int16_t* count, INDEX_DEF** indexes) {
  *count = 0;
  *indexes = nullptr;
  const int rc = DB_table_describe_indexes(h->db, table, count, indexes);
  // Only a general DBMS error is passed to operation_failed; other codes go back as they are.
  return rc == vak::VK_DBMS_ERROR ? operation_failed(h, rc) : rc;
}
