// The names of a registration's tables that the version files share; not
// exported.
#pragma once

#include <string>

#include "base/records.h"
#include "dbcore/names.h"

namespace dbcatalog {

// "database:owner.table" of the registration's table, each qualifier only
// when it is set.
inline std::string registration_table_text(const REGISTRATION* reg) {
  std::string name;
  if (reg->database_name[0] != '\0') name.append(reg->database_name).append(":");
  if (reg->table_owner[0] != '\0') name.append(reg->table_owner).append(".");
  return name + reg->table_name;
}

// The SQL names of the registration's adds (A<id>) and deletes (D<id>)
// tables, each into a buffer of 200 bytes: 0, or the first failing
// naming's code.
inline int version_table_names(db_connection* connection, const REGISTRATION* reg, char* adds,
                               char* deletes) {
  if (const int r =
          db_adds_table_name(connection, reg->registration_id, reg->database_name, reg->table_owner, adds);
      r != 0)
    return r;
  return db_deletes_table_name(connection, reg->registration_id, reg->database_name, reg->table_owner,
                               deletes);
}

}  // namespace dbcatalog
