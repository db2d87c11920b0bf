// The views that read multiversion tables: their names, the probe, and the
// SELECT grants a new view takes over from its table.
//
// View names are "<base>_<registration id>", with "_<user>" appended for a
// user who does not own the table, so that every user has views of their
// own for other users' tables. Views live in the creating user's schema.
// The catalogue drops a registration's views by these base names, so the
// names are part of the database schema.
#pragma once

#include <cstddef>
#include <cstdint>

struct db_connection;

// The size the view-name buffers have.
inline constexpr std::size_t DB_MV_VIEW_NAME_SIZE = 160;

// The view name for a kind (2, 4, 6, 7, 8; empty for any other kind) and
// variant (with a log file, with the read state's sub-lineage). out holds
// DB_MV_VIEW_NAME_SIZE bytes. 0; -66 (no output); -322 when the name would
// be longer than the DBMS keeps or the user is not a plain name.
int db_mv_view_name(int32_t registration_id, int32_t kind, int has_log, int has_sub, const char* table_owner,
                    const char* current_user, char* out);
// -238 when the current user's schema holds a view of that name, 0 when it
// holds none, the statement's code on a failure. The name is bound, never
// put into the text.
int db_view_exists(db_connection* connection, const char* view);
// Copies the SELECT grants of owner.table onto the view (owner.view):
// grants taken with their grant option keep it. Only the table of that
// owner lends its grants. Nothing is committed: the grants go with the
// caller's transaction. 0; the first failing GRANT's code; -51 when the
// grants cannot be read (recorded on the connection).
int db_view_copy_select_grants(db_connection* connection, const char* owner, const char* table,
                               const char* view);
