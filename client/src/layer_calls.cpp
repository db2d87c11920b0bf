// The layer record's helpers and the layer calls.
#include "client/layer_calls.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "client/catalog.h"
#include "client/table.h"
#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "protocol/coordref_transmission.h"
#include "session.h"
#include "svrsys/status.h"

namespace {

namespace cmd = vak::command;
using vak::client::begin;
using vak::client::call_result;
using vak::client::check_table_and_column;
using vak::client::copy_text;
using vak::client::fits;
using vak::client::lost;
using vak::client::send_and_read_code;
using vak::client::unmark_database;

// The most layers a list may bring.
constexpr int32_t kMaxLayers = 100000;

// A record that goes out must carry a coordinate reference: a record without
// one travels with an empty reference of its own. The reference travels as
// a copy whose description holds its coordinate system's text: the worker
// makes the system again from that text, and a reference sent without it
// would lose its system. Made before the command starts, so that a
// reference that cannot be prepared is refused with nothing sent.
struct PreparedLayer {
  // A member-by-member copy of the caller's record; its coordref is replaced before sending, so
  // the caller's record stays as it was.
  LAYER sent{};
  // Owned here and freed by the destructor. sent.coordref points to the same object and must not
  // be freed as well, and copying this struct would free it twice.
  FgCoordRef* ref = nullptr;
  ~PreparedLayer() { FgCoordRefFree(ref); }
};

// On failure out may hold a reference that is only partly prepared; the destructor of
// PreparedLayer frees it, so callers just return the code.
int prepare_layer(const LAYER* layer, PreparedLayer* out) {
  out->sent = *layer;
  out->sent.leading_word = 0;
  if (FgCoordRefCreate(&out->ref) != 0) return vak::VK_OUT_OF_CLMEM;
  if (layer->coordref != nullptr) {
    if (FgCoordRefDuplicate(layer->coordref, out->ref) != 0) return vak::VK_OUT_OF_CLMEM;
    // Works on the copy, because preparing changes the description and the caller's reference must
    // keep its own.
    if (const int rc = VKS_prepare_coordsys_for_transmission(out->ref); rc != 0) return rc;
  }
  out->sent.coordref = out->ref;
  return 0;
}

// By now the command has started, so a failed write leaves it half sent and is reported through
// lost instead of as a plain error.
int write_layer(VK_CONNECTION* c, const PreparedLayer& prepared) {
  return CH_write_layer(c->ch, &prepared.sent) == 0 ? 0 : lost(c);
}

// Shared by delete and truncate, which differ only in mode. The table, column and mode must be
// written in this order before the result is read.
int layer_delete(VK_CONNECTION* c, const char* table, const char* column, int32_t mode) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  // Checked before begin, so a refused name does not leave a started command without its
  // arguments.
  if (const int rc = check_table_and_column(table, column); rc != 0) return rc;
  if (const int rc = begin(c, cmd::LayerDelete); rc != 0) return rc;
  if (CH_write_string(c->ch, table) != 0 || CH_write_string(c->ch, column) != 0 ||
      CH_write_long(c->ch, mode) != 0)
    return lost(c);
  return call_result(c);
}

}  // namespace

// The caller owns the new record and gives it back with VK_layerinfo_free. After the pointer
// check, any failure leaves *layer null.
int VK_layerinfo_create(LAYER** layer) {
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  *layer = nullptr;
  auto* made = new (std::nothrow) LAYER{};
  if (made == nullptr) return vak::VK_OUT_OF_CLMEM;
  if (FgCoordRefCreate(&made->coordref) != 0) {
    delete made;
    return vak::VK_OUT_OF_CLMEM;
  }
  *layer = made;
  return 0;
}

// For records from VK_layerinfo_create only. The lists of VK_layer_get_info_list are allocated
// with calloc and belong to VK_layer_free_info_list.
void VK_layerinfo_free(LAYER* layer) {
  if (layer == nullptr) return;
  FgCoordRefFree(layer->coordref);
  delete layer;
}

// Copies the fields and then the contents of the coordinate reference, so that each record keeps a
// reference object of its own and both can be freed.
int VK_layerinfo_duplicate(const LAYER* source, LAYER* target) {
  if (source == nullptr || target == nullptr) return vak::VK_INVALID_POINTER;
  if (source == target) return 0;
  // Kept aside because the assignment below overwrites the pointer. Without this the target's
  // reference would leak and both records would free the source's.
  FgCoordRef* own = target->coordref;
  if (own == nullptr && FgCoordRefCreate(&own) != 0) return vak::VK_OUT_OF_CLMEM;
  *target = *source;
  // Set before the contents are copied, so that if the copy fails the target still owns its
  // reference, including one created just above.
  target->coordref = own;
  if (source->coordref != nullptr && FgCoordRefDuplicate(source->coordref, own) != 0)
    return vak::VK_OUT_OF_CLMEM;
  return 0;
}

