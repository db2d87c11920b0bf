// The one translation from the DBMS's SQLSTATEs to the system's status codes
// and to the native numbers that callers of the database layer test. The
// states themselves are named in sqlstates.h.
#pragma once

#include <cstdint>
#include <string_view>

// What kind of object a statement works on, where one SQLSTATE stands for
// several failures (42P07 is "relation exists" for tables and indexes alike).
enum class db_object_kind { any, table, index, trigger, routine };

struct db_state_rule {
  const char* sqlstate;  // the DBMS's SQLSTATE (five characters)
  db_object_kind kind;   // the object kind the rule is for; any = every kind
  const char* tested;    // the state the layer's mappings test ("S0002", ...)
  int32_t native;        // the native number callers test, 0 when none
  int32_t status;        // the system's status code
};

// The rule for a SQLSTATE in the context of an object kind (a kind-specific
// rule first, then the rule for any kind); null when the state has none.
// The comparison ignores letter case.
const db_state_rule* db_state_lookup(std::string_view sqlstate, db_object_kind kind = db_object_kind::any);

// The object kind of a statement text: CREATE/DROP [UNIQUE] INDEX, TRIGGER,
// PROCEDURE/FUNCTION; anything else is a table statement.
db_object_kind db_statement_object_kind(std::string_view sql);

// The state the layer's mappings test for a SQLSTATE ("" when there is none).
const char* db_tested_state(std::string_view sqlstate, db_object_kind kind = db_object_kind::any);

// The system's status for a SQLSTATE; -51 when the table has no entry.
int32_t db_sqlstate_status(std::string_view sqlstate, db_object_kind kind = db_object_kind::any);

// Whether the failure leaves the transaction holding locks that must be
// released by rolling back (deadlock, lock time-out).
bool db_sqlstate_needs_rollback(std::string_view sqlstate);

// Connection failures: the driver reports every server refusal as 08001
// with the server's message; this picks the real cause out of the message.
// Answers a state of the table ("28000", "3D000", "08001").
const char* db_connect_failure_state(std::string_view sqlstate, std::string_view message);
