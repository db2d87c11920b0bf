// The state operations: reads through the connection's cache, create, open,
// close, delete, merge, the client's state locks and state lists.
#include "vakworker/states.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dbcatalog/registry.h"
#include "dbcatalog/row_state.h"
#include "dbcatalog/state_fold.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/state_rows.h"
#include "dbcore/transaction.h"
#include "dbdata/state_calls.h"
#include "dbdata/states.h"
#include "svrsys/bitmap.h"
#include "svrsys/locks.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/stream_state.h"
#include "vakworker/writers.h"

namespace {

// Auto locks of one operation; released in reverse order on every return.
class AutoLocks {
 public:
  explicit AutoLocks(server_handle* h) : h_(h) {}
  ~AutoLocks() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) SM_state_lock_delete(h_->shm, *it, 1);
  }
  AutoLocks(const AutoLocks&) = delete;
  AutoLocks& operator=(const AutoLocks&) = delete;
  // 0, -191 for a conflict, the lock table's code.
  int take(int32_t state_id, int32_t kind) {
    const int rc = SM_state_lock_add(h_->shm, state_id, kind);
    if (rc == vak::VK_LOCK_CONFLICT) return vak::VK_STATE_IN_USE;
    if (rc == 0) held_.push_back(state_id);
    return rc;
  }

 private:
  server_handle* h_;
  std::vector<int32_t> held_;
};

// A STATE whose lineage is freed when it goes out of scope.
struct OwnedState {
  STATE s{};
  OwnedState() = default;
  OwnedState(const OwnedState&) = delete;
  OwnedState& operator=(const OwnedState&) = delete;
  ~OwnedState() { state_free_lineage(&s); }
};

int db_failed(server_handle* h, int rc) {
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

// The lineage stamp as shared memory holds it now (after a writer moved it).
int32_t lineage_stamp_now(server_handle* h) {
  int32_t stamp = 0;
  if (h->shm != nullptr) SM_lineage_get_last_modified(h->shm, 0, &stamp);
  return stamp;
}

// The child of `parent` in `child`: owner, lineage (the parent's ids and the
// parent), length and lineage name. 0, -12, -66.
int make_child(server_handle* h, const STATE& parent, STATE* child) {
  std::vector<int32_t> ids;
  if (const int rc = state_lineage_ids(&parent, &ids); rc != 0) return rc;
  ids.push_back(parent.state_id);
  ids.push_back(0);  // the child's own place: not encoded
  state_free_lineage(child);
  unsigned char* bytes = nullptr;
  int32_t length = 0;
  if (db_encode_state_lineage(ids, &bytes, &length) != 0) return vak::VK_OUT_OF_SVMEM;
  std::snprintf(child->tag, sizeof child->tag, "StA");
  const std::size_t n = std::min(std::strlen(h->user), sizeof child->owner - 1);
  std::memcpy(child->owner, h->user, n);
  child->owner[n] = '\0';
  child->lineage = bytes;
  child->lineage_length = length;
  child->lineage_name = parent.lineage_name;
  return 0;
}

// The STATES row of a new state: the id and lineage name the database gives;
// *stamp the lineage stamp it left. 0 or the writer's code.
int state_row_insert(server_handle* h, STATE* state, int32_t* stamp, bool commit = true) {
  int32_t new_id = 0, new_name = 0, time = 0;
  if (const int rc = systable_state_insert(h, state, &new_id, &new_name, &time, commit); rc != 0) return rc;
  state->state_id = new_id;
  state->lineage_name = new_name;
  *stamp = lineage_stamp_now(h);
  return 0;
}

int state_row_update(server_handle* h, STATE* state, int32_t* stamp) {
  int32_t time = 0, closing = state->closing_time;
  if (const int rc = systable_state_update(h, state, &time, &closing); rc != 0) return rc;
  if (state->closing_time != 0) state->closing_time = closing;
  *stamp = lineage_stamp_now(h);
  return 0;
}

// The bit set of registrations, sized by the instance's registration table.
VKS_BITMAP* registrations_bitmap(server_handle* h) {
  int32_t n = h->shm != nullptr ? SM_shared_info(h->shm, SM_INFO_REGISTRATIONS) : 0;
  if (n < 1) n = 1;
  return VKS_Bitmap_Create(n, 0);
}

void dbms_line(server_handle* h) {
  if (h->xerr.native != 0) {
    VKS_message(vak::MsgLevel::kWarning, "DBMS error code: %d\n%s\n%s", h->xerr.native, h->xerr.message,
                h->xerr.text);
  }
}

}  // namespace

