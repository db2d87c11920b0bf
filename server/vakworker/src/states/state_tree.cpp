// Trim, compress and range deletion of the state tree.
#include "vakworker/state_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dbcatalog/registry.h"
#include "dbcatalog/row_state.h"
#include "dbcatalog/state_fold.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/instance_counts.h"
#include "dbcore/names.h"
#include "dbcore/state_rows.h"
#include "dbcore/transaction.h"
#include "dbdata/state_calls.h"
#include "dbdata/states.h"
#include "dbdata/versions.h"
#include "protocol/record_dump.h"
#include "svrsys/bitmap.h"
#include "svrsys/locks.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/states.h"
#include "vakworker/versions.h"

namespace {

// Shrinks the state tree in three ways: a trim folds the states from a low one down to a high one
// into the high one, a compress deletes unneeded leaves and trims chains of single children, and a
// range deletion removes a line of states with their rows. Trim and range deletion collect the
// affected states and tables and check rights on all the tables before they change rows, then
// change rows and STATES rows inside one Unit. Shared memory is told only after the Unit's commit
// has returned 0. Compress holds the tree lock and calls the trim with its checks off. Small owner
// classes give back locks, texts, bitmaps and an open transaction on every early return.
constexpr int32_t kTreeLockId = -1;  // not a status code: a lock id

// Auto Exclusive State locks of one operation, released on every return.
class ExclusiveLocks {
 public:
  explicit ExclusiveLocks(server_handle* h) : h_(h) {}
  ~ExclusiveLocks() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) SM_state_lock_delete(h_->shm, *it, 1);
  }
  ExclusiveLocks(const ExclusiveLocks&) = delete;
  ExclusiveLocks& operator=(const ExclusiveLocks&) = delete;
  // The lock table's answer as it is (-49 for a conflict).
  int take(int32_t state_id) {
    const int rc = SM_state_lock_add(h_->shm, state_id, SM_AUTO_EXCLUSIVE_STATE);
    // Only a lock that was granted is remembered, so the destructor does not release one that
    // another holder refused us.
    if (rc == 0) held_.push_back(state_id);
    return rc;
  }
  // The same with a conflict reported as -191.
  int take_scanned(int32_t state_id) {
    const int rc = take(state_id);
    return rc == vak::VK_LOCK_CONFLICT ? vak::VK_STATE_IN_USE : rc;
  }

 private:
  server_handle* h_;
  std::vector<int32_t> held_;
};

// Owns the lineage that state_get_info attaches to the record. Copying is forbidden because two
// copies would free the same lineage.
struct OwnedState {
  STATE s{};
  OwnedState() = default;
  OwnedState(const OwnedState&) = delete;
  OwnedState& operator=(const OwnedState&) = delete;
  ~OwnedState() { state_free_lineage(&s); }
};

