// The state and version routine calls and the lineage and state-list texts
// on a real server: statuses as callers see them, the batches of a state
// deletion in one transaction, the session values behind the lineage
// texts, and the temporary state log.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "db_versioning_fixture.h"
#include "dbcatalog/logfiles.h"
#include "dbcore/errors.h"
#include "dbcore/routines.h"
#include "dbcore/transaction.h"
#include "dbdata/lineage_texts.h"
#include "dbdata/state_calls.h"
#include "dbdata/states.h"
#include "svrsys/status.h"

namespace {

using dbdata_test::VersioningDatabase;

// count() runs on the connection under test and sees its uncommitted rows, while value() reads
// over another connection and sees committed ones. The tests below use the two side by side to
// tell where a transaction stands.
class Calls : public VersioningDatabase {
 protected:
  // One integer from a query on the connection under test (no commit).
  int32_t count(const std::string& query) {
    db_cli cli;
    db_cli_init(c_, &cli);
    // Stays -1 when a step fails, so the caller's comparison fails as well.
    int32_t n = -1;
    int r = db_cli_prepare(&cli, query.c_str());
    if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &n, sizeof n, nullptr);
    if (r == 0) r = db_cli_execute_stmt(&cli, 1);
    if (r == 0) r = db_cli_fetch(&cli);
    db_cli_free(&cli);
    EXPECT_EQ(r, 0) << query;
    return n;
  }
  // States 3, 7, 12 in a chain on lineage 12, and 9 a sibling of 12 on lineage 9.
  void tree() {
    sql("INSERT INTO vak.states VALUES (3, 'vak', LOCALTIMESTAMP(0), NULL, 0, 12), (7, 'vak', "
        "LOCALTIMESTAMP(0), NULL, 3, 12), (12, 'vak', LOCALTIMESTAMP(0), NULL, 7, 12), (9, 'vak', "
        "LOCALTIMESTAMP(0), NULL, 7, 9)");
    // Each lineage lists its whole path: 0, 3, 7, 12 for one and 0, 3, 7, 9 for the other. The row
    // counts expected below come from these lists.
    sql("INSERT INTO vak.state_lineages VALUES (12, 0), (12, 3), (12, 7), (12, 12), (9, 0), (9, 3), (9, 7), "
        "(9, 9)");
  }
  STATE state(int32_t id) {
    STATE s{};
    EXPECT_EQ(DB_state_get_by_id(c_, id, 1, &s), 0) << id;
    // The fixture keeps the allocated lineage and frees it in TearDown(). A test can copy the
    // record freely but must not free the lineage itself.
    owned_.push_back(s.lineage);
    return s;
  }
  void TearDown() override {
    for (unsigned char* p : owned_) std::free(p);
    VersioningDatabase::TearDown();
  }
  std::vector<unsigned char*> owned_;
};

TEST_F(Calls, StatesAreMadeOpenedClosedAndTrimmed) {
  STATE base = state(0);
  int32_t id = 0, name = 0;
  ASSERT_EQ(DB_sp_states_def_insert(c_, &base, &id, &name), 0);
  EXPECT_GT(id, 0);
  STATE child = state(id);
  EXPECT_EQ(child.lineage_length, 1);  // the base state
  // The record describes the new state: its lineage is the parent's
  // followed by the parent, in the parent's lineage.
  STATE next{};
  next.lineage_name = child.lineage_name;
  // The list ends with -1. The last state before it becomes the parent, as the query below
  // confirms.
  ASSERT_EQ(db_encode_state_lineage({0, id, -1}, &next.lineage, &next.lineage_length), 0);
  owned_.push_back(next.lineage);
  int32_t grandchild = 0;
  ASSERT_EQ(DB_sp_states_def_insert(c_, &next, &grandchild, &name), 0);
  EXPECT_EQ(value("SELECT parent_state_id FROM vak.states WHERE state_id = " + std::to_string(grandchild)),
            std::to_string(id));

  STATE closing = state(grandchild);
  closing.closing_time = 1;
  int32_t closed_at = 0;
  ASSERT_EQ(DB_sp_states_def_update(c_, &closing, &closed_at), 0);
  EXPECT_GT(closed_at, 1000000000);
  closing.closing_time = 0;
  // A marker value: opening a state again has no closing time to report, so the output must be
  // left as it was.
  int32_t untouched = 77;
  ASSERT_EQ(DB_sp_states_def_update(c_, &closing, &untouched), 0);
  EXPECT_EQ(untouched, 77);
  EXPECT_EQ(value("SELECT count(*) FROM vak.states WHERE closing_time IS NULL AND state_id = " +
                  std::to_string(grandchild)),
            "1");
  // Only the high state is handed to the trim.
  EXPECT_EQ(DB_sp_states_def_trim_lineage(c_, 999, 0, grandchild), 0);
  EXPECT_EQ(DB_state_range_delete_ok(c_, 424242, 424242), vak::VK_STATE_NOEXIST);
}

