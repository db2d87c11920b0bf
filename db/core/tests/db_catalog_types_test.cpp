/*
 * Exercises the database layer against a live PostgreSQL server with PostGIS: built names,
 * described column types, catalog views, domains, blobs and reserved words are each compared with
 * what the server accepts or reports. The fixture opens one connection for each of its tests, and
 * DDL goes through it with a commit, so that a second observer session can read the results back.
 * Where a foreign schema is needed, a superuser session makes it. Test objects get names built for
 * the run and are dropped at the end of the test body. Describe calls hand over malloc'd arrays
 * that the tests free before they describe again.
 */
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db_fixture.h"
#include "dbcore/dates.h"
#include "dbcore/lo.h"
#include "dbcore/names.h"
#include "dbcore/rules.h"
#include "dbcore/types.h"

namespace {

using namespace dbcore_test;

// GoogleTest builds a new fixture object for each TEST_F, so no session settings carry over from
// one test to the next; destroying the object closes the session.
class DbCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes ahead of the connection because constructing Connection already opens the session.
    // This is also why conn is a pointer filled here and not a plain member.
    VAK_REQUIRE_DATABASE();
    conn = std::make_unique<Connection>();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use conn without
    // checking it again.
    ASSERT_EQ(conn->status, 0);
  }
  // Commits with each statement, which makes the change visible to the other sessions the tests
  // read with. The result is the layer's status, 0 for success.
  int run(const std::string& sql) { return db_execute_ddlsql(*conn, sql.c_str(), 0, DB_COMMIT); }
  // Reads a one-column query through a separate session, so it sees committed work only. A failed
  // query is recorded as a test failure and gives an empty list; a NULL value becomes the text
  // NULL, so that rows keep their places.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto s = observer();
    const auto rows = s->query(sql);
    EXPECT_TRUE(rows.has_value()) << sql << ": " << s->error();
    if (rows)
      for (const auto& r : *rows) out.push_back(r.value_or("NULL"));
    return out;
  }
  std::unique_ptr<Connection> conn;
};

TEST_F(DbCatalog, SessionRunsInTheProcessTimeZoneWithTheExtensionOnThePath) {
  auto s = std::make_unique<db_cli>();
  db_cli_init(*conn, s.get());
  char zone[64] = {}, path[256] = {};
  ASSERT_EQ(db_cli_prepare(s.get(), "SELECT current_setting('TimeZone'), current_setting('search_path')"), 0);
  ASSERT_EQ(db_cli_define_by_pos(s.get(), SQL_C_CHAR, zone, sizeof zone, nullptr), 0);
  ASSERT_EQ(db_cli_define_by_pos(s.get(), SQL_C_CHAR, path, sizeof path, nullptr), 0);
  ASSERT_EQ(db_cli_execute_stmt(s.get(), 1), 0);
  ASSERT_EQ(db_cli_fetch(s.get()), 0);
  // The values already sit in the local buffers, so the statement can go before they are compared.
  db_cli_free(s.get());
  EXPECT_EQ(std::string(zone), db_session_time_zone());
  // The system's schemas come first, public last: nothing created in a
  // schema that others may write stands in for a system function or view.
  const std::string p(path);
  ASSERT_NE(p.find("vakext"), std::string::npos);
  // Offsets in the path text stand for the search order: a name found further left is searched
  // earlier.
  EXPECT_LT(p.find("vakext"), p.find("user")) << p;
  EXPECT_LT(p.find("informix"), p.find("user"));
  EXPECT_LT(p.find("user"), p.find("public"));
}

