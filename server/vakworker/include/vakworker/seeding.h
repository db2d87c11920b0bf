// Seeding a new shared segment from the database: the identifier pools, the
// next-id counters, the cached registrations and the default state id. The
// listener runs them once, right after creating the segment, on its DBA
// connection, in the order layer, metadata, raster column, registry,
// version, locator; a hosted worker runs them on its private segment. Each gives 0 or the first failure's
// code; nothing already written to the segment is undone.
#pragma once

struct SM_MASTER;
struct db_connection;

// The layer ids in use get a modification time and are taken from the pool.
// -28 when an id lies outside 1..LAYERS.
int layer_init(SM_MASTER* shm, db_connection* db);
// The raster-column ids in use are taken from the pool. -227 for an id
// outside 1..RASTERCOLUMNS.
int rascol_init(SM_MASTER* shm, db_connection* db);
// The next metadata id and the next locator id start past the highest in use.
int metadata_init(SM_MASTER* shm, db_connection* db);
int locator_init(SM_MASTER* shm, db_connection* db);
// The next state and version ids start past the highest in use; the default
// state id follows the administrator's DEFAULT version when it can be read.
int version_init(SM_MASTER* shm, db_connection* db);
// Every TABLE_REGISTRY row is cached under its id, in id order; -219 for an
// id outside 1..REGISTRATIONS (the rows before it stay cached), -51 with the
// DBMS error written to the error stream.
int registry_init(SM_MASTER* shm, db_connection* db);
