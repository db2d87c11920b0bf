// The columns and the layer the client tests make.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/records.h"
#include "client/connection.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "geometry/coordref.h"

namespace vak::client_test {

// A column definition: NULLs allowed unless nulls is false.
inline COLUMN_DEF column(const char* name, int32_t type, int32_t size, bool nulls = true,
                         int32_t digits = 0) {
  COLUMN_DEF d{};
  d.decimal_digits = digits;
  std::snprintf(d.name, sizeof d.name, "%s", name);
  d.type = type;
  d.size = size;
  d.nulls_allowed = nulls ? 1 : 0;
  return d;
}

// Makes the layer <table>.shape with the entity flags: origin (-1000,
// -2000), 1000 units a plane unit, one grid of 100, keyword DEFAULTS. The
// first failing call's code, else the create's: 0, or -1010 when only the
// spatial index was not made.
inline int make_test_layer(VK_CONNECTION* c, const char* table, int32_t flags) {
  LAYER* layer = nullptr;
  int r = VK_layerinfo_create(&layer);
  if (r == 0) r = VK_layerinfo_set_spatial_column(layer, table, "shape");
  if (r == 0) r = VK_layerinfo_set_flags(layer, flags);
  if (r == 0) r = FgCoordRefSetXY(layer->coordref, -1000, -2000, 1000);
  if (r == 0) r = VK_layerinfo_set_grid_sizes(layer, 100, 0, 0);
  if (r == 0) r = VK_layerinfo_set_config_keyword(layer, "DEFAULTS");
  if (r == 0) r = VK_layer_create(c, layer);
  VK_layerinfo_free(layer);
  return r;
}

}  // namespace vak::client_test
