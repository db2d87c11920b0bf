// Spatial filters and the search envelope of a stream: the envelope becomes
// the query's SQL pre-filter unless it would select (nearly) the whole
// layer; each filter is tested exactly on every candidate row at fetch.
#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/stream.h"
#include "dbdata/stream.h"
#include "geometry/coordref.h"
#include "geometry/relation.h"
#include "geometry/units.h"
#include "protocol/filter_tests.h"
#include "query_parts.h"
#include "stream_data.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

constexpr ENVELOPE kEmpty{2147483647, 2147483647, 0, 0};

}  // namespace

int DB_stream_set_spatial_constraints(db_stream* stream, int16_t filter_count, VK_FILTER* filters,
                                      int32_t minx, int32_t miny, int32_t maxx, int32_t maxy, int32_t exact) {
  if (stream == nullptr || stream->data == nullptr) return vak::VK_INVALID_POINTER;
  if (filter_count < 0 || (filter_count > 0 && filters == nullptr)) return vak::VK_INVALID_PARAM_VALUE;
  db_stream_data* d = db_data(stream);
  DB_instance_clear_xerr(stream->connection);
  DB_stream_clear_xerr(stream);

  // Exact filtering names rows by their registered row id.
  if (stream->layer != nullptr) {
    const db_registration_lookup found = db_stream_table_registration(stream);
    const int r = found.status;
    const REGISTRATION& reg = found.record;
    if (r != 0 && r != vak::VK_TABLE_NOTREGISTERED) return r;
    if (r == vak::VK_TABLE_NOTREGISTERED || (reg.object_flags & VK_REG_ROWID_COLUMN) == 0 ||
        reg.rowid_column[0] == '\0') {
      stream->xerr.code = vak::VK_NO_ROWID_COLUMN;
      return vak::VK_NO_ROWID_COLUMN;
    }
  }

  // The filters' tables must name the stream's layer; checked on the new
  // filters before the old ones are let go.
  {
    const int16_t old_count = d->filter_count;
    VK_FILTER* old_filters = d->filters;
    d->filter_count = filter_count;
    d->filters = filters;
    const int r = filter_count > 0 ? db_stream_resolve_filter_layers(stream) : 0;
    d->filter_count = old_count;
    d->filters = old_filters;
    if (r != 0) return r;
  }

  VKS_free_feature_specs(d->filter_count, d->filters, d->specs);
  d->specs = nullptr;
  d->filter_words.clear();
  d->filter_count = filter_count;
  d->filters = filters;
  d->exact = exact;
  d->preselect = true;

  if (minx > maxx || miny > maxy) {
    d->search_active = 0;
    d->search = kEmpty;
  } else {
    d->search = ENVELOPE{minx, miny, maxx, maxy};
    d->search_active = 1;
    if (stream->layer != nullptr) {
      LAYER* layer = nullptr;
      if (const int r = DB_layer_get_info(stream->connection, stream, stream->layer->layer_id, &layer);
          r != 0)
        return r;
      // The reference extent: the layer's envelope, else what the stream
      // wrote; without one the pre-filter cannot pay off.
      double ref[4];
      bool have = false;
      if (layer->extent.minx <= layer->extent.maxx && layer->extent.miny <= layer->extent.maxy) {
        ref[0] = layer->extent.minx;
        ref[1] = layer->extent.miny;
        ref[2] = layer->extent.maxx;
        ref[3] = layer->extent.maxy;
        have = true;
      } else if (d->extent[0] <= d->extent[2] && d->extent[1] <= d->extent[3]) {
        for (int i = 0; i < 4; ++i) ref[i] = d->extent[i];
        have = true;
      }
      if (!have || layer->coordref == nullptr) {
        d->search_active = 0;
        d->search = kEmpty;
      } else {
        const FgCoordRef* c = layer->coordref;
        double p[4];
        FgsValueToPlane(c->falsex, c->xyunits, c->xyround, c->xyhalf, minx, &p[0]);
        FgsValueToPlane(c->falsey, c->xyunits, c->xyround, c->xyhalf, miny, &p[1]);
        FgsValueToPlane(c->falsex, c->xyunits, c->xyround, c->xyhalf, maxx, &p[2]);
        FgsValueToPlane(c->falsey, c->xyunits, c->xyround, c->xyhalf, maxy, &p[3]);
        if (p[0] <= 0.95 * ref[0] && p[1] <= 0.95 * ref[1] && p[2] >= 0.95 * ref[2] &&
            p[3] >= 0.95 * ref[3]) {
          d->search_active = 0;
          d->search = kEmpty;
        }
      }
    }
  }
  for (int16_t i = 0; i < filter_count; ++i)
    if (filters[i].method == SM_ENVP_BY_GRID) return vak::VK_ROWLOCKING_NOT_SUPPORTED;
  return 0;
}

int DB_stream_set_filter_preselection(db_stream* stream, int32_t on) {
  if (stream == nullptr || stream->data == nullptr) return vak::VK_INVALID_POINTER;
  db_data(stream)->preselect = on != 0;
  return 0;
}

db_stream* DB_reset_search_query(db_stream* stream) {
  if (stream != nullptr && stream->data != nullptr) db_data(stream)->search_active = 0;
  return stream;
}
