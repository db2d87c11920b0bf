// What the data layer keeps per connection for states and versions: the
// three state lookups, the version scan cursor and the temporary state log.
// Made at first use, released with the connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include "base/records.h"
#include "dbcore/block_scan.h"

struct db_connection;

namespace dbdata {

inline constexpr int kBlock = 100;

bool ok(SQLRETURN r);
// Records the statement's diagnostic in the connection (code -51).
void record(db_connection* connection, SQLHSTMT* handle, int code);

// One lookup of a state by a condition on one id.
struct StateLookup {
  SQLHSTMT stmt = nullptr;
  int32_t param = 0;
  int32_t id = 0, lineage_name = 0;
  char owner[33] = {};
  SQLLEN owner_len = 0, created_ind = 0, closed_ind = 0;
  SQL_TIMESTAMP_STRUCT created{}, closed{};
  ~StateLookup();
};

struct VersionCursor : db_block_scan {
  std::vector<char> name, owner, description, parent_name, parent_owner;
  std::vector<int32_t> version_id, state_id, parent_id;
  std::vector<SQLUINTEGER> status;
  std::vector<SQL_TIMESTAMP_STRUCT> created;
  std::vector<SQLLEN> description_ind, parent_name_ind, parent_owner_ind, parent_id_ind, created_ind,
      name_ind, owner_ind;
  void release();
  ~VersionCursor() { release(); }
};

}  // namespace dbdata

struct db_versioning {
  dbdata::StateLookup lookups[3];  // by id, has children, has versions
  dbdata::VersionCursor versions;
  bool state_log = false;  // the temporary state log exists
  LOGFILE state_log_record{};
};

namespace dbdata {
// The connection's record, made at first use; null when memory runs out.
db_versioning* versioning_of(db_connection* connection);
}  // namespace dbdata
