// The versioning system tables: versions (with the version DEFAULT), states
// (with the base state 0), mvtables_modified, and the state-id generator
// that hands out new state ids.
//
// The generator is a table with a serial column, a function that inserts a
// row and returns its value, and a trigger that removes a state's row when
// the state is deleted. Ids are never reused: the sequence behind the serial
// column is kept above every existing state id.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/records.h"

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/routines.h"
#include "dbcore/sqlstates.h"
#include "dbcore/state_rows.h"
#include "dbcore/system_tables.h"
#include "dbcore/transaction.h"
#include "dbcore/vorede.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "system_table_rules.h"

using namespace dbcore::systab;

namespace {

// The first row of versions: DEFAULT, owned by vak, public, on state 0.
int insert_default_version(db_connection* connection) {
  VERSION v{};
  std::memcpy(v.tag, "VeR", 4);
  std::snprintf(v.name, sizeof v.name, "DEFAULT");
  std::snprintf(v.owner, sizeof v.owner, "vak");
  v.version_id = 1;
  v.access = 1;
  v.state_id = 0;
  std::snprintf(v.description, sizeof v.description, "Instance default version.");
  char name[64] = {};
  return DB_versions_def_insert(connection, &v, 0, name);
}

// The base state: id 0, owned by vak, its own parent, lineage 0, closed at
// once (creation and closing time now).
int insert_base_state(db_connection* connection) {
  STATE s{};
  std::memcpy(s.tag, "StA", 4);
  std::snprintf(s.owner, sizeof s.owner, "vak");
  return DB_states_def_insert(connection, &s);
}

int create_generator_table(db_connection* connection) {
  const int r = run_repair(connection, "CREATE TABLE vak.state_id_generator(state_id serial NOT NULL)");
  return r == vak::VK_TABLE_EXISTS ? 0 : r;
}

bool trigger_exists(db_connection* connection) {
  int32_t n = 0;
  bool none = false;
  return query_int(
             connection,
             "SELECT count(*) FROM pg_catalog.pg_trigger WHERE tgname = 'state_id_delete' AND tgrelid = "
             "'vak.states'::regclass",
             &n, &none, false) == 0 &&
         n > 0;
}

// The trigger that removes a deleted state's generator row.
int create_generator_trigger(db_connection* connection) {
  int r = run_repair(connection,
                     "CREATE OR REPLACE FUNCTION vak.state_id_delete() RETURNS trigger LANGUAGE plpgsql "
                     "SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$ BEGIN "
                     "DELETE FROM vak.state_id_generator WHERE state_id = OLD.state_id; RETURN OLD; END $$");
  if (r != 0) return r;
  if (trigger_exists(connection)) return 0;  // an existing trigger counts as success
  return run_repair(connection,
                    "CREATE TRIGGER state_id_delete AFTER DELETE ON vak.states FOR EACH ROW "
                    "EXECUTE FUNCTION vak.state_id_delete()");
}

// Keeps the generator's next id above every state id in use (a serial
// column does not follow the values inserted into it).
int advance_generator(db_connection* connection) {
  return run_repair(connection,
                    "SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence('vak.state_id_generator', "
                    "'state_id'), m) FROM (SELECT max(state_id) AS m FROM (SELECT state_id FROM vak.states "
                    "UNION ALL SELECT state_id FROM vak.state_id_generator) ids) top, "
                    "pg_catalog.pg_sequences s WHERE s.schemaname = 'vak' AND s.sequencename = "
                    "'state_id_generator_state_id_seq' AND m > COALESCE(s.last_value, 0)");
}

}  // namespace

int DB_instance_versions_table_create(db_connection* connection, const vorede_system_params* storage) {
  int r = run_create(
      connection,
      with_storage("CREATE TABLE vak.versions (name VARCHAR(64) NOT NULL, owner VARCHAR(32) NOT NULL, "
                   "version_id integer NOT NULL, status INTEGER NOT NULL, state_id INTEGER NOT NULL, "
                   "description VARCHAR(65), parent_name VARCHAR(64), parent_owner VARCHAR(32), "
                   "parent_version_id INTEGER, creation_time timestamp(0) NOT NULL, "
                   "CONSTRAINT versions_uk UNIQUE (name,owner), "
                   "CONSTRAINT versions_uk2 UNIQUE (version_id))",
                   storage, VOREDE_VERSIONS_TABLE));
  if (r == 0) r = insert_default_version(connection);
  if (r == 0) r = grant_select(connection, qualified(db_versions_name, connection));
  return r;
}

int DB_instance_versions_table_exists(db_connection* connection) {
  return run_probe(connection, "SELECT * FROM " + qualified(db_versions_name, connection));
}

int DB_instance_states_table_create(db_connection* connection, const vorede_system_params* storage) {
  int r = run_create(
      connection,
      with_storage(
          "CREATE TABLE vak.states (state_id integer NOT NULL, owner VARCHAR(32) NOT NULL, "
          "creation_time timestamp(0) NOT NULL, closing_time timestamp(0), "
          "parent_state_id INTEGER NOT NULL, lineage_name INTEGER NOT NULL, "
          "CONSTRAINT states_uk UNIQUE (parent_state_id,lineage_name) DEFERRABLE INITIALLY IMMEDIATE, "
          "CONSTRAINT states_pk PRIMARY KEY  (state_id))",
          storage, VOREDE_STATES_TABLE));
  if (r == 0) r = insert_base_state(connection);
  if (r == 0) r = grant_select(connection, qualified(db_states_name, connection));
  if (r != 0) return r;
  int32_t function_exists = 0;
  if (r = db_state_id_generator_ensure(connection, &function_exists); r != 0) return r;
  return function_exists ? 0 : db_state_id_generator_create(connection);
}

