// Raster columns: alter, create (also on a view), delete (drop or empty),
// reads, the list, grants, and the raster-column side of a table's deletion
// and rename.
#include "vakworker/raster_columns.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbcatalog/raster_catalogue.h"
#include "dbcatalog/raster_columns.h"
#include "dbcatalog/raster_tables.h"
#include "dbcore/instance_counts.h"
#include "dbcore/rules.h"
#include "geometry/coordref.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/session.h"
#include "vakworker/tables.h"
#include "vakworker/writers.h"

namespace {

// Copies text into a fixed array and always terminates it. Null is taken as empty, and text longer
// than N - 1 bytes is cut without a report: "abcdef" into a char[4] becomes "abc".
template <size_t N>
void copy_text(char (&out)[N], const char* text) {
  const char* from = text != nullptr ? text : "";
  // strnlen looks at no more than N - 1 bytes, so the terminator written at out[n] stays inside
  // the array even when the source is longer.
  const size_t n = strnlen(from, N - 1);
  std::memcpy(out, from, n);
  out[n] = '\0';
}

// owner.table: raster columns live in the connection's database.
std::string qualified(const RASTERCOLUMN& c) { return std::string(c.table_owner) + "." + c.table_name; }

// Only writes a message; the status and h->xerr are left to the caller.
void print_hint(const server_handle* h, const char* what) {
  VKS_message(vak::MsgLevel::kError, "Check that table permisions (%s) have been granted to %s.", what,
              h->user);
}

// The column by table and column name for the user; a failure is copied.
int read_by_name(server_handle* h, const char* table, const char* column, RASTERCOLUMN* out) {
  *out = RASTERCOLUMN{};
  // The status handed back is the reader's own: operation_failed is called for its recording and
  // its result is dropped, so callers can still compare against values such as VK_NO_PERMISSIONS.
  // The rollback is left to the callers that have started an update.
  const int r = DB_rastercolumn_get_info_by_name(h->db, nullptr, table, column, h->user, out);
  if (r != 0) operation_failed(h, r);
  return r;
}

// Folds the two ways of getting no id into one negative-or-error answer: a negative value is a
// status and passes through, and 0 means the ids have run out and becomes
// VK_MAX_RASTERCOLUMNS_EXCEEDED. Anything above 0 is the new id.
int take_id(server_handle* h) {
  const int32_t id = systable_rastercolumn_id_take(h);
  if (id < 0) return id;
  return id == 0 ? vak::VK_MAX_RASTERCOLUMNS_EXCEEDED : id;
}

// Steps shared by the creation on a table and on a view: the user table
// checked, the registration checked, an id taken and the row written.
int verify_and_insert(server_handle* h, RASTERCOLUMN* c, int32_t* multiversion) {
  // Just the two checks run here; insert_row takes the id and writes the row afterwards, which
  // lets rastercolumn_create look at the table's registration in between. The second check also
  // fills *multiversion, which later decides whether the registration goes along to the user
  // table's change.
  int r = DB_rastercolumn_verify_table(h->db, c);
  if (r != 0) return operation_failed(h, r);
  if ((r = rastercolumn_registration_check(h, c, multiversion)) != 0) return r;
  return 0;
}

// Takes an id, stores it in the caller's record and writes the row. From a successful return on,
// any later failure has to go through systable_rastercolumn_delete and the id's return, which is
// what undo_created does.
int insert_row(server_handle* h, RASTERCOLUMN* c) {
  const int id = take_id(h);
  if (id < 0) return id;
  c->rastercolumn_id = id;
  const int r = systable_rastercolumn_insert(h, c);
  if (r != 0) {
    if (r == vak::VK_NO_PERMISSIONS) print_hint(h, "SELECT/UPDATE/INSERT/DELETE");
    // Without a row nothing refers to the id, so it goes back at once; otherwise each refused
    // insert would use one up.
    systable_rastercolumn_id_return(h, id);
  }
  return r;
}

// The registration of the column's table (flag 0x40 added, or a new
// registration), the creation's last step: TableDelete and TableRename find
// the column through that flag, so a column without it would outlive its
// table. A failure is reported and answered; the caller undoes the column.
int register_column(server_handle* h, const RASTERCOLUMN& c) {
  const int r = rastercolumn_registration_add(h, &c);
  if (r != 0) {
    // A code already recorded by a deeper step is more exact than r, so it is kept and r fills the
    // record only when it is empty.
    if (h->xerr.code == 0) h->xerr.code = r;
    VKS_message(vak::MsgLevel::kError, "Error %d occured when attempting to register raster column %s.%s/%s.",
                r, c.table_owner, c.table_name, c.raster_column);
  }
  return r;
}

// Undo after the RASTER_COLUMNS row was written: the user table's guard
// dropped (when made), the grant revoked (when given), the tables (or
// views) dropped (when made), the row deleted and its id given back; then
// the rollback. The failing step's record stays.
void undo_created(server_handle* h, const RASTERCOLUMN& c, bool revoke, bool drop_tables, bool views,
                  bool drop_guard = false) {
  // The clean-up calls below can fail and write records of their own, so the record is saved here
  // and put back once they have run. Their statuses are ignored, which lets the remaining steps
  // run after one fails.
  const db_xerr kept = h->xerr;
  if (drop_guard) DB_rastercolumn_drop_user_trigger(h->db, c.rastercolumn_id);
  if (revoke) DB_rastercolumn_grant_vak_privileges(h->db, &c, 0);
  if (drop_tables) {
    if (views) {
      DB_rastercolumn_drop_views(h->db, c.rastercolumn_id);
    } else {
      DB_rastercolumn_drop_tables(h->db, c.rastercolumn_id);
    }
  }
  // The id is returned only when its row is really gone. Giving it back while the row still stands
  // would let a later creation take an id that is in use.
  if (systable_rastercolumn_delete(h, c.rastercolumn_id) == 0)
    systable_rastercolumn_id_return(h, c.rastercolumn_id);
  h->xerr = kept;
  operation_update_rollback(h);
}

// Clears the raster ids and the band ids that shared memory holds for the column.
// rastercolumn_delete calls it on both its paths, after the column's tables or views have been
// dealt with.
void clear_ids(server_handle* h, const RASTERCOLUMN& c) {
  SM_raster_clear_ids(h->shm, &c);
  SM_rasterband_clear_ids(h->shm, &c);
}

}  // namespace

