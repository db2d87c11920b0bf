// Spatial filters of a stream: id filters turned into shape filters, the
// shapes verified and checked against their layers, and the analysis that
// gives the database one search envelope to pre-select by.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbcatalog/layers.h"
#include "dbcatalog/row_state.h"
#include "dbcore/errors.h"
#include "dbcore/stream.h"
#include "dbdata/mv_query.h"
#include "dbdata/stream.h"
#include "geometry/coordref.h"
#include "geometry/envelope.h"
#include "geometry/units.h"
#include "geometry/verify.h"
#include "protocol/compressed_feature.h"
#include "protocol/filter_tests.h"
#include "protocol/native_records.h"
#include "svrsys/record_helpers.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/query.h"
#include "vakworker/registrations.h"
#include "vakworker/stream_state.h"

namespace {

int shape_error(int geometry_status) {
  const int rc = VKS_map_shape_error_to_vak(geometry_status);
  return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
}

// Owns a temporary database stream.
struct TempStream {
  db_stream* s = nullptr;
  ~TempStream() {
    if (s != nullptr) DB_stream_release(s);
  }
};

// Owns a description of a versioned look-up.
struct MvQueryHolder {
  MV_QUERY mv{};
  MvQueryHolder() { mv.layer_table = -1; }
  ~MvQueryHolder() { DB_mv_query_free(&mv); }
  MvQueryHolder(const MvQueryHolder&) = delete;
  MvQueryHolder& operator=(const MvQueryHolder&) = delete;
};

// The shape of the id filter's row, as a new feature with the layer's
// coordinate reference.
int resolve_one(server_stream* s, TempStream& temp, VK_FILTER& filter) {
  server_handle* h = s->owner;
  if (temp.s == nullptr) {
    db_stream_settings settings;
    std::snprintf(settings.name, sizeof settings.name, "%d_%d", h->threaded != 0 ? 0 : h->server_id,
                  h->next_stream_id);
    for (int i = 0; i < kStreamSpecSlots; ++i) settings.spec[i] = h->stream_spec[i];
    if (const int rc = DB_stream_init(&temp.s, h->db, h->user, settings); rc != 0) return rc;
  }
  LAYER* layer = nullptr;
  if (const int rc =
          DB_layer_get_info_by_table_name(h->db, temp.s, filter.id_table, nullptr, h->user, &layer);
      rc != 0)
    return rc;
  REGISTRATION reg{};
  if (const int rc = registration_get_by_name(h, filter.id_table, &reg); rc != 0) return rc;
  if ((reg.privileges & VK_PRIV_SELECT) == 0 && operation_user_is_admin(h) == 0)
    return operation_refused(h, "the SELECT right", "table " + registration_name(reg));
  // A multiversion table is read in the stream's state: the state's locks
  // first (the query's own, when its set-up took them already).
  const bool versioned = (reg.object_flags & VK_REG_MULTIVERSION) != 0;
  if (versioned && s->state_set != 0) {
    if (s->state_autolocked == 0)
      if (const int rc = stream_state_acquire(s); rc != 0) return rc;
    if (const int rc = stream_state_refresh(s); rc != 0) return rc;
  }
  char id_column[32] = {};
  if (const int rc = DB_registered_table_get_row_query_column(h->db, &reg, id_column); rc != 0) return rc;

  // A versioned read names the table by its item's alias: the owner cannot
  // qualify its columns there, and the one table needs no qualifier.
  const bool state_read = versioned && s->state_set != 0;
  std::string column = layer->spatial_column;
  std::string table = std::string(layer->table_owner) + "." + layer->table_name;
  if (state_read) table = filter.id_table;
  std::string where =
      (state_read ? std::string() : table + ".") + id_column + " = " + std::to_string(filter.fid) + "\n";
  char* columns[1] = {column.data()};
  char* tables[1] = {table.data()};
  VK_QUERYINFO info;
  VKS_initialize_queryinfo(&info);
  info.num_columns = 1;
  info.columns = columns;
  info.construct.num_tables = 1;
  info.construct.tables = tables;
  info.construct.where_clause = where.data();
  // The row as the stream's state sees it (the base table without a state).
  MvQueryHolder mv;
  int rc = versioned ? mv_query_build_single(s, &reg, table.c_str(), column.data(), &mv.mv) : 0;
  // The one table's registration is the one looked up above.
  const db_registration_lookup looked_up{0, reg};
  if (rc == 0)
    rc =
        DB_stream_init_query_layer(temp.s, &info, versioned ? &mv.mv : nullptr, nullptr, nullptr, &looked_up);
  int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  if (rc == 0) rc = DB_stream_describe_sql(temp.s, state_read ? &reg : nullptr, &count, &defs, nullptr);
  if (rc == 0 && (count != 1 || defs[0].type != VK_SHAPE)) rc = vak::VK_NO_SUCH_ROW;
  auto* feature = static_cast<COMPRESSED_FEATURE*>(std::calloc(1, sizeof(COMPRESSED_FEATURE)));
  if (rc == 0 && feature == nullptr) rc = vak::VK_OUT_OF_SVMEM;
  void* values[1] = {feature};
  int16_t indicator = 0;
  int32_t row_id = 0;
  if (rc == 0) rc = DB_stream_execute_query(temp.s, -1, 0, values);
  if (rc == 0) {
    rc = DB_stream_fetch_row(temp.s, 0, values, &indicator, nullptr, &row_id);
    if (rc == vak::VK_FINISHED) rc = vak::VK_NO_SUCH_ROW;
    if (rc == 0 && h->pinfo != nullptr) {
      ++h->pinfo->features_read;
      if (h->shm != nullptr) SM_pinfo_update(h->shm, h->pinfo);
    }
  }
  if (rc != 0) s->xerr = DB_stream_get_xerr(temp.s);
  DB_stream_close(temp.s, 1, 1);
  if (rc == 0 && indicator != VK_IND_VALUE) rc = vak::VK_NO_SUCH_ROW;
  if (rc == 0) rc = VKS_feature_uncompress(1, feature);
  FgCoordRef* ref = nullptr;
  if (rc == 0) rc = shape_error(FgCoordRefCreate(&ref));
  if (rc == 0 && layer->coordref != nullptr) rc = shape_error(FgCoordRefDuplicate(layer->coordref, ref));
  if (rc != 0) {
    if (ref != nullptr) FgCoordRefFree(ref);
    if (feature != nullptr) {
      VKS_comp_feature_free(feature);
      std::free(feature);
    }
    return rc;
  }
  feature->shape.coordref = ref;
  // The filter's previous shape, if it carried one, goes.
  if (filter.shape != nullptr) {
    FgCoordRef* old = filter.shape->shape.coordref;
    VKS_comp_feature_free(filter.shape);
    FgCoordRefFree(old);
    std::free(filter.shape);
  }
  filter.shape = feature;
  filter.filter_type = VK_SHAPE_FILTER;
  return 0;
}

// The layer's coordinate reference against the filter's, each with its
// coordinate system from its description. 0, -138, or a mapped failure.
int compare_references(const FgCoordRef* layer_ref, FgCoordRef* filter_ref, int* pending) {
  FgCoordRef* mine = nullptr;
  int rc = shape_error(FgCoordRefCreate(&mine));
  if (rc == 0 && layer_ref != nullptr) rc = shape_error(FgCoordRefDuplicate(layer_ref, mine));
  if (rc == 0 && mine->description != nullptr && mine->description[0] != '\0')
    rc = shape_error(FgCoordRefSetByDescription(mine, mine->description));
  if (rc == 0 && filter_ref != nullptr && filter_ref->description != nullptr &&
      filter_ref->description[0] != '\0') {
    const int f = FgCoordRefSetByDescription(filter_ref, filter_ref->description);
    if (f != 0 && *pending == 0) *pending = shape_error(f);
  }
  if (rc == 0 && FgCoordRefIsEqual(mine, filter_ref) == 0) rc = vak::VK_COORDREF_MISMATCH;
  if (mine != nullptr) FgCoordRefFree(mine);
  return rc;
}

}  // namespace

