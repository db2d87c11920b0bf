// Deletes through a stream: one row by id, the rows of an id list, the rows
// a where clause selects. Plain tables under the Auto Area lock of their
// layer; a multiversion table in the stream's state.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dbcatalog/envelopes.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/row_state.h"
#include "dbcore/transaction.h"
#include "dbdata/edit.h"
#include "dbdata/lineage_texts.h"
#include "dbdata/states.h"
#include "dbdata/stream.h"
#include "dbdata/versioned_edit.h"
#include "geometry/units.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "vakworker/edits.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/session.h"
#include "vakworker/states.h"
#include "vakworker/stream_state.h"

namespace {

// Deletes rows from a table through a stream, chosen by one id, by an id list or by a where
// clause. The three entry points share one course: delete_checks looks up the table, stores its
// registration in the stream and tests rights, and later steps read that stored registration. A
// multiversion table then goes to the versioned helpers, which record the delete in the stream's
// state. Other tables take an area lock where one applies, delete directly and drop the lock. Kind
// tells the checks which entry point called.
enum class Kind { kRow, kIds, kWhere };

// The checks of every delete. *plain for an unregistered table (where only).
int delete_checks(server_stream* s, const char* table, Kind kind, bool* plain) {
  server_handle* h = s->owner;
  *plain = false;
  // Cleared first, so a check that ends early cannot leave an earlier table's registration in the
  // stream. For an unregistered table it stays cleared, and its zero flags later steer
  // stream_delete_where past the multiversion branch.
  s->registration = REGISTRATION{};
  if (const int rc = DB_trans_defwr_start(h->db); rc != 0) {
    return stream_failed(s, rc,
                         kind == Kind::kRow ? stream_detail::kConnection : stream_detail::kStreamOrDatabase);
  }
  REGISTRATION reg{};
  const int found = registration_get_by_name(h, table, &reg);
  // Only a where delete may go on without a registration, since it needs just the table name. The
  // lookup's error is wiped because the call goes on as a success.
  if (found == vak::VK_TABLE_NOTREGISTERED && kind == Kind::kWhere) {
    server_error_clear(h);
    *plain = true;
    return 0;
  }
  if (found != 0) return found;
  s->registration = reg;
  if ((reg.object_flags & VK_REG_VIEW) != 0) return vak::VK_NOT_SUPPORTED_ON_VIEW;
  if ((reg.privileges & VK_PRIV_DELETE) == 0)
    return stream_refused(s, "the DELETE right", "table " + registration_name(reg));
  if ((reg.object_flags & VK_REG_APP_IDS_FOR_EDITS) != 0 &&
      app_id_required(h, &reg, VK_REG_APP_IDS_FOR_EDITS))
    return vak::VK_APPLICATION_ID_REQUIRED;
  if ((reg.object_flags & VK_REG_MULTIVERSION) != 0) {
    if (const int rc = edit_state_check(s); rc != 0) return rc;
    // A versioned delete can itself add a row, the deletes row for an inherited one, so the DELETE
    // right alone is not enough.
    if ((reg.privileges & VK_PRIV_INSERT) == 0)
      return stream_refused(s, "the INSERT right a versioned delete needs",
                            "table " + registration_name(reg));
  }
  return 0;
}

// Common end for a failed step: records the error on the stream, rolls the operation back and
// returns the code to hand on, with VK_NO_MEMORY turned into VK_OUT_OF_SVMEM.
int failed(server_stream* s, int rc) {
  stream_failed(s, rc, stream_detail::kStreamOrDatabase, stream_code::kWhenNone);
  operation_update_rollback(s->owner);
  return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
}

// The stream's write part, for the state marks of a delete.
int edit_part(server_stream* s) {
  // An existing part is kept, so calling this before each delete is harmless. The nothrow form
  // turns a failed allocation into a return code.
  if (s->edit != nullptr) return 0;
  s->edit = new (std::nothrow) stream_edit;
  return s->edit != nullptr ? 0 : vak::VK_OUT_OF_SVMEM;
}

// DeleteRow in the stream's state: a row added in this state leaves the adds
// table, an inherited one gets a deletes row.
int delete_row_versioned(server_stream* s, int32_t row_id) {
  server_handle* h = s->owner;
  const REGISTRATION& r = s->registration;
  char* lineage = nullptr;
  int rc = state_lineage_string(h, &s->state, r.registration_id, &lineage, 0, 0);
  if (rc != 0) return failed(s, rc);
  // A rowid_value still at -1 skips the layer lookup below, and the adds row is then deleted with
  // layer id 0.
  int32_t row_state = 0, rowid_value = -1;
  rc = DB_registered_table_get_row_state(h->db, &r, s->state.state_id, lineage, row_id, &row_state,
                                         &rowid_value);
  // Freed before the result is tested, so the failure path releases it too.
  std::free(lineage);
  if (rc != 0) return failed(s, rc);
  // With the stream in state 12, a row whose row_state is 12 is removed from the adds table, while
  // one with row_state 7 stays there and gets a deletes row naming both 7 and 12.
  if (row_state == s->state.state_id) {
    int32_t layer_id = 0;
    if ((r.object_flags & VK_REG_HAS_LAYER) != 0 && rowid_value != -1) {
      LAYER* layer = nullptr;
      const std::string table = std::string(r.table_owner) + "." + r.table_name;
      rc = DB_layer_get_info_by_table_name(h->db, s->stream, table.c_str(), nullptr, h->user, &layer);
      if (rc != 0) return failed(s, rc);
      layer_id = layer->layer_id;
    }
    rc = DB_registered_table_delete_adds_row(h->db, &r, layer_id, row_id, s->state.state_id);
  } else {
    rc = DB_registered_table_insert_delete_row(h->db, &r, row_id, row_state, s->state.state_id);
  }
  if (rc == 0) rc = edit_part(s);
  if (rc == 0) rc = edit_mark_modified(s);
  if (rc != 0) return failed(s, rc);
  return 0;
}

// StreamDeleteWhere (where not null) or StreamDeleteByIds in the stream's
// state, through the stream's versioned-query description.
int delete_versioned(server_stream* s, const char* table, const char* where, const int32_t* ids,
                     int32_t count) {
  char* tables[1] = {const_cast<char*>(table)};
  VK_SQL_CONSTRUCT construct{1, tables, const_cast<char*>(where)};
  int rc = mv_query_build(s, &construct, nullptr, 0, 1, edit_registration_lookups(s));
  if (rc != 0) return failed(s, rc);
  const REGISTRATION registration = s->registration;
  // A null where means the id list is used, so a caller without a clause must pass an empty text
  // instead.
  rc = where != nullptr ? DB_stream_delete_state_where(s->stream, &registration, where, &s->mv_query)
                        : DB_stream_delete_state_by_ids(s->stream, &registration, ids, count, &s->mv_query);
  if (rc == 0) rc = edit_part(s);
  if (rc == 0) rc = edit_mark_modified(s);
  if (rc != 0) return failed(s, rc);
  return 0;
}

// The layer of the stream's registration, for the envelope of a delete.
int delete_layer(server_stream* s, const char* table, LAYER** layer) {
  // Returns a failure as it came, without rolling back; the callers pass it to failed().
  server_handle* h = s->owner;
  const int rc = DB_layer_get_info_by_table_name(h->db, s->stream, table, nullptr, h->user, layer);
  return rc;
}

}  // namespace

