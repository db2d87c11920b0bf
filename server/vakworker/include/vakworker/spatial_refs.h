// Spatial references: the entries of SPATIAL_REFERENCES created, altered,
// deleted and read for a client. The catalogue decides the table work
// (dbcatalog/spatial_references.h): creation looks for an equal entry first
// (-254 with its srid), deletion refuses an srid still in use (-256). The
// worker adds the read-only refusal and the copy of the error record.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "vakworker/server_handle.h"

int spatial_ref_create(server_handle* handle, VK_SPATIALREF* record);
int spatial_ref_alter(server_handle* handle, const VK_SPATIALREF* record);
int spatial_ref_delete(server_handle* handle, int32_t srid);
// The entry into the caller's record (whose reference it replaces).
int spatial_ref_get_info(server_handle* handle, int32_t srid, VK_SPATIALREF* record);
// Every entry, malloc'ed, each owning its reference: free them with
// spatial_ref_list_free.
int spatial_ref_get_list(server_handle* handle, VK_SPATIALREF** records, int32_t* count);
void spatial_ref_list_free(VK_SPATIALREF* records, int32_t count);
