// Multiversion items on a real server: random state trees with random
// edits, every state pair read through the standard view and the
// difference kinds and compared with an in-memory model of the rules.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/records.h"
#include "db_versioning_fixture.h"
#include "dbcatalog/editable_views.h"
#include "dbcatalog/logfiles.h"
#include "dbcatalog/multiversion.h"
#include "dbcatalog/registry.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbdata/lineage_texts.h"
#include "dbdata/mv_query.h"
#include "dbdata/mv_views.h"
#include "dbdata/states.h"
#include "dbdata/stream.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

using dbdata_test::VersioningDatabase;

// Rows a statement returns, each as "id:name".
std::multiset<std::string> rows_of(db_connection* c, const std::string& sql, int* status) {
  // The status is 0 after a full read, the open call's own code when no cursor could be had, and
  // -51 after a failed statement. An open failure returns an empty set without recording a test
  // failure, so a caller that expects no rows has to look at the status as well.
  std::multiset<std::string> out;
  SQLHSTMT h = nullptr;
  *status = db_open_cursor(c, nullptr, &h);
  if (*status != 0) return out;
  SQLRETURN r = SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  // A failed execution skips the loop and a failed fetch leaves it by the break. Both then reach
  // the check below with a code other than SQL_NO_DATA, which is the normal end of a read.
  while (SQL_SUCCEEDED(r)) {
    r = SQLFetch(h);
    if (!SQL_SUCCEEDED(r)) break;
    // The name buffer is this large because a whole view definition is also read as a second
    // column, in the log file checks further down. A statement passed here must return at least
    // two columns.
    char id[32] = {}, name[16384] = {};
    SQLLEN i1 = 0, i2 = 0;
    SQLGetData(h, 1, SQL_C_CHAR, id, sizeof id, &i1);
    SQLGetData(h, 2, SQL_C_CHAR, name, sizeof name, &i2);
    // A NULL name becomes an empty text, so row 5 with no name reads "5:", the same as a row whose
    // name is empty.
    out.insert(std::string(id) + ":" + (i2 == SQL_NULL_DATA ? "" : name));
  }
  if (r != SQL_NO_DATA) {
    const db_diag d = db_get_diag_rec(c, &h, -51);
    ADD_FAILURE() << sql << "\n" << d.sqlstate << " " << d.message;
    *status = -51;
  }
  db_close_cursor(&h);
  return out;
}

// The model: which version of each row a state sees after its edits.
struct Version {
  // The state that wrote this version; 0 stands for a row of the base table.
  int32_t state;
  std::string name;
};
using Visible = std::map<int32_t, Version>;

// Keeps the model beside the database: new_state() and edit() change the versioning tables and the
// maps below in the same step, so a change to one side needs its match on the other.
class MvQuery : public VersioningDatabase {
 protected:
  // The SQL in edit(), the TRUNCATE of the model test and the alias in describe() spell this id
  // out as a5, d5 and V__5, so a new value here has to be carried into those texts.
  static constexpr int32_t kReg = 5;

  // Commits on success. The assertion returns from this helper alone: a failed statement marks the
  // test as failed, yet the calling test runs on.
  void exec(const std::string& text) {
    ASSERT_EQ(db_execute_ddlsql(c_, text.c_str(), DB_RECORD_ERROR, DB_COMMIT), 0)
        << text << ": " << DB_instance_get_xerr(c_).message;
  }

  // vak.<table> with rows 1..rows named <prefix><id>, multiversion as id.
  void versioned_table(const std::string& table, int32_t id, int rows, const std::string& prefix) {
    exec("CREATE TABLE vak." + table + " (objectid integer NOT NULL, name varchar(40))");
    exec("INSERT INTO vak." + table + " SELECT g, '" + prefix + "' || g FROM generate_series(1, " +
         std::to_string(rows) + ") g");
    REGISTRATION reg;
    db_registration_clear(&reg);
    reg.registration_id = id;
    std::strcpy(reg.database_name, database_.c_str());
    std::strcpy(reg.table_owner, "vak");
    std::snprintf(reg.table_name, sizeof reg.table_name, "%s", table.c_str());
    std::strcpy(reg.rowid_column, "objectid");
    reg.object_flags = VK_REG_ROWID_COLUMN | VK_REG_MULTIVERSION;
    // From here on the table has a companion a<id> for row versions and d<id> for deletions. An a
    // row is the table's columns followed by the writing state; a d row is the state of the
    // version that ends, the row id and the state that ended it.
    ASSERT_EQ(DB_registered_table_multiversion(c_, &reg, 1), 0);
  }

  // vak.parcels with rows 1..20, registered as 5 and multiversion.
  void parcels() {
    versioned_table("parcels", kReg, 20, "base");
    Visible base;
    // Must match the prefix and the row count given to versioned_table() above, since the model is
    // never read back from the server.
    for (int32_t i = 1; i <= 20; ++i) base[i] = {0, "base" + std::to_string(i)};
    visible_[0] = base;
    parent_[0] = 0;
    tip_[0] = -1;  // the base state's children start lineages of their own
    name_of_[0] = 0;
  }

