// Layers: creation on tables, views and existing spatial columns, deletion
// and truncation, alteration, the reads of one layer or of all, extents,
// grants, statistics, and the feature-id and stamp services the database
// layer and the streams call.
//
// A layer is a spatial column of a business table with one LAYERS row. Its
// id is held in the shared layer slots from creation until deletion gives it
// back; its shared feature-id counter is seeded from minimum_id when its row
// is written, again at truncation and when minimum_id is altered; 0 marks an
// unseeded counter, which the next writer seeds from the table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/records.h"
#include "geometry/types.h"
#include "protocol/channel.h"
#include "vakworker/server_handle.h"

// The layer flag bits (VK_LAYER_...): base/flags.h.

// The empty extent a new layer gets for an inside-out envelope.
inline constexpr double kEmptyExtentLow = 9.999e35;
inline constexpr double kEmptyExtentHigh = -9.999e35;

// ---- Creation and deletion (codes 3 and 4) ---------------------------------

// Creates the layer the record describes (its layer id, owner and keyword are
// set here). 0, -1012 (a warning: the layer exists without spatial index) or
// a negative code: -166 normalized and -299 load-only layers on a
// multiversion table, -16 no layer id left, -129, -289; later failures undo
// what was made, so that no LAYERS row, grant or layer id stays behind.
int layer_create(server_handle* handle, LAYER* layer, int32_t unused1, int32_t unused2);
// Deletes (mode non-zero) or truncates (0) the layer on table/column under
// the exclusive layer lock: -68 inside a user transaction, -21 when a stream
// of the connection uses it, -49 when another connection holds a lock on it,
// -25 another owner's layer, -251 truncating a layer on a view.
int layer_delete(server_handle* handle, const char* table, const char* column, int32_t mode);
// A layer on a view over the base layer's table.
int view_layer_create(server_handle* handle, const char* view, const char* column, int32_t base_layer_id);

// ---- Alteration (code 5 and a closing stream's extent merge) ----------------

// flag 1: a client's alteration (the layer by the record's table name);
// flag 0: the extent merge of a closing stream (by the qualified name).
// 0, -1012 (a warning) or a negative code: -31, -160, -251, -299, -289, the
// lock's codes, -25 or -51 for a failed row write. The lock is taken and
// released on the stored layer's id.
int layer_alter(server_handle* handle, LAYER* layer, int flag);

// ---- Reads ---------------------------------------------------------------

// One layer (copied into *out, which keeps its own coordinate reference when
// it has one, else gets a new one that the caller frees with
// layer_record_free).
int layer_get_info_by_number(server_handle* handle, int32_t layer_id, LAYER* out);
int layer_get_info_by_name(server_handle* handle, const char* table, const char* column, LAYER* out);
void layer_record_free(LAYER* layer);

// The layers the user may see, without those of tables registered with
// 0x800. Each record owns its coordinate reference (freed with the list).
struct LayerList {
  std::vector<LAYER> layers;
  LayerList() = default;
  LayerList(const LayerList&) = delete;
  LayerList& operator=(const LayerList&) = delete;
  ~LayerList();
};
int layer_get_list(server_handle* handle, LayerList* out);

// The database name of a record sent to a client: behind a leading blank,
// cut to 31 characters.
void layer_mark_database_name(LAYER* layer);

int layer_calculate_envelope(server_handle* handle, const char* table, const char* column,
                             int32_t whole_layer, const VK_SQL_CONSTRUCT* construct, VK_ENVELOPE* out,
                             double* lowest_z, double* highest_z);
int layer_grant_access(server_handle* handle, const char* table, const char* column, int32_t mask,
                       int32_t grant_option, const char* grantee);
int layer_revoke_access(server_handle* handle, const char* table, const char* column, int32_t mask,
                        const char* grantee);
int layer_get_stats(server_handle* handle, const char* table, const char* column, LAYER_STATS* out);
// -64 for a layer without a grid index, else -1008.
int layer_get_si_stats(server_handle* handle, const char* table, const char* column, S_INDEX_STATS* out);
// The largest last-modified stamp of the layer ids (unsigned order); 0 when
// no layer was ever touched.
int32_t layers_table_last_modified(server_handle* handle);

// ---- Services ------------------------------------------------------------

// Stores the extent of a layer when a write stream closes: nothing for an
// inside-out envelope; -69 at once; -25; -51.
int layer_extent_update(server_handle* handle, const LAYER* layer);
// Seeds the counters of the layers of a stream's shape columns.
int stream_set_fid_starts(server_handle* handle, server_stream* stream);
// Sets the layer's counter to 0 (unseeded); the value it had.
int32_t layer_fid_counter_reset(server_handle* handle, int32_t layer_id);
// Seeds the layer's counter so that the next feature id is its minimum id.
int layer_fid_start_seed_minimum(server_handle* handle, const LAYER* layer);
// The highest feature id in use in the layer's table (its row-id column);
// 0 for an empty table or a table without one.
int layer_get_max_fid(server_handle* handle, int32_t layer_id, int32_t* highest);

// Callbacks of the database layer (instance_open_settings).
int32_t layer_time_last_modified_callback(void* user_data, int32_t layer_id);
int32_t layer_fid_range_callback(void* user_data, int32_t layer_id, int32_t count);
