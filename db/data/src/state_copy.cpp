// Copying rows between states and restoring rows in a state. The versions
// each state sees are read first as (row id, state) pairs; the statements
// then name versions by those pairs (numbers from the database, formatted),
// so what one step writes cannot change what a later step copies.
#include "dbdata/state_copy.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dbcatalog/state_fold.h"
#include "dbcore/cli.h"
#include "svrsys/status.h"
#include "versioned_source.h"

namespace {

// Copies rows as one state sees them into another state, and removes a state's own changes to
// given rows so that they look as they did before it. A copy first reads which version of each row
// the source and the target see, sorts the differences into groups, and builds one statement per
// non-empty group. The statements go to db_execute_dml_unit together and in order: the target's
// own versions are removed first, because its new versions are then written under the same row and
// state. State 0 stands for the table itself, other states for rows of the adds table.
std::string array_of(const std::vector<int32_t>& ids) {
  std::string text(1, '\'');
  text += db_int_array_text(ids.data(), static_cast<int32_t>(ids.size()));
  return text.append("'::int4[]");
}

bool blank(const char* text) { return text == nullptr || text[0] == '\0'; }

// `ids` is the bare text of db_int_array_text, not the quoted literal array_of makes. Rows the
// source does not see do not enter the loop, so the target's view of them stays unchanged.
int copy_rows(db_connection* c, const db_versioned_names& n, int32_t source, const char* source_lineage,
              int32_t target, const char* target_lineage, const std::string& ids) {
  if (source == target) return 0;  // every row already equals itself
  std::vector<std::pair<int32_t, int32_t>> seen_by_source, seen_by_target;
  if (const int r = db_versioned_read_pairs(c, n, source_lineage, "", ids, &seen_by_source); r != 0) return r;
  if (const int r = db_versioned_read_pairs(c, n, target_lineage, "", ids, &seen_by_target); r != 0) return r;
  // Keyed by row id, which relies on a state seeing at most one version of a row.
  std::map<int32_t, int32_t> target_has(seen_by_target.begin(), seen_by_target.end());

  std::vector<int32_t> hide_ids, hide_states, own_ids, base_ids, adds_ids, adds_states;
  for (const auto& [row, state] : seen_by_source) {
    const auto t = target_has.find(row);
    // Take target 9 and a source that sees (5,7). If the target sees (5,7) too, nothing is
    // written. If it sees (5,9), that own version is removed; if it sees (5,3), that version is
    // marked deleted at 9. In both latter cases (5,7) is then copied as (5,9).
    if (t != target_has.end() && t->second == state) continue;  // the same version already
    if (t != target_has.end() && t->second == target) {
      own_ids.push_back(row);
    } else if (t != target_has.end()) {
      hide_ids.push_back(row);
      hide_states.push_back(t->second);
    }
    // This split is independent of the one above: that one clears what the target sees, this one
    // picks the table the source's version is read from.
    if (state == 0) {
      base_ids.push_back(row);
    } else {
      adds_ids.push_back(row);
      adds_states.push_back(state);
    }
  }
  // The list ends in a comma, so the state column or the target id can follow directly, also in
  // the SELECT lists.
  std::string columns;
  for (const std::string& col : n.columns) columns += col + ",";
  const std::string T = std::to_string(target);
  std::vector<std::string> unit;
  if (!own_ids.empty()) {
    const std::string sql = "DELETE FROM " + n.adds + " WHERE vak_state_id = " + T + " AND " + n.rowid +
                            " = ANY (" + array_of(own_ids) + ")";
    unit.push_back(sql);
  }
  if (!hide_ids.empty()) {
    // An inherited version belongs to another state and may be seen by others, so it is not
    // removed but noted as deleted at the target. unnest pairs the two arrays by position, which
    // is why they are filled in step.
    const std::string sql =
        "INSERT INTO " + n.deletes + " (vak_state_id,vak_deletes_row_id,deleted_at) SELECT s, r, " + T +
        " FROM unnest(" + array_of(hide_states) + ", " + array_of(hide_ids) + ") AS k(s, r)";
    unit.push_back(sql);
  }
  if (!base_ids.empty()) {
    const std::string sql = "INSERT INTO " + n.adds + " (" + columns + "vak_state_id) SELECT " + columns + T +
                            " FROM " + n.table + " WHERE " + n.rowid + " = ANY (" + array_of(base_ids) + ")";
    unit.push_back(sql);
  }
  if (!adds_ids.empty()) {
    std::string list;
    // The prefix keeps the table's columns apart from the r and s of the joined pairs.
    for (const std::string& col : n.columns) list += "a." + col + ",";
    // The join uses row id and state together, since the adds table can hold several versions of
    // one row.
    const std::string sql = "INSERT INTO " + n.adds + " (" + columns + "vak_state_id) SELECT " + list + T +
                            " FROM " + n.adds + " a JOIN unnest(" + array_of(adds_ids) + ", " +
                            array_of(adds_states) + ") AS k(r, s) ON a." + n.rowid +
                            " = k.r AND a.vak_state_id = k.s";
    unit.push_back(sql);
  }
  return db_execute_dml_unit(c, unit, "Error when copying rows between states.");
}

}  // namespace

