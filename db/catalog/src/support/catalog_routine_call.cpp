// Calls of the stored routines that answer one integer.
#include "support/catalog_routine_call.h"

#include <cstdio>
#include <cstring>

#include "dbcatalog/layers.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/routines.h"
#include "geometry/coordref.h"
#include "geometry/types.h"
#include "svrsys/status.h"

namespace dbcatalog {

// Calls stored routines that answer one integer, and runs small one-integer queries, the srid
// lookups among them. A call gathers its parameters in order; run() then builds the SQL from their
// kinds, binds them by position and fetches the single answer, which status() turns into a status
// code. Parameters must be added in the routine's own argument order and before run(). The free
// functions go through query_int, except find_srid, which hands its reference to db_get_srid.
RoutineCall::RoutineCall(db_connection* connection, const char* routine) : connection_(connection) {
  char name[300] = {};
  db_qualify_routine_name(connection, routine, 1, name);
  qualified_ = name;
  parameters_.reserve(24);
  db_cli_init(connection, &cli_);
}

RoutineCall::~RoutineCall() { db_cli_free(&cli_); }

void RoutineCall::integer(const int32_t* value, bool null) {
  parameters_.push_back({Kind::kInteger, value, null, {}});
}

void RoutineCall::real(const double* value) {
  Parameter p{Kind::kReal, value, false, {}};
  // The digits are written here, so a later change to the caller's double is not sent; integers
  // and texts are kept as pointers and read in run().
  std::snprintf(p.number, sizeof p.number, "%.17g", *value);
  parameters_.push_back(p);
}

void RoutineCall::envelope(const VK_ENVELOPE& envelope) {
  real(&envelope.minx);
  real(&envelope.miny);
  real(&envelope.maxx);
  real(&envelope.maxy);
}

void RoutineCall::text(const char* value, bool null_when_empty) {
  // A null pointer without null_when_empty is not marked NULL; run() sends it as an empty text.
  parameters_.push_back({Kind::kText, value, null_when_empty && (value == nullptr || value[0] == '\0'), {}});
}

void RoutineCall::untyped(const char* value, bool null_when_empty) {
  parameters_.push_back(
      {Kind::kUntyped, value, null_when_empty && (value == nullptr || value[0] == '\0'), {}});
}

int RoutineCall::run(int32_t* answer) {
  std::string sql = "SELECT * FROM " + qualified_ + "(";
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    // Indexed by the number of Kind, so the entries must stay in the order of that enum. A real is
    // bound as characters and becomes a double through its cast.
    static const char* const kCast[] = {"CAST(? AS integer)", "CAST(? AS double precision)",
                                        "CAST(? AS text)", "?"};
    sql += (i == 0 ? "" : ", ") + std::string(kCast[static_cast<int>(parameters_[i].kind)]);
  }
  sql += ")";
  // Sized once, with an extra last slot for the answer: the addresses of these elements stay bound
  // until the fetch, so the vector must not grow.
  std::vector<SQLLEN> indicators(parameters_.size() + 1, 0);
  int32_t value = 0;
  int r = db_cli_prepare(&cli_, sql.c_str());
  for (std::size_t i = 0; r == 0 && i < parameters_.size(); ++i) {
    // A reference, not a copy: a real's bound buffer is p.number itself and has to live until the
    // statement executes.
    Parameter& p = parameters_[i];
    SQLLEN* ind = &indicators[i];
    if (p.kind == Kind::kInteger) {
      *ind = p.null ? SQL_NULL_DATA : 0;
      r = db_cli_bind_by_pos(&cli_, SQL_C_SLONG, SQL_INTEGER, 0, const_cast<void*>(p.value), 0, ind);
    } else {
      const char* t = p.kind == Kind::kReal ? p.number : static_cast<const char*>(p.value);
      if (t == nullptr) t = "";
      *ind = p.null ? SQL_NULL_DATA : SQL_NTS;
      const std::size_t n = std::strlen(t);
      r = db_cli_bind_by_pos(&cli_, SQL_C_CHAR, SQL_VARCHAR, n + 1, const_cast<char*>(t),
                             static_cast<SQLLEN>(n + 1), ind);
    }
  }
  if (r == 0) r = db_cli_define_by_pos(&cli_, SQL_C_SLONG, &value, sizeof value, &indicators.back());
  if (r == 0) r = db_cli_execute_stmt(&cli_, 1);
  if (r == 0) r = db_cli_fetch(&cli_);
  // A fetch without a row also lands here, so a routine that returns nothing counts as a failure.
  // The diagnostic is taken from the statement before it is freed.
  if (r != 0) {
    db_cli_error_to_instance(connection_, &cli_);
    db_xerr_default_dbms_error(connection_);
    db_cli_free(&cli_);
    return vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli_);
  *answer = indicators.back() == SQL_NULL_DATA ? 0 : value;
  return 0;
}

