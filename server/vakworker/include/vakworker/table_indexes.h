// Indexes of tables: create one (on one column or a list), drop one, create
// several, describe them.
//
// A registered table's index changes run under its exclusive table lock
// (another connection's lock gives -248) and are refused on a registered
// view (-251) and without the application ids the registration asks for
// (0x200: -289); they pass the configuration keyword as sent. A table that
// is not registered gets the plain index, with "DEFAULTS" for an empty
// keyword. A spatial column gets a GiST index.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "vakworker/server_handle.h"

// TableCreateIndex (31) and TableCreateLongIndex (217).
int table_create_index(server_handle* handle, const char* table, const char* column, int32_t unique,
                       int32_t ascending, const char* index, const char* keyword);
// TableDeleteIndex (32): an empty or blank table name is found from the
// index name.
int table_drop_index(server_handle* handle, const char* table, const char* index);
// TableCreateIndexes (90).
int table_create_indexes(server_handle* handle, const char* table, int16_t count, const INDEX_DEF* indexes,
                         const char* keyword);
// TableDescribeIndexes (91): *indexes is freed with CH_free_index_def.
int table_describe_indexes(server_handle* handle, const char* table, int16_t* count, INDEX_DEF** indexes);
