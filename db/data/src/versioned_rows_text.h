// The one text of the rows a state sees in a multiversion table: the base
// rows that no deletes row of the lineage hides, and the versions added in
// a state of the lineage that no deletes row of the lineage hides, each
// with the state that added it (0 for a base row).
//
// Two forms use it. The standard view reads the lineage through the
// table's getters (session values set before each read; making the view
// and copying its grants commit). The versioned edits and the state-row
// copy write the lineage into the text (an id list or a sub-select) and
// run it inline, so nothing is made and nothing commits. Not exported.
#pragma once

#include <string>

namespace dbdata::mv {

struct Text;

struct VersionedRowsParts {
  std::string table;    // the base table, owner.table
  std::string adds;     // owner.a<id>
  std::string deletes;  // owner.d<id>
  std::string rowid;    // the row-id column, a plain name
  std::string lineage;  // SQL after IN: the lineage's state ids
  // The select lists over alias b (the base table) and a (the adds table),
  // each ending in the row's state (0 for b), as the caller writes them.
  std::string base_columns;
  std::string adds_columns;
  std::string adds_hint = " ";  // written after the adds part's SELECT
  // A log file's ids as a FROM item ("(SELECT ...) LF,") and its join
  // conditions for each part; all empty without a log file.
  std::string log_from;
  std::string log_base_condition;
  std::string log_adds_condition;
};

// "SELECT ... UNION ALL SELECT ...", without parentheses.
void versioned_rows_select(const VersionedRowsParts& parts, Text* out);

}  // namespace dbdata::mv