int delete_row(server_stream* s, const char* table, int32_t row_id) {
  bool plain = false;
  int rc = delete_checks(s, table, Kind::kRow, &plain);
  if (rc != 0) return rc;
  if ((s->registration.object_flags & VK_REG_MULTIVERSION) != 0) {
    rc = delete_row_versioned(s, row_id);
    // Runs after success and failure alike, once the versioned delete no longer needs the state.
    stream_state_release(s);
    return rc;
  }
  if ((rc = edit_part(s)) != 0) return rc;
  if (edit_takes_autolock(s->registration)) {
    ENVELOPE area{};
    int32_t layer_id = 0;
    // The row's envelope has to be read while the row still exists. A missing row takes no lock
    // but is no error here: the delete below still runs and its result is returned.
    rc = DB_envelope_get_delete(s->stream, &s->registration, row_id, &area, &layer_id);
    if (rc == 0) {
      if ((rc = edit_autolock_add(s, layer_id, area)) != 0) return rc;
    } else if (rc != vak::VK_NO_SUCH_ROW) {
      return failed(s, rc);
    }
  }
  rc = DB_stream_delete_row(s->stream, &s->registration, row_id);
  if (rc != 0) failed(s, rc);
  edit_autolock_drop(s);
  return rc;
}

int stream_delete_by_ids(server_stream* s, const char* table, const int32_t* ids, int32_t count) {
  bool plain = false;
  int rc = delete_checks(s, table, Kind::kIds, &plain);
  if (rc != 0) return rc;
  if ((s->registration.object_flags & VK_REG_MULTIVERSION) != 0) {
    rc = delete_versioned(s, table, nullptr, ids, count);
    stream_state_release(s);
    return rc;
  }
  if ((rc = edit_part(s)) != 0) return rc;
  if (edit_takes_autolock(s->registration)) {
    LAYER* layer = nullptr;
    rc = delete_layer(s, table, &layer);
    ENVELOPE area{};
    // Skipped when the layer lookup failed, so both calls share the one test that follows. The
    // area covers the whole id list and is locked before any row goes.
    if (rc == 0) rc = DB_envelope_get_id_list(s->stream, &s->registration, layer, ids, count, &area);
    if (rc != 0) return failed(s, rc);
    if ((rc = edit_autolock_add(s, layer->layer_id, area)) != 0) return rc;
  }
  rc = DB_stream_delete_by_ids(s->stream, &s->registration, ids, count);
  if (rc != 0) failed(s, rc);
  edit_autolock_drop(s);
  return rc;
}

