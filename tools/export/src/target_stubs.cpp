// First forms of the target calls (replaced as they are built).
#include "export/target.h"
#include "export/target_create.h"
#include "svrsys/status.h"

namespace {
// Gives the target calls fixed answers so that their callers can link and run. Those that return a
// status give kNotYet, except VKX_convert_mapped_values, which reports success; those that return
// a count, size, flag word or yes/no answer give 0. No argument is read or written, so the callers
// must check the status before they use an output.
constexpr int kNotYet = vak::VK_NOT_SUPPORTED;
}

// The layer and raster column pointers stay as the caller set them, so nothing needs to be
// released after this call.
int VK_vakxfile_open_target(vakxfile*, const char*, const char*, LAYER**, const char*, RASTERCOLUMN**, int,
                            int*) {
  return kNotYet;
}
int VK_vakxfile_open_layer(vakxfile*, const char*, const char*, int, int*) { return kNotYet; }
int VK_vakxfile_compare_layers(const LAYER*, const LAYER*, int*, char*) { return kNotYet; }
int VK_vakxfile_use_version(vakxfile*, int) { return kNotYet; }
int VK_vakxfile_use_state(vakxfile*, int, int*, int*) { return kNotYet; }
int VKX_missing_privileges(int, int, char*) { return kNotYet; }
int VKX_layer_get_info(VK_CONNECTION*, const char*, const char*, LAYER*) { return kNotYet; }
int VKX_table_describe(VK_CONNECTION*, const char*, int16_t*, COLUMN_DEF**) { return kNotYet; }
int VKX_table_shape_columns(VK_CONNECTION*, const char*, char*, char*) { return kNotYet; }
int S_vakxio_check_key_columns(vakxfile*, const char*, const char*, int16_t, const COLUMN_DEF*) {
  return kNotYet;
}
int S_vakxio_map_columns(vakxfile*, int, const char*, const char*, int16_t, const COLUMN_DEF*, int*) {
  return kNotYet;
}
int S_vakxio_alloc_column_map(vakxfile*, int, int) { return kNotYet; }
int S_vakxio_match_columns(int16_t, const COLUMN_DEF*, int16_t, const COLUMN_DEF*, const char*, int16_t*,
                           int16_t*, int*) {
  return kNotYet;
}
int VKX_conversion_kind(int32_t, int32_t) { return kNotYet; }
// The result is a number, so an error code here would be taken for a count of mappings.
int VKX_map_count(const vakxfile*) { return 0; }
int VKX_map_binding(vakxfile*, int, const char**, void**, int16_t**) { return kNotYet; }
int VKX_column_binding(vakxfile*, int, void**, int16_t**) { return kNotYet; }
// Success agrees with a map count of 0: there is nothing to convert.
int VKX_convert_mapped_values(vakxfile*) { return 0; }

int VK_vakxfile_make_layer(vakxfile*, const char*, const char*, const char*, const char*, int, const double*,
                           const char*, LAYER*) {
  return kNotYet;
}
int VK_vakxfile_make_rastercolumn(vakxfile*, const char*, const char*, const char*, const char*, int,
                                  RASTERCOLUMN*) {
  return kNotYet;
}
int VK_vakxfile_create_target(vakxfile*, const char*, const char*, LAYER*, RASTERCOLUMN*) { return kNotYet; }
int VKX_entity_to_geometry_type(int, int*) { return kNotYet; }
// Answers no for every name, keywords included.
int VKX_is_sql_keyword(const char*) { return 0; }
int VKX_max_string_size(int, int) { return 0; }
int VKX_choose_grid(const LAYER*, int, int, const double*, const char*, const char*, LAYER*, FILE*) {
  return kNotYet;
}
int S_vakxio_set_grid(vakxfile*, const double*, const char*, const char*, LAYER*) { return kNotYet; }
// No bit set; a status code returned here would be read as flags.
int32_t S_vakxio_storage_flags(const char*) { return 0; }
int VKX_target_definitions(vakxfile*, int, int, const LAYER*, const RASTERCOLUMN*, VKX_TARGET_TABLE*) {
  return kNotYet;
}
