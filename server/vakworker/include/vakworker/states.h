// The state tree as the worker's commands see it: state reads with the
// connection's cache, the owner rule, the state operations behind the state
// commands, and the lineage texts the versioned paths splice into SQL.
//
// A STATE's lineage is its ancestors only (base state 0 first, the parent
// last); a child's lineage is its parent's followed by the parent's id, on
// the parent's lineage name. The server builds every lineage: one sent by a
// client is discarded.
//
// Locks: an operation takes an Auto Shared State lock (kind 4) on a state it
// only reads or derives from, an Auto Exclusive State lock (kind 5) on a
// state it changes, both for the length of the operation; a conflict is
// reported as -191. The client's own locks (StateLock) live until
// StateUnlock or the worker's end.
//
// Cache: a state read with its lineage is served from the state context of
// one of the connection's streams while the instance-wide lineage stamp in
// shared memory is unchanged; any change of states anywhere moves the stamp.
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "vakworker/server_handle.h"

struct VKS_BITMAP;

// ---- Reading states -----------------------------------------------------------

// The state; with_lineage also gives its lineage (malloc'ed, the caller's:
// state_free_lineage). A state served from a stream's cache always carries
// its lineage. 0, -172 (no such state), the database's codes.
int state_get_info(server_handle* handle, int32_t state_id, int32_t with_lineage, STATE* out);
// Frees the record's lineage and clears the pointer (the record stays).
void state_free_lineage(STATE* state);
// Copies a state with a fresh copy of its lineage bytes. 0 or -12.
int state_copy(const STATE* from, STATE* to);

// Mode 0: 1 when the connection's user is the state's owner (exactly) or
// the administrator; mode 1: always 1; any other mode 0.
int state_owner_check(const server_handle* handle, const STATE* state, int32_t mode);

// The states matching the where clause (SQL after WHERE; may be null), each
// with a private lineage; *out malloc'ed (state_list_free). 0, -42 for a
// clause of more than one statement, -12, the scan's codes. Reading states
// needs no permission.
int state_get_list(server_handle* handle, const char* where, STATE** out, int32_t* count);
void state_list_free(STATE* list, int32_t count);

// ---- The state operations -------------------------------------------------------

// A new state under the parent (which must be closed, -176): owner, lineage
// and lineage name are the server's; the record's closing time asks for an
// open (0) or closed state; a lineage it holds is freed. On 0 the record is
// the new state with its lineage (the caller frees it). Not refused in
// read-only mode.
int state_create(server_handle* handle, STATE* state, int32_t parent_id);
// Opens (closing time 0) or closes the state. Owner or administrator (-25);
// opening a state with children: -175; no change needed: 0.
int state_open(server_handle* handle, int32_t state_id);
int state_close(server_handle* handle, int32_t state_id);
// Deletes the state and its rows in the tables it modified, all in one
// transaction: a failed row removal leaves the state in place. With checks:
// owner or administrator (-25), no children when closed (-175), no version
// on it (-179), and the state's locks go with it.
int state_delete(server_handle* handle, int32_t state_id, int32_t checks);
// The client's own lock of a kind 0..5 on an existing state; -49 stays
// -49. In read-only mode kinds 1, 3, 5 give the read-only code and the
// others 0 without a lock.
int state_lock(server_handle* handle, int32_t state_id, int32_t kind);
// Drops the client's own lock on the state (-48 when it holds none).
int state_unlock(server_handle* handle, int32_t state_id);
// A new open state under the closed target a (-176) holding the changes of
// b's branch since it left a's lineage. On 0 `out` is the new state with
// its lineage. A failure after the new state exists deletes it again.
int state_merge(server_handle* handle, int32_t target_id, int32_t source_id, STATE* out);

// ---- Lineage texts ---------------------------------------------------------------

// The lineage sub-select of the state for the table with the registration id
// (difference set: the difference state's getters); also sets that table's
// session values. *out malloc'ed (free). 0 or the database layer's code.
int state_lineage_string(server_handle* handle, const STATE* state, int32_t registration_id, char** out,
                         int32_t difference, int32_t unused);
// The ids of state's lineage (with itself) above the ancestor it shares
// with other: *out null and *common_id untouched when there is none.
int state_sublineage_string(server_handle* handle, const STATE* state, const STATE* other,
                            int32_t registration_id, int32_t* common_id, char** out, int32_t difference,
                            int32_t unused);
// The state's lineage from first_id up. 0, -190, -12.
int state_partial_lineage_string(server_handle* handle, const STATE* state, int32_t first_id, char** out);
// An id list for an IN (...) condition; free it with state_list_string_free.
int state_list_string(server_handle* handle, const int32_t* ids, int32_t count, char** out);
int state_list_string_free(server_handle* handle, char* text);

// The ids in decimal separated by "," (no blanks); *out malloc'ed to the
// text's exact size. 0; -181 for a negative id; -12.
int state_id_list_format(const int32_t* ids, int32_t count, char** out);
// The lineage ids from the first occurrence of first_id to the end, then the
// state's own id when include_own is set or the lineage is empty. -190 when
// first_id is not in a non-empty lineage; -66 for damaged lineage bytes.
int state_lineage_decode(const STATE* state, int32_t first_id, int32_t include_own, char** out);
// The ids of state's lineage and itself from the first position where they
// differ from other's lineage and other itself; *out null (and 0) when
// there is no such position.
int state_sublineage_decode(const STATE* state, const STATE* other, char** out);

// The lineage ids of a state (its ancestors, ascending). 0 or -66.
int state_lineage_ids(const STATE* state, std::vector<int32_t>* out);

// Every registered table of the set `bits` with the connection user's
// privileges on it in `privileges` (0 for a table on which he holds none),
// for the checks of an operation that must reach every table of a state:
// the list that leaves such tables out would leave their rows behind, and
// the unfiltered list's privileges field is not the user's. 0 or a code.
int tables_with_rights(server_handle* handle, const VKS_BITMAP* bits, std::vector<REGISTRATION>* out);