void stream_filters_free(server_stream* s) {
  CH_free_filter_array(s->filters, s->filter_count);
  s->filters = nullptr;
  s->filter_count = 0;
}

void stream_filters_drop(server_stream* s) {
  // The database stream lets go of the filters before they are freed.
  if (s->stream != nullptr)
    DB_stream_set_spatial_constraints(s->stream, 0, nullptr, 2147483647, 2147483647, 0, 0, 0);
  stream_filters_free(s);
  s->search_envelope = ENVELOPE{2147483647, 2147483647, 0, 0};
  s->no_match = 0;
  s->filter_results_wanted = 0;
}

int stream_id_filters_resolve(server_stream* s, int16_t count, VK_FILTER* filters) {
  TempStream temp;
  // Locks a look-up took for itself go again when it fails; the query's own
  // stay with the query.
  const bool held = s->state_autolocked != 0;
  for (int16_t i = 0; i < count; ++i) {
    if (filters[i].filter_type != VK_ID_FILTER) continue;
    if (const int rc = resolve_one(s, temp, filters[i]); rc != 0) {
      if (!held) stream_state_release(s);
      return rc;
    }
  }
  return 0;
}

int stream_set_spatial_constraints(server_stream* s, int16_t search_order, int16_t count,
                                   VK_FILTER* filters) {
  server_handle* h = s->owner;
  if (const int rc = stream_id_filters_resolve(s, count, filters); rc != 0) return rc;
  for (int16_t i = 0; i < count; ++i) {
    COMPRESSED_FEATURE* f = filters[i].shape;
    if (filters[i].filter_type != VK_SHAPE_FILTER || f == nullptr) continue;
    if ((f->shape.entity & VK_SHAPE_UNVERIFIED) != 0) {
      if (const int rc = FgsShapeVerify(&f->shape); rc != 0) return shape_error(rc);
      f->shape.entity = static_cast<int16_t>(f->shape.entity & ~VK_SHAPE_UNVERIFIED);
    }
  }
  int pending = 0;
  int32_t grid = 0;
  for (int16_t i = 0; i < count && pending == 0; ++i) {
    VK_FILTER& filter = filters[i];
    COMPRESSED_FEATURE* f = filter.shape;
    // A filter that is neither kind reaches the analysis, which refuses it
    // when it must pass.
    if (filter.filter_type != VK_SHAPE_FILTER || f == nullptr) continue;
    if (const int rc = FgsNvelop(&f->shape); rc != 0) return rc;
    if (filter.table[0] == '\0') continue;
    LAYER* layer = nullptr;
    if (const int rc =
            DB_layer_get_info_by_table_name(h->db, s->stream, filter.table, filter.column, h->user, &layer);
        rc != 0) {
      pending = rc;
      break;
    }
    int32_t kind = 0;
    double sizes[3] = {};
    // Layers kept in the spatial type always carry their GiST index unless
    // their flags say otherwise; an undecodable grid counts as no grid.
    if (VKS_verify_layer_grid(layer, &kind, &sizes[0], &sizes[1], &sizes[2], 0) != 0) kind = 0;
    if ((layer->layer_flags & VK_LAYER_NO_SPATIAL_INDEX) != 0) return vak::VK_NO_SPATIAL_INDEX;
    grid = 0;
    if ((layer->layer_flags & VK_LAYER_STORAGE_SPATIAL_TYPE) == 0 && kind == 1 &&
        layer->coordref != nullptr) {
      if (const int rc = FgsValueToSystem(0, layer->coordref->xyunits, sizes[0], &grid); rc != 0)
        return shape_error(rc);
    }
    if (const int rc = compare_references(layer->coordref, f->shape.coordref, &pending); rc != 0) return rc;
  }
  // The search envelope.
  ENVELOPE envelope{2147483647, 2147483647, 0, 0};
  int32_t no_match = 0;
  if (pending == 0 && search_order != 1 && s->query_log_handle == -1) {
    const int rc = VKS_analyze_filters(count, filters, grid, &no_match, &envelope);
    if (rc != 0 && !(search_order == 3 && rc == vak::VK_INVALID_FILTERS)) pending = rc;
    if (rc == vak::VK_INVALID_FILTERS) envelope = ENVELOPE{2147483647, 2147483647, 0, 0};
  }
  if (pending != 0) return pending;
  const int rc = DB_stream_set_spatial_constraints(s->stream, count, filters, envelope.minx, envelope.miny,
                                                   envelope.maxx, envelope.maxy, s->filter_results_wanted);
  // Search order 1 leaves every row to the exact test.
  if (rc == 0 || rc == vak::VK_ROWLOCKING_NOT_SUPPORTED)
    DB_stream_set_filter_preselection(s->stream, search_order != 1 ? 1 : 0);
  stream_filters_free(s);
  // A filter of a method the database cannot pre-select by is kept all the
  // same: the exact test decides.
  if (rc != 0 && rc != vak::VK_ROWLOCKING_NOT_SUPPORTED) {
    s->search_envelope = ENVELOPE{2147483647, 2147483647, 0, 0};
    s->no_match = 0;
    stream_failed(s, rc);
    DB_stream_set_spatial_constraints(s->stream, 0, nullptr, 2147483647, 2147483647, 0, 0, 0);
    return rc;
  }
  s->filters = filters;
  s->filter_count = count;
  s->search_envelope = envelope;
  s->no_match = no_match;
  return rc;
}
