// The versioned-read views of a registration, dropped by their names.
#include <string>

#include "dbcatalog/mv_views_drop.h"
#include "dbcore/cli.h"
#include "svrsys/status.h"

// Runs one PL/pgSQL block that looks through pg_class, in all schemas, for views whose names match
// a pattern built from the registration id, and drops them with a commit.
int db_registration_drop_mv_views(db_connection* connection, int32_t registration_id) {
  if (connection == nullptr || registration_id <= 0) return vak::VK_INVALID_PARAM_VALUE;
  const std::string id = std::to_string(registration_id);
  // The base names, lower case as the DBMS keeps them.
  const std::string bases =
      "std|std_log|std_sublineage|std_log_sublineage|nch_update|nch_log_update|nch_sublineage_update|"
      "nch_log_sublineage_update|nch_delete|nch_log_delete|nch_sublineage_delete|nch_log_sublineage_delete|"
      "update_nch|update_log_nch|update_sublineage_nch|update_log_sublineage_nch";
  // After the id the name must end or go on with an underscore: id 12 takes vak_std_view_12 but
  // not vak_std_view_123. The inner block passes over a view the user lacks the privilege to drop;
  // another error ends the loop.
  const std::string sql =
      "DO $vak$ DECLARE r record; BEGIN FOR r IN SELECT n.nspname, c.relname FROM pg_catalog.pg_class c JOIN "
      "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind = 'v' AND c.relname ~ '^vak_(" +
      bases + ")_view_" + id +
      "(_[a-z0-9_$]+)?$' LOOP BEGIN EXECUTE format('DROP VIEW IF EXISTS %I.%I CASCADE', r.nspname, "
      "r.relname); EXCEPTION WHEN insufficient_privilege THEN NULL; END; END LOOP; END $vak$";
  return db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
}