// Answers 0 when the table's registration asks for no application id under this flag. A failed
// lookup is answered with its own status, so for a table without registration the check does not
// pass; rastercolumn_delete, which accepts such tables, does its own lookup instead of calling
// this.
int rastercolumn_app_id_check(server_handle* h, const RASTERCOLUMN* column, int32_t flag) {
  REGISTRATION r{};
  const int look = registration_get_by_name(h, qualified(*column).c_str(), &r);
  if (look != 0) return look;
  return app_id_required(h, &r, flag) ? vak::VK_APPLICATION_ID_REQUIRED : 0;
}

// Rewrites the catalogue row of an existing column, found by table and column name. The checks
// before operation_update_start can return directly; after it, each failure path rolls back before
// it returns.
int rastercolumn_alter(server_handle* h, const RASTERCOLUMN* column) {
  if (column == nullptr) return vak::VK_INVALID_POINTER;
  if (const int r = operation_read_only(h); r != 0) return r;
  int r = rastercolumn_app_id_check(h, column, VK_REG_APP_IDS_FOR_DEFINITION);
  if (r != 0) return r;
  if ((r = operation_update_start(h)) != 0) return r;
  RASTERCOLUMN stored;
  if ((r = read_by_name(h, qualified(*column).c_str(), column->raster_column, &stored)) != 0) {
    operation_update_rollback(h);
    return r;
  }
  const bool on_view = (stored.rastercolumn_mask & VK_RASCOL_ON_VIEW) != 0;
  // A column on a view cannot have its minimum raster id changed, so a caller altering something
  // else must pass the stored value back unchanged.
  if (on_view && column->minimum_raster_id != stored.minimum_raster_id) {
    operation_update_rollback(h);
    return vak::VK_NOT_SUPPORTED_ON_VIEW;
  }
  if ((column->rastercolumn_mask & VK_RASCOL_LOAD_ONLY_MODE) !=
      (stored.rastercolumn_mask & VK_RASCOL_LOAD_ONLY_MODE)) {
    // Load-only mode lives in the row alone: the database keeps no other
    // state for it.
    if (on_view) {
      operation_update_rollback(h);
      return vak::VK_NOT_SUPPORTED_ON_VIEW;
    }
  }
  // The whole of the caller's record is handed to the update, not just the fields that differ, so
  // callers should start from a record they have read. The id is the exception: it comes from the
  // stored row, and whatever the caller put there is ignored.
  RASTERCOLUMN updated = *column;
  updated.rastercolumn_id = stored.rastercolumn_id;
  r = systable_rastercolumn_update(h, &updated);
  // Callers see two kinds of update failure: missing permissions, which the user can act on, and
  // VK_DBMS_ERROR for everything else.
  if (r != 0 && r != vak::VK_NO_PERMISSIONS) r = vak::VK_DBMS_ERROR;
  if (r != 0) {
    operation_update_rollback(h);
    return r;
  }
  // The database keeps no record of raster columns on views over this one,
  // so nothing is passed on to them.
  r = operation_update_commit(h);
  if (r != 0) operation_update_rollback(h);
  return r;
}

