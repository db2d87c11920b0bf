// The state lineages table and its rebuild from the state tree.
//
// (lineage_name, lineage_id) says that state lineage_id lies on lineage
// lineage_name. A rebuild names each lineage after its leaf state and lists
// the leaf and every ancestor down to the base state; the base lineage 0
// holds the single row (0, 0). Each state's lineage_name is then the
// smallest name among the lineages that contain it.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/records.h"

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/instance_counts.h"
#include "dbcore/names.h"
#include "dbcore/sqlstate.h"
#include "dbcore/sqlstates.h"
#include "dbcore/state_rows.h"
#include "dbcore/system_tables.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "system_table_rules.h"

using namespace dbcore::systab;

namespace {

struct TreeEntry {
  int32_t state_id = 0;
  std::size_t parent = 0;  // index of the parent's entry; 0 (the base state) by default
  int32_t children = 0;
};

// Every (state_id, parent_state_id) in state-id order, through the tree
// reader. 0, or the reader's code.
int read_state_tree(db_connection* connection, std::vector<std::pair<int32_t, int32_t>>* out) {
  int32_t id = 0, parent = 0;
  int r = db_lineages_read_state_tree(connection, DB_STEP_FIRST, &id, &parent);
  while (r == 0) {
    out->emplace_back(id, parent);
    r = db_lineages_read_state_tree(connection, DB_STEP_NEXT, &id, &parent);
  }
  return r == vak::VK_FINISHED ? 0 : r;
}

// The index of the entry before j holding id, or npos.
std::size_t find_before(const std::vector<TreeEntry>& entries, std::size_t j, int32_t id) {
  for (std::size_t k = j; k-- > 0;)
    if (entries[k].state_id == id) return k;
  return static_cast<std::size_t>(-1);
}

// The tree from the lineages the older layouts stored: each state's parent
// is the nearest of its stored ancestors that is an earlier state; without
// one, the parent the states table names when that is an earlier state,
// else the base state. 0, or the reader's code.
int tree_from_stored_lineages(db_connection* connection, int old_table,
                              const std::vector<std::pair<int32_t, int32_t>>& tree,
                              std::vector<TreeEntry>* entries) {
  entries->clear();
  STATE state{};
  int r = db_lineages_read_states(connection, DB_STEP_FIRST, "1 = 1 ORDER BY state_id", old_table, &state);
  std::vector<int32_t> ancestors;
  while (r == 0) {
    TreeEntry e;
    e.state_id = state.state_id;
    entries->push_back(e);
    const std::size_t j = entries->size() - 1;
    std::size_t parent = static_cast<std::size_t>(-1);
    if (state.state_id != 0 &&
        db_decode_state_lineage(state.lineage, state.lineage_length, &ancestors) == 0) {
      for (std::size_t a = ancestors.size(); a-- > 0 && parent == static_cast<std::size_t>(-1);)
        parent = find_before(*entries, j, ancestors[a]);
    }
    if (state.state_id != 0 && parent == static_cast<std::size_t>(-1)) {
      for (const auto& [id, p] : tree)
        if (id == state.state_id) {
          parent = find_before(*entries, j, p);
          break;
        }
    }
    if (parent == static_cast<std::size_t>(-1)) parent = 0;
    if (j != 0) {
      (*entries)[j].parent = parent;
      ++(*entries)[parent].children;
    }
    r = db_lineages_read_states(connection, DB_STEP_NEXT, nullptr, old_table, &state);
  }
  return r == vak::VK_FINISHED ? 0 : r;
}

// The rows of the lineages, in insertion order: (0, 0) first when there is
// more than one row, then each leaf's lineage from the lowest leaf up, each
// from the base state to the leaf.
std::vector<std::pair<int32_t, int32_t>> lineage_rows(const std::vector<TreeEntry>& entries) {
  std::size_t total = 0;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    if (entries[j].children != 0) continue;
    ++total;
    for (std::size_t k = j; k != 0; k = entries[k].parent) ++total;
  }
  if (total != 1) ++total;
  std::vector<std::pair<int32_t, int32_t>> rows(total, {0, 0});
  std::size_t at = total;
  for (std::size_t j = entries.size(); j-- > 0;) {
    if (entries[j].children != 0) continue;
    const int32_t leaf = entries[j].state_id;
    rows[--at] = {leaf, leaf};
    for (std::size_t k = j; k != 0;) {
      k = entries[k].parent;
      rows[--at] = {leaf, entries[k].state_id};
    }
  }
  return rows;
}

