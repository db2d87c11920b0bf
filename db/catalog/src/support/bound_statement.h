// One statement whose every outside value is a bound parameter, freed at
// the end of its scope; the registry and log-file code run their SQL
// through it. Not exported.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>

#include "dbcore/cli.h"
#include "dbcore/errors.h"

struct db_connection;

namespace dbcatalog {

class BoundStatement {
 public:
  explicit BoundStatement(db_connection* connection);
  ~BoundStatement();
  BoundStatement(const BoundStatement&) = delete;
  BoundStatement& operator=(const BoundStatement&) = delete;

  // 0, or the failure's status (its diagnostic kept for record()).
  int prepare(const std::string& sql);
  // The next input parameter; the value is copied into the statement.
  int bind_int(int32_t value);
  int bind_text(std::string_view value);
  int bind_null_text();
  // The next input parameter bound to caller storage of n values (an array
  // execution reads n of them).
  int bind_int_array(int32_t* values, SQLLEN* indicators);
  // The next result column.
  int define_int(int32_t* value, SQLLEN* indicator);
  int define_text(char* buffer, SQLLEN size, SQLLEN* indicator);

  // Runs the prepared statement (over the first n parameter sets when n is
  // above 1; row sets of n rows for a fetch when rowset is set): 0;
  // DB_NO_DATA when a change touched no row; else the SQLSTATE's status
  // (-37, -38, -25, -62, -51 ...), the diagnostic kept.
  int execute(int n = 1, bool rowset = false);
  // 0, -4 at the end, -51 (diagnostic kept); rows() tells how many came.
  int fetch();
  SQLULEN rows() const { return rows_fetched_; }
  SQLLEN affected();

  // The kept diagnostic into the connection's extended-error record
  // (printed on the standard error stream).
  void record();
  const db_diag& diag() const { return diag_; }
  // Drops the statement now (the destructor does nothing more).
  void close();

 private:
  int fail(int result);

  db_connection* connection_;
  db_cli cli_{};
  db_diag diag_{};
  SQLULEN rows_fetched_ = 0;
  std::deque<int32_t> ints_;
  std::deque<std::string> texts_;
  std::deque<SQLLEN> indicators_;
};

// One parameter value of run_bound: an integer or a text.
struct Param {
  Param(int32_t v) : is_text(false), number(v) {}
  Param(std::string_view v) : is_text(true), text(v) {}
  Param(const char* v) : is_text(true), text(v) {}
  Param(const std::string& v) : is_text(true), text(v) {}
  bool is_text;
  int32_t number = 0;
  std::string_view text;
};

// Prepares and runs one statement with its parameters in order. Answers as
// execute() (a prepare failure's status too); a failure's diagnostic is
// recorded in the connection when record is set. Nothing is committed.
int run_bound(db_connection* connection, const std::string& sql, std::initializer_list<Param> params,
              bool record);

}  // namespace dbcatalog
