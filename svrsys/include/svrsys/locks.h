// The lock tables of the instance's shared segment: layer, state, table and
// object locks.
//
// A lock belongs to a process: its owner is the worker's process id (for
// object locks the server id the caller puts in the key, which is the same
// number). Each table has its own mutex of the segment (layer locks 1, state
// locks 6, table locks 9, object locks 14); no lock operation holds two.
//
// Entries of owners that are no longer alive are removed whenever an
// operation meets them; whether an owner lives is asked of
// SubPrograms_ProgramAlive, which answers "alive" in every process but the
// listener. So only the listener purges, and it also removes every lock of an
// ended worker with the four *_delete_user operations.
//
// Results: 0; -48 no such lock; -49 conflict with a lock of a live owner;
// -50 no free entry; -66 a layer id outside 1..LAYERS or a lock type the
// table does not know; -65 a null pointer; -1 a mutex that cannot be taken
// or released.
#pragma once

#include <cstdint>
#include <cstdio>

#include "geometry/types.h"
#include "svrsys/shm.h"

// Layer lock types (SM_LOCK.type).
enum SM_LOCK_TYPE : int32_t {
  SM_SHARED_LAYER = 0,
  SM_UPDATE_LAYER = 1,
  SM_SHARED_AREA = 2,
  SM_UPDATE_AREA = 3,
  SM_AUTO_AREA = 4,
};

// State lock types (SM_STATE_LOCK.type).
enum SM_STATE_LOCK_TYPE : int16_t {
  SM_SHARED_TREE = 0,
  SM_EXCLUSIVE_TREE = 1,
  SM_SHARED_STATE = 2,
  SM_EXCLUSIVE_STATE = 3,
  SM_AUTO_SHARED_STATE = 4,
  SM_AUTO_EXCLUSIVE_STATE = 5,
};

// Table lock types (SM_TABLE_LOCK.type).
enum SM_TABLE_LOCK_TYPE : int16_t {
  SM_SHARED_TABLE = 1,
  SM_EXCLUSIVE_TABLE = 2,
};

// Object lock types (SM_OBJECT_LOCK.type). Type 3 has a display name only:
// requests of it are refused (-66).
enum SM_OBJECT_LOCK_TYPE : int16_t {
  SM_SHARED_OBJECT = 0,
  SM_EXCLUSIVE_OBJECT = 1,
  SM_AUTO_SHARED_OBJECT = 2,
  SM_AUTO_EXCLUSIVE_OBJECT = 3,
};

// Application codes of object locks.
enum SM_OBJECT_LOCK_APPLICATION : int32_t {
  SM_APPLICATION_USER = 1,
  SM_APPLICATION_INTERNAL = 999,
  SM_APPLICATION_FEATURESTORE = 1001,
};

// The key of an object lock request: the owner's server id, then the key
// proper (object id, object type, application code).
struct SM_OBJECT_LOCK_KEY {
  int32_t server_id;
  int32_t object_id;
  int32_t object_type;
  int32_t application;
};

// The four kinds, for the shared table of display names.
enum SM_LOCK_KIND : int {
  SM_KIND_LAYER = 0,
  SM_KIND_STATE = 1,
  SM_KIND_TABLE = 2,
  SM_KIND_OBJECT = 3,
};

// Compatibility of layer locks, [requested][held]: 1 compatible, 0 conflict,
// 10 conflict when the areas overlap, 20 decided by the owner rules.
extern const int SM_LOCK_MATRIX[5][5];

// "Shared Layer", "Exclusive Tree", ... ; "Unknown" for a code the kind lacks.
const char* SM_lock_type_name(SM_LOCK_KIND kind, int code);
// "User" (1), "QuzVAK Internal" (999), "FeatureStore" (1001), else "Other".
const char* SM_object_lock_application_name(int32_t application);

// Callbacks of the find and display operations: (user data, entry). A find
// walk stops (layer locks) or records the answer (table and object locks).
using SM_LOCK_CALLBACK = int (*)(void* user_data, const SM_LOCK* entry);
using SM_STATE_LOCK_CALLBACK = int (*)(void* user_data, const SM_STATE_LOCK* entry);
using SM_TABLE_LOCK_CALLBACK = int (*)(void* user_data, const SM_TABLE_LOCK* entry);
using SM_OBJECT_LOCK_CALLBACK = int (*)(void* user_data, const SM_OBJECT_LOCK* entry);

// --- layer locks (mutex 1) ----------------------------------------------------

