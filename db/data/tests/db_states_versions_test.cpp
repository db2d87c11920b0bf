// States and versions read from a real server: lineages in their byte
// form, block edges of the scans, the lookups, modified tables, and the
// version insert's rule for taken names.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "db_versioning_fixture.h"
#include "dbdata/states.h"
#include "dbdata/versions.h"
#include "svrsys/bitmap.h"
#include "svrsys/status.h"

namespace {

using dbdata_test::VersioningDatabase;

std::vector<unsigned char> bytes_of(const STATE& s) {
  int32_t b = s.lineage[0];  // every count here is below 64: one byte
  return std::vector<unsigned char>(s.lineage, s.lineage + 1 + b);
}

class States : public VersioningDatabase {
 protected:
  // States 3, 7, 12 in a chain on lineage 12 above the base state.
  void chain() {
    sql("INSERT INTO vak.states VALUES (3, 'vak', LOCALTIMESTAMP(0), NULL, 0, 12), "
        "(7, 'vak', LOCALTIMESTAMP(0), LOCALTIMESTAMP(0), 3, 12), (12, 'bob', LOCALTIMESTAMP(0), NULL, 7, "
        "12)");
    sql("INSERT INTO vak.state_lineages VALUES (12, 0), (12, 3), (12, 7), (12, 12)");
  }
};

TEST_F(States, LookupsGiveLineageBytesAndAnswers) {
  chain();
  STATE s{};
  ASSERT_EQ(DB_state_get_by_id(c_, 12, 1, &s), 0);
  EXPECT_EQ(std::string(s.tag), "StA");
  EXPECT_STREQ(s.owner, "bob");
  EXPECT_EQ(s.lineage_name, 12);
  EXPECT_EQ(s.closing_time, 0);
  EXPECT_EQ(s.lineage_length, 3);
  EXPECT_EQ(bytes_of(s), (std::vector<unsigned char>{3, 0, 3, 7}));
  std::free(s.lineage);
  STATE base{};
  ASSERT_EQ(DB_state_get_by_id(c_, 0, 1, &base), 0);
  EXPECT_EQ(base.lineage_length, 0);
  EXPECT_EQ(base.lineage[0], 0);
  EXPECT_NE(base.closing_time, 0);  // the base state is made closed
  std::free(base.lineage);
  STATE none{};
  EXPECT_EQ(DB_state_get_by_id(c_, 99, 0, &none), vak::VK_STATE_NOEXIST);
  // The direct insert: an empty owner goes in as NULL, which STATES refuses.
  STATE ownerless{};
  ownerless.state_id = 50;
  EXPECT_EQ(DB_states_def_insert(c_, &ownerless), vak::VK_DBMS_ERROR);
  EXPECT_STREQ(DB_instance_get_xerr(c_).text, "23502");

  struct Case {
    int (*ask)(db_connection*, int32_t, int32_t*);
    int32_t state;
    int32_t answer;
  };
  for (const Case& k : {Case{DB_state_has_children, 7, 1}, Case{DB_state_has_children, 12, 0},
                        Case{DB_state_has_children, 99, 0}, Case{DB_state_has_versions, 0, 1},
                        Case{DB_state_has_versions, 12, 0}}) {
    int32_t answer = -1;
    EXPECT_EQ(k.ask(c_, k.state, &answer), 0);
    EXPECT_EQ(answer, k.answer) << k.state;
  }
}

TEST_F(States, ScansCrossBlocksAndCloseAtTheEnd) {
  // 100 ids on one lineage: states 1..99 in a chain, the last with 99
  // ancestors read over two fetches of the lineage.
  sql("INSERT INTO vak.states SELECT g, 'vak', LOCALTIMESTAMP(0), NULL, g - 1, 500 FROM generate_series(1, "
      "99) "
      "g");
  sql("INSERT INTO vak.state_lineages SELECT 500, g FROM generate_series(0, 99) g");
  STATE s{};
  int r = DB_state_scan(c_, DB_STEP_FIRST, "1 = 1 ORDER BY state_id", 1, &s);
  int seen = 0;
  while (r == 0) {
    EXPECT_EQ(s.state_id, seen);
    EXPECT_EQ(s.lineage_length, seen) << seen;
    ++seen;
    r = DB_state_scan(c_, DB_STEP_NEXT, nullptr, 1, &s);
  }
  EXPECT_EQ(r, vak::VK_FINISHED);
  EXPECT_EQ(seen, 100);
  EXPECT_EQ(DB_state_scan(c_, DB_STEP_NEXT, nullptr, 1, &s), vak::VK_OUT_OF_CONTEXT);
  // A first step on an open scan starts again.
  ASSERT_EQ(DB_state_scan(c_, DB_STEP_FIRST, "state_id >= 98 ORDER BY state_id", 0, &s), 0);
  ASSERT_EQ(DB_state_scan(c_, DB_STEP_FIRST, "state_id >= 98 ORDER BY state_id", 0, &s), 0);
  EXPECT_EQ(s.state_id, 98);
  EXPECT_EQ(DB_state_scan(c_, DB_STEP_CLOSE, nullptr, 0, &s), 0);
  // Nothing matches: -4 at once, closed afterwards.
  EXPECT_EQ(DB_state_scan(c_, DB_STEP_FIRST, "state_id > 1000", 1, &s), vak::VK_FINISHED);
  EXPECT_EQ(DB_state_scan(c_, DB_STEP_NEXT, nullptr, 1, &s), vak::VK_OUT_OF_CONTEXT);
  // A state without lineage rows ends a scan with its lineage.
  sql("INSERT INTO vak.states VALUES (200, 'vak', LOCALTIMESTAMP(0), NULL, 99, 600)");
  ASSERT_EQ(DB_state_scan(c_, DB_STEP_FIRST, "state_id >= 99 ORDER BY state_id", 1, &s), 0);
  EXPECT_EQ(DB_state_scan(c_, DB_STEP_NEXT, nullptr, 1, &s), vak::VK_DBMS_ERROR);
  EXPECT_EQ(DB_state_scan(c_, DB_STEP_NEXT, nullptr, 1, &s), vak::VK_OUT_OF_CONTEXT);
}

TEST_F(States, ModifiedTablesSetTheirBits) {
  chain();
  sql("INSERT INTO vak.mvtables_modified VALUES (12, 5), (12, 0), (12, -3), (7, 2), (7, 40), (3, 9)");
  VKS_BITMAP* bits = VKS_Bitmap_Create(32, 0);
  ASSERT_EQ(VKS_Bitmap_Set(bits, 30, 1), 0);  // set before: stays set
  STATE s{};
  s.state_id = 12;
  ASSERT_EQ(DB_state_get_modified_mvtables(c_, &s, bits), 0);
  ASSERT_EQ(DB_state_list_get_modified_mvtables(c_, nullptr, "7", bits), 0);
  std::vector<int> set;
  for (int i = 0; i < 32; ++i)
    if (VKS_Bitmap_Test(bits, i)) set.push_back(i);
  EXPECT_EQ(set, (std::vector<int>{1, 4, 30}));
  VKS_Bitmap_Destroy(bits);
}

class Versions : public VersioningDatabase {
 protected:
  VERSION version(const std::string& name) {
    VERSION v{};
    std::memcpy(v.tag, "VeR", 4);
    std::snprintf(v.name, sizeof v.name, "%s", name.c_str());
    std::snprintf(v.owner, sizeof v.owner, "vak");
    v.version_id = next_id_++;
    v.access = 1;
    return v;
  }
  void taken(const std::string& name) {
    sql("INSERT INTO vak.versions (name, owner, version_id, status, state_id, creation_time) VALUES ('" +
        name + "', 'vak', " + std::to_string(next_id_++) + ", 1, 0, LOCALTIMESTAMP(0))");
  }
  int32_t next_id_ = 1000;
};

TEST_F(Versions, TakenNamesGetSuffixesUntilNoneIsLeft) {
  taken("n");
  char stored[64] = {};
  VERSION v = version("n");
  // Without the rule a taken name is a plain DBMS failure.
  EXPECT_EQ(DB_versions_def_insert(c_, &v, 0, stored), vak::VK_DBMS_ERROR);
  EXPECT_STREQ(DB_instance_get_xerr(c_).text, "23505");
  for (int t = 1; t <= 99; ++t) {
    char s[3];
    db_version_name_suffix(t, s);
    taken(std::string("n") + s);
  }
  v = version("n");
  ASSERT_EQ(DB_versions_def_insert(c_, &v, 1, stored), 0);
  EXPECT_STREQ(stored, "n0a");
  sql("INSERT INTO vak.versions (name, owner, version_id, status, state_id, creation_time) SELECT 'n' || "
      "to_hex(g) , 'vak', 2000 + g, 1, 0, LOCALTIMESTAMP(0) FROM generate_series(16, 255) g WHERE to_hex(g) "
      "!~ '^[0-9][0-9]$' AND to_hex(g) <> '0a'");
  taken("n00");
  for (const char* s : {"n0b", "n0c", "n0d", "n0e", "n0f"}) taken(s);
  v = version("n");
  EXPECT_EQ(DB_versions_def_insert(c_, &v, 1, stored), vak::VK_VERSION_EXISTS);
  EXPECT_STREQ(stored, "n00");
  EXPECT_EQ(value("SELECT count(*) FROM vak.versions WHERE name LIKE 'n%'"), "257");
}

TEST_F(Versions, LongNamesAndLookups) {
  // 62 characters and taken: no room for a suffix in 64 bytes.
  const std::string long_name(62, 'x');
  taken(long_name);
  char stored[64] = {};
  VERSION v = version(long_name);
  EXPECT_EQ(DB_versions_def_insert(c_, &v, 1, stored), vak::VK_INVALID_VERSION_NAME);
  const std::string fits(61, 'y');
  taken(fits);
  v = version(fits);
  ASSERT_EQ(DB_versions_def_insert(c_, &v, 1, stored), 0);
  EXPECT_EQ(std::string(stored), fits + "01");

  VERSION found{};
  EXPECT_EQ(DB_version_get_by_name(c_, "VAK", "DEFAULT", &found), vak::VK_VERSION_NOEXIST);  // owners exact
  ASSERT_EQ(DB_version_get_by_name(c_, "vak", "DEFAULT", &found), 0);
  EXPECT_EQ(found.version_id, 1);
  EXPECT_STREQ(found.description, "Instance default version.");
  EXPECT_STREQ(found.parent_name, "");
  EXPECT_EQ(found.parent_id, 0);
  taken("o''brien");
  ASSERT_EQ(DB_version_get_by_name(c_, "vak", "o'brien", &found), 0);
  EXPECT_EQ(DB_version_get_by_id(c_, 1, &found), 0);
  EXPECT_STREQ(found.name, "DEFAULT");
  EXPECT_EQ(DB_version_get_by_id(c_, 424242, &found), vak::VK_VERSION_NOEXIST);
  EXPECT_EQ(DB_version_get_by_name(c_, "vak", "nothing", &found), vak::VK_VERSION_NOEXIST);

  // A scan over more than one block.
  sql("INSERT INTO vak.versions (name, owner, version_id, status, state_id, creation_time) SELECT 'v' || g, "
      "'vak', 5000 + g, 2, 0, LOCALTIMESTAMP(0) FROM generate_series(1, 150) g");
  int n = 0;
  int r = DB_version_scan(c_, DB_STEP_FIRST, "name LIKE 'v%' ORDER BY version_id", &found);
  while (r == 0) {
    ++n;
    EXPECT_EQ(found.version_id, 5000 + n);
    r = DB_version_scan(c_, DB_STEP_NEXT, nullptr, &found);
  }
  EXPECT_EQ(r, vak::VK_FINISHED);
  EXPECT_EQ(n, 150);
  EXPECT_EQ(DB_version_scan(c_, DB_STEP_FIRST, "name = 'none'", &found), vak::VK_FINISHED);
  EXPECT_EQ(DB_version_scan(c_, DB_STEP_NEXT, nullptr, &found), vak::VK_OUT_OF_CONTEXT);
}

// Owners are role names and compared exactly, as the server names roles:
// "Mixed" finds and changes its own versions, never those of "mixed".
TEST_F(States, OwnersAreComparedExactly) {
  const std::string tag = std::to_string(getpid());
  const std::string upper = "Mixed_" + tag, lower = "mixed_" + tag;
  for (const std::string& role : {upper, lower}) {
    sql("DROP ROLE IF EXISTS \"" + role + "\"");
    sql("CREATE ROLE \"" + role + "\"");
  }
  sql("INSERT INTO vak.versions (name, owner, version_id, status, state_id, creation_time) VALUES ('v', '" +
      lower + "', 7001, 1, 0, LOCALTIMESTAMP(0)), ('w', '" + upper + "', 7002, 1, 0, LOCALTIMESTAMP(0))");
  VERSION found{};
  ASSERT_EQ(DB_version_get_by_name(c_, upper.c_str(), "w", &found), 0);
  EXPECT_EQ(found.version_id, 7002);
  EXPECT_EQ(DB_version_get_by_name(c_, upper.c_str(), "v", &found), vak::VK_VERSION_NOEXIST);
  EXPECT_EQ(DB_version_get_by_name(c_, lower.c_str(), "w", &found), vak::VK_VERSION_NOEXIST);

  // The routines as the session of "Mixed_<pid>": another owner's version is
  // refused, its own is deleted.
  sql("SET SESSION AUTHORIZATION \"" + upper + "\"");
  EXPECT_EQ(value("SELECT o_status FROM vak.delete_version('" + lower + ".v')"), "-20025");
  EXPECT_EQ(value("SELECT o_status FROM vak.delete_version('" + upper + ".w')"), "0");
  sql("RESET SESSION AUTHORIZATION");
  EXPECT_EQ(value("SELECT count(*) FROM vak.versions WHERE version_id IN (7001, 7002)"), "1");
  for (const std::string& role : {upper, lower}) sql("DROP ROLE \"" + role + "\"");
}

}  // namespace
