// Registered tables as a whole on a real server: the row-id column filled and
// kept unique, rights that follow the table onto its versioned tables, the
// highest row id, and columns on the table and its adds table.
#include <cstring>
#include <string>

#include "base/records.h"
#include "dbcatalog/multiversion.h"
#include "dbcatalog/registered_tables.h"
#include "dbcatalog/registry.h"
#include "dbcore/transaction.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"

namespace {

using dbcatalog_test::CatalogDatabase;

class RegisteredTables : public CatalogDatabase {
 protected:
  db_connection* open_vak() {
    db_instance_settings settings;
    db_connection* c = nullptr;
    EXPECT_EQ(DB_instance_open("", "vak", vak_password().c_str(), &settings, 0, &c), 0);
    connections_.push_back(c);
    return c;
  }
  REGISTRATION registration(const char* table, const char* column, int32_t minimum_id = 1) {
    REGISTRATION reg;
    db_registration_clear(&reg);
    reg.registration_id = 5;
    std::strcpy(reg.database_name, database_.c_str());
    std::strcpy(reg.table_owner, "vak");
    std::strcpy(reg.table_name, table);
    std::strcpy(reg.rowid_column, column);
    reg.object_flags = VK_REG_ROWID_COLUMN;
    reg.minimum_id = minimum_id;
    return reg;
  }
  std::string one(const std::string& query) {
    const auto v = su_->scalar(query);
    EXPECT_TRUE(v.has_value()) << query << ": " << su_->error();
    return v.value_or("<none>");
  }
  // Row count, distinct ids, lowest and highest id, NULL ids; the column's
  // NOT NULL; the single-column indexes on it with their uniqueness.
  std::string facts(const std::string& table, const std::string& column) {
    return one("SELECT concat_ws(' ', count(*), count(DISTINCT " + column + "), min(" + column + "), max(" +
               column + "), count(*) - count(" + column + ")) FROM vak." + table) +
           " | " +
           one("SELECT attnotnull::text FROM pg_attribute WHERE attrelid = 'vak." + table +
               "'::regclass AND attname = '" + column + "'") +
           " | " +
           one("SELECT coalesce(string_agg(i.relname || CASE WHEN x.indisunique THEN '!' ELSE '' END, ' ' "
               "ORDER BY "
               "i.relname), '') FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid WHERE x.indrelid = "
               "'vak." +
               table + "'::regclass");
  }
};

TEST_F(RegisteredTables, RowIdColumnFilledOrKept) {
  db_connection* c = open_vak();
  struct Case {
    const char* what;
    const char* setup;  // makes vak.t with the column "oid" as the case wants
    int32_t minimum_id;
    const char* expected;
  };
  const Case cases[] = {
      // 120,000 rows and no column: three chunks from the minimum id.
      {"missing column",
       "CREATE TABLE vak.t (v integer); INSERT INTO vak.t SELECT g FROM generate_series(1, 120000) g", 1000,
       "120000 120000 1000 120999 0 | true | r5_vak_rowid_uk!"},
      {"unique values, no index", "CREATE TABLE vak.t (oid integer); INSERT INTO vak.t VALUES (7), (3), (11)",
       1, "3 3 3 11 0 | true | r5_vak_rowid_uk!"},
      {"a unique index of its own",
       "CREATE TABLE vak.t (oid integer NOT NULL); CREATE UNIQUE INDEX t_own ON vak.t (oid); INSERT INTO "
       "vak.t "
       "VALUES (7), (3)",
       1, "2 2 3 7 0 | true | t_own!"},
      {"a plain index over duplicates",
       "CREATE TABLE vak.t (oid integer); CREATE INDEX t_plain ON vak.t (oid); INSERT INTO vak.t VALUES (4), "
       "(4), (NULL)",
       50, "3 3 50 52 0 | true | r5_vak_rowid_uk!"},
      {"duplicates and no index", "CREATE TABLE vak.t (oid integer); INSERT INTO vak.t VALUES (1), (1)", 1,
       "2 2 1 2 0 | true | r5_vak_rowid_uk!"},
      {"an empty table", "CREATE TABLE vak.t (v integer)", 1, "0 0 0 | true | r5_vak_rowid_uk!"},
  };
  for (const Case& k : cases) {
    sql("DROP TABLE IF EXISTS vak.t");
    sql(k.setup);
    sql("ALTER TABLE vak.t OWNER TO vak");
    const REGISTRATION reg = registration("t", "oid", k.minimum_id);
    EXPECT_EQ(DB_registered_table_add_rowid_column(c, &reg), 0) << k.what;
    EXPECT_EQ(facts("t", "oid"), k.expected) << k.what;
  }
  // The numbering leaves no helper behind; a second call changes nothing.
  const REGISTRATION reg = registration("t", "oid");
  EXPECT_EQ(DB_registered_table_add_rowid_column(c, &reg), 0);
  EXPECT_EQ(one("SELECT count(*) FROM pg_class WHERE relname = 'vak_rowid_fill'"), "0");

  // Refusals: a column of another type, the layer's shape column, no table.
  sql("CREATE TABLE vak.w (oid bigint)");
  sql("ALTER TABLE vak.w OWNER TO vak");
  const REGISTRATION wide = registration("w", "oid");
  EXPECT_EQ(DB_registered_table_add_rowid_column(c, &wide), vak::VK_INVALID_COLUMN_TYPE_CODE);
  const REGISTRATION none = registration("nosuch", "oid");
  EXPECT_EQ(DB_registered_table_add_rowid_column(c, &none), vak::VK_TABLE_NOEXIST);
  const REGISTRATION bad = registration("t", "oid; drop table vak.t");
  EXPECT_EQ(DB_registered_table_add_rowid_column(c, &bad), vak::VK_INVALID_IDENTIFIER);
}

TEST_F(RegisteredTables, RightsFollowOntoTheVersionedTables) {
  db_connection* c = open_vak();
  sql("CREATE TABLE vak.parcels (objectid integer NOT NULL, name varchar(20))");
  sql("ALTER TABLE vak.parcels OWNER TO vak");
  REGISTRATION reg = registration("parcels", "objectid");
  ASSERT_EQ(DB_registered_table_multiversion(c, &reg, 1), 0);
  reg.object_flags |= VK_REG_MULTIVERSION;
  sql("CREATE VIEW vak.vak_std_view_5 AS SELECT 1 AS one");
  sql("ALTER VIEW vak.vak_std_view_5 OWNER TO vak");
  const auto rights = [&](const std::string& table) {
    return one(
        "SELECT coalesce(string_agg(privilege_type, ',' ORDER BY privilege_type), '') FROM "
        "information_schema.role_table_grants WHERE grantee = '" +
        reader_ + "' AND table_name = '" + table + "'");
  };
  // Update alone brings the three write rights onto the versioned tables
  // and nothing onto the views.
  ASSERT_EQ(DB_registered_table_grant_access(c, &reg, 4, 0, reader_.c_str()), 0);
  EXPECT_EQ(rights("parcels"), "UPDATE");
  EXPECT_EQ(rights("a5"), "DELETE,INSERT,UPDATE");
  EXPECT_EQ(rights("d5"), "DELETE,INSERT,UPDATE");
  EXPECT_EQ(rights("vak_std_view_5"), "");
  ASSERT_EQ(DB_registered_table_grant_access(c, &reg, 2 | 16, 0, reader_.c_str()), 0);
  EXPECT_EQ(rights("vak_std_view_5"), "SELECT");
  // Revoking delete while the grantee's privileges still hold update leaves
  // the versioned tables as they are.
  reg.privileges = 4;
  ASSERT_EQ(DB_registered_table_revoke_access(c, &reg, 16, reader_.c_str()), 0);
  EXPECT_EQ(rights("parcels"), "SELECT,UPDATE");
  EXPECT_EQ(rights("a5"), "DELETE,INSERT,SELECT,UPDATE");
  reg.privileges = 0;
  ASSERT_EQ(DB_registered_table_revoke_access(c, &reg, 2 | 4, reader_.c_str()), 0);
  // Nothing is left on the table: nothing is left on the versioned tables.
  EXPECT_EQ(rights("parcels"), "");
  EXPECT_EQ(rights("a5"), "");
  EXPECT_EQ(rights("d5"), "");
  EXPECT_EQ(rights("vak_std_view_5"), "");
  EXPECT_EQ(DB_registered_table_grant_access(c, &reg, 2, 0, "x; drop table vak.parcels"),
            vak::VK_INVALID_IDENTIFIER);
}

// What a login role can do on the adds and deletes tables after each step of
// a sequence of grants and revokes, checked in a session of its own: the
// writes follow its write rights on the table, select its select, whatever
// the rights of the one who grants (here the owner's).
TEST_F(RegisteredTables, ARevokeNarrowsTheVersionedTablesToWhatTheGranteeStillHolds) {
  db_connection* c = open_vak();
  sql("CREATE TABLE vak.parcels (objectid integer NOT NULL, name varchar(20))");
  sql("ALTER TABLE vak.parcels OWNER TO vak");
  REGISTRATION reg = registration("parcels", "objectid");
  ASSERT_EQ(DB_registered_table_multiversion(c, &reg, 1), 0);
  reg.object_flags |= VK_REG_MULTIVERSION;
  reg.privileges = VK_PRIV_OWNER;
  sql("CREATE VIEW vak.vak_std_view_5 AS SELECT 1 AS one");
  sql("ALTER VIEW vak.vak_std_view_5 OWNER TO vak");
  vak::testing::OdbcSession grantee;
  ASSERT_TRUE(grantee.connect(
      vak::testing::odbc_connection_string(dbcatalog_test::facts(), reader_, password_, database_)))
      << grantee.error();
  // "S", "I", "U", "D" for each statement the database lets the grantee
  // run, "-" for each it refuses as a missing right.
  const auto can = [&](const std::string& table) {
    const std::string statements[] = {
        "SELECT count(*) FROM vak." + table,
        "INSERT INTO vak." + table + " (vak_state_id) SELECT 1 WHERE false",
        "UPDATE vak." + table + " SET vak_state_id = 1 WHERE false",
        "DELETE FROM vak." + table + " WHERE false",
    };
    std::string out;
    for (int i = 0; i < 4; ++i) {
      const bool ran = grantee.exec(statements[i]);
      EXPECT_TRUE(ran || grantee.sqlstate() == "42501") << statements[i] << ": " << grantee.error();
      out += ran ? "SIUD"[i] : '-';
    }
    return out;
  };
  const auto state = [&] {
    const bool reads = grantee.exec("SELECT count(*) FROM vak.vak_std_view_5");
    EXPECT_TRUE(reads || grantee.sqlstate() == "42501") << grantee.error();
    return "a5:" + can("a5") + " d5:" + can("d5") + " view:" + (reads ? "S" : "-");
  };
  const int32_t all = VK_PRIV_SELECT | VK_PRIV_WRITE;
  struct Step {
    bool grant;
    int32_t mask;
    const char* expected;
  };
  const Step steps[] = {
      {true, all, "a5:SIUD d5:SIUD view:S"},
      {false, VK_PRIV_INSERT, "a5:SIUD d5:SIUD view:S"},
      {false, VK_PRIV_UPDATE | VK_PRIV_DELETE, "a5:S--- d5:S--- view:S"},
      {true, VK_PRIV_SELECT, "a5:S--- d5:S--- view:S"},
      {true, all, "a5:SIUD d5:SIUD view:S"},
      {false, VK_PRIV_SELECT, "a5:-IUD d5:-IUD view:-"},
      {true, VK_PRIV_SELECT | VK_PRIV_DELETE, "a5:SIUD d5:SIUD view:S"},
      {false, all, "a5:---- d5:---- view:-"},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(++n);
    ASSERT_EQ(step.grant ? DB_registered_table_grant_access(c, &reg, step.mask, 0, reader_.c_str())
                         : DB_registered_table_revoke_access(c, &reg, step.mask, reader_.c_str()),
              0);
    EXPECT_EQ(state(), step.expected);
  }
}

TEST_F(RegisteredTables, HighestRowIdColumnsAndEmptying) {
  db_connection* c = open_vak();
  sql("CREATE TABLE vak.parcels (objectid integer NOT NULL, name varchar(20))");
  sql("ALTER TABLE vak.parcels OWNER TO vak");
  sql("INSERT INTO vak.parcels VALUES (3, 'a'), (9, 'b')");
  REGISTRATION reg = registration("parcels", "objectid");
  uint32_t highest = 1;
  ASSERT_EQ(DB_registered_table_get_max_rowid(c, &reg, &highest), 0);
  EXPECT_EQ(highest, 9u);
  ASSERT_EQ(DB_registered_table_multiversion(c, &reg, 1), 0);
  reg.object_flags |= VK_REG_MULTIVERSION;
  // Ids of the editable view's sequence are left out; others count.
  sql("INSERT INTO vak.a5 (objectid, name, vak_state_id) VALUES (2147483000, 'v', 1), (12, 'x', 1)");
  ASSERT_EQ(DB_registered_table_get_max_rowid(c, &reg, &highest), 0);
  EXPECT_EQ(highest, 12u);

  COLUMN_DEF area{};
  std::strcpy(area.name, "area");
  area.type = VK_INTEGER;
  ASSERT_EQ(DB_registered_table_add_column(c, &reg, &area), 0);
  EXPECT_EQ(
      one("SELECT count(*) FROM information_schema.columns WHERE column_name = 'area' AND table_name IN "
          "('parcels', 'a5')"),
      "2");
  ASSERT_EQ(DB_registered_table_drop_column(c, &reg, "area"), 0);
  EXPECT_EQ(one("SELECT count(*) FROM information_schema.columns WHERE column_name = 'area'"), "0");

  sql("INSERT INTO vak.d5 VALUES (0, 3, 1)");
  ASSERT_EQ(DB_registered_table_truncate(c, &reg), 0);
  ASSERT_EQ(DB_trans_def_commit(c), 0);
  EXPECT_EQ(one("SELECT (SELECT count(*) FROM vak.a5) + (SELECT count(*) FROM vak.d5)"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM vak.parcels"), "2");
}

}  // namespace