// ---- Reading ------------------------------------------------------------------------

void state_free_lineage(STATE* state) {
  std::free(state->lineage);
  state->lineage = nullptr;
}

int state_copy(const STATE* from, STATE* to) {
  *to = *from;
  to->lineage = nullptr;
  if (from->lineage == nullptr) return 0;
  std::vector<int32_t> ids;
  if (const int rc = state_lineage_ids(from, &ids); rc != 0) return rc;
  ids.push_back(from->state_id);
  int32_t length = 0;
  if (db_encode_state_lineage(ids, &to->lineage, &length) != 0) return vak::VK_OUT_OF_SVMEM;
  return 0;
}

int state_lineage_ids(const STATE* state, std::vector<int32_t>* out) {
  out->clear();
  if (state->lineage == nullptr || state->lineage_length <= 0) return 0;
  return db_decode_state_lineage(state->lineage, state->lineage_length, out);
}

int state_get_info(server_handle* h, int32_t state_id, int32_t with_lineage, STATE* out) {
  if (state_id != 0 && h->shm != nullptr) {
    for (server_stream* s = h->streams; s != nullptr; s = s->next) {
      if (s->state.lineage_name == 0) continue;
      int32_t stamp = 0;
      if (SM_lineage_get_last_modified(h->shm, 0, &stamp) != 0) break;
      if (s->state_set != 0 && s->state_lineage_stamp == stamp && s->state.state_id == state_id &&
          s->state.lineage != nullptr) {
        return state_copy(&s->state, out);
      }
    }
  }
  STATE read{};
  const int rc = DB_state_get_by_id(h->db, state_id, with_lineage, &read);
  if (rc != 0) return rc == vak::VK_STATE_NOEXIST ? rc : operation_failed(h, rc);
  *out = read;
  return 0;
}

int state_owner_check(const server_handle* h, const STATE* state, int32_t mode) {
  if (mode == 1) return 1;
  if (mode != 0) return 0;
  return operation_owner_check(h, state->owner) == 0 ? 1 : 0;
}

void state_list_free(STATE* list, int32_t count) {
  for (int32_t i = 0; list != nullptr && i < count; ++i) state_free_lineage(&list[i]);
  std::free(list);
}

int state_get_list(server_handle* h, const char* where, STATE** out, int32_t* count) {
  *out = nullptr;
  *count = 0;
  // The clause is the client's filter over STATES: one statement only.
  if (!db_is_single_statement(db_where_body(where))) return vak::VK_INVALID_SQL;
  std::vector<STATE> gathered;
  auto drop = [&] {
    for (STATE& s : gathered) state_free_lineage(&s);
  };
  STATE row{};
  int rc = DB_state_scan(h->db, DB_STEP_FIRST, where, 1, &row);
  while (rc == 0) {
    STATE copy{};
    if (state_copy(&row, &copy) != 0) {
      drop();
      DB_state_scan(h->db, DB_STEP_CLOSE, nullptr, 1, &row);
      return vak::VK_OUT_OF_SVMEM;
    }
    gathered.push_back(copy);
    rc = DB_state_scan(h->db, DB_STEP_NEXT, where, 1, &row);
  }
  if (rc != vak::VK_FINISHED) {
    drop();
    return db_failed(h, rc);
  }
  if (gathered.empty()) return 0;
  auto* list = static_cast<STATE*>(std::malloc(gathered.size() * sizeof(STATE)));
  if (list == nullptr) {
    drop();
    return vak::VK_OUT_OF_SVMEM;
  }
  std::memcpy(list, gathered.data(), gathered.size() * sizeof(STATE));
  *out = list;
  *count = static_cast<int32_t>(gathered.size());
  return 0;
}

// ---- Create, open, close --------------------------------------------------------------

