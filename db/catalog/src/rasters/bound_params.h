// Parameters bound by position to a statement record, each value kept at a
// stable address until the statement has run; not exported.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "dbcore/cli.h"

namespace dbcatalog {

class BoundParams {
 public:
  explicit BoundParams(db_cli* cli) : cli_(cli) { db_cli_set_bind_pos(cli, 1); }

  int integer(int32_t value) {
    ints_.push_back(value);
    inds_.push_back(0);
    return db_cli_bind_by_pos(cli_, SQL_C_SLONG, SQL_INTEGER, 0, &ints_.back(), 0, &inds_.back());
  }
  int number(double value) {
    doubles_.push_back(value);
    inds_.push_back(0);
    return db_cli_bind_by_pos(cli_, SQL_C_DOUBLE, SQL_DOUBLE, 0, &doubles_.back(), 0, &inds_.back());
  }
  // A character value of at most size characters; NULL when null_when_empty
  // and the text is empty.
  int text(const std::string& value, SQLULEN size, bool null_when_empty) {
    texts_.push_back(value.substr(0, size));
    std::string& kept = texts_.back();
    inds_.push_back(null_when_empty && kept.empty() ? SQL_NULL_DATA : static_cast<SQLLEN>(kept.size()));
    return db_cli_bind_by_pos(cli_, SQL_C_CHAR, SQL_VARCHAR, size, kept.data(),
                              static_cast<SQLLEN>(kept.size() + 1), &inds_.back());
  }
  int null_integer() {
    ints_.push_back(0);
    inds_.push_back(SQL_NULL_DATA);
    return db_cli_bind_by_pos(cli_, SQL_C_SLONG, SQL_INTEGER, 0, &ints_.back(), 0, &inds_.back());
  }
  // Binary data of length bytes (the caller keeps the bytes).
  int binary(const void* data, SQLLEN length) {
    inds_.push_back(length);
    return db_cli_bind_by_pos(cli_, SQL_C_BINARY, SQL_LONGVARBINARY, static_cast<SQLULEN>(length),
                              const_cast<void*>(data), length, &inds_.back());
  }

 private:
  db_cli* cli_;
  std::deque<int32_t> ints_;
  std::deque<double> doubles_;
  std::deque<std::string> texts_;
  std::deque<SQLLEN> inds_;
};

}  // namespace dbcatalog
