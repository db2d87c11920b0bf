// The table registry on a real server: block scans at the block edges, the
// null rules of a row, the routine writes and their refusals, the
// registration check and the filling from LAYERS.
#include <cstring>
#include <string>
#include <vector>

#include "dbcatalog/registry.h"
#include "dbcore/transaction.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"

namespace {

using dbcatalog_test::CatalogDatabase;

// Two ways into the same table meet here: rows() writes vak.table_registry by plain SQL, while
// scan_all() reads it back through DB_registration_scan on a reader's connection. A test can thus
// compare what the routines answer with contents it knows exactly.
class Registry : public CatalogDatabase {
 protected:
  // n registry rows with ids 1..n (every other one with NULL texts).
  void rows(int n) {
    if (n == 0) return;
    // A CASE without ELSE yields NULL, so odd ids get no rowid_column, description, config_keyword
    // or minimum_id. Row 2, for instance, holds 'oid', 'd2', 'KW' and 2, with date 1000 + 2 =
    // 1002.
    sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
        "description, object_flags, registration_date, config_keyword, minimum_id, imv_view_name) "
        "SELECT i, '" +
        database_ + "', '" + owner_ +
        "', 't' || i, CASE WHEN i % 2 = 0 THEN 'oid' END, CASE WHEN i % 2 = 0 THEN 'd' || i END, 3, 1000 + "
        "i, "
        "CASE WHEN i % 2 = 0 THEN 'KW' END, CASE WHEN i % 2 = 0 THEN i END, NULL FROM generate_series(1, " +
        std::to_string(n) + ") i");
  }

  // Scans everything: the ids in order, and the status that ended it.
  std::vector<int32_t> scan_all(db_connection* c, int* end) {
    std::vector<int32_t> ids;
    REGISTRATION reg;
    // The second argument steers the scan held in the connection: 1 starts it at the first row, 0
    // asks for the next one.
    int r = DB_registration_scan(c, 1, &reg);
    // Any status other than 0 leaves the loop, a failure as well as the regular end. Callers
    // therefore have to compare *end with VK_FINISHED before they trust the list to be complete.
    while (r == 0) {
      ids.push_back(reg.registration_id);
      r = DB_registration_scan(c, 0, &reg);
    }
    *end = r;
    return ids;
  }
};

TEST_F(Registry, ScanReadsEveryRowAcrossBlockEdges) {
  db_connection* c = open_reader();
  int inserted = 0;
  // An empty table, a hundred rows, and one row more: the last two sizes differ by the single row
  // that a scan stopping at a block edge would lose. The same connection serves the three rounds,
  // so a finished scan must also be restartable.
  for (const int n : {0, 100, 101}) {
    sql("DELETE FROM vak.table_registry");
    rows(n);
    inserted = n;
    int end = 0;
    const std::vector<int32_t> ids = scan_all(c, &end);
    EXPECT_EQ(end, vak::VK_FINISHED) << n;
    // Must be an ASSERT: the loop below indexes ids up to n - 1 and would read past the end of a
    // shorter list.
    ASSERT_EQ(static_cast<int>(ids.size()), inserted) << n;
    for (int i = 0; i < n; ++i) EXPECT_EQ(ids[i], i + 1);
    // The scan is idle after its end.
    REGISTRATION reg;
    // Continuing after the end is an error of its own and does not answer VK_FINISHED a second
    // time.
    EXPECT_EQ(DB_registration_scan(c, 0, &reg), vak::VK_OUT_OF_CONTEXT) << n;
  }
}

TEST_F(Registry, RowsFollowTheNullRulesAndAFirstCallRestarts) {
  db_connection* c = open_reader();
  rows(3);
  REGISTRATION reg;
  ASSERT_EQ(DB_registration_scan(c, 1, &reg), 0);
  EXPECT_EQ(std::string(reg.tag), "ReG");
  EXPECT_EQ(reg.registration_id, 1);
  EXPECT_EQ(std::string(reg.rowid_column), "");
  EXPECT_EQ(std::string(reg.description), "");
  EXPECT_EQ(std::string(reg.config_keyword), "");
  // The number has a different null rule from the texts: a NULL minimum_id reads as 1, not as 0,
  // while NULL texts read as empty strings.
  EXPECT_EQ(reg.minimum_id, 1);  // NULL
  EXPECT_EQ(reg.privileges, 0);
  ASSERT_EQ(DB_registration_scan(c, 0, &reg), 0);
  EXPECT_EQ(reg.registration_id, 2);
  EXPECT_EQ(std::string(reg.table_name), "t2");
  EXPECT_EQ(std::string(reg.table_owner), owner_);
  EXPECT_EQ(std::string(reg.database_name), database_);
  EXPECT_EQ(std::string(reg.rowid_column), "oid");
  EXPECT_EQ(std::string(reg.description), "d2");
  EXPECT_EQ(std::string(reg.config_keyword), "KW");
  EXPECT_EQ(reg.minimum_id, 2);
  EXPECT_EQ(reg.registration_date, 1002);
  // Row 3 is still unread at this point. Passing 1 drops the rest of the running scan and delivers
  // row 1 again.
  ASSERT_EQ(DB_registration_scan(c, 1, &reg), 0);
  EXPECT_EQ(reg.registration_id, 1);

  REGISTRATION one;
  ASSERT_EQ(DB_registration_get_by_id(c, 2, &one), 0);
  EXPECT_EQ(std::string(one.table_name), "t2");
  // The table is stored as t3, so finding it as T3 shows that the lookup by name disregards the
  // case of the table.
  ASSERT_EQ(DB_registration_get_by_name(c, (owner_ + ".T3").c_str(), &one), 0);
  EXPECT_EQ(one.registration_id, 3);
  EXPECT_EQ(DB_registration_get_by_id(c, 99, &one), vak::VK_TABLE_NOTREGISTERED);
}

