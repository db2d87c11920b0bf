// Views: a DBMS view over tables, registered as a view (flag 0x80) and,
// when it shows a layer's spatial column or a raster column, given a layer
// or raster column of its own; and the editable view of a multiversion
// table.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "vakworker/server_handle.h"

// TableCreateView (92). A view that cannot be registered, or whose layer
// cannot be made, is dropped again (with its registration); one whose
// raster column cannot be made keeps the view but loses its layer and
// registration.
int table_create_view(server_handle* handle, const char* view, int16_t view_column_count,
                      int16_t select_count, char** view_columns, char** select_columns,
                      const VK_SQL_CONSTRUCT* construct);

// TableCreateIMVView (181) and TableDeleteIMVView (182): the owner only
// (compared exactly, -96); -178 for a table that is not multiversion; -238
// when the table has its editable view already, -239 when it has none.
int table_create_imv_view(server_handle* handle, const char* table, const char* view);
int table_delete_imv_view(server_handle* handle, const char* table);
