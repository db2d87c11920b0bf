// The difference items between the read state and the difference state:
// kinds 6 to 8 as reused views above the base state (sub-queries in it),
// kinds 9 to 11 and the empty kind 14 as sub-queries.
//
// Each side's sub-lineage (its states above the common ancestor) is the
// empty set when the side has none, so every kind writes whole SQL.
#include <string>

#include "dbcore/names.h"
#include "dbdata/mv_views.h"
#include "mv_query_parts.h"
#include "svrsys/status.h"

namespace dbdata::mv {

namespace {

constexpr const char* kRowId = "VAK_DELETES_ROW_ID";
constexpr const char* kState = "VAK_STATE_ID";
constexpr const char* kAt = "DELETED_AT";

// Kind 6: unchanged by the read state, updated by the difference state.
int nch_update(const Entry& e, bool view, Text* t) {
  const std::string& r = e.rowid;
  if (view) {
    if (const int s = select_list(e, 'b', true, true, t); s != 0) return s;
  } else if (const int s = select_list(e, 'b', false, false, t); s != 0) {
    return s;
  }
  t->join(" FROM ");
  log_join(e, t);
  t->add({e.table_sql, " b WHERE "});
  if (view) {
    t->add({" b.", r, " NOT IN (SELECT ", " ", kRowId, " "});
    t->add({" FROM ", e.deletes, " "});
    t->add({" WHERE ", kState, " = 0 AND "});
    t->add({kAt, " IN (", e.ls, ")) AND "});
    if (e.has_sub) {
      t->add({" b.", r, " NOT IN (SELECT ", " DISTINCT ", kRowId, " "});
      t->add({" FROM ", e.deletes, " dd "});
      t->add({" WHERE dd.", kState, " = 0 AND "});
      t->add({" dd.", kAt, " IN (", e.ss, " )) AND "});
    }
  }
  t->add({" b.", r, " in (select ", "/*+USE_NL(b) */ ", " asec.", r, " FROM ", e.adds, " asec WHERE "});
  t->add({" asec.", kState, " IN (", e.sd, ") AND "});
  t->add({" EXISTS (SELECT ", kRowId, " FROM ", e.deletes, " d "});
  t->add({" WHERE ", kAt, " IN (", e.ld, " ) AND "});
  t->add({" asec.", r, " = d.", kRowId, " AND "});
  t->add({" NOT EXISTS (SELECT ", kRowId});
  t->add({" FROM ", e.deletes, " dd "});
  t->add({" WHERE EXISTS (", e.ld, " AND ", kAt, "=l.lineage_id) AND "});
  t->add({" asec.", r, " = dd.", kRowId, " AND "});
  t->add({" asec.", kState, " = dd.", kState, ") ) ) "});
  log_condition(e, 'b', t);
  if (!view) return 0;
  // The rows whose version at the ancestor is an adds row: visible and not
  // rewritten in the read state, rewritten (still current) in the other.
  t->add({" UNION ALL "});
  t->join("SELECT ");
  if (const int s = select_list(e, 'a', true, true, t); s != 0) return s;
  t->join(" FROM ");
  log_join(e, t);
  t->add({e.adds, " a "});
  t->add({" WHERE EXISTS (", e.ls, " AND a.", kState, "=l.lineage_id) AND "});
  t->add({" NOT EXISTS (SELECT ", kRowId, ",", kState});
  t->add({" FROM ", e.deletes, " dd "});
  t->add({" WHERE EXISTS (", e.ls, " AND ", kAt, "=l.lineage_id) AND "});
  t->add({" a.", r, " = ", kRowId, " AND "});
  t->add({" a.", kState, " = dd.", kState, ") AND "});
  t->add({" a.", kState, " NOT IN (", e.ss, ") AND "});
  t->add({" a.", r, " in (select asec.", r, " FROM ", e.adds, " asec WHERE "});
  t->add({" asec.", kState, " IN(", e.sd, ") AND "});
  t->add({" EXISTS (SELECT ", kRowId, " FROM ", e.deletes, " d "});
  t->add({" WHERE ", kAt, " IN(", e.sd, ") AND "});
  t->add({" asec.", r, " = d.", kRowId, " AND d.", kState, " = a.", kState, " ) AND "});
  t->add({" NOT EXISTS (SELECT ", kRowId, ",", kState});
  t->add({" FROM ", e.deletes, " dd "});
  t->add({" WHERE EXISTS (", e.ld, " AND ", kAt, "=l.lineage_id) AND "});
  t->add({" asec.", r, " = dd.", kRowId, " AND "});
  t->add({" asec.", kState, " = dd.", kState, " ) ) "});
  log_condition(e, 'a', t);
  return 0;
}

// Kind 7: unchanged by the read state, deleted by the difference state.
int nch_delete(const Entry& e, bool view, Text* t) {
  const std::string& r = e.rowid;
  if (view) {
    if (const int s = select_list(e, 'b', true, true, t); s != 0) return s;
  } else {
    char index[96] = {};
    db_rowid_index_name(e.id, nullptr, index);
    t->join(std::string("/*+INDEX (b ") + index + ") */ ");
    if (const int s = select_list(e, 'b', false, false, t); s != 0) return s;
  }
  t->join(" FROM ");
  log_join(e, t);
  t->add({e.table_sql, " b WHERE "});
  if (view) {
    t->add({"b.", r, " NOT IN "});
    t->add({" (SELECT ", kRowId, " "});
    t->add({" FROM ", e.deletes, " "});
    t->add({" WHERE ", kState, " = 0 AND "});
    t->add({kAt, " IN(", e.ls, ")) AND "});
  }
  // Deleted in the other state's own states, no version of it added there
  // at or after the deletion.
  t->add({" b.", r, " IN (SELECT ", kRowId, " FROM ", e.deletes, " dsec "});
  t->add({" WHERE ", kAt, " IN(", e.sd, ") AND "});
  t->add({" NOT EXISTS (SELECT ", r, ", ", kState});
  t->add({" FROM ", e.adds, " asec "});
  t->add({" WHERE EXISTS (", e.sd, " AND ", kState, "=l.lineage_id) AND "});
  t->add({" dsec.", kRowId, " = asec.", r, " AND "});
  t->add({" dsec.", kAt, " <= asec.", kState, " ) ) "});
  log_condition(e, 'b', t);
  if (!view) return 0;
  t->add({" UNION ALL "});
  t->join(" SELECT ");
  if (const int s = select_list(e, 'a', true, true, t); s != 0) return s;
  t->join(" FROM ");
  log_join(e, t);
  t->add({e.adds, " a "});
  t->add({" WHERE a.", kState, " IN(", e.ls, ") AND "});
  t->add({" (a.", r, ",a.", kState, ") NOT IN "});
  t->add({" (SELECT ", kRowId, ",", kState, " "});
  t->add({" FROM ", e.deletes, " "});
  t->add({" WHERE EXISTS ( ", e.ls, " AND ", kAt, "=l.lineage_id)) AND "});
  t->add({" a.", kState, " NOT IN (", e.ss, ") AND "});
  t->add({" a.", r, " IN (SELECT ", kRowId, " FROM ", e.deletes, " dsec "});
  t->add({" WHERE ", kAt, " IN( ", e.sd, " ) AND "});
  t->add({" NOT EXISTS (SELECT ", r, ",", kState});
  t->add({" FROM ", e.adds, " asec "});
  t->add({" WHERE EXISTS (", e.sd, " AND ", kState, "=l.lineage_id) AND "});
  t->add({" dsec.", kRowId, " = asec.", r, " AND "});
  t->add({" dsec.", kAt, " <= asec.", kState, " ) ) "});
  log_condition(e, 'a', t);
  return 0;
}

// The version the read state wrote in its own states, replacing one that
// its lineage saw, still current: the shared opening of kinds 8 to 10.
void read_side_update(const Entry& e, Text* t) {
  const std::string& r = e.rowid;
  t->add({" WHERE a.", kState, " IN (", e.ss, " ) AND "});
  t->add({" EXISTS (SELECT ", kRowId, " FROM ", e.deletes, " d "});
  t->add({" WHERE d.", kAt, " IN (", e.ls, " ) AND "});
  t->add({" a.", r, " = d.", kRowId, " AND "});
  t->add({" NOT EXISTS (SELECT ", kRowId, ",", kState});
  t->add({" FROM ", e.deletes, " dd "});
  t->add({" WHERE EXISTS (", e.ls, " AND ", kAt, "=l.lineage_id) AND "});
  t->add({" a.", r, " = dd.", kRowId, " AND "});
  t->add({" a.", kState, " = dd.", kState, " ) ) "});
}

// Kind 8: updated by the read state, unchanged by the difference state.
int update_nch(const Entry& e, bool view, Text* t) {
  const std::string& r = e.rowid;
  t->join("/*+AVOID_FULL(a) */");
  if (const int s = select_list(e, 'a', view, view, t); s != 0) return s;
  t->join(" FROM ");
  log_join(e, t);
  t->add({e.adds, " a "});
  read_side_update(e, t);
  // Not a new row of the read state: it was in the base table, and the
  // difference state left it alone.
  t->add({" AND "});
  t->join(" EXISTS (");
  t->add({" SELECT bsec.", r, " "});
  t->add({" FROM ", e.table_sql, " bsec "});
  t->add({" WHERE a.", r, " = bsec.", r, " "});
  // The difference state's conditions hold for the base state as well (its
  // lineage deletes nothing and it has no states of its own), so one text
  // serves both: a view made for one is reused for the other.
  t->add({" AND NOT EXISTS (SELECT ", kRowId});
  t->add({" FROM ", e.deletes, " "});
  t->add({" WHERE ", kAt, " IN(", e.ld, ")"});
  t->add({" AND bsec.", r, " = ", kRowId, ")"});
  t->add({" AND bsec.", r, " NOT IN (SELECT ", kRowId});
  t->add({" FROM ", e.deletes, " dd "});
  t->add({" WHERE dd.", kState, " = 0 AND "});
  t->add({" dd.", kAt, " IN (", e.sd, ")) "});
  t->join(") ");
  log_condition(e, 'a', t);
  // Rows whose version in the difference state is an adds row that it did
  // not write itself (none in the base state).
  t->add({" UNION ALL "});
  t->join("SELECT ");
  t->join("/*+AVOID_FULL(a) */");
  if (const int s = select_list(e, 'a', view, view, t); s != 0) return s;
  t->join(" FROM ");
  log_join(e, t);
  t->add({e.adds, " a "});
  read_side_update(e, t);
  t->add({" AND a.", r, " IN ( "});
  t->add({" SELECT ", " asec.", r, " "});
  t->add({" FROM ", e.adds, " asec "});
  t->add({" WHERE asec.", kState, " IN (", e.ld, ") AND "});
  t->add({" NOT EXISTS (SELECT ", kRowId, ",", kState});
  t->add({" FROM ", e.deletes, " dd "});
  t->add({" WHERE EXISTS (", e.ld, " AND ", kAt, "=l.lineage_id) AND "});
  t->add({" asec.", r, "= dd.", kRowId, " AND "});
  t->add({" asec.", kState, "= dd.", kState, " ) "});
  t->add({" AND asec.", kState, " NOT IN (", e.sd, ") "});
  t->add({" AND asec.", r, " NOT IN"});
  t->add({"(SELECT ", kRowId});
  t->add({" FROM ", e.deletes, " dd "});
  t->add({" WHERE dd.", kAt, " IN(", e.sd, ") "});
  t->join(") ");
  t->join(") ");
  log_condition(e, 'a', t);
  return 0;
}

// The difference state's own rewrite of the row, still current there.
void other_side_update(const Entry& e, Text* t) {
  const std::string& r = e.rowid;
  t->add({" a.", r, " IN (SELECT asec.", r, " "});
  t->add({" FROM ", e.adds, " asec "});
  t->add({" WHERE asec.", r, " IN (SELECT ", kRowId, " "});
  t->add({" FROM ", e.deletes, " dsec WHERE "});
  t->add({" dsec.", kAt, " IN (", e.ld, ") ) AND "});
  t->add({" asec.", kState, " IN (", e.sd, ") AND "});
  t->add({" NOT EXISTS (SELECT ", kRowId, ",", kState});
  t->add({" FROM ", e.deletes, " "});
  t->add({" WHERE EXISTS (", e.ld, " AND ", kAt, "=l.lineage_id) AND "});
  t->add({" asec.", r, "=", kRowId, " AND asec.", kState, "=", kState, ") ) "});
}

// Kind 9: updated by both states.
int update_update(const Entry& e, Text* t) {
  t->join("/*+AVOID_FULL(a) */");
  if (const int s = select_list(e, 'a', false, false, t); s != 0) return s;
  t->join(" FROM ");
  log_join(e, t);
  t->add({e.adds, " a "});
  read_side_update(e, t);
  t->add({" AND "});
  other_side_update(e, t);
  log_condition(e, 'a', t);
  return 0;
}

// Kind 10: updated by the read state, deleted by the difference state.
int update_delete(const Entry& e, Text* t) {
  const std::string& r = e.rowid;
  t->join("/*+AVOID_FULL(a) */");
  if (const int s = select_list(e, 'a', false, false, t); s != 0) return s;
  t->join(" FROM ");
  log_join(e, t);
  t->add({e.adds, " a "});
  read_side_update(e, t);
  t->add({" AND "});
  t->add({"a.", r, " IN (SELECT ", " dsec.", kRowId, " "});
  t->add({" FROM ", e.deletes, " dsec"});
  t->add({" WHERE ", kAt, " IN(", e.sd, ") AND "});
  t->add({" NOT EXISTS (SELECT ", r, ",", kState, " "});
  t->add({" FROM ", e.adds, " asec"});
  t->add({" WHERE EXISTS (", e.sd, " AND ", kState, "=l.lineage_id) AND "});
  t->add({" dsec.", kRowId, " = asec.", r, " AND "});
  t->add({" dsec.", kAt, " <= asec.", kState, " )) "});
  log_condition(e, 'a', t);
  return 0;
}

// Kind 11: a row id the read state added in its own states, never deleted
// before that, and that the difference state did not add.
int insert(const Entry& e, Text* t) {
  const std::string& r = e.rowid;
  if (const int s = select_list(e, 'a', false, false, t); s != 0) return s;
  t->join(" FROM ");
  log_join(e, t);
  t->add({e.adds, " a "});
  t->add({" WHERE a.", kState, " IN (", e.ls, ") AND "});
  t->add({" NOT EXISTS (SELECT ", kRowId, ",", kState, " "});
  t->add({" FROM ", e.deletes, " dd "});
  t->add({" WHERE EXISTS (", e.ls, " AND ", kAt, "=l.lineage_id) AND "});
  t->add({"a.", r, "= dd.", kRowId, " AND "});
  t->add({"a.", kState, "= dd.", kState, ") AND "});
  t->add({"a.", r, " NOT IN "});
  t->add({" (SELECT ", r, " "});
  t->add({" FROM ", e.adds, " "});
  t->add({" WHERE ", kState, " IN(", e.sd, ")) AND "});
  t->add({" a.", r, " IN (SELECT ", " asec.", r});
  t->add({" FROM ", e.adds, " asec "});
  t->add({" WHERE asec.", kState, " IN (", e.ss, ") AND "});
  t->add({" NOT EXISTS "});
  t->add({" (SELECT ", kRowId, ",", kAt});
  t->add({" FROM ", e.deletes, " dsec "});
  t->add({" WHERE EXISTS (", e.ls, " AND ", kAt, "=l.lineage_id) AND "});
  t->add({"asec.", r, " = dsec.", kRowId, " AND "});
  t->add({"asec.", kState, " >= dsec.", kAt, ")) "});
  log_condition(e, 'a', t);
  return 0;
}

// Kind 14: the table's columns and no row.
int empty(const Entry& e, Text* t) {
  if (const int s = select_list(e, 'a', false, false, t); s != 0) return s;
  t->join(" FROM ");
  log_join(e, t);
  t->add({e.adds, " a "});
  t->add({"WHERE 1 = 2 "});
  log_condition(e, 'a', t);
  return 0;
}

int body(const Entry& e, int32_t kind, bool view, Text* t) {
  switch (kind) {
    case MV_KIND_NCH_UPDATE:
      return nch_update(e, view, t);
    case MV_KIND_NCH_DELETE:
      return nch_delete(e, view, t);
    case MV_KIND_UPDATE_NCH:
      return update_nch(e, view, t);
    case MV_KIND_UPDATE_UPDATE:
      return update_update(e, t);
    case MV_KIND_UPDATE_DELETE:
      return update_delete(e, t);
    case MV_KIND_INSERT:
      return insert(e, t);
    default:
      return empty(e, t);
  }
}

}  // namespace

int difference_sql(Entry& e, int32_t size, char** text, int32_t create) {
  const int32_t kind = e.mv->kind;
  const bool view = e.mv->state_id != 0 && (kind == 6 || kind == 7 || kind == 8);
  if (!view) {
    Text item;
    item.join("(SELECT ");
    if (const int r = body(e, kind, false, &item); r != 0) {
      put_item(item.s, size, text);
      return r;
    }
    item.join(") ");
    item.join(e.alias);
    if (const int r = put_item(item.s, size, text); r != 0) return r;
    return db_mv_lineage_set(e.connection, e.mv, e.id);
  }
  // A view is reused for every pair of states: its text may not depend on
  // which side happens to be empty for the pair that made it.
  e.ss = sublineage_text(e, false);
  e.sd = sublineage_text(e, true);
  std::string name;
  if (const int r = view_name(e, kind, &name); r != 0) return r;
  Text item;
  item.add({name, " ", e.alias});
  if (db_view_exists(e.connection, name.c_str()) == vak::VK_VIEW_EXISTS || create == 0) {
    if (const int r = put_item(item.s, size, text); r != 0) return r;
    return db_mv_lineage_set(e.connection, e.mv, e.id);
  }
  Text c;
  c.add({"CREATE VIEW ", name, "("});
  if (const int r = view_column_list(e, &c); r != 0) return r;
  c.join(") AS (SELECT ");
  if (const int r = body(e, kind, true, &c); r != 0) return r;
  c.join(")");
  if (const int r = put_item(item.s, size, text); r != 0) return r;
  if (const int r = create_view(e, name, c.s); r != 0) return r;
  return db_mv_lineage_set(e.connection, e.mv, e.id);
}

}  // namespace dbdata::mv