TEST_F(DbCatalog, BuiltNamesRunOnTheServer) {
  // Spreads parallel runs over the ids 70000 to 89999 by process id: process 41234 gives 1234
  // after the remainder, hence id 71234.
  const int id = 70000 + getpid() % 20000;
  char adds[256], index[256], sequence[256], layers[256];
  ASSERT_EQ(db_adds_table_name(*conn, id, "", "vak", adds), 0);
  ASSERT_EQ(db_adds_pk_index_name(id, nullptr, index), 0);
  ASSERT_EQ(db_rowid_sequence_name(id, "vak", sequence), 0);
  db_layers_name(*conn, layers);
  EXPECT_EQ(std::string(layers), "vak.Layers");
  ASSERT_EQ(run(std::string("CREATE TABLE ") + adds + " (id integer)"), 0);
  EXPECT_EQ(run(std::string("CREATE UNIQUE INDEX ") + index + " ON " + adds + " (id)"), 0);
  EXPECT_EQ(run(std::string("CREATE SEQUENCE ") + sequence), 0);
  char qualified[256];
  // The same table as adds, written the way a user may give it: database, colon, quoted owner,
  // table. The insert through the translated name and the count through adds below prove that both
  // reach one table.
  const std::string user_form = std::string(conn->c->current_database) + ":'vak'.A" + std::to_string(id);
  ASSERT_EQ(db_table_sql_name(*conn, user_form.c_str(), qualified, sizeof qualified), 0);
  EXPECT_EQ(run(std::string("INSERT INTO ") + qualified + " VALUES (1)"), 0);
  EXPECT_EQ(count_rows(*observer(), adds), 1);
  run(std::string("DROP TABLE ") + adds);
  run(std::string("DROP SEQUENCE ") + sequence);
  // The refusals below write to stderr; capturing it keeps expected errors out of the test log.
  testing::internal::CaptureStderr();
  // A name that points to a database other than the connected one is refused, not silently looked
  // up in the current one.
  EXPECT_EQ(db_table_sql_name(*conn, "otherdb:vak.x", qualified, sizeof qualified), -162);
  // 64 characters is one more than the 63 bytes PostgreSQL keeps of an identifier. The server
  // would cut the name and could reach another table, so the layer must refuse it first.
  EXPECT_EQ(db_table_sql_name(*conn, ("vak." + std::string(64, 'q')).c_str(), qualified, sizeof qualified),
            -322);
  testing::internal::GetCapturedStderr();
}

