// The removal of the views through which versioned reads see a multiversion
// table: "<base>_<registration id>" and "<base>_<registration id>_<user>"
// for the base names VAK_std_view, VAK_nch_update_view, ... with their log
// and sub-lineage variants, in every schema.
#pragma once

#include <cstdint>

struct db_connection;

// Drops each such view the connection may drop (CASCADE); a view it may
// not drop (another user's, for a connection that is not its owner) stays.
// Committed. 0, or the DBMS's code when the views cannot be listed.
int db_registration_drop_mv_views(db_connection* connection, int32_t registration_id);