  // A new state under the parent, on the parent's lineage when the parent
  // is that lineage's tip, else on a lineage of its own.
  void new_state(int32_t id, int32_t parent) {
    parent_[id] = parent;
    const int32_t pname = name_of_[parent];
    // Example: state 1 under 0 gets name 1, because tip_[0] is -1. State 2 under 1 finds tip_[1]
    // == 1, keeps name 1 and becomes its tip. State 3, also under 1, now finds the tip at 2 and
    // opens lineage 3.
    int32_t name = id;
    if (tip_[pname] == parent) name = pname;
    name_of_[id] = name;
    tip_[name] = id;
    exec("INSERT INTO vak.states VALUES (" + std::to_string(id) + ", 'vak', LOCALTIMESTAMP(0), NULL, " +
         std::to_string(parent) + ", " + std::to_string(name) + ")");
    std::string values;
    // A continued lineage already lists the ancestors, so one row is added. A new one needs the
    // whole path: state 3 of the example writes (3, 0), (3, 1) and (3, 3).
    if (name == pname) {
      values = "(" + std::to_string(name) + ", " + std::to_string(id) + ")";
    } else {
      // lineage() walks parent_, so the parent must have been stored before this point.
      for (int32_t a : lineage(id))
        values += (values.empty() ? "(" : ", (") + std::to_string(name) + ", " + std::to_string(a) + ")";
    }
    exec("INSERT INTO vak.state_lineages VALUES " + values);
    // This is a copy taken now. Edits made to the parent afterwards would reach the child's view
    // on the server but not its model, so a state has to be edited before children are made under
    // it.
    visible_[id] = visible_[parent];
  }

  std::vector<int32_t> lineage(int32_t id) {
    // The path runs from the base state down to the state itself, both included: {0, 1, 3} for
    // state 3 under 1, and {0} for the base state. model() relies on this order to compare two
    // paths from the front.
    std::vector<int32_t> up{id};
    while (id != 0) up.insert(up.begin(), id = parent_[id]);
    return up;
  }

  // Random edits in state s, written as the versioned edits write them.
  void edit(int32_t s, std::mt19937* rng, int count) {
    Visible& v = visible_[s];
    const std::string st = std::to_string(s);
    for (int k = 0; k < count; ++k) {
      const int what = static_cast<int>((*rng)() % 3);
      // An insert is also the way out when the state sees no rows, since the random pick below
      // takes a remainder by the number of visible rows.
      if (what == 2 || v.empty()) {
        // Ids count up from 1000 and are never given twice, so they stay clear of base rows 1 to
        // 20 and a deleted id does not come back. The model can therefore take a row missing from
        // the common ancestor as an insert.
        const int32_t id = next_id_++;
        const std::string name = std::string("n").append(std::to_string(id)).append("s").append(st);
        exec("INSERT INTO vak.a5 VALUES (" + std::to_string(id) + ", '" + name + "', " + st + ")");
        v[id] = {s, name};
        continue;
      }
      auto it = v.begin();
      std::advance(it, (*rng)() % v.size());
      const int32_t id = it->first;
      const std::string sid = std::to_string(id);
      const Version old = it->second;
      if (what == 0) {  // update
        // State and step are part of the name, so two versions of a row differ in text and a view
        // that picks the wrong one shows up in the comparison.
        const std::string name = "u" + sid + "s" + st + "k" + std::to_string(k);
        // A version this state wrote itself is changed in place. An older one is left for the
        // other states that see it: with row 3 last written in state 1 and edited in state 2, d5
        // gets (1, 3, 2) and a5 a new version for state 2.
        if (old.state == s) {
          exec("UPDATE vak.a5 SET name = '" + name + "' WHERE objectid = " + sid +
               " AND vak_state_id = " + st);
        } else {
          exec("INSERT INTO vak.d5 VALUES (" + std::to_string(old.state) + ", " + sid + ", " + st + ")");
          exec("INSERT INTO vak.a5 VALUES (" + sid + ", '" + name + "', " + st + ")");
        }
        it->second = {s, name};
      } else {  // delete
        // Removing the state's own version needs no new d5 row. If it had replaced an older
        // version, the d5 row written by that update is still there and goes on hiding the older
        // one; if the row was inserted here, nothing of it remains.
        if (old.state == s)
          exec("DELETE FROM vak.a5 WHERE objectid = " + sid + " AND vak_state_id = " + st);
        else
          exec("INSERT INTO vak.d5 VALUES (" + std::to_string(old.state) + ", " + sid + ", " + st + ")");
        v.erase(it);
      }
    }
  }

  // The rows of a kind for the pair, as the rules say.
  std::multiset<std::string> model(int32_t kind, int32_t s, int32_t d) {
    const std::vector<int32_t> ls = lineage(s), ld = lineage(d);
    // Both paths start at the base state, so the last equal position is the closest common
    // ancestor: {0, 1, 2} and {0, 1, 3} give 1. A state paired with its own descendant gives the
    // state itself.
    int32_t c = 0;
    for (std::size_t i = 0; i < ls.size() && i < ld.size() && ls[i] == ld[i]; ++i) c = ls[i];
    const std::vector<int32_t> lc = lineage(c);
    // Cuts the shared front off a path and leaves the states that belong to one side: {2} and {3}
    // in the example, and an empty set for a side that is the common ancestor.
    auto above = [&](const std::vector<int32_t>& l) {
      return std::set<int32_t>(l.begin() + static_cast<long>(lc.size()), l.end());
    };
    const std::set<int32_t> ss = above(ls), sd = above(ld);
    const Visible &vs = visible_[s], &vd = visible_[d], &vc = visible_[c];
    // An update needs a row the common ancestor already saw and a version written on this side.
    // Without the first condition an inserted row would count as an update too.
    auto updated = [&](const Visible& v, const std::set<int32_t>& own, int32_t r) {
      return v.count(r) && own.count(v.at(r).state) && vc.count(r);
    };
    auto deleted = [&](const Visible& v, int32_t r) { return vc.count(r) && !v.count(r); };
    // Comparing the writing state is enough, because a state holds at most one version of a row: a
    // second change in the same state overwrites the first.
    auto unchanged = [&](const Visible& v, int32_t r) {
      return v.count(r) && vc.count(r) && v.at(r).state == vc.at(r).state;
    };
    std::multiset<std::string> out;
    // Walks the read state's rows, so a row deleted there appears in no kind, and the names
    // returned are those the read state sees, even where the other state changed the row.
    for (const auto& [r, ver] : vs) {
      bool in = false;
      switch (kind) {
        case 2:
          in = true;
          break;
        // Kinds 6 to 10 split the rows that the common ancestor also saw by what each side did to
        // them. A row unchanged on both sides falls into none of them, and when both states are
        // the same every difference kind is empty.
        case 6:
          in = unchanged(vs, r) && updated(vd, sd, r);
          break;
        case 7:
          in = unchanged(vs, r) && deleted(vd, r);
          break;
        case 8:
          in = updated(vs, ss, r) && unchanged(vd, r);
          break;
        case 9:
          in = updated(vs, ss, r) && updated(vd, sd, r);
          break;
        case 10:
          in = updated(vs, ss, r) && deleted(vd, r);
          break;
        // The row is visible in the read state but unknown to the common ancestor, so it was
        // inserted on the read side. What the other state did does not matter here.
        case 11:
          in = !vc.count(r);
          break;
        default:
          break;
      }
      if (in) out.insert(std::to_string(r) + ":" + ver.name);
    }
    return out;
  }

