// What inserts, updates and deletes share: the stream's write part, the
// column description, rows and blobs read from the channel or taken out of a
// stream buffer, the shape check, the Auto Area lock and the state marks.
#include <malloc.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <cstring>
#include <new>
#include <vector>

#include "dbcatalog/raster_columns.h"
#include "dbcatalog/row_state.h"
#include "dbcore/errors.h"
#include "dbcore/transaction.h"
#include "dbcore/types.h"
#include "dbdata/edit.h"
#include "dbdata/states.h"
#include "geometry/fg_error.h"
#include "geometry/shape.h"
#include "geometry/verify.h"
#include "protocol/compressed_feature.h"
#include "protocol/row_records.h"
#include "protocol/shape_helpers.h"
#include "protocol/stream_buffer.h"
#include "svrsys/bitmap.h"
#include "svrsys/etc.h"
#include "svrsys/locks.h"
#include "svrsys/record_helpers.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/edits.h"
#include "vakworker/operation.h"
#include "vakworker/raster_load.h"
#include "vakworker/stream_state.h"

namespace {

// The room of an annotation record given to an annotation layer's shapes.
constexpr size_t kAnnoRecordSize = 320;

// Reads one blob's segments: at most `length` bytes are kept (in memory at
// blob->data, which holds `length` bytes, or written to fd >= 0); bytes
// beyond the length are read and dropped. 0; -66 when more bytes came than
// announced; -79 when a file write failed (the rest is still read); -10.
int blob_segments_read(CHANL_IO* ch, int32_t length, int fd, BLOB_DATA* blob) {
  std::vector<char> scratch(VK_BLOB_SEGMENT_SIZE);
  int64_t total = 0;
  int result = 0;
  for (int32_t last = 0; !last;) {
    int32_t len = 0;
    if (CH_read_blob_seg(ch, scratch.data(), scratch.size(), &len, &last) != 0) return vak::VK_NET_FAILURE;
    if (len < 0) return vak::VK_NET_FAILURE;
    const int64_t keep = std::clamp<int64_t>(length - total, 0, len);
    if (keep > 0 && result == 0) {
      if (fd >= 0) {
        const char* p = scratch.data();
        size_t n = static_cast<size_t>(keep);
        while (n > 0) {
          const ssize_t w = ::write(fd, p, n);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) {
            result = vak::VK_FILE_IO_ERROR;
            break;
          }
          p += w;
          n -= static_cast<size_t>(w);
        }
      } else {
        std::memcpy(blob->data + total, scratch.data(), static_cast<size_t>(keep));
      }
    }
    if (keep < len && result == 0) result = vak::VK_INVALID_PARAM_VALUE;
    total += len;
  }
  if (CH_read_blob_end(ch, static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)), 1) != 0)
    return vak::VK_NET_FAILURE;
  if (result == 0) blob->size = static_cast<int32_t>(total);
  return result;
}

// Reads a file back into the blob's area of `length` bytes. 0 or -79.
int blob_file_read_back(int fd, int32_t length, BLOB_DATA* blob, int32_t* error_number) {
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    *error_number = errno;
    return vak::VK_FILE_IO_ERROR;
  }
  int64_t done = 0;
  while (done < length) {
    const ssize_t r = ::read(fd, blob->data + done, static_cast<size_t>(length - done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      *error_number = r < 0 ? errno : 0;
      return vak::VK_FILE_IO_ERROR;
    }
    done += r;
  }
  return 0;
}

}  // namespace

stream_edit::~stream_edit() {
  VKS_free_row_pointers(&row);
  for (BLOB_DATA& b : blob_items) std::free(b.data);
  std::free(columns);
  std::free(layers);
}

void stream_edit_free(server_stream* stream) {
  if (stream == nullptr || stream->edit == nullptr) return;
  edit_autolock_drop(stream);
  delete stream->edit;
  stream->edit = nullptr;
}

void edit_count_written(server_stream* s, int32_t n) {
  server_handle* h = s->owner;
  if (h == nullptr || h->pinfo == nullptr) return;
  h->pinfo->features_written += n;
  if (h->shm != nullptr) SM_pinfo_update(h->shm, h->pinfo);
}

int edit_state_check(server_stream* s) {
  if (const int rc = stream_state_acquire(s); rc != 0) return rc;
  if (const int rc = stream_state_check_writable(s); rc != 0) {
    stream_state_release(s);
    return rc;
  }
  return 0;
}

