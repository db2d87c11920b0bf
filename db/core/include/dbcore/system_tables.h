// The instance's system tables in the administrative schema vak: their
// creation, presence probes and repairs, the release row and its check, the
// creation driver, the state lineages and the state-id generator.
//
// Shared rules (see db/core/README.md, "System tables"): every CREATE, view
// and grant commits on its own and keeps a failing statement's DBMS error in
// the connection's extended-error record; probes neither commit nor keep
// errors; a probe reports a missing table as -37 (LAYERS: -78) and an older
// layout as -38.
#pragma once

#include <cstdint>

struct db_connection;
struct RELEASE;

// Storage clauses of the system tables (keyword DATA_DICTIONARY). A slot's
// text is appended to its CREATE statement when hit_count is at least 100
// and the text is not empty.
struct vorede_system_params {
  int16_t hit_count = 0;
  char storage[11][2048] = {};
};

enum vorede_system_slot : int {
  VOREDE_B_STORAGE = 0,
  VOREDE_B_INDEX_USER = 1,
  VOREDE_B_INDEX_ROWID = 2,
  VOREDE_STATES_TABLE = 3,
  VOREDE_STATES_INDEX = 4,
  VOREDE_STATE_LINEAGES_TABLE = 5,
  VOREDE_VERSIONS_TABLE = 7,
  VOREDE_VERSIONS_INDEX = 8,
  VOREDE_MVTABLES_MODIFIED_TABLE = 9,
  VOREDE_MVTABLES_MODIFIED_INDEX = 10,
};

// The release this server writes and accepts.
inline constexpr int32_t DB_CURRENT_RELEASE = 83002;
inline constexpr int32_t DB_RELEASE_LOWEST = 83000;
inline constexpr int32_t DB_RELEASE_HIGHEST = 83999;

// ---- Catalogue tables ------------------------------------------------------

int DB_instance_layers_table_create(db_connection* connection, const vorede_system_params* storage);
// 0; -78 no layers table; -38 layers without layer_mask; -163 spatial
// references or geometry columns missing; -1 or a preparing step's code.
int DB_instance_layers_table_exists(db_connection* connection);
int DB_instance_spatial_ref_table_create(db_connection* connection, const vorede_system_params* storage);
// Adds a missing description column; a missing view spatial_ref_sys counts
// as a missing table (-37).
int DB_instance_spatial_ref_table_exists(db_connection* connection);
int DB_instance_geocol_table_create(db_connection* connection, const vorede_system_params* storage);
int DB_instance_geocol_table_exists(db_connection* connection);
int DB_instance_rascol_table_create(db_connection* connection, const vorede_system_params* storage);
int DB_instance_rascol_table_exists(db_connection* connection);
int DB_instance_registry_table_create(db_connection* connection, const vorede_system_params* storage);
int DB_instance_registry_table_exists(db_connection* connection);
int DB_instance_metadata_table_create(db_connection* connection, const vorede_system_params* storage);
// Adds a missing object_database column, filled with the administrative
// database name in lower case.
int DB_instance_metadata_table_exists(db_connection* connection);
int DB_instance_vaklocators_table_create(db_connection* connection, const vorede_system_params* storage);
int DB_instance_vaklocators_table_exists(db_connection* connection);
// The file name is not used.
int DB_instance_vorede_table_create(db_connection* connection, const char* file_name,
                                    const vorede_system_params* storage);
// 0 present (committed), -37 missing, -38 older layout, -1 other failure.
int DB_instance_vorede_table_exists(db_connection* connection);
// The special-privileges check of this back end: always 0.
int DB_instance_system_tables_exists(db_connection* connection);
// Clear the extended-error record; 0.
int DB_instance_layers_table_upgrade(db_connection* connection);
int DB_instance_modified_table_upgrade(db_connection* connection);

// ---- Release row -------------------------------------------------------------

// 0; -89 when the table exists (nothing inserted); -51.
int DB_instance_release_table_create(db_connection* connection, const RELEASE* release,
                                     const vorede_system_params* storage);
// 0; -88 table unreadable; 110 no row; -51.
int DB_instance_get_release(db_connection* connection, RELEASE* out);
// Rewrites the rows whose release is old_release. 0, -88, -51.
int DB_instance_update_release(db_connection* connection, int32_t old_release, const RELEASE* release);
int DB_instance_release_table_drop(db_connection* connection);
// The release this server would store: 8, 3, 0, 83002 and the DBMS's texts.
void db_current_release(RELEASE* out);
// The description of the release row while an install has not finished: the
// setup tool writes its row with it first and the DBMS's texts only once
// every step has succeeded, so that a failed install is never taken for a
// current instance (the next install run finishes it).
inline constexpr const char* kReleaseInstallPending = "install not finished";
bool db_release_install_pending(const RELEASE& release);
// The creation driver: release row and check, then every missing system
// table in order. 0, -88, -1 or the code of a failed step.
int DB_instance_system_tables_create(db_connection* connection, const vorede_system_params* storage);

// ---- Versioning tables -------------------------------------------------------

int DB_instance_versions_table_create(db_connection* connection, const vorede_system_params* storage);
int DB_instance_versions_table_exists(db_connection* connection);
int DB_instance_states_table_create(db_connection* connection, const vorede_system_params* storage);
// Converts an older states layout (lineage_length, lineage) and ensures the
// state-id generator. 0, -37 or a failing step's code.
int DB_instance_states_table_exists(db_connection* connection);
int DB_instance_modified_table_create(db_connection* connection, const vorede_system_params* storage);
int DB_instance_modified_table_exists(db_connection* connection);
// The stored routines made again, then those of every multiversion table
// (replaced in place). 0, or the first failure's code (printed too).
int DB_instance_states_table_upgrade(db_connection* connection);
// The generator check: table, function probe (draws one id when the
// function exists), trigger, seeding. *function_exists 1 or 0.
int db_state_id_generator_ensure(db_connection* connection, int32_t* function_exists);
int db_state_id_generator_create(db_connection* connection);

// ---- State lineages ----------------------------------------------------------

// 0 present (base row and index ensured), -37, -38, a repair's code, -51.
int DB_instance_lineages_table_exists(db_connection* connection);
// Rebuilds state_lineages from the state tree. old_table: a table of the
// older layout exists (moved aside meanwhile); states_just_created: states
// holds only the base state.
int DB_instance_lineages_table_create(db_connection* connection, const vorede_system_params* storage,
                                      int old_table, int states_just_created);
int db_states_lineage_name_upgrade(db_connection* connection, const vorede_system_params* storage);

// ---- Counts, id bitmaps, highest ids (dbcore/instance_counts.h) ---------------