TEST_F(Registry, RoutineWritesFoldNamesStoreNullsAndRefuseOthersTables) {
  db_connection* c = open_reader();
  REGISTRATION reg;
  db_registration_clear(&reg);
  reg.registration_id = 7;
  std::strcpy(reg.database_name, database_.c_str());
  std::strcpy(reg.table_name, "Parcels");
  std::strcpy(reg.table_owner, reader_.c_str());
  std::strcpy(reg.rowid_column, "oid");  // ignored: flags lack bit 1
  // This value is not kept either. With flags 4 the row reads back 1, the reading of a NULL
  // minimum_id; the update below, with flags 3, does keep its 10.
  reg.minimum_id = 55;
  reg.object_flags = 4;
  ASSERT_EQ(DB_sp_registry_def_insert(c, &reg), 0);
  // The routine writes the folded name back into the caller's structure, so reg itself has changed
  // after the insert.
  EXPECT_EQ(std::string(reg.table_name), "parcels");
  ASSERT_EQ(DB_trans_def_commit(c), 0);
  REGISTRATION got;
  ASSERT_EQ(DB_registration_get_by_id(c, 7, &got), 0);
  EXPECT_EQ(std::string(got.table_name), "parcels");
  EXPECT_EQ(std::string(got.rowid_column), "");
  EXPECT_EQ(got.minimum_id, 1);
  // The test sets no date itself, so this bound shows that the stored row received one anyhow.
  EXPECT_GT(got.registration_date, 1000000000);

  // Flags 3 have bit 1 set, which flags 4 lacked, so the row id column and the minimum id now
  // reach the table.
  got.object_flags = 3;
  std::strcpy(got.rowid_column, "oid");
  got.minimum_id = 10;
  std::strcpy(got.description, "parcels of land");
  ASSERT_EQ(DB_sp_registry_def_update(c, &got), 0);
  // The rename follows the update in one transaction; the read after the commit has to show the
  // effects of both.
  ASSERT_EQ(DB_sp_registry_def_change_table_name(c, 7, "lots"), 0);
  ASSERT_EQ(DB_trans_def_commit(c), 0);
  ASSERT_EQ(DB_registration_get_by_id(c, 7, &got), 0);
  EXPECT_EQ(std::string(got.table_name), "lots");
  EXPECT_EQ(std::string(got.rowid_column), "oid");
  EXPECT_EQ(got.minimum_id, 10);
  EXPECT_EQ(std::string(got.description), "parcels of land");
  EXPECT_EQ(db_sp_clear_registration_modified(c, 7), 0);

  // Another owner's table: the routine refuses, the status says why.
  REGISTRATION foreign = reg;
  // Id 8 is still free, which leaves the foreign owner as the ground for the refusal.
  foreign.registration_id = 8;
  std::strcpy(foreign.table_owner, owner_.c_str());
  EXPECT_EQ(DB_sp_registry_def_insert(c, &foreign), vak::VK_NO_PERMISSIONS);
  EXPECT_EQ(DB_instance_get_xerr(c).code, vak::VK_NO_PERMISSIONS);
  EXPECT_EQ(DB_instance_get_xerr(c).native, 0);

  // A row the table refuses as a duplicate answers its cause, never a
  // missing right, with the database's text; the transaction goes on.
  struct Twin {
    int32_t id;
    const char* table;
    int status;
    const char* constraint;
  };
  // Each twin clashes in one respect: the first reuses id 7 under a new table name, the second
  // takes the free id 8 but the name lots, which row 7 has carried since the rename.
  for (const Twin& t : {Twin{7, "elsewhere", vak::VK_INVALID_REGID, "registry_pk"},
                        Twin{8, "lots", vak::VK_TABLE_REGISTERED, "registry_uk2"}}) {
    SCOPED_TRACE(t.constraint);
    REGISTRATION twin = reg;
    twin.registration_id = t.id;
    std::strcpy(twin.table_name, t.table);
    EXPECT_EQ(DB_sp_registry_def_insert(c, &twin), t.status);
    const db_xerr x = DB_instance_get_xerr(c);
    EXPECT_EQ(x.code, t.status);
    // 23505 is PostgreSQL's SQLSTATE for a unique violation; it stands at the start of the text.
    EXPECT_EQ(std::string(x.text).substr(0, 5), "23505");
    EXPECT_NE(std::string(x.message).find(t.constraint), std::string::npos) << x.message;
  }
  ASSERT_EQ(DB_trans_def_commit(c), 0);
  // Id 8 was tried twice, by the foreign table and by the second twin, and neither attempt may
  // leave a row.
  EXPECT_EQ(DB_registration_get_by_id(c, 8, &got), vak::VK_TABLE_NOTREGISTERED);

  ASSERT_EQ(DB_sp_registry_def_delete(c, 7), 0);
  EXPECT_EQ(DB_registration_get_by_id(c, 7, &got), vak::VK_TABLE_NOTREGISTERED);
}