int VK_layerinfo_set_spatial_column(LAYER* layer, const char* table, const char* column) {
  if (layer == nullptr || table == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  return vak::client::put_table_and_column(layer, table, column, layer->spatial_column,
                                           sizeof layer->spatial_column);
}

// The table buffer must have room for VK_QUALIFIED_NAME_SIZE bytes and the column buffer for
// VK_COLUMN_NAME_SIZE.
int VK_layerinfo_get_spatial_column(const LAYER* layer, char* table, char* column) {
  if (layer == nullptr || table == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  column[0] = '\0';
  char owner[VK_OWNER_NAME_SIZE] = "", name[VK_TABLE_NAME_SIZE] = "";
  // One byte less than the local buffer is copied into zeroed space, so the text ends properly
  // even if the record's field is filled to its last byte. The table and column names are treated
  // in the same way.
  std::memcpy(owner, layer->table_owner, sizeof owner - 1);
  std::memcpy(name, layer->table_name, sizeof name - 1);
  if (const int rc =
          VK_table_make_qualified_name(nullptr, owner, name, nullptr, table, VK_QUALIFIED_NAME_SIZE);
      rc != 0)
    return rc;
  char spatial[VK_COLUMN_NAME_SIZE] = "";
  std::memcpy(spatial, layer->spatial_column, sizeof spatial - 1);
  return copy_text(column, VK_COLUMN_NAME_SIZE, spatial) ? 0 : vak::VK_INVALID_PARAM_VALUE;
}

int VK_layerinfo_get_id(const LAYER* layer, int32_t* id) {
  if (layer == nullptr || id == nullptr) return vak::VK_INVALID_POINTER;
  *id = layer->layer_id;
  return 0;
}

int VK_layerinfo_get_access(const LAYER* layer, int32_t* privileges) {
  if (layer == nullptr || privileges == nullptr) return vak::VK_INVALID_POINTER;
  *privileges = layer->privileges;
  return 0;
}

int VK_layerinfo_set_access(LAYER* layer, int32_t privileges) {
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  layer->privileges = privileges;
  return 0;
}

int VK_layerinfo_get_envelope(const LAYER* layer, VK_ENVELOPE* envelope) {
  if (layer == nullptr || envelope == nullptr) return vak::VK_INVALID_POINTER;
  *envelope = layer->extent;
  return 0;
}

int VK_layerinfo_set_envelope(LAYER* layer, const VK_ENVELOPE* envelope) {
  if (layer == nullptr || envelope == nullptr) return vak::VK_INVALID_POINTER;
  // Written as a negated test so that a NaN bound is refused as well, since its comparisons are
  // false. Equal bounds pass, so an envelope may be a single point.
  if (!(envelope->minx <= envelope->maxx && envelope->miny <= envelope->maxy))
    return vak::VK_INVALID_PARAM_VALUE;
  layer->extent = *envelope;
  return 0;
}

int VK_layerinfo_get_flags(const LAYER* layer, int32_t* flags) {
  if (layer == nullptr || flags == nullptr) return vak::VK_INVALID_POINTER;
  *flags = layer->layer_flags;
  return 0;
}

int VK_layerinfo_set_flags(LAYER* layer, int32_t flags) {
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  // Replaces the whole mask, including the load-only bit, so a load mode set earlier is lost
  // unless flags carries it.
  layer->layer_flags = flags;
  return 0;
}

// The load mode has no field of its own; it is the VK_LAYER_LOAD_ONLY_MODE bit of layer_flags.
int VK_layerinfo_get_load_mode(const LAYER* layer, int32_t* mode) {
  if (layer == nullptr || mode == nullptr) return vak::VK_INVALID_POINTER;
  *mode = (layer->layer_flags & VK_LAYER_LOAD_ONLY_MODE) != 0 ? VK_LAYER_LOAD_MODE_LOAD_ONLY
                                                              : VK_LAYER_LOAD_MODE_NORMAL;
  return 0;
}

// Changes that one bit and keeps the other flags; an unknown mode leaves the record as it was.
int VK_layerinfo_set_load_mode(LAYER* layer, int32_t mode) {
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  if (mode == VK_LAYER_LOAD_MODE_LOAD_ONLY) {
    layer->layer_flags |= VK_LAYER_LOAD_ONLY_MODE;
  } else if (mode == VK_LAYER_LOAD_MODE_NORMAL) {
    layer->layer_flags &= ~VK_LAYER_LOAD_ONLY_MODE;
  } else {
    return vak::VK_INVALID_PARAM_VALUE;
  }
  return 0;
}

int VK_layerinfo_set_config_keyword(LAYER* layer, const char* keyword) {
  if (layer == nullptr || keyword == nullptr) return vak::VK_INVALID_POINTER;
  return copy_text(layer->config_keyword, sizeof layer->config_keyword, keyword)
             ? 0
             : vak::VK_INVALID_PARAM_VALUE;
}

int VK_layerinfo_set_minimum_id(LAYER* layer, int32_t minimum_id) {
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  // Zero and negative ids are refused before the record is touched.
  if (minimum_id < 1) return vak::VK_INVALID_PARAM_VALUE;
  layer->minimum_id = minimum_id;
  return 0;
}

// The layer receives a copy in its own reference object and does not take over the caller's
// pointer.
int VK_layerinfo_set_coordref(LAYER* layer, const FgCoordRef* coordref) {
  if (layer == nullptr || coordref == nullptr) return vak::VK_INVALID_POINTER;
  // A record may have no reference yet; one is created on demand and stays with the layer even if
  // the copy after it fails.
  if (layer->coordref == nullptr && FgCoordRefCreate(&layer->coordref) != 0) return vak::VK_OUT_OF_CLMEM;
  return FgCoordRefDuplicate(coordref, layer->coordref) == 0 ? 0 : vak::VK_OUT_OF_CLMEM;
}

// Copies into a reference the caller has already created. A layer without one gives
// VK_INVALID_POINTER, the same code as a null argument.
int VK_layerinfo_get_coordref(const LAYER* layer, FgCoordRef* coordref) {
  if (layer == nullptr || coordref == nullptr || layer->coordref == nullptr) return vak::VK_INVALID_POINTER;
  return FgCoordRefDuplicate(layer->coordref, coordref) == 0 ? 0 : vak::VK_OUT_OF_CLMEM;
}

// The steps are check, prepare, begin, write, read the result. Whatever can be refused locally
// comes before begin, because from there on the worker waits for the whole record.
int VK_layer_create(VK_CONNECTION* c, const LAYER* layer) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  PreparedLayer prepared;
  if (const int rc = prepare_layer(layer, &prepared); rc != 0) return rc;
  if (const int rc = begin(c, cmd::LayerCreate); rc != 0) return rc;
  if (const int rc = write_layer(c, prepared); rc != 0) return rc;
  // Two words the worker reads and does not use.
  if (CH_write_long(c->ch, 0) != 0 || CH_write_long(c->ch, 0) != 0) return lost(c);
  return call_result(c);
}

// Runs like VK_layer_create, but the record is the whole request: no extra words follow it.
int VK_layer_alter(VK_CONNECTION* c, const LAYER* layer) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  PreparedLayer prepared;
  if (const int rc = prepare_layer(layer, &prepared); rc != 0) return rc;
  if (const int rc = begin(c, cmd::LayerAlter); rc != 0) return rc;
  if (const int rc = write_layer(c, prepared); rc != 0) return rc;
  return call_result(c);
}

