// Lineage and state-list texts: SQL pieces that callers splice into larger
// statements (each fits inside an IN condition).
//
// The lineage sub-selects read the bounds of a lineage from the getter
// routines of the table being read (registration id n), whose values a
// session sets through the table's setter first. The setter is run without
// a commit: its values live in the session and survive a rollback, and a
// commit would end a user transaction the caller may have open.
//
// A state list is written inline below a threshold, max(150, VAKTHRESHOLD
// capped at 999), else stored in one temporary log file per connection and
// read back through a sub-select.
#pragma once

#include <cstdint>

struct db_connection;
struct STATE;

// The lineage decoder a caller passes; these operations never call it.
using db_lineage_decoder = int (*)(const STATE* state, int32_t* ids, int32_t* count);
// Writes ids (count of them) as a text for an IN list; malloc'ed. 0 or a status.
using db_state_list_formatter = int (*)(const int32_t* ids, int32_t count, char** out);

// The lineage of the state as a sub-select; sets the table's session values
// (state id and lineage name, or with `difference` the difference state's).
// The text is malloc'ed (free). 0, -12, -66 (no output).
int DB_state_lineage_string(db_connection* connection, const STATE* state, db_lineage_decoder decoder,
                            int32_t registration_id, char** out, int32_t unused, int32_t difference);
// The part of s's lineage above the ancestor it shares with other. When s
// is other or an ancestor of other: 0 and no text (*common_id untouched).
// Else *common_id is the shared ancestor and the text is returned; the
// caller sets the session values (the common id as lineage id). 0, -66
// (no common-id pointer), -12.
int DB_state_sublineage_string(db_connection* connection, const STATE* s, const STATE* other,
                               db_lineage_decoder decoder, int32_t registration_id, int32_t* common_id,
                               char** out, int32_t difference);
// The state's lineage from first_id (one of its ancestors) up. 0, -190
// (first_id is not an ancestor; no text), -12.
int DB_state_partial_lineage_string(db_connection* connection, const STATE* state, int32_t first_id,
                                    db_lineage_decoder decoder, char** out);
// The ids inline (the formatter's text) or through the connection's
// temporary state log (an earlier one is deleted first). Free the text with
// DB_state_list_string_free. 0, or the formatter's or log's failure.
int DB_state_list_string(db_connection* connection, const int32_t* ids, int32_t count,
                         db_state_list_formatter formatter, char** out);
// Frees the text (may be null) and deletes the connection's temporary state
// log. 0, or the deletion's failure (the log then stays known).
int DB_state_list_string_free(db_connection* connection, char* text);

// The threshold from a VAKTHRESHOLD value (null: unset): not a decimal
// integer or negative gives 0, above 999 gives 999.
int32_t db_state_list_threshold(const char* value);
// The getter or setter name of a versioning routine for a registration id
// (see dbcore/routines.h, db_mv_function_name) with the schema in front.