TEST_F(Registry, ScanInsideAUserTransactionCommitsNothing) {
  db_connection* c = open_reader();
  ASSERT_EQ(DB_trans_user_start(c), 0);
  REGISTRATION reg;
  db_registration_clear(&reg);
  reg.registration_id = 9;
  std::strcpy(reg.database_name, database_.c_str());
  std::strcpy(reg.table_name, "roads");
  std::strcpy(reg.table_owner, reader_.c_str());
  ASSERT_EQ(DB_sp_registry_def_insert(c, &reg), 0);
  int end = 0;
  // The scan sees the row its own transaction has inserted but not committed. Had reading it
  // committed anything, the rollback below could not remove the row and the second scan would
  // still find one.
  EXPECT_EQ(scan_all(c, &end).size(), 1u);
  ASSERT_EQ(DB_trans_user_rollback(c), 0);
  EXPECT_EQ(scan_all(c, &end).size(), 0u);
  EXPECT_EQ(end, vak::VK_FINISHED);
}

TEST_F(Registry, VerifyNamesTheUserAssignedRowIdColumn) {
  db_connection* c = open_reader();
  owner_table("roads", "oid integer, name text", "SELECT ON " + owner_ + ".roads TO " + reader_);
  REGISTRATION reg;
  db_registration_clear(&reg);
  std::string upper = database_;
  // toupper is defined for unsigned char values and EOF, so a negative char has to be converted
  // first.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The database name goes in upper case and the checks must still pass: its case does not count.
  std::strcpy(reg.database_name, upper.c_str());
  std::strcpy(reg.table_owner, owner_.c_str());
  std::strcpy(reg.table_name, "roads");
  struct Case {
    int32_t flags;
    const char* column;
    int expected;
  };
  // The column is looked up with flags 1, but not with flags 0 or 3, so "nosuch" fails under 1 and
  // passes under 3. A text that is no identifier gets a status different from that of a missing
  // column.
  for (const Case& k : {Case{0, "", 0}, Case{1, "oid", 0}, Case{1, "nosuch", vak::VK_ATTR_NOEXIST},
                        Case{3, "nosuch", 0}, Case{1, "oid; drop", vak::VK_INVALID_IDENTIFIER}}) {
    reg.object_flags = k.flags;
    std::strcpy(reg.rowid_column, k.column);
    EXPECT_EQ(DB_registration_verify_table(c, &reg), k.expected) << k.flags << " " << k.column;
  }
  reg.object_flags = 0;
  std::strcpy(reg.table_name, "nosuch");
  EXPECT_EQ(DB_registration_verify_table(c, &reg), vak::VK_TABLE_NOEXIST);
  // The table is still "nosuch" here, so the status also shows that a wrong database is reported
  // ahead of a missing table.
  std::strcpy(reg.database_name, "elsewhere");
  EXPECT_EQ(DB_registration_verify_table(c, &reg), vak::VK_OUTSIDE_CURRENT_DATABASE);
}

TEST_F(Registry, LoadFromLayersMakesOneRegistrationPerLayer) {
  owner_table("roads", "shape geometry", "");
  owner_table("rivers", "shape geometry", "");
  layer(11, "roads", "shape", "'r', 2, 'KW', 0, 0, 1");
  layer(12, "rivers", "shape", "'v', 2, NULL, 0, 0, 1");
  // These rows belong to no layer. The scan below finds just 11 and 12, so the load replaces the
  // old contents instead of adding to them.
  rows(3);
  db_connection* vak = nullptr;
  db_instance_settings settings;
  ASSERT_EQ(DB_instance_open("", "vak", vak_password().c_str(), &settings, 0, &vak), 0);
  connections_.push_back(vak);
  int32_t count = 0;
  ASSERT_EQ(DB_registry_load_from_layers(vak, 1, &count), 0);
  EXPECT_EQ(count, 2);
  int end = 0;
  EXPECT_EQ(scan_all(vak, &end), (std::vector<int32_t>{11, 12}));
  REGISTRATION reg;
  ASSERT_EQ(DB_registration_get_by_id(vak, 11, &reg), 0);
  EXPECT_EQ(reg.object_flags, 4);
  EXPECT_EQ(reg.registration_date, 1000);
  // The keyword is the one given for layer 11 above; layer 12 has NULL in that place.
  EXPECT_EQ(std::string(reg.config_keyword), "KW");
}

}  // namespace