TEST_F(DbCatalog, DescribeTableMapsTypesAndKeepsToTheOwner) {
  const std::string table = unique("t_desc");
  const std::string other = unique("o_desc");
  ASSERT_EQ(
      run("CREATE TABLE vak." + table +
          " (id integer NOT NULL, amount numeric(6,2), total numeric(12,0), n9 numeric(9,0), n4 numeric(4,0),"
          " r real, big bigint, b bytea, name varchar(40), d date, ts timestamp, shape st_polygon,"
          " shape_vkx bytea, g geometry, other_vkx bytea)"),
      0);
  // A table of the same name owned by someone else must not add columns.
  auto su = superuser();
  ASSERT_TRUE(su->exec("CREATE SCHEMA " + other));
  ASSERT_TRUE(su->exec("CREATE TABLE " + other + "." + table + " (x integer, y integer)"));
  REGISTRATION registration{};
  // Names id as the row id kept by the system, which is what makes the describe report rowid_type
  // 1 for it and 3 for the other columns.
  registration.object_flags = VK_REG_ROWID_COLUMN | VK_REG_ROWID_BY_SYSTEM;
  std::strcpy(registration.rowid_column, "id");
  int16_t count = 0;
  COLUMN_DEF* columns = nullptr;
  int32_t* lengths = nullptr;
  int16_t* types = nullptr;
  ASSERT_EQ(db_describe_table_columns(*conn, nullptr, &registration, table.c_str(), &count, &columns,
                                      &lengths, &types),
            0);
  // Numerics without decimals take the smallest type that holds all their digits: numeric(4,0)
  // ends at 9999 and fits a smallint, numeric(9,0) at 999999999 and fits a 4-byte integer,
  // numeric(12,0) needs a double. c_type is the ODBC C type to fetch with, such as 1, SQL_C_CHAR,
  // for text. The order is that of the CREATE TABLE.
  const struct {
    const char* name;
    int32_t type, length;
    int16_t c_type;
  } expected[] = {{"id", VK_INTEGER, 4, 4},  {"amount", VK_FLOAT, 4, 7},       {"total", VK_DOUBLE, 8, 8},
                  {"n9", VK_INTEGER, 4, 4},  {"n4", VK_SMALLINT, 2, 5},        {"r", VK_FLOAT, 4, 7},
                  {"big", VK_STRING, 21, 1}, {"b", VK_BLOB, 60000, -2},        {"name", VK_STRING, 161, 1},
                  {"d", VK_DATE_TYPE, 6, 9}, {"ts", VK_DATE_TYPE, 16, 11},     {"shape", 24, 60000, -2},
                  {"g", 31, 60000, -2},      {"other_vkx", VK_BLOB, 60000, -2}};
  // A varchar(40) is 160 bytes wide (4 a character), its buffer one more;
  // a bigint 20 (its sign and 19 digits).
  // The companion column of the spatial column shape is hidden; a binary
  // column of the same ending without a spatial column is not.
  ASSERT_EQ(count, static_cast<int16_t>(std::size(expected)));
  // The fatal check of count above guards this loop: expected and the three arrays are indexed
  // together.
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(columns[i].name, expected[i].name);
    EXPECT_EQ(columns[i].type, expected[i].type);
    EXPECT_EQ(lengths[i], expected[i].length);
    EXPECT_EQ(types[i], expected[i].c_type);
    EXPECT_EQ(columns[i].rowid_type, i == 0 ? 1 : 3);
  }
  EXPECT_EQ(columns[0].nulls_allowed, 0);
  // The caller owns the arrays and gives them back with free; each is a block of its own.
  std::free(columns);
  std::free(lengths);
  std::free(types);

  // A boolean is a BIT column: it has no system type.
  ASSERT_EQ(run("ALTER TABLE vak." + table + " ADD COLUMN flag boolean"), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(
      db_describe_table_columns(*conn, nullptr, nullptr, table.c_str(), &count, &columns, &lengths, &types),
      -55);
  testing::internal::GetCapturedStderr();
  // The pointers held blocks already freed above, so these calls rely on the failed describe
  // having overwritten each one with null or a new block. A describe that returned early without
  // touching them would cause a double free here.
  std::free(columns);
  std::free(lengths);
  std::free(types);

  // The select describe: expressions get the names the query writes.
  const char* names[] = {"id", "shape"};
  COLUMN_DEF* defs = nullptr;
  LAYER** layers = nullptr;
  ASSERT_EQ(DB_table_get_column_defs(*conn, nullptr, table.c_str(), &registration, 2, names, &defs, &layers),
            0);
  EXPECT_EQ(defs[0].rowid_type, 1);
  EXPECT_EQ(defs[1].type, 31);  // a query's geometry has PostGIS's own type
  EXPECT_EQ(layers[0], nullptr);
  std::free(defs);
  std::free(layers);
  SQLHSTMT handle = nullptr;
  const std::string query = "SELECT id, ST_Area(shape), VK_Length(name) FROM vak." + table;
  // The function has to exist before the cursor is prepared, as the server resolves the call then.
  ASSERT_EQ(
      run("CREATE OR REPLACE FUNCTION vak.VK_Length(t text) RETURNS integer LANGUAGE sql RETURN length(t)"),
      0);
  ASSERT_EQ(db_prepare_cursor(*conn, nullptr, &handle, query.c_str()), 0);
  ASSERT_EQ(
      db_describe_select_query(*conn, nullptr, &handle, query.c_str(), &count, &columns, &lengths, &types),
      0);
  ASSERT_EQ(count, 3);
  // The server folds unquoted names and would label this column vk_length. The mixed case shows
  // that the name was taken from the query text.
  EXPECT_STREQ(columns[2].name, "VK_Length(name)");
  db_close_cursor(&handle);
  std::free(columns);
  std::free(lengths);
  std::free(types);
  run("DROP FUNCTION vak.VK_Length(text)");
  run("DROP TABLE vak." + table);
  su->exec("DROP SCHEMA " + other + " CASCADE");
}

