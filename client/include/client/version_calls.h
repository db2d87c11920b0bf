// Versions and states: the version record's helpers, the version calls
// (create, alter, change state, delete, rename, get, list, locks) and the
// state calls (get, create, open, close, delete, lock, list).
//
// A version is named "owner.name" or "name" (the connection's user owns it).
// Results are 0 or a negative status; the worker's statuses pass through:
// -126 no such version (also one the user may not read), -177 the version
// exists, -174 the version no longer shows the state the record names, -25 no
// permission, -172 no such state.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "client/connection.h"

// Access of a version: public (anyone may read it and move it), protected
// (anyone may read it) or private (its owner only).
inline constexpr int32_t VK_VERSION_ACCESS_PRIVATE = 0;
inline constexpr int32_t VK_VERSION_ACCESS_PUBLIC = VK_VERSION_PUBLIC;
inline constexpr int32_t VK_VERSION_ACCESS_PROTECTED = VK_VERSION_PROTECTED;

// Room for "owner.name" with its terminator.
inline constexpr int VK_VERSION_FULL_NAME_SIZE = 97;

// Name rules of VK_version_create: keep the name (a taken name is -177) or
// let the server add a number to a taken name.
inline constexpr int16_t VK_VERSION_NAME_KEEP = 0;
inline constexpr int16_t VK_VERSION_NAME_UNIQUE = 1;

// Lock kinds of VK_version_lock.
inline constexpr int16_t VK_VERSION_LOCK_SHARED = 0;
inline constexpr int16_t VK_VERSION_LOCK_EXCLUSIVE = 1;

int VK_versioninfo_create(VERSION** version);
void VK_versioninfo_free(VERSION* version);
int VK_versioninfo_duplicate(const VERSION* source, VERSION* target);
// "owner.name" (split at the last dot; owner at most 31 bytes, name at most
// 63) or "name": 0, -65, -66.
int VK_versioninfo_set_name(VERSION* version, const char* name);
// "owner.name", or "name" when the owner is empty, into
// VK_VERSION_FULL_NAME_SIZE bytes.
int VK_versioninfo_get_name(const VERSION* version, char* name);
int VK_versioninfo_set_parent_name(VERSION* version, const char* name);
int VK_versioninfo_set_description(VERSION* version, const char* description);
int VK_versioninfo_get_description(const VERSION* version, char* description);  // 64 bytes
// VK_VERSION_ACCESS_*; other values are -66. Read back, a record with both
// bits is public.
int VK_versioninfo_set_access(VERSION* version, int32_t access);
int VK_versioninfo_get_access(const VERSION* version, int32_t* access);
int VK_versioninfo_set_state_id(VERSION* version, int32_t state_id);
int VK_versioninfo_get_state_id(const VERSION* version, int32_t* state_id);
int VK_versioninfo_get_id(const VERSION* version, int32_t* id);

// Creates the version; on 0 the record holds it as stored (its id, owner,
// final name and creation time).
int VK_version_create(VK_CONNECTION* connection, VERSION* version, int16_t name_rule);
// Stores the record's description, access and parent over the named version.
int VK_version_alter(VK_CONNECTION* connection, const VERSION* version);
// Moves the named version from the state the record names to `state_id`;
// on 0 the record names the new state. A version moved meanwhile by someone
// else is -174 and the record is left alone.
int VK_version_change_state(VK_CONNECTION* connection, VERSION* version, int32_t state_id);
int VK_version_delete(VK_CONNECTION* connection, const char* name);
int VK_version_rename(VK_CONNECTION* connection, const char* old_name, const char* new_name);
int VK_version_get_info(VK_CONNECTION* connection, const char* name, VERSION* version);
int VK_version_get_info_by_id(VK_CONNECTION* connection, int32_t id, VERSION* version);
// The versions the user may read that match `where` (null or empty: all):
// release with VK_version_free_info_list.
int VK_version_get_info_list(VK_CONNECTION* connection, const char* where, VERSION** list, int32_t* count);
void VK_version_free_info_list(VERSION* list, int32_t count);
// Locks the version for this connection (-49 when another holds a lock in
// conflict); unlocking a lock not held is -48.
int VK_version_lock(VK_CONNECTION* connection, const char* name, int16_t kind);
int VK_version_unlock(VK_CONNECTION* connection, const char* name);
// The locks held on the version: release with VK_version_free_locks.
int VK_version_get_locks(VK_CONNECTION* connection, const char* name, VK_VERSION_LOCK** locks,
                         int32_t* count);
void VK_version_free_locks(VK_VERSION_LOCK* locks);

// States. A state read by these calls brings its lineage: release it with
// VK_state_free_info (the record stays).
int VK_state_get_info(VK_CONNECTION* connection, int32_t state_id, STATE* state);
// Makes an open child state of `parent`: on 0 `state` describes it.
int VK_state_create(VK_CONNECTION* connection, int32_t parent, STATE* state);
int VK_state_open(VK_CONNECTION* connection, int32_t state_id);
int VK_state_close(VK_CONNECTION* connection, int32_t state_id);
int VK_state_delete(VK_CONNECTION* connection, int32_t state_id);
// kind: the state-lock kind the worker takes (see the state commands).
int VK_state_lock(VK_CONNECTION* connection, int32_t state_id, int32_t kind);
int VK_state_unlock(VK_CONNECTION* connection, int32_t state_id);
// The states matching `where` (null or empty: all): release with
// VK_state_free_info_list.
int VK_state_get_info_list(VK_CONNECTION* connection, const char* where, STATE** list, int32_t* count);
void VK_state_free_info(STATE* state);
void VK_state_free_info_list(STATE* list, int32_t count);
