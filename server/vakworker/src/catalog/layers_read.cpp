// The read side of the layer commands: one layer, the list, extents,
// grants through the business table, statistics and the last-modified stamp.
#include <cstdlib>
#include <cstring>

#include "dbcatalog/envelopes.h"
#include "dbcatalog/layer_indexes.h"
#include "dbcatalog/layer_stats.h"
#include "dbcatalog/layers.h"
#include "dbcore/instance_counts.h"
#include "dbcore/names.h"
#include "dbcore/transaction.h"
#include "geometry/coordref.h"
#include "svrsys/buffer.h"
#include "svrsys/record_helpers.h"
#include "svrsys/regcache.h"
#include "svrsys/status.h"
#include "vakworker/layers.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/tables.h"
#include "vakworker/writers.h"

namespace {

// Answers questions about layers without changing the layers themselves. The functions that take a
// table and column first resolve them to a layer record, mostly through layer_by_name, which also
// reports a failed lookup; the record is then copied out or passed on to the database call. The
// list is built row by row, leaving out hidden tables and giving each kept row its own coordinate
// reference, which LayerList frees. Grants and revokes use the layer just to find its table.
int layer_by_name(server_handle* h, const char* table, const char* column, LAYER** out) {
  const int rc = DB_layer_get_info_by_table_name(h->db, nullptr, table, column, h->user, out);
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

// The registrations whose tables are left out of lists (0x800).
struct HiddenTables {
  REGISTRATION* list = nullptr;
  int32_t count = 0;
  ~HiddenTables() {
    // The size is worked out from count + 1 records, so count must stay as
    // SM_registration_get_masked_list set it.
    if (list != nullptr) VKS_buffer_free(list, static_cast<size_t>(count + 1) * sizeof(REGISTRATION));
  }
  bool hides(const LAYER& layer) const {
    for (int32_t i = 0; i < count; ++i) {
      const REGISTRATION& r = list[i];
      // All three names must match exactly, case included. A table of the same name under another
      // owner is not hidden.
      if (std::strcmp(r.database_name, layer.database_name) == 0 &&
          std::strcmp(r.table_owner, layer.table_owner) == 0 &&
          std::strcmp(r.table_name, layer.table_name) == 0)
        return true;
    }
    return false;
  }
};

FgCoordRef* new_reference() {
  FgCoordRef* ref = nullptr;
  if (FgCoordRefCreate(&ref) != 0 || ref == nullptr) return nullptr;
  // Zeroed, so the description reads as an empty string until something is written to it. If this
  // fails, the reference is freed and the caller sees only null.
  ref->description = static_cast<char*>(std::calloc(FG_DESCRIPTION_BUFFER_SIZE, 1));
  if (ref->description == nullptr) {
    FgCoordRefFree(ref);
    return nullptr;
  }
  return ref;
}

}  // namespace

// The entries' references belong to the list, so a pointer taken from an entry must not be used
// after the list is gone.
LayerList::~LayerList() {
  for (LAYER& l : layers) FgCoordRefFree(l.coordref);
}

// When the lookup fails, the caller's record is left untouched.
int layer_get_info_by_number(server_handle* h, int32_t layer_id, LAYER* out) {
  int rc = operation_read_start(h);
  if (rc != 0) return rc;
  LAYER* cached = nullptr;
  rc = DB_layer_get_info(h->db, nullptr, layer_id, &cached);
  if (rc != 0) return operation_failed(h, rc);
  *out = *cached;
  return 0;
}

int layer_get_info_by_name(server_handle* h, const char* table, const char* column, LAYER* out) {
  int rc = operation_read_start(h);
  if (rc != 0) return rc;
  LAYER* cached = nullptr;
  rc = layer_by_name(h, table, column, &cached);
  if (rc != 0) return rc;
  *out = *cached;
  return 0;
}

void layer_mark_database_name(LAYER* layer) {
  char marked[sizeof layer->database_name];
  marked[0] = ' ';
  // Two places are kept back, one for the leading space and one for the terminator: "gis" becomes
  // " gis", and a name that fills the field loses its last character. The new text is built in a
  // second buffer because it is the old one shifted by one place.
  const size_t n = strnlen(layer->database_name, sizeof marked - 2);
  std::memcpy(marked + 1, layer->database_name, n);
  marked[n + 1] = '\0';
  std::memcpy(layer->database_name, marked, sizeof marked);
}

int layer_get_list(server_handle* h, LayerList* out) {
  out->layers.clear();
  int rc = operation_read_start(h);
  if (rc != 0) return rc;
  int32_t n = 0;
  rc = DB_instance_get_layer_count(h->db, &n);
  if (rc == 100) rc = 0;
  if (rc != 0) return operation_failed(h, rc);
  // With no layers the empty list is a success, and neither the hidden tables nor a reference is
  // fetched.
  if (n <= 0) return 0;
  HiddenTables hidden;
  rc = SM_registration_get_masked_list(h->shm, VK_REG_UNLISTED, 1, &hidden.list, &hidden.count);
  if (rc != 0) return operation_failed(h, rc);
  // The count only sizes the reservation. The loop ends at VK_FINISHED, so rows added or removed
  // since the count do no harm.
  out->layers.reserve(static_cast<size_t>(n) + 1);
  LAYER entry{};
  entry.coordref = new_reference();
  if (entry.coordref == nullptr) return vak::VK_OUT_OF_SVMEM;
  for (rc = DB_layer_first(h->db, &entry);; rc = DB_layer_next(h->db, &entry)) {
    if (rc == vak::VK_FINISHED) {
      rc = 0;
      break;
    }
    // A layer the user may not see is left out without failing the list. The continue still runs
    // DB_layer_next, and the unused reference in entry serves the next row.
    if (rc == vak::VK_NO_PERMISSIONS) continue;
    if (operation_failed(h, rc) != 0) break;
    if (hidden.hides(entry)) continue;
    out->layers.push_back(entry);
    // The entry just stored keeps its reference, so the next row needs a new one; otherwise two
    // entries would share one object and it would be freed twice.
    entry.coordref = new_reference();
    if (entry.coordref == nullptr) {
      rc = vak::VK_OUT_OF_SVMEM;
      break;
    }
  }
  // The reference made ahead for a row that was not stored is in no list entry, so it is freed
  // here.
  FgCoordRefFree(entry.coordref);
  if (rc != 0) {
    // The caller gets the whole list or none of it. The references are freed before clear, while
    // the entries that point to them still exist.
    for (LAYER& l : out->layers) FgCoordRefFree(l.coordref);
    out->layers.clear();
  }
  return rc;
}

int layer_calculate_envelope(server_handle* h, const char* table, const char* column, int32_t whole_layer,
                             const VK_SQL_CONSTRUCT* construct, VK_ENVELOPE* out, double* lowest_z,
                             double* highest_z) {
  int rc = operation_read_start(h);
  if (rc != 0) return rc;
  LAYER* layer = nullptr;
  rc = layer_by_name(h, table, column, &layer);
  if (rc != 0) return rc;
  rc = DB_layer_calculate_envelope(h->db, layer, construct, 0, whole_layer, out, lowest_z, highest_z);
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

int layer_grant_access(server_handle* h, const char* table, const char* column, int32_t mask,
                       int32_t grant_option, const char* grantee) {
  if (h->read_only != 0) return h->read_only_code;
  LAYER* layer = nullptr;
  int rc = layer_by_name(h, table, column, &layer);
  if (rc != 0) return rc;
  char qualified[256];
  DB_get_qualify_table_name(layer, qualified);
  // The column goes no further than the lookup: the right is granted on the whole business table,
  // and so for its other columns too.
  return table_grant_access(h, qualified, mask, grant_option, grantee);
}

int layer_revoke_access(server_handle* h, const char* table, const char* column, int32_t mask,
                        const char* grantee) {
  if (h->read_only != 0) return h->read_only_code;
  LAYER* layer = nullptr;
  int rc = layer_by_name(h, table, column, &layer);
  if (rc != 0) return rc;
  char qualified[256];
  DB_get_qualify_table_name(layer, qualified);
  return table_revoke_access(h, qualified, mask, grantee);
}

int layer_get_stats(server_handle* h, const char* table, const char* column, LAYER_STATS* out) {
  DB_trans_def_start(h->db);
  LAYER* cached = nullptr;
  int rc = DB_layer_get_info_by_table_name(h->db, nullptr, table, column, h->user, &cached);
  if (rc != 0) return rc;
  const LAYER layer = *cached;
  rc = DB_layer_get_stats(h->db, layer.layer_id, out);
  if (rc != 0) return operation_failed(h, rc);
  // A layer without a recorded change has 0 here and reports its creation date instead.
  if (out->last_modified == 0) out->last_modified = layer.creation_date;
  DB_trans_def_commit(h->db);
  return 0;
}

int layer_get_si_stats(server_handle* h, const char* table, const char* column, S_INDEX_STATS* out) {
  std::memset(out, 0, sizeof *out);
  DB_trans_def_start(h->db);
  LAYER* layer = nullptr;
  int rc = layer_by_name(h, table, column, &layer);
  if (rc != 0) return rc;
  int32_t type = 0;
  double s1 = 0, s2 = 0, s3 = 0;
  rc = VKS_layerinfo_get_spatial_index(layer, &type, &s1, &s2, &s3);
  if (rc != 0) return rc;
  // Statistics are worked out for index type 1 alone; a layer with another type is answered as if
  // it had no index.
  if (type != 1) return vak::VK_INDEX_NOEXIST;
  rc = DB_layer_sp_stats(h->db, layer);
  DB_trans_def_commit(h->db);
  return rc;
}

int32_t layers_table_last_modified(server_handle* h) {
  const int n = SM_shared_info(h->shm, SM_INFO_LAYERS);
  uint32_t largest = 0;
  for (int id = 1; id <= n; ++id) {
    // Compared as unsigned, so a stamp above 2147483647, negative as int32_t, still counts as
    // later than a smaller one. With no layers the result is 0.
    const auto stamp = static_cast<uint32_t>(SM_layer_get_time_last_modified(h->shm, id));
    if (stamp > largest) largest = stamp;
  }
  return static_cast<int32_t>(largest);
}
