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
#include "dbcatalog/multiversion.h"
#include "dbcatalog/registry.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbdata/lineage_texts.h"
#include "dbdata/mv_query.h"
#include "dbdata/mv_views.h"
#include "dbdata/states.h"
#include "svrsys/status.h"

namespace {

using dbdata_test::VersioningDatabase;

// Rows a statement returns, each as "id:name".
std::multiset<std::string> rows_of(db_connection* c, const std::string& sql, int* status) {
  std::multiset<std::string> out;
  SQLHSTMT h = nullptr;
  *status = db_open_cursor(c, nullptr, &h);
  if (*status != 0) return out;
  SQLRETURN r = SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  while (SQL_SUCCEEDED(r)) {
    r = SQLFetch(h);
    if (!SQL_SUCCEEDED(r)) break;
    char id[32] = {}, name[16384] = {};
    SQLLEN i1 = 0, i2 = 0;
    SQLGetData(h, 1, SQL_C_CHAR, id, sizeof id, &i1);
    SQLGetData(h, 2, SQL_C_CHAR, name, sizeof name, &i2);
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
  int32_t state;
  std::string name;
};
using Visible = std::map<int32_t, Version>;

class MvQuery : public VersioningDatabase {
 protected:
  static constexpr int32_t kReg = 5;

  void exec(const std::string& text) {
    ASSERT_EQ(db_execute_ddlsql(c_, text.c_str(), DB_RECORD_ERROR, DB_COMMIT), 0)
        << text << ": " << DB_instance_get_xerr(c_).message;
  }

  // vak.parcels with rows 1..20, registered as 5 and multiversion.
  void parcels() {
    exec("CREATE TABLE vak.parcels (objectid integer NOT NULL, name varchar(40))");
    exec("INSERT INTO vak.parcels SELECT g, 'base' || g FROM generate_series(1, 20) g");
    db_registration_clear(&reg_);
    reg_.registration_id = kReg;
    std::strcpy(reg_.database_name, database_.c_str());
    std::strcpy(reg_.table_owner, "vak");
    std::strcpy(reg_.table_name, "parcels");
    std::strcpy(reg_.rowid_column, "objectid");
    reg_.object_flags = VK_REG_ROWID_COLUMN | VK_REG_MULTIVERSION;
    ASSERT_EQ(DB_registered_table_multiversion(c_, &reg_, 1), 0);
    Visible base;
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
    int32_t name = id;
    if (tip_[pname] == parent) name = pname;
    name_of_[id] = name;
    tip_[name] = id;
    exec("INSERT INTO vak.states VALUES (" + std::to_string(id) + ", 'vak', LOCALTIMESTAMP(0), NULL, " +
         std::to_string(parent) + ", " + std::to_string(name) + ")");
    std::string values;
    if (name == pname) {
      values = "(" + std::to_string(name) + ", " + std::to_string(id) + ")";
    } else {
      for (int32_t a : lineage(id)) values += (values.empty() ? "(" : ", (") + std::to_string(name) + ", " +
                                              std::to_string(a) + ")";
    }
    exec("INSERT INTO vak.state_lineages VALUES " + values);
    visible_[id] = visible_[parent];
  }

  std::vector<int32_t> lineage(int32_t id) {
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
      if (what == 2 || v.empty()) {
        const int32_t id = next_id_++;
        const std::string name = "n" + std::to_string(id) + "s" + st;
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
        const std::string name = "u" + sid + "s" + st + "k" + std::to_string(k);
        if (old.state == s) {
          exec("UPDATE vak.a5 SET name = '" + name + "' WHERE objectid = " + sid + " AND vak_state_id = " + st);
        } else {
          exec("INSERT INTO vak.d5 VALUES (" + std::to_string(old.state) + ", " + sid + ", " + st + ")");
          exec("INSERT INTO vak.a5 VALUES (" + sid + ", '" + name + "', " + st + ")");
        }
        it->second = {s, name};
      } else {  // delete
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
    int32_t c = 0;
    for (std::size_t i = 0; i < ls.size() && i < ld.size() && ls[i] == ld[i]; ++i) c = ls[i];
    const std::vector<int32_t> lc = lineage(c);
    auto above = [&](const std::vector<int32_t>& l) {
      return std::set<int32_t>(l.begin() + static_cast<long>(lc.size()), l.end());
    };
    const std::set<int32_t> ss = above(ls), sd = above(ld);
    const Visible &vs = visible_[s], &vd = visible_[d], &vc = visible_[c];
    auto updated = [&](const Visible& v, const std::set<int32_t>& own, int32_t r) {
      return v.count(r) && own.count(v.at(r).state) && vc.count(r);
    };
    auto deleted = [&](const Visible& v, int32_t r) { return vc.count(r) && !v.count(r); };
    auto unchanged = [&](const Visible& v, int32_t r) {
      return v.count(r) && vc.count(r) && v.at(r).state == vc.at(r).state;
    };
    std::multiset<std::string> out;
    for (const auto& [r, ver] : vs) {
      bool in = false;
      switch (kind) {
        case 2: in = true; break;
        case 6: in = unchanged(vs, r) && updated(vd, sd, r); break;
        case 7: in = unchanged(vs, r) && deleted(vd, r); break;
        case 8: in = updated(vs, ss, r) && unchanged(vd, r); break;
        case 9: in = updated(vs, ss, r) && updated(vd, sd, r); break;
        case 10: in = updated(vs, ss, r) && deleted(vd, r); break;
        case 11: in = !vc.count(r); break;
        default: break;
      }
      if (in) out.insert(std::to_string(r) + ":" + ver.name);
    }
    return out;
  }

  // The pair's MV_QUERY as the worker makes it (kinds 8 to 11 become 14
  // without the read state's sub-lineage, 6, 7, 9, 10 without the other's).
  MV_QUERY describe(int32_t kind, int32_t s, int32_t d, MV_TABLE* table) {
    MV_QUERY mv{};
    STATE a{}, b{};
    EXPECT_EQ(DB_state_get_by_id(c_, s, 1, &a), 0);
    EXPECT_EQ(DB_state_get_by_id(c_, d, 1, &b), 0);
    mv.kind = kind;
    mv.state_id = s;
    mv.lineage_name = a.lineage_name;
    mv.layer_table = -1;
    EXPECT_EQ(DB_state_lineage_string(c_, &a, nullptr, kReg, &mv.lineage_sql, 0, 0), 0);
    if (kind >= 6) {
      mv.diff_state_id = d;
      mv.diff_lineage_name = b.lineage_name;
      EXPECT_EQ(DB_state_lineage_string(c_, &b, nullptr, kReg, &mv.diff_lineage_sql, 0, 1), 0);
      int32_t common = s;
      EXPECT_EQ(DB_state_sublineage_string(c_, &a, &b, nullptr, kReg, &common, &mv.sublineage_sql, 0), 0);
      EXPECT_EQ(DB_state_sublineage_string(c_, &b, &a, nullptr, kReg, &common, &mv.diff_sublineage_sql, 1), 0);
      mv.lineage_id = common;
      if (mv.sublineage_sql == nullptr && kind >= 8) mv.kind = MV_KIND_EMPTY;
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
    static char objectid[] = "objectid", name[] = "name";
    static char* columns[] = {objectid, name};
    table->columns = columns;
    table->column_count = 2;
    mv.tables = table;
    mv.table_count = 1;
    return mv;
  }

  void free_texts(MV_QUERY* mv) {
    for (char* t : {mv->lineage_sql, mv->diff_lineage_sql, mv->sublineage_sql, mv->diff_sublineage_sql})
      std::free(t);
  }

  REGISTRATION reg_{};
  std::map<int32_t, Visible> visible_;
  std::map<int32_t, int32_t> parent_, tip_, name_of_;
  int32_t next_id_ = 1000;
};

TEST_F(MvQuery, EveryKindOfEveryStatePairMatchesTheModel) {
  parcels();
  const int trees = std::getenv("VAK_MV_MODEL_TREES") != nullptr ? std::atoi(std::getenv("VAK_MV_MODEL_TREES")) : 4;
  int32_t next_state = 1;
  for (int tree = 0; tree < trees; ++tree) {
    SCOPED_TRACE("tree " + std::to_string(tree));
    std::mt19937 rng(static_cast<unsigned>(tree * 7919 + 17));
    exec("TRUNCATE vak.a5, vak.d5");
    // Seven states: each under the base state or an earlier state of the tree.
    std::vector<int32_t> states{0};
    for (int i = 0; i < 7; ++i) {
      const int32_t id = next_state++;
      new_state(id, states[rng() % states.size()]);
      edit(id, &rng, 4);
      states.push_back(id);
    }
    for (int32_t s : states)
      for (int32_t d : states)
        for (int32_t kind : {2, 6, 7, 8, 9, 10, 11}) {
          MV_TABLE table;
          MV_QUERY mv = describe(kind, s, d, &table);
          char* item = nullptr;
          ASSERT_EQ(db_mv_table_sql(c_, &mv, "vak.parcels", "vak", 0, 0, &item, 1), 0)
              << DB_instance_get_xerr(c_).message;
          int status = 0;
          const auto got = rows_of(c_, std::string("SELECT objectid, name FROM ") + item, &status);
          EXPECT_EQ(got, model(kind, s, d)) << "kind " << kind << " (as " << mv.kind << ") read " << s
                                            << " other " << d << "\n"
                                            << item;
          if (HasFailure()) {  // the tree and the edits, to replay the case
            int st = 0;
            for (const auto& row : rows_of(c_, "SELECT state_id, parent_state_id||'/'||lineage_name FROM vak.states", &st)) std::cerr << "state " << row << "\n";
            for (const auto& row : rows_of(c_, "SELECT objectid, name||'@'||vak_state_id FROM vak.a5", &st)) std::cerr << "A " << row << "\n";
            for (const auto& row : rows_of(c_, "SELECT vak_deletes_row_id, vak_state_id||'@'||deleted_at FROM vak.d5", &st)) std::cerr << "D " << row << "\n";
          }
          std::free(item);
          free_texts(&mv);
          ASSERT_EQ(db_commit_work(c_), 0);
          if (HasFailure()) return;
        }
  }
}

}  // namespace