bool edit_takes_autolock(const REGISTRATION& r) {
  return r.registration_id != 0 && (r.object_flags & VK_REG_HAS_LAYER) != 0 &&
         (r.object_flags & VK_REG_MULTIVERSION) == 0 && (r.object_flags & VK_REG_ROW_LOCKING) == 0;
}

std::vector<db_registration_lookup> edit_registration_lookups(const server_stream* s) {
  return {db_registration_lookup{0, s->registration}};
}

int edit_autolock_add(server_stream* s, int32_t layer_id, const ENVELOPE& area) {
  server_handle* h = s->owner;
  if (layer_id == 0 || area.minx > area.maxx || area.miny > area.maxy || h->shm == nullptr) return 0;
  const int rc = SM_autolock_add(h->shm, layer_id, &area);
  if (rc != 0) {
    operation_update_rollback(h);
    return rc;
  }
  if (s->edit != nullptr) s->edit->autolock_layer = layer_id;
  return 0;
}

void edit_autolock_drop(server_stream* s) {
  if (s->edit == nullptr || s->edit->autolock_layer == 0) return;
  if (s->owner != nullptr && s->owner->shm != nullptr)
    SM_autolock_delete(s->owner->shm, s->edit->autolock_layer);
  s->edit->autolock_layer = 0;
}

namespace {

// The registered table's raster column among the described columns: its
// values are raster ids, which a raster load settles, so it becomes a raster
// column of the row.
void raster_column_mark(server_stream* s, const char* table, COLUMN_DEF* columns, int16_t count) {
  if (s->registration.registration_id == 0 || (s->registration.object_flags & VK_REG_HAS_RASTER) == 0) return;
  RASTERCOLUMN rc{};
  db_xerr kept = s->xerr;
  if (DB_rastercolumn_get_info_by_name(s->owner->db, s->stream, table, nullptr, s->owner->user, &rc) != 0) {
    s->xerr = kept;
    return;
  }
  for (int16_t i = 0; i < count; ++i) {
    if (strcasecmp(columns[i].name, rc.raster_column) != 0) continue;
    columns[i].type = VK_RASTER;
    columns[i].size = 0;
    columns[i].decimal_digits = 0;
  }
}

}  // namespace

int stream_columns_prepare(server_stream* s, const char* table, int16_t count, const char* const* names,
                           int32_t rowid_last) {
  stream_edit_free(s);
  std::free(s->column_layers);
  s->column_layers = nullptr;
  s->column_count = 0;
  auto* e = new (std::nothrow) stream_edit;
  if (e == nullptr) return vak::VK_OUT_OF_SVMEM;
  s->edit = e;
  server_handle* h = s->owner;
  const REGISTRATION* reg = s->registration.registration_id != 0 ? &s->registration : nullptr;
  int rc = DB_table_get_column_defs(h->db, s->stream, table, reg, count, names, &e->columns, &e->layers);
  if (rc != 0) {
    if (rc == vak::VK_NO_MEMORY) return vak::VK_OUT_OF_SVMEM;
    return stream_failed(s, rc, stream_detail::kStreamOrDatabase);
  }
  e->column_count = count;
  raster_column_mark(s, table, e->columns, count);
  if (rowid_last != 0 && count > 0) {
    COLUMN_DEF& last = e->columns[count - 1];
    last.type = VK_INTEGER;
    last.size = 4;
    last.decimal_digits = 0;
  }
  if (SB_reset(s->stream_buffer) != 0 || SB_set_type(s->stream_buffer, SB_READ_BUFFER) != 0)
    return vak::VK_OUT_OF_SVMEM;
  e->row.column_count = count;
  e->row.columns = e->columns;
  // Texts take the room of their values (a column's width is what it may
  // hold: an unbounded text is 1 MiB wide).
  if (VKS_allocate_row_pointers_by_value(&e->row, 0) != 0) return vak::VK_OUT_OF_SVMEM;
  try {
    e->layer_flags.assign(static_cast<size_t>(count), 0);
    e->blob_items.assign(static_cast<size_t>(count), BLOB_DATA{0, nullptr});
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
  s->column_layers =
      static_cast<int32_t*>(std::calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(int32_t)));
  if (s->column_layers == nullptr) return vak::VK_OUT_OF_SVMEM;
  s->column_count = count;
  for (int16_t i = 0; i < count; ++i) {
    const LAYER* layer = e->layers != nullptr ? e->layers[i] : nullptr;
    if (layer == nullptr) continue;
    e->layer_flags[static_cast<size_t>(i)] = layer->layer_flags;
    s->column_layers[i] = layer->layer_id;
    if ((layer->layer_flags & VK_LAYER_ANNOTATION) != 0 && e->columns[i].type == VK_SHAPE) {
      auto* f = static_cast<COMPRESSED_FEATURE*>(e->row.value_buffers[i]);
      if (f->anno == nullptr) {
        f->anno = static_cast<ANNO*>(std::calloc(1, std::max(kAnnoRecordSize, sizeof(ANNO))));
        if (f->anno == nullptr) return vak::VK_OUT_OF_SVMEM;
      }
    }
  }
  return 0;
}

