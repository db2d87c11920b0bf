// Versions as the worker's commands see them: named, owned pointers into the
// state tree, their access rule, their object locks and the instance's
// default state.
//
// Access (version_access_check): mode 0 (alter, delete, rename) needs the
// owner or the administrator; mode 1 (change state) also lets anyone through
// on a Public version (status bit 1); mode 2 (reads, lists, the client's
// locks and lock lists, deriving a child version) also on a Protected one
// (bit 2). Owners are compared byte for byte. A version that fails a read
// check is reported as missing (-126), never as forbidden.
//
// Locks: a version is locked in the object-lock table under (connection's
// server id, version id, object type 1, application 999). Types 0 (shared)
// and 1 (exclusive) are the client's (VersionLock); type 2 is held by alter,
// delete and rename while they work.
//
// Default state: the administrator's version named exactly "DEFAULT" is the
// instance's default version; each create, state change, rename or delete of
// it carries its state into the default state id of shared memory, which the
// streams that follow the default state read.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "vakworker/server_handle.h"

// The object-lock keys of versions.
inline constexpr int16_t kVersionObjectType = 1;
inline constexpr int32_t kVersionLockApplication = 999;
inline constexpr int16_t kVersionAutoLock = 2;

// 1 when the connection's user may act on the stored version in the mode
// (0 owner, 1 write, 2 read); any other mode 0.
int version_access_check(const server_handle* handle, const VERSION* version, int32_t mode);
// Sets the default state id to the record's state when the record is the
// administrator's "DEFAULT"; else 0 without acting. 0 or -1.
int version_default_state_sync(server_handle* handle, const VERSION* version);

int version_object_lock_take(server_handle* handle, int32_t version_id, int16_t lock_type);
// automatic 1 drops the connection's type 2 lock, 0 its type 0 or 1 lock.
int version_object_lock_release(server_handle* handle, int32_t version_id, int32_t automatic);

// The operations: 0 or a negative status. Names are "owner.name" or "name"
// (the connection's user then owns it).
int version_alter(server_handle* handle, const VERSION* version);
int version_change_state(server_handle* handle, const VERSION* version, int32_t new_state_id);
// name_rule non-zero: a taken name is made unique; 0: a taken name is -177.
// On 0 the record is the version as stored.
int version_create(server_handle* handle, VERSION* version, int32_t name_rule);
int version_delete(server_handle* handle, const char* name);
int version_rename(server_handle* handle, const char* old_name, const char* new_name);
int version_get_by_name(server_handle* handle, const char* name, VERSION* out);
int version_get_by_id(server_handle* handle, int32_t version_id, VERSION* out);
// The readable versions matching the where clause (SQL after WHERE over
// VERSIONS; may be null or empty; one statement only, else -42). *out
// malloc'ed (version_list_free).
int version_get_list(server_handle* handle, const char* where, VERSION** out, int32_t* count);
void version_list_free(VERSION* list);
int version_lock(server_handle* handle, const char* name, int16_t lock_type);
int version_unlock(server_handle* handle, const char* name);
// Every connection's lock on the version whose holder is alive: its user
// name and lock type. *out malloc'ed (free).
int version_get_locks(server_handle* handle, const char* name, VK_VERSION_LOCK** out, int32_t* count);
