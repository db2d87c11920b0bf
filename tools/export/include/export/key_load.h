// The key operations of the loader over a checked handle: delete (5),
// update (6) and update_else_insert (7). Each export record selects the
// target rows whose key columns equal its key values (export/key_where.h):
// delete removes them, update sets their other columns (the handle's update
// list) to the record's values, and update_else_insert inserts the record
// when no row matched.
//
// Commits: every `commit_interval` records (all at the end without one)
// the loop commits and starts the next transaction. The loop ends at the
// end of the file (-4) only: any other read status, like a failed
// statement, rolls the open interval back and is returned; a failed commit
// is returned too. The counts given back are always those of the committed
// intervals: what the database keeps.
//
// The counts are of export records: a record whose delete removed ten rows
// is one match.
//
// update_else_insert sends each inserted row at once (no buffered writes),
// so that a later record of the same key updates the row the earlier one
// inserted.
//
// Versioned (the handle's state id set by S_vakimp_setupVersion), every
// stream works in the load's state: the child state when one was opened,
// else the version's.
//
// Verbose lines (the handle's verbose flag, on the handle's stream):
//   "Current version \"%s\" and %sstate %d. \n"            versioned
//   "  Update Column%s : %s\n"                            update list
//   "%d VAKX records processed with %d matched DELETE.\n"  every interval of matches
//   "%d VAKX records processed with %d matched UPDATE.\n"
//   "%d VAKX records processed with %d INSERT.\n"          every interval of inserts
//   "%d VAKX records processed with matched DELETE.\n"     at the end, all matched
//   "%d records inserted.\n"                               at the end of update_else_insert
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"
#include "client/stream.h"
#include "export/vakxfile.h"

// Deletes the rows of each record's keys. *matched: records whose delete
// removed a row; *unmatched: the others. 0; -88 (the server cannot delete
// by a where clause: nothing was changed); -1 (a statement failed, printed);
// the read, key and commit statuses.
// `processed` (may be null): the records read and handled, the failing
// one excluded, committed or not.
int S_vakimp_deleteRecords(vakxfile* h, LAYER* layer, RASTERCOLUMN* raster_column, int commit_interval,
                           int* matched, int* unmatched, int* processed = nullptr);

// Update (6) or update_else_insert (7). *matched: records whose update
// changed a row; *unmatched_or_inserted: records without a match (6) or
// records inserted (7). 0 (also when the handle has no update column:
// nothing is changed, the line says so); -66 for another operation; -1 (a
// statement failed, printed); the read and commit statuses.
int S_vakimp_updateRecords(vakxfile* h, int operation, LAYER* layer, RASTERCOLUMN* raster_column,
                           int commit_interval, int* matched, int* unmatched_or_inserted,
                           int* processed = nullptr);

// One UPDATE of the current record over `stream`: 0; -1005 (no row
// updated, also when no where clause could be formed); -1 (printed); the
// execute status. A record whose raster is written and whose keys select
// several rows updates each row alone, by its row id, with a raster of its
// own (the tiles read once and kept for the rows); a table without a row id
// column refuses it (-1, printed). `raster_column` post-processes those
// rasters but the last (the caller's).
int S_vakimp_updateRecord(vakxfile* h, VK_STREAM* stream, const char* table,
                          const std::vector<std::string>& names, const std::vector<int16_t>& file_positions,
                          const RASTERCOLUMN* raster_column = nullptr);

// The insert stream of update_else_insert: `names` target columns bound to
// the file columns `file_positions`. 0; -65; -66 (no column); -1 (printed).
int S_vakimp_insertInit(vakxfile* h, LAYER* layer, VK_STREAM** stream, const char* table,
                        const std::vector<std::string>& names, const std::vector<int16_t>& file_positions);

// "  Update Column%s : %s\n" as the verbose line shows it: the names joined
// by commas while the joined length (names plus one comma each) stays
// below 55, then ",...".
std::string VKX_update_column_line(const std::vector<std::string>& names);

// The key operations' entry points (the load driver calls the second one).
// S_vakimp_selectKeyLoad takes an opened handle (and closes it): header,
// target table and its privileges, registration and version rules, version
// and state, key columns and column map, then delete or update. Refusals
// print their line and give 0 with the outcome's target exit code; a failed
// load gives its status (the outcome asks for the load's exit code).
// S_vakimp_selectKeyOperation resolves and opens the file (3.0.0 to 3.0.2
// and 8.1 or later; 2.1 is refused with its line) and runs the first.
struct vakimp_outcome;
int S_vakimp_selectKeyLoad(vakxfile* h, VK_CONNECTION* conn, int operation, int key_count, char** key_names,
                           const char* user, const char* table, const char* column, const char* version,
                           int commit_interval, int verbose, int* matched, int* unmatched,
                           vakimp_outcome* outcome);
int S_vakimp_selectKeyOperation(VK_CONNECTION* conn, int operation, const char* file, int key_count,
                                char** key_names, const char* user, const char* table, const char* column,
                                const char* version, int commit_interval, int verbose, int* matched,
                                int* unmatched, vakimp_outcome* outcome);
