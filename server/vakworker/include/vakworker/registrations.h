// Registrations as the worker sees them: lookups by id and by name with the
// user's permission bits (through the connection's registry_cache), lists,
// the registrations modified between two states, row-id ranges, dependent
// tables, and the changes (create, alter, delete) with the services the
// layer, table, raster-column and view operations call.
//
// The permission rule every operation relies on: a lookup fills the record's
// privileges field with the user's PRIVILEGE_MASK bits (2 select, 4 update,
// 8 insert, 16 delete); a user without any bit gets -25, unless it is the
// administrative user, who gets the record with the bits it holds (0 when
// none). The bits are read from the database once per registration stamp:
// while the registration's stamp in the shared segment stays, the cache
// answers; any change of the registration anywhere in the instance (or
// registration_touch after a grant) makes the next lookup read them again.
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "dbcore/connection.h"

struct server_handle;
struct server_stream;
struct VKS_BITMAP;

// The object flags of a registration (VK_REG_...): base/flags.h.

// --- lookups -------------------------------------------------------------------

// The registration with the user's bits in its privileges field. By id: -219
// for an id of 0 or less, beyond the segment's registrations, or of a slot
// that holds none. By name ([database:][owner.]table; the owner defaults to
// the user): -220 when not registered. Both: -25 (see above); the
// permission query's code.
int registration_get_by_id(server_handle* handle, int32_t id, REGISTRATION* out);
int registration_get_by_name(server_handle* handle, const char* table, REGISTRATION* out);
// A registration the shared segment does not hold is read from the registry
// and stored in the segment before the lookup answers.

// The database layer's lookups (the connection's settings; user data is the
// server_handle): by owner and table (a table that names its owner stands as
// it is) and by id, as the two lookups above. The by-name form clears the
// record's id first.
int registration_find_by_name(void* user_data, const char* owner, const char* point, const char* table,
                              REGISTRATION* out);
int registration_find_by_id(void* user_data, int32_t id, REGISTRATION* out);

// The registrations of a query's tables, each looked up once (by the name
// without the alias a table text may carry, dbcore/table_text.h), in the order of
// the construct's tables: a query's set-up passes these records down to
// every step that needs them (the versioned-read description, the database
// layer's build) instead of each looking the table up again. A lookup that
// fails keeps its code in its entry; none fails the whole.
std::vector<db_registration_lookup> registrations_of_tables(server_handle* handle,
                                                            const VK_SQL_CONSTRUCT* construct);

// After the connection's transaction ended (commit or rollback): the shared
// entry of every registration whose registry row the connection wrote in it
// is made what the registry now holds (the row stored again, or the entry
// dropped when the row is gone), so a rolled-back create, change or delete
// leaves no entry that disagrees with the registry. Nothing to do when the
// connection wrote no registration.
void registration_writes_settle(server_handle* handle);

// --- lists -----------------------------------------------------------------------

// The registrations whose object flags hold every bit of mask (all != 0) or
// none of them (all == 0), in id order. permitted_only: only those the user
// holds a bit on (every one for the administrator), with the bits in the
// privileges field; else every one, the privileges field holding the
// registration's stamp. An empty result is count 0 and a null list. Free
// the list with registration_list_free.
int registration_get_list(server_handle* handle, int32_t mask, int32_t all, int32_t permitted_only,
                          REGISTRATION** list, int32_t* count);
// The same over the registrations whose bit id - 1 is set.
int registration_list_by_ids(server_handle* handle, const VKS_BITMAP* ids, int32_t permitted_only,
                             REGISTRATION** list, int32_t* count);
void registration_list_free(int32_t count, REGISTRATION* list);

// The registrations of the multiversion tables modified between state a and
// state b (both held under an automatic shared state lock meanwhile; -191
// when one is locked against it). Every record, whatever the user's bits.
int registration_get_diff_list(server_handle* handle, int32_t state_a, int32_t state_b, REGISTRATION** list,
                               int32_t* count);

// --- row ids -----------------------------------------------------------------------

