// Raster columns: the integer columns of user tables whose values are raster
// ids, each described by a RASTER_COLUMNS row and stored in four tables of
// its own. Alter, create (also on a view over another raster column's
// table), delete (drop or truncate), reads, list, grant and revoke, and the
// checks the raster and band operations share.
#pragma once

#include <cstdint>

#include "base/records.h"

struct server_handle;

// The column mask bits (VK_RASCOL_...): base/flags.h.

int rastercolumn_alter(server_handle* handle, const RASTERCOLUMN* column);
// Fills column->rastercolumn_id. -247 when the table has a raster column.
int rastercolumn_create(server_handle* handle, RASTERCOLUMN* column);
// A raster column on a view over the table of the base raster column.
int rastercolumn_create_view(server_handle* handle, const char* view, const char* raster_column,
                             int32_t base_id);
// drop non-zero drops the column, 0 empties it.
int rastercolumn_delete(server_handle* handle, const char* table, const char* raster_column, int32_t drop);
int rastercolumn_get_info_by_id(server_handle* handle, int32_t id, RASTERCOLUMN* out);
int rastercolumn_get_info_by_name(server_handle* handle, const char* table, const char* raster_column,
                                  RASTERCOLUMN* out);
// The columns the user may see, without those of tables registered with
// 0x800. Each record has its own COORDREF and description buffer; free the
// list with rastercolumn_list_free.
int rastercolumn_get_list(server_handle* handle, RASTERCOLUMN** list, int32_t* count);
void rastercolumn_list_free(RASTERCOLUMN* list, int32_t count);
int rastercolumn_grant_access(server_handle* handle, const char* table, const char* raster_column,
                              int32_t privileges, int32_t grant_option, const char* grantee);
int rastercolumn_revoke_access(server_handle* handle, const char* table, const char* raster_column,
                               int32_t privileges, const char* grantee);
// The registration of database.owner.table of the column: its lookup status,
// else -289 when application ids are required (flag 0x200 or 0x400) and
// none are set, else 0.
int rastercolumn_app_id_check(server_handle* handle, const RASTERCOLUMN* column, int32_t flag);

// The raster-column side of a table's deletion and rename (called by the
// table operations with the column read before the table changed): the
// column dropped (mode non-zero) or emptied; the column's row moved to the
// new table name with its guard made again (a failure puts both back).
int rastercolumn_table_delete(server_handle* handle, const RASTERCOLUMN* column, int32_t mode);
int rastercolumn_table_rename(server_handle* handle, const RASTERCOLUMN* column, const char* new_table);