  // The pair's MV_QUERY as the worker makes it (kinds 8 to 11 become 14
  // without the read state's sub-lineage, 6, 7, 9, 10 without the other's).
  MV_QUERY describe(int32_t kind, int32_t s, int32_t d, MV_TABLE* table) {
    // The result points at the caller's table entry and owns four lineage texts. The entry must
    // outlive it, and free_texts() has to be called once it is no longer needed.
    MV_QUERY mv{};
    STATE a{}, b{};
    EXPECT_EQ(DB_state_get_by_id(c_, s, 1, &a), 0);
    EXPECT_EQ(DB_state_get_by_id(c_, d, 1, &b), 0);
    mv.kind = kind;
    mv.state_id = s;
    mv.lineage_name = a.lineage_name;
    mv.layer_table = -1;
    EXPECT_EQ(DB_state_lineage_string(c_, &a, nullptr, kReg, &mv.lineage_sql, 0, 0), 0);
    // The standard kind ignores the other state. Its difference texts stay null, which
    // free_texts() can pass to free() without harm.
    if (kind >= 6) {
      mv.diff_state_id = d;
      mv.diff_lineage_name = b.lineage_name;
      EXPECT_EQ(DB_state_lineage_string(c_, &b, nullptr, kReg, &mv.diff_lineage_sql, 0, 1), 0);
      // The starting value matters: a call that finds no sub-lineage leaves this variable alone.
      // When the read state is an ancestor of the other, it is itself the common state and keeps
      // this value; otherwise the first call stores the ancestor.
      int32_t common = s;
      EXPECT_EQ(DB_state_sublineage_string(c_, &a, &b, nullptr, kReg, &common, &mv.sublineage_sql, 0), 0);
      EXPECT_EQ(DB_state_sublineage_string(c_, &b, &a, nullptr, kReg, &common, &mv.diff_sublineage_sql, 1),
                0);
      mv.lineage_id = common;
      // No sub-lineage means the read state has no states of its own above the common one, so it
      // can have neither updated nor inserted a row. Kinds 8 to 11 then have no rows to give.
      if (mv.sublineage_sql == nullptr && kind >= 8) mv.kind = MV_KIND_EMPTY;
      // These four kinds need an update or a deletion on the other side. Kinds 8 and 11 are left
      // out because they can have rows even when the other state is the common ancestor.
      if (mv.diff_sublineage_sql == nullptr && (kind == 6 || kind == 7 || kind == 9 || kind == 10))
        mv.kind = MV_KIND_EMPTY;
    }
    std::free(a.lineage);
    std::free(b.lineage);
    *table = MV_TABLE{};
    std::strcpy(table->table_name, "vak.parcels");
    table->registration_id = kReg;
    std::strcpy(table->rowid_column, "objectid");
    std::strcpy(table->alias, "V__5");
    // Static, because the table entry keeps pointers to these arrays after the function has
    // returned.
    static char objectid[] = "objectid", name[] = "name";
    static char* columns[] = {objectid, name};
    table->columns = columns;
    table->column_count = 2;
    mv.tables = table;
    mv.table_count = 1;
    return mv;
  }

  // Frees the lineage texts only: the table entry lives in the caller and the column names are
  // static.
  void free_texts(MV_QUERY* mv) {
    for (char* t : {mv->lineage_sql, mv->diff_lineage_sql, mv->sublineage_sql, mv->diff_sublineage_sql})
      std::free(t);
  }

  std::map<int32_t, Visible> visible_;
  // parent_ and name_of_ are keyed by state, tip_ by lineage name. new_state() needs the entries
  // of the parent to exist, which is why tests that skip parcels() fill in those of state 0 by
  // hand.
  std::map<int32_t, int32_t> parent_, tip_, name_of_;
  int32_t next_id_ = 1000;
};

