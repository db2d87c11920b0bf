// The peer of the served-query benchmarks: one libpq connection to the
// harness's database, opened before the timing, that runs a SELECT in text
// mode (the form psql and the worker's driver both read) and touches every
// value of every row, as psql reads them before printing. psql's own start,
// login and printing stay out of the time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "testing/pg.h"
#include "testing/worker_harness.h"

namespace vak::bench {

class PeerConnection {
 public:
  PeerConnection() {
    const auto facts = vak::testing::pg_facts();
    if (!facts) {
      error_ = "no cluster";
      return;
    }
    setenv("PGPASSFILE", facts->passfile.c_str(), 1);
    const std::string info = "host=" + facts->host + " port=" + facts->port + " user=" + facts->superuser +
                             " dbname=" + vak::worker_test::database();
    conn_ = PQconnectdb(info.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) error_ = PQerrorMessage(conn_);
  }
  ~PeerConnection() {
    if (conn_ != nullptr) PQfinish(conn_);
  }
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;
  const std::string& error() const { return error_; }

  // Runs the query; the rows it gave, -1 on failure. `bytes` sums the
  // lengths of the values read; with `integers` every value is kept as an
  // integer, row by row.
  int64_t run(const std::string& query, int64_t* bytes, std::vector<int32_t>* integers = nullptr) {
    PGresult* r = PQexec(conn_, query.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      error_ = PQresultErrorMessage(r);
      PQclear(r);
      return -1;
    }
    const int rows = PQntuples(r), columns = PQnfields(r);
    int64_t sum = 0;
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < columns; ++j) {
        sum += PQgetlength(r, i, j) + (PQgetvalue(r, i, j)[0] != '\0' ? 1 : 0);
        if (integers != nullptr) integers->push_back(static_cast<int32_t>(std::atol(PQgetvalue(r, i, j))));
      }
    }
    PQclear(r);
    *bytes = sum;
    return rows;
  }

 private:
  PGconn* conn_ = nullptr;
  std::string error_;
};

}  // namespace vak::bench
