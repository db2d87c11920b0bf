// One call of a stored routine of schema vak that answers one integer, with
// its parameters bound in order; not exported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbcore/cli.h"

struct db_connection;
struct FgCoordRef;
struct VK_ENVELOPE;

namespace dbcatalog {

// The call is written "SELECT * FROM vak.<routine>(...)" with every
// parameter cast to the routine's type, so that the server resolves the
// routine whatever the driver sends for a value. Doubles travel as texts of
// 17 significant digits: a stored number is then exactly the caller's.
// Values are read at run(); the caller keeps them alive until then.
class RoutineCall {
 public:
  RoutineCall(db_connection* connection, const char* routine);
  ~RoutineCall();
  RoutineCall(const RoutineCall&) = delete;
  RoutineCall& operator=(const RoutineCall&) = delete;

  void integer(const int32_t* value, bool null = false);
  void real(const double* value);
  // The envelope's minx, miny, maxx and maxy as four reals.
  void envelope(const VK_ENVELOPE& envelope);
  // A text parameter; sent as NULL when null_when_empty and the text is
  // empty.
  void text(const char* value, bool null_when_empty = false);
  // A text without a cast: the server reads it as the routine's parameter
  // type (a timestamp, say).
  void untyped(const char* value, bool null_when_empty = false);

  // Prepares, binds, runs and fetches the answer. 0 with *answer set; -51
  // for an interface failure, its diagnostic kept in the connection's
  // extended-error record. The statement is freed.
  int run(int32_t* answer);
  // The answer as a status (see db_routine_status), with the routine named.
  int status(int32_t answer) const;
  // run() and then status() of the answer: the run's failure, else the
  // answer as a status.
  int run_status();
  const std::string& name() const { return qualified_; }

 private:
  enum class Kind { kInteger, kReal, kText, kUntyped };
  struct Parameter {
    Kind kind;
    const void* value;
    bool null;
    char number[40];
  };
  db_connection* connection_;
  std::string qualified_;
  std::vector<Parameter> parameters_;
  db_cli cli_{};
};

// One integer from a query with at most one bound integer parameter (none
// when `bound` is null); *is_null tells a NULL value (max over no rows).
// Nothing is committed. 0 (also without a row: *out 0, *is_null true);
// -37 for a missing table; -51 with the diagnostic kept in the
// connection's extended-error record.
int query_int(db_connection* connection, const std::string& sql, const int32_t* bound, int32_t* out,
              bool* is_null);

// Locks SPATIAL_REFERENCES against other srid creators until the
// transaction ends (vak.lock_spatial_references: a lock that conflicts with
// itself, so two creators run one after the other; readers go on). 0 or -51.
int lock_spatial_references(db_connection* connection);

// db_get_srid with a reference that has no description text looked up as
// "UNKNOWN", the text such a reference is stored with. 0 with the srid;
// 100 when no row matches; -51; -65.
int find_srid(db_connection* connection, const FgCoordRef* reference, int32_t* srid);

// The highest srid + 1 (1 for an empty table). 0 or -51.
int next_srid(db_connection* connection, int32_t* srid);

}  // namespace dbcatalog