int stream_delete_where(server_stream* s, const char* table, const char* where) {
  bool plain = false;
  int rc = delete_checks(s, table, Kind::kWhere, &plain);
  if (rc != 0) return rc;
  if ((s->registration.object_flags & VK_REG_MULTIVERSION) != 0) {
    // A null clause becomes an empty text, because delete_versioned would take null for a delete
    // by ids.
    rc = delete_versioned(s, table, where != nullptr ? where : "", nullptr, 0);
    stream_state_release(s);
    return rc;
  }
  if ((rc = edit_part(s)) != 0) return rc;
  // A plain table has no registration to find a layer by, so it is deleted from without an area
  // lock.
  if (!plain && edit_takes_autolock(s->registration)) {
    LAYER* layer = nullptr;
    rc = delete_layer(s, table, &layer);
    if (rc != 0) return failed(s, rc);
    char* tables[1] = {const_cast<char*>(table)};
    VK_SQL_CONSTRUCT construct{1, tables, const_cast<char*>(where != nullptr ? where : "")};
    // Starts inside out, with a minimum of 2147483647 above a maximum of 0, so the test below
    // fails unless the calculation fills in a real extent.
    VK_ENVELOPE plane{2147483647.0, 2147483647.0, 0, 0};
    double lowest = 0, highest = 0;
    rc = DB_layer_calculate_envelope(s->owner->db, layer, &construct, 0, 0, &plane, &lowest, &highest);
    if (rc != 0) return failed(s, rc);
    // An inside-out envelope: no row selected, no lock.
    if (plane.minx <= plane.maxx && plane.miny <= plane.maxy) {
      ENVELOPE area{};
      // The lock area is in the layer's system units, hence the conversion. Its error is a shape
      // code, so it is mapped and rolled back here instead of going through failed().
      if (const int g = FgsEnvelopeToSystem(layer->coordref, &plane, &area); g != 0) {
        operation_update_rollback(s->owner);
        return VKS_map_shape_error_to_vak(g);
      }
      if ((rc = edit_autolock_add(s, layer->layer_id, area)) != 0) return rc;
    }
  }
  // A null or empty clause selects every row: the statement gets "1 = 1", as it needs some
  // condition.
  const std::string clause = where != nullptr && where[0] != '\0' ? where : "1 = 1";
  rc = DB_stream_delete_where(s->stream, table, clause.c_str());
  if (rc != 0) failed(s, rc);
  edit_autolock_drop(s);
  return rc;
}