// Mode 1 separates this from truncate, which sends the same command with 0.
int VK_layer_delete(VK_CONNECTION* c, const char* table, const char* column) {
  return layer_delete(c, table, column, 1);
}

int VK_layer_truncate(VK_CONNECTION* c, const char* table, const char* column) {
  return layer_delete(c, table, column, 0);
}

int VK_layer_get_info_by_id(VK_CONNECTION* c, int32_t id, LAYER* layer) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::GetFeatureType); rc != 0) return rc;
  if (CH_write_long(c->ch, id) != 0) return lost(c);
  // The result code comes before the record. When it is not 0 the function returns without trying
  // to read a layer.
  if (const int code = call_result(c); code != 0) return code;
  if (CH_read_layer(c->ch, layer) != 0) return lost(c);
  unmark_database(layer);
  return 0;
}

// On success the caller owns the list and frees it with VK_layer_free_info_list, passing the same
// count. On failure after the pointer check it gets null and 0.
int VK_layer_get_info_list(VK_CONNECTION* c, LAYER** layers, int32_t* count) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (layers == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *layers = nullptr;
  *count = 0;
  if (const int rc = begin(c, cmd::GetAllFeatureTypes); rc != 0) return rc;
  if (const int code = call_result(c); code != 0) return code;
  int32_t n = 0;
  // The count arrives over the connection, so it is held to 0 to 100000 before it sizes an
  // allocation.
  if (CH_read_long(c->ch, &n) != 0 || n < 0 || n > kMaxLayers) return lost(c);
  // No layers is a success with a null list, which VK_layer_free_info_list accepts.
  if (n == 0) return 0;
  // The records arrive as a list of their own, counted again.
  auto* list = static_cast<LAYER*>(std::calloc(static_cast<size_t>(n), sizeof(LAYER)));
  if (list == nullptr) return lost(c);  // the records cannot be read past
  int32_t read = 0;
  // The list's own count must agree with the first one, or the caller would be told of records
  // that were not filled.
  if (CH_read_layer_list(c->ch, list, &read, static_cast<size_t>(n)) != 0 || read != n) {
    // Passing the full n works for a list that broke off early, because calloc left the coordref
    // of the records not reached null.
    VK_layer_free_info_list(list, n);
    return lost(c);
  }
  for (int32_t i = 0; i < n; ++i) unmark_database(&list[i]);
  *layers = list;
  *count = n;
  return 0;
}

// count must be the one returned with the list: a smaller one leaks references and a larger one
// reads past the end.
void VK_layer_free_info_list(LAYER* layers, int32_t count) {
  if (layers == nullptr) return;
  for (int32_t i = 0; i < count; ++i) FgCoordRefFree(layers[i].coordref);
  // The records share one calloc block, so it is released once with free, and not with delete as a
  // single record is.
  std::free(layers);
}
