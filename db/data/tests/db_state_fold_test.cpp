// States folded and rows copied between states on a real server: compress
// into the base table, trim into the high state, merge into another state,
// removal, the row copy and restore with their edge cases, and a model
// test of random state trees with random edits, whose every state must read
// as an in-memory model of the edits says.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_versioned_fixture.h"
#include "dbcatalog/state_fold.h"
#include "dbcore/transaction.h"
#include "dbdata/state_copy.h"
#include "dbdata/versioned_edit.h"
#include "svrsys/status.h"

namespace {

using dbdata_test::VersionedTable;

class StateFold : public VersionedTable {
 protected:
  void rename(int32_t row, int32_t in_state, const std::string& lineage, const std::string& name) {
    const COLUMN_DEF cols[] = {column("name", VK_STRING, 20)};
    ASSERT_EQ(DB_stream_set_row_state_init(stream_, &reg_, 1, cols, row), 0);
    int16_t flags[] = {2};
    void* values[] = {const_cast<char*>(name.c_str())};
    ASSERT_EQ(DB_stream_execute_update_state(stream_, &reg_, &state(in_state, lineage), flags, values, 0), 0)
        << DB_stream_get_xerr(stream_).message;
  }
  void remove(std::vector<int32_t> ids, int32_t in_state, const std::string& lineage) {
    ASSERT_EQ(DB_stream_delete_state_by_ids(stream_, &reg_, ids.data(), static_cast<int32_t>(ids.size()),
                                            &state(in_state, lineage)),
              0);
  }
  void insert(int32_t row, int32_t in_state, const std::string& name) {
    sql("INSERT INTO vak.a5 (objectid, name, area, vak_state_id) VALUES (" + std::to_string(row) + ", '" +
        name + "', 0, " + std::to_string(in_state) + ")");
  }
  std::string tables() { return adds() + " | " + deletes(); }
  // The view of the lineage begins with the text.
  void begins(const std::string& lineage, const std::string& prefix) {
    const std::string v = view(lineage);
    EXPECT_EQ(v.substr(0, prefix.size()), prefix) << v;
  }
};

TEST_F(StateFold, CompressFoldsTheLineageIntoTheBaseTable) {
  base_rows(1, 6);
  // 0 -> 3 -> 5, and 7 under 5.
  rename(1, 3, "0,3", "one in 3");
  remove({2}, 3, "0,3");  // a base row deleted, not replaced
  insert(9, 3, "nine");
  rename(1, 5, "0,3,5", "one in 5");  // changed twice in the lineage
  rename(3, 5, "0,3,5", "three in 5");
  remove({4}, 5, "0,3,5");
  rename(9, 5, "0,3,5", "nine in 5");
  rename(5, 7, "0,3,5,7", "five in 7");
  remove({3}, 7, "0,3,5,7");
  const std::string high = view("0,3,5"), child = view("0,3,5,7");
  EXPECT_EQ(high, "1:one in 5 3:three in 5 5:n5 6:n6 9:nine in 5");

  ASSERT_EQ(DB_registered_table_make_state_base(c_, &reg_, 5, 0, "0,3,5", "3"), 0);
  EXPECT_EQ(view("0"), high);
  EXPECT_EQ(view("0,3,5,7"), child);
  EXPECT_EQ(view("0,7"), child);
  EXPECT_EQ(tables(), "5:7 | 0,3,7 0,5,7");

  // Nothing left to fold: the base table stays as it is.
  ASSERT_EQ(DB_registered_table_make_state_base(c_, &reg_, 8, 0, "0,8", ""), 0);
  EXPECT_EQ(view("0"), high);
}

TEST_F(StateFold, TrimFoldsAStretchIntoItsHighStateOrNothingAtAll) {
  base_rows(1, 6);
  // 0 -> 2 -> 3 -> 4, and 6 under 4; 3 is trimmed into 4.
  rename(1, 2, "0,2", "one in 2");
  rename(1, 3, "0,2,3", "one in 3");
  rename(2, 3, "0,2,3", "two in 3");
  remove({3}, 3, "0,2,3");
  insert(8, 3, "eight");
  rename(2, 4, "0,2,3,4", "two in 4");
  rename(1, 6, "0,2,3,4,6", "one in 6");
  remove({8}, 6, "0,2,3,4,6");
  const std::string two = view("0,2"), four = view("0,2,3,4"), six = view("0,2,3,4,6");

  // A failing statement undoes every one before it.
  const std::string before = tables();
  EXPECT_EQ(DB_registered_table_trim_states(c_, &reg_, 4, 3, "3,4", "3,,"), vak::VK_DBMS_ERROR);
  EXPECT_EQ(tables(), before);

  ASSERT_EQ(DB_registered_table_trim_states(c_, &reg_, 4, 3, "3,4", "3"), 0);
  EXPECT_EQ(view("0,2"), two);
  EXPECT_EQ(view("0,2,4"), four);
  EXPECT_EQ(view("0,2,4,6"), six);
  EXPECT_EQ(
      one("SELECT count(*) FROM vak.a5 WHERE vak_state_id = 3") + one("SELECT count(*) FROM vak.d5 WHERE "
                                                                      "vak_state_id = 3 OR deleted_at = 3"),
      "00");
}

TEST_F(StateFold, MergeCarriesAChildsChangesIntoItsParentAndRemovalClearsTheChild) {
  base_rows(1, 6);
  // 0 -> 3 -> 5: 3 changed rows 1 and 2, 5 changes 2 again, deletes 1, 4 and 8, adds 9.
  rename(1, 3, "0,3", "one in 3");
  rename(2, 3, "0,3", "two in 3");
  insert(8, 3, "eight");
  rename(2, 5, "0,3,5", "two in 5");
  remove({1, 4, 8}, 5, "0,3,5");
  insert(9, 5, "nine");
  rename(6, 5, "0,3,5", "six in 5");
  const std::string child = view("0,3,5");
  ASSERT_EQ(DB_registered_table_copy_changes(c_, &reg_, 3, "5", "0,3"), 0);
  EXPECT_EQ(view("0,3"), child);
  ASSERT_EQ(DB_registered_table_remove_state(c_, &reg_, 5), 0);
  ASSERT_EQ(DB_registered_table_remove_state_list(c_, &reg_, "5,12"), 0);
  EXPECT_EQ(view("0,3"), child);
  EXPECT_EQ(one("SELECT count(*) FROM vak.a5 WHERE vak_state_id = 5") +
                one("SELECT count(*) FROM vak.d5 WHERE vak_state_id = 5 OR deleted_at = 5"),
            "00");
}

TEST_F(StateFold, RowsCopiedBetweenStatesAndRestored) {
  base_rows(1, 200);
  // Source 3 and target 4, both on 0.
  rename(1, 3, "0,3", "one in 3");  // source changed, target never touched
  rename(2, 3, "0,3", "two in 3");  // both changed
  rename(2, 4, "0,4", "two in 4");
  remove({3}, 3, "0,3");  // the source does not see it
  rename(3, 4, "0,4", "three in 4");
  insert(900, 3, "new in 3");  // the target does not see it
  const int32_t ids[] = {1, 2, 3, 900};
  ASSERT_EQ(DB_registered_table_copy_state_rows(c_, &reg_, 3, "0,3", 0, 4, "0,4", 0, ids, 4), 0);
  begins("0,4", "1:one in 3 2:two in 3 3:three in 4 4:n4 5:n5");
  EXPECT_EQ(
      one("SELECT string_agg(vak_state_id || ',' || vak_deletes_row_id, ' ' ORDER BY vak_deletes_row_id) "
          "FROM vak.d5 WHERE deleted_at = 4"),
      "0,1 0,2 0,3");
  EXPECT_EQ(
      one("SELECT string_agg(objectid::text, ' ' ORDER BY objectid) FROM vak.a5 WHERE vak_state_id = 4"),
      "1 2 3 900");

  // Restored: the row the target got is gone, the others read as the base.
  const int32_t back[] = {900, 1, 2};
  ASSERT_EQ(DB_registered_table_restore_rows(c_, &reg_, 4, back, 3), 0);
  begins("0,4", "1:n1 2:n2 3:three in 4 4:n4 5:n5");
  EXPECT_EQ(view("0,4").find("900:"), std::string::npos);

  // Many ids at once, inside a user transaction: nothing is seen before the commit.
  std::vector<int32_t> many;
  for (int32_t i = 1; i <= 200; ++i) many.push_back(i);
  sql("UPDATE vak.a5 SET name = 'x' WHERE vak_state_id = 3");
  ASSERT_EQ(DB_trans_user_start(c_), 0);
  ASSERT_EQ(DB_registered_table_copy_state_rows(c_, &reg_, 4, "0,4", 0, 3, "0,3", 0, many.data(), 200), 0);
  EXPECT_EQ(one("SELECT string_agg(objectid || ':' || name, ' ' ORDER BY objectid) FROM vak.a5 WHERE "
                "vak_state_id = "
                "3"),
            "1:x 2:x 900:x");
  ASSERT_EQ(DB_trans_user_commit(c_), 0);
  begins("0,3", "1:n1 2:n2 3:three in 4 4:n4 5:n5");
  EXPECT_EQ(view("0,3").substr(view("0,3").size() - 14), "200:n200 900:x");
}

// ---- The model ------------------------------------------------------------------

using Rows = std::map<int32_t, std::string>;

std::string text(const Rows& rows) {
  std::string out;
  for (const auto& [id, name] : rows) out += (out.empty() ? "" : " ") + std::to_string(id) + ":" + name;
  return out;
}

TEST_F(StateFold, RandomStateTreesReadAsTheModelOfTheirEdits) {
  base_rows(1, 30);
  for (const unsigned seed : {7u, 1234u}) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // State ids of this round start high enough not to meet the last round's.
    const int32_t first = seed == 7u ? 1 : 100;
    std::map<int32_t, Rows> model;
    std::map<int32_t, std::string> lineage;
    std::vector<int32_t> states{0};
    Rows base;
    for (int32_t i = 1; i <= 30; ++i) base[i] = "n" + std::to_string(i);
    model[0] = base;
    lineage[0] = "0";
    int32_t next_row = seed == 7u ? 1000 : 2000;
    for (int32_t s = first; s < first + 10; ++s) {
      const int32_t parent = states[static_cast<size_t>(pick(static_cast<int>(states.size())))];
      model[s] = model[parent];
      lineage[s] = lineage[parent] + "," + std::to_string(s);
      Rows& m = model[s];
      const std::string L = lineage[s];
      auto any_id = [&]() {
        // A visible row most of the time, sometimes one the state does not see.
        if (!m.empty() && pick(5) != 0) {
          auto it = m.begin();
          std::advance(it, pick(static_cast<int>(m.size())));
          return it->first;
        }
        return 1 + pick(40);
      };
      for (int k = 0; k < 9; ++k) {
        const std::string name =
            std::string(1, 's').append(std::to_string(s)).append("k").append(std::to_string(k));
        switch (pick(7)) {
          case 0: {  // one row by id
            const int32_t id = any_id();
            if (m.count(id) == 0) break;
            rename(id, s, L, name);
            m[id] = name;
            break;
          }
          case 1: {  // rows by a where clause
            const int32_t a = any_id(), b = any_id();
            const COLUMN_DEF cols[] = {column("name", VK_STRING, 20)};
            const std::string where = "objectid IN (" + std::to_string(a) + "," + std::to_string(b) + ")";
            ASSERT_EQ(DB_stream_update_state_init(stream_, &reg_, 1, cols, where.c_str()), 0);
            int16_t flags[] = {2};
            void* values[] = {const_cast<char*>(name.c_str())};
            const bool any = m.count(a) + m.count(b) > 0;
            ASSERT_EQ(DB_stream_execute_update_state(stream_, &reg_, &state(s, L), flags, values, 0),
                      any ? 0 : vak::VK_NO_ROWS_UPDATED);
            for (const int32_t id : {a, b})
              if (m.count(id) != 0) m[id] = name;
            break;
          }
          case 2: {  // rows deleted by id
            const std::vector<int32_t> ids = {any_id(), any_id()};
            const bool any = m.count(ids[0]) + m.count(ids[1]) > 0;
            ASSERT_EQ(DB_stream_delete_state_by_ids(stream_, &reg_, ids.data(), 2, &state(s, L)),
                      any ? 0 : vak::VK_NO_ROWS_DELETED);
            for (const int32_t id : ids) m.erase(id);
            break;
          }
          case 3: {  // a new row
            insert(next_row, s, name);
            m[next_row++] = name;
            break;
          }
          case 4: {  // rows copied from another state
            const int32_t from = states[static_cast<size_t>(pick(static_cast<int>(states.size())))];
            const int32_t ids[] = {any_id(), any_id(), any_id()};
            ASSERT_EQ(DB_registered_table_copy_state_rows(c_, &reg_, from, lineage[from].c_str(), 0, s,
                                                          L.c_str(), 0, ids, 3),
                      0);
            for (const int32_t id : ids) {
              const auto it = model[from].find(id);
              if (it != model[from].end()) m[id] = it->second;
            }
            break;
          }
          case 5: {  // a row restored to the parent's
            const int32_t id = any_id();
            ASSERT_EQ(DB_registered_table_restore_rows(c_, &reg_, s, &id, 1), 0);
            const auto it = model[parent].find(id);
            if (it != model[parent].end())
              m[id] = it->second;
            else
              m.erase(id);
            break;
          }
          default: {  // rows deleted by a where clause
            const int32_t mod = 2 + pick(9), rest = pick(mod);
            const std::string where =
                "objectid % " + std::to_string(mod) + " = " + std::to_string(rest) + " AND objectid < 20";
            bool any = false;
            for (auto it = m.begin(); it != m.end();) {
              if (it->first % mod == rest && it->first < 20) {
                it = m.erase(it);
                any = true;
              } else {
                ++it;
              }
            }
            ASSERT_EQ(DB_stream_delete_state_where(stream_, &reg_, where.c_str(), &state(s, L)),
                      any ? 0 : vak::VK_NO_ROWS_DELETED);
            break;
          }
        }
      }
      states.push_back(s);
    }
    for (const int32_t s : states)
      EXPECT_EQ(view(lineage[s]), text(model[s])) << "seed " << seed << " state " << s;
  }
}

