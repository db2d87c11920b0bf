// The state context of a stream and its versioned-query description.
//
// Every stream reads multiversion tables in one state and, for difference
// queries, compares it with a second state (the difference state) by one of
// the difference types 0 to 6. Each of the two states either follows the
// instance's default state or was named explicitly by StreamSetState. The
// stream keeps a copy of each STATE with its lineage, together with the
// instance's lineage stamp at the time of the read; a copy is trusted while
// that stamp is unchanged.
//
// Fields of server_stream used here (vakworker/server_handle.h):
//   state_set           1 when the stream reads a state at all
//   state               the STATE copy; it owns its lineage, and a lineage is
//                       held only when the copy was read for state.state_id
//   state_mode          1 follows the default state, to be resolved at the
//                       next acquire; 0 follows it and is resolved; 2 explicit
//   state_lineage_stamp the lineage stamp recorded with the copy
//   state_regs          registrations the stream's edits already marked
//                       modified in the state (made on first use), dropped
//                       whenever the state changes
//   state_autolocked    1 while the stream holds its Auto Shared State lock
//   diff_*              the same for the difference state
//   difference_type     0 to 6, from the last StreamSetState
//   mv_query            the description handed to the database stream
//
// Automatic locks: a query or write set-up on a multiversion table takes an
// Auto Shared State lock (kind 4) on the state and on the difference state
// (stream_state_acquire) and keeps them through execute and fetches; they are
// dropped by the next mv_query_build, a change of the stream's state, the
// stream's close or free, and every failure path of the build; an acquire
// that finds the followed default state moved takes the new state's lock
// and drops the old one's. With the environment variable VAKNOSTATEAUTOLOCK
// set (any value) none is taken or dropped. A lock refused with -49 is
// reported as -191.
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "dbcore/connection.h"
#include "vakworker/server_handle.h"

// The value of a state id that means "the instance's default state".
inline constexpr int32_t kStreamDefaultState = -2;  // not a status code: a state id

// state_mode values.
inline constexpr int32_t kStateModeResolved = 0;
inline constexpr int32_t kStateModeFollowDefault = 1;
inline constexpr int32_t kStateModeExplicit = 2;

// ---- Life of the context (called by stream create, close and free) ----------

// A new stream: both states follow the default state (`default_state_id`,
// read by the caller from shared memory), the base state 0 as any other:
// state_set and diff_state_set are 1, so a new stream reads a multiversion
// table as a stream set to -2 does. No lineage is cached and no lock is held.
void stream_state_init(server_stream* stream, int32_t default_state_id);
// The reset of CloseStream: the description and the automatic locks go, the
// state follows the default state again (state_set 1), the difference
// state too when one is set; difference_type 0.
void stream_state_reset(server_stream* stream);
// Frees everything the context owns (description, lineages, registration
// sets) and drops the automatic locks: the stream is going away.
void stream_state_destroy(server_stream* stream);

// ---- The operations -----------------------------------------------------------

// StreamSetState: the state and the difference state become state_id and
// diff_state_id, or follow the default state for -2 (kStreamDefaultState).
// Type 0 clears the difference state (b is not looked at). A state whose
// copy is still valid is not read again; when the stream's state changes,
// its registration set and automatic locks are dropped. No lock is taken.
// 0; -66 for a type outside 0..6; the state read's code (nothing changed).
int stream_state_set(server_stream* stream, int32_t state_id, int32_t diff_state_id, int32_t type);

// Resolves the states that follow the default state and takes the automatic
// locks. 0; -191; the lock table's or the state read's code (state_set is
// then 0). When the difference state's lock fails the state's is dropped.
int stream_state_acquire(server_stream* stream);

// Re-reads the states when the connection does not cache states. 0 or the
// read's code (state_set then 0).
int stream_state_refresh(server_stream* stream);

// The check of a write in the stream's state: -187 without a state (or in
// the base state 0); -25 unless the user owns the state or is the
// administrator, or when the state is closed; the re-read's code. 0.
int stream_state_check_writable(server_stream* stream);

// Drops the stream's automatic locks (nothing with VAKNOSTATEAUTOLOCK set).
void stream_state_release(server_stream* stream);

// Fills stream->mv_query for the construct's tables (registrations holds
// each table's lookup, registrations_of_tables; the record of each table it
// takes is copied into stream->registration, which starts empty: nothing of
// an earlier query's record stays). A table written with an alias
// (dbcore/table_text.h) is the table it names. `columns` are the query's column
// names (may be null with count 0). no_difference 1 makes the kind ignore
// difference_type (the write paths pass it). Kind 0 when no table is
// multiversion; kind 1 when the stream reads no state (no lock); else kind 2,
// 6..11 by the difference type, or 14 when a needed side is empty. The
// automatic locks stay held on success and are dropped on every failure.
// The lineage texts call the getters of the first multiversion table; the
// database layer writes each table's item with that table's own getters.
// 0; -12; the registration lookup's, the state operations' and the lineage
// texts' codes.
int mv_query_build(server_stream* stream, const VK_SQL_CONSTRUCT* construct, char** columns, int16_t count,
                   int32_t no_difference, const std::vector<db_registration_lookup>& registrations);

// The column list of one entry: the table's described columns in table
// order, leaving out blob columns the query does not ask for (a column named
// VK_ANNO_CAD_DATA is always kept; another blob column when a query column
// is "*" or names it, qualified by this table when the construct names more
// than one table). 0; -38 for a single-table query that names a blob
// column under another table's qualifier; -12; the describe's code.
int mv_query_table_columns(server_stream* stream, const VK_SQL_CONSTRUCT* construct, char** columns,
                           int16_t count, MV_TABLE* entry);

// Releases the description and clears it (kind 0); drops the automatic locks.
void mv_query_free(server_stream* stream);

// A description of its own (kind 2, the stream's state) for reading one
// multiversion table beside the stream's query, as the look-up of an id
// filter's row does: `table` as the look-up names it, `column` the one column
// it reads. The stream's own description, registration and locks stay as
// they are; the caller takes the states' locks first and frees `out` with
// DB_mv_query_free once its read is done. Without a state, or for a table
// that is not multiversion, `out` is an empty description (kind 0). 0; -12;
// the describe's and the lineage texts' codes.
int mv_query_build_single(server_stream* stream, const REGISTRATION* registration, const char* table,
                          char* column, MV_QUERY* out);

// The bookkeeping of a versioned edit: records once per stream and state that
// the state modified the table. Nothing (0) unless the registration is
// multiversion with an id, state_set is 1 and the state is not 0. The set
// *regs is made on first use from the tables the state already modified and
// grows as needed. 0, -12, the database's codes (a failed first read drops
// the set).
int stream_table_mark_modified(server_handle* handle, const REGISTRATION* registration, int32_t state_set,
                               const STATE* state, VKS_BITMAP** regs);
// Whether stream_table_mark_modified with these arguments may still write
// to the database (false once the table's mark is known to be there).
bool stream_table_mark_pending(const REGISTRATION* registration, int32_t state_set, const STATE* state,
                               const VKS_BITMAP* regs);
// Forgets, on every stream of the connection, which tables its edits
// marked: a rolled-back user transaction took its marks along, so the next
// edit reads the state's marks from the database again and marks anew.
void stream_state_marks_forget(server_handle* handle);