// Builds the column in steps: row, tables, grant, user table, registration, commit. The flags
// given to undo_created record how far it came. A failed table creation undoes the row alone, a
// failed grant also drops the tables, a failed user table change also revokes the grant, and a
// failed registration or commit also drops the guard, if there is one.
int rastercolumn_create(server_handle* h, RASTERCOLUMN* c) {
  if (c == nullptr) return vak::VK_INVALID_POINTER;
  if (const int r = operation_read_only(h); r != 0) return r;
  int r = operation_update_start(h);
  if (r != 0) return r;
  // The empty fields are filled in the caller's own record, so after the call it holds the
  // keyword, database and owner that were used, and later the new id as well. The owner must be
  // set before qualified() builds owner.table from it.
  if (c->config_keyword[0] == '\0') copy_text(c->config_keyword, "DEFAULTS");
  if (c->database_name[0] == '\0') DB_database_get_current(h->db, c->database_name);
  if (c->table_owner[0] == '\0') copy_text(c->table_owner, h->user);
  int32_t multiversion = 0;
  if ((r = verify_and_insert(h, c, &multiversion)) != 0) return r;

  // The flag is read before the insert but acted on after it. An insert that fails therefore
  // answers with its own status, and one that works on a table already holding a raster column is
  // taken back and answered with VK_MULTIPLE_RASTER_COLUMNS. A lookup that fails counts as having
  // no raster.
  REGISTRATION reg{};
  const bool has_raster = registration_get_by_name(h, qualified(*c).c_str(), &reg) == 0 &&
                          (reg.object_flags & VK_REG_HAS_RASTER) != 0;
  if ((r = insert_row(h, c)) != 0) return r;
  if (has_raster) {
    if (systable_rastercolumn_delete(h, c->rastercolumn_id) == 0)
      systable_rastercolumn_id_return(h, c->rastercolumn_id);
    return vak::VK_MULTIPLE_RASTER_COLUMNS;
  }

  r = DB_rastercolumn_create_tables(h->db, c->rastercolumn_id, nullptr);
  if (r != 0) {
    return operation_failed(h, r, [&] { undo_created(h, *c, false, false, false); });
  }
  // A grant that ends in VK_TABLE_NOEXIST is answered with that status, but h->xerr goes back to
  // what it was before the grant. Other grant failures are recorded in the usual way.
  const db_xerr before_grant = h->xerr;
  r = DB_rastercolumn_grant_vak_privileges(h->db, c, 1);
  if (r != 0) {
    if (r == vak::VK_TABLE_NOEXIST) {
      h->xerr = before_grant;
    } else {
      operation_failed(h, r);
    }
    undo_created(h, *c, false, true, false);
    return r;
  }
  // The user table's change gets the registration only when the check reported the table as
  // multiversioned; in the other case it gets null. The registration is read again here because
  // the lookup above was free to fail without consequence.
  REGISTRATION versioned{};
  const REGISTRATION* with = nullptr;
  if (multiversion != 0) {
    r = registration_get_by_name(h, qualified(*c).c_str(), &versioned);
    if (r != 0) {
      h->xerr.code = r;
      undo_created(h, *c, true, true, false);
      return r;
    }
    with = &versioned;
  }
  r = DB_rastercolumn_alter_user_table(h->db, c, with);
  if (r != 0) {
    if (r == vak::VK_NO_PERMISSIONS) print_hint(h, "ALTER TABLE");
    return operation_failed(h, r, [&] { undo_created(h, *c, true, true, false); });
  }
  // The registration goes with the column: a column whose registration
  // cannot be written is not made at all.
  const bool guarded = multiversion == 0;
  r = register_column(h, *c);
  // The commit runs only after a successful registration, so one failure branch serves both steps,
  // and r holds the status of whichever failed.
  if (r == 0) r = operation_update_commit(h);
  if (r != 0) {
    undo_created(h, *c, true, true, false, guarded);
    return r;
  }
  return 0;
}