// Each tree gives eight states with the base state, so 64 ordered pairs and seven kinds make 448
// reads. Pairs of a state with itself and of ancestor with descendant are among them and lead to
// the empty kind.
TEST_F(MvQuery, EveryKindOfEveryStatePairMatchesTheModel) {
  parcels();
  const int trees =
      std::getenv("VAK_MV_MODEL_TREES") != nullptr ? std::atoi(std::getenv("VAK_MV_MODEL_TREES")) : 4;
  // Runs on across the trees, because the states of earlier trees stay in vak.states and their ids
  // cannot be used again.
  int32_t next_state = 1;
  for (int tree = 0; tree < trees; ++tree) {
    SCOPED_TRACE("tree " + std::to_string(tree));
    // The seed depends on the tree number alone (17 for the first tree, 7936 for the second), so a
    // failing tree comes out the same in the next run.
    std::mt19937 rng(static_cast<unsigned>(tree * 7919 + 17));
    // Drops the edits of the previous tree. The base rows need no reset, as state 0 is never
    // edited, in the table or in the model.
    exec("TRUNCATE vak.a5, vak.d5");
    // Seven states: each under the base state or an earlier state of the tree.
    std::vector<int32_t> states{0};
    for (int i = 0; i < 7; ++i) {
      const int32_t id = next_state++;
      // The edits follow at once and the id joins the list only afterwards, so a later child
      // copies the finished model of its parent.
      new_state(id, states[rng() % states.size()]);
      edit(id, &rng, 4);
      states.push_back(id);
    }
    for (int32_t s : states)
      for (int32_t d : states)
        for (int32_t kind : {2, 6, 7, 8, 9, 10, 11}) {
          MV_TABLE table;
          MV_QUERY mv = describe(kind, s, d, &table);
          // With a null pointer and a size of 0 the call allocates the text itself, and it is
          // freed below.
          char* item = nullptr;
          ASSERT_EQ(db_mv_table_sql(c_, &mv, "vak.parcels", "vak", 0, 0, &item, 1), 0)
              << DB_instance_get_xerr(c_).message;
          int status = 0;
          const auto got = rows_of(c_, std::string("SELECT objectid, name FROM ") + item, &status);
          // Not an assertion that returns, so that the dump below still runs and the texts are
          // freed before the test stops at the first mismatch.
          EXPECT_EQ(got, model(kind, s, d))
              << "kind " << kind << " (as " << mv.kind << ") read " << s << " other " << d << "\n"
              << item;
          if (HasFailure()) {  // the tree and the edits, to replay the case
            int st = 0;
            for (const auto& row :
                 rows_of(c_, "SELECT state_id, parent_state_id||'/'||lineage_name FROM vak.states", &st))
              std::cerr << "state " << row << "\n";
            for (const auto& row : rows_of(c_, "SELECT objectid, name||'@'||vak_state_id FROM vak.a5", &st))
              std::cerr << "A " << row << "\n";
            for (const auto& row :
                 rows_of(c_, "SELECT vak_deletes_row_id, vak_state_id||'@'||deleted_at FROM vak.d5", &st))
              std::cerr << "D " << row << "\n";
          }
          std::free(item);
          free_texts(&mv);
          ASSERT_EQ(db_commit_work(c_), 0);
          if (HasFailure()) return;
        }
  }
}

// A standard read of state s over the given entries, with the lineage text
// made for the last table only (as the worker makes it).
struct StandardRead {
  // mv points into tables and owns its lineage text, so a copy of this object would share both;
  // the tests build one and use it in place.
  MV_QUERY mv{};
  std::vector<MV_TABLE> tables;
  StandardRead(db_connection* c, int32_t state, const std::vector<std::pair<std::string, int32_t>>& entries) {
    STATE st{};
    EXPECT_EQ(DB_state_get_by_id(c, state, 1, &st), 0);
    mv.kind = MV_KIND_STANDARD;
    mv.state_id = state;
    mv.lineage_name = st.lineage_name;
    mv.layer_table = -1;
    // Takes the registration id of the last entry, so the list must not be empty.
    EXPECT_EQ(DB_state_lineage_string(c, &st, nullptr, entries.back().second, &mv.lineage_sql, 0, 0), 0);
    std::free(st.lineage);
    for (const auto& [name, id] : entries) {
      MV_TABLE t{};
      std::snprintf(t.table_name, sizeof t.table_name, "%s", name.c_str());
      t.registration_id = id;
      std::strcpy(t.rowid_column, "objectid");
      std::snprintf(t.alias, sizeof t.alias, "V__%d", id);
      tables.push_back(t);
    }
    // Taken after the last push_back, since a growing vector moves its elements and would leave an
    // earlier pointer dangling.
    mv.tables = tables.data();
    mv.table_count = static_cast<int32_t>(tables.size());
  }
  ~StandardRead() { std::free(mv.lineage_sql); }
  std::string item(db_connection* c, int32_t index, int* status) {
    // Stays null when the call gives no text, which the caller then sees as an empty string
    // together with the status.
    char* text = nullptr;
    *status = db_mv_table_sql(c, &mv, tables[index].table_name, "vak", index, 0, &text, 1);
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
  }
};