// Every character column that may hold a text as long as the longest text
// is a STRING of the longest width, as text is: unbounded, or bounded wider
// (varchar, char, through a domain); by the table's describe and by a
// query's alike. A narrower one is 4 bytes a character.
TEST_F(DbCatalog, WideTextColumnsAreDescribedAsText) {
  const std::string table = unique("t_wide");
  const std::string domain = unique("d_wide");
  // A domain over a varchar one character past 1048576, so the describe has to look through the
  // domain to the length of its base type.
  ASSERT_EQ(run("CREATE DOMAIN vak." + domain + " AS varchar(1048577)"), 0);
  ASSERT_EQ(run("CREATE TABLE vak." + table + " (t text, v varchar, b bpchar, v1 varchar(1048576), v2 " +
                "varchar(1048577), v3 varchar(10485760), c1 char(1048577), d " + domain +
                ", n varchar(1000), y bytea)"),
            0);
  constexpr int32_t kWide = DB_LONGEST_TEXT;
  // At 4 bytes a character v1 needs 4194304 bytes and is already expected at the longest width; v2
  // and v3 are longer still and get the same value, so the width is capped. Column n stays below
  // it: 1000 characters give 4000 bytes.
  const struct {
    const char* name;
    int32_t type, size;
  } expected[] = {{"t", VK_STRING, kWide},  {"v", VK_STRING, kWide},  {"b", VK_STRING, kWide},
                  {"v1", VK_STRING, kWide}, {"v2", VK_STRING, kWide}, {"v3", VK_STRING, kWide},
                  {"c1", VK_STRING, kWide}, {"d", VK_STRING, kWide},  {"n", VK_STRING, 4000},
                  {"y", VK_BLOB, 0}};
  // Shared by both describes, with road naming the one at fault in the failure trace. The fatal
  // check inside leaves only this lambda, so the caller still frees its arrays.
  const auto check = [&](const char* road, int16_t count, const COLUMN_DEF* columns, const int32_t* lengths,
                         const int16_t* types) {
    SCOPED_TRACE(road);
    ASSERT_EQ(count, static_cast<int16_t>(std::size(expected)));
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(expected[i].name);
      EXPECT_STREQ(columns[i].name, expected[i].name);
      EXPECT_EQ(columns[i].type, expected[i].type);
      // Only the type of the bytea column is compared; its size of 0 in the table is a filler.
      if (expected[i].type != VK_STRING) continue;
      EXPECT_EQ(columns[i].size, expected[i].size);
      // The fetch buffer holds one byte more than the text, for the terminator: 4001 for column n.
      EXPECT_EQ(lengths[i], expected[i].size + 1);
      EXPECT_EQ(types[i], SQL_C_CHAR);
    }
  };
  int16_t count = 0;
  COLUMN_DEF* columns = nullptr;
  int32_t* lengths = nullptr;
  int16_t* types = nullptr;
  ASSERT_EQ(
      db_describe_table_columns(*conn, nullptr, nullptr, table.c_str(), &count, &columns, &lengths, &types),
      0);
  check("the table's describe", count, columns, lengths, types);
  std::free(columns);
  std::free(lengths);
  std::free(types);
  SQLHSTMT handle = nullptr;
  // The star yields the columns in table order, so the same expected list serves both describes.
  const std::string query = "SELECT * FROM vak." + table;
  ASSERT_EQ(db_prepare_cursor(*conn, nullptr, &handle, query.c_str()), 0);
  ASSERT_EQ(
      db_describe_select_query(*conn, nullptr, &handle, query.c_str(), &count, &columns, &lengths, &types),
      0);
  check("a query's describe", count, columns, lengths, types);
  db_close_cursor(&handle);
  std::free(columns);
  std::free(lengths);
  std::free(types);
  run("DROP TABLE vak." + table);
  // The domain goes after the table, since the server refuses to drop a domain that a column still
  // uses.
  run("DROP DOMAIN vak." + domain);
}