int state_create(server_handle* h, STATE* state, int32_t parent_id) {
  // The client's lineage is not looked at: the server builds it.
  state_free_lineage(state);
  state->lineage_length = 0;
  AutoLocks locks(h);
  if (const int rc = locks.take(parent_id, SM_AUTO_SHARED_STATE); rc != 0) return rc;
  OwnedState parent;
  if (const int rc = state_get_info(h, parent_id, 1, &parent.s); rc != 0) return rc;
  if (parent.s.closing_time == 0) return vak::VK_PARENT_NOT_CLOSED;
  if (const int rc = make_child(h, parent.s, state); rc != 0) return rc;
  int32_t stamp = 0;
  if (const int rc = state_row_insert(h, state, &stamp); rc != 0) {
    state_free_lineage(state);
    return rc;
  }
  state->creation_time = stamp;
  // The first stream of the connection takes the new state as its explicit
  // state, so that the next edits through it go there.
  if (server_stream* s = h->streams; s != nullptr) {
    STATE copy{};
    if (state_copy(state, &copy) == 0) {
      stream_state_release(s);
      if (s->state_regs != nullptr) VKS_Bitmap_Destroy(s->state_regs);
      s->state_regs = nullptr;
      state_free_lineage(&s->state);
      s->state = copy;
      s->state_lineage_stamp = stamp;
      s->state_mode = kStateModeExplicit;
      s->state_set = 1;
    }
  }
  return 0;
}

namespace {

// The common start of open and close: read-only refusal, the exclusive
// automatic lock, the read and the owner test.
int open_close_start(server_handle* h, AutoLocks* locks, int32_t state_id, STATE* state) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  if (const int rc = locks->take(state_id, SM_AUTO_EXCLUSIVE_STATE); rc != 0) return rc;
  if (const int rc = state_get_info(h, state_id, 0, state); rc != 0) return rc;
  if (state_owner_check(h, state, 0) != 0) return 0;
  return operation_owner_refused(h, state->owner, "state " + std::to_string(state_id));
}

}  // namespace

int state_open(server_handle* h, int32_t state_id) {
  AutoLocks locks(h);
  OwnedState st;
  if (const int rc = open_close_start(h, &locks, state_id, &st.s); rc != 0) return rc;
  if (st.s.closing_time == 0) return 0;
  int32_t children = 0;
  if (const int rc = DB_state_has_children(h->db, state_id, &children); rc != 0) return db_failed(h, rc);
  if (children != 0) return vak::VK_STATE_HAS_CHILDREN;
  st.s.closing_time = 0;
  int32_t stamp = 0;
  return state_row_update(h, &st.s, &stamp);
}

int state_close(server_handle* h, int32_t state_id) {
  int32_t stamp = 0;
  OwnedState st;
  {
    AutoLocks locks(h);
    if (const int rc = open_close_start(h, &locks, state_id, &st.s); rc != 0) return rc;
    if (st.s.closing_time != 0) return 0;
    st.s.closing_time = static_cast<int32_t>(std::time(nullptr));
    if (const int rc = state_row_update(h, &st.s, &stamp); rc != 0) return rc;
  }
  // Streams holding this state keep their copy, now closed and current.
  for (server_stream* s = h->streams; s != nullptr; s = s->next) {
    if (s->state_set != 0 && s->state.state_id == state_id) {
      s->state_lineage_stamp = stamp;
      s->state.closing_time = st.s.closing_time;
    }
    if (s->diff_state_set != 0 && s->diff_state.state_id == state_id) {
      s->diff_lineage_stamp = stamp;
      s->diff_state.closing_time = st.s.closing_time;
    }
  }
  return 0;
}

// ---- Client locks ---------------------------------------------------------------------

int state_lock(server_handle* h, int32_t state_id, int32_t kind) {
  if (h->read_only != 0) {
    if (kind == SM_EXCLUSIVE_TREE || kind == SM_EXCLUSIVE_STATE || kind == SM_AUTO_EXCLUSIVE_STATE)
      return h->read_only_code;
    return 0;
  }
  // The automatic kinds are the operations' own: a client's lock of such a
  // kind could never be unlocked, and the refusals it causes would last as
  // long as the connection.
  if (kind < SM_SHARED_TREE || kind > SM_EXCLUSIVE_STATE) return vak::VK_INVALID_PARAM_VALUE;
  OwnedState st;
  if (const int rc = state_get_info(h, state_id, 0, &st.s); rc != 0) return rc;
  return SM_state_lock_add(h->shm, state_id, kind);
}

int state_unlock(server_handle* h, int32_t state_id) {
  if (h->read_only != 0) return 0;
  return SM_state_lock_delete(h->shm, state_id, 0);
}

// ---- Delete -----------------------------------------------------------------------------