// Two multiversion tables in one stream query, each through its own view
// and its own session values; a view first made in that query serves a
// later query of its table alone in another state.
TEST_F(MvQuery, StreamReadsEachTableThroughItsOwnView) {
  versioned_table("parcels", 5, 3, "p");
  versioned_table("roads", 6, 3, "r");
  // visible_ is not filled here. The model plays no part in this test, which states its expected
  // rows directly.
  parent_[0] = 0;
  tip_[0] = -1;
  name_of_[0] = 0;
  new_state(1, 0);
  new_state(2, 0);
  // State 1: parcels 2 rewritten, 3 deleted; roads 1 rewritten. State 2:
  // parcels 1 deleted.
  exec("INSERT INTO vak.d5 VALUES (0, 2, 1), (0, 3, 1), (0, 1, 2)");
  exec("INSERT INTO vak.a5 VALUES (2, 'p2b', 1)");
  exec("INSERT INTO vak.d6 VALUES (0, 1, 1)");
  exec("INSERT INTO vak.a6 VALUES (1, 'r1b', 1)");

  auto run = [&](const std::vector<std::string>& columns, const std::vector<std::string>& names,
                 const std::string& where, StandardRead* read) {
    db_stream* s = nullptr;
    db_stream_settings settings;
    std::snprintf(settings.name, sizeof settings.name, "1_1");
    const int32_t spec[10] = {4096, 65536, 10, 100, 60000, 20000, 60000, 0, 10, 65536};
    std::memcpy(settings.spec, spec, sizeof spec);
    EXPECT_EQ(DB_stream_init(&s, c_, "vak", settings), 0);
    // The query record takes writable char pointers, hence these copies. The pointers are
    // collected once the vectors are complete, and the vectors must neither grow nor go away while
    // the stream is in use.
    std::vector<std::string> col_texts = columns, table_texts = names;
    std::vector<char*> cols, tabs;
    for (std::string& t : col_texts) cols.push_back(t.data());
    for (std::string& t : table_texts) tabs.push_back(t.data());
    std::string w = where;
    VK_QUERYINFO info;
    VKS_initialize_queryinfo(&info);
    info.num_columns = static_cast<int32_t>(cols.size());
    info.columns = cols.data();
    info.construct.num_tables = static_cast<int32_t>(tabs.size());
    info.construct.tables = tabs.data();
    info.construct.where_clause = w.data();
    std::multiset<std::string> rows;
    const int r = DB_stream_init_query_layer(s, &info, &read->mv, nullptr, nullptr);
    EXPECT_EQ(r, 0) << DB_stream_get_xerr(s).message;
    if (r == 0) {
      int16_t n = 0;
      COLUMN_DEF* defs = nullptr;
      EXPECT_EQ(DB_stream_describe_sql(s, nullptr, &n, &defs, nullptr), 0);
      // The name columns are varchar(40), so 41 bytes hold the longest value and its terminator.
      // With a single column the second buffer stays empty and is left out of the row text.
      char a[41] = {}, b[41] = {};
      void* values[2] = {a, b};
      EXPECT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
      int16_t ind[2];
      int32_t row_id = 0;
      // Any nonzero code ends the loop, an error as much as the end of the rows. A read cut short
      // is noticed by the comparison of the rows returned.
      while (DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id) == 0)
        rows.insert(std::string(a) + (cols.size() > 1 ? std::string("|") + b : std::string()));
    }
    DB_stream_release(s);
    EXPECT_EQ(db_commit_work(c_), 0);
    return rows;
  };

  StandardRead both(c_, 1, {{"vak.parcels", 5}, {"vak.roads", 6}});
  // In state 1 parcels shows ids 1 and 2 and roads shows 1 to 3, so the join drops id 3. A swap of
  // the two tables' session values would change these names.
  EXPECT_EQ(run({"parcels.name", "roads.name"}, {"vak.parcels", "vak.roads"},
                "parcels.objectid = roads.objectid", &both),
            (std::multiset<std::string>{"p1|r1b", "p2b|r2"}));
  StandardRead base(c_, 0, {{"vak.parcels", 5}, {"vak.roads", 6}});
  EXPECT_EQ(run({"parcels.name", "roads.name"}, {"vak.parcels", "vak.roads"},
                "parcels.objectid = roads.objectid", &base),
            (std::multiset<std::string>{"p1|r1", "p2|r2", "p3|r3"}));
  // The parcels view was made in the two-table query; alone in state 2 it
  // reads parcels' own values.
  StandardRead alone(c_, 2, {{"vak.parcels", 5}});
  EXPECT_EQ(run({"name"}, {"vak.parcels"}, "", &alone), (std::multiset<std::string>{"p2", "p3"}));
  // An alias of the client's names the view.
  StandardRead aliased(c_, 1, {{"vak.parcels", 5}});
  EXPECT_EQ(run({"p.name"}, {"vak.parcels p"}, "p.objectid < 3", &aliased),
            (std::multiset<std::string>{"p1", "p2b"}));
}

