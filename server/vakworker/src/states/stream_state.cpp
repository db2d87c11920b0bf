// The state context of a stream: choice, resolution, re-reads, the write
// check, the automatic state locks, and the versioned-query description.
#include "vakworker/stream_state.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbcatalog/row_state.h"
#include "dbcatalog/tables.h"
#include "dbcore/names.h"
#include "dbcore/table_text.h"
#include "dbdata/states.h"
#include "svrsys/bitmap.h"
#include "svrsys/locks.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/states.h"

namespace {

constexpr int32_t kAutoSharedState = SM_AUTO_SHARED_STATE;
// A blob column kept whatever the query names.
constexpr const char* kCadColumn = "VK_ANNO_CAD_DATA";

bool autolock_off() { return std::getenv("VAKNOSTATEAUTOLOCK") != nullptr; }

int32_t default_state_id(const server_handle* h) {
  if (h->shm == nullptr) return 0;
  const int32_t id = SM_shared_info(h->shm, SM_INFO_DEFAULT_STATE_ID);
  return id > 0 ? id : 0;
}

int lineage_stamp(const server_handle* h, int32_t* stamp) {
  *stamp = 0;
  if (h->shm == nullptr) return vak::VK_INVALID_POINTER;
  return SM_lineage_get_last_modified(h->shm, 0, stamp);
}

void regs_drop(VKS_BITMAP** regs) {
  if (*regs != nullptr) VKS_Bitmap_Destroy(*regs);
  *regs = nullptr;
}

// The copy's id becomes `id` without a read: the lineage no longer describes
// it and goes.
void set_unread(STATE* state, int32_t id) {
  state_free_lineage(state);
  state->state_id = id;
}

// Replaces the copy by a freshly read record (whose lineage it takes over).
void install(STATE* state, STATE* fresh) {
  state_free_lineage(state);
  *state = *fresh;
  fresh->lineage = nullptr;
}

// Reads the state with its lineage into the copy and records the stamp.
int reread(server_handle* h, STATE* state, int32_t* stamp_field) {
  STATE fresh{};
  int rc = state_get_info(h, state->state_id, 1, &fresh);
  if (rc != 0) return rc;
  install(state, &fresh);
  int32_t stamp = 0;
  rc = lineage_stamp(h, &stamp);
  if (rc != 0) return rc;
  *stamp_field = stamp;
  return 0;
}

int lock_add(server_handle* h, int32_t state_id) {
  const int rc = SM_state_lock_add(h->shm, state_id, kAutoSharedState);
  return rc == vak::VK_LOCK_CONFLICT ? vak::VK_STATE_IN_USE : rc;
}

void text_free(char** text) {
  std::free(*text);
  *text = nullptr;
}

void lineage_texts_free(MV_QUERY* mv) {
  text_free(&mv->lineage_sql);
  text_free(&mv->diff_lineage_sql);
  text_free(&mv->sublineage_sql);
  text_free(&mv->diff_sublineage_sql);
}

// The four lineage texts of the description for one registration; also sets
// that table's session values. Kind 2 makes only the state's text.
int lineage_texts_make(server_stream* s, int32_t registration_id) {
  server_handle* h = s->owner;
  MV_QUERY* mv = &s->mv_query;
  lineage_texts_free(mv);
  int rc = state_lineage_string(h, &s->state, registration_id, &mv->lineage_sql, 0, 2);
  if (rc != 0 || mv->kind == MV_KIND_STANDARD) return rc;
  rc = state_lineage_string(h, &s->diff_state, registration_id, &mv->diff_lineage_sql, 1, 3);
  if (rc == 0) {
    rc = state_sublineage_string(h, &s->state, &s->diff_state, registration_id, &mv->lineage_id,
                                 &mv->sublineage_sql, 0, 0);
  }
  if (rc == 0) {
    rc = state_sublineage_string(h, &s->diff_state, &s->state, registration_id, &mv->lineage_id,
                                 &mv->diff_sublineage_sql, 1, 1);
  }
  return rc;
}

char* dup_text(const char* text) {
  const std::size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

void table_entry_free(MV_TABLE* e) {
  for (int32_t i = 0; e->columns != nullptr && i < e->column_count; ++i) std::free(e->columns[i]);
  std::free(static_cast<void*>(e->columns));
  e->columns = nullptr;
  e->column_count = 0;
}

// Whether a query column asks for the blob column of this table; -38 for a
// single-table query naming it under another table.
int blob_asked(server_stream* s, const VK_SQL_CONSTRUCT* construct, char** columns, int16_t count,
               const char* own_table, const char* blob, bool* asked) {
  *asked = false;
  for (int16_t i = 0; columns != nullptr && i < count; ++i) {
    if (columns[i] == nullptr) continue;
    // A column written with a table's alias is that table's.
    const std::string name = db_column_without_alias(columns[i], construct->num_tables, construct->tables);
    char db[32] = "", owner[32] = "", table[160] = "", column[32] = "";
    if (DB_column_parse_name(s->owner->db, name.c_str(), db, owner, table, column) != 0) continue;
    if (std::strcmp(column, "*") != 0 && strcasecmp(column, blob) != 0) continue;
    const bool qualified = table[0] != '\0';
    const bool same_table = qualified && strcasecmp(table, own_table) == 0;
    if (construct->num_tables > 1) {
      if (same_table) *asked = true;
    } else {
      if (qualified && !same_table) return vak::VK_ATTR_NOEXIST;
      *asked = true;
    }
  }
  return 0;
}

}  // namespace

// ---- Life of the context ------------------------------------------------------------

void stream_state_init(server_stream* s, int32_t default_state) {
  // Both states follow the default state, the base state 0 included: a new
  // stream reads what a stream set to -2 reads.
  s->state_set = 1;
  s->state_mode = kStateModeFollowDefault;
  set_unread(&s->state, default_state);
  s->state_lineage_stamp = 0;
  s->state_autolocked = 0;
  s->diff_state_set = 1;
  s->diff_state_mode = kStateModeFollowDefault;
  set_unread(&s->diff_state, default_state);
  s->diff_lineage_stamp = 0;
  s->diff_autolocked = 0;
  s->difference_type = 0;
}

void stream_state_reset(server_stream* s) {
  mv_query_free(s);
  // The state follows the default state again, as a new stream's does.
  regs_drop(&s->state_regs);
  stream_state_release(s);
  s->state_set = 1;
  s->state_mode = kStateModeFollowDefault;
  if (s->diff_state_set != 0) {
    s->diff_state_set = 1;
    s->diff_state_mode = kStateModeFollowDefault;
  }
  s->difference_type = 0;
}

void stream_state_destroy(server_stream* s) {
  mv_query_free(s);
  stream_state_release(s);
  regs_drop(&s->state_regs);
  regs_drop(&s->diff_regs);
  state_free_lineage(&s->state);
  state_free_lineage(&s->diff_state);
}

// ---- StreamSetState -------------------------------------------------------------------

int stream_state_set(server_stream* s, int32_t a, int32_t b, int32_t type) {
  if (type < 0 || type > 6) return vak::VK_INVALID_PARAM_VALUE;
  server_handle* h = s->owner;
  int32_t stamp = 0;
  if (lineage_stamp(h, &stamp) != 0) stamp = 0;
  const bool a_default = a == kStreamDefaultState;
  const bool b_default = b == kStreamDefaultState;
  const bool b_used = type != 0 && !b_default;
  const bool a_read =
      !a_default && (s->state_set == 0 || a != s->state.state_id || s->state.lineage == nullptr ||
                     stamp == 0 || stamp != s->state_lineage_stamp);
  const bool b_read =
      b_used && (s->diff_state_set == 0 || b != s->diff_state.state_id || s->diff_state.lineage == nullptr ||
                 stamp == 0 || stamp != s->diff_lineage_stamp);
  STATE fresh_a{}, fresh_b{};
  if (a_read) {
    if (const int rc = state_get_info(h, a, 1, &fresh_a); rc != 0) return rc;
  }
  if (b_read) {
    if (const int rc = state_get_info(h, b, 1, &fresh_b); rc != 0) {
      state_free_lineage(&fresh_a);
      return rc;
    }
  }
  // Every user may read every state: the owner check of a read passes.
  const bool a_kept = !a_default && !a_read && s->state_mode == kStateModeExplicit;
  const bool b_kept = type == 0 ? (!b_default && s->diff_state_set == 0)
                                : (!b_default && !b_read && s->diff_state_mode == kStateModeExplicit);
  // A change of either state lets the locks taken for the old ones go: a lock
  // left on a state the stream no longer names would never be dropped.
  if (!(a_kept && b_kept)) stream_state_release(s);
  if (!a_kept) regs_drop(&s->state_regs);

  if (a_default) {
    s->state_set = 1;
    s->state_mode = kStateModeFollowDefault;
    set_unread(&s->state, default_state_id(h));
  } else {
    if (a_read) {
      install(&s->state, &fresh_a);
      s->state_lineage_stamp = stamp;
    }
    s->state_set = 1;
    s->state_mode = kStateModeExplicit;
  }
  if (b_default) {
    s->diff_state_set = 1;
    s->diff_state_mode = kStateModeFollowDefault;
    set_unread(&s->diff_state, default_state_id(h));
    regs_drop(&s->diff_regs);
    regs_drop(&s->state_regs);
  } else if (type == 0) {
    s->diff_state_set = 0;
    s->diff_state_mode = kStateModeFollowDefault;
    set_unread(&s->diff_state, 0);
    regs_drop(&s->diff_regs);
  } else {
    if (b_read) {
      install(&s->diff_state, &fresh_b);
      s->diff_lineage_stamp = stamp;
      regs_drop(&s->diff_regs);
    }
    s->diff_state_set = 1;
    s->diff_state_mode = kStateModeExplicit;
  }
  s->difference_type = type;
  return 0;
}

// ---- Acquire, refresh, check, release ------------------------------------------------------

namespace {

// Steps of the acquire for one side. `reread_default` makes a side in mode 1
// take the default state id from shared memory again (the state's side); the
// difference side reads the id it holds.
int acquire_side(server_stream* s, int32_t* set, STATE* state, int32_t* mode, int32_t* stamp_field,
                 bool reread_default) {
  server_handle* h = s->owner;
  if (*mode == kStateModeResolved && h->state_caching != 0) {
    // The base state 0 is followed as any other default state.
    set_unread(state, default_state_id(h));
    *mode = kStateModeFollowDefault;
  }
  if (*mode == kStateModeFollowDefault) {
    const int32_t id = reread_default ? default_state_id(h) : state->state_id;
    STATE fresh{};
    int rc = state_get_info(h, id, 1, &fresh);
    if (rc != 0) {
      *set = 0;
      return rc;
    }
    install(state, &fresh);
    int32_t stamp = 0;
    rc = lineage_stamp(h, &stamp);
    if (rc != 0) return rc;
    *stamp_field = stamp;
    *mode = kStateModeResolved;
  }
  return 0;
}

}  // namespace

int stream_state_acquire(server_stream* s) {
  if (s->state_set == 0) return 0;
  server_handle* h = s->owner;
  const bool was_locked = s->state_autolocked != 0;
  const int32_t was_state = s->state.state_id;
  int rc = acquire_side(s, &s->state_set, &s->state, &s->state_mode, &s->state_lineage_stamp, true);
  if (rc != 0 || s->state_set == 0) return rc;
  const bool locking = !autolock_off();
  if (locking) {
    rc = lock_add(h, s->state.state_id);
    // A stream that follows the default state may find it moved since its
    // last acquire: the lock on the state it followed before goes, as nothing
    // else would release it before the stream itself goes.
    if (was_locked && was_state != s->state.state_id) {
      SM_state_lock_delete(h->shm, was_state, 1);
      s->state_autolocked = 0;
    }
    if (rc != 0) return rc;
    s->state_autolocked = 1;
  }
  if (s->diff_state_set == 0) return 0;
  rc =
      acquire_side(s, &s->diff_state_set, &s->diff_state, &s->diff_state_mode, &s->diff_lineage_stamp, false);
  if (rc == 0 && s->diff_state_set != 0 && locking) {
    rc = lock_add(h, s->diff_state.state_id);
    if (rc == 0) s->diff_autolocked = 1;
  }
  if (rc != 0 && s->state_autolocked != 0) {
    // Nothing of a failed acquire stays locked.
    SM_state_lock_delete(h->shm, s->state.state_id, 1);
    s->state_autolocked = 0;
  }
  return rc;
}

int stream_state_refresh(server_stream* s) {
  if (s->state_set == 0) return 0;
  server_handle* h = s->owner;
  if (h->state_caching != 0) return 0;
  if (const int rc = reread(h, &s->state, &s->state_lineage_stamp); rc != 0) {
    s->state_set = 0;
    return rc;
  }
  if (s->diff_state_set != 0) {
    if (const int rc = reread(h, &s->diff_state, &s->diff_lineage_stamp); rc != 0) {
      s->diff_state_set = 0;
      return rc;
    }
  }
  return 0;
}

int stream_state_check_writable(server_stream* s) {
  if (s->state_set == 0 || s->state.state_id == 0) return vak::VK_STATE_REQUIRED;
  server_handle* h = s->owner;
  int32_t stamp = 0;
  if (const int rc = lineage_stamp(h, &stamp); rc != 0) return rc;
  if (stamp != s->state_lineage_stamp || h->state_caching == 0 || s->state.lineage == nullptr) {
    if (const int rc = reread(h, &s->state, &s->state_lineage_stamp); rc != 0) {
      s->state_set = 0;
      return rc;
    }
  }
  if (state_owner_check(h, &s->state, 0) == 0)
    return stream_refused(s, "ownership", "state " + std::to_string(s->state.state_id));
  if (s->state.closing_time != 0)
    return stream_refused(s, "the right to edit", "closed state " + std::to_string(s->state.state_id));
  return 0;
}

void stream_state_release(server_stream* s) {
  if (autolock_off()) return;
  server_handle* h = s->owner;
  if (s->state_autolocked != 0) {
    if (h != nullptr && h->shm != nullptr) SM_state_lock_delete(h->shm, s->state.state_id, 1);
    s->state_autolocked = 0;
  }
  if (s->diff_autolocked != 0) {
    if (h != nullptr && h->shm != nullptr) SM_state_lock_delete(h->shm, s->diff_state.state_id, 1);
    s->diff_autolocked = 0;
  }
}

// ---- The versioned-query description ------------------------------------------------------

void mv_query_free(server_stream* s) {
  DB_mv_query_free(&s->mv_query);
  stream_state_release(s);
}

int mv_query_table_columns(server_stream* s, const VK_SQL_CONSTRUCT* construct, char** columns, int16_t count,
                           MV_TABLE* entry) {
  server_handle* h = s->owner;
  char db[32] = "", owner[32] = "", table[160] = "";
  DB_table_parse_name(h->db, entry->table_name, db, owner, table);
  int16_t described = 0;
  COLUMN_DEF* defs = nullptr;
  int rc = DB_table_describe(h->db, entry->table_name, &s->registration, &described, &defs);
  if (rc != 0) return operation_failed(h, rc);
  table_entry_free(entry);
  entry->has_blob_column = 0;
  entry->columns = static_cast<char**>(std::calloc(described > 0 ? described : 1, sizeof(char*)));
  if (entry->columns == nullptr) rc = vak::VK_OUT_OF_SVMEM;
  for (int16_t i = 0; rc == 0 && i < described; ++i) {
    const COLUMN_DEF& c = defs[i];
    if (c.type == VK_BLOB && strcasecmp(c.name, kCadColumn) != 0) {
      bool asked = false;
      rc = blob_asked(s, construct, columns, count, table, c.name, &asked);
      if (rc != 0 || !asked) continue;
    }
    if (c.type == VK_BLOB) entry->has_blob_column = 1;
    char* name = dup_text(c.name);
    if (name == nullptr) {
      rc = vak::VK_OUT_OF_SVMEM;
      break;
    }
    entry->columns[entry->column_count++] = name;
  }
  std::free(defs);
  if (rc != 0) table_entry_free(entry);
  return rc;
}

int mv_query_build(server_stream* s, const VK_SQL_CONSTRUCT* construct, char** columns, int16_t count,
                   int32_t no_difference, const std::vector<db_registration_lookup>& registrations) {
  mv_query_free(s);
  // Nothing of an earlier query's or edit's registration stays on the
  // stream: a query of tables none of which is registered leaves it empty.
  s->registration = REGISTRATION{};
  MV_QUERY* mv = &s->mv_query;
  mv->layer_table = -1;
  const int32_t n = construct != nullptr ? construct->num_tables : 0;
  bool versioned = false;
  int32_t first = -1;  // the first multiversion entry
  auto fail = [&](int rc) {
    mv_query_free(s);
    stream_state_release(s);
    return rc;
  };
  for (int32_t i = 0; i < n; ++i) {
    // The table's name without the alias its text may carry (the database
    // layer's build gives the table's view that alias).
    db_table_text text;
    db_parse_table_text(construct->tables[i] != nullptr ? construct->tables[i] : "", &text);
    const char* name = text.name.c_str();
    const db_registration_lookup* found =
        static_cast<size_t>(i) < registrations.size() ? &registrations[static_cast<size_t>(i)] : nullptr;
    int rc = found == nullptr ? vak::VK_TABLE_NOTREGISTERED : found->status;
    if (rc == vak::VK_TABLE_NOTREGISTERED) continue;
    if (rc != 0) return fail(rc);
    s->registration = found->record;
    if ((s->registration.object_flags & VK_REG_MULTIVERSION) == 0) continue;
    versioned = true;
    if (s->state_set == 0) break;
    if (mv->tables == nullptr) {
      rc = stream_state_acquire(s);
      if (rc != 0) return rc;
      if (s->state_set == 0) break;
      rc = stream_state_refresh(s);
      if (rc != 0) return fail(rc);
      mv->tables = static_cast<MV_TABLE*>(std::calloc(n, sizeof(MV_TABLE)));
      if (mv->tables == nullptr) return fail(vak::VK_OUT_OF_SVMEM);
      mv->table_count = n;
      first = i;
    }
    MV_TABLE* e = &mv->tables[i];
    std::snprintf(e->table_name, sizeof e->table_name, "%s", name);
    e->registration_id = s->registration.registration_id;
    std::snprintf(e->rowid_column, sizeof e->rowid_column, "%s", s->registration.rowid_column);
    std::snprintf(e->alias, sizeof e->alias, "V__%d", s->registration.registration_id);
    rc = mv_query_table_columns(s, construct, columns, count, e);
    if (rc != 0) return fail(rc);
  }
  if (!versioned) return fail(0);
  if (s->state_set == 0) {
    // Multiversion tables read as they stand: no state, no lock, no entries.
    mv_query_free(s);
    mv->kind = MV_KIND_NO_STATE;
    return 0;
  }
  mv->state_id = s->state.state_id;
  mv->lineage_name = s->state.lineage_name;
  const int32_t type = no_difference != 0 || s->diff_state_set == 0 ? 0 : s->difference_type;
  if (type == 0) {
    mv->kind = MV_KIND_STANDARD;
  } else {
    mv->kind = MV_KIND_NCH_UPDATE + type - 1;
    mv->diff_state_id = s->diff_state.state_id;
    mv->diff_lineage_name = s->diff_state.lineage_name;
  }
  // The texts call the getters of the first versioned table; the items of
  // the other tables write them anew with their own getters.
  if (const int rc = lineage_texts_make(s, mv->tables[first].registration_id); rc != 0) return fail(rc);
  if (mv->kind >= MV_KIND_NCH_UPDATE) {
    const bool own_empty = mv->sublineage_sql == nullptr;
    const bool other_empty = mv->diff_sublineage_sql == nullptr;
    if ((own_empty && mv->kind >= MV_KIND_UPDATE_NCH) ||
        (other_empty && mv->kind != MV_KIND_UPDATE_NCH && mv->kind != MV_KIND_INSERT)) {
      mv->kind = MV_KIND_EMPTY;
      lineage_texts_free(mv);
    }
  }
  return 0;
}

int mv_query_build_single(server_stream* s, const REGISTRATION* reg, const char* table, char* column,
                          MV_QUERY* out) {
  *out = MV_QUERY{};
  out->layer_table = -1;
  if (s->state_set == 0 || reg == nullptr || (reg->object_flags & VK_REG_MULTIVERSION) == 0) return 0;
  // The helpers below fill the stream's own description and registration:
  // they lend them for the build and get them back unchanged.
  MV_QUERY kept = s->mv_query;
  const REGISTRATION kept_registration = s->registration;
  s->mv_query = MV_QUERY{};
  s->mv_query.layer_table = -1;
  s->registration = *reg;
  MV_QUERY* mv = &s->mv_query;
  char* names[1] = {const_cast<char*>(table)};
  VK_SQL_CONSTRUCT construct{};
  construct.num_tables = 1;
  construct.tables = names;
  char* columns[1] = {column};
  int rc = 0;
  mv->tables = static_cast<MV_TABLE*>(std::calloc(1, sizeof(MV_TABLE)));
  if (mv->tables == nullptr) rc = vak::VK_OUT_OF_SVMEM;
  if (rc == 0) {
    mv->table_count = 1;
    MV_TABLE* e = &mv->tables[0];
    std::snprintf(e->table_name, sizeof e->table_name, "%s", table);
    e->registration_id = reg->registration_id;
    std::snprintf(e->rowid_column, sizeof e->rowid_column, "%s", reg->rowid_column);
    std::snprintf(e->alias, sizeof e->alias, "V__%d", reg->registration_id);
    rc = mv_query_table_columns(s, &construct, columns, 1, e);
  }
  if (rc == 0) {
    mv->kind = MV_KIND_STANDARD;
    mv->state_id = s->state.state_id;
    mv->lineage_name = s->state.lineage_name;
    rc = lineage_texts_make(s, reg->registration_id);
  }
  *out = *mv;
  s->mv_query = kept;
  s->registration = kept_registration;
  if (rc != 0) {
    DB_mv_query_free(out);
    *out = MV_QUERY{};
    out->layer_table = -1;
  }
  return rc;
}

// ---- Versioned edits' bookkeeping -------------------------------------------------------

void stream_state_marks_forget(server_handle* h) {
  for (server_stream* s = h->streams; s != nullptr; s = s->next) regs_drop(&s->state_regs);
}

namespace {

bool marks_nothing(const REGISTRATION* reg, int32_t state_set, const STATE* state) {
  return reg == nullptr || reg->registration_id <= 0 || (reg->object_flags & VK_REG_MULTIVERSION) == 0 ||
         state_set != 1 || state == nullptr || state->state_id == 0;
}

}  // namespace

bool stream_table_mark_pending(const REGISTRATION* reg, int32_t state_set, const STATE* state,
                               const VKS_BITMAP* regs) {
  if (marks_nothing(reg, state_set, state)) return false;
  return regs == nullptr || regs->bit_count < reg->registration_id ||
         VKS_Bitmap_Test(regs, reg->registration_id - 1) == 0;
}

int stream_table_mark_modified(server_handle* h, const REGISTRATION* reg, int32_t state_set,
                               const STATE* state, VKS_BITMAP** regs) {
  if (marks_nothing(reg, state_set, state)) return 0;
  const int32_t id = reg->registration_id;
  const int32_t room = (id + 31) / 32 * 32;
  if (*regs == nullptr) {
    *regs = VKS_Bitmap_Create(room, 0);
    if (*regs == nullptr) return vak::VK_OUT_OF_SVMEM;
    if (const int rc = DB_state_get_modified_mvtables(h->db, state, *regs); rc != 0) {
      return operation_failed(h, rc, [&] { regs_drop(regs); });
    }
  } else if ((*regs)->bit_count < id) {
    const int rc = VKS_Bitmap_ReSize(*regs, room, 0);
    if (rc != 0) return rc == vak::VK_OUT_OF_CLMEM ? vak::VK_OUT_OF_SVMEM : rc;
  }
  if (VKS_Bitmap_Test(*regs, id - 1) != 0) return 0;
  if (const int rc = DB_registered_table_mark_modified(h->db, reg, state); rc != 0)
    return operation_failed(h, rc);
  VKS_Bitmap_Set(*regs, id - 1, 1);
  return 0;
}