int state_delete(server_handle* h, int32_t state_id, int32_t checks) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  AutoLocks locks(h);
  if (checks != 0) {
    if (const int rc = locks.take(state_id, SM_AUTO_EXCLUSIVE_STATE); rc != 0) return rc;
  }
  OwnedState st;
  if (const int rc = state_get_info(h, state_id, 0, &st.s); rc != 0) return rc;
  if (checks != 0) {
    if (state_owner_check(h, &st.s, 0) == 0)
      return operation_owner_refused(h, st.s.owner, "state " + std::to_string(state_id));
    int32_t answer = 0;
    if (st.s.closing_time != 0) {
      if (const int rc = DB_state_has_children(h->db, state_id, &answer); rc != 0) return db_failed(h, rc);
      if (answer != 0) return vak::VK_STATE_HAS_CHILDREN;
    }
    if (const int rc = DB_state_has_versions(h->db, state_id, &answer); rc != 0) return db_failed(h, rc);
    if (answer != 0) return vak::VK_STATE_USED_BY_VERSION;
  }
  VKS_BITMAP* bits = registrations_bitmap(h);
  if (bits == nullptr) return vak::VK_OUT_OF_SVMEM;
  int rc = DB_state_get_modified_mvtables(h->db, &st.s, bits);
  // Every table the state modified, with the user's own rights on it (none
  // on a table he can no longer see): a table left out would keep the
  // state's rows after the state is gone, so the delete is refused instead.
  std::vector<REGISTRATION> tables;
  if (operation_failed(h, rc) == 0) rc = tables_with_rights(h, bits, &tables);
  VKS_Bitmap_Destroy(bits);
  if (rc != 0) return rc;
  for (const REGISTRATION& r : tables) {
    if ((r.privileges & VK_PRIV_WRITE) != VK_PRIV_WRITE && operation_user_is_admin(h) == 0) {
      VKS_message(vak::MsgLevel::kError, "%s lacks sufficent rights to trim on table %s.", h->user,
                  registration_name(r).c_str());
      // The reason goes to the client too, in the connection's error record.
      h->xerr = db_xerr{};
      h->xerr.code = vak::VK_NO_PERMISSIONS;
      std::snprintf(h->xerr.message, sizeof h->xerr.message,
                    "%s lacks the rights to delete the state's rows of table %s (%d)", h->user,
                    registration_name(r).c_str(), vak::VK_NO_PERMISSIONS);
      return vak::VK_NO_PERMISSIONS;
    }
  }
  // The rows go in the same transaction as the STATES row: a failure leaves
  // the state and all of its rows in place, so no row of the state outlives
  // it (a later state with the same id would see them).
  if (rc = operation_update_start(h); rc != 0) return rc;
  for (const REGISTRATION& r : tables) {
    rc = DB_registered_table_remove_state(h->db, &r, state_id);
    if (rc != 0) {
      return operation_failed(h, rc, [&] {
        VKS_message(vak::MsgLevel::kWarning, "Unable to remove state %d from table %s, error = %d", state_id,
                    registration_name(r).c_str(), rc);
        dbms_line(h);
        operation_update_rollback(h);
      });
    }
  }
  DB_state_unflag_modified_mvtables(h->db, &st.s);
  rc = systable_states_delete(h, &state_id, 1, st.s.lineage_name, -1);
  if (rc != 0) {
    operation_update_rollback(h);
    return rc;
  }
  if (checks != 0) {
    SM_state_lock_delete(h->shm, state_id, 0);
  }
  return 0;
}

// ---- Merge ------------------------------------------------------------------------------

