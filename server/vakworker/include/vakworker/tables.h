// Tables: create (and register), delete or truncate (with the layer on the
// table), describe, list, permissions, grants and revokes, rename, add and
// drop a column, the DBMS's statistics, and the removal of the view layers
// that stand on a layer.
//
// A registered table is changed only under the connection's exclusive table
// lock on its registration (another connection's lock gives -248, stored as
// the code of the connection's error record), released on every return; the
// layer and registration of the table are carried along.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/column_stats.h"
#include "vakworker/server_handle.h"

int table_create(server_handle* handle, const char* table, int16_t count, const COLUMN_DEF* columns,
                 const char* keyword);
// mode non-zero drops the table (or the view of that name), 0 empties it.
int table_delete(server_handle* handle, const char* table, int32_t mode);
// The layer of a deleted or emptied table (mode as table_delete).
int table_layer_delete(server_handle* handle, const LAYER* layer, int32_t mode);
// The ids of the layers on views over the layer, and over those, in order.
int view_layer_ids_collect(server_handle* handle, int32_t layer_id, std::vector<int32_t>* out);
// Drops every view layer over the layer; with remove_registration their
// tables' registrations lose the layer flag.
int view_layers_drop(server_handle* handle, int32_t layer_id, int remove_registration);

// The columns of the table (malloc'ed; the caller frees *columns).
int table_describe(server_handle* handle, const char* table, int16_t* count, COLUMN_DEF** columns);
// "owner.table" names the user may read (mask 0) or holds the mask's rights
// on, without the tables registered with 0x800.
int table_get_list(server_handle* handle, int32_t mask, std::vector<std::string>* out);
int table_get_permissions(server_handle* handle, const char* table, int32_t* mask);
int table_grant_access(server_handle* handle, const char* table, int32_t mask, int32_t grant_option,
                       const char* user);
int table_revoke_access(server_handle* handle, const char* table, int32_t mask, const char* user);
int table_rename(server_handle* handle, const char* old_name, const char* new_name);
int table_add_column(server_handle* handle, const char* table, const COLUMN_DEF* column);
int table_drop_column(server_handle* handle, const char* table, const char* column);
int table_update_dbms_stats(server_handle* handle, const char* table, const char* column, const char* option,
                            int32_t mask);

// The statistics of a column over a query construct (AttributeStats). The
// number of distinct values is capped by MAXDISTINCT when that is above 0
// (a request of 0 takes it). 0, or -1003 when the distribution was cut
// there (the results are still delivered), or a negative code.
int table_calculate_stats(server_handle* handle, const char* column, int32_t flags,
                          const VK_SQL_CONSTRUCT* construct, int32_t max_distinct, int32_t* column_size,
                          COLUMN_STATS* stats);
