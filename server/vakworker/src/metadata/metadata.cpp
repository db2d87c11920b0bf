// Metadata operations: the table's own rows changed by its owner, any
// visible rows read.
#include "vakworker/metadata.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "dbcatalog/metadata.h"
#include "dbcore/instance_counts.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"

namespace {

int copied(server_handle* h, int rc) {
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

template <size_t N>
void set_text(char (&field)[N], const char* value) {
  std::snprintf(field, N, "%s", value != nullptr ? value : "");
}

// Whether a stored row is one of the registered table's.
bool own_row(const METADATA& row, const REGISTRATION& r) {
  return row.object_type == 1 && std::strcmp(row.object_name, r.table_name) == 0 &&
         std::strcmp(row.object_owner, r.table_owner) == 0 &&
         std::strcmp(row.object_database, r.database_name) == 0;
}

// A record of another object than the table named: its owner's rights on
// the table reach only the table's own records. -25.
int not_the_tables(server_handle* h, int32_t record_id, const REGISTRATION& r) {
  return operation_refused(
      h, "the right to change another object's metadata",
      "metadata record " + std::to_string(record_id) + ", which is not of table " + registration_name(r));
}

// Counts, then walks the rows; rows the user may not see are left out.
int walk(server_handle* h, const char* condition, const char* table, std::vector<METADATA>* out) {
  out->clear();
  int32_t count = 0;
  int rc = table != nullptr ? DB_instance_get_metadata_count_by_table(h->db, table, &count)
                            : DB_instance_get_metadata_count(h->db, condition, &count);
  if (rc != 0) return copied(h, rc);
  if (count < 1) return 0;
  out->reserve(static_cast<size_t>(count));
  METADATA row{};
  for (rc = DB_metadata_first(h->db, &row, condition, table); rc != vak::VK_FINISHED;
       rc = DB_metadata_next(h->db, &row, condition, table)) {
    if (rc == vak::VK_NO_PERMISSIONS) continue;
    if (rc != 0) {
      out->clear();
      return copied(h, rc);
    }
    // Rows added since the count wait for the next call.
    if (out->size() < static_cast<size_t>(count)) out->push_back(row);
    row = METADATA{};
  }
  return 0;
}

// A change made in the connection's update transaction and committed with
// it (inside a user transaction, left for the user's commit), so that an
// answered change is never lost with the connection.
int committed(server_handle* h, const std::function<int()>& change) {
  int rc = operation_update_start(h);
  if (rc == 0) rc = change();
  if (rc == 0) return operation_update_commit(h);
  operation_update_rollback(h);
  return rc;
}

}  // namespace

int metadata_table_check(server_handle* h, const char* table, REGISTRATION* out) {
  if (h->read_only != 0) return h->read_only_code;
  const int rc = registration_get_by_name(h, table, out);
  if (rc != 0) {
    h->xerr = db_xerr{};
    h->xerr.code = rc;
    return rc;
  }
  return operation_owner_refused(h, out->table_owner, "the metadata of table " + registration_name(*out));
}

int metadata_insert_rows(server_handle* h, const REGISTRATION& r, METADATA* records, int32_t count) {
  const int32_t now = static_cast<int32_t>(std::time(nullptr));
  for (int32_t i = 0; i < count; ++i) {
    METADATA& m = records[i];
    m.record_id = SM_shared_info(h->shm, SM_INFO_NEW_METADATA_ID);
    if (m.record_id < 1) return vak::VK_FAILURE;
    set_text(m.object_name, r.table_name);
    set_text(m.object_owner, r.table_owner);
    set_text(m.object_database, r.database_name);
    m.object_type = 1;
    m.creation_date = now;
  }
  const int rc = DB_sp_metadata_def_insert(h->db, records, count);
  if (rc == vak::VK_TABLE_NOEXIST) return vak::VK_METADATA_NOEXIST;
  return copied(h, rc);
}

int metadata_insert(server_handle* h, const char* table, METADATA* records, int32_t count) {
  REGISTRATION r{};
  const int rc = metadata_table_check(h, table, &r);
  if (rc != 0) return rc;
  return committed(h, [&] { return metadata_insert_rows(h, r, records, count); });
}

int metadata_update(server_handle* h, const char* table, const METADATA* records, int32_t count) {
  REGISTRATION r{};
  int rc = metadata_table_check(h, table, &r);
  if (rc != 0) return rc;
  // Every stored row is read and checked before any is changed: an id of
  // another object's row refuses the whole call, an id without a row too
  // (-267). A record names its row by id, with the table's name or with no
  // name; a record naming another object is left out.
  std::vector<METADATA> stored;
  for (int32_t i = 0; i < count; ++i) {
    const METADATA& m = records[i];
    if (m.object_name[0] != '\0' && std::strcmp(m.object_name, r.table_name) != 0) continue;
    METADATA row{};
    rc = DB_metadata_get_info_by_id(h->db, m.record_id, &row);
    if (rc != 0) return copied(h, rc);
    if (!own_row(row, r)) return not_the_tables(h, m.record_id, r);
    std::memcpy(row.class_name, m.class_name, sizeof row.class_name);
    std::memcpy(row.property, m.property, sizeof row.property);
    std::memcpy(row.property_value, m.property_value, sizeof row.property_value);
    std::memcpy(row.description, m.description, sizeof row.description);
    row.creation_date = static_cast<int32_t>(std::time(nullptr));
    stored.push_back(row);
  }
  return committed(h, [&] {
    for (const METADATA& row : stored) {
      const int written = DB_sp_metadata_def_update(h->db, &row);
      if (written != 0)
        return operation_failed(h, written == vak::VK_NO_PERMISSIONS ? written : vak::VK_DBMS_ERROR);
    }
    return 0;
  });
}

int metadata_delete(server_handle* h, const char* table, const int32_t* ids, int32_t count) {
  REGISTRATION r{};
  int rc = metadata_table_check(h, table, &r);
  if (rc != 0) return rc;
  std::vector<int32_t> own;
  for (int32_t i = 0; i < count; ++i) {
    METADATA row{};
    // An id without a row has nothing to delete.
    if (DB_metadata_get_info_by_id(h->db, ids[i], &row) != 0) continue;
    if (!own_row(row, r)) return not_the_tables(h, ids[i], r);
    own.push_back(ids[i]);
  }
  if (own.empty()) return 0;
  return copied(h, DB_sp_metadata_def_delete(h->db, static_cast<int32_t>(own.size()), own.data()));
}

int metadata_delete_where(server_handle* h, const char* table, const char* condition) {
  REGISTRATION r{};
  const int rc = metadata_table_check(h, table, &r);
  if (rc != 0) return rc;
  return copied(h, DB_sp_metadata_def_delete_by_where(h->db, &r, condition));
}

int metadata_get_list(server_handle* h, const char* condition, std::vector<METADATA>* out) {
  return walk(h, condition != nullptr ? condition : "", nullptr, out);
}

int metadata_get_list_by_table(server_handle* h, const char* table, std::vector<METADATA>* out) {
  return walk(h, nullptr, table, out);
}

int metadata_get_info_by_id(server_handle* h, int32_t id, METADATA* out) {
  return copied(h, DB_metadata_get_info_by_id(h->db, id, out));
}