namespace {

// Compresses the shape that the verification brought into normal form and
// reads it back, so that the buffer that goes to the database holds that
// form.
int recompress(COMPRESSED_FEATURE* f) {
  int32_t mask = 0;
  if (f->shape.zvals != nullptr) mask |= VK_LAYER_Z;
  if (f->shape.mvals != nullptr) mask |= VK_LAYER_MEASURES;
  if (f->anno != nullptr && VKS_comp_feature_has_anno(f)) mask |= VK_LAYER_ANNOTATION;
  if (f->cad != nullptr && f->cad->length > 0) mask |= VK_LAYER_CAD;
  const int rc = VKS_feature_compress(f, mask);
  return rc != 0 ? rc : VKS_feature_uncompress(0, f);
}

// An area whose flags say it is verified is verified all the same: rings
// that cross would be stored as an area that no reader of the table takes
// for valid. A sound area comes out of the verification as it went in and
// keeps the buffer it came in; one that the verification brings into
// another form (rings that touch joined, parts reordered) is compressed
// again in that form; one that fails verification contradicts its own flags
// and is refused as a damaged shape.
int claimed_area_check(COMPRESSED_FEATURE* f) {
  const auto n = static_cast<size_t>(f->shape.num_points > 0 ? f->shape.num_points : 0);
  std::vector<POINT> before;
  try {
    before.assign(f->shape.points, f->shape.points + n);
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
  const int16_t entity = f->shape.entity;
  if (const int g = FgsShapeVerify(&f->shape); g != 0)
    return g == FG_OUT_OF_MEMORY ? vak::VK_OUT_OF_SVMEM : vak::VK_SHAPE_INTEGRITY_ERROR;
  const bool unchanged = f->shape.entity == entity && f->shape.num_points == static_cast<int32_t>(n) &&
                         (n == 0 || std::memcmp(f->shape.points, before.data(), n * sizeof(POINT)) == 0);
  return unchanged ? 0 : recompress(f);
}

}  // namespace

int received_shape_check(COMPRESSED_FEATURE* f) {
  // Its points are not allocated for a shape above the bound.
  if (const int32_t limit = VKS_received_points_limit(); limit > 0 && f->shape.num_points > limit)
    return vak::VK_OUT_OF_SVMEM;
  const bool unverified = (f->shape.entity & VK_SHAPE_UNVERIFIED) != 0;
  int rc = VKS_feature_uncompress(0, f);
  if (rc == 0 && unverified) {
    f->shape.entity = static_cast<int16_t>(f->shape.entity & ~VK_SHAPE_UNVERIFIED);
    if (const int g = FgsShapeVerify(&f->shape); g != 0) return VKS_map_shape_error_to_client(g);
    rc = recompress(f);
  } else if (rc == 0 && (f->shape.entity & FG_SHAPE_AREA) != 0) {
    rc = claimed_area_check(f);
  }
  if (rc == 0) rc = VKS_calc_notransmit_fields(f);
  return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
}

void row_shapes_shrink(server_stream* s) {
  // Smaller shapes keep their buffers for the next row.
  constexpr int32_t kKeptBytes = 1 << 20;
  constexpr int32_t kKeptPoints = 1 << 16;
  stream_edit* e = s != nullptr ? s->edit : nullptr;
  if (e == nullptr || e->row.value_buffers == nullptr) return;
  DB_stream_release_large_row_buffers(s->stream);
  bool freed = false;
  for (int16_t i = 0; i < e->column_count; ++i) {
    if (e->columns[i].type != VK_SHAPE) continue;
    auto* f = static_cast<COMPRESSED_FEATURE*>(e->row.value_buffers[i]);
    if (f == nullptr || (f->buffer_size <= kKeptBytes && f->shape.capacity <= kKeptPoints)) continue;
    FgsShapeFreeArrays(&f->shape);
    f->shape.num_points = 0;
    f->shape.capacity = 0;
    std::free(f->buffer);
    f->buffer = nullptr;
    f->buffer_size = 0;
    freed = true;
  }
  // The allocator keeps freed blocks for itself unless told otherwise.
  if (freed) ::malloc_trim(0);
}

int out_of_band_row_read(CHANL_IO* ch, server_stream* s, int32_t* has_blobs) {
  *has_blobs = 0;
  stream_edit* e = s->edit;
  if (e == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  int rc = VKS_read_out_of_band_row(ch, &e->row, 1);
  // A refused shape leaves the channel in step: the row's blobs still come
  // and are read before the refusal is answered.
  const int refused = rc == vak::VK_SHAPE_INTEGRITY_ERROR || rc == vak::VK_OUT_OF_SVMEM ? rc : 0;
  if (rc != 0 && refused == 0) {
    *has_blobs = -1;  // the row itself could not be read
    return rc;
  }
  for (int16_t i = 0; i < e->column_count; ++i) {
    if (e->row.indicators[i] == VK_IND_NULL) continue;
    if (e->columns[i].type == VK_BLOB) *has_blobs = 1;
  }
  // Every blob arrives before the row is judged, so that the channel stays
  // in step whatever the shape check answers.
  if (*has_blobs != 0) {
    rc = row_blobs_read(ch, s, 0);
    if (rc != 0) return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
  }
  if (refused != 0) {
    if (*has_blobs != 0) row_blobs_free(s);
    return refused;
  }
  for (int16_t i = 0; i < e->column_count; ++i) {
    if (e->columns[i].type != VK_SHAPE || e->row.indicators[i] != VK_IND_VALUE) continue;
    rc = received_shape_check(static_cast<COMPRESSED_FEATURE*>(e->row.values[i]));
    if (rc != 0) {
      if (*has_blobs != 0) row_blobs_free(s);
      return rc;
    }
  }
  return 0;
}

void row_blobs_free(server_stream* s) {
  stream_edit* e = s->edit;
  if (e == nullptr || e->row.values == nullptr) return;
  for (int16_t i = 0; i < e->column_count; ++i) {
    if (e->columns[i].type != VK_BLOB) continue;
    auto* b = static_cast<BLOB_DATA*>(e->row.value_buffers[i]);
    if (b != nullptr) {
      std::free(b->data);
      b->data = nullptr;
      b->size = 0;
    }
    BLOB_DATA& item = e->blob_items[static_cast<size_t>(i)];
    std::free(item.data);
    item = BLOB_DATA{0, nullptr};
    e->row.values[i] = e->row.value_buffers[i];
  }
}

int row_blobs_read(CHANL_IO* ch, server_stream* s, int16_t first) {
  stream_edit* e = s->edit;
  server_handle* h = s->owner;
  struct Spool {
    char* path = nullptr;
    int fd = -1;
    int32_t length = 0;
    int16_t column = -1;
  };
  std::vector<Spool> spools;
  int result = 0;      // the row's result: the first failure that keeps the channel in step
  int32_t native = 0;  // the system error of a failed read-back
  for (int16_t i = first; i < e->column_count; ++i) {
    if (e->columns[i].type != VK_BLOB || e->row.indicators[i] == VK_IND_NULL) continue;
    auto* blob = static_cast<BLOB_DATA*>(e->row.value_buffers[i]);
    e->row.values[i] = blob;
    std::free(blob->data);
    blob->data = nullptr;
    blob->size = 0;
    int32_t length = 0;
    if (CH_read_long(ch, &length) != 0) {
      result = vak::VK_NET_FAILURE;
      break;
    }
    // A length outside 0..MAXBLOBSIZE is never allocated; the blob is
    // drained and the row refused.
    const bool bad_length = length < 0 || (h->max_blob_size > 0 && length > h->max_blob_size);
    if (bad_length || result != 0) {
      BLOB_DATA none{0, nullptr};
      const int rc = blob_segments_read(ch, 0, -1, &none);
      if (rc == vak::VK_NET_FAILURE) {
        result = rc;
        break;
      }
      if (result == 0) result = vak::VK_INVALID_PARAM_VALUE;
      continue;
    }
    Spool spool;
    spool.length = length;
    spool.column = i;
    if (length > h->blob_mem && h->blob_mem >= 0) {
      if (const int rc = open_temporary_file(&spool.path, &spool.fd); rc != 0) {
        result = vak::VK_TEMP_IO_ERROR;
        BLOB_DATA none{0, nullptr};
        if (blob_segments_read(ch, 0, -1, &none) == vak::VK_NET_FAILURE) {
          result = vak::VK_NET_FAILURE;
          break;
        }
        continue;
      }
    } else {
      blob->data = static_cast<char*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
      if (blob->data == nullptr) {
        result = vak::VK_NO_MEMORY;
        BLOB_DATA none{0, nullptr};
        if (blob_segments_read(ch, 0, -1, &none) == vak::VK_NET_FAILURE) {
          result = vak::VK_NET_FAILURE;
          break;
        }
        continue;
      }
    }
    const int rc = blob_segments_read(ch, length, spool.fd, blob);
    if (spool.fd >= 0) spools.push_back(spool);
    if (rc == vak::VK_NET_FAILURE) {
      result = rc;
      break;
    }
    if (rc != 0 && result == 0) result = rc;
  }
  if (result == 0) {
    for (Spool& sp : spools) {
      auto* blob = static_cast<BLOB_DATA*>(e->row.value_buffers[sp.column]);
      blob->data = static_cast<char*>(std::malloc(sp.length > 0 ? static_cast<size_t>(sp.length) : 1));
      if (blob->data == nullptr) {
        result = vak::VK_NO_MEMORY;
        break;
      }
      if (const int rc = blob_file_read_back(sp.fd, sp.length, blob, &native); rc != 0) {
        result = rc;
        s->xerr.code = rc;
        s->xerr.native = native;
        break;
      }
      blob->size = sp.length;
    }
  }
  for (Spool& sp : spools) cleanup_temporary_file(sp.path, sp.fd);
  if (result != 0) row_blobs_free(s);
  return result;
}

int buffer_row_blobs_take(CHANL_IO* ch, server_stream* s, int32_t* had_blobs) {
  stream_edit* e = s->edit;
  for (int16_t i = 0; i < e->column_count; ++i) {
    if (e->columns[i].type != VK_BLOB || e->row.indicators[i] != VK_IND_VALUE) continue;
    *had_blobs = 1;
    BLOB_DATA& item = e->blob_items[static_cast<size_t>(i)];
    int rc = SB_get_blob(s->stream_buffer, &e->row, i, &item);
    if (rc == 0) {
      e->row.values[i] = &item;
      continue;
    }
    if (rc == vak::VK_BLOB_NOT_IN_BUFFER) {
      // This blob and the row's later ones follow the buffer on the channel.
      rc = row_blobs_read(ch, s, i);
      return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
    }
    return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
  }
  return 0;
}

namespace vak::worker::streaming {

int buffer_raster_row_answer(CHANL_IO* ch, int code) {
  return CH_write_long(ch, code) == 0 && CH_flush(ch) == 0 ? 0 : vak::VK_NET_FAILURE;
}

int buffer_rows_drain(CHANL_IO* ch, server_stream* s) {
  int rc = 0;
  const int refused = s->xerr.code != 0 ? s->xerr.code : vak::VK_INVALID_PARAM_VALUE;
  while ((rc = SB_get_row(s->stream_buffer, &s->edit->row)) == 0) {
    int32_t had = 0;
    const int taken = buffer_row_blobs_take(ch, s, &had);
    row_blobs_free(s);
    if (taken == vak::VK_NET_FAILURE) return taken;
    if (VKS_raster_present(&s->edit->row) != 0 &&
        (raster_load_refuse(ch, refused) != 0 || buffer_raster_row_answer(ch, refused) != 0))
      return vak::VK_NET_FAILURE;
  }
  return rc;
}

}  // namespace vak::worker::streaming

int edit_mark_modified(server_stream* s) {
  return stream_table_mark_modified(s->owner, &s->registration, s->state_set, &s->state, &s->state_regs);
}

bool edit_mark_pending(const server_stream* s) {
  return stream_table_mark_pending(&s->registration, s->state_set, &s->state, s->state_regs);
}
