// Creating one object-model table, and the administration entry: create,
// add, remove and the upgrade walk from the release held in FST_Release.
#include <strings.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "client/catalog.h"
#include "client/error_text.h"
#include "client/registration_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "svrsys/status.h"
#include "vakadm/fst_schema.h"

namespace vak::fst {
namespace {

// Creates, extends, removes and upgrades the object-model tables over one client connection.
// featurestore_schema_admin sets the output and picks the operation; create and add walk
// fst_tables() and hand each table to fst_build_table, which makes the table, its constraints, its
// object-id registration and, for FST_Release, its row. An upgrade reads that row, runs the steps
// that follow the release it names, and records progress through fst_release_set. The messages of
// all these functions go to g_out, which is borrowed from the caller and never closed here; while
// it is null they are dropped.
std::FILE* g_out = nullptr;

// Handed to the server with new tables and with the primary key and unique constraints as their
// storage keyword.
constexpr const char* kKeyword = "DATA_DICTIONARY";
// Qualifies FST_Release in the two statements of fst_release_set.
constexpr const char* kOwner = "vak";
constexpr const char* kDashes = "---------------------------";

// Rolls an open transaction back unless it was committed.
struct Transaction {
  // Borrowed; it must stay connected until the destructor has run.
  VK_CONNECTION* connection;
  bool open = false;
  ~Transaction() {
    if (open) VK_connection_rollback_transaction(connection);
  }
};

// Turns one entry of the column lists into the client library's definition. The object-id column
// gets rowid_type 1 and other columns 3; the upgrade steps that fill a COLUMN_DEF by hand set the
// same 3.
COLUMN_DEF to_def(const Column& c) {
  COLUMN_DEF d{};
  std::snprintf(d.name, sizeof d.name, "%s", c.name);
  d.type = c.type;
  d.size = c.size;
  d.decimal_digits = c.digits;
  d.nulls_allowed = c.nullable ? 1 : 0;
  d.rowid_type = c.object_id ? 1 : 3;
  return d;
}

// Prints nothing when the message is empty, so a failure without DBMS text adds no blank detail.
void print_ext_error(const VK_ERROR& error) {
  if (error.message[0] != '\0') fst_print("Extended Error: %s(%d)", error.message, error.native_code);
}

// Builds one table by its name in the table list, for upgrade steps that add single tables. A name
// that is not in the list gives -1 and nothing is created.
int build_named(VK_CONNECTION* connection, const char* name) {
  const Table* t = fst_find_table(name);
  return t == nullptr ? -1 : fst_build_table(connection, *t);
}

// Shared body of create and add, which differ only in the heading. A table that is already there
// counts as done, so the walk can be repeated over a partly filled schema; any other failure is
// printed and ends it, leaving the tables made so far in place.
int run_schema_builders(VK_CONNECTION* connection, const char* heading) {
  fst_print("\n%s\n%s\n", heading, kDashes);
  for (const Table& t : fst_tables()) {
    const int rc = fst_build_table(connection, t);
    if (rc != 0 && rc != VK_TABLE_EXISTS) return fst_report_error(connection, rc);
  }
  return 0;
}

}  // namespace

void fst_set_output(std::FILE* out) { g_out = out; }

// Flushes after each message, so progress shows up while a long create or upgrade is still
// running.
void fst_print(const char* format, ...) {
  if (g_out == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(g_out, format, args);
  va_end(args);
  std::fflush(g_out);
}

// Makes the table first, then the primary key, the unique constraints and the object-id
// registration, since each of these needs the table to exist. The first failure is returned and
// the steps after it are not run.
int fst_build_table(VK_CONNECTION* connection, const Table& table) {
  std::vector<COLUMN_DEF> defs;
  defs.reserve(table.columns.size());
  for (const Column& c : table.columns) defs.push_back(to_def(c));
  int rc =
      fst_table_create_if_missing(connection, table.name, defs.data(), static_cast<int16_t>(defs.size()));
  if (rc != 0) return rc;  // -62 too: an existing table is left as it is
  // A table without a primary key name has none; its primary_key_column is then not read. The key
  // covers a single column, hence the count of 1.
  if (table.primary_key != nullptr) {
    const char* column = table.primary_key_column;
    rc = VK_table_create_primarykey_constraint(connection, table.name, 1, &column, table.primary_key,
                                               kKeyword);
    if (rc != 0) return rc;
  }
  for (const Unique& u : table.uniques) {
    rc = VK_table_create_unique_constraint(connection, table.name, u.count, u.columns, u.name, kKeyword);
    if (rc != 0) return rc;
  }
  if (table.object_id_column != nullptr) {
    rc = fst_register_oid_column(connection, table.name, table.object_id_column);
    if (rc != 0) return rc;
  }
  // The values go in by position, in the column order of kRelease: Major, Minor, Bugfix. An
  // existing FST_Release has returned above, so this adds a row only to a table made just now.
  if (std::strcmp(table.name, "FST_Release") == 0) {
    char sql[128];
    std::snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (%d, %d, %d)", table.name, kMajor, kMinor, kBugfix);
    rc = fst_execute_sql(connection, sql);
  }
  return rc;
}

// Describing the table serves as the existence test: success means it is there, VK_TABLE_NOEXIST
// leads to its creation, and any other code is a real failure, returned without trying to create
// anything.
int fst_table_create_if_missing(VK_CONNECTION* connection, const char* table, const COLUMN_DEF* columns,
                                int16_t count) {
  int16_t found = 0;
  COLUMN_DEF* described = nullptr;
  const int rc = VK_table_describe(connection, table, &found, &described);
  if (rc == 0) {
    fst_print("%s already exists!\n", table);
    // Only the fact that the describe succeeded matters here, but the column array it allocated
    // still has to be freed.
    VK_table_free_descriptions(described);
    return VK_TABLE_EXISTS;
  }
  if (rc == VK_TABLE_NOEXIST) return fst_table_create(connection, table, columns, count);
  fst_print("\nFailed checking existance of table!\n");
  return rc;
}

// Asks for the server's release before creating, because that decides whether the storage keyword
// may be passed. The grant comes last, as it needs the table.
int fst_table_create(VK_CONNECTION* connection, const char* table, const COLUMN_DEF* columns, int16_t count) {
  fst_print("Creating table %s...\n", table);
  RELEASE release{};
  int rc = VK_connection_get_release(connection, &release);
  if (rc != 0) return rc;
  // Servers before release 81000 know no storage keywords.
  rc =
      VK_table_create(connection, table, count, columns, release.release_number < 81000 ? nullptr : kKeyword);
  if (rc != 0) return rc;
  fst_print("Granting permissions...\n");
  // PostgreSQL gives no grant option to PUBLIC (only roles hold one), so the
  // grant to everyone goes without it.
  rc = VK_table_grant_access(connection, table,
                             VK_PRIV_SELECT | VK_PRIV_UPDATE | VK_PRIV_INSERT | VK_PRIV_DELETE, 0, "public");
  if (rc != 0) return rc;
  fst_print("Permissions Granted...\n");
  return 0;
}

// Makes the server hand out the ids of the column. The registration is read first and only its id
// settings are changed, so the rest goes back to the server as it was.
int fst_register_oid_column(VK_CONNECTION* connection, const char* table, const char* column) {
  fst_print("Registering OID column %s on table %s\n", column, table);
  REGISTRATION* reg = nullptr;
  int rc = VK_reginfo_create(&reg);
  if (rc != 0) return rc;
  rc = VK_registration_get_info(connection, table, reg);
  if (rc == 0) {
    // The column is named before the allocation is set, because allocation 1 is refused on a
    // registration that names no id column.
    VK_reginfo_set_rowid_column(reg, column, 1);
    VK_reginfo_set_minimum_id(reg, 1);
    VK_reginfo_set_rowid_allocation(reg, 1);
    rc = VK_registration_alter(connection, reg);
  }
  // Reached whether or not the registration could be read or altered, so reg is freed on each path
  // after its creation.
  VK_reginfo_free(reg);
  return rc;
}

// Runs one statement without results on a stream of its own. It opens no transaction; a caller
// that needs several statements to hold together, such as fst_release_set, starts one around the
// calls.
int fst_execute_sql(VK_CONNECTION* connection, const char* sql) {
  VK_STREAM* stream = nullptr;
  int rc = VK_stream_create(connection, &stream);
  if (rc != 0) return rc;
  rc = VK_stream_prepare_sql(stream, sql);
  if (rc == 0) rc = VK_stream_execute(stream);
  if (rc == VK_DBMS_ERROR) {
    // The DBMS message is fetched from the stream, so this has to happen before the stream is
    // freed below.
    VK_ERROR error{};
    if (VK_stream_get_ext_error(stream, &error) == 0) print_ext_error(error);
  }
  VK_stream_free(stream);
  return rc;
}

void fst_print_error_info(VK_CONNECTION* connection, int code) {
  // With no output set there is nobody to tell, and the extended error is not fetched either.
  if (g_out == nullptr) return;
  char text[512] = "";
  VK_error_get_string(code, text);
  fst_print("\nERROR INFO: %s", text);
  if (code == VK_DBMS_ERROR) {
    VK_ERROR error{};
    if (VK_connection_get_ext_error(connection, &error) == 0) print_ext_error(error);
  }
  fst_print("\n");
}

// Hands the code back unchanged, so a caller can print and return in one statement.
int fst_report_error(VK_CONNECTION* connection, int code) {
  fst_print_error_info(connection, code);
  return code;
}

// Entry point for the four operations, matched without regard to case. A null or unknown operation
// prints the text of code -66 and returns -1.
int featurestore_schema_admin(const char* operation, VK_CONNECTION* connection, std::FILE* out) {
  fst_set_output(out);
  int32_t dbms = 0, properties = 0;
  // Asked before the operation is looked at, so a connection that cannot answer ends the call
  // before any table is touched.
  const int rc = VK_connection_get_dbms_info(connection, &dbms, &properties);
  if (rc != 0) return fst_report_error(connection, rc);
  const char* op = operation == nullptr ? "" : operation;
  if (strcasecmp(op, "create") == 0) return fst_schema_create(connection);
  if (strcasecmp(op, "add") == 0) return fst_schema_add(connection);
  if (strcasecmp(op, "remove") == 0) return fst_schema_remove(connection);
  if (strcasecmp(op, "upgrade") == 0) {
    const int up = fst_schema_upgrade(connection);
    // Covers the path where the upgrade found no FST_Release and created the whole schema, as well
    // as the normal walk; in both the row ends up replaced by the current numbers.
    if (up == 0) fst_release_set(connection, kMajor, kMinor, kBugfix);
    return up;
  }
  fst_print_error_info(connection, -66);
  return -1;
}

int fst_schema_create(VK_CONNECTION* connection) {
  return run_schema_builders(connection, "Creating FeatureStore Schema");
}

int fst_schema_add(VK_CONNECTION* connection) {
  return run_schema_builders(connection, "Adding to FeatureStore Schema");
}

// A table that cannot be deleted is reported and the walk goes on to the next one. The result is 0
// even then, so failures show only in the output.
int fst_schema_remove(VK_CONNECTION* connection) {
  fst_print("\nRemoving FeatureStore Schema\n%s\n", kDashes);
  for (const Table& t : fst_tables()) {
    fst_print("Removing table %s\n", t.name);
    const int rc = VK_table_delete(connection, t.name);
    if (rc != 0) {
      fst_print_error_info(connection, rc);
      continue;
    }
    fst_print("%s Successfully removed\n", t.name);
  }
  return 0;
}

// Reads the first row of FST_Release. The three results start at 0 and are filled only after a
// successful fetch; an empty table gives VK_FINISHED, which callers see as a failure.
int fst_release_read(VK_CONNECTION* connection, int32_t* major, int32_t* minor, int32_t* bugfix) {
  *major = *minor = *bugfix = 0;
  VK_STREAM* stream = nullptr;
  int rc = VK_stream_create(connection, &stream);
  if (rc != 0) return fst_report_error(connection, rc);
  VK_SQL_CONSTRUCT* construct = nullptr;
  rc = VK_sql_construct_alloc(1, &construct);
  if (rc == 0) {
    rc = VK_sql_construct_set_table(construct, 0, "FST_Release");
    if (rc == 0) {
      const char* columns[] = {"Major", "Minor", "Bugfix"};
      rc = VK_stream_query(stream, 3, columns, construct);
    }
    // Freed as soon as the query is set up, also when setting the table or the query failed.
    VK_sql_construct_free(construct);
  }
  if (rc == 0) {
    rc = VK_stream_execute(stream);
    if (rc != 0) {
      fst_report_error(connection, rc);
    } else {
      rc = VK_stream_fetch(stream);
      if (rc == VK_FINISHED) fst_print("\nUnable to determine current release from the FST_Release table!\n");
      if (rc != 0) {
        fst_report_error(connection, rc);
      } else {
        // Positions count from 1 and follow the columns array above: 1 is Major, 2 Minor, 3
        // Bugfix.
        VK_stream_get_integer(stream, 1, major);
        VK_stream_get_integer(stream, 2, minor);
        VK_stream_get_integer(stream, 3, bugfix);
      }
    }
  }
  VK_stream_free(stream);
  return rc;
}

// Replaces the release row by a delete and an insert in one transaction. If the insert or the
// commit fails, the guard rolls back and the old row stays, so the next upgrade still knows where
// to start.
int fst_release_set(VK_CONNECTION* connection, int32_t major, int32_t minor, int32_t bugfix) {
  int rc = VK_connection_start_transaction(connection);
  if (rc != 0) return rc;
  Transaction tx{connection, true};
  char sql[160];
  std::snprintf(sql, sizeof sql, "DELETE FROM %s.FST_Release", kOwner);
  rc = fst_execute_sql(connection, sql);
  if (rc != 0) return rc;
  std::snprintf(sql, sizeof sql, "INSERT INTO %s.FST_Release VALUES(%d, %d, %d)", kOwner, major, minor,
                bugfix);
  rc = fst_execute_sql(connection, sql);
  if (rc != 0) return rc;
  rc = VK_connection_commit_transaction(connection);
  // Cleared only after a successful commit; a failed commit leaves the guard to roll back.
  if (rc == 0) tx.open = false;
  return rc;
}

// Compares without regard to case, since a DBMS may fold the names it stores. False also means
// that the table could not be described, so a caller that then adds the column gets the real error
// from that call.
bool fst_column_exists(VK_CONNECTION* connection, const char* table, const char* column) {
  if (column == nullptr || column[0] == '\0') return false;
  int16_t count = 0;
  COLUMN_DEF* described = nullptr;
  if (VK_table_describe(connection, table, &count, &described) != 0) return false;
  bool found = false;
  for (int16_t i = 0; i < count && !found; ++i) found = strcasecmp(described[i].name, column) == 0;
  VK_table_free_descriptions(described);
  return found;
}

// Turns the stored release into an index into kAll and runs the steps from there to the end. For
// 1.1.0 first is 2, so the 1.2.0 and 1.3.0 steps run, then the two repairs. The first four steps
// record the release they reach, so a run that stopped after one of them resumes at the next.
int fst_schema_upgrade(VK_CONNECTION* connection) {
  int32_t major = 0, minor = 0, bugfix = 0;
  int rc = fst_release_read(connection, &major, &minor, &bugfix);
  // Without a release table there is taken to be no schema yet, so everything is created at the
  // current release and no step is needed.
  if (rc == VK_TABLE_NOEXIST) return fst_schema_create(connection);
  if (rc != 0) return rc;

  using Step = int (*)(VK_CONNECTION*);
  static constexpr Step kAll[] = {fst_upgrade_002_to_100,   fst_upgrade_100_to_110,
                                  fst_upgrade_110_to_120,   fst_upgrade_to_130,
                                  fst_fix_rowid_allocation, fst_recreate_unique_constraints};
  // The order of kAll is tied to the numbers assigned below: a step inserted in the middle shifts
  // them.
  size_t first = 0;
  bool up_to_date_line = true;
  if (major == 0 && minor == 0 && bugfix == 2) {
    first = 0;
    up_to_date_line = false;
  } else if (major == 1 && minor == 0 && bugfix == 0) {
    first = 1;
    up_to_date_line = false;
  } else if (major == 1 && minor == 1 && bugfix == 0) {
    first = 2;
  } else if (major == 1 && minor == 2 && bugfix == 0) {
    first = 3;
  } else if (major == 1 && minor == 3 && bugfix == -1) {
    // This release needs no step; only its row is rewritten with the current numbers.
    fst_release_set(connection, kMajor, kMinor, kBugfix);
    first = std::size(kAll);
  } else if (major == 1 && minor == 3 && bugfix == 0) {
    // An index past the last step makes the loop run zero times.
    first = std::size(kAll);
  } else {
    // A release outside the list, such as 1.4.0, is refused before anything is changed.
    fst_print("Unknown upgrade path: %d.%d.%d to 1.3.0\n", major, minor, bugfix);
    return -1;
  }
  for (size_t i = first; i < std::size(kAll); ++i) {
    rc = kAll[i](connection);
    if (rc != 0) {
      fst_print_error_info(connection, rc);
      return rc;
    }
  }
  if (up_to_date_line) fst_print("FeatureStore Schema is up to date.\n");
  return 0;
}

// Adds DatabaseName to the tables that lack it, with the 32 characters the column lists give it.
// FST_Topologies has that column too but is not listed, because the 1.3.0 step creates it
// complete.
int fst_upgrade_002_to_100(VK_CONNECTION* connection) {
  fst_print("Upgrading release 002 to 100...\n");
  static constexpr const char* kTablesWithName[] = {"FST_FeatureDataset", "FST_ObjectClasses",
                                                    "FST_RelClasses",     "FST_GeomNetworks",
                                                    "FST_Networks",       "FST_UserMetadata"};
  COLUMN_DEF column{};
  std::snprintf(column.name, sizeof column.name, "DatabaseName");
  column.type = VK_STRING;
  column.size = 32;
  column.rowid_type = 3;
  int rc = 0;
  std::vector<const char*> added;
  for (const char* table : kTablesWithName) {
    // Lets the step run again over tables that already have the column, and keeps them out of the
    // undo list.
    if (fst_column_exists(connection, table, column.name)) continue;
    rc = VK_table_add_column(connection, table, &column);
    if (rc != 0) break;
    added.push_back(table);
  }
  if (rc != 0) {
    // Only the columns this step added go again: a table that already had
    // its DatabaseName keeps it and its values.
    for (const char* table : added) VK_table_drop_column(connection, table, column.name);
    return rc;
  }
  return fst_release_set(connection, 1, 0, 0);
}

int fst_upgrade_100_to_110(VK_CONNECTION* connection) {
  fst_print("Upgrading release 100 to 110...\n");
  if (!fst_column_exists(connection, "FST_JnConnRules", "IsDefault")) {
    COLUMN_DEF column{};
    std::snprintf(column.name, sizeof column.name, "IsDefault");
    column.type = VK_INTEGER;
    // Nullable, as in kJnConnRules: rows already in the table have no value for the new column.
    column.nulls_allowed = 1;
    column.rowid_type = 3;
    const int rc = VK_table_add_column(connection, "FST_JnConnRules", &column);
    if (rc != 0) {
      VK_table_drop_column(connection, "FST_JnConnRules", column.name);
      return rc;
    }
  }
  const int rc = build_named(connection, "FST_Extensions");
  // FST_Extensions may be there already, which is as good as having built it.
  if (rc != 0 && rc != VK_TABLE_EXISTS) return rc;
  return fst_release_set(connection, 1, 1, 0);
}

// No table differs between these two releases; only the release row moves on.
int fst_upgrade_110_to_120(VK_CONNECTION* connection) {
  fst_print("Upgrading release 110 to 120...\n");
  return fst_release_set(connection, 1, 2, 0);
}

// Builds the topology and replica tables that are not there yet, then records the current release.
int fst_upgrade_to_130(VK_CONNECTION* connection) {
  fst_print("Upgrading release to 1.3.0...\n");
  for (const char* name :
       {"FST_TopoRules", "FST_Topologies", "FST_TopoClasses", "FST_Replicas", "FST_ReplicaDatasets"}) {
    const int rc = build_named(connection, name);
    if (rc != 0 && rc != VK_TABLE_EXISTS) return rc;
  }
  return fst_release_set(connection, kMajor, kMinor, kBugfix);
}

// Goes through the registrations and sets allocation 1 on the FST_ tables of the DBA whose id
// column is of type 1 but allocated otherwise. Tables of other owners are passed over even when
// their names begin with FST_.
int fst_fix_rowid_allocation(VK_CONNECTION* connection) {
  char dba[64] = "";
  int rc = VK_connection_get_vakdba_name(connection, dba, sizeof dba);
  if (rc != 0) return rc;
  REGISTRATION* list = nullptr;
  int32_t count = 0;
  rc = VK_registration_get_info_list(connection, &list, &count);
  if (rc != 0) return rc;
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    // Points into the list, which is freed as a whole after the loop; it must not be freed by
    // itself.
    REGISTRATION* reg = &list[i];
    char qualified[VK_QUALIFIED_NAME_SIZE + 1] = "";
    char column[VK_QUALIFIED_NAME_SIZE + 1] = "";
    int32_t type = 0, allocation = 0;
    VK_reginfo_get_table_name(reg, qualified);
    VK_reginfo_get_rowid_column(reg, column, &type);
    VK_reginfo_get_rowid_allocation(reg, &allocation);
    char database[VK_DATABASE_NAME_SIZE] = "", owner[VK_OWNER_NAME_SIZE] = "", table[VK_TABLE_NAME_SIZE] = "",
         part[VK_COLUMN_NAME_SIZE] = "";
    rc = VK_table_parse_qualified_name(qualified, database, owner, table, part);
    // Leaves the loop rather than the function, so that the list is still freed.
    if (rc != 0) break;
    if (strncasecmp(table, "FST_", 4) == 0 && strcasecmp(owner, dba) == 0 && type == 1 && allocation != 1) {
      // Server-kept ids are drawn one per row whenever the registration
      // names its column, so allocation 1 is refused only where it names
      // none: such a registration draws no ids at all. The table's
      // object-id column is named again; a table the schema does not know
      // is left as found.
      if (VK_reginfo_set_rowid_allocation(reg, 1) != 0) {
        const Table* known = nullptr;
        // Compared here without regard to case, because the name comes from the server, while
        // fst_find_table wants the exact spelling.
        for (const Table& t : fst_tables()) {
          if (strcasecmp(t.name, table) == 0) known = &t;
        }
        if (known == nullptr || known->object_id_column == nullptr) continue;
        VK_reginfo_set_rowid_column(reg, known->object_id_column, VK_REG_ROWID_TYPE_SERVER);
      }
      rc = VK_registration_alter(connection, reg);
    }
  }
  VK_registration_free_info_list(list, count);
  return rc;
}

// Drops the eight named constraints and makes them again from the definitions in the table list,
// so their columns match what a new schema gets.
int fst_recreate_unique_constraints(VK_CONNECTION* connection) {
  struct Named {
    const char* table;
    const char* constraint;
  };
  static constexpr Named kNamed[] = {{"FST_FeatureDataset", "FST_FD_UC"}, {"FST_ObjectClasses", "FST_OC_UC"},
                                     {"FST_RelClasses", "FST_RC_UC"},     {"FST_GeomNetworks", "FST_GN_UC"},
                                     {"FST_Networks", "FST_NET_UC"},      {"FST_UserMetadata", "FST_UM_UC"},
                                     {"FST_Extensions", "FST_EX_UC1"},    {"FST_Extensions", "FST_EX_UC2"}};
  // Results are ignored: a constraint that does not exist needs no dropping.
  for (const Named& n : kNamed) VK_table_delete_constraint(connection, n.table, n.constraint);
  for (const Named& n : kNamed) {
    // The pointer is used unchecked, so each table in kNamed must also stand in the table list,
    // spelled the same way.
    const Table* t = fst_find_table(n.table);
    for (const Unique& u : t->uniques) {
      // A table can hold several constraints, so the name picks one. For FST_EX_UC2 the loop
      // passes over FST_EX_UC1 and creates the one on CLSID.
      if (std::strcmp(u.name, n.constraint) != 0) continue;
      const int rc =
          VK_table_create_unique_constraint(connection, n.table, u.count, u.columns, u.name, kKeyword);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

}  // namespace vak::fst