TEST_F(DbCatalog, ExtendedTypeOfAColumn) {
  const std::string table = unique("t_ext");
  // A column of the domain, and the plain geometry with a kind check the
  // server makes its spatial columns with.
  ASSERT_EQ(run("CREATE TABLE vak." + table + " (id integer, pts st_multipoint, ring " +
                db_spatial_column_sql("ring", 24) + ", anything " +
                db_spatial_column_sql("anything", VK_SHAPE) + ")"),
            0);
  // A value no type has, so that a call which succeeds without writing the type is noticed.
  int32_t type = -10000;
  EXPECT_EQ(db_column_extended_type(*conn, nullptr, 0, "vak", table.c_str(), "pts", SQL_VARCHAR, &type), 0);
  EXPECT_EQ(type, 28);
  EXPECT_EQ(db_column_extended_type(*conn, nullptr, 0, "vak", table.c_str(), "ring", SQL_VARCHAR, &type), 0);
  EXPECT_EQ(type, 24);
  EXPECT_EQ(db_column_extended_type(*conn, nullptr, 0, "vak", table.c_str(), "anything", SQL_VARCHAR, &type),
            0);
  EXPECT_EQ(type, 31);
  // Set back because the spatial calls above changed it. A column that is not spatial gives
  // success and leaves the caller's value alone.
  type = -10000;
  EXPECT_EQ(db_column_extended_type(*conn, nullptr, 0, "vak", table.c_str(), "id", SQL_INTEGER, &type), 0);
  EXPECT_EQ(type, -10000);
  run("DROP TABLE vak." + table);

  // Columns in a coordinate system whose shapes may have z or measures:
  // the srid check beside the kind check leaves the type as it was; they
  // take shapes of that srid in every variant, and no other srid.
  ASSERT_EQ(run("CREATE TABLE vak." + table + " (ring " + db_spatial_column_sql("ring", 24, 32633, true) +
                ", anything " + db_spatial_column_sql("anything", VK_SHAPE, 4326, true) + ")"),
            0);
  // type still holds -10000 from the id column, so the 24 must have been written by this call.
  EXPECT_EQ(db_column_extended_type(*conn, nullptr, 0, "vak", table.c_str(), "ring", SQL_VARCHAR, &type), 0);
  EXPECT_EQ(type, 24);
  EXPECT_EQ(db_column_extended_type(*conn, nullptr, 0, "vak", table.c_str(), "anything", SQL_VARCHAR, &type),
            0);
  EXPECT_EQ(type, 31);
  // Each variant goes into both columns, tagged with the srid of the column it is meant for.
  for (const char* shape :
       {"POLYGON Z ((0 0 1,1 0 1,1 1 1,0 0 1))", "POLYGON M ((0 0 1,1 0 1,1 1 1,0 0 1))",
        "POLYGON ZM ((0 0 1 2,1 0 1 2,1 1 1 2,0 0 1 2))", "POLYGON ((0 0,1 0,1 1,0 0))"}) {
    SCOPED_TRACE(shape);
    EXPECT_EQ(run("INSERT INTO vak." + table + " (ring, anything) VALUES ('SRID=32633;" + shape +
                  "', 'SRID=4326;" + shape + "')"),
              0);
    // The same polygon without a tag has srid 0 and must be refused by the srid check. The refusal
    // must also leave the session usable, because the next round's tagged insert is expected to
    // succeed.
    EXPECT_NE(run("INSERT INTO vak." + table + " (ring) VALUES ('" + std::string(shape) + "')"), 0);
  }
  // Right srid and a permitted z, but a point in a polygon column: here it is the kind check that
  // refuses.
  EXPECT_NE(run("INSERT INTO vak." + table + " (ring) VALUES ('SRID=32633;POINT Z (1 2 3)')"), 0);
  run("DROP TABLE vak." + table);
}

// The spatial columns of a table, a view, a name in mixed case and a
// missing table, described before and after the table fills: a describe
// depends on the catalog only, never on the rows.
TEST_F(DbCatalog, DescribeFindsSpatialColumnsOfViewsAndNamesInEveryCase) {
  const std::string table = unique("t_kinds");
  const std::string view = unique("v_kinds");
  const std::string mixed = unique("Mixed_Kinds");
  ASSERT_EQ(run("CREATE TABLE vak." + table + " (id integer, pts st_multipoint, ring " +
                db_spatial_column_sql("ring", 24) + ", anything " +
                db_spatial_column_sql("anything", VK_SHAPE) + ")"),
            0);
  // A view's column has no kind check: it is a plain geometry.
  ASSERT_EQ(run("CREATE VIEW vak." + view + " AS SELECT id, pts, ring FROM vak." + table), 0);
  // Unquoted in SQL, a name in mixed case is the lower-case name; a quoted
  // one in mixed case is another table.
  ASSERT_EQ(run("CREATE TABLE vak." + mixed + " (id integer, p st_point)"), 0);
  // Differs from the table above only in the case of its name, and has a column q in place of p.
  // The describe of the unquoted name below must therefore find p.
  ASSERT_EQ(run("CREATE TABLE vak.\"" + mixed + "\" (id integer, q st_polygon)"), 0);
  using Columns = std::vector<std::pair<std::string, int32_t>>;
  // Passes null for the lengths and types, which the describe accepts as not wanted. count and
  // columns start empty, so a missing table ends as an empty list.
  const auto describe = [&](const std::string& name, Columns* out) {
    int16_t count = 0;
    COLUMN_DEF* columns = nullptr;
    const int r =
        db_describe_table_columns(*conn, nullptr, nullptr, name.c_str(), &count, &columns, nullptr, nullptr);
    out->clear();
    for (int i = 0; i < count; ++i) out->emplace_back(columns[i].name, columns[i].type);
    std::free(columns);
    return r;
  };
  const Columns of_table{{"id", VK_INTEGER}, {"pts", 28}, {"ring", 24}, {"anything", 31}};
  // A missing table is not an error: status 0 and no columns. In the view, pts keeps 28 because
  // its kind comes from the domain, while ring falls back to the general 31.
  const struct {
    std::string name;
    int status;
    Columns columns;
  } cases[] = {
      {table, 0, of_table},
      {"vak." + table, 0, of_table},
      {view, 0, {{"id", VK_INTEGER}, {"pts", 28}, {"ring", 31}}},
      {"VAK." + mixed, 0, {{"id", VK_INTEGER}, {"p", 20}}},
      {unique("t_missing"), 0, {}},
  };
  for (const bool filled : {false, true}) {
    if (filled) {
      // The rows would mislead a describe that sampled them: anything holds nothing but points and
      // ring nothing but NULL, yet both must keep their types.
      ASSERT_EQ(run("INSERT INTO vak." + table +
                    " SELECT g, ST_GeomFromText('MULTIPOINT(1 1)'), NULL, ST_MakePoint(g, g) "
                    "FROM generate_series(1, 2000) g"),
                0);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (filled ? " filled" : " empty"));
      Columns got;
      EXPECT_EQ(describe(c.name, &got), c.status);
      EXPECT_EQ(got, c.columns);
    }
  }
  // The view depends on the table, and a drop without CASCADE is refused while it exists.
  run("DROP VIEW vak." + view);
  run("DROP TABLE vak." + table);
  run("DROP TABLE vak." + mixed);
  run("DROP TABLE vak.\"" + mixed + "\"");
}

