// Shape helpers that the client library offers to its callers and to the
// worker: the status of a geometry failure as a system status, and a
// compressed feature's buffer made large enough for another feature.
#pragma once

#include <cstdint>

struct COMPRESSED_FEATURE;

// The system status for a geometry library status: 0 for 0, the mapped
// code, -1 for a status the map does not know.
int VKS_map_shape_error_to_client(int geometry_status);

// Makes `target`'s compressed buffer hold the worst case of `source`'s
// point count under the compression mask (z 0x10000, measures 0x80000,
// annotation 0x200000, CAD 0x400000), plus the CAD part's bytes. target and
// source may be the same record. 0; -65; -999.
int VKS_allocate_for_compression(const COMPRESSED_FEATURE* source, int32_t mask, COMPRESSED_FEATURE* target);
