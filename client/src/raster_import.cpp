// Rasters sent with a row: the import settings kept per description record,
// and the exchange after the row (description, bands, tile buffers).
#include "client/raster_import.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/channel_records.h"
#include "protocol/raster_buffer.h"
#include "session.h"
#include "svrsys/status.h"

namespace {

struct Import {
  int32_t mode = 0;
  VK_RASTER_TILE_CALLBACK callback = nullptr;
  void* handle = nullptr;
};

std::mutex imports_lock;
std::map<const RASTERATTR*, Import>& imports() {
  static std::map<const RASTERATTR*, Import> kept;
  return kept;
}

Import import_of(const RASTERATTR* a) {
  std::lock_guard<std::mutex> hold(imports_lock);
  const auto hit = imports().find(a);
  return hit == imports().end() ? Import{} : hit->second;
}

// A band count the server may answer: the load refuses more bands than this.
constexpr int32_t kMaxBands = 1024;

struct Buffer {
  RASTER_BUFFER* rb = nullptr;
  ~Buffer() { RB_free(&rb); }
};

}  // namespace

int VKS_rasterattr_set_import_mode(RASTERATTR* a, int32_t mode) {
  if (a == nullptr) return vak::VK_INVALID_POINTER;
  if (mode != 0 && mode != 1) return vak::VK_INVALID_PARAM_VALUE;
  std::lock_guard<std::mutex> hold(imports_lock);
  imports()[a].mode = mode;
  return 0;
}

int VK_rasterattr_set_callback(RASTERATTR* a, VK_RASTER_TILE_CALLBACK callback, void* handle) {
  if (a == nullptr || callback == nullptr) return vak::VK_INVALID_POINTER;
  std::lock_guard<std::mutex> hold(imports_lock);
  Import& i = imports()[a];
  i.callback = callback;
  i.handle = handle;
  return 0;
}

void VK_rasterattr_clear_import(const RASTERATTR* a) {
  std::lock_guard<std::mutex> hold(imports_lock);
  imports().erase(a);
}

namespace vak::client {

int raster_import_ready(const RASTERATTR* a) {
  if (a == nullptr) return vak::VK_INVALID_POINTER;
  const Import i = import_of(a);
  if (i.mode != 1 || i.callback == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  return a->colormap_size != 0 ? vak::VK_NOT_SUPPORTED : 0;
}

// After the row: the column id and the description; the server's answer (a
// refusal ends here), its bands; then the tiles, buffer by buffer, each but
// the last answered. The callback's failure travels in the last buffer.
RasterSent raster_send(VK_CONNECTION* c, int32_t rastercolumn_id, const RASTERATTR* a, int32_t buffer_size) {
  RasterSent out;
  const Import imp = import_of(a);
  CHANL_IO* ch = c->ch;
  int32_t status = 0;
  if (CH_write_long(ch, rastercolumn_id) != 0 || CH_write_rasterattr(ch, a) != 0 ||
      send_and_read_code(c, &status) != 0)
    return {lost(c), false, 0, {}};
  if (status != 0) return {status, true, 0, {}};
  // A pyramid rebuild of a row's raster (no size, the rebuild flag) sends
  // no tile: its status alone, then the row's code.
  if (a->band_width == 0 && a->band_height == 0 && a->pyramid_rebuild != 0) {
    out.code = 0;
    out.code_follows = true;
    return out;
  }
  int32_t n = 0;
  if (CH_read_long(ch, &n) != 0 || n < 1 || n > kMaxBands) return {lost(c), false, 0, {}};
  std::vector<RASTERBAND> bands(static_cast<size_t>(n));
  int32_t got = 0;
  if (CH_read_rasterband_list(ch, bands.data(), &got, bands.size()) != 0 || got != n)
    return {lost(c), false, 0, {}};
  out.raster_id = bands.front().raster_id;

  Buffer b;
  const int32_t room = buffer_size > 0 ? buffer_size : 1 << 20;
  if (RB_init(&b.rb, room) != 0) return {lost(c), false, 0, {}};
  // A buffer not marked last is answered 0; anything else is the end of the
  // row: -51 with the row's code after it, or the row's code itself.
  const auto send_full = [&](int32_t* answer) {
    if (RB_send_buffer(b.rb, ch) != 0 || send(c) != 0 || CH_read_long(ch, answer) != 0) return lost(c);
    RB_reset(b.rb);
    return 0;
  };
  int32_t error = 0;
  while (error == 0) {
    RASTILE* tiles = nullptr;
    int32_t count = 0;
    // The row's request is open while the caller's callback runs.
    c->link->sealed = true;
    error = imp.callback(imp.handle, &tiles, &count);
    c->link->sealed = false;
    if (error == 0 && count > 0 && tiles == nullptr) error = vak::VK_INVALID_POINTER;
    if (error != 0 || count <= 0) break;
    for (int32_t k = 0; k < count && error == 0; ++k) {
      const RASTILE& t = tiles[k];
      const RASTERBAND* band = nullptr;
      for (const RASTERBAND& candidate : bands)
        if (candidate.sequence == t.band_number) band = &candidate;
      if (band == nullptr) {
        error = vak::VK_RASTERBAND_NOEXIST;
        break;
      }
      RASTER_TILE r{0,        band->rasterband_id, t.band_types, t.row, t.column, t.level, t.data,
                    t.length, t.pixel_count};
      int rc = RB_put_tile(b.rb, &r, 0, 0, 0, 0);
      if (rc == vak::VK_BUFFER_FULL && RB_is_empty(b.rb) == 0) {
        int32_t answer = 0;
        if (const int sent = send_full(&answer); sent != 0) return {sent, false, 0, {}};
        if (answer != 0) {
          // The server ended the row.
          int32_t code = answer;
          if (answer == vak::VK_DBMS_ERROR && CH_read_long(ch, &code) != 0) return {lost(c), false, 0, {}};
          return {code, false, 0, {}};
        }
        rc = RB_put_tile(b.rb, &r, 0, 0, 0, 0);
      }
      if (rc == vak::VK_BUFFER_FULL) {
        // Alone in an empty buffer and still too large: no buffer of the
        // stream carries it. The row ends, naming the tile and the limit.
        error = vak::VK_RASTER_BUFFER_TOO_SMALL;
        char why[400];
        std::snprintf(why, sizeof why,
                      "the tile of band %d at level %d, row %d, column %d is %d bytes (%d with its %d-byte "
                      "header), more than the raster buffer of %d bytes (RASTERBUFSIZE) holds; use smaller "
                      "tiles (or a compression that makes them smaller), or a larger RASTERBUFSIZE.",
                      t.band_number, t.level, t.row, t.column, t.length,
                      t.length + static_cast<int32_t>(vak::raster::kTileHeader),
                      static_cast<int32_t>(vak::raster::kTileHeader), room);
        out.why = why;
      } else if (rc != 0) {
        error = rc;
      }
    }
  }
  if (error != 0) {
    RB_reset(b.rb);
    RB_set_error(b.rb, error);
  }
  RB_set_last(b.rb);
  if (RB_send_buffer(b.rb, ch) != 0) return {lost(c), false, 0, {}};
  // The row's code follows (read by the caller).
  out.code = 0;
  out.code_follows = true;
  return out;
}

}  // namespace vak::client