TEST_F(DbCatalog, DataTypeNamesAreCachedPerType) {
  const char* real = nullptr;
  const char* numeric = nullptr;
  ASSERT_EQ(DB_get_data_type(*conn, 7, &real), 0);
  ASSERT_EQ(DB_get_data_type(*conn, 2, &numeric), 0);
  EXPECT_STREQ(real, "float4");
  EXPECT_STREQ(numeric, "numeric");
  // Taken after both types were asked for once, so a repeated request for type 7 must leave the
  // count as it is.
  const int before = db_data_type_lookups();
  const char* again = nullptr;
  ASSERT_EQ(DB_get_data_type(*conn, 7, &again), 0);
  EXPECT_EQ(db_data_type_lookups(), before);
  EXPECT_STREQ(again, "float4");
  testing::internal::CaptureStderr();
  // A code the server has no type for gives an error. It comes last because the call gets the same
  // output pointer that was checked just above.
  EXPECT_EQ(DB_get_data_type(*conn, 99, &again), -51);
  testing::internal::GetCapturedStderr();
}

TEST_F(DbCatalog, InformixViewsShowOwnerGrantsAndColumns) {
  const std::string table = unique("t_auth");
  const std::string reader = unique("r_auth");
  ASSERT_EQ(run("CREATE ROLE " + reader), 0);
  ASSERT_EQ(run("CREATE TABLE vak." + table + " (id integer NOT NULL, name varchar(20), shape st_point)"), 0);
  ASSERT_EQ(run("GRANT SELECT ON vak." + table + " TO " + reader), 0);
  ASSERT_EQ(run("GRANT INSERT ON vak." + table + " TO " + reader + " WITH GRANT OPTION"), 0);
  ASSERT_EQ(run("GRANT SELECT ON vak." + table + " TO PUBLIC"), 0);
  EXPECT_EQ(column("SELECT owner || ' ' || tabtype FROM informix.systables WHERE tabname = '" + table + "'"),
            std::vector<std::string>{"vak T"});
  // A privilege letter turns upper case when it was given with the grant option: reader has a
  // plain select, s, and a grantable insert, I. Grants to everybody appear under the grantee
  // public.
  EXPECT_EQ(
      column("SELECT au.grantee || ' ' || au.tabauth FROM informix.systabauth au, informix.systables tab "
             "WHERE au.tabid = tab.tabid AND tab.owner = 'vak' AND tab.tabname = '" +
             table + "' ORDER BY au.grantee"),
      (std::vector<std::string>{"public s--------", reader + " s--I-----", "vak su-idxar-"}));
  // The coltype of id is 2 plus 256, which Informix adds for NOT NULL, hence 258; the nullable
  // name shows its bare 13. The outer join keeps the columns without an extended type, shown as a
  // dash.
  EXPECT_EQ(
      column("SELECT col.colname || ' ' || col.colno || ' ' || col.coltype || ' ' || "
             "coalesce(x.name, '-') FROM informix.syscolumns col JOIN informix.systables tab "
             "ON tab.tabid = col.tabid LEFT JOIN informix.sysxtdtypes x ON x.extended_id = col.extended_id "
             "WHERE tab.tabname = '" +
             table + "' ORDER BY col.colno"),
      (std::vector<std::string>{"id 1 258 -", "name 2 13 -", "shape 3 40 st_point"}));
  // Catalog schemas and PostGIS's own tables are not shown (the system's own
  // GEOMETRY_COLUMNS and SPATIAL_REF_SYS in its schema, made by other tests
  // in the same database, are).
  EXPECT_EQ(column("SELECT count(*) FROM informix.systables WHERE tabname IN ('pg_class', 'spatial_ref_sys', "
                   "'geometry_columns', 'systables') AND owner <> 'vak'"),
            std::vector<std::string>{"0"});
  // A user that is granted a role sees the role's grants through sysroleauth.
  ASSERT_EQ(run("GRANT " + reader + " TO vak"), 0);
  EXPECT_EQ(column("SELECT rolename FROM informix.sysroleauth WHERE grantee = 'vak' AND rolename = '" +
                   reader + "'"),
            std::vector<std::string>{reader});
  EXPECT_EQ(db_grant_execute(*conn, "vakext.vk_instr", 1, reader.c_str(), 0), 0);
  run("REVOKE " + reader + " FROM vak");
  run("DROP TABLE vak." + table);
  // PostgreSQL refuses to drop a role that still holds privileges. The table's grants went with
  // the table, but the function stays, so its grant has to be taken back first.
  run("REVOKE ALL ON FUNCTION vakext.vk_instr FROM " + reader);
  run("DROP ROLE " + reader);
}

