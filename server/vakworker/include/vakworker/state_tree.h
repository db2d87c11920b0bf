// Shortening the state tree: trim a path of states into its high state (or
// into the base tables), compress the whole tree, delete a range of states
// along one lineage.
//
// Trim from L to H (L an ancestor of H) removes L, every state on the path
// from L up to H's parent and every branch leaving that path; their rows in
// the multiversion tables move to H, and H's descendants lose the removed
// states from their lineages. From L = 0 (administrator only) H becomes the
// new base state 0: the rows of its path are folded into the base tables,
// the versions on H move to 0, and a default state standing on H moves to 0.
//
// Atomicity: a trim and a range deletion are each one database transaction:
// the row moves of every table, the STATES and lineage rows; a failure in
// any table leaves every table and every state as it was. Compress runs one
// such trim per chain and one deletion per unneeded state; each is whole,
// and a compress that stops keeps the ones already done.
//
// Locks: trim (with checks) and range deletion take Auto Exclusive State
// locks (kind 5) on every state they remove or change; compress holds the
// Exclusive Tree lock (kind 1 on state -1) for its whole run (-192 when any
// state lock is held).
#pragma once

#include <cstdint>

#include "vakworker/server_handle.h"

// checks 0 (compress): no state locks, owner or version checks. 0, -25,
// -49, -172, -179, -190, -191, -12, database codes.
int state_trim_tree(server_handle* handle, int32_t low_id, int32_t high_id, int32_t checks);
// Administrator only (-25). 0, -192, -12, database codes.
int state_compress_tree(server_handle* handle);
// Deletes start, end and the states between them on end's lineage, with
// their rows. 0, -25, -49, -172, -175, -179, -190, database codes.
int state_delete_range(server_handle* handle, int32_t start_id, int32_t end_id);
