// A user's privileges on a table: the tabauth strings of the catalog's
// compatibility view, one row per grantor and grantee.
#include <cstring>
#include <string>

#include "dbcatalog/permissions.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "support/catalog_state.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// Reads the privileges by position, not by searching the text: index 0 is select, 1 update, 3
// insert and 4 delete, in either case; index 2 is not looked at. "su-id---" gives 2+4+8+16 = 30
// and "s--i" gives 10. The length tests let a short or empty string yield nothing for the
// positions it lacks. DB_table_list filters on the same four bits.
int32_t mask_of(const char* tabauth) {
  const std::size_t n = std::strlen(tabauth);
  int32_t mask = 0;
  if (n > 0 && (tabauth[0] == 's' || tabauth[0] == 'S')) mask |= 2;
  if (n > 1 && (tabauth[1] == 'u' || tabauth[1] == 'U')) mask |= 4;
  if (n > 3 && (tabauth[3] == 'i' || tabauth[3] == 'I')) mask |= 8;
  if (n > 4 && (tabauth[4] == 'd' || tabauth[4] == 'D')) mask |= 16;
  return mask;
}

int permissions(db_connection* connection, const char* user, const char* table, int32_t* mask,
                bool with_public) {
  // Cleared before the pointer checks, so that a caller who passes a mask reads 0 after an
  // invalid-pointer return too.
  if (mask != nullptr) *mask = 0;
  if (connection == nullptr || user == nullptr || table == nullptr || mask == nullptr)
    return vak::VK_INVALID_POINTER;
  char database[32] = {}, owner[32] = {}, name[160] = {};
  db_split_table_name(connection, table, user, database, owner, name);
  // Schemas are the owners' names folded to lower case.
  std::string schema = lower(owner), grantee = user, tabname = lower(name);
  Statement statement(connection);
  const bool is_owner = std::strcmp(user, owner) == 0;
  int r = 0;
  if (is_owner) {
    *mask = VK_PRIV_OWNER;
    int32_t count = 0;
    // COUNT(*) yields a row even when nothing matches, so the fetch succeeds and a count of 0 is
    // what tells a missing table.
    r = db_cli_prepare(&statement,
                       "SELECT COUNT(*) FROM INFORMIX.SYSTABLES WHERE OWNER = ? AND TABNAME = LOWER(?)");
    // The bind calls carry no position, so their order must follow the question marks.
    if (r == 0)
      r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, schema.size() + 1, schema.data(),
                             static_cast<SQLLEN>(schema.size() + 1), nullptr);
    if (r == 0)
      r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, tabname.size() + 1, tabname.data(),
                             static_cast<SQLLEN>(tabname.size() + 1), nullptr);
    if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SLONG, &count, 0, nullptr);
    if (r == 0) r = db_cli_execute_stmt(&statement, 1);
    if (r == 0) r = db_cli_fetch(&statement);
    if (r == 0) return count == 0 ? vak::VK_TABLE_NOEXIST : 0;
  } else {
    const char* sql =
        with_public ? "SELECT tabauth from informix.systabauth au,         informix.systables tab WHERE "
                      "au.tabid = tab.tabid and         (au.grantee = ? OR au.grantee = 'public') and   "
                      "      tab.owner = ? AND tab.tabname = ?"
                    : "SELECT tabauth from informix.systabauth au, informix.systables tab         WHERE "
                      "au.tabid = tab.tabid and au.grantee = ? AND tab.owner = ? AND         tab.tabname = ?";
    char tabauth[16] = {};
    SQLLEN indicator = 0;
    r = db_cli_prepare(&statement, sql);
    // Grantee, owner, table name: the order of the marks in both texts. After a failed bind the
    // rest are skipped and r keeps the first error.
    for (std::string* value : {&grantee, &schema, &tabname})
      if (r == 0)
        r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, value->size() + 1, value->data(),
                               static_cast<SQLLEN>(value->size() + 1), nullptr);
    // The indicator holds the value's length, negative for null, so a null or empty tabauth adds
    // no bits.
    if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_CHAR, tabauth, sizeof tabauth, &indicator);
    if (r == 0) r = db_cli_execute_stmt(&statement, 1);
    while (r == 0 && (r = db_cli_fetch(&statement)) == 0) *mask |= mask_of(indicator > 0 ? tabauth : "");
    // The rows' bits are ORed together, so grants from several grantors add up. With no row the
    // mask stays 0 and the call still succeeds.
    if (r == vak::VK_FINISHED) return 0;
  }
  record_failure(connection, nullptr, &statement);
  return vak::VK_DBMS_ERROR;
}

}  // namespace

int DB_table_get_permissions(db_connection* connection, const char* user, const char* table, int32_t* mask) {
  return permissions(connection, user, table, mask, true);
}

// Leaves out what 'public' was granted, which the function above counts in. For the table's owner
// the two give the same answer.
int DB_table_get_grantee_permissions(db_connection* connection, const char* user, const char* table,
                                     int32_t* mask) {
  return permissions(connection, user, table, mask, false);
}
