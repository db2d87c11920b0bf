// The names and where-clause helpers of the multiversion items.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dbdata/mv_query.h"
#include "dbdata/mv_views.h"
#include "svrsys/status.h"

namespace {

// The kind picks the wording, log and sub each add a word, and the user is appended only when it
// differs from the owner, as in VAK_std_view_7_ann.
TEST(MvViewName, KindsVariantsAndOtherUsers) {
  struct Case {
    int32_t kind;
    int log, sub;
    const char* owner;
    const char* user;
    const char* name;
  } cases[] = {
      {2, 0, 0, "bob", "bob", "VAK_std_view_7"},
      {4, 1, 1, "bob", "bob", "VAK_std_log_sublineage_view_7"},
      {6, 0, 1, "bob", "bob", "VAK_nch_sublineage_update_view_7"},
      {7, 1, 0, "bob", "bob", "VAK_nch_log_delete_view_7"},
      {8, 1, 1, "bob", "bob", "VAK_update_log_sublineage_nch_view_7"},
      {2, 0, 0, "bob", "ann", "VAK_std_view_7_ann"},
      {9, 0, 0, "bob", "bob", ""},
      {14, 0, 0, "bob", "ann", ""},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that kinds 9 and 14, which have no view, show that the call succeeds and
    // writes an empty string.
    char out[DB_MV_VIEW_NAME_SIZE] = "x";
    EXPECT_EQ(db_mv_view_name(7, c.kind, c.log, c.sub, c.owner, c.user, out), 0) << c.name;
    EXPECT_STREQ(out, c.name);
  }
  // The long name tried below would come to 65 characters, over PostgreSQL's limit of 63 bytes.
  char out[DB_MV_VIEW_NAME_SIZE];
  EXPECT_EQ(db_mv_view_name(7, 2, 0, 0, "bob", "ann", nullptr), vak::VK_INVALID_PARAM_VALUE);
  // A name the DBMS would cut is refused rather than shared between users.
  EXPECT_EQ(db_mv_view_name(123456, 8, 1, 1, "bob", "a_rather_long_user_name", out),
            vak::VK_INVALID_IDENTIFIER);
  EXPECT_EQ(db_mv_view_name(7, 2, 0, 0, "bob", "x;drop", out), vak::VK_INVALID_IDENTIFIER);
}

TEST(MvWhere, AppendConstraintAndClauseBody) {
  // A leading "where" is replaced by "and", and a bare condition gains one, even though this
  // statement has no where clause; callers must supply a statement that can take it. Order by and
  // group by are appended as they are.
  struct Case {
    const char* tail;
    const char* result;
  } cases[] = {
      {"  where a = 1", "select x from t and a = 1"},
      {"ORDER BY x", "select x from t ORDER BY x"},
      {"a = 1", "select x from t and a = 1"},
      {"   ", "select x from t"},
      {nullptr, "select x from t"},
      {"group by x", "select x from t group by x"},
  };
  for (const Case& c : cases) {
    char sql[64] = "select x from t";
    EXPECT_EQ(DB_sql_append_constraint(sql, sizeof sql, c.tail), 0);
    EXPECT_STREQ(sql, c.result);
  }
  // The result would need 15 + 10 characters and a terminator, 26 bytes against 20. The refusal
  // must leave the statement untouched.
  char small[20] = "select x from t";
  EXPECT_EQ(DB_sql_append_constraint(small, sizeof small, "a = 1"), vak::VK_SQL_TOO_LONG);
  EXPECT_STREQ(small, "select x from t");

  EXPECT_EQ(db_is_blank(nullptr), 1);
  EXPECT_EQ(db_is_blank(" \t\n"), 1);
  EXPECT_EQ(db_is_blank(" a"), 0);
  // Without a blank after it, "where" is not taken as the keyword and is itself the body; "where "
  // below is a keyword with no body, hence null.
  EXPECT_STREQ(db_where_clause_body("where"), "where");
  EXPECT_STREQ(db_where_clause_body("  where   a = 1"), "a = 1");
  EXPECT_STREQ(db_where_clause_body("WHERE b"), "b");
  EXPECT_EQ(db_where_clause_body("where "), nullptr);
  EXPECT_EQ(db_where_clause_body(""), nullptr);
  EXPECT_EQ(db_where_clause_body(nullptr), nullptr);
}

TEST(MvQueryRecord, FreeReleasesEverythingAndClears) {
  MV_QUERY mv{};
  mv.kind = 2;
  // The record takes ownership of what it points to, so each pointer gets a heap block of its own;
  // mv itself stays on the stack.
  mv.lineage_sql = strdup("x");
  mv.sublineage_sql = strdup("y");
  mv.table_count = 2;
  mv.tables = static_cast<MV_TABLE*>(calloc(2, sizeof(MV_TABLE)));
  // Only the second table has columns, so the release has to cope with a null list and still reach
  // the last table.
  mv.tables[1].columns = static_cast<char**>(calloc(1, sizeof(char*)));
  mv.tables[1].columns[0] = strdup("name");
  mv.tables[1].column_count = 1;
  mv.logfile = static_cast<LOGFILE*>(calloc(1, sizeof(LOGFILE)));
  DB_mv_query_free(&mv);
  EXPECT_EQ(mv.kind, 0);
  EXPECT_EQ(mv.tables, nullptr);
  EXPECT_EQ(mv.lineage_sql, nullptr);
  EXPECT_EQ(mv.layer_table, -1);
  DB_mv_query_free(&mv);  // twice is harmless
  DB_mv_query_free(nullptr);
}

}  // namespace
