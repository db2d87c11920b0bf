// Locator operations and the locators attached to registered tables.
#include "vakworker/locators.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbcatalog/locators.h"
#include "dbcatalog/registered_links.h"
#include "protocol/native_records.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/metadata.h"
#include "vakworker/operation.h"

namespace {

// Keeps locators and their links to registered tables. A link is a metadata row holding the
// locator's id, and the registration's VK_REG_HAS_LOCATOR flag says whether a table has any link,
// so the two must change together. Changes test read-only state and ownership first, then write
// inside an update transaction that is rolled back on failure. Lookups go straight to the
// catalogue and record its errors on the handle.
int copied(server_handle* h, int rc) {
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

// The property rows of a locator: a new metadata id, name and value each.
struct Properties {
  // The vectors run in parallel: index i in each belongs to property i. The pointer vectors point
  // into the string vectors, so the object must stay in place and unchanged while the pointers are
  // in use.
  std::vector<int32_t> ids;
  std::vector<std::string> names, values;
  std::vector<char*> name_ptrs, value_ptrs;

  // Each property draws a fresh id, on update as well as on insert. A null array or entry becomes
  // an empty string, so the stored procedures get a valid pointer for each one.
  int take(server_handle* h, const LOCATOR& l) {
    for (int32_t i = 0; i < l.property_count; ++i) {
      const int32_t id = SM_shared_info(h->shm, SM_INFO_NEW_METADATA_ID);
      if (id < 1) return vak::VK_FAILURE;
      ids.push_back(id);
      names.emplace_back(l.property_names != nullptr && l.property_names[i] != nullptr ? l.property_names[i]
                                                                                       : "");
      values.emplace_back(
          l.property_values != nullptr && l.property_values[i] != nullptr ? l.property_values[i] : "");
    }
    // Pointers are taken only after all strings are in: a growing vector moves its strings, which
    // would leave earlier pointers dangling.
    for (std::string& s : names) name_ptrs.push_back(s.data());
    for (std::string& s : values) value_ptrs.push_back(s.data());
    return 0;
  }
};

// The stored locator's owner (into owner when given) must be the user, or
// the user the administrator.
int owner_of_locator(server_handle* h, int32_t locator_id, char (*owner)[32] = nullptr) {
  LOCATOR stored{};
  int rc = DB_locator_get_info_by_id(h->db, locator_id, &stored);
  if (rc != 0) return copied(h, rc);
  // Copied before the ownership test, so the caller has the stored owner even when an
  // administrator is acting on someone else's locator.
  if (owner != nullptr) std::memcpy(*owner, stored.owner, sizeof stored.owner);
  rc = operation_owner_refused(h, stored.owner, "locator " + std::to_string(locator_id));
  CH_free_locator_properties(&stored);
  return rc;
}

// Writes a locator with its property rows: insert (a new locator) or update.
int locator_write(server_handle* h, LOCATOR* l, bool insert) {
  int rc = operation_update_start(h);
  if (rc != 0) return rc;
  if (insert) {
    // The owner is the connection's user, whatever the caller filled in. The new id is written
    // into the caller's record, where table_add_locator reads it afterwards.
    std::snprintf(l->owner, sizeof l->owner, "%.31s", h->user);
    l->locator_id = SM_shared_info(h->shm, SM_INFO_NEW_LOCATOR_ID);
    if (l->locator_id < 1) {
      operation_update_rollback(h);
      return vak::VK_FAILURE;
    }
  }
  Properties p;
  rc = p.take(h, *l);
  if (rc != 0) {
    operation_update_rollback(h);
    return rc;
  }
  rc = insert ? DB_sp_vaklocators_def_insert(h->db, l, p.ids.data(), p.name_ptrs.data(), p.value_ptrs.data())
              : DB_sp_vaklocators_def_update(h->db, l, p.ids.data(), p.name_ptrs.data(), p.value_ptrs.data());
  return operation_failed(h, rc, [&] { operation_update_rollback(h); });
}

// Flag 0x100 set or cleared on a registration, written to the registry row
// and the shared copy.
int locator_flag_set(server_handle* h, int32_t registration_id, bool on) {
  // Works on a fresh copy of the shared registration. Callers open the update transaction first
  // and roll it back if this fails.
  REGISTRATION r{};
  int rc = SM_shared_registration_get(h->shm, registration_id, &r);
  if (rc != 0) return rc;
  const int32_t flags = on ? (r.object_flags | VK_REG_HAS_LOCATOR) : (r.object_flags & ~VK_REG_HAS_LOCATOR);
  // Nothing is written if the flag already has the wanted state. Otherwise only that bit moves:
  // 0x104 switched off becomes 0x004.
  if (flags == r.object_flags) return 0;
  r.object_flags = flags;
  r.privileges = 0;
  return registration_update(h, &r);
}

}  // namespace

int locator_insert(server_handle* h, LOCATOR* locator) {
  if (h->read_only != 0) return h->read_only_code;
  // A locator is found by its name: one without a name is refused.
  if (locator->name[0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  return locator_write(h, locator, true);
}

int locator_update(server_handle* h, const LOCATOR* locator) {
  if (h->read_only != 0) return h->read_only_code;
  LOCATOR copy = *locator;
  // The stored owner replaces the one in the caller's record, so an update by the administrator
  // does not change who owns the locator.
  const int rc = owner_of_locator(h, locator->locator_id, &copy.owner);
  if (rc != 0) return rc;
  return locator_write(h, &copy, false);
}

int locator_delete(server_handle* h, int32_t locator_id) {
  if (h->read_only != 0) return h->read_only_code;
  int rc = owner_of_locator(h, locator_id);
  if (rc != 0) return rc;
  rc = operation_update_start(h);
  if (rc != 0) return rc;
  int32_t* registrations = nullptr;
  int32_t count = 0;
  // Besides deleting, this returns an allocated array of registration ids, which is freed here on
  // both the failure and the success path.
  rc = DB_sp_vaklocators_def_delete(h->db, locator_id, &registrations, &count);
  if (rc != 0) {
    return operation_failed(h, rc, [&] {
      operation_update_rollback(h);
      std::free(registrations);
    });
  }
  // The tables named here had no other locator: their flag goes off.
  for (int32_t i = 0; rc == 0 && i < count; ++i) rc = locator_flag_set(h, registrations[i], false);
  // The loop above stops at the first flag that cannot be changed, and the rollback then undoes
  // the deletion along with the flags already cleared.
  std::free(registrations);
  if (rc != 0) {
    operation_update_rollback(h);
    return rc;
  }
  return operation_update_commit(h);
}

int locator_get_info(server_handle* h, const char* name, LOCATOR* out) {
  return copied(h, DB_locator_get_info(h->db, name, out));
}

int locator_get_info_by_id(server_handle* h, int32_t id, LOCATOR* out) {
  return copied(h, DB_locator_get_info_by_id(h->db, id, out));
}

int locator_get_list(server_handle* h, const char* condition, LOCATOR** list, int32_t* count) {
  *list = nullptr;
  *count = 0;
  return copied(h, DB_locator_get_info_list(h->db, condition, list, count));
}

int table_add_locator(server_handle* h, const char* table, LOCATOR* locator) {
  if (h->read_only != 0) return h->read_only_code;
  REGISTRATION r{};
  int rc = registration_get_by_name(h, table, &r);
  if (rc != 0) return rc;
  if (rc = operation_owner_refused(h, r.table_owner, "the locators of table " + registration_name(r));
      rc != 0)
    return rc;
  // A nonzero id names an existing locator, which is looked up only to prove it is there. With 0 a
  // new one is inserted, which fills in locator_id for the link below.
  if (locator->locator_id != 0) {
    LOCATOR stored{};
    rc = locator_get_info_by_id(h, locator->locator_id, &stored);
    CH_free_locator_properties(&stored);
  } else {
    rc = locator_insert(h, locator);
  }
  if (rc != 0) return rc;

  METADATA link{};
  std::snprintf(link.class_name, sizeof link.class_name, "%s", "VAK internal");
  std::snprintf(link.property, sizeof link.property, "%s", "Locator ID");
  // The id is stored as decimal text: locator 42 gives the value "42".
  std::snprintf(link.property_value, sizeof link.property_value, "%d", locator->locator_id);
  rc = operation_update_start(h);
  if (rc == 0) rc = metadata_insert_rows(h, r, &link, 1);
  // The link row and the flag share one transaction, so a failure of either leaves neither behind.
  if (rc == 0) rc = locator_flag_set(h, r.registration_id, true);
  if (rc != 0) {
    operation_update_rollback(h);
    return rc;
  }
  return operation_update_commit(h);
}

int table_delete_locator(server_handle* h, const char* table, int32_t locator_id) {
  if (h->read_only != 0) return h->read_only_code;
  REGISTRATION r{};
  int rc = registration_get_by_name(h, table, &r);
  if (rc != 0) return rc;
  // Checked before ownership: a table without locators gets this answer whoever asks.
  if ((r.object_flags & VK_REG_HAS_LOCATOR) == 0) return vak::VK_NO_ASSOCIATED_LOCATOR;
  if (rc = operation_owner_refused(h, r.table_owner, "the locators of table " + registration_name(r));
      rc != 0)
    return rc;
  int32_t none_left = 0;
  rc = DB_registered_table_delete_locator(h->db, &r, locator_id, &none_left);
  if (rc != 0) return copied(h, rc);
  // The flag stands for at least one link. Removing one of two locators leaves none_left at 0 and
  // the flag on; removing the last one goes on to clear it.
  if (none_left == 0) return 0;
  rc = operation_update_start(h);
  if (rc == 0) rc = locator_flag_set(h, r.registration_id, false);
  if (rc != 0) {
    operation_update_rollback(h);
    return rc;
  }
  return operation_update_commit(h);
}

// Reading needs no ownership, only a registration the lookup returns. `ids` is emptied first, so
// it stays empty on failure.
int table_get_locator(server_handle* h, const char* table, std::vector<int32_t>* ids) {
  ids->clear();
  REGISTRATION r{};
  int rc = registration_get_by_name(h, table, &r);
  if (rc != 0) return rc;
  if ((r.object_flags & VK_REG_HAS_LOCATOR) == 0) return vak::VK_NO_ASSOCIATED_LOCATOR;
  int32_t* list = nullptr;
  int32_t count = 0;
  rc = DB_registered_table_get_locator(h->db, &r, &list, &count);
  if (rc == 0 && list != nullptr) ids->assign(list, list + count);
  // Freed on success and failure alike; the vector already holds its own copy.
  std::free(list);
  return copied(h, rc);
}