// The items of one table: view reuse, the setter on every path, the empty
// kind, a log file's join, a table with a state column of its own, the
// bounded buffer.
TEST_F(MvQuery, ItemsReuseViewsAndAlwaysSetTheSession) {
  versioned_table("parcels", 5, 3, "p");
  parent_[0] = 0;
  tip_[0] = -1;
  name_of_[0] = 0;
  new_state(1, 0);
  // State 2 is the tip's child and continues lineage 1. The lineage name and text that the read
  // below holds for state 1 therefore still fit when its state id alone is set to 2.
  new_state(2, 1);
  exec("INSERT INTO vak.d5 VALUES (0, 2, 1)");
  exec("INSERT INTO vak.a5 VALUES (2, 'p2b', 1)");
  auto views = [&] {
    int st = 0;
    // The constant is there because rows_of() reads two columns; one view comes back as "1:x".
    return rows_of(c_,
                   "SELECT count(*), 'x' FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
                   "c.relkind = 'v' AND n.nspname = 'vak' AND c.relname LIKE 'vak_std%'",
                   &st);
  };
  StandardRead read(c_, 1, {{"vak.parcels", 5}});
  int status = 0;
  const std::string first = read.item(c_, 0, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first, "vak.vak_std_view_5 V__5");
  EXPECT_EQ(views(), (std::multiset<std::string>{"1:x"}));
  // Again, in another state: the same item, no second view, the new state set.
  read.mv.state_id = 2;
  EXPECT_EQ(read.item(c_, 0, &status), first);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(views(), (std::multiset<std::string>{"1:x"}));
  int st = 0;
  // The item text is the same for both states, so the getter is what proves that the setter ran
  // although the view already existed.
  EXPECT_EQ(rows_of(c_, "SELECT vak.vak_stateid_get5(), 'x'", &st), (std::multiset<std::string>{"2:x"}));
  // create = 0 makes nothing but gives the same item.
  read.mv.logfile = nullptr;
  char* text = nullptr;
  EXPECT_EQ(db_mv_table_sql(c_, &read.mv, "vak.parcels", "vak", 0, 0, &text, 0), 0);
  EXPECT_STREQ(text, first.c_str());
  std::free(text);
  // The length has to leave room for the terminator as well as the text.
  EXPECT_EQ(
      db_mv_table_sql_length(c_, &read.mv, "vak.parcels", "vak", 0) >= static_cast<int32_t>(first.size()) + 1,
      true);
  // The caller's bounded buffer: what fits stays, -250.
  char small[10];
  // A nonzero size makes the call write into the caller's buffer. With 10 bytes, 8 characters
  // remain: "vak.vak_" out of "vak.vak_std_view_5 V__5".
  char* p = small;
  EXPECT_EQ(db_mv_table_sql(c_, &read.mv, "vak.parcels", "vak", 0, sizeof small, &p, 1),
            vak::VK_SQL_TOO_LONG);
  EXPECT_STREQ(small, "vak.vak_");  // a buffer of n bytes holds n - 2 characters
  char big[200];
  p = big;
  // The largest 32-bit size must not upset the length arithmetic. It says nothing about the real
  // buffer, which has to be large enough by itself.
  EXPECT_EQ(db_mv_table_sql(c_, &read.mv, "vak.parcels", "vak", 0, 2147483647, &p, 1), 0);
  EXPECT_EQ(std::string(big), first);

  // The empty kind: the table's columns, no row, the session values set.
  read.mv.kind = MV_KIND_EMPTY;
  read.mv.state_id = 7;
  const std::string empty = read.item(c_, 0, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rows_of(c_, "SELECT objectid, name FROM " + empty, &st), std::multiset<std::string>{});
  EXPECT_EQ(rows_of(c_, "SELECT vak.vak_stateid_get5(), 'x'", &st), (std::multiset<std::string>{"7:x"}));
  read.mv.kind = 3;  // no such kind
  EXPECT_EQ(read.item(c_, 0, &status), "");
  EXPECT_EQ(status, vak::VK_INVALID_PARAM_VALUE);

  // A log file: its row ids joined as LF in both parts of the view.
  ASSERT_EQ(DB_log_system_tables_create(c_), 0);
  // Data id 8 belongs to another list. Row 1 is visible in state 1, so it would turn up in the
  // result if the join did not filter by data id.
  exec("INSERT INTO vak.vak_vak_logfile_data VALUES (9, 2), (9, 3), (8, 1)");
  LOGFILE* log = static_cast<LOGFILE*>(std::calloc(1, sizeof(LOGFILE)));
  std::strcpy(log->name, "vak.mylog");
  log->data_id = 9;
  read.mv.kind = MV_KIND_STANDARD;
  read.mv.state_id = 1;
  read.mv.logfile = log;
  const std::string logged = read.item(c_, 0, &status);
  EXPECT_EQ(status, 0);
  // The log file has a view of its own, so the plain view made earlier is not replaced.
  EXPECT_EQ(logged, "vak.vak_std_log_view_5 V__5");
  EXPECT_EQ(rows_of(c_, "SELECT objectid, name FROM " + logged, &st),
            (std::multiset<std::string>{"2:p2b", "3:p3"}));
  const auto definition = rows_of(c_, "SELECT 1, pg_get_viewdef('vak.vak_std_log_view_5')", &st);
  ASSERT_EQ(definition.size(), 1u);
  const std::string def = *definition.begin();
  // Counts the places where the server prints a subquery with the alias lf. The step past each
  // match is needed, or find() would return the same position forever.
  std::size_t joins = 0, at = 0;
  while ((at = def.find(") lf", at)) != std::string::npos) ++joins, ++at;
  // One join for the base rows and one for the added versions. With just one, rows outside the log
  // file would come through the other part.
  EXPECT_EQ(joins, 2u) << def;
  EXPECT_NE(def.find("lf.vak_row_id = b.objectid"), std::string::npos) << def;
  EXPECT_NE(def.find("lf.vak_row_id = a.objectid"), std::string::npos) << def;
  std::free(log);
  read.mv.logfile = nullptr;
  EXPECT_EQ(db_commit_work(c_), 0);

  // Switching the table out of multiversion storage takes its views along.
  REGISTRATION reg;
  db_registration_clear(&reg);
  reg.registration_id = 5;
  std::strcpy(reg.table_owner, "vak");
  std::strcpy(reg.table_name, "parcels");
  std::strcpy(reg.rowid_column, "objectid");
  ASSERT_EQ(DB_registered_table_multiversion(c_, &reg, 0), 0);
  EXPECT_EQ(value("SELECT count(*) FROM pg_class WHERE relname IN ('a5', 'vak_std_view_5', "
                  "'vak_std_log_view_5')"),
            "0");
}