// Moves the older table and the names its key and index hold aside, or back.
int move_old_table(db_connection* connection, bool aside) {
  const char* from = aside ? "" : "_old";
  const char* to = aside ? "_old" : "";
  for (const char* index : {"lineage_pks", "lineage_id_idx"}) {
    const std::string name = std::string(index) + from;
    if (relation_exists(connection, name.c_str()))
      run_repair(connection, "ALTER INDEX vak." + name + " RENAME TO " + index + to);
  }
  return run_repair(connection,
                    std::string("ALTER TABLE vak.state_lineages") + from + " RENAME TO state_lineages" + to);
}

// Undoes a rebuild that failed before its rows were complete.
void abandon(db_connection* connection, bool moved) {
  run_repair(connection, "DROP TABLE vak.state_lineages");
  if (moved) move_old_table(connection, false);
}

int insert_rows(db_connection* connection, const std::vector<std::pair<int32_t, int32_t>>& rows) {
  db_cli cli;
  db_cli_init(connection, &cli);
  int32_t name = 0, id = 0;
  int r =
      db_cli_prepare(&cli, "INSERT INTO vak.state_lineages (lineage_name,         lineage_id) VALUES (?,?)");
  if (r == 0) r = db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &name, 0, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &id, 0, nullptr);
  for (std::size_t i = 0; r == 0 && i < rows.size(); ++i) {
    name = rows[i].first;
    id = rows[i].second;
    r = db_cli_execute_stmt(&cli, 1);
    if (r == 0) r = db_commit_work(connection);
  }
  if (r != 0) {
    db_cli_error_to_instance(connection, &cli);
    r = vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  return r;
}

bool constraint_exists(db_connection* connection, const char* name) {
  int32_t n = 0;
  bool none = false;
  return query_int(
             connection,
             "SELECT count(*) FROM pg_catalog.pg_constraint WHERE conrelid = 'vak.states'::regclass AND "
             "conname = " +
                 db_sql_literal(name),
             &n, &none, false) == 0 &&
         n > 0;
}

}  // namespace

int DB_instance_lineages_table_exists(db_connection* connection) {
  DB_instance_clear_xerr(connection);
  const std::string name = qualified(db_state_lineages_name, connection);
  db_cli cli;
  db_cli_init(connection, &cli);
  int32_t count = 0, highest = 0;
  SQLLEN highest_indicator = 0;
  const std::string sql =
      "SELECT count(*),max(lineage_name) FROM  " + name + " WHERE  lineage_name = 0 AND lineage_id = 0";
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &count, sizeof count, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &highest, sizeof highest, &highest_indicator);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  if (r == vak::VK_FINISHED) {
    count = 0;
    r = 0;
  }
  if (r != 0) {
    const std::string tested = db_tested_state(cli.sqlstate);
    if (tested == sqlstate::kOdbcTableNotFound)
      r = vak::VK_TABLE_NOEXIST;
    else if (tested == sqlstate::kOdbcColumnNotFound)
      r = vak::VK_ATTR_NOEXIST;
    else {
      db_cli_error_to_instance(connection, &cli);
      r = vak::VK_DBMS_ERROR;
    }
    db_cli_free(&cli);
    return r;
  }
  db_cli_free(&cli);
  if (count == 0) {
    // Only when the base state exists; the failure is kept for the caller.
    r = run_repair(connection, "INSERT INTO " + name + " SELECT state_id,state_id FROM   " +
                                   qualified(db_states_name, connection) + " WHERE  state_id = 0");
    if (r != 0) {
      db_xerr_default_dbms_error(connection);
      return r;
    }
  }
  r = run_repair(connection, "CREATE INDEX lineage_id_idx on " + name + "(lineage_id)");
  return r == vak::VK_INDEX_EXISTS ? 0 : r;
}