struct Bitmap {
  VKS_BITMAP* bits = nullptr;
  explicit Bitmap(server_handle* h) {
    // Sized by the registration count in shared memory and never below 1. Creation can still fail,
    // so users of the bitmap test bits for null first.
    int32_t n = h->shm != nullptr ? SM_shared_info(h->shm, SM_INFO_REGISTRATIONS) : 0;
    bits = VKS_Bitmap_Create(n < 1 ? 1 : n, 0);
  }
  ~Bitmap() {
    if (bits != nullptr) VKS_Bitmap_Destroy(bits);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
};

// A lineage text or state-list text freed on every return.
struct Text {
  server_handle* h;
  char* text = nullptr;
  bool state_list = false;
  explicit Text(server_handle* handle, bool list) : h(handle), state_list(list) {}
  ~Text() {
    // The two kinds of text have different owners: a state list goes back through the connection's
    // own release function, a lineage text is plain malloc memory.
    if (state_list) {
      state_list_string_free(h, text);
    } else {
      std::free(text);
    }
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
};

bool is_admin(const server_handle* h) { return operation_user_is_admin(h) != 0; }

bool owns(const server_handle* h, const STATE& s) {
  // The field's size bounds the comparison, so an owner name that fills the field without a
  // terminator is not read past its end.
  return std::strncmp(s.owner, h->user, sizeof s.owner) == 0;
}

int db_failed(server_handle* h, int rc) {
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

void dbms_line(const server_handle* h) {
  if (h->xerr.native != 0) {
    VKS_message(vak::MsgLevel::kWarning, "DBMS error code: %d\n%s\n%s", h->xerr.native, h->xerr.message,
                h->xerr.text);
  }
}

int registrations_of(server_handle* h, const VKS_BITMAP* bits, bool filter, std::vector<REGISTRATION>* out) {
  out->clear();
  REGISTRATION* list = nullptr;
  int32_t count = 0;
  if (const int rc = registration_list_by_ids(h, bits, filter ? 1 : 0, &list, &count); rc != 0) return rc;
  // The records are copied so that the list can be released here and callers need no cleanup.
  out->assign(list, list + count);
  registration_list_free(count, list);
  return 0;
}

}  // namespace

// The unfiltered list decides which tables are returned, the filtered one only supplies
// privileges. If tables 4 and 7 are affected and the user has rights on 4 alone, 7 is still
// returned, with privileges 0, so the caller refuses the operation instead of passing over the
// table.
int tables_with_rights(server_handle* h, const VKS_BITMAP* bits, std::vector<REGISTRATION>* out) {
  std::vector<REGISTRATION> permitted;
  if (const int rc = registrations_of(h, bits, false, out); rc != 0) return rc;
  if (const int rc = registrations_of(h, bits, true, &permitted); rc != 0) return rc;
  for (REGISTRATION& r : *out) {
    r.privileges = 0;
    for (const REGISTRATION& p : permitted) {
      if (p.registration_id == r.registration_id) r.privileges = p.privileges;
    }
  }
  return 0;
}

namespace {

std::string id_text(const std::vector<int32_t>& ids) {
  std::string t;
  for (const int32_t id : ids) t += std::to_string(id) + " ";
  return t;
}

// ---- One transaction ---------------------------------------------------------------

// The table folds of the catalogue commit when they end unless a user
// transaction is open; while a Unit is open the connection counts as one,
// so that the folds, the state routines and the commit form one
// transaction that a failure anywhere rolls back whole.
class Unit {
 public:
  explicit Unit(server_handle* h) : h_(h) {}
  ~Unit() {
    if (open_) rollback();
  }
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;
  int start() {
    if (const int rc = operation_update_start(h_); rc != 0) return rc;
    // Only a Unit that found no user transaction raises the flag, and only that Unit commits or
    // rolls back. Inside a user's transaction both are left to whoever opened it.
    own_ = h_->db->user_transaction == 0;
    if (own_) h_->db->user_transaction = 1;
    open_ = true;
    return 0;
  }
  int commit() {
    // Lowers the flag before the commit and marks the Unit closed, so the destructor does not roll
    // back after it. A failed commit therefore has to roll back here.
    release();
    if (!own_) return 0;
    if (db_commit_ddlsql(h_->db) != 0) {
      return operation_failed(h_, vak::VK_DBMS_ERROR, [&] { db_rollback_ddlsql(h_->db); });
    }
    return 0;
  }
  void rollback() {
    release();
    if (own_) {
      // The rollback may write its own result into the error record; the copy keeps the failure
      // that caused it for the client.
      const db_xerr kept = h_->xerr;
      db_rollback_ddlsql(h_->db);
      h_->xerr = kept;
    }
  }