// A table with a VAK_STATE_ID column of its own keeps it, once, 0 for base
// rows.
TEST_F(MvQuery, OwnStateColumnIsKeptOnce) {
  exec("CREATE TABLE vak.marked (objectid integer NOT NULL, vak_state_id integer, name varchar(20))");
  exec("INSERT INTO vak.marked VALUES (1, 77, 'm1'), (2, 78, 'm2')");
  exec("CREATE TABLE vak.a7 (objectid integer NOT NULL, vak_state_id integer NOT NULL, name varchar(20))");
  exec(
      "CREATE TABLE vak.d7 (vak_state_id integer NOT NULL, vak_deletes_row_id integer NOT NULL, deleted_at "
      "integer NOT NULL)");
  // This table does not go through versioned_table(): a7 and d7 are made by hand above, and the
  // session routines for id 7 have to be created before a view can be built on them.
  ASSERT_EQ(db_registration_state_routines(c_, 7, 1), 0);
  parent_[0] = 0;
  tip_[0] = -1;
  name_of_[0] = 0;
  new_state(1, 0);
  exec("INSERT INTO vak.d7 VALUES (0, 2, 1)");
  // In a7 the state is the second column, not the last as in the tables of the other tests, so the
  // values follow that order.
  exec("INSERT INTO vak.a7 VALUES (2, 1, 'm2b')");
  StandardRead read(c_, 1, {{"vak.marked", 7}});
  int status = 0;
  const std::string item = read.item(c_, 0, &status);
  ASSERT_EQ(status, 0) << DB_instance_get_xerr(c_).message;
  int st = 0;
  EXPECT_EQ(rows_of(c_,
                    "SELECT count(*), string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
                    "information_schema.columns WHERE table_name = 'vak_std_view_7'",
                    &st),
            (std::multiset<std::string>{"3:objectid,vak_state_id,name"}));
  // The stored 77 and 78 must not come through. Row 1 is a base row and reports 0; row 2 is
  // replaced by the version that state 1 wrote.
  EXPECT_EQ(rows_of(c_, "SELECT objectid, name || '@' || vak_state_id FROM " + item, &st),
            (std::multiset<std::string>{"1:m1@0", "2:m2b@1"}));
  EXPECT_EQ(db_commit_work(c_), 0);
}

// Views for another user's table are that user's own and lend no grants;
// a view of the owner takes the SELECT grants of that owner's table only.
class MvQueryUsers : public MvQuery {
 protected:
  void TearDown() override {
    // The second connection is closed before the fixture's own teardown, and the role is dropped
    // last, because PostgreSQL refuses to drop a role that still owns objects.
    if (other_ != nullptr) DB_instance_close(other_);
    other_ = nullptr;
    MvQuery::TearDown();
    if (!ann_.empty()) superuser("")->exec("DROP ROLE IF EXISTS " + ann_);
  }
  db_connection* other_ = nullptr;
  std::string ann_;
};

TEST_F(MvQueryUsers, OtherUsersViewsAndGrantCopy) {
  // Roles belong to the whole server and not to one database, so the process id keeps test runs at
  // the same time from clashing.
  ann_ = "ann_" + std::to_string(getpid());
  sql("CREATE ROLE " + ann_ + " LOGIN PASSWORD 'Ann-pw-1'");
  sql("CREATE SCHEMA " + ann_ + " AUTHORIZATION " + ann_);
  versioned_table("parcels", 5, 3, "p");
  parent_[0] = 0;
  tip_[0] = -1;
  name_of_[0] = 0;
  new_state(1, 0);
  exec("INSERT INTO vak.d5 VALUES (0, 3, 1)");
  exec("GRANT SELECT ON vak.parcels TO " + ann_ + " WITH GRANT OPTION");
  // A view reads its tables with the rights of the view's owner. The other user's own view
  // therefore needs her to have SELECT on a5 and d5 as well as on the table.
  exec("GRANT SELECT ON vak.parcels, vak.a5, vak.d5 TO PUBLIC");
  // The other owner's table of the same name, with a grant of its own.
  sql("CREATE TABLE " + ann_ + ".parcels (objectid integer)");
  sql("ALTER TABLE " + ann_ + ".parcels OWNER TO " + ann_);
  sql("GRANT SELECT ON " + ann_ + ".parcels TO pg_monitor");

  StandardRead mine(c_, 1, {{"vak.parcels", 5}});
  int status = 0;
  EXPECT_EQ(mine.item(c_, 0, &status), "vak.vak_std_view_5 V__5");
  ASSERT_EQ(status, 0) << DB_instance_get_xerr(c_).message;
  // value() reads over another connection, so the new view has to be committed before its grants
  // can be looked up.
  EXPECT_EQ(db_commit_work(c_), 0);
  // ann with her grant option; not pg_monitor, whom only ann's table has.
  EXPECT_EQ(
      value("SELECT array_to_string(array(SELECT a.grantee::regrole::text || ':' || a.is_grantable FROM "
            "pg_class c, aclexplode(c.relacl) a WHERE c.oid = 'vak.vak_std_view_5'::regclass AND "
            "a.grantee <> c.relowner AND a.grantee <> 0 ORDER BY 1), ',')"),
      ann_ + ":true");
  // PUBLIC has grantee 0, which the list above filters out, so its grant is checked separately.
  EXPECT_EQ(value("SELECT has_table_privilege('public', 'vak.vak_std_view_5', 'SELECT')"), "1");

  db_instance_settings settings;
  ASSERT_EQ(DB_instance_open("", ann_.c_str(), "Ann-pw-1", &settings, 0, &other_), 0);
  StandardRead theirs(other_, 1, {{"vak.parcels", 5}});
  const std::string item = theirs.item(other_, 0, &status);
  ASSERT_EQ(status, 0) << DB_instance_get_xerr(other_).message;
  // The name carries the user and the view lies in her schema, so it cannot collide with the
  // owner's view of the same table.
  EXPECT_EQ(item, "" + ann_ + ".vak_std_view_5_" + ann_ + " V__5");
  int st = 0;
  EXPECT_EQ(rows_of(other_, "SELECT objectid, name FROM " + item, &st),
            (std::multiset<std::string>{"1:p1", "2:p2"}));
  EXPECT_EQ(db_commit_work(other_), 0);
  // PostgreSQL keeps a null access list as long as nothing has been granted, so "none" shows that
  // no grant was copied.
  EXPECT_EQ(value("SELECT coalesce(relacl::text, 'none') FROM pg_class WHERE oid = '" + ann_ +
                  ".vak_std_view_5_" + ann_ + "'::regclass"),
            "none");
}