// Makes a raster column on a view out of an existing one. The base column's record is the
// template: owner, table and column names are replaced, while fields such as the configuration
// keyword are carried over. No user table is altered, so the undo calls leave drop_guard at its
// default of false.
int rastercolumn_create_view(server_handle* h, const char* view, const char* raster_column, int32_t base_id) {
  if (view == nullptr || raster_column == nullptr) return vak::VK_INVALID_POINTER;
  int r = operation_update_start(h);
  if (r != 0) return r;
  RASTERCOLUMN c{};
  r = DB_rastercolumn_get_info_by_id(h->db, nullptr, base_id, &c);
  if (r != 0) return operation_failed(h, r);
  copy_text(c.table_owner, h->user);
  copy_text(c.table_name, view);
  copy_text(c.raster_column, raster_column);
  // base_rastercolumn_id ties the new row to the column whose data the views show, and the mask
  // bit is what rastercolumn_alter later tests to refuse changes a view cannot take.
  c.base_rastercolumn_id = base_id;
  c.rastercolumn_mask |= VK_RASCOL_ON_VIEW;
  c.coordref = nullptr;
  int32_t multiversion = 0;
  if ((r = verify_and_insert(h, &c, &multiversion)) != 0) return r;
  if ((r = insert_row(h, &c)) != 0) return r;
  r = DB_rastercolumn_create_views(h->db, c.rastercolumn_id, nullptr, base_id);
  if (r != 0) {
    return operation_failed(h, r, [&] { undo_created(h, c, false, false, true); });
  }
  r = DB_rastercolumn_grant_vak_privileges(h->db, &c, 1);
  if (r != 0) {
    return operation_failed(h, r, [&] { undo_created(h, c, false, true, true); });
  }
  r = register_column(h, c);
  if (r == 0) r = operation_update_commit(h);
  if (r != 0) {
    undo_created(h, c, true, true, true);
    return r;
  }
  return 0;
}