 private:
  void release() {
    if (open_ && own_) h_->db->user_transaction = 0;
    open_ = false;
  }
  server_handle* h_;
  bool open_ = false;
  bool own_ = false;
};

// A state routine called without its commit: the routine's status as the
// routine wrappers map it (-20001..-20998 + 20000, else -51 with the status
// as native code). 0 or the code, recorded in the connection.
int state_routine_in_unit(server_handle* h, const std::string& sql, const char* what) {
  db_connection* c = h->db;
  db_cli cli;
  db_cli_init(c, &cli);
  int32_t status = 0;
  char message[256] = {};
  SQLLEN status_ind = 0, message_ind = 0;
  // Each step runs only if the one before succeeded, so r holds the first failure.
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &status, 0, &status_ind);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, message, sizeof message, &message_ind);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  if (r != 0) {
    // The error is copied into the connection while the statement still exists; the free comes
    // after.
    db_cli_error_to_instance(c, &cli);
    db_cli_free(&cli);
    return operation_failed(h, vak::VK_DBMS_ERROR);
  }
  db_cli_free(&cli);
  // A null status counts as success, like 0.
  if (status_ind == SQL_NULL_DATA || status == 0) return 0;
  db_xerr& x = c->xerr;
  int code = vak::VK_DBMS_ERROR;
  x.native = status;
  // A status of -20171 becomes code -171 with native code 0. One outside the range, such as
  // -25000, is reported as the general database error and stays readable as the native code.
  if (status >= -20998 && status <= -20001) {
    code = status + 20000;
    x.native = 0;
  }
  x.code = code;
  std::snprintf(x.message, sizeof x.message, "Error executing stored procedure %s", what);
  if (message_ind > 0) std::snprintf(x.text, sizeof x.text, "%s", message);
  return operation_failed(h, code);
}

int delete_states_in_unit(server_handle* h, const std::vector<int32_t>& ids) {
  if (ids.empty()) return 0;
  std::string list;
  for (const int32_t id : ids) {
    // A negative id stops the call before any SQL is sent.
    if (id < 0) return vak::VK_INVALID_PARAM_VALUE;
    if (!list.empty()) list += ",";
    list += std::to_string(id);
  }
  return state_routine_in_unit(
      h, "SELECT o_status, o_message FROM vak.delete_state(ARRAY[" + list + "]::integer[])",
      "vak.delete_states");
}

int trim_lineage_in_unit(server_handle* h, int32_t high, int32_t low) {
  return state_routine_in_unit(h,
                               "SELECT o_status, o_message FROM vak.trim_state_lineage(" +
                                   std::to_string(high) + ", " + std::to_string(low) + ")",
                               "vak.trim_state_lineage");
}

// After a committed change of states: the lineage stamps of the lineages it
// touched, and this connection's client locks on the removed states.
void states_removed(server_handle* h, const std::vector<int32_t>& ids, int32_t lineage_a, int32_t lineage_b) {
  if (h->shm == nullptr) return;
  const int32_t t = static_cast<int32_t>(std::time(nullptr));
  SM_lineage_set_last_modified(h->shm, lineage_a, t);
  // A second lineage of -1, or one equal to the first, gets no stamp of its own.
  if (lineage_b != -1 && lineage_b != lineage_a) SM_lineage_set_last_modified(h->shm, lineage_b, t);
  for (const int32_t id : ids) SM_state_lock_delete(h->shm, id, 0);
}

// The states as the record dump lists them, as text.
std::string listed(const STATE& state) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  if (out == nullptr) return std::string();
  VK_list_state_list(out, &state, 1, "  ");
  // The stream must be closed before its buffer is read: closing flushes the text and settles the
  // pointer and size. The buffer is then ours to free.
  std::fclose(out);
  std::string text(buffer != nullptr ? buffer : "", size);
  std::free(buffer);
  return text;
}

// The trim's consistency report for one lineage id of H missing from the
// delete list.
void report_missing(server_handle* h, int32_t missing, const STATE& high, const STATE& low,
                    const std::vector<int32_t>& deletes, const std::vector<int32_t>& updates) {
  const std::string stars(52, '*');
  char line[512];
  std::snprintf(
      line, sizeof line,
      "%s\nTrim Error: State %d referenced in state %d's lineage  is not found in the STATES table.\n"
      "Current User:   %s\nCurrent VAK ID: %d\n",
      stars.c_str(), missing, high.state_id, h->user, h->server_id);
  std::string text = line;
  text += "High State:\n" + listed(high) + "Low State:\n" + listed(low);
  OwnedState found;
  // Fetching the state tells the reader of the log whether it is really gone or exists and was
  // merely not put on the delete list.
  const int rc = state_get_info(h, missing, 0, &found.s);
  if (rc == 0) {
    std::snprintf(line, sizeof line, "State %d does exist:\n", missing);
    text += line + listed(found.s);
  } else {
    std::snprintf(line, sizeof line, "Attempt to fetch state %d returns %d.\n", missing, rc);
    text += line;
  }
  text += "List of states to be deleted by trim: " + id_text(deletes) + "\n";
  text += "List of states to have lineage updated by trim: " + id_text(updates) + "\n" + stars;
  VKS_message(vak::MsgLevel::kError, "%s", text.c_str());
}

}  // namespace

