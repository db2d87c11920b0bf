// Seeding a new shared segment from the database.
#include "vakworker/seeding.h"

#include <memory>

#include "dbcatalog/registry.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/instance_counts.h"
#include "dbdata/versions.h"
#include "svrsys/bitmap.h"
#include "svrsys/message.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"

namespace {

struct BitmapFree {
  void operator()(VKS_BITMAP* b) const { VKS_Bitmap_Destroy(b); }
};
using Bitmap = std::unique_ptr<VKS_BITMAP, BitmapFree>;

// Reads a highest id and hands it to the segment's counter; a failing setter
// gives -1.
int seed_counter(SM_MASTER* shm, db_connection* db, int (*highest)(db_connection*, int32_t*),
                 int (*set)(SM_MASTER*, int32_t)) {
  int32_t id = 0;
  const int rc = highest(db, &id);
  if (rc != 0) return rc;
  return set(shm, id) == 0 ? 0 : vak::VK_FAILURE;
}

}  // namespace

int layer_init(SM_MASTER* shm, db_connection* db) {
  const int32_t n = SM_shared_info(shm, SM_INFO_LAYERS);
  if (n <= 0) return 0;
  VKS_BITMAP* raw = nullptr;
  if (const int rc = DB_instance_get_layer_number_bitmap(db, n, &raw); rc != 0) return rc;
  const Bitmap ids(raw);
  for (int32_t i = 0; i < n; ++i) {
    if (VKS_Bitmap_Test(ids.get(), i) != 0) SM_layer_touch(shm, i + 1);
  }
  return SM_available_layer_ids_set(shm, ids.get());
}

int rascol_init(SM_MASTER* shm, db_connection* db) {
  const int32_t n = SM_shared_info(shm, SM_INFO_RASTER_COLUMNS);
  VKS_BITMAP* raw = nullptr;
  if (const int rc = DB_instance_get_rascol_number_bitmap(db, n, &raw); rc != 0) return rc;
  const Bitmap ids(raw);
  return SM_available_rastercolumn_ids_set(shm, ids.get());
}

int metadata_init(SM_MASTER* shm, db_connection* db) {
  return seed_counter(shm, db, DB_instance_get_max_metadata_id, SM_next_metadata_id_set);
}

int locator_init(SM_MASTER* shm, db_connection* db) {
  return seed_counter(shm, db, DB_instance_get_max_locator_id, SM_next_locator_id_set);
}

int version_init(SM_MASTER* shm, db_connection* db) {
  if (const int rc = seed_counter(shm, db, DB_instance_get_max_state_id, SM_next_state_id_set); rc != 0)
    return rc;
  if (const int rc = seed_counter(shm, db, DB_instance_get_max_version_id, SM_next_version_id_set); rc != 0)
    return rc;
  // The default state id follows the administrator's DEFAULT version; a
  // version that cannot be read, for whatever reason, leaves it unset, which
  // is also the answer for an instance without that version.
  char user[64] = {};
  DB_instance_get_current_user(db, user);
  VERSION version{};
  if (DB_version_get_by_name(db, user, "DEFAULT", &version) != 0) return 0;
  return SM_default_state_id_set(shm, version.state_id);
}

int registry_init(SM_MASTER* shm, db_connection* db) {
  const int32_t limit = SM_shared_info(shm, SM_INFO_REGISTRATIONS);
  REGISTRATION row{};
  int rc = DB_registration_scan(db, 1, &row);
  for (; rc == 0; rc = DB_registration_scan(db, 0, &row)) {
    // The scan is left in progress; the next scan of the connection abandons it.
    if (row.registration_id < 1 || row.registration_id > limit) return vak::VK_INVALID_REGID;
    (void)SM_shared_registration_set(shm, row.registration_id, &row);
  }
  if (rc == vak::VK_FINISHED) return 0;
  if (rc == vak::VK_DBMS_ERROR) {
    const db_xerr x = DB_instance_get_xerr(db);
    VKS_message(vak::MsgLevel::kError, "DBMS Error in registry_init(): %d\n%s\n%s", x.native, x.message,
                x.text);
  }
  return rc;
}
