// Registered-table operations for the registration commands.
#include "registry/registration_tables.h"

#include <string>

#include "base/records.h"
#include "dbcatalog/registered_links.h"
#include "dbcatalog/registered_tables.h"
#include "dbcore/cli.h"

// Wraps the catalogue's registered-table calls and hands their error codes back unchanged. The
// row-id column is added before its highest id is read, and emptying the versioned tables ends the
// transaction either way.
int worker_table_max_rowid(db_connection* c, const REGISTRATION* r, int32_t* highest) {
  *highest = 0;
  // The range seed adds 1 to this 0, so numbering starts at 1 or at a larger minimum_id.
  if (r->rowid_column[0] == '\0') return 0;
  uint32_t most = 0;
  if (const int rc = DB_registered_table_get_max_rowid(c, r, &most); rc != 0) return rc;
  *highest = static_cast<int32_t>(most);
  return 0;
}

// *highest stays -1 if adding the column fails, but is 0 if only the later read fails.
int worker_table_add_rowid_column(db_connection* c, const REGISTRATION* r, int32_t* highest) {
  *highest = -1;
  if (const int rc = DB_registered_table_add_rowid_column(c, r); rc != 0) return rc;
  // The column is made before the table's versioned tables exist.
  REGISTRATION base = *r;
  // Cleared on a copy, so the caller's record keeps its flag.
  base.object_flags &= ~VK_REG_MULTIVERSION;
  return worker_table_max_rowid(c, &base, highest);
}

int worker_table_truncate_versions(db_connection* c, const REGISTRATION* r) {
  if (const int rc = DB_registered_table_truncate(c, r); rc != 0) {
    // The rollback's own result is dropped so that the truncate's error reaches the caller.
    db_rollback_work(c);
    return rc;
  }
  return db_commit_work(c);
}

int worker_table_dependents(db_connection* c, const REGISTRATION* r, char*** names, int32_t* count) {
  std::string table;
  // Database d, owner o and table t give "d:o.t"; an empty database gives "o.t".
  if (r->database_name[0] != '\0') table.append(r->database_name).append(":");
  table.append(r->table_owner).append(".").append(r->table_name);
  return DB_registration_get_dependent_tables(c, r, table.c_str(), names, count);
}