// Several users edit versions of one table against a model of the merge
// rule: each edits an open state of his own (inserts, updates and deletes
// as the library writes them), reconciles (the trunk merged into his
// state, which he edits on), posts (his state merged into the trunk, whose
// head moves on), merges another user's state into his, and a compress
// trims single-child states into their child and folds the stretch every
// state shares into the base table. A merge into a new child M of target T
// takes, for every row the source's branch (the source's lineage outside
// T's) changed, the source's version, or none; M records the rows that T or
// the source held. Every state touched and, at the end, every state still
// used reads as the model says. VAK_MERGE_MODEL_SEEDS and
// VAK_MERGE_MODEL_OPS make the run longer (scripts/merge-model-long-run).
TEST_F(StateFold, UsersMergingAndPostingReadAsTheModelOfTheMergeRule) {
  const auto env = [](const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
  };
  const int seeds = env("VAK_MERGE_MODEL_SEEDS", 1), ops = env("VAK_MERGE_MODEL_OPS", 240);
  constexpr int kUsers = 4;
  int mismatches = 0;
  for (int seed = 1; seed <= seeds; ++seed) {
    sql("TRUNCATE vak.parcels, vak.a5, vak.d5");
    base_rows(1, 20);
    std::mt19937 random(static_cast<unsigned>(seed) * 7919u);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    struct State {
      std::vector<int32_t> lineage;  // 0 first, the state last
      Rows rows;
      std::set<int32_t> changed;  // the rows the state recorded a change of
    };
    std::map<int32_t, State> states;
    for (int32_t i = 1; i <= 20; ++i) states[0].rows[i] = std::string(1, 'n').append(std::to_string(i));
    states[0].lineage = {0};
    int32_t next_state = 1, next_row = 1000, trunk = 0;
    const auto list = [](const std::vector<int32_t>& ids) {
      std::string out;
      for (const int32_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
      return out;
    };
    const auto child = [&](int32_t parent) {
      State c = states[parent];
      c.changed.clear();
      c.lineage.push_back(next_state);
      states[next_state] = c;
      return next_state++;
    };
    const auto check = [&](int32_t s, const std::string& after) {
      const std::string got = view(list(states[s].lineage)), want = text(states[s].rows);
      if (got == want) return;
      if (++mismatches <= 5)
        ADD_FAILURE() << "seed " << seed << ", state " << s << " after " << after << "\n  read  " << got
                      << "\n  model " << want;
    };
    // A merge of source into a new child of target: the new state's id.
    const auto merge = [&](int32_t target, int32_t source) {
      const int32_t m = child(target);
      const std::vector<int32_t>& in_target = states[target].lineage;
      std::vector<int32_t> branch;
      for (const int32_t s : states[source].lineage)
        if (std::find(in_target.begin(), in_target.end(), s) == in_target.end()) branch.push_back(s);
      if (branch.empty()) return m;
      EXPECT_EQ(DB_registered_table_copy_changes(c_, &reg_, m, list(branch).c_str(), list(in_target).c_str()),
                0);
      State& to = states[m];
      const Rows& from = states[source].rows;
      for (const int32_t s : branch)
        for (const int32_t r : states[s].changed) {
          const bool held = to.rows.count(r) != 0 || from.count(r) != 0;
          if (from.count(r) != 0)
            to.rows[r] = from.at(r);
          else
            to.rows.erase(r);
          if (held) to.changed.insert(r);
        }
      return m;
    };
    std::vector<int32_t> open(kUsers);
    for (int32_t& o : open) o = child(trunk);
    // Single-child states no user or the trunk stands on go into their
    // child; then the stretch every state shares goes into the base table.
    const auto compress = [&] {
      std::set<int32_t> used(open.begin(), open.end());
      used.insert(trunk);
      for (bool again = true; again;) {
        again = false;
        for (const auto& [p, ps] : states) {
          if (p == 0 || used.count(p) != 0) continue;
          std::vector<int32_t> children;
          for (const auto& [c, cs] : states)
            if (cs.lineage.size() == ps.lineage.size() + 1 && cs.lineage[ps.lineage.size() - 1] == p)
              children.push_back(c);
          if (children.size() != 1) continue;
          const int32_t c = children[0];
          EXPECT_EQ(DB_registered_table_trim_states(c_, &reg_, c, p, list({p, c}).c_str(),
                                                    std::to_string(p).c_str()),
                    0);
          states[c].changed.insert(ps.changed.begin(), ps.changed.end());
          for (auto& [id, st] : states)
            st.lineage.erase(std::remove(st.lineage.begin(), st.lineage.end(), p), st.lineage.end());
          states.erase(p);
          again = true;
          break;
        }
      }
      // The deepest state on every lineage.
      std::vector<int32_t> shared = states.begin()->second.lineage;
      for (const auto& [id, st] : states) {
        size_t k = 0;
        while (k < shared.size() && k < st.lineage.size() && shared[k] == st.lineage[k]) ++k;
        shared.resize(k);
      }
      if (shared.size() < 2 || used.count(shared.back()) != 0 || states.size() < 3) return;
      const int32_t high = shared.back();
      const std::vector<int32_t> removed(shared.begin() + 1, shared.end() - 1);
      EXPECT_EQ(DB_registered_table_make_state_base(c_, &reg_, high, 0, list(shared).c_str(),
                                                    list(removed).c_str()),
                0);
      states[0].rows = states[high].rows;
      for (const int32_t gone : std::vector<int32_t>(shared.begin() + 1, shared.end())) {
        for (auto& [id, st] : states)
          st.lineage.erase(std::remove(st.lineage.begin(), st.lineage.end(), gone), st.lineage.end());
        states.erase(gone);
      }
    };
    const auto any_row = [&](const Rows& rows) {
      if (rows.empty() || pick(6) == 0) return 1 + pick(30);
      auto it = rows.begin();
      std::advance(it, pick(static_cast<int>(rows.size())));
      return it->first;
    };
    for (int op = 0; op < ops; ++op) {
      const int u = pick(kUsers);
      const int32_t s = open[static_cast<size_t>(u)];
      State& st = states[s];
      const std::string L = list(st.lineage);
      const std::string name =
          std::string(1, 'u').append(std::to_string(u)).append("o").append(std::to_string(op));
      std::string what;
      switch (const int kind = pick(20); kind) {
        case 0:
        case 1:
        case 2:
        case 3: {
          what = "insert";
          insert(next_row, s, name);
          st.rows[next_row] = name;
          st.changed.insert(next_row++);
          break;
        }
        case 4:
        case 5:
        case 6:
        case 7: {
          const int32_t r = any_row(st.rows);
          what = "update of " + std::to_string(r);
          if (st.rows.count(r) == 0) break;
          rename(r, s, L, name);
          st.rows[r] = name;
          st.changed.insert(r);
          break;
        }
        case 8:
        case 9:
        case 10:
        case 11: {
          const int32_t r = any_row(st.rows);
          what = "delete of " + std::to_string(r);
          EXPECT_EQ(DB_stream_delete_state_by_ids(stream_, &reg_, &r, 1, &state(s, L)),
                    st.rows.count(r) != 0 ? 0 : vak::VK_NO_ROWS_DELETED)
              << what;
          if (st.rows.erase(r) != 0) st.changed.insert(r);
          break;
        }
        case 12:
        case 13:
        case 14: {
          what = "reconcile";
          open[static_cast<size_t>(u)] = merge(s, trunk);
          break;
        }
        case 15:
        case 16:
        case 17: {
          what = "post";
          trunk = merge(trunk, s);
          check(trunk, what);
          open[static_cast<size_t>(u)] = child(pick(2) == 0 ? trunk : s);
          break;
        }
        case 18: {
          const int v = (u + 1 + pick(kUsers - 1)) % kUsers;
          what = "merge of user " + std::to_string(v);
          open[static_cast<size_t>(u)] = merge(s, open[static_cast<size_t>(v)]);
          break;
        }
        default:
          what = "compress";
          compress();
          for (const auto& [id, ignored] : states) check(id, what);
          break;
      }
      check(open[static_cast<size_t>(u)], what + " by user " + std::to_string(u));
    }
    check(trunk, "the run");
    for (const int32_t o : open) check(o, "the run");
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
