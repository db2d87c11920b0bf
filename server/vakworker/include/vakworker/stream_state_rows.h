// Rows carried between states through a stream (StreamCopyStateRows,
// StreamRestoreRows). Both need the delete right on a multiversion table
// (-25, -178), the application ids a table may demand (-289), and a state
// the user may write (-187, -25); the stream's Auto Shared State locks are
// held only for the command. Failures leave the database's record in the
// stream's error record and roll back (outside a user transaction).
#pragma once

#include <cstdint>

#include "vakworker/server_handle.h"

// Copies the listed rows as the stream's difference state sees them into
// the stream's state, and marks the table modified in the state. -187
// without a difference state.
int stream_copy_state_rows(server_stream* stream, const char* table, const int32_t* ids, int32_t count);
// Brings the listed rows back, in the stream's state, to what the state's
// ancestors hold. The table is not marked modified.
int stream_restore_rows(server_stream* stream, const char* table, const int32_t* ids, int32_t count);