// count row ids [first, first + count) from the registration's shared
// counter, which is seeded once from the table (the larger of its minimum
// row id and its highest row id + 1). -219; -114 when the server does not
// keep the table's row ids; -1 for a range past 2147483647 or reaching
// DB_EDITABLE_VIEW_ROWID_FLOOR (the ids of rows written without one; the
// range is given back). Count 0 seeds the counter and takes
// nothing.
int registration_get_rowid_range(server_handle* handle, int32_t id, int32_t count, int32_t* first,
                                 int32_t* out_count);
// Gives a range back; only the last range handed out is taken back.
int registration_return_rowid_range(server_handle* handle, int32_t id, int32_t count, int32_t first);
// Seeds the counter unless this connection did already.
int registration_rowid_range_ensure(server_handle* handle, int32_t id);
// The counter's seed (user data: the database connection).
int32_t registration_rowid_range_seed(void* connection, const REGISTRATION* registration);
// The size of the next row-id block of an insert stream: buffered, 16 (or
// VAKSMALLIDBLOCK) first and doubling up to the large block (VAKLARGEIDBLOCK,
// else MAXBUFSIZE / MINBUFSIZE * MINBUFOBJECTS, else the largest
// MINBUFOBJECTS); unbuffered, 1 first and then the small block.
int32_t stream_rowid_block_next(server_handle* handle, server_stream* stream);

// --- dependent tables -----------------------------------------------------------------

// The tables that depend on a registered table (views over it). Free the
// names with string_list_free.
int registration_get_dependent_tables(server_handle* handle, const char* table, char*** names,
                                      int32_t* count);
void string_list_free(char** names, int32_t count);

// --- changes ------------------------------------------------------------------------

// RegistrationCreate: the user's own table in the current database, not yet
// registered; adds the row-id column (0x2), the multiversion tables (0x8)
// and the row-lock table (0x20) as the flags ask. -96, -218, -169, -325,
// -221, -34 and the database's codes.
int registration_create(server_handle* handle, const REGISTRATION* registration);
// RegistrationAlter, also used by the layer, locator and table operations
// with a whole record (matched by its id).
int registration_alter(server_handle* handle, const REGISTRATION* registration);
// RegistrationDelete: -222 while a layer, versioning, row locking or flag
// 0x10 depends on the registration.
int registration_delete(server_handle* handle, const char* table);

// The exclusive table lock of a change: -329 when an open stream of the
// connection uses the table, -248 when another connection holds a lock on
// it. *previous keeps the connection's own earlier lock (2 exclusive, 1
// shared, 0 none) for the restore.
int registration_table_lock(server_handle* handle, const REGISTRATION* registration, int32_t* previous,
                            int32_t* locked);
void registration_table_lock_restore(server_handle* handle, const REGISTRATION* registration,
                                     int32_t previous, int32_t locked);

// --- services of the layer, raster-column, table and view operations ---------------
//
// They run inside the calling operation's update transaction: a new
// registry row (the *_add services) is committed by the caller's commit, and
// undone by its rollback (the shared copy is then stale until the caller
// clears it with SM_shared_registration_clear).

// Whether the table of a new layer can take it: *multiversion the table's 0x8
// bit; -129 when its row-id column is the layer's spatial column, -289.
int layer_registration_check(server_handle* handle, const LAYER* layer, int32_t* multiversion);
int layer_registration_add(server_handle* handle, const LAYER* layer);
int layer_registration_remove(server_handle* handle, const LAYER* layer);
int rastercolumn_registration_check(server_handle* handle, const RASTERCOLUMN* column, int32_t* multiversion);
int rastercolumn_registration_add(server_handle* handle, const RASTERCOLUMN* column);
int rastercolumn_registration_remove(server_handle* handle, const RASTERCOLUMN* column);
int table_registration_add(server_handle* handle, const char* table, const char* config_keyword);
int table_registration_remove(server_handle* handle, const char* table);
// The dropped table's metadata rows and the locators it uses, also when the
// table was no longer registered: 0 or the first failure.
int table_metadata_remove(server_handle* handle, const char* table);
int view_registration_add(server_handle* handle, const char* view);
int registration_truncate(server_handle* handle, const char* table);
int registration_update(server_handle* handle, const REGISTRATION* registration);
// A new stamp: every connection reads its bits again at its next lookup.
int registration_touch(server_handle* handle, int32_t id);