// ---- Trim -----------------------------------------------------------------------------

int state_trim_tree(server_handle* h, int32_t low, int32_t high, int32_t checks) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  const bool admin = is_admin(h);
  if (low == 0 && !admin)
    return operation_refused(h, "the administrator's role", "a trim from the base state 0");
  ExclusiveLocks locks(h);
  // With checks off no state locks are taken and neither ownership nor versions are tested. The
  // compress calls it so, having locked the tree and looked at the versions itself.
  if (checks != 0) {
    if (const int rc = locks.take(low); rc != 0) return rc;
  }
  OwnedState L, H;
  if (const int rc = state_get_info(h, low, 1, &L.s); rc != 0) return rc;
  // When both ends are the same state its lock is already held; a second request is avoided.
  if (checks != 0 && high != low) {
    if (const int rc = locks.take(high); rc != 0) return rc;
  }
  if (const int rc = state_get_info(h, high, 1, &H.s); rc != 0) return rc;
  if (checks != 0 && !admin && (!owns(h, L.s) || !owns(h, H.s)))
    return operation_refused(h, "ownership", "state " + std::to_string(owns(h, L.s) ? high : low));
  if (checks != 0) {
    int32_t used = 0;
    // Only low is tested here, and the scan tests the other states to be removed. A version on
    // high is no obstacle, since high survives.
    if (const int rc = DB_state_has_versions(h->db, low, &used); rc != 0) return db_failed(h, rc);
    if (used != 0) return vak::VK_STATE_USED_BY_VERSION;
  }
  Text partial(h, false);
  if (const int rc = state_partial_lineage_string(h, &H.s, low, &partial.text); rc != 0) return rc;

  // The delete list: L, the path up to H's parent and every branch leaving
  // it; the update list: H and its descendants.
  std::vector<int32_t> deletes{low}, updates{high};
  {
    // Relies on a state having a higher id than its ancestors, so nothing below low in the tree
    // can have a smaller id.
    const std::string where = "state_id > " + std::to_string(low);
    STATE row{};
    int rc = DB_state_scan(h->db, DB_STEP_FIRST, where.c_str(), 1, &row);
    while (rc == 0) {
      if (row.state_id != high) {
        std::vector<int32_t> lineage;
        if (const int bad = state_lineage_ids(&row, &lineage); bad != 0) {
          DB_state_scan(h->db, DB_STEP_CLOSE, nullptr, 1, &row);
          return bad;
        }
        bool range = false, descent = false;
        // With low 3 and high 8, lineage 0,3,5 passes 3 but not 8, so that state is deleted.
        // Lineage 0,3,5,8 reaches 8, which clears range but keeps descent, so that state is only
        // updated. Lineage 0,2 meets neither and is left alone.
        for (const int32_t id : lineage) {
          if (id == low) range = descent = true;
          if (id == high) {
            range = false;
            break;
          }
        }
        int refused = 0;
        if (range) {
          if (checks != 0 && !admin && !owns(h, row))
            refused = operation_refused(h, "ownership", "state " + std::to_string(row.state_id));
          if (refused == 0 && checks != 0) {
            int32_t used = 0;
            refused = DB_state_has_versions(h->db, row.state_id, &used);
            // Records a failed query and lets a successful one through to the test of its answer.
            if (operation_failed(h, refused) == 0 && used != 0) {
              refused = vak::VK_STATE_USED_BY_VERSION;
            }
          }
          deletes.push_back(row.state_id);
          if (refused == 0 && checks != 0) refused = locks.take_scanned(row.state_id);
        } else if (descent) {
          updates.push_back(row.state_id);
          // A descendant of high keeps its rows but has its lineage rewritten, so it is locked as
          // well; its owner and versions do not matter.
          if (checks != 0) refused = locks.take_scanned(row.state_id);
        }
        if (refused != 0) {
          // The scan stays open between steps, so each early return has to close it.
          DB_state_scan(h->db, DB_STEP_CLOSE, nullptr, 1, &row);
          return refused;
        }
      }
      rc = DB_state_scan(h->db, DB_STEP_NEXT, where.c_str(), 1, &row);
    }
    // A scan that ends for any other reason has produced incomplete lists, and trimming by them
    // would leave states out.
    if (rc != vak::VK_FINISHED) {
      VKS_message(vak::MsgLevel::kError, "Error %d encountered in trim's state scan.", rc);
      if (rc == vak::VK_DBMS_ERROR) {
        const db_xerr x = DB_instance_get_xerr(h->db);
        if (x.message[0] != '\0') VKS_message(vak::MsgLevel::kError, "%s\n%s", x.message, x.text);
      }
      return rc;
    }
  }

  // Every state of H's lineage above L must be among those removed.
  {
    std::vector<int32_t> lineage;
    if (const int rc = state_lineage_ids(&H.s, &lineage); rc != 0) return rc;
    bool missing = false;
    for (const int32_t id : lineage) {
      // With low 3 and lineage 0,3,5 only 5 is tested; ids up to low are not looked at. All gaps
      // are reported before the return, and no row has been changed yet. The compress takes this
      // code as a reason to skip the chain.
      if (id > low && std::find(deletes.begin(), deletes.end(), id) == deletes.end()) {
        report_missing(h, id, H.s, L.s, deletes, updates);
        missing = true;
      }
    }
    if (missing) return vak::VK_STATE_NOEXIST;
  }
  Text removed(h, true);
  if (const int rc =
          state_list_string(h, deletes.data(), static_cast<int32_t>(deletes.size()), &removed.text);
      rc != 0)
    return rc;

  // The tables the removed states modified; from the base state also those
  // H modified, whose rows go into the base tables.
  Bitmap bits(h);
  if (bits.bits == nullptr) return vak::VK_OUT_OF_SVMEM;
  if (const int rc = DB_state_list_get_modified_mvtables(h->db, nullptr, removed.text, bits.bits); rc != 0)
    return db_failed(h, rc);
  if (low == 0) {
    if (const int rc = DB_state_get_modified_mvtables(h->db, &H.s, bits.bits); rc != 0)
      return db_failed(h, rc);
  }
  std::vector<REGISTRATION> tables;
  if (const int rc = tables_with_rights(h, bits.bits, &tables); rc != 0) return rc;
  for (const REGISTRATION& r : tables) {
    // Compared with the whole mask, so holding some of the rights is not enough. Every table is
    // tested before the first one is changed.
    if ((r.privileges & VK_PRIV_WRITE) != VK_PRIV_WRITE) {
      VKS_message(vak::MsgLevel::kError, "%s lacks sufficent rights to trim on table %s.", h->user,
                  registration_name(r).c_str());
      return operation_refused(h, "the SELECT, INSERT, UPDATE and DELETE rights a trim needs",
                               "table " + registration_name(r));
    }
  }
  // H holds the rows from now on (a flag of its own, committed at once).
  for (const REGISTRATION& r : tables) {
    const int rc = DB_registered_table_mark_modified(h->db, &r, &H.s);
    // A mark that fails is logged and the trim goes on.
    operation_failed(h, rc, [&] {
      VKS_message(vak::MsgLevel::kWarning, "Unable to mark table %s as modified in state %d, error = %d",
                  registration_name(r).c_str(), high, rc);
      dbms_line(h);
    });
  }
  // Did the default version stand on H? A trim to the base moves it to 0.
  bool default_on_high = false;
  if (low == 0) {
    VERSION def{};
    // Read before the transaction, while the version still stands on high. Either the version's
    // row or the id in shared memory is enough to set the flag.
    default_on_high = DB_version_get_by_name(h->db, "vak", "DEFAULT", &def) == 0 && def.state_id == high;
    if (h->shm != nullptr && SM_shared_info(h->shm, SM_INFO_DEFAULT_STATE_ID) == high) default_on_high = true;
  }

  // The rows of every table, the STATES rows and H's lineage: one transaction.
  Unit unit(h);
  if (const int rc = unit.start(); rc != 0) return rc;
  for (const REGISTRATION& r : tables) {
    const int rc = low != 0
                       ? DB_registered_table_trim_states(h->db, &r, high, low, partial.text, removed.text)
                       : DB_registered_table_make_state_base(h->db, &r, high, 0, partial.text, removed.text);
    if (rc != 0) {
      // Returning from here lets the Unit's destructor undo the tables already folded, unless a
      // user transaction is in charge.
      return operation_failed(h, rc, [&] {
        VKS_message(vak::MsgLevel::kWarning, "Unable to trim state %d->%d for table %s, error = %d", low,
                    high, registration_name(r).c_str(), rc);
        dbms_line(h);
      });
    }
  }
  // The STATES rows go only after every table has given up its rows for them; the lineages that
  // still name them are shortened next, in the same transaction.
  if (const int rc = delete_states_in_unit(h, deletes); rc != 0) return rc;
  if (const int rc = trim_lineage_in_unit(h, high, low); rc != 0) return rc;
  if (const int rc = unit.commit(); rc != 0) return rc;

  states_removed(h, deletes, L.s.lineage_name, H.s.lineage_name);
  if (low == 0 && default_on_high && h->shm != nullptr) SM_default_state_id_set(h->shm, 0);
  return 0;
}