int DB_instance_lineages_table_create(db_connection* connection, const vorede_system_params* storage,
                                      int old_table, int states_just_created) {
  int32_t state_count = 0;
  if (const int r = DB_instance_get_state_count(connection, &state_count); r != 0 && r != DB_NO_DATA)
    return r;

  std::vector<std::pair<int32_t, int32_t>> rows;
  if (state_count > 0 && !states_just_created) {
    std::vector<std::pair<int32_t, int32_t>> tree;
    if (const int r = read_state_tree(connection, &tree); r != 0) return r;
    std::vector<TreeEntry> entries(tree.size());
    for (std::size_t j = 0; j < tree.size(); ++j) {
      entries[j].state_id = tree[j].first;
      if (tree[j].first == 0) continue;
      const std::size_t k = find_before(entries, j, tree[j].second);
      if (k == static_cast<std::size_t>(-1)) {
        VKS_message(vak::MsgLevel::kError,
                    "State Id %d's parent state ID %d not found, fallingback to old lineage information to "
                    "create STATE_LINEAGES.\n",
                    tree[j].first, tree[j].second);
        if (const int r = tree_from_stored_lineages(connection, old_table, tree, &entries); r != 0) return r;
        break;
      }
      entries[j].parent = k;
      ++entries[k].children;
    }
    rows = lineage_rows(entries);
  }

  const bool moved = old_table != 0;
  if (moved) {
    run_repair(connection, "DROP TRIGGER IF EXISTS vak_lineage_delete ON vak.state_lineages");
    if (const int r = move_old_table(connection, true); r != 0) return r;
  }
  int r = run_repair(connection,
                     with_storage("CREATE TABLE vak.state_lineages   (lineage_name    INTEGER NOT NULL,"
                                  "   lineage_id      INTEGER NOT NULL,   CONSTRAINT lineage_pks "
                                  "PRIMARY KEY (lineage_name,lineage_id) ) ",
                                  storage, VOREDE_STATE_LINEAGES_TABLE));
  if (r != 0) {
    if (moved) abandon(connection, moved);
    return r;
  }
  if (r = grant_select(connection, qualified(db_state_lineages_name, connection)); r != 0) {
    abandon(connection, moved);
    return r;
  }
  if (state_count == 0 && !states_just_created) {
    VKS_message(vak::MsgLevel::kError, "No states found in %s.STATES table.\n", "vak");
    return 0;
  }
  if (!states_just_created) {
    if (r = insert_rows(connection, rows); r != 0) {
      abandon(connection, moved);
      return r;
    }
    DB_instance_states_table_exists(connection);  // drops older lineage columns, sets up the generator
  } else if (r = DB_instance_lineages_table_exists(connection); r != 0) {
    return r;
  }
  r = run_repair(connection, "CREATE INDEX lineage_id_idx on vak.state_lineages(lineage_id)");
  if (r == vak::VK_INDEX_EXISTS) r = 0;
  if (!states_just_created) r = db_states_lineage_name_upgrade(connection, storage);
  if (r == 0) {
    const int s = run_repair(connection, "ANALYZE vak.state_lineages", false);
    if (s != 0)
      VKS_message(vak::MsgLevel::kWarning,
                  "Error %d when attempting to analyze state_lineages table, continuing.\n", s);
  }
  if (moved) {
    const int d = run_repair(connection, "DROP TABLE vak.state_lineages_old");
    if (d != 0)
      VKS_message(vak::MsgLevel::kWarning,
                  "Error %d when attempting to drop STATE_LINEAGES_OLD, continuing.\n", d);
  }
  return r;
}

int db_states_lineage_name_upgrade(db_connection* connection, const vorede_system_params*) {
  std::string state;
  const std::string states = qualified(db_states_name, connection);
  int r = prepare_probe(connection, "SELECT lineage_name FROM " + states, &state);
  if (r != 0 && state != sqlstate::kOdbcColumnNotFound) return r;
  if (r != 0) {
    r = run_repair(connection, "ALTER TABLE " + states + " ADD COLUMN lineage_name INTEGER");
  } else {
    int nullable = 1;
    if (r = db_column_is_nullable(connection, nullptr, "vak", "states", "lineage_name", &nullable); r != 0)
      return r;
    // An intermediate layout carried lineage_name beside a lineage_length
    // that must accept nulls; without that column there is nothing to relax.
    if (nullable == SQL_NO_NULLS &&
        prepare_probe(connection, "SELECT lineage_length FROM " + states, nullptr) == 0)
      r = run_repair(connection, "ALTER TABLE " + states + " ALTER COLUMN lineage_length DROP NOT NULL");
  }
  if (r != 0) return r;
  r = run_repair(
      connection,
      "UPDATE " + states +
          " SET    lineage_name = (SELECT MIN (l.lineage_name)  FROM   vak.state_lineages l  WHERE  "
          "states.state_id = l.lineage_id)",
      false);
  if (r != 0) return r;
  if (r = run_repair(connection, "ALTER TABLE " + states + " ALTER COLUMN lineage_name SET NOT NULL"); r != 0)
    return r;
  if (constraint_exists(connection, "states_uk")) return 0;
  return run_repair(
      connection,
      "ALTER TABLE " + states +
          " ADD CONSTRAINT states_uk UNIQUE (parent_state_id,lineage_name) DEFERRABLE INITIALLY IMMEDIATE");
}