TEST_F(Calls, RoutineStatusesAsCallersSeeThem) {
  VERSION v{};
  std::snprintf(v.name, sizeof v.name, "DEFAULT");
  std::snprintf(v.owner, sizeof v.owner, "vak");
  v.version_id = 2;
  v.access = 1;
  // Another marker, to show that a refused insert does not write the stored name.
  char stored[64] = "unchanged";
  EXPECT_EQ(DB_sp_versions_def_insert(c_, &v, 0, stored), vak::VK_VERSION_EXISTS);
  db_xerr x = DB_instance_get_xerr(c_);
  EXPECT_EQ(x.native, 0);
  EXPECT_STREQ(x.message, "Error executing stored procedure vak.insert_version");
  EXPECT_STREQ(x.text, "Version already exists");
  EXPECT_STREQ(stored, "unchanged");
  // The 1 asks for a free name in place of the error, and a number is added to the one already
  // taken.
  ASSERT_EQ(DB_sp_versions_def_insert(c_, &v, 1, stored), 0);
  EXPECT_STREQ(stored, "DEFAULT1");  // no padding blanks

  // A routine answering a DBMS error number.
  sql("CREATE OR REPLACE FUNCTION vak.range_delete_ok(start_state integer, end_state integer, OUT o_status "
      "integer, OUT o_message varchar(255)) LANGUAGE plpgsql AS $$ BEGIN o_status := -391; o_message := "
      "'null value'; END $$");
  // The negative status is passed on as the native error number, while the caller gets the general
  // DBMS error. The version error above was the routine's own answer, so its native code was 0.
  EXPECT_EQ(DB_state_range_delete_ok(c_, 1, 2), vak::VK_DBMS_ERROR);
  x = DB_instance_get_xerr(c_);
  EXPECT_EQ(x.native, -391);
  EXPECT_STREQ(x.message, "Error executing stored procedure vak.range_delete_ok");
  // A routine that fails after writing leaves nothing behind.
  sql("CREATE OR REPLACE FUNCTION vak.trim_state_lineage(high_state_id integer, low_state_id integer, OUT "
      "o_status integer, OUT o_message varchar(255)) LANGUAGE plpgsql SECURITY DEFINER AS $$ BEGIN INSERT "
      "INTO vak.states VALUES (777, 'vak', LOCALTIMESTAMP(0), NULL, 0, 777); o_status := 1 / 0; END $$");
  // The replaced routine inserts state 777 and then divides by zero, so the insert has to be
  // rolled back with it.
  EXPECT_EQ(DB_sp_states_def_trim_lineage(c_, 5, 0, 5), vak::VK_DBMS_ERROR);
  EXPECT_EQ(value("SELECT count(*) FROM vak.states WHERE state_id = 777"), "0");
}

