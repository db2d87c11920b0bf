// The rows a state sees, as one SELECT over the base, adds and deletes
// tables.
#include "versioned_rows_text.h"

#include "mv_query_parts.h"

namespace dbdata::mv {

void versioned_rows_select(const VersionedRowsParts& p, Text* out) {
  // A deletes row names a version by (row id, state that added it); the
  // anti-joins run once per part, not once per row.
  out->join("SELECT ").join(p.base_columns).join(" FROM ").join(p.log_from);
  out->add({" ", p.table, " b "});
  out->add({"WHERE NOT EXISTS (SELECT 1 FROM ", p.deletes, " dd "});
  out->add({"WHERE dd.vak_deletes_row_id = b.", p.rowid, " AND dd.vak_state_id = 0 AND "});
  out->add({"dd.deleted_at IN (", p.lineage, ")) ", p.log_base_condition});
  out->add({"UNION ALL "});
  out->join("SELECT").join(p.adds_hint).join(p.adds_columns).join(" FROM ").join(p.log_from);
  out->add({" ", p.adds, " a "});
  out->add({"WHERE NOT EXISTS (SELECT 1 FROM ", p.deletes, " dd "});
  out->add({"WHERE dd.deleted_at IN (", p.lineage, ") AND "});
  out->add({"dd.vak_deletes_row_id = a.", p.rowid, " AND dd.vak_state_id = a.vak_state_id) AND "});
  out->add({"a.vak_state_id IN (", p.lineage, ") ", p.log_adds_condition});
}

}  // namespace dbdata::mv