// Adds or replaces the caller's lock on the layer. A conflict removes the
// caller's previous (non-auto) lock on the layer. 0, -49, -50, -66, -1.
int SM_lock_add(SM_MASTER* master, int32_t layer_id, int32_t type, const ENVELOPE* area);
int SM_autolock_add(SM_MASTER* master, int32_t layer_id, const ENVELOPE* area);
// Changes the caller's lock on the layer; -48 when it holds none; a conflict
// keeps the lock as it was.
int SM_lock_modify(SM_MASTER* master, int32_t layer_id, int32_t type, const ENVELOPE* area);
// Deletes the caller's first lock of any type (or its Auto Area lock).
int SM_lock_delete(SM_MASTER* master, int32_t layer_id);
int SM_autolock_delete(SM_MASTER* master, int32_t layer_id);
// Deletes every layer lock of `owner`. 0 or -1.
int SM_locks_delete_user(SM_MASTER* master, int32_t owner);
// Calls callback for the layer's locks in chain order until one answers
// non-zero, and returns that answer (0 when none did); mutex 1 only when
// `take_mutex` is set.
int SM_locks_find_on_layer(SM_MASTER* master, int32_t layer_id, int take_mutex, SM_LOCK_CALLBACK callback,
                           void* user_data);
// Hands every entry in use, in array order and without the mutex, to the
// callback, or reports it (after "LOCKS IN USE:") through the message sink.
// The count.
int SM_locks_display_used(SM_MASTER* master, SM_LOCK_CALLBACK callback, void* user_data = nullptr);
void SM_lock_display(const SM_LOCK* entry, FILE* stream, int number, int verbose);

// --- state locks (mutex 6) ----------------------------------------------------

int SM_state_lock_add(SM_MASTER* master, int32_t state_id, int32_t type);
// Deletes the caller's first lock on the state of type 4 or 5 (auto 1) or 0
// to 3 (auto 0). -48 when there is none.
int SM_state_lock_delete(SM_MASTER* master, int32_t state_id, int32_t auto_flag);
int SM_state_locks_delete_user(SM_MASTER* master, int32_t owner);
// Walks the used list (newest first) under the mutex; the count or -1.
int SM_state_locks_display_used(SM_MASTER* master, SM_STATE_LOCK_CALLBACK callback,
                                void* user_data = nullptr);
void SM_state_lock_display(const SM_STATE_LOCK* entry, FILE* stream, int number, int verbose);

// --- table locks (mutex 9) ----------------------------------------------------

int SM_table_lock_add(SM_MASTER* master, int32_t table_id, int32_t type);
int SM_table_lock_delete(SM_MASTER* master, int32_t table_id);
int SM_table_locks_delete_user(SM_MASTER* master, int32_t owner);
int SM_table_locks_display_used(SM_MASTER* master, SM_TABLE_LOCK_CALLBACK callback,
                                void* user_data = nullptr);
void SM_table_lock_display(const SM_TABLE_LOCK* entry, FILE* stream, int number, int verbose);
// Calls callback for every lock on the table; the last answer (0 for none).
int SM_locks_find_on_table(SM_MASTER* master, int32_t table_id, int take_mutex,
                           SM_TABLE_LOCK_CALLBACK callback, void* user_data);

// --- object locks (mutex 14) ----------------------------------------------------

int SM_object_lock_add(SM_MASTER* master, const SM_OBJECT_LOCK_KEY* key, int16_t type);
// Deletes the first lock with the key's server id, object id and object type
// (the application is not compared) whose type is 2 (auto 1) or not 2 (auto 0).
int SM_object_lock_delete(SM_MASTER* master, const SM_OBJECT_LOCK_KEY* key, int32_t auto_flag);
int SM_object_locks_delete_user(SM_MASTER* master, int32_t server_id);
int SM_object_locks_display_used(SM_MASTER* master, SM_OBJECT_LOCK_CALLBACK callback,
                                 void* user_data = nullptr);
void SM_object_lock_display(const SM_OBJECT_LOCK* entry, FILE* stream, int number, int verbose);
// Calls callback for every lock whose object id, object type and application
// each equal the example's or are 0 in it (the server id is ignored). The
// last answer, 0 for none, -1 on a mutex failure.
int SM_object_locks_find_by_example(SM_MASTER* master, const SM_OBJECT_LOCK_KEY* example, int take_mutex,
                                    SM_OBJECT_LOCK_CALLBACK callback, void* user_data);