TEST_F(Calls, StateDeletionIsOneTransaction) {
  sql("INSERT INTO vak.states SELECT g, 'vak', LOCALTIMESTAMP(0), NULL, 0, g FROM generate_series(1, 450) g");
  std::vector<int32_t> ids(450);
  for (int i = 0; i < 450; ++i) ids[i] = i + 1;
  ids[300] = 99999;  // unknown: the second batch fails
  EXPECT_EQ(DB_sp_states_def_delete(c_, ids.data(), 450), vak::VK_STATE_NOEXIST);
  EXPECT_STREQ(DB_instance_get_xerr(c_).message, "Error executing stored procedure vak.delete_states");
  // The 450 states and the base state are still there, so the deletions of the first batch were
  // undone when the second failed.
  EXPECT_EQ(value("SELECT count(*) FROM vak.states"), "451");
  ids[300] = 301;
  ASSERT_EQ(DB_sp_states_def_delete(c_, ids.data(), 450), 0);
  EXPECT_EQ(value("SELECT count(*) FROM vak.states"), "1");
  EXPECT_EQ(DB_sp_states_def_delete(c_, ids.data(), 0), 0);
  // A negative id is refused as a parameter, with another status than an id that does not exist.
  const int32_t negative = -1;
  EXPECT_EQ(DB_sp_states_def_delete(c_, &negative, 1), vak::VK_INVALID_PARAM_VALUE);
}

