// The storage text a configuration keyword gives one kind of table or
// index; not exported.
#pragma once

#include <string>

struct db_connection;

namespace dbcatalog {

enum class StorageUse { kTable, kIndex };

// The keyword's parameter for the use and table kind (1 adds: A_STORAGE /
// A_INDEX_USER, 2 deletes: D_STORAGE / D_INDEX_STATE_ROWID, any other: a
// user table's B_STORAGE / B_INDEX_USER), with a leading blank, or empty
// when the keyword is empty or gives the parameter no text. 0; -87 when
// the keyword has no VOREDE rows of its own (DEFAULTS rows alone do not
// make a keyword); the resolver's failure.
int keyword_storage(db_connection* connection, const char* keyword, StorageUse use, int kind,
                    std::string* out);

}  // namespace dbcatalog