// With drop equal to 0 the column is emptied and stays; any other value removes it with its tables
// or views. Both ways share the checks: not read-only, outside a user transaction, owner, and
// application id.
int rastercolumn_delete(server_handle* h, const char* table, const char* raster_column, int32_t drop) {
  if (table == nullptr) return vak::VK_INVALID_POINTER;
  if (int r = operation_read_only(h); r != 0) return r;
  if (int r = operation_outside_user_trans(h); r != 0) return r;
  int r = operation_update_start(h);
  if (r != 0) return r;
  RASTERCOLUMN c;
  r = read_by_name(h, table, raster_column, &c);
  if (r != 0) {
    if (r == vak::VK_NO_PERMISSIONS) print_hint(h, "SELECT/UPDATE/INSERT/DELETE");
    operation_update_rollback(h);
    return r;
  }
  REGISTRATION reg{};
  r = registration_get_by_name(h, qualified(c).c_str(), &reg);
  // A table without registration can still lose its raster column. It then counts as neither a
  // view nor versioned, and the steps that need a registration are skipped or given null. Any
  // other lookup failure ends the deletion.
  const bool registered = r == 0;
  if (r != 0 && r != vak::VK_TABLE_NOTREGISTERED) {
    h->xerr.code = r;
    operation_update_rollback(h);
    return r;
  }
  if (!registered) reg = REGISTRATION{};
  if (operation_owner_check(h, c.table_owner) != 0) {
    operation_update_rollback(h);
    return operation_owner_refused(h, c.table_owner, "raster column " + qualified(c) + "." + c.raster_column);
  }
  if (registered && app_id_required(h, &reg, VK_REG_APP_IDS_FOR_DEFINITION)) {
    operation_update_rollback(h);
    return vak::VK_APPLICATION_ID_REQUIRED;
  }
  const bool view = registered && (reg.object_flags & VK_REG_VIEW) != 0;
  const bool versioned = registered && (reg.object_flags & VK_REG_MULTIVERSION) != 0;

  if (drop == 0) {
    if (view) {
      operation_update_rollback(h);
      return vak::VK_NOT_SUPPORTED_ON_VIEW;
    }
    // The column's tables are emptied first and the registration's side second. The shared-memory
    // ids are cleared only when both have worked, so a failed truncation leaves them as they were.
    r = DB_rastercolumn_truncate_tables(h->db, &c, registered ? &reg : nullptr);
    if (r == 0) r = registration_truncate(h, qualified(c).c_str());
    if (r != 0) {
      return operation_failed(h, r, [&] { operation_update_rollback(h); });
    }
    clear_ids(h, c);
    return 0;
  }

  // Versioned tables and views have no trigger to drop. The test agrees with the one in give_up,
  // since both flags imply a registration; if the two drifted apart, a failure could create a
  // trigger on a table that had none.
  if (!(registered && (versioned || view))) {
    r = DB_rastercolumn_drop_user_trigger(h->db, c.rastercolumn_id);
    if (r != 0) {
      if (r == vak::VK_NO_PERMISSIONS) {
        VKS_message(vak::MsgLevel::kError, "Check that table permision (ALTER TABLE) has been granted to %s.",
                    h->user);
      } else {
        r = vak::VK_DBMS_ERROR;
      }
      return operation_failed(h, r, [&] { operation_update_rollback(h); });
    }
  }
  // A failure past the trigger puts the guard back before the rollback.
  auto give_up = [&](int status) {
    return operation_failed(h, status, [&] {
      // Creating the trigger again may write its own record, so the record of the failure that led
      // here is saved around it.
      const db_xerr kept = h->xerr;
      if (!versioned && !view) DB_rastercolumn_create_user_trigger(h->db, &c);
      h->xerr = kept;
      operation_update_rollback(h);
    });
  };
  // Views that are absent or may not be dropped cost a warning and the deletion goes on, so the
  // catalogue row does not stay behind because of them. Other failures end it, and with no guard
  // on a view, a plain rollback is enough.
  if (view) {
    r = DB_rastercolumn_drop_views(h->db, c.rastercolumn_id);
    if (r == vak::VK_NO_PERMISSIONS) {
      VKS_message(vak::MsgLevel::kWarning,
                  "Warning: user %s did not have permissions to drop view(s) for raster column %d.", h->user,
                  c.rastercolumn_id);
    } else if (r == vak::VK_VIEW_NOEXIST) {
      VKS_message(vak::MsgLevel::kWarning,
                  "Warning: raster column %d related view(s) do not exist, or not visible to user %s.",
                  c.rastercolumn_id, h->user);
    } else if (r != 0) {
      return operation_failed(h, r, [&] { operation_update_rollback(h); });
    }
  } else {
    if (registered) {
      // Empties the raster column's values in the user table before the tables behind them are
      // dropped. A table that is gone, or that the user may not update, gives a warning and does
      // not stop the deletion.
      r = DB_rastercolumn_set_null(h->db, &c, &reg);
      if (r == vak::VK_NO_PERMISSIONS) {
        VKS_message(
            vak::MsgLevel::kWarning,
            "Warning: user %s does not have UPDATE permission on the business table for raster column %d.",
            h->user, c.rastercolumn_id);
      } else if (r == vak::VK_TABLE_NOEXIST) {
        VKS_message(vak::MsgLevel::kWarning,
                    "Warning: business table for raster column %d does not exist, or not visible to user %s.",
                    c.rastercolumn_id, h->user);
      } else if (r != 0) {
        return give_up(r);
      }
    }
    r = DB_rastercolumn_drop_tables(h->db, c.rastercolumn_id);
    if (r == vak::VK_NO_PERMISSIONS) {
      VKS_message(vak::MsgLevel::kWarning,
                  "Warning: user %s did not have permissions to drop table(s) for raster column %d.", h->user,
                  c.rastercolumn_id);
    } else if (r == vak::VK_TABLE_NOEXIST) {
      VKS_message(vak::MsgLevel::kWarning,
                  "Warning: raster column %d related table(s) do not exist, or not visible to user %s.",
                  c.rastercolumn_id, h->user);
    } else if (r != 0) {
      // By now the trigger may have been dropped, so this goes through give_up and not through a
      // bare rollback.
      return give_up(r);
    }
  }
  clear_ids(h, c);
  r = systable_rastercolumn_delete(h, c.rastercolumn_id);
  if (r == 0) systable_rastercolumn_id_return(h, c.rastercolumn_id);
  // A row that was already gone counts as deleted, and the registration is still brought up to
  // date; the id is returned only when this call removed the row. The status of that last step
  // becomes the answer of the whole deletion.
  if (r == 0 || r == vak::VK_RASCOL_NOEXIST) return rastercolumn_registration_remove(h, &c);
  operation_update_rollback(h);
  return r;
}