int DB_instance_states_table_exists(db_connection* connection) {
  const std::string name = qualified(db_states_name, connection);
  std::string state;
  int32_t function_exists = 0;
  if (prepare_probe(connection, "SELECT lineage_length FROM " + name + " ", &state) != 0) {
    if (state == sqlstate::kOdbcTableNotFound) return vak::VK_TABLE_NOEXIST;
    if (state != sqlstate::kOdbcColumnNotFound) return vak::VK_DBMS_ERROR;
  } else {
    // The older layout keeps each state's lineage in the states table:
    // the lineage table is built from the tree first.
    int r = DB_instance_lineages_table_exists(connection);
    if (r == vak::VK_TABLE_NOEXIST || r == vak::VK_ATTR_NOEXIST) {
      // A failed read leaves the record empty (no storage clause).
      vorede_system_params storage{};
      DB_read_system_tab_storage_config(connection, "DATA_DICTIONARY", "vorede.vak", &storage);
      r = DB_instance_lineages_table_create(connection, &storage, r == vak::VK_ATTR_NOEXIST ? 1 : 0, 0);
    }
    if (r != 0) return r;
    // The rebuild may already have dropped them (through this probe).
    r = run_repair(connection, "ALTER TABLE " + name +
                                   " DROP COLUMN IF EXISTS lineage_length, DROP COLUMN IF EXISTS lineage");
    if (r != 0) return r;
  }
  if (const int r = db_state_id_generator_ensure(connection, &function_exists); r != 0) return r;
  return function_exists ? 0 : db_state_id_generator_create(connection);
}

int DB_instance_modified_table_create(db_connection* connection, const vorede_system_params* storage) {
  int r =
      run_create(connection, with_storage("CREATE TABLE vak.mvtables_modified (state_id INTEGER NOT NULL, "
                                          "registration_id INTEGER NOT NULL)",
                                          storage, VOREDE_MVTABLES_MODIFIED_TABLE));
  if (r == 0)
    r = run_create(connection, with_storage(" CREATE INDEX mvtables_mod_ix ON vak.mvtables_modified "
                                            "(state_id,registration_id) ",
                                            storage, VOREDE_MVTABLES_MODIFIED_INDEX));
  if (r == 0) r = grant_select(connection, qualified(db_mvtables_modified_name, connection));
  return r;
}

int DB_instance_modified_table_exists(db_connection* connection) {
  return run_probe(connection, "SELECT * FROM " + qualified(db_mvtables_modified_name, connection) + " ");
}

int DB_instance_states_table_upgrade(db_connection* connection) {
  // The stored routines and the routines of every multiversion table are
  // made again; the catalogue brings the tables' deletes indexes and views
  // up to date itself. A failure is printed and returned.
  if (const int r = DB_instance_stored_procedures_create(connection); r != 0) {
    VKS_message(vak::MsgLevel::kError, "Stored procedures not re-created during the upgrade: %d", r);
    return r;
  }
  if (const int m = db_remake_registration_routines(connection); m != 0) {
    VKS_message(vak::MsgLevel::kError, "Routines of multiversion tables not re-created: %d", m);
    return m;
  }
  return 0;
}

int db_state_id_generator_ensure(db_connection* connection, int32_t* function_exists) {
  *function_exists = 0;
  if (const int r = create_generator_table(connection); r != 0) return r;
  int r = run_repair(connection, "SELECT vak.state_id_generator()", false);
  if (r == 0)
    *function_exists = 1;
  else if (r != -674)
    return r;
  if (r = create_generator_trigger(connection); r != 0) return r;
  int32_t count = 0;
  bool none = false;
  if (r = query_int(connection, "SELECT count(*) from vak.state_id_generator ", &count, &none, true); r != 0)
    return r;
  if (count == 0) {
    r = run_repair(connection,
                   "INSERT INTO vak.state_id_generator select state_id FROM vak.states where state_id <> 0;");
    if (r != 0) return r;
  }
  return advance_generator(connection);
}

int db_state_id_generator_create(db_connection* connection) {
  if (const int r = create_generator_table(connection); r != 0) return r;
  const int r =
      run_repair(connection,
                 "CREATE FUNCTION vak.state_id_generator() RETURNS integer LANGUAGE plpgsql "
                 "SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$ "
                 "DECLARE next_id integer; creating_time timestamp(0); BEGIN "
                 "next_id := NULL; creating_time := LOCALTIMESTAMP(0); "
                 "INSERT INTO vak.state_id_generator DEFAULT VALUES RETURNING state_id INTO next_id; "
                 "RETURN next_id; END $$");
  if (r != 0 && r != -673 && r != vak::VK_INDEX_EXISTS) return r;
  return create_generator_trigger(connection);
}
