// Pieces of the routine calls that need no database: the batches of state
// ids for delete_state and the mapping of a routine's status.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>
#include <vector>

struct db_connection;

namespace dbdata {

inline constexpr int32_t kStateBatch = 200;

// The ids in batches of 200, each as "id,id,...,id".
std::vector<std::string> state_id_batches(const int32_t* ids, int32_t count);

// Fills the connection's extended-error record for a routine's non-zero
// status and returns its code: -20998..-20001 give status + 20000 with
// native 0, others -51 with the status as native code. The message is the
// operation's text; the routine's message, when it gave one, becomes the
// second text (else that stays as it was).
int routine_failure(db_connection* connection, const char* text, int32_t status, const char* message,
                    SQLLEN message_length);

}  // namespace dbdata