int DB_registered_table_copy_state_rows(db_connection* connection, const REGISTRATION* registration,
                                        int32_t source_state, const char* source_lineage,
                                        int32_t source_lineage_name, int32_t target_state,
                                        const char* target_lineage, int32_t target_lineage_name,
                                        const int32_t* row_ids, int32_t count) {
  if (connection == nullptr || registration == nullptr || blank(source_lineage) || blank(target_lineage) ||
      row_ids == nullptr || count <= 0)
    return vak::VK_INVALID_PARAM_VALUE;
  db_versioned_names n;
  if (const int r = db_versioned_names_of(connection, registration, &n); r != 0) return r;
  // The table's getters read both states at once: the target as the state,
  // the source as the difference state (texts made by the lineage builders
  // read them). Session values only, no commit; the answer does not matter.
  char set[200] = {};
  // With registration 12, target 9, source 7 and lineage names 4 and 3 this gives
  // vak_lineageid_set12 (9, NULL, 7, NULL, NULL, 4, NULL, 3).
  std::snprintf(set, sizeof set, "SELECT vak.vak_lineageid_set%d (%d, NULL, %d, NULL, NULL, %d, NULL, %d)",
                registration->registration_id, target_state, source_state, target_lineage_name,
                source_lineage_name);
  db_execute_ddlsql(connection, set, 0, DB_NO_COMMIT);
  return copy_rows(connection, n, source_state, source_lineage, target_state, target_lineage,
                   db_int_array_text(row_ids, count));
}

int DB_registered_table_restore_rows(db_connection* connection, const REGISTRATION* registration,
                                     int32_t target_state, const int32_t* row_ids, int32_t count) {
  if (connection == nullptr || registration == nullptr || row_ids == nullptr || count <= 0)
    return vak::VK_INVALID_PARAM_VALUE;
  db_versioned_names n;
  if (const int r = db_versioned_names_of(connection, registration, &n); r != 0) return r;
  const std::string ids = array_of(std::vector<int32_t>(row_ids, row_ids + count));
  const std::string T = std::to_string(target_state);
  // The first statement drops versions the state wrote itself, the second the marks by which it
  // hid inherited versions. Both are needed: without the second, an edited row would vanish
  // instead of returning to its inherited form.
  const std::vector<std::string> unit = {
      "DELETE FROM " + n.adds + " WHERE vak_state_id = " + T + " AND " + n.rowid + " = ANY (" + ids + ")",
      "DELETE FROM " + n.deletes + " WHERE deleted_at = " + T + " AND vak_deletes_row_id = ANY (" + ids + ")",
  };
  return db_execute_dml_unit(connection, unit, "Error when removing rows from the adds and deletes tables");
}
