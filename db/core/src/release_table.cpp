// The release table vak.version and its one row: which server release
// created or last upgraded the instance's system tables.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/record_text.h"
#include "dbcore/rules.h"
#include "dbcore/system_tables.h"
#include "dbcore/transaction.h"
#include "internal.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"
#include "system_table_rules.h"

using namespace dbcore::systab;

namespace {

// The row's five values bound as parameters, in column order.
int bind_release(db_cli* cli, RELEASE* values) {
  // No position is passed, so the order of the calls decides it. It must match the parameter marks
  // of both the INSERT and the UPDATE: major, minor, bugfix, description, release. The first
  // failure skips the remaining binds.
  int r = db_cli_bind_by_pos(cli, SQL_C_SLONG, SQL_INTEGER, 0, &values->major, 0, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(cli, SQL_C_SLONG, SQL_INTEGER, 0, &values->minor, 0, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(cli, SQL_C_SLONG, SQL_INTEGER, 0, &values->fix_level, 0, nullptr);
  if (r == 0)
    r = db_cli_bind_by_pos(cli, SQL_C_CHAR, SQL_VARCHAR, kReleaseDescriptionSize, values->description,
                           kReleaseDescriptionSize, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(cli, SQL_C_SLONG, SQL_INTEGER, 0, &values->release_number, 0, nullptr);
  return r;
}

// A copy of the caller's record whose description is terminated within its
// field: a bound text is read up to its terminator.
RELEASE terminated_copy(const RELEASE* release) {
  // The caller's record is const and stays as it is. A description that fills its field without a
  // terminator loses its last byte in the copy.
  RELEASE copy = *release;
  copy.description[kReleaseDescriptionSize - 1] = '\0';
  return copy;
}

}  // namespace

void db_current_release(RELEASE* out) {
  *out = RELEASE{};
  // The text holds two numbers, so major becomes 8, minor 3, and the scan stops at its end.
  // fix_level keeps the 0 it got from RELEASE{}.
  std::sscanf("8.3", "%d.%d.%d", &out->major, &out->minor, &out->fix_level);
  out->release_number = DB_CURRENT_RELEASE;
  // The buffers start as empty texts, so the description can be put together even if one of them
  // is left unfilled.
  char name[128] = {}, date[128] = {}, build[128] = {};
  DB_dbms_get_rev(name, sizeof name, date, sizeof date, build, sizeof build);
  // Cut to the record's field, always terminated.
  const std::string text = std::string(name) + " " + build + " " + date;
  dbcore::copy_text(out->description, text);
}

// The comparison is bounded by the field, so a description without a terminator is not read past
// its end.
bool db_release_install_pending(const RELEASE& release) {
  return std::strncmp(release.description, kReleaseInstallPending, sizeof release.description) == 0;
}

// The table is created and committed first and the row is inserted and committed after it, so the
// two are not one transaction.
int DB_instance_release_table_create(db_connection* connection, const RELEASE* release,
                                     const vorede_system_params* storage) {
  if (release == nullptr) return vak::VK_INVALID_POINTER;
  const std::string sql = with_storage(
      "CREATE TABLE vak.version (MAJOR integer not null,MINOR integer not null,BUGFIX integer not null,"
      "DESCRIPTION varchar(96) not null,RELEASE integer not null ) ",
      storage, VOREDE_B_STORAGE);
  const int r = db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
  // An existing table is an expected answer: the recorded error is cleared, the caller gets a
  // status of its own, and the row already stored is not touched.
  if (r == vak::VK_TABLE_EXISTS) {
    DB_instance_clear_xerr(connection);
    return vak::VK_RELEASE_TABLE_EXISTS;
  }
  if (r != 0) {
    VKS_print_debug(stderr, "DB_instance_create_release_table() OCI execute Error(%d).\n", r);
    return vak::VK_DBMS_ERROR;
  }
  db_cli cli;
  db_cli_init(connection, &cli);
  RELEASE values = terminated_copy(release);
  const std::string insert = "INSERT INTO " + qualified(db_version_table_name, connection) +
                             " (major, minor, bugfix, description, release) VALUES (?, ?, ?, ?, ?)";
  int result = db_cli_prepare(&cli, insert.c_str());
  // Each step runs only if the one before gave 0, and the commit is part of the chain, so its
  // failure is reported like that of the insert.
  if (result == 0) result = bind_release(&cli, &values);
  if (result == 0) result = db_cli_execute_stmt(&cli, 1);
  if (result == 0) result = db_commit_work(connection);
  if (result != 0) {
    // The error is carried over to the connection before db_cli_free, since it is read from cli.
    // The other error paths below keep the same order.
    db_cli_error_to_instance(connection, &cli);
    db_cli_free(&cli);
    return vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  DB_trans_def_start(connection);
  return 0;
}

// *out is written only on success, because the row is gathered in a local first. An empty table
// gives DB_NO_MORE_ROWS, so callers can tell it from a failed read.
int DB_instance_get_release(db_connection* connection, RELEASE* out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  db_cli cli;
  db_cli_init(connection, &cli);
  const std::string sql = "SELECT major, minor, bugfix, description, release FROM " +
                          qualified(db_version_table_name, connection);
  // Whatever made the prepare fail, the answer is VK_NOT_SUPPORTED, and the error is not carried
  // over to the connection.
  if (db_cli_prepare(&cli, sql.c_str()) != 0) {
    db_cli_free(&cli);
    return vak::VK_NOT_SUPPORTED;
  }
  RELEASE row{};
  // Room for every value of the column (96 characters of up to 4 bytes);
  // the record's field is narrower and never takes a cut text.
  char description[kReleaseDescriptionSize * 4 + 1] = {};
  // The defines follow the order of the select list, as no position is passed. A column added to
  // the SELECT needs its define at the same place.
  int r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &row.major, sizeof row.major, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &row.minor, sizeof row.minor, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &row.fix_level, sizeof row.fix_level, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, description, sizeof description, nullptr);
  if (r == 0)
    r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &row.release_number, sizeof row.release_number, nullptr);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  if (r == vak::VK_FINISHED) {
    db_cli_free(&cli);
    VKS_print_debug(stderr, "DB_instance_get_release() Error fetching Release record. (%d)\n",
                    DB_NO_MORE_ROWS);
    return DB_NO_MORE_ROWS;
  }
  if (r != 0) {
    db_cli_error_to_instance(connection, &cli);
    db_cli_free(&cli);
    return vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  db_record_texts texts;
  // The copy either takes the whole description or refuses it. A refusal returns below before *out
  // is assigned, so the caller never sees a record with an emptied description.
  texts.copy(row.description, description, "version.description");
  if (const int t = texts.result(connection); t != 0) return t;
  *out = row;
  return 0;
}

// The WHERE clause ties the change to old_release: a row that holds another release number is not
// changed.
int DB_instance_update_release(db_connection* connection, int32_t old_release, const RELEASE* release) {
  if (release == nullptr) return vak::VK_INVALID_POINTER;
  db_cli cli;
  db_cli_init(connection, &cli);
  const std::string sql =
      "UPDATE " + qualified(db_version_table_name, connection) +
      " SET major = ?, minor = ?, bugfix = ?, description = ?, release = ? WHERE release = " +
      std::to_string(old_release);
  int r = db_cli_prepare(&cli, sql.c_str());
  // Only a missing table gives VK_NOT_SUPPORTED, and it leaves no error on the connection; other
  // prepare failures are recorded there and give VK_DBMS_ERROR.
  if (r == vak::VK_TABLE_NOEXIST) {
    db_cli_free(&cli);
    VKS_print_debug(stderr, "db_update_release() ODBC Parse Error (%d)\nRELEASE table does not exist.\n", r);
    return vak::VK_NOT_SUPPORTED;
  }
  if (r != 0) {
    VKS_print_debug(stderr, "db_update_release() OCI Parse Error(%d).\n", r);
    db_cli_error_to_instance(connection, &cli);
    db_cli_free(&cli);
    return vak::VK_DBMS_ERROR;
  }
  RELEASE values = terminated_copy(release);
  // values is declared outside the bind so that it still exists when the statement executes.
  r = bind_release(&cli, &values);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_commit_work(connection);
  if (r != 0) {
    db_cli_error_to_instance(connection, &cli);
    db_cli_free(&cli);
    return vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  return 0;
}

int DB_instance_release_table_drop(db_connection* connection) {
  // An error left by earlier work is cleared first, so it cannot be taken for one of the drop.
  DB_instance_clear_xerr(connection);
  return run_repair(connection, "DROP TABLE " + qualified(db_version_table_name, connection));
}
