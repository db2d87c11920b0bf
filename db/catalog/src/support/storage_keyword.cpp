// Storage text of a configuration keyword for CREATE TABLE and CREATE
// INDEX.
#include "support/storage_keyword.h"

#include <cstring>
#include <memory>

#include "dbcatalog/tables.h"
#include "dbcore/vorede.h"
#include "svrsys/status.h"

namespace dbcatalog {

int keyword_storage(db_connection* connection, const char* keyword, StorageUse use, int kind,
                    std::string* out) {
  out->clear();
  if (keyword == nullptr || *keyword == '\0') return 0;
  // The record is large (25 slots of 2 KB): kept off the stack.
  auto params = std::make_unique<vorede_params>();
  if (const int r = db_read_storage_config(connection, params.get(), keyword); r != 0) return r;
  if (params->hit_count < 100) return vak::VK_INVALID_LAYER_KEYWORD;
  int slot = 0;
  if (use == StorageUse::kTable)
    slot = kind == DB_TABLE_ADDS      ? VOREDE_P_A_STORAGE
           : kind == DB_TABLE_DELETES ? VOREDE_P_D_STORAGE
                                      : VOREDE_P_B_STORAGE;
  else
    slot = kind == DB_TABLE_ADDS      ? VOREDE_P_A_INDEX_USER
           : kind == DB_TABLE_DELETES ? VOREDE_P_D_INDEX_STATE_ROWID
                                      : VOREDE_P_B_INDEX_USER;
  const char* text = params->config[slot];
  if (*text != '\0') *out = std::string(" ") + text;
  return 0;
}

}  // namespace dbcatalog
