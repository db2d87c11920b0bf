// The shared registration of a layer's table.
#include "catalog/layers_registration.h"

#include <cstdio>
#include <cstring>

#include "dbcore/names.h"
#include "svrsys/regcache.h"
#include "vakworker/operation.h"

namespace {

// Looks up the shared registration that belongs to a layer's table. The names come from the layer
// record or are parsed out of its table name, then database and table are folded as catalogue
// names and passed to the search; the owner is passed as it stands.
template <size_t N>
void copy_folded(server_handle* h, char (&out)[N], const char* text) {
  const size_t n = strnlen(text, N - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
  operation_fold_name(h, out, static_cast<int>(N));
}

}  // namespace

int layer_table_registration(server_handle* h, const LAYER& layer, REGISTRATION* out) {
  char database[32] = "", owner[32] = "", table[160] = "";
  // A table name such as "db.own.roads" carries its own parts, which win over the record's fields.
  // For a plain name, an owner in the record replaces the parsed one.
  if (layer.database_name[0] == '\0' || std::strchr(layer.table_name, '.') != nullptr) {
    DB_table_parse_name(h->db, layer.table_name, database, owner, table);
    if (layer.table_owner[0] != '\0' && std::strchr(layer.table_name, '.') == nullptr)
      std::snprintf(owner, sizeof owner, "%s", layer.table_owner);
  } else {
    std::snprintf(database, sizeof database, "%s", layer.database_name);
    std::snprintf(owner, sizeof owner, "%s", layer.table_owner);
    std::snprintf(table, sizeof table, "%s", layer.table_name);
  }
  char d[32], t[160];
  copy_folded(h, d, database);
  copy_folded(h, t, table);
  return SM_registration_find(h->shm, d, owner, t, out);
}