// ---- Compress ---------------------------------------------------------------------------

namespace {

// One scanned state. Entries stay in place for the whole compress because parent is an index; a
// removed state gets id -1 instead. A state used by a version is not deletable but stays
// trimmable, since it can still be the high end of a trim.
struct Entry {
  int32_t id;
  bool deletable;
  bool trimmable;
  bool candidate;
  int32_t parent;  // index of the nearest ancestor present, -1 for none
  int32_t children;
};

int compress_body(server_handle* h) {
  int32_t count = 0;
  if (const int rc = DB_instance_get_state_count(h->db, &count); rc != 0) return db_failed(h, rc);
  if (count < 2) return 0;
  // The table grows with the scan: states made after the count are taken in
  // too, never written past the end.
  std::vector<Entry> table;
  table.reserve(static_cast<size_t>(count));
  // Counts the states with an intact lineage and no version on them. Once it reaches 0 there is
  // nothing left to remove and the later passes are skipped.
  int32_t candidates = 0;
  {
    STATE row{};
    // The order travels inside the condition text. It puts ancestors before descendants, so a
    // parent is already in the table when its child arrives and has the smaller index.
    const char* where = "1 = 1 ORDER BY state_id";
    int rc = DB_state_scan(h->db, DB_STEP_FIRST, where, 1, &row);
    while (rc == 0) {
      Entry e{row.state_id, true, true, true, -1, 0};
      std::vector<int32_t> lineage;
      if (state_lineage_ids(&row, &lineage) != 0) lineage.clear();
      bool damaged = false;
      // Goes from the nearest ancestor towards the root. With lineage 0,3,5 and no state 5, a
      // warning is logged, 3 becomes the parent and the state is marked damaged, which bars it
      // from deletion and trimming.
      for (auto it = lineage.rbegin(); it != lineage.rend() && e.parent < 0; ++it) {
        for (int32_t j = static_cast<int32_t>(table.size()) - 1; j >= 0; --j) {
          if (table[static_cast<size_t>(j)].id == *it) {
            e.parent = j;
            break;
          }
        }
        if (e.parent < 0) {
          VKS_message(
              vak::MsgLevel::kWarning,
              "Compress Warning: State %d references state %d in it's lineage, but state %d is not in "
              "the states table.",
              row.state_id, *it, *it);
          damaged = true;
        }
      }
      // A damaged state is counted as a child too, which keeps its parent from being taken for a
      // leaf.
      if (e.parent >= 0) ++table[static_cast<size_t>(e.parent)].children;
      if (damaged) e.deletable = e.trimmable = e.candidate = false;
      if (e.candidate) ++candidates;
      table.push_back(e);
      rc = DB_state_scan(h->db, DB_STEP_NEXT, where, 1, &row);
    }
    if (rc != vak::VK_FINISHED) return db_failed(h, rc);
  }
  if (candidates == 0) return 0;
  {
    VERSION v{};
    int rc = DB_version_scan(h->db, DB_STEP_FIRST, nullptr, &v);
    while (rc == 0) {
      for (Entry& e : table) {
        if (e.id == v.state_id) {
          // Tested before the flag is cleared, so a second version on the same state does not
          // lower the count again.
          if (e.candidate) --candidates;
          e.deletable = e.candidate = false;
        }
      }
      rc = DB_version_scan(h->db, DB_STEP_NEXT, nullptr, &v);
    }
    if (rc != vak::VK_FINISHED) return db_failed(h, rc);
  }
  if (candidates == 0) return 0;
  if (const int rc = DB_trans_set_compress_mode(h->db, 1); rc != 0) return db_failed(h, rc);
  // Made only after the mode was switched on, and switches it off on every way out, errors
  // included.
  struct CompressMode {
    server_handle* h;
    ~CompressMode() { DB_trans_set_compress_mode(h->db, 0); }
  } mode{h};

  // Unneeded leaves go, then the parents they leave childless.
  const int32_t n = static_cast<int32_t>(table.size());
  // Going down the indexes meets children before parents, so one pass is enough. In a chain 0, 3,
  // 5 without versions, deleting 5 lowers the child count of 3 to 0, and 3 goes when its turn
  // comes. Index 0 is never deleted here.
  for (int32_t i = n - 1; i >= 1; --i) {
    Entry& e = table[static_cast<size_t>(i)];
    if (!e.deletable || e.id == -1 || e.children != 0) continue;
    if (const int rc = state_delete(h, e.id, 0); rc != 0) return rc;
    e.id = -1;
    if (e.candidate) --candidates;
    e.candidate = false;
    if (e.parent >= 0) --table[static_cast<size_t>(e.parent)].children;
  }
  if (candidates == 0) return 0;

  // Chains of single children are trimmed into their lowest needed state.
  for (int32_t i = n - 1; i >= 1; --i) {
    Entry& e = table[static_cast<size_t>(i)];
    if (!e.trimmable || e.id == -1) continue;
    int32_t low = e.id;
    int32_t low_index = i;
    for (int32_t p = e.parent; p >= 0 && low != 0;) {
      const Entry& a = table[static_cast<size_t>(p)];
      // The climb ends at a state that is gone, used by a version, damaged or branching. If 3 has
      // the only child 5, 5 the only child 8, and 0 has several children, the climb from 8 passes
      // 5 and 3, stops at 0, and trims 3 to 8.
      if (a.id == -1 || !a.deletable || a.children != 1) break;
      low = a.id;
      low_index = p;
      p = a.parent;
    }
    if (low == e.id) continue;
    const int rc = state_trim_tree(h, low, e.id, 0);
    if (rc == vak::VK_STATE_NOEXIST) {
      VKS_message(vak::MsgLevel::kWarning,
                  "Compress Warning: trim of %d to %d encountered missing states, and was skipped.", low,
                  e.id);
    } else if (rc != 0) {
      return rc;
    }
    // Marks everything from the high state's parent up to low as gone. It also runs after a
    // skipped trim, so the same chain is not tried again. The count of the state above low needs
    // no change, because the high state takes low's place as its child.
    for (int32_t p = e.parent; p >= 0; p = table[static_cast<size_t>(p)].parent) {
      table[static_cast<size_t>(p)].id = -1;
      if (p == low_index) break;
    }
    if (low == 0) e.id = 0;
  }
  return 0;
}

}  // namespace