TEST_F(DbCatalog, StDomainsTakeTheirKindInEveryDimension) {
  const std::string table = unique("t_dom");
  ASSERT_EQ(
      run("CREATE TABLE vak." + table + " (p st_point, a st_polygon, c st_curve, m st_geometrycollection)"),
      0);
  // Each value list fills p, a, c and m in that order. The fourth case also shows that the wider
  // kinds take their members: a linestring as a curve, a multipoint as a collection.
  const struct {
    std::string value;
    int status;
  } cases[] = {
      {"'POINT(1 2)', NULL, NULL, NULL", 0},
      {"'POINT Z(1 2 3)', NULL, NULL, NULL", 0},
      {"'POINT M(1 2 3)', NULL, NULL, NULL", 0},
      {"NULL, 'POLYGON ZM((0 0 0 0,1 0 0 0,1 1 0 0,0 0 0 0))', 'LINESTRING(0 0,1 1)', 'MULTIPOINT(1 1)'", 0},
      {"'LINESTRING(0 0,1 1)', NULL, NULL, NULL", -51},
      {"NULL, 'POINT(1 1)', NULL, NULL", -51},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const int r = run("INSERT INTO vak." + table + " VALUES (" + c.value + ")");
    // Folds every failure into -51, so the table tells only accepted from refused and not which
    // error came back.
    EXPECT_EQ(r == 0 ? 0 : -51, c.status);
  }
  testing::internal::GetCapturedStderr();
  run("DROP TABLE vak." + table);
}