int RoutineCall::status(int32_t answer) const {
  return db_routine_status(connection_, qualified_.c_str(), answer);
}

int RoutineCall::run_status() {
  int32_t answer = 0;
  if (const int r = run(&answer); r != 0) return r;
  return status(answer);
}

int query_int(db_connection* connection, const std::string& sql, const int32_t* bound, int32_t* out,
              bool* is_null) {
  *out = 0;
  *is_null = true;
  db_cli cli;
  db_cli_init(connection, &cli);
  int32_t value = 0;
  int32_t parameter = bound != nullptr ? *bound : 0;
  SQLLEN indicator = 0;
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r == 0 && bound != nullptr)
    r = db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &parameter, 0, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &value, sizeof value, &indicator);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  // No row is a success: *out keeps the 0 and *is_null the true set at the start.
  if (r == vak::VK_FINISHED) {
    db_cli_free(&cli);
    return 0;
  }
  if (r != 0) {
    // A missing table keeps its own code and records nothing, so the caller can tell it apart;
    // other failures become VK_DBMS_ERROR.
    if (r != vak::VK_TABLE_NOEXIST) {
      db_cli_error_to_instance(connection, &cli);
      r = vak::VK_DBMS_ERROR;
    }
    db_cli_free(&cli);
    return r;
  }
  db_cli_free(&cli);
  if (indicator != SQL_NULL_DATA) {
    *out = value;
    *is_null = false;
  }
  return 0;
}

int lock_spatial_references(db_connection* connection) {
  char name[300] = {};
  db_qualify_routine_name(connection, "lock_spatial_references", 1, name);
  int32_t one = 0;
  bool null = false;
  const int r = query_int(connection, std::string("SELECT 1 FROM ") + name + "()", nullptr, &one, &null);
  return r == 0 ? 0 : vak::VK_DBMS_ERROR;
}

int find_srid(db_connection* connection, const FgCoordRef* reference, int32_t* srid) {
  if (reference == nullptr) return vak::VK_INVALID_POINTER;
  if (reference->description != nullptr && reference->description[0] != '\0')
    return db_get_srid(connection, nullptr, reference, srid);
  // A shallow copy, so the caller's reference keeps its own description while the lookup sees the
  // local text.
  FgCoordRef unknown = *reference;
  char text[] = "UNKNOWN";
  unknown.description = text;
  return db_get_srid(connection, nullptr, &unknown, srid);
}

// max(srid) over an empty table yields one row holding NULL, which gives 1; a highest srid of 41
// gives 42. Two connections could compute the same number, so lock_spatial_references belongs
// before this in the same transaction.
int next_srid(db_connection* connection, int32_t* srid) {
  char name[300] = {};
  db_spatial_references_name(connection, name);
  int32_t highest = 0;
  bool null = true;
  if (const int r =
          query_int(connection, std::string("select max(srid) from ") + name, nullptr, &highest, &null);
      r != 0)
    return vak::VK_DBMS_ERROR;
  *srid = null ? 1 : highest + 1;
  return 0;
}

}  // namespace dbcatalog