// Inserts, updates and deletes through the editable view reach the
// connection's current state, and read back alike through the view and
// the standard view of that state.
TEST_F(MvQuery, EditableViewWritesInTheCurrentState) {
  versioned_table("parcels", 5, 3, "p");
  parent_[0] = 0;
  tip_[0] = -1;
  name_of_[0] = 0;
  new_state(1, 0);
  exec(
      "INSERT INTO vak.versions (name, owner, version_id, status, state_id, creation_time) VALUES ('work', "
      "'vak', 2, 1, 1, LOCALTIMESTAMP(0))");
  int st = 0;
  // Makes state 1 the state that the editable view reads and writes on this connection. The
  // setting belongs to the session, so the edits below have to run on c_.
  EXPECT_EQ(rows_of(c_, "SELECT o_status, 'x' FROM vak.set_current_version('work')", &st),
            (std::multiset<std::string>{"0:x"}));
  REGISTRATION reg;
  db_registration_clear(&reg);
  reg.registration_id = 5;
  std::strcpy(reg.table_owner, "vak");
  std::strcpy(reg.table_name, "parcels");
  std::strcpy(reg.rowid_column, "objectid");
  std::strcpy(reg.mv_view_name, "parcels_mv");
  char objectid[] = "objectid", name[] = "name", state[] = "VAK_STATE_ID";
  char* columns[] = {objectid, name, state};
  ASSERT_EQ(DB_imv_view_create(c_, &reg, columns, 3), 0) << DB_instance_get_xerr(c_).message;

  // No id is given; the view assigns one, and the update further down finds the row by it.
  exec("INSERT INTO vak.parcels_mv (objectid, name) VALUES (NULL, 'new')");
  exec("UPDATE vak.parcels_mv SET name = 'p1b' WHERE objectid = 1");
  exec("UPDATE vak.parcels_mv SET name = 'p1c' WHERE objectid = 1");  // its own version, in place
  exec("DELETE FROM vak.parcels_mv WHERE objectid = 2");
  // The new row's id is the top of the view's range, counted down.
  exec("UPDATE vak.parcels_mv SET name = 'newer' WHERE objectid = 2147483647");
  const std::multiset<std::string> expected{"1:p1c", "3:p3", "2147483647:newer"};
  EXPECT_EQ(rows_of(c_, "SELECT objectid, name FROM vak.parcels_mv", &st), expected);
  StandardRead in_state(c_, 1, {{"vak.parcels", 5}});
  int status = 0;
  EXPECT_EQ(rows_of(c_, "SELECT objectid, name FROM " + in_state.item(c_, 0, &status), &st), expected);
  // The same rows read in the base state must still have their first names, which shows that the
  // edits left vak.parcels itself alone.
  StandardRead base(c_, 0, {{"vak.parcels", 5}});
  EXPECT_EQ(rows_of(c_, "SELECT objectid, name FROM " + base.item(c_, 0, &status), &st),
            (std::multiset<std::string>{"1:p1", "2:p2", "3:p3"}));
  // Two updates of row 1 leave one version, as the second overwrote the first, and the same goes
  // for the inserted row. The deleted row 2 has no version here.
  EXPECT_EQ(rows_of(c_,
                    "SELECT count(*), string_agg(objectid || '@' || vak_state_id, ',' ORDER BY objectid) "
                    "FROM vak.a5",
                    &st),
            (std::multiset<std::string>{"2:1@1,2147483647@1"}));
  // Several edits of the table in one state are recorded once.
  EXPECT_EQ(rows_of(c_, "SELECT state_id, registration_id::text FROM vak.mvtables_modified", &st),
            (std::multiset<std::string>{"1:5"}));
  // The row id of a versioned row stays; a state the user may not write
  // (another owner's) refuses the edit.
  EXPECT_NE(db_execute_ddlsql(c_, "UPDATE vak.parcels_mv SET objectid = 9 WHERE objectid = 3", 0, DB_COMMIT),
            0);
  // This state comes off the base state and not off state 1, so the view shows the base rows again
  // as soon as the new version is current.
  new_state(2, 0);
  exec("UPDATE vak.states SET owner = 'bob' WHERE state_id = 2");
  exec(
      "INSERT INTO vak.versions (name, owner, version_id, status, state_id, creation_time) VALUES ('bobs', "
      "'vak', 3, 1, 2, LOCALTIMESTAMP(0))");
  EXPECT_EQ(rows_of(c_, "SELECT o_status, 'x' FROM vak.set_current_version('bobs')", &st),
            (std::multiset<std::string>{"0:x"}));
  EXPECT_EQ(rows_of(c_, "SELECT objectid, name FROM vak.parcels_mv", &st),
            (std::multiset<std::string>{"1:p1", "2:p2", "3:p3"}));
  EXPECT_NE(db_execute_ddlsql(c_, "DELETE FROM vak.parcels_mv WHERE objectid = 3", 0, DB_COMMIT), 0);
  EXPECT_EQ(db_rollback_work(c_), 0);
  // The refused delete must not leave its deletion row behind.
  EXPECT_EQ(rows_of(c_, "SELECT count(*), 'x' FROM vak.d5 WHERE deleted_at = 2", &st),
            (std::multiset<std::string>{"0:x"}));
  // A trigger kind that does not exist gives no text.
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(db_imv_trigger_sql(c_, &reg, nullptr, columns, 3, 3, 0, &text), 0);
  EXPECT_EQ(text, nullptr);
  char buffer[16] = "x";
  // With a buffer of the caller's, the pointer stays and the buffer is emptied instead of the
  // pointer being set to null.
  text = buffer;
  EXPECT_EQ(db_imv_trigger_sql(c_, &reg, nullptr, columns, 3, 3, sizeof buffer, &text), 0);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