int rastercolumn_get_info_by_id(server_handle* h, int32_t id, RASTERCOLUMN* out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  int r = operation_read_start(h);
  if (r != 0) return r;
  r = DB_rastercolumn_get_info_by_id(h->db, nullptr, id, out);
  if (r != 0) operation_failed(h, r);
  return r;
}

int rastercolumn_get_info_by_name(server_handle* h, const char* table, const char* raster_column,
                                  RASTERCOLUMN* out) {
  if (table == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  int r = operation_read_start(h);
  if (r != 0) return r;
  r = DB_rastercolumn_get_info_by_name(h->db, nullptr, table, raster_column, h->user, out);
  if (r != 0) operation_failed(h, r);
  return r;
}

// Frees what rastercolumn_get_list hands out: each record's reference with its description, then
// the array. It uses std::free throughout, so the list must come from the malloc family. A null
// list and null references are accepted.
void rastercolumn_list_free(RASTERCOLUMN* list, int32_t count) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    if (list[i].coordref != nullptr) {
      std::free(list[i].coordref->description);
      std::free(list[i].coordref);
    }
  }
  std::free(list);
}

// Hands out an array that the caller frees with rastercolumn_list_free. No visible column is a
// success with *list null and *count 0, and the same two values stand after a failure.
int rastercolumn_get_list(server_handle* h, RASTERCOLUMN** list, int32_t* count) {
  if (list == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *list = nullptr;
  *count = 0;
  int r = operation_read_start(h);
  if (r != 0) return r;
  int32_t rows = 0;
  r = DB_instance_get_rascol_count(h->db, &rows);
  if (r != 0) return operation_failed(h, r);
  if (rows <= 0) return 0;
  REGISTRATION* hidden = nullptr;
  int32_t hidden_count = 0;
  r = registration_get_list(h, VK_REG_UNLISTED, 1, 0, &hidden, &hidden_count);
  if (r != 0) return r;
  // count + 1 records (the last one takes the read past the end), each with a
  // reference of its own; the reader sets a record's pointer to null when the
  // column has none, so the references are kept here as well.
  const auto slots = static_cast<std::size_t>(rows) + 1;
  std::vector<FgCoordRef*> refs(slots, nullptr);
  auto* records = static_cast<RASTERCOLUMN*>(std::calloc(slots, sizeof(RASTERCOLUMN)));
  bool ok = records != nullptr;
  // Stops at the first allocation that fails. Slots not reached stay null, which release_refs
  // skips, so a half-built set can be freed the same way as a full one.
  for (std::size_t i = 0; ok && i < slots; ++i) {
    refs[i] = static_cast<FgCoordRef*>(std::calloc(1, sizeof(FgCoordRef)));
    if (refs[i] != nullptr) refs[i]->description = static_cast<char*>(std::calloc(1, 1024));
    ok = refs[i] != nullptr && refs[i]->description != nullptr;
  }
  auto release_refs = [&](std::size_t from) {
    for (std::size_t i = from; i < slots; ++i) {
      if (refs[i] == nullptr) continue;
      std::free(refs[i]->description);
      std::free(refs[i]);
      refs[i] = nullptr;
    }
  };
  if (!ok) {
    release_refs(0);
    std::free(records);
    registration_list_free(hidden_count, hidden);
    return vak::VK_OUT_OF_SVMEM;
  }
  int32_t kept = 0;
  records[0].coordref = refs[0];
  r = DB_rastercolumn_first(h->db, &records[0]);
  // A column the user may not see does not end the list: its slot is cleared and the next column
  // is read into it. The loop ends at VK_FINISHED or at a real failure, and the two are told apart
  // after the clean-up.
  while (r == 0 || r == vak::VK_NO_PERMISSIONS) {
    if (r == 0) {
      bool unlisted = false;
      for (int32_t k = 0; k < hidden_count && !unlisted; ++k) {
        const REGISTRATION& g = hidden[k];
        unlisted = std::strcmp(g.database_name, records[kept].database_name) == 0 &&
                   std::strcmp(g.table_owner, records[kept].table_owner) == 0 &&
                   std::strcmp(g.table_name, records[kept].table_name) == 0;
      }
      // kept stops at rows, the index of the spare slot. If the count was 2 and a third column
      // appears before the read, it lands in records[2] and is overwritten there, so the array is
      // not overrun.
      if (!unlisted && kept < rows) ++kept;
    }
    // Clears what the last read left and puts the reference back, because the reader may have set
    // the pointer to null. After an unlisted or refused column this is the same slot again.
    records[kept] = RASTERCOLUMN{};
    records[kept].coordref = refs[kept];
    r = DB_rastercolumn_next(h->db, &records[kept]);
  }
  registration_list_free(hidden_count, hidden);
  // The kept records own their references (null: freed here); the rest go.
  for (int32_t i = 0; i < kept; ++i) {
    if (records[i].coordref == nullptr) {
      std::free(refs[i]->description);
      std::free(refs[i]);
    }
    refs[i] = nullptr;
  }
  release_refs(static_cast<std::size_t>(kept));
  if (r != vak::VK_FINISHED) {
    return operation_failed(h, r, [&] { rastercolumn_list_free(records, kept); });
  }
  if (kept == 0) {
    std::free(records);
    return 0;
  }
  *list = records;
  *count = kept;
  return 0;
}

int rastercolumn_grant_access(server_handle* h, const char* table, const char* raster_column,
                              int32_t privileges, int32_t grant_option, const char* grantee) {
  if (const int r = operation_read_only(h); r != 0) return r;
  RASTERCOLUMN c;
  int r = read_by_name(h, table, raster_column, &c);
  if (r != 0) return r;
  // Access is granted on the whole table that holds the column; the column itself serves just to
  // find that table.
  return table_grant_access(h, qualified(c).c_str(), privileges, grant_option, grantee);
}

int rastercolumn_revoke_access(server_handle* h, const char* table, const char* raster_column,
                               int32_t privileges, const char* grantee) {
  if (const int r = operation_read_only(h); r != 0) return r;
  RASTERCOLUMN c;
  int r = read_by_name(h, table, raster_column, &c);
  if (r != 0) return r;
  return table_revoke_access(h, qualified(c).c_str(), privileges, grantee);
}

// The table-deletion side of rastercolumn_delete. mode is passed on as drop, so 0 empties the
// column and any other value removes it. column must not be null.
int rastercolumn_table_delete(server_handle* h, const RASTERCOLUMN* column, int32_t mode) {
  const std::string table = std::string(column->table_owner) + "." + column->table_name;
  return rastercolumn_delete(h, table.c_str(), column->raster_column, mode);
}

int rastercolumn_table_rename(server_handle* h, const RASTERCOLUMN* column, const char* new_table) {
  int r = systable_rastercolumn_rename(h, column->rastercolumn_id, new_table);
  if (r != 0) return r;
  // Works on a copy, so column keeps the old table name and the undo below can use it as it is.
  // The name is folded in the copy before the new trigger is made from it.
  RASTERCOLUMN renamed = *column;
  copy_text(renamed.table_name, new_table);
  operation_fold_name(h, renamed.table_name, sizeof renamed.table_name);
  DB_rastercolumn_drop_user_trigger(h->db, column->rastercolumn_id);
  r = DB_rastercolumn_create_user_trigger(h->db, &renamed);
  // The old name's trigger comes back; the record stays the failure's.
  return operation_failed(h, r, [&] {
    // Undoes in the reverse order: the new trigger goes, the row gets its old name, and then the
    // old trigger is made from the untouched column.
    const db_xerr kept = h->xerr;
    DB_rastercolumn_drop_user_trigger(h->db, column->rastercolumn_id);
    systable_rastercolumn_rename(h, column->rastercolumn_id, column->table_name);
    DB_rastercolumn_create_user_trigger(h->db, column);
    h->xerr = kept;
  });
}
