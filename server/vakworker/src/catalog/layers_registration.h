// The shared registration of a layer's table, found by the layer's names
// without a permission check (the caller has read the layer already).
#pragma once

#include "base/records.h"
#include "vakworker/server_handle.h"

// 0, -220, or a segment failure.
int layer_table_registration(server_handle* handle, const LAYER& layer, REGISTRATION* out);
