// Registry writes through the stored routines of the system schema: every
// value bound, the routine's one integer answer turned into a status.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "dbcatalog/registry.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/sqlstates.h"
#include "dbcore/transaction.h"
#include "support/catalog_state.h"
#include "support/routine_call.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

using namespace dbcatalog;

namespace {

// Text of a fixed record field (never read past it).
std::string field(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

using Arg = RoutineArg;
Arg integer(int32_t v) { return Arg::integer(v); }
Arg null_integer() { return Arg::null_integer(); }
Arg text(std::string v) { return Arg::string(std::move(v)); }
// NULL for an empty text.
Arg text_or_null(std::string v) { return Arg::string(std::move(v), true); }
Arg null_text() { return Arg::null_text(); }

// Passes a routine's failure on unchanged and without the transaction step; a failure of the step
// itself becomes VK_DBMS_ERROR. Update and delete end with it, while insert, the change of a table
// name and the clearing of the modified mark leave the step to their caller.
int commit_after(db_connection* connection, int r) {
  if (r != 0) return r;
  return DB_trans_def_start(connection) == 0 ? 0 : vak::VK_DBMS_ERROR;
}

}  // namespace

int DB_sp_registry_def_insert(db_connection* connection, REGISTRATION* reg) {
  if (connection == nullptr || reg == nullptr) return vak::VK_INVALID_POINTER;
  // Changes the caller's record, not a copy: after the call its database and table names are in
  // lower case. The owner is left as given.
  vak::ascii_lower_in_place(reg->database_name, sizeof reg->database_name);
  vak::ascii_lower_in_place(reg->table_name, sizeof reg->table_name);
  // Without this flag both rowid_column and minimum_id go in as NULL, whatever the record holds.
  const bool rowid = (reg->object_flags & VK_REG_ROWID_COLUMN) != 0;
  // The registration date is the current time in seconds. The record's own registration_date is
  // neither used nor updated.
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  // The arguments are matched by position, so their order has to follow the routine's parameters.
  const int r =
      call_routine(connection, "insert_registration",
                   {integer(reg->registration_id), text(field(reg->database_name, sizeof reg->database_name)),
                    text(field(reg->table_name, sizeof reg->table_name)),
                    text(field(reg->table_owner, sizeof reg->table_owner)),
                    rowid ? text(field(reg->rowid_column, sizeof reg->rowid_column)) : null_text(),
                    text_or_null(field(reg->description, sizeof reg->description)),
                    integer(reg->object_flags), integer(static_cast<int32_t>(now)),
                    text_or_null(field(reg->config_keyword, sizeof reg->config_keyword)),
                    rowid ? integer(reg->minimum_id) : null_integer(),
                    text_or_null(field(reg->mv_view_name, sizeof reg->mv_view_name))},
                   "Error executing stored procedure insert_registration");
  // A row the table refuses as a duplicate answers its cause, with the
  // database's own text kept: the id another registration holds, or the
  // name another table's registration holds.
  const db_xerr& x = connection->xerr;
  // An SQLSTATE is five characters long. Success and failures other than a unique violation leave
  // here unchanged.
  if (r != vak::VK_DBMS_ERROR || std::strncmp(x.text, sqlstate::kUniqueViolation, 5) != 0) return r;
  // The refused constraint is recognised by its name in the database's message, so renaming
  // registry_pk or registry_uk2 in the schema would turn these answers back into the plain DBMS
  // error.
  const int cause = std::strstr(x.message, "registry_pk") != nullptr    ? vak::VK_INVALID_REGID
                    : std::strstr(x.message, "registry_uk2") != nullptr ? vak::VK_TABLE_REGISTERED
                                                                        : r;
  // Keeps the recorded error in step with the returned status; x refers to the same record, whose
  // state and message stay.
  connection->xerr.code = cause;
  return cause;
}

// Changes the row found by registration_id. Database, owner and table name are not sent, so
// altering them in the record has no effect here; a new table name goes through
// DB_sp_registry_def_change_table_name.
int DB_sp_registry_def_update(db_connection* connection, const REGISTRATION* reg) {
  if (connection == nullptr || reg == nullptr) return vak::VK_INVALID_POINTER;
  const bool rowid = (reg->object_flags & VK_REG_ROWID_COLUMN) != 0;
  // minimum_id is sent only for a row id the system maintains, a narrower test than at insertion.
  // A record with VK_REG_ROWID_COLUMN alone sends its rowid_column, but NULL for minimum_id.
  const bool by_system = (reg->object_flags & VK_REG_ROWID_BY_SYSTEM) != 0;
  const int r = call_routine(
      connection, "update_registration",
      {integer(reg->registration_id),
       rowid ? text(field(reg->rowid_column, sizeof reg->rowid_column)) : null_text(),
       text_or_null(field(reg->description, sizeof reg->description)), integer(reg->object_flags),
       text_or_null(field(reg->config_keyword, sizeof reg->config_keyword)),
       by_system ? integer(reg->minimum_id) : null_integer(),
       text_or_null(field(reg->mv_view_name, sizeof reg->mv_view_name))},
      "Error executing stored procedure update_registration");
  return commit_after(connection, r);
}

int DB_sp_registry_def_delete(db_connection* connection, int32_t registration_id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  const int r = call_routine(connection, "delete_registration", {integer(registration_id)},
                             "Error executing stored procedure delete_registration");
  return commit_after(connection, r);
}

int DB_sp_registry_def_change_table_name(db_connection* connection, int32_t registration_id,
                                         const char* new_table_name) {
  if (connection == nullptr || new_table_name == nullptr) return vak::VK_INVALID_POINTER;
  // At most 160 bytes of the name are read. The new name comes first and the id second, and no
  // transaction step follows.
  return call_routine(connection, "change_registration_table_name",
                      {text(field(new_table_name, 160)), integer(registration_id)},
                      "Error executing stored procedure change_registration_table_name");
}

int db_sp_clear_registration_modified(db_connection* connection, int32_t registration_id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  return call_routine(connection, "clear_registration_modified", {integer(registration_id)},
                      "Error executing stored procedure vak.registry_util.clear_registration_modified");
}
