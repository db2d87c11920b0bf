// Catalogue look-ups: a table's registration and a layer's description.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "client/connection.h"

// The registration of `table` (its name, qualified or not) or of the
// registration `id`: 0 with the record; the worker's status otherwise (a
// table without a registration among them).
int VK_registration_get_info(VK_CONNECTION* connection, const char* table, REGISTRATION* registration);
int VK_registration_get_info_by_id(VK_CONNECTION* connection, int32_t id, REGISTRATION* registration);

// The layer of `table`'s spatial column `column` (`layer` zeroed, or holding
// a coordinate reference of its own): 0 with the record and its coordinate
// reference (the record's own, or a new one when it has none:
// release it with VK_layer_free_info). The database name arrives as the
// caller would write it.
int VK_layer_get_info(VK_CONNECTION* connection, const char* table, const char* column, LAYER* layer);
// Frees the layer's coordinate reference (the record stays).
void VK_layer_free_info(LAYER* layer);