TEST_F(DbCatalog, BlobsRoundTripInPieces) {
  const std::string table = "vak." + unique("t_blob");
  ASSERT_EQ(run("CREATE TABLE " + table + " (id integer, b bytea)"), 0);
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<char> big(3 * 1024 * 1024);
  for (char& ch : big) ch = static_cast<char>(random());
  // NULL, an empty value, a lone zero byte and 3 MiB of noise. The first two are equal as vectors;
  // the loops tell them apart by index.
  const std::vector<std::vector<char>> values = {{}, {}, {'\0'}, big};
  const std::string insert = "INSERT INTO " + table + " (id, b) VALUES (?, ?)";
  for (std::size_t i = 0; i < values.size(); ++i) {
    SQLHSTMT handle = nullptr;
    ASSERT_EQ(db_prepare_cursor(*conn, nullptr, &handle, insert.c_str()), 0);
    // The binding keeps the address of id and reads it at SQLExecute, so the variable must live
    // until then.
    SQLINTEGER id = static_cast<SQLINTEGER>(i);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(handle, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr)));
    db_lo* lo = db_lo_alloc();
    ASSERT_NE(lo, nullptr);
    db_lo_init(*conn, lo, DB_LO_WRITE);
    db_lo_set_statement(lo, handle, 2);
    if (i > 0) {  // value 0 is NULL: no data
      // The extra byte keeps the request above zero for the empty value: malloc(0) may return
      // null, and missing data is what stands for NULL here.
      lo->data = static_cast<char*>(std::malloc(values[i].size() + 1));
      if (!values[i].empty()) std::memcpy(lo->data, values[i].data(), values[i].size());
      lo->length = static_cast<int32_t>(values[i].size());
    }
    ASSERT_EQ(db_lo_transfer(lo, DB_LO_WRITE), 0);
    // Follows the transfer and precedes the execute. The object is closed only after SQLExecute,
    // which reads the bound data.
    ASSERT_EQ(db_lo_bind_parameter(lo), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(handle)));
    db_lo_close(lo);
    db_lo_free(lo, 1);
    db_close_cursor(&handle);
  }
  // The inserts ran through SQLExecute and not through run, so nothing has committed them yet.
  ASSERT_EQ(db_commit_work(*conn), 0);

  SQLHSTMT handle = nullptr;
  const std::string select = "SELECT b FROM " + table + " ORDER BY id";
  ASSERT_EQ(db_prepare_cursor(*conn, nullptr, &handle, select.c_str()), 0);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(handle)));
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(handle)));
    db_lo* lo = db_lo_alloc();
    db_lo_init(*conn, lo, DB_LO_READ);
    db_lo_set_statement(lo, handle, 1);
    // Allocated with malloc since the transfer may have to replace it: for the large value data
    // must end up holding 3145728 bytes, far more than the 1000 offered.
    lo->data = static_cast<char*>(std::malloc(1000));
    lo->length = 1000;  // smaller than the large value: read in pieces
    ASSERT_EQ(db_lo_transfer(lo, DB_LO_READ), 0);
    if (i == 0) {
      EXPECT_EQ(lo->indicator, SQL_NULL_DATA);
      EXPECT_EQ(lo->size, 0);
    } else {
      // An empty value must come back as present with size 0, and not turn into NULL on the way.
      EXPECT_NE(lo->indicator, SQL_NULL_DATA);
      ASSERT_EQ(lo->size, static_cast<int32_t>(values[i].size()));
      if (!values[i].empty()) {
        EXPECT_EQ(std::memcmp(lo->data, values[i].data(), values[i].size()), 0);
      }
      // A terminator follows the value and is not counted in size, so the buffer has to be at
      // least one byte larger than the value.
      EXPECT_EQ(lo->data[lo->size], '\0');
    }
    db_lo_close(lo);
    db_lo_free(lo, 1);
  }
  db_close_cursor(&handle);
  run("DROP TABLE " + table);
}

}  // namespace

namespace {

// The reserved words the database layer refuses as column names are the
// server's own: every word pg_get_keywords() lists as reserved (R) or kept
// for function and type names (T), and no other.
TEST(DbReservedWords, AreTheServersOwn) {
  VAK_REQUIRE_DATABASE();
  auto s = dbcore_test::observer();
  const auto rows = s->query("SELECT word FROM pg_get_keywords() WHERE catcode IN ('R', 'T') ORDER BY word");
  ASSERT_TRUE(rows.has_value()) << s->error();
  // Without this an empty answer would pass the loop below with no word checked.
  ASSERT_FALSE(rows->empty());
  for (const auto& r : *rows) {
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(db_is_reserved_word(*r)) << *r;
  }
  // The other direction: a word the server allows as a column name must not be refused.
  const auto others = s->query("SELECT word FROM pg_get_keywords() WHERE catcode NOT IN ('R', 'T')");
  ASSERT_TRUE(others.has_value()) << s->error();
  for (const auto& r : *others) EXPECT_FALSE(db_is_reserved_word(r.value_or(""))) << r.value_or("");
  // Case does not matter, but the whole word has to match: limits is no keyword although it begins
  // with one.
  EXPECT_TRUE(db_is_reserved_word("Limit"));
  EXPECT_FALSE(db_is_reserved_word("limits"));
  EXPECT_FALSE(db_is_reserved_word(""));
}

}  // namespace
