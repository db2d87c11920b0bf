// Versioned loads: choosing the version and state, moving the version after
// the load, and the callers' rules.
#include "export/version_load.h"

#include <cstdio>
#include <cstring>

#include "client/version_calls.h"
#include "export/errors.h"
#include "export/target.h"
#include "svrsys/status.h"

namespace {

constexpr int kOpCreate = 1;
constexpr int kOpInit = 2;
constexpr int kOpAppend = 3;
constexpr int kOpDelete = 5;
constexpr int kOpUpdate = 6;
constexpr int kOpUpdateElseInsert = 7;

const char* operation_name(int operation) {
  switch (operation) {
    case kOpCreate:
      return "create";
    case kOpInit:
      return "init";
    case kOpAppend:
      return "append";
    case kOpDelete:
      return "delete";
    case kOpUpdate:
      return "update";
    case kOpUpdateElseInsert:
      return "update_else_insert";
    default:
      return "NoSet";
  }
}

template <size_t N>
void put(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

// A field of a record (not always terminated by the sender) as a string.
FILE* output(const vakxfile* h) { return h->messages != nullptr ? h->messages : stderr; }

}  // namespace

int S_vakimp_setupVersion(vakxfile* h, const char* version, int operation, int* state, int* new_state) {
  if (state == nullptr || new_state == nullptr) return vak::VK_INVALID_POINTER;
  *state = -1;
  *new_state = 0;
  if (version == nullptr) return vak::VK_INVALID_POINTER;
  if (version[0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = VK_vakxfile_set_version_name(h, version); rc != 0) return rc;
  // Delete and update change rows the version already shows: on an open
  // state they work in it and take no write lock on the version. A closed
  // state (what every versioned load leaves) takes no changes: they get a
  // child state and move the version onto it, as the loads do.
  int for_write = 1;
  if (operation == kOpDelete || operation == kOpUpdate) {
    if (const int rc = VK_vakxfile_use_version(h, 0); rc != 0) return rc;
    STATE current{};
    if (const int rc = VK_state_get_info(h->connection, h->state_id, &current); rc != 0) return rc;
    for_write = current.closing_time != 0 ? 1 : 0;
    VK_state_free_info(&current);
  }
  if (const int rc = VK_vakxfile_use_version(h, for_write); rc != 0) return rc;
  // The record the version is moved with after the load: it names the
  // state the version must still show then.
  h->version = VERSION{};
  if (const int rc = VK_version_get_info(h->connection, h->version_full_name, &h->version); rc != 0)
    return rc;
  if (h->version.state_id != h->state_id) return vak::VK_VERSION_STATE_CHANGED;
  return VK_vakxfile_use_state(h, for_write, state, new_state);
}

int VKS_vakimp_updateVersionLoad(vakxfile* h) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (h->new_state_id < 0) return 0;
  const int32_t child = h->new_state_id;
  // A state that is already closed stays so; the move below decides.
  VK_state_close(h->connection, child);
  const int moved = VK_version_change_state(h->connection, &h->version, child);
  if (moved == 0) {
    if (h->verbose != 0) std::fprintf(output(h), "Update version \"%s\" info.\n", h->version_full_name);
    return 0;
  }
  char text[200];
  std::snprintf(text, sizeof text, "\nUnable to update version \"%s\" info. ", h->version_full_name);
  vakerr_print(moved, text);
  // The rows stay in the closed child state: a version of their own names it.
  VERSION* created = nullptr;
  if (VK_versioninfo_create(&created) != 0) return moved;
  char name[160];
  std::snprintf(name, sizeof name, "%s_%d", h->version_name, child);
  char full[VK_VERSION_FULL_NAME_SIZE] = {};
  const bool made = VK_versioninfo_duplicate(&h->version, created) == 0 &&
                    VK_versioninfo_set_state_id(created, child) == 0 &&
                    VK_versioninfo_set_access(created, VK_VERSION_ACCESS_PROTECTED) == 0 &&
                    VK_versioninfo_set_description(created, VKX_CREATED_VERSION_DESCRIPTION) == 0 &&
                    VK_versioninfo_set_name(created, name) == 0 &&
                    VK_version_create(h->connection, created, VK_VERSION_NAME_UNIQUE) == 0 &&
                    VK_versioninfo_get_name(created, full) == 0;
  VK_versioninfo_free(created);
  if (!made) return moved;
  put(h->version_created, full);
  std::fprintf(output(h), "  Use version name \"%s\" instead.\n", full);
  return 0;
}

int VKX_version_rule(const VKX_VERSION_FACTS& f, std::string* message) {
  std::string ignored;
  std::string& m = message != nullptr ? *message : ignored;
  m.clear();
  const bool keyed =
      f.operation == kOpDelete || f.operation == kOpUpdate || f.operation == kOpUpdateElseInsert;
  if (f.operation == kOpInit && (f.has_version != 0 || f.multiversion != 0)) {
    m = "INIT operation on VAK versioned table is not allowed.\n";
    return -1;
  }
  if (f.has_version != 0) {
    if (f.server_versions == 0) {
      m = "This VAK server does not support versioned table.\n";
      return -1;
    }
    if (f.operation == kOpAppend && f.registered != 0 && f.multiversion == 0) {
      m = "Abort APPEND operation, target layer is not version enabled.\n";
      return -1;
    }
    if (f.operation == kOpUpdateElseInsert && f.multiversion == 0) {
      m = "Abort UPADTE_ELSE_INSERT operation, target table is not version enabled.\n";
      return -1;
    }
    if (f.operation == kOpAppend && f.registered == 0) {
      m = "Version enabling target layer...\n";
      return 1;
    }
    return 0;
  }
  if (f.multiversion != 0 && f.operation == kOpAppend) {
    m = "Appending to VAK versioned table, version name must be specified.\n";
    return -1;
  }
  if (f.multiversion != 0 && keyed) {
    m = std::string(operation_name(f.operation)) +
        " operation VAK versioned table, version name must be specified.\n";
    return -1;
  }
  return 0;
}
