// Rows of the versioning tables that the instance administration writes and
// reads itself: the base state and the default version (the direct inserts),
// the state tree and the state cursor in the three layouts the states and
// lineage tables have had, and the lineage read behind it. The data-access
// layer builds its state scan, lookups and versions on these.
//
// Lineage bytes of a STATE: one varLONG holding the byte count B of what
// follows, then the state's ancestors (its lineage without its own id) as
// varLONGs in ascending order, base state 0 first, the parent last;
// lineage_length is the number of ancestors. State 12 on lineage 0, 3, 7, 12
// gives length 3 and the bytes 03 00 03 07; the base state gives length 0
// and the byte 00.
#pragma once

#include <cstdint>
#include <vector>

struct db_connection;
struct STATE;
struct VERSION;

// Cursor steps: 1 opens (or restarts) and answers the first row, 3 closes,
// any other value answers the next row.
inline constexpr int DB_STEP_FIRST = 1;
inline constexpr int DB_STEP_NEXT = 2;
inline constexpr int DB_STEP_CLOSE = 3;

// Layouts of the state cursor.
enum db_state_layout : int {
  DB_STATES_CURRENT = 0,       // states.lineage_name, state_lineages(lineage_name, lineage_id)
  DB_STATES_OLD_LINEAGES = 1,  // state_lineages(state_id, lineage_id): one row per ancestor
  DB_STATES_IN_ROW = 2,        // states.lineage_length and states.lineage (the bytes themselves)
};

// Inserts a STATES row for the record's state id, owner (NULL when empty)
// and lineage name, with parent 0, created and closed now; commits. 0, -12,
// -51 (kept), the preparation's code.
int DB_states_def_insert(db_connection* connection, const STATE* state);

// Inserts a VERSIONS row from the record, created now; commits. With
// unique_name set a taken name is retried with the suffixes 01..99,
// 0a..9f, a0..ff and 00 behind the record's name (the name stored is left
// in name_out, 64 bytes); -177 when all are taken (name_out holds the last
// try), -171 when the name is too long to take a suffix. Without the flag
// a taken name is -51. 0, -12, -51, -171, -177, the preparation's code.
int DB_versions_def_insert(db_connection* connection, const VERSION* version, int32_t unique_name,
                           char* name_out);

// The suffix of retry t (1..256) of a taken version name: "01".."99",
// "0a".."9f", "a0".."ff", "00"; "" outside that range.
void db_version_name_suffix(int t, char out[3]);

// The state cursor of the connection (one per connection): STATES rows in
// the layout's form, with the lineage when with_lineage is set (always in
// the older layouts). condition (may be null) follows "WHERE" as written:
// it is the caller's SQL. The record's lineage points into the cursor and
// stays valid until its next step; the caller must not free it. 0, -4 (end,
// cursor closed), -14 (next step on a closed cursor), -12, -51, the
// preparation's code.
int db_state_cursor(db_connection* connection, int step, const char* condition, int with_lineage,
                    db_state_layout layout, STATE* out);

// The state cursor in an older layout (the lineage rebuild's second pass):
// old_table set reads the lineages from the older state_lineages table,
// clear from the states table's own lineage columns.
int db_lineages_read_states(db_connection* connection, int step, const char* condition, int old_table,
                            STATE* out);

// (state_id, parent_state_id) in state-id order, blocks of 100. 0, -4, -14,
// -12, -51, the preparation's code.
int db_lineages_read_state_tree(db_connection* connection, int step, int32_t* state_id,
                                int32_t* parent_state_id);

// The ids of the lineage of (lineage_name, state_id) in ascending order:
// the lineage's ids not above the state id. 0, -172 (none), -51.
int db_state_lineage_ids(db_connection* connection, int32_t lineage_name, int32_t state_id,
                         std::vector<int32_t>* out);

// The lineage bytes of an ascending id list (the last id, the state's own,
// left out) into a malloc'ed buffer of exactly the needed size. 0, -12.
int db_encode_state_lineage(const std::vector<int32_t>& ids, unsigned char** bytes, int32_t* length);

// The ancestors held by lineage bytes, checked against their own byte
// count: 0, or -66 for damaged bytes.
int db_decode_state_lineage(const unsigned char* bytes, int32_t length, std::vector<int32_t>* ancestors);
