// The driver's floor for writes: rows written through the database driver
// alone, on a connection a worker would open (its data source, driver
// options and session settings), as prepared multi-row INSERTs with every
// value bound column-wise, committed every so many rows. Nothing else is
// done: what any writer through the driver pays before the system adds its
// own work.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbcore/connection.h"
#include "testing/served_instance.h"

namespace vak::bench {

// A connection to the served instance's database as a worker opens it, or
// null. The data source comes from the cluster's folder beside the password
// file, as the instance's own start-up names it.
inline std::unique_ptr<db_connection, int (*)(db_connection*)> driver_connection(
    const vak::testing::ServedInstance& s) {
  std::unique_ptr<db_connection, int (*)(db_connection*)> none(nullptr, &DB_instance_close);
  if (s.passfile.empty()) return none;
  const std::string odbc = (std::filesystem::path(s.passfile).parent_path() / "odbc").string();
  ::setenv("ODBCSYSINI", odbc.c_str(), 1);
  ::setenv("VAK_DATABASE", s.database.empty() || s.database == "*" ? "vak" : s.database.c_str(), 1);
  db_connection* c = nullptr;
  if (DB_instance_open("", "vak", s.password.c_str(), nullptr, 0, &c) != 0) {
    if (c != nullptr) DB_instance_close(c);
    return none;
  }
  return {c, &DB_instance_close};
}

// One column of the rows written: its value list item ("?", or an
// expression around one marker) and the caller's buffers, row r's value at
// values + r * stride.
struct FloorColumn {
  std::string item;
  SQLSMALLINT c_type = SQL_C_SLONG;
  SQLSMALLINT sql_type = SQL_INTEGER;
  SQLULEN size = 0;
  void* values = nullptr;
  SQLLEN stride = 0;
  SQLLEN* indicators = nullptr;
  SQLSMALLINT digits = 0;  // decimal digits (a timestamp's of its fraction)
};

// "INSERT INTO <table> (<names>) VALUES (...), (...)" prepared once per row
// count, its markers bound to the caller's buffers on each write.
class FloorInsert {
 public:
  FloorInsert(SQLHDBC hdbc, std::string table, std::string names, std::vector<FloorColumn> columns)
      : hdbc_(hdbc), table_(std::move(table)), names_(std::move(names)), columns_(std::move(columns)) {}
  ~FloorInsert() {
    for (auto& [rows, statement] : statements_) SQLFreeHandle(SQL_HANDLE_STMT, statement);
  }
  FloorInsert(const FloorInsert&) = delete;
  FloorInsert& operator=(const FloorInsert&) = delete;

  // Writes rows [first, first + rows) of the buffers. False on a failure.
  bool write(int32_t first, int32_t rows) {
    SQLHSTMT statement = statement_for(rows);
    if (statement == nullptr) return false;
    SQLUSMALLINT marker = 0;
    for (int32_t r = first; r < first + rows; ++r) {
      for (const FloorColumn& c : columns_) {
        auto* value = static_cast<unsigned char*>(c.values) + static_cast<size_t>(r) * c.stride;
        SQLLEN* indicator = c.indicators + r;
        const SQLULEN size = c.c_type == SQL_C_CHAR ? std::max<SQLULEN>(c.size, 1) : c.size;
        if (!SQL_SUCCEEDED(SQLBindParameter(statement, ++marker, SQL_PARAM_INPUT, c.c_type, c.sql_type, size,
                                            c.digits, value, c.stride, indicator)))
          return false;
      }
    }
    if (SQL_SUCCEEDED(SQLExecute(statement))) return true;
    report(statement);
    return false;
  }

  // The statement's diagnostic on stderr.
  static void report(SQLHSTMT statement) {
    SQLCHAR state[6] = {};
    SQLCHAR text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(
            SQLGetDiagRec(SQL_HANDLE_STMT, statement, 1, state, &native, text, sizeof text, &length)))
      std::fprintf(stderr, "driver floor: %s %s\n", state, text);
  }

 private:
  SQLHSTMT statement_for(int32_t rows) {
    if (auto found = statements_.find(rows); found != statements_.end()) return found->second;
    std::string tuple = "(";
    for (size_t i = 0; i < columns_.size(); ++i) tuple += (i > 0 ? ", " : "") + columns_[i].item;
    tuple += ")";
    std::string sql = "INSERT INTO " + table_ + " (" + names_ + ") VALUES ";
    for (int32_t r = 0; r < rows; ++r) sql += (r > 0 ? ", " : "") + tuple;
    SQLHSTMT statement = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &statement))) return nullptr;
    if (!SQL_SUCCEEDED(SQLPrepare(statement, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS))) {
      report(statement);
      SQLFreeHandle(SQL_HANDLE_STMT, statement);
      return nullptr;
    }
    statements_[rows] = statement;
    return statement;
  }

  SQLHDBC hdbc_;
  std::string table_;
  std::string names_;
  std::vector<FloorColumn> columns_;
  std::map<int32_t, SQLHSTMT> statements_;
};

// Writes `count` rows of the buffers in statements of `per_statement` rows,
// committing every `commit_every` rows (and at the end). `written` counts
// the rows since the last commit across calls. False on a failure.
inline bool floor_write(SQLHDBC hdbc, FloorInsert* insert, int32_t count, int32_t per_statement,
                        int32_t commit_every, int32_t* written) {
  for (int32_t at = 0; at < count;) {
    // A statement never takes rows past the next commit.
    const int32_t n = std::min({per_statement, count - at, commit_every - *written});
    if (!insert->write(at, n)) return false;
    at += n;
    *written += n;
    if (*written >= commit_every) {
      if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, hdbc, SQL_COMMIT))) return false;
      *written = 0;
    }
  }
  return true;
}

}  // namespace vak::bench