int state_compress_tree(server_handle* h) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  if (!is_admin(h)) return operation_refused(h, "the administrator's role", "the compress of the state tree");
  // One lock on the whole tree stands in for locks on single states. It is released below whatever
  // the body returned.
  const int locked = SM_state_lock_add(h->shm, kTreeLockId, SM_EXCLUSIVE_TREE);
  if (locked != 0) return locked == vak::VK_LOCK_CONFLICT ? vak::VK_STATE_TREE_LOCKED : locked;
  const int rc = compress_body(h);
  SM_state_lock_delete(h->shm, kTreeLockId, 0);
  return rc;
}

// ---- Range deletion ------------------------------------------------------------------------

int state_delete_range(server_handle* h, int32_t start, int32_t end) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  const bool admin = is_admin(h);
  ExclusiveLocks locks(h);
  OwnedState A, B;
  // Each end is locked before it is read, so the record describes a state already held.
  if (const int rc = locks.take(start); rc != 0) return rc;
  if (const int rc = state_get_info(h, start, 1, &A.s); rc != 0) return rc;
  if (end != start) {
    if (const int rc = locks.take(end); rc != 0) return rc;
  }
  if (const int rc = state_get_info(h, end, 1, &B.s); rc != 0) return rc;
  if (!admin && (!owns(h, A.s) || !owns(h, B.s)))
    return operation_refused(h, "ownership", "state " + std::to_string(owns(h, A.s) ? end : start));
  std::vector<int32_t> a_lineage, b_lineage;
  if (const int rc = state_lineage_ids(&A.s, &a_lineage); rc != 0) return rc;
  if (const int rc = state_lineage_ids(&B.s, &b_lineage); rc != 0) return rc;
  // The difference in depth is the number of states from start down to the parent of end. Start
  // with lineage 0 and end 8 with lineage 0,3,5 give 2. Below 1, end does not lie under start.
  const int32_t n = static_cast<int32_t>(b_lineage.size()) - static_cast<int32_t>(a_lineage.size());
  if (n < 1) return vak::VK_STATES_ARE_NOT_RELATED;
  std::vector<int32_t> ids;
  for (const int32_t id : b_lineage) {
    if (id >= start && static_cast<int32_t>(ids.size()) < n) ids.push_back(id);
  }
  // The ids collected must begin with start itself. For start 3 and a lineage 0,4,6 the first one
  // is 4, so start is no ancestor of end and the range is refused.
  if (ids.empty() || ids.front() != start) return vak::VK_STATES_ARE_NOT_RELATED;
  ids.push_back(end);
  // Both ends are locked already, so only the states between them are taken here.
  for (size_t i = 1; i + 1 < ids.size(); ++i) {
    if (const int rc = locks.take(ids[i]); rc != 0) return rc;
  }
  char* range = nullptr;
  if (const int rc = state_id_list_format(ids.data(), static_cast<int32_t>(ids.size()), &range); rc != 0)
    return rc;
  // Copied so that the malloc buffer can go at once and the returns below have nothing to free.
  const std::string range_text = range;
  std::free(range);
  // Asked once the whole range is locked and before any row is touched.
  if (const int rc = DB_state_range_delete_ok(h->db, start, end); rc != 0) return db_failed(h, rc);

  Bitmap bits(h);
  if (bits.bits == nullptr) return vak::VK_OUT_OF_SVMEM;
  if (const int rc = DB_state_list_get_modified_mvtables(h->db, nullptr, range_text.c_str(), bits.bits);
      rc != 0)
    return db_failed(h, rc);
  std::vector<REGISTRATION> tables;
  if (const int rc = tables_with_rights(h, bits.bits, &tables); rc != 0) return rc;
  constexpr int32_t kRemoveRights = VK_PRIV_DELETE | VK_PRIV_INSERT;
  // A table whose rows the user may not remove would keep rows of states
  // that no longer exist: refused before anything goes.
  for (const REGISTRATION& r : tables) {
    if ((r.object_flags & VK_REG_MULTIVERSION) != 0 && (r.privileges & kRemoveRights) != kRemoveRights) {
      VKS_message(vak::MsgLevel::kError, "%s lacks sufficent rights to delete states on table %s.", h->user,
                  registration_name(r).c_str());
      return operation_refused(h, "the INSERT and DELETE rights a state's removal needs",
                               "table " + registration_name(r));
    }
  }

  // The rows of every table and the STATES rows go together: a table whose
  // rows cannot be removed keeps the states and every row in place.
  Unit unit(h);
  if (const int rc = unit.start(); rc != 0) return rc;
  for (const REGISTRATION& r : tables) {
    // The same condition as in the rights check above, so no table loses rows without having been
    // checked. The two must be changed together.
    if ((r.object_flags & VK_REG_MULTIVERSION) == 0) continue;
    if (const int rc = DB_registered_table_remove_state_list(h->db, &r, range_text.c_str()); rc != 0) {
      return operation_failed(h, rc, [&] {
        VKS_message(vak::MsgLevel::kWarning, "Unable to remove states (%s) from table %s, error = %d",
                    range_text.c_str(), registration_name(r).c_str(), rc);
        dbms_line(h);
      });
    }
  }
  // Comes after the table loop, so a table that fails leaves the STATES rows untouched.
  if (const int rc = delete_states_in_unit(h, ids); rc != 0) return rc;
  if (const int rc = unit.commit(); rc != 0) return rc;
  states_removed(h, ids, A.s.lineage_name, B.s.lineage_name);
  return 0;
}