int state_merge(server_handle* h, int32_t a, int32_t b, STATE* out) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  AutoLocks locks(h);
  if (const int rc = locks.take(a, SM_AUTO_SHARED_STATE); rc != 0) return rc;
  if (const int rc = locks.take(b, SM_AUTO_SHARED_STATE); rc != 0) return rc;
  OwnedState target, source;
  if (const int rc = state_get_info(h, a, 1, &target.s); rc != 0) return rc;
  if (target.s.closing_time == 0) return vak::VK_PARENT_NOT_CLOSED;
  if (const int rc = state_get_info(h, b, 1, &source.s); rc != 0) return rc;

  STATE merged = target.s;
  merged.lineage = nullptr;
  merged.closing_time = 0;
  if (const int rc = make_child(h, target.s, &merged); rc != 0) return rc;
  // Lineage lists: L1 the new state's lineage, L2 b's branch since it left
  // a's lineage (b included).
  std::vector<int32_t> new_ids, branch;
  int rc = state_lineage_ids(&target.s, &new_ids);
  if (rc == 0) rc = state_lineage_ids(&source.s, &branch);
  if (rc != 0) {
    state_free_lineage(&merged);
    return rc;
  }
  new_ids.push_back(a);
  branch.push_back(b);
  // The common part runs over both lists whole: a source that is a or one of
  // its ancestors leaves an empty branch, whose changes the target already
  // holds.
  std::size_t k = 0;
  while (k < new_ids.size() && k < branch.size() && new_ids[k] == branch[k]) ++k;
  const std::vector<int32_t> l2(branch.begin() + static_cast<std::ptrdiff_t>(k), branch.end());
  char* l1_text = nullptr;
  char* l2_text = nullptr;
  rc = state_id_list_format(new_ids.data(), static_cast<int32_t>(new_ids.size()), &l1_text);
  if (rc == 0 && !l2.empty()) rc = state_id_list_format(l2.data(), static_cast<int32_t>(l2.size()), &l2_text);
  if (rc != 0) {
    std::free(l1_text);
    state_free_lineage(&merged);
    return rc;
  }
  // The merge is one unit: the new state, every table's copied rows and its
  // mark are committed together at the end, and a failure rolls them all
  // back, so no other connection ever sees a part of it. Inside the client's
  // transaction nothing is committed or rolled back here: a failure takes
  // back the merge's own work (the rows copied so far and the state) and
  // leaves the client's earlier work in place.
  const bool in_user_trans = h->user_trans_open != 0;
  std::vector<REGISTRATION> tables;
  std::size_t touched = 0;
  bool state_made = false;
  auto undo = [&](int code) {
    const db_xerr kept = h->xerr;
    if (!in_user_trans) {
      DB_trans_unit_end(h->db, 0);
    } else if (state_made) {
      for (std::size_t i = 0; i < touched; ++i)
        DB_registered_table_remove_state(h->db, &tables[i], merged.state_id);
      systable_states_delete(h, &merged.state_id, 1, merged.lineage_name, -1, false);
    }
    h->xerr = kept;
    std::free(l1_text);
    std::free(l2_text);
    state_free_lineage(&merged);
    return code;
  };
  if (rc = DB_trans_unit_start(h->db); rc != 0) {
    return undo(operation_failed(h, rc));
  }
  int32_t stamp = 0;
  if (rc = state_row_insert(h, &merged, &stamp, false); rc != 0) return undo(rc);
  state_made = true;
  merged.creation_time = stamp;
  if (!l2.empty()) {
    VKS_BITMAP* bits = registrations_bitmap(h);
    if (bits == nullptr) return undo(vak::VK_OUT_OF_SVMEM);
    rc = DB_state_list_get_modified_mvtables(h->db, nullptr, l2_text, bits);
    operation_failed(h, rc, [&] {
      VKS_message(vak::MsgLevel::kError, "Unable to fetch modification information for state %d, error = %d.",
                  b, rc);
    });
    // Each table with the user's own rights on it, which the check below reads.
    if (rc == 0) rc = tables_with_rights(h, bits, &tables);
    VKS_Bitmap_Destroy(bits);
    if (rc != 0) return undo(rc);
  }
  for (const REGISTRATION& r : tables) {
    if ((r.privileges & (VK_PRIV_DELETE | VK_PRIV_INSERT)) != (VK_PRIV_DELETE | VK_PRIV_INSERT) &&
        operation_user_is_admin(h) == 0) {
      VKS_message(vak::MsgLevel::kError, "%s lacks sufficent rights to merge on table %s.", h->user,
                  registration_name(r).c_str());
      return undo(operation_refused(h, "the INSERT and DELETE rights a merge needs",
                                    "table " + registration_name(r)));
    }
  }
  for (const REGISTRATION& r : tables) {
    // A table whose changes cannot be copied would leave a merge that lacks
    // them and still reports success: the merge is undone instead.
    ++touched;
    rc = DB_registered_table_copy_changes(h->db, &r, merged.state_id, l2_text, l1_text);
    if (rc != 0) {
      return undo(operation_failed(h, rc, [&] {
        VKS_message(vak::MsgLevel::kWarning, "Unable to merge state %d into table %s, error = %d", b,
                    registration_name(r).c_str(), rc);
        dbms_line(h);
      }));
    }
    rc = DB_registered_table_mark_modified(h->db, &r, &merged);
    if (rc != 0) {
      return undo(operation_failed(h, rc, [&] {
        VKS_message(vak::MsgLevel::kWarning, "Unable to mark table %s as modified in state %d, error = %d",
                    registration_name(r).c_str(), merged.state_id, rc);
        dbms_line(h);
      }));
    }
  }
  if (rc = DB_trans_unit_end(h->db, 1); rc != 0) {
    return undo(operation_failed(h, rc));
  }
  std::free(l1_text);
  std::free(l2_text);
  *out = merged;
  return 0;
}