TEST_F(Calls, LineageTextsReadTheSessionValues) {
  tree();
  ASSERT_EQ(db_create_registration_routines(c_, 5), 0);
  // Each entry holds a function name and its session value, split at the colon. The getters return
  // -1 while the value is not set.
  for (const char* getter :
       {"VAK_stateid_get5:VAK_global_stateid_5", "VAK_lineageid_get5:VAK_global_lineageid_5",
        "VAK_diffid_get5:VAK_global_diffid_5"}) {
    const std::string g = getter;
    const std::string name = g.substr(0, g.find(':')), global = g.substr(g.find(':') + 1);
    sql("CREATE FUNCTION vak." + name + "() RETURNS integer LANGUAGE sql STABLE AS $$ SELECT " +
        "vakext.vak_session_get_int('" + global + "', -1) $$");
  }
  ASSERT_EQ(db_execute_ddlsql(c_, "CREATE TABLE vak.marks (i integer)", 0, DB_COMMIT), 0);

  // In an open user transaction the text commits nothing; its session
  // values outlive the rollback. (The state reads commit: done before.)
  STATE s12 = state(12), s7 = state(7), s9 = state(9);
  ASSERT_EQ(DB_trans_user_start(c_), 0);
  ASSERT_EQ(db_execute_ddlsql(c_, "INSERT INTO vak.marks VALUES (1)", 0, DB_NO_COMMIT), 0);
  char* text = nullptr;
  ASSERT_EQ(DB_state_lineage_string(c_, &s12, nullptr, 5, &text, 0, 0), 0);
  // Read over the other connection: had making the text committed the open transaction, the row
  // would be visible here.
  EXPECT_EQ(value("SELECT count(*) FROM vak.marks"), "0");
  const std::string lineage = text;
  std::free(text);
  EXPECT_EQ(lineage.find('\n'), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM (" + lineage + ") x"), 4);
  ASSERT_EQ(DB_trans_user_rollback(c_), 0);
  EXPECT_EQ(count("SELECT count(*) FROM vak.marks"), 0);
  // The session values are not part of the transaction, so the same text still finds the four
  // states of lineage 12.
  EXPECT_EQ(count("SELECT count(*) FROM (" + lineage + ") x"), 4);

  // Sub-lineages: to a descendant none, to a sibling above the parent.
  int32_t common = -1;
  // State 7 lies on the path of state 12 and has nothing of its own above it. Neither a text nor a
  // common state is returned.
  ASSERT_EQ(DB_state_sublineage_string(c_, &s7, &s12, nullptr, 5, &common, &text, 0), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(common, -1);
  ASSERT_EQ(DB_state_sublineage_string(c_, &s12, &s9, nullptr, 5, &common, &text, 0), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(common, 7);
  const std::string above = text;
  std::free(text);
  // Sets the values that the sub-lineage text reads. In lineage 12 only state 12 lies above the
  // common state 7, hence the single row expected next.
  ASSERT_EQ(db_execute_ddlsql(c_, "SELECT vak.VAK_lineageid_set5(12, 7, NULL, NULL, NULL, 12, NULL, NULL)", 0,
                              DB_NO_COMMIT),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM (" + above + ") x"), 1);
  EXPECT_EQ(DB_state_sublineage_string(c_, &s12, &s9, nullptr, 5, nullptr, &text, 0),
            vak::VK_INVALID_PARAM_VALUE);

  // Partial lineages start at an ancestor, never at the state itself.
  EXPECT_EQ(DB_state_partial_lineage_string(c_, &s12, 12, nullptr, &text), vak::VK_STATES_ARE_NOT_RELATED);
  EXPECT_EQ(text, nullptr);
  // Turns on line breaks in the text and is removed right after the call, so the other texts stay
  // on one line.
  setenv("VAKPRETTYSQL", "1", 1);
  ASSERT_EQ(DB_state_partial_lineage_string(c_, &s12, 3, nullptr, &text), 0);
  unsetenv("VAKPRETTYSQL");
  const std::string partial = text;
  std::free(text);
  EXPECT_EQ(std::count(partial.begin(), partial.end(), '\n'), 5);
  // Starting at the ancestor 3, the lineage holds 3, 7 and 12; the base state is left out.
  EXPECT_EQ(count("SELECT count(*) FROM (" + partial + ") x"), 3);
}

// The text comes from strdup(), so the one who receives it releases it with free().
int format_ids(const int32_t* ids, int32_t count, char** out) {
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    if (i) text += ",";
    text += std::to_string(ids[i]);
  }
  *out = strdup(text.c_str());
  return 0;
}

TEST_F(Calls, LongStateListsGoThroughOneTemporaryLog) {
  if (DB_log_system_tables_exist(c_) != 0) {
    ASSERT_EQ(DB_log_system_tables_create(c_), 0);
  }
  ASSERT_EQ(DB_log_init(c_), 0);
  std::vector<int32_t> ids(400);
  for (int i = 0; i < 400; ++i) ids[i] = i + 1;
  char* text = nullptr;
  // 149 states still go through the callback and come back as a plain list; from 150 on the text
  // is a query on the temporary log.
  ASSERT_EQ(DB_state_list_string(c_, ids.data(), 149, format_ids, &text), 0);
  EXPECT_EQ(std::string(text).substr(0, 6), "1,2,3,");
  EXPECT_EQ(DB_state_list_string_free(c_, text), 0);
  ASSERT_EQ(DB_state_list_string(c_, ids.data(), 150, format_ids, &text), 0);
  // vak.states holds just the base state here, so the count is 1 when the value 1 is found in the
  // list.
  EXPECT_EQ(count("SELECT count(*) FROM vak.states WHERE 1 IN (" + std::string(text) + ")"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM (" + std::string(text) + ") x"), 150);
  // Frees the text but leaves the log in place, so the next call has to reuse it: the log then
  // holds 400 states and there is still one log file.
  std::free(text);
  ASSERT_EQ(DB_state_list_string(c_, ids.data(), 400, format_ids, &text), 0);
  EXPECT_EQ(count("SELECT count(*) FROM (" + std::string(text) + ") x"), 400);
  EXPECT_EQ(count("SELECT count(*) FROM vak.vak_vak_logfiles"), 1);
  // Unlike plain free(), this call also removes the temporary log.
  EXPECT_EQ(DB_state_list_string_free(c_, text), 0);
  EXPECT_EQ(count("SELECT count(*) FROM vak.vak_vak_logfiles"), 0);
}

}  // namespace
