// VOREDE import and export, binary conversions and the dimension table.
#include "vakworker/tuning.h"

#include <cstring>

#include "dbcatalog/layers.h"
#include "dbcore/names.h"
#include "dbcore/rules.h"
#include "dbcore/vorede.h"
#include "svrsys/locks.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "vakworker/layers.h"
#include "vakworker/operation.h"
#include "vakworker/session.h"
#include "vakworker/streams.h"

namespace {

using vak::MsgLevel;

// Storage bits a conversion replaces in a layer's eflags.
constexpr int32_t kBinaryStorageBits = VK_LAYER_STORAGE_BINARY | VK_LAYER_STORAGE_LOB;

// The whole extended error is reset before the code is set, so no message from an earlier failure
// stays beside the new code.
void store_code(server_handle* h, int rc) {
  h->xerr = db_xerr{};
  h->xerr.code = rc;
}

// Cuts text to 31 bytes and always terminates it: a 40-byte text keeps its first 31. strnlen looks
// no further than those 31 bytes, so a longer source needs no terminator within them.
void copy_text(char (&out)[32], const char* text) {
  const size_t n = strnlen(text, sizeof out - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Only the administrative user may name a file of the instance's etc folder.
int admin_only(server_handle* h) {
  // The read-only check comes first and applies to export as well as import, since both pass
  // through here.
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  if (operation_user_is_admin(h) != 0) return 0;
  return operation_refused(h, "the administrator's role", "the files of the instance's etc folder");
}

}  // namespace

int vorede_import(server_handle* h, const char* file_name, vorede_import_texts* texts) {
  *texts = vorede_import_texts{};
  // texts has already been reset, so a caller refused here finds no values from an earlier import
  // in it.
  if (const int rc = admin_only(h); rc != 0) return rc;
  vorede_failed_row failed{};
  const int rc = DB_instance_import_vorede(h->db, file_name, &failed);
  return operation_failed(h, rc, [&] {
    copy_text(texts->keyword, failed.keyword);
    copy_text(texts->parameter_name, failed.parameter_name);
    copy_text(texts->config_string, failed.config_string);
    VKS_message(MsgLevel::kError, "Error: Importing data from \"%s\" file to VOREDE Table", file_name);
    VKS_message(MsgLevel::kError, "Error: %d", rc);
  });
}

int vorede_export(server_handle* h, const char* file_name) {
  if (const int rc = admin_only(h); rc != 0) return rc;
  const int rc = DB_instance_export_vorede(h->db, file_name);
  return operation_failed(h, rc, [&] {
    VKS_message(MsgLevel::kError, "Error: Exporting data from VOREDE Table to \"%s\" file", file_name);
    VKS_message(MsgLevel::kError, "Error: %d", rc);
  });
}

int layer_convert_binary(server_handle* h, const char* table, const char* column, int32_t kind) {
  LAYER* cached = nullptr;
  int rc = DB_layer_get_info_by_table_name(h->db, nullptr, table, column, h->user, &cached);
  if (rc != 0) return operation_failed(h, rc);
  // A copy is taken because the flags are edited further down, and that edit must not reach the
  // record the lookup handed out. The copy is shallow, so pointers inside it still refer to the
  // cached record's data.
  LAYER layer = *cached;
  rc = stream_check_layer_in_use(h, layer.layer_id);
  if (rc != 0) {
    // No lock is held yet at this point, so the failure path only stores the code and rolls back.
    store_code(h, rc);
    operation_update_rollback(h);
    return rc;
  }
  const ENVELOPE whole{0, 0, 0, 0};
  rc = SM_lock_add(h->shm, layer.layer_id, SM_UPDATE_LAYER, &whole);
  if (rc != 0) {
    store_code(h, rc);
    operation_update_rollback(h);
    return rc;
  }
  char qualified[256] = "";
  DB_table_make_name(layer.database_name, layer.table_owner, layer.table_name, qualified);
  REGISTRATION registration{};
  // When no qualified name could be built, the bare table name is looked up instead.
  rc = registration_get_by_name(h, qualified[0] != '\0' ? qualified : layer.table_name, &registration);
  if (rc == 0) {
    int32_t storage = 0, second = 0, converted = 0;
    rc = DB_convert_binary_layer(h->db, &layer, kind, &storage, &registration, &second, &converted);
    // The layer record is rewritten only if the conversion succeeded and reports that it converted
    // something. Both storage bits are cleared before the new ones go in, so the old form cannot
    // survive beside the new; all other flags are kept.
    if (operation_failed(h, rc) == 0 && converted == 1) {
      layer.layer_flags = (layer.layer_flags & ~kBinaryStorageBits) | storage;
      rc = layer_alter(h, &layer, 1);
    }
  }
  // Every path after the lock was taken arrives here, including a failed registration lookup. A
  // return added above would leave the layer locked.
  SM_lock_delete(h->shm, layer.layer_id);
  return rc;
}

int table_convert_binary(server_handle* h, const char* table, int32_t kind) {
  REGISTRATION registration{};
  int rc = registration_get_by_name(h, table, &registration);
  if (rc != 0) return rc;
  // Checked before the table lock is requested, so this refusal has nothing to release.
  if (app_id_required(h, &registration, VK_REG_APP_IDS_FOR_DEFINITION))
    return vak::VK_APPLICATION_ID_REQUIRED;
  rc = SM_table_lock_add(h->shm, registration.registration_id, SM_EXCLUSIVE_TABLE);
  // A conflict is reported as a locked table; other lock failures keep their own code.
  if (rc == vak::VK_LOCK_CONFLICT) rc = vak::VK_TABLE_LOCKED;
  if (rc != 0) {
    store_code(h, rc);
    return rc;
  }
  rc = DB_convert_binary_table(h->db, table, kind, &registration);
  if (rc != 0) operation_failed(h, rc);
  // Released after success and failure alike, with rc still holding the conversion's result.
  SM_table_lock_delete(h->shm, registration.registration_id);
  return rc;
}

int update_sdo_dim_table(server_handle* h, int32_t stream_id, const char* text) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  server_stream* s = stream_find(h, stream_id);
  if (s == nullptr) return vak::VK_STREAM_NOEXIST;
  // The stream is cleared only once it is known to exist, and before the update, so an error left
  // by an earlier call is not taken for this one's.
  stream_error_clear(h, s);
  return DB_update_sdodim_table(s->stream, text);
}
