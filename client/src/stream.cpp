// Streams: set-up commands, bindings, row writes (one per request or a stream
// buffer at a time) and row reads from the worker's stream buffers.
#include "client/stream.h"

#include "client/raster_calls.h"
#include "client/raster_import.h"
#include "protocol/coordref_transmission.h"
#include "protocol/shape_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "geometry/coordref.h"
#include "protocol/anno.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "protocol/compressed_feature.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "session.h"
#include "svrsys/status.h"

namespace {

namespace cmd = vak::command;
using vak::client::begin;
using vak::client::fits;
using vak::client::kSentTextRoom;
using vak::client::lost;
using vak::client::send;
using vak::client::send_and_read_code;

constexpr int kConstructTableRoom = 194;   // a construct's table name, terminator included
constexpr int16_t kRowidKeptByServer = 1;  // COLUMN_DEF row-id type of a column the server keeps

enum class Use { kNone, kQuery, kInsert, kUpdate };

}  // namespace

struct VK_STREAM {
  VK_STREAM() = default;
  VK_STREAM(const VK_STREAM&) = delete;
  VK_STREAM& operator=(const VK_STREAM&) = delete;
  ~VK_STREAM() { release(); }
  // Frees what the stream holds in this process for its columns (the row,
  // the layers' references, the buffers); nothing goes to the worker.
  void release();

  // The connection's guard, shared with it: `c` is valid while the link is
  // not gone, which every call checks first.
  std::shared_ptr<vak::client::Link> link;
  VK_CONNECTION* c = nullptr;
  int32_t id = 0;
  int32_t min_size = 0, max_size = 0, min_objects = 0, raster_size = 0;  // the worker's buffer settings
  Use use = Use::kNone;
  bool buffered = false;
  bool executed = false;    // a query ran: fetches may follow
  bool need_buffer = true;  // the next fetch asks for a buffer
  bool last_seen = false;   // the worker's final buffer has arrived
  bool have_row = false;    // the row holds a fetched row
  std::vector<COLUMN_DEF> columns;
  std::vector<void*> bound;
  std::vector<int16_t*> bound_indicators;
  std::vector<int32_t> layer_flags;    // per column: the layer's eflags of a shape column
  std::vector<FgCoordRef*> coordrefs;  // per column: the layer's reference of a shape column
  int32_t registration_id = 0;
  int32_t raster_column_id = 0;
  int32_t last_raster_id = 0;  // of the last row written with a raster
  // An insert into a table whose row ids the server keeps, when the caller
  // did not name the row-id column: the worker adds it as the last column
  // and this library fills it, from blocks of ids the worker hands out.
  int32_t rowid_slot = -1;  // the column's index, -1 for none
  int32_t rowid_value = 0;  // the value of the row being written
  int32_t rowid_next = 0;   // the next unused id of the block held
  int32_t rowid_left = 0;   // how many of them
  // The spatial filters the worker holds for the query: with the results
  // switch on, every row carries one relation word per filter.
  int16_t filter_count = 0;
  bool filter_results = false;
  std::vector<int32_t> filter_words;
  ROW_POINTERS row{};
  STREAM_BUFFER* read_buffer = nullptr;
  STREAM_BUFFER* write_buffer = nullptr;
  // A row this library refused before sending it (or whose raster's tiles
  // it ended: a tile larger than the raster buffer): its status and a line
  // naming the column and why, answered by VK_stream_get_ext_error until
  // the next write (status 0 when the last write was not refused here).
  VK_ERROR refused{};
};

void VK_STREAM::release() {
  VKS_free_row_pointers(&row);
  row = ROW_POINTERS{};
  for (FgCoordRef* r : coordrefs) FgCoordRefFree(r);
  coordrefs.clear();
  SB_free(read_buffer);
  SB_free(write_buffer);
  read_buffer = write_buffer = nullptr;
}

namespace {

using vak::client::Call;

// A stream's call holds its connection's guard: -65 for a null stream,
// -111 while another thread's call on the connection is in flight, -92 once
// the connection is freed (the stream then only answers, and
// VK_stream_free frees it).
Call stream_call(const VK_STREAM* s) { return Call(s != nullptr ? s->link : nullptr); }

// Unused ids of the block held go back to the registration's counter (which
// takes them only while no later block was handed out).
void return_rowids(VK_STREAM* s) {
  const int32_t left = s->rowid_left;
  s->rowid_slot = -1;
  s->rowid_left = 0;
  if (left <= 0 || s->registration_id <= 0 || vak::client::usable(s->c) != 0) return;
  if (begin(s->c, cmd::RowIdsReturnRange) != 0) return;
  if (CH_write_long(s->c->ch, s->registration_id) != 0 || CH_write_long(s->c->ch, left) != 0 ||
      CH_write_ulong(s->c->ch, static_cast<uint32_t>(s->rowid_next)) != 0) {
    lost(s->c);
    return;
  }
  int32_t ignored = 0;
  send_and_read_code(s->c, &ignored);
}

void drop_columns(VK_STREAM* s) {
  return_rowids(s);
  s->release();
  s->layer_flags.clear();
  s->columns.clear();
  s->bound.clear();
  s->bound_indicators.clear();
  s->use = Use::kNone;
  s->executed = s->have_row = s->last_seen = false;
  s->need_buffer = true;
  s->registration_id = s->raster_column_id = 0;
}

// Takes a column list the worker sent: the row and the bindings follow it.
int adopt_columns(VK_STREAM* s, int16_t count, COLUMN_DEF* defs) {
  s->columns.assign(defs, defs + (count > 0 ? count : 0));
  std::free(defs);
  const size_t n = s->columns.size();
  s->bound.assign(n, nullptr);
  s->bound_indicators.assign(n, nullptr);
  s->layer_flags.assign(n, 0);
  s->coordrefs.assign(n, nullptr);
  s->row.column_count = static_cast<int16_t>(n);
  s->row.columns = s->columns.empty() ? nullptr : s->columns.data();
  if (n == 0) return 0;
  // A text's buffer grows by the values read into it, not by its width.
  const int rc = VKS_allocate_row_pointers_by_value(&s->row, 0);
  return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_CLMEM : rc;
}

// Reads a column list; on failure the connection is lost (or out of memory).
int read_columns(VK_STREAM* s) {
  int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  const int rc = CH_read_column_def(s->c->ch, &count, &defs);
  if (rc == vak::VK_NO_MEMORY) return lost(s->c);  // the list is only partly read
  if (rc != 0) return lost(s->c);
  return adopt_columns(s, count, defs);
}

// A shape column's layer flags and coordinate reference.
int read_shape_layer(VK_STREAM* s, size_t i) {
  if (CH_read_long(s->c->ch, &s->layer_flags[i]) != 0) return lost(s->c);
  FgCoordRef* ref = nullptr;
  if (FgCoordRefCreate(&ref) != 0) return lost(s->c);  // the record is still on the channel
  s->coordrefs[i] = ref;
  return CH_read_coordref(s->c->ch, ref) == 0 ? 0 : lost(s->c);
}

// An annotation layer's shape column carries the annotation's text beside
// each shape: the row's value gets a record to take it.
int prepare_annotation(VK_STREAM* s, size_t i) {
  if ((s->layer_flags[i] & VK_LAYER_ANNOTATION) == 0 || s->row.value_buffers == nullptr) return 0;
  auto* f = static_cast<COMPRESSED_FEATURE*>(s->row.value_buffers[i]);
  if (f == nullptr || f->anno != nullptr) return 0;
  return VKS_anno_create(&f->anno) == 0 ? 0 : vak::VK_OUT_OF_CLMEM;
}

// The spatial filters go with the query they were set for.
void forget_filters(VK_STREAM* s) {
  s->filter_count = 0;
  s->filter_results = false;
  s->row.extra_count = 0;
  s->row.extras = nullptr;
  s->filter_words.clear();
}

int write_string(VK_STREAM* s, const char* text) { return CH_write_string(s->c->ch, text) == 0 ? 0 : -1; }

int write_names(VK_STREAM* s, int16_t count, const char* const* names) {
  if (CH_write_short(s->c->ch, count) != 0) return -1;
  for (int16_t i = 0; i < count; ++i)
    if (write_string(s, names[i]) != 0) return -1;
  return 0;
}

int check_names(int16_t count, const char* const* names) {
  if (count <= 0) return vak::VK_INVALID_PARAM_VALUE;
  if (names == nullptr) return vak::VK_INVALID_POINTER;
  for (int16_t i = 0; i < count; ++i) {
    if (names[i] == nullptr) return vak::VK_INVALID_POINTER;
    if (names[i][0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  }
  return 0;
}

int start(VK_STREAM* s, int32_t command) {
  if (s == nullptr) return vak::VK_INVALID_POINTER;
  // The worker's answer is the stream's error from here on.
  s->refused = VK_ERROR{};
  if (const int rc = begin(s->c, command); rc != 0) return rc;
  return CH_write_long(s->c->ch, s->id) == 0 ? 0 : lost(s->c);
}

// A text of a request that the worker could not read (kSentTextRoom):
// refused with -66 before anything is sent, the limit in the stream's
// error; 0 when it fits.
int refuse_long_text(VK_STREAM* s, const char* what, const char* text) {
  if (fits(text, kSentTextRoom)) return 0;
  VK_ERROR& e = s->refused;
  e = VK_ERROR{};
  e.status = vak::VK_INVALID_PARAM_VALUE;
  std::snprintf(e.message, sizeof e.message,
                "The %s holds %zu bytes, past the longest text a request carries (%d)", what,
                std::strlen(text), kSentTextRoom - 1);
  return e.status;
}

int finish(VK_STREAM* s) {
  int32_t code = 0;
  if (send_and_read_code(s->c, &code) != 0) return vak::VK_NET_FAILURE;
  return code;
}

// A fetched shape into the caller's feature: the compressed bytes as they
// came, the shape uncompressed from them with its envelope, and the
// annotation (its record made when the caller's feature has none).
int deliver_shape(const COMPRESSED_FEATURE& from, int32_t layer_flags, COMPRESSED_FEATURE* to) {
  const int32_t bytes = VKS_get_compressed_buffer_size(&from);
  if (bytes < 0) return bytes;
  // The shape has z and measures when its own buffer says so: a layer with
  // z or measures also holds shapes without them, which keep no value
  // arrays (a row before it may have left them in the caller's feature).
  const unsigned char content = from.buffer[5];
  const int32_t mask = (layer_flags & (VK_LAYER_ANNOTATION | VK_LAYER_CAD)) |
                       ((content & VK_CF_Z) != 0 ? VK_LAYER_Z : 0) |
                       ((content & VK_CF_MEASURES) != 0 ? VK_LAYER_MEASURES : 0);
  if ((to->shape.zvals != nullptr && (mask & VK_LAYER_Z) == 0) ||
      (to->shape.mvals != nullptr && (mask & VK_LAYER_MEASURES) == 0)) {
    FgsShapeFreeArrays(&to->shape);
    to->shape.capacity = 0;
  }
  const int32_t points = from.shape.num_points > 0 ? from.shape.num_points : 0;
  auto memory = [](int rc) { return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_CLMEM : rc; };
  if (const int rc = VKS_comp_feature_alloc(to, points, mask, 1); rc != 0) return memory(rc);
  if (const int rc = VKS_comp_feature_alloc_by_size(to, mask, bytes); rc != 0) return memory(rc);
  std::memcpy(to->buffer, from.buffer, static_cast<size_t>(bytes));
  to->shape.fid = from.shape.fid;
  to->shape.num_points = from.shape.num_points;
  to->shape.entity = from.shape.entity;
  if (from.anno != nullptr && to->anno == nullptr && VKS_anno_create(&to->anno) != 0)
    return vak::VK_OUT_OF_CLMEM;
  if (const int rc = VKS_feature_uncompress(0, to); rc != 0) return memory(rc);
  if (from.anno != nullptr) std::memcpy(to->anno->text, from.anno->text, sizeof to->anno->text);
  if (to->shape.entity == 0 || points == 0) return 0;  // a nil shape has no extent
  return memory(VKS_calc_notransmit_fields(to));
}

// Copies the row's values into the bound output buffers.
int deliver_row(VK_STREAM* s, STREAM_BUFFER* from_buffer) {
  const size_t n = s->columns.size();
  for (size_t i = 0; i < n; ++i) {
    const int16_t ind = s->row.indicators[i];
    if (s->bound_indicators[i] != nullptr) *s->bound_indicators[i] = ind;
    void* out = s->bound[i];
    if (out == nullptr || ind != VK_IND_VALUE) continue;
    const COLUMN_DEF& col = s->columns[i];
    const void* in = s->row.value_buffers[i];
    switch (col.type) {
      case VK_SMALLINT:
        std::memcpy(out, in, sizeof(int16_t));
        break;
      case VK_INTEGER:
        std::memcpy(out, in, sizeof(int32_t));
        break;
      case VK_FLOAT:
        std::memcpy(out, in, sizeof(float));
        break;
      case VK_DOUBLE:
        std::memcpy(out, in, sizeof(double));
        break;
      case VK_STRING: {
        // The row's buffer holds at most the column's width; so does the
        // caller's, with its terminator.
        const size_t room = static_cast<size_t>(col.size > 0 ? col.size : 0) + 1;
        const size_t len = ::strnlen(static_cast<const char*>(in), room - 1);
        std::memcpy(out, in, len);
        static_cast<char*>(out)[len] = '\0';
        break;
      }
      case VK_DATE_TYPE:
        std::memcpy(out, in, sizeof(VK_DATE));
        break;
      case VK_SHAPE:
        if (const int rc = deliver_shape(*static_cast<const COMPRESSED_FEATURE*>(in), s->layer_flags[i],
                                         static_cast<COMPRESSED_FEATURE*>(out));
            rc != 0)
          return rc;
        break;
      case VK_BLOB: {
        auto* blob = static_cast<BLOB_DATA*>(out);
        int rc = from_buffer != nullptr ? SB_get_blob(from_buffer, &s->row, static_cast<int16_t>(i), blob)
                                        : vak::VK_BLOB_NOT_IN_BUFFER;
        if (rc == vak::VK_BLOB_NOT_IN_BUFFER) {
          // The blob did not travel in the buffer: ask for it.
          if (begin(s->c, cmd::SendBlob) != 0 || CH_write_long(s->c->ch, s->id) != 0 ||
              CH_write_short(s->c->ch, static_cast<int16_t>(i)) != 0 || send(s->c) != 0)
            return lost(s->c);
          rc = VKS_read_direct_blob(s->c->ch, 0, 0, -1, blob);
          if (rc == vak::VK_NET_FAILURE) return lost(s->c);
        }
        if (rc != 0) return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_CLMEM : rc;
        break;
      }
      default:
        return vak::VK_NOT_SUPPORTED;
    }
  }
  return 0;
}

// A shape whose point count or buffer contradicts itself, and a blob with a
// negative length or without its bytes, cannot be sent: they are refused
// before anything of their row goes out, so the connection stays in step.
int check_value(const COLUMN_DEF& col, const void* value) {
  if (col.type == VK_SHAPE) {
    const auto* f = static_cast<const COMPRESSED_FEATURE*>(value);
    int32_t size = 0;
    if (f->buffer != nullptr) {
      size = VKS_get_compressed_buffer_size(f);
      if (size < 0) return vak::VK_SHAPE_INTEGRITY_ERROR;
    }
    const int32_t body = size > 0 ? size - static_cast<int32_t>(VK_COMPRESSED_HEADER_SIZE) : 0;
    if (f->shape.num_points < 0 || f->shape.num_points > body / 2) return vak::VK_SHAPE_INTEGRITY_ERROR;
  } else if (col.type == VK_BLOB) {
    const auto* blob = static_cast<const BLOB_DATA*>(value);
    if (blob->size < 0 || (blob->size > 0 && blob->data == nullptr)) return vak::VK_INVALID_PARAM_VALUE;
  }
  return 0;
}

// Notes a row refused by this library, naming the column, and returns the
// status.
int refuse_row(VK_STREAM* s, int status, const COLUMN_DEF& col, const char* why) {
  VK_ERROR& e = s->refused;
  e = VK_ERROR{};
  e.status = status;
  std::snprintf(e.message, sizeof e.message, "Column \"%.*s\": %s", static_cast<int>(sizeof col.name),
                col.name, why);
  return status;
}

// The row in the bound input buffers, for a write. A text longer than its
// column's width is refused here: the worker could not read it, and in a
// buffer it would cost every other row of that buffer. 0, -66 or -82.
int collect_row(VK_STREAM* s) {
  s->refused = VK_ERROR{};
  for (size_t i = 0; i < s->columns.size(); ++i) {
    int16_t ind = VK_IND_NULL;
    if (s->bound[i] != nullptr)
      ind = s->bound_indicators[i] != nullptr ? *s->bound_indicators[i] : VK_IND_VALUE;
    if (ind != VK_IND_VALUE) ind = VK_IND_NULL;
    s->row.indicators[i] = ind;
    s->row.values[i] = ind == VK_IND_VALUE ? s->bound[i] : nullptr;
    const COLUMN_DEF& col = s->columns[i];
    if (ind == VK_IND_VALUE && col.type == VK_RASTER) {
      // A raster goes with its row alone, its tiles from the callback.
      if (s->buffered)
        return refuse_row(s, vak::VK_NOT_SUPPORTED, col, "a raster cannot be written in buffered mode.");
      if (const int rc = vak::client::raster_import_ready(static_cast<const RASTERATTR*>(s->bound[i]));
          rc != 0)
        return refuse_row(s, rc, col, "the raster is not ready to be written.");
    }
    if (ind == VK_IND_VALUE && col.type == VK_STRING) {
      const size_t width = static_cast<size_t>(col.size > 0 ? col.size : 0);
      const size_t length = ::strnlen(static_cast<const char*>(s->bound[i]), width + 1);
      if (length > width) {
        char why[160];
        std::snprintf(why, sizeof why, "the text is longer than the %zu bytes the column holds.", width);
        return refuse_row(s, vak::VK_INVALID_PARAM_VALUE, col, why);
      }
    }
    if (ind == VK_IND_VALUE)
      if (const int rc = check_value(col, s->bound[i]); rc != 0)
        return refuse_row(s, rc, col,
                          col.type == VK_SHAPE ? "the shape's point count or buffer contradicts itself."
                                               : "the blob has a negative length or no bytes.");
    // A blob longer than the instance takes is refused by the worker after
    // all of it came; refused here, nothing of it is read or sent. A text
    // bound where a blob belongs shows here too: its first bytes read as a
    // length far past any instance's largest blob.
    if (ind == VK_IND_VALUE && col.type == VK_BLOB && s->c->max_blob_size > 0) {
      const int32_t size = static_cast<const BLOB_DATA*>(s->bound[i])->size;
      if (size > s->c->max_blob_size) {
        char why[200];
        std::snprintf(why, sizeof why, "the blob of %d bytes is longer than the %d bytes the instance takes.",
                      size, s->c->max_blob_size);
        return refuse_row(s, vak::VK_INVALID_PARAM_VALUE, col, why);
      }
    }
  }
  return 0;
}

// After an out-of-band row or a buffer whose blobs did not fit: each present
// blob from column `first` on, as its length and its segments.
int write_direct_blobs(VK_STREAM* s, size_t first) {
  for (size_t i = first; i < s->columns.size(); ++i) {
    if (s->columns[i].type != VK_BLOB || s->row.indicators[i] != VK_IND_VALUE) continue;
    const auto* blob = static_cast<const BLOB_DATA*>(s->row.values[i]);
    if (CH_write_long(s->c->ch, blob->size) != 0 || VKS_write_direct_blob(s->c->ch, blob) != 0) return -1;
  }
  return 0;
}

// One row in one request: the command, the stream id, the row as channel
// values and its blobs, then the return code.
int write_row_now(VK_STREAM* s, int32_t command) {
  if (const int rc = start(s, command); rc != 0) return rc;
  const int rc = VKS_write_out_of_band_row(s->c->ch, &s->row);
  if (rc != 0 && rc != vak::VK_ROW_BLOBS_FOLLOW) return lost(s->c);
  if (rc == vak::VK_ROW_BLOBS_FOLLOW && write_direct_blobs(s, 0) != 0) return lost(s->c);
  for (size_t i = 0; i < s->columns.size(); ++i) {
    if (s->columns[i].type != VK_RASTER || s->row.indicators[i] != VK_IND_VALUE) continue;
    const vak::client::RasterSent sent = vak::client::raster_send(
        s->c, s->raster_column_id, static_cast<const RASTERATTR*>(s->row.values[i]), s->raster_size);
    if (!sent.code_follows) return sent.code;
    int32_t code = 0;
    if (CH_read_long(s->c->ch, &code) != 0) return lost(s->c);
    if (sent.code != 0) return sent.code;
    if (code == 0) s->last_raster_id = sent.raster_id;
    // A row whose tiles this library ended: the row's code is the reason
    // it sent, and the stream's extended error names the tile.
    if (code != 0 && !sent.why.empty()) return refuse_row(s, code, s->columns[i], sent.why.c_str());
    return code;
  }
  return finish(s);
}

// Sends the write buffer with `command` (60, or 68 for the last one): the
// worker first answers its pending code; only on 0 does the buffer follow,
// then the blobs from column `direct_from` on of its last row when they did
// not fit. 68 is answered with a final code as well. The buffer is emptied
// either way.
int send_write_buffer(VK_STREAM* s, int32_t command, size_t direct_from) {
  STREAM_BUFFER* wb = s->write_buffer;
  if (const int rc = start(s, command); rc != 0) return rc;
  int32_t pending = 0;
  if (send_and_read_code(s->c, &pending) != 0) return vak::VK_NET_FAILURE;
  if (pending == 0) {
    if (command == cmd::FlushBufferedWrites) SB_set_last_buffer(wb);
    if (SB_send_buffer(s->c->ch, wb) != 0) return lost(s->c);
    if (direct_from < s->columns.size()) {
      if (write_direct_blobs(s, direct_from) != 0 || send(s->c) != 0) return lost(s->c);
    }
  }
  SB_reset(wb);
  if (command != cmd::FlushBufferedWrites) return pending;
  int32_t final_code = 0;
  if (CH_read_long(s->c->ch, &final_code) != 0) return lost(s->c);
  return pending != 0 ? pending : final_code;
}

// Puts the present blobs of the row just put into the buffer. The index of
// the first blob that did not fit (it and the later ones then follow the
// buffer directly), or the column count when all did; a negative code.
long put_blobs(VK_STREAM* s) {
  for (size_t i = 0; i < s->columns.size(); ++i) {
    if (s->columns[i].type != VK_BLOB || s->row.indicators[i] != VK_IND_VALUE) continue;
    const auto* blob = static_cast<const BLOB_DATA*>(s->row.values[i]);
    const int rc =
        SB_put_blob(blob->size, blob->data, static_cast<int16_t>(i), SB_LAST_PIECE, s->write_buffer);
    if (rc == vak::VK_BUFFER_FULL) return static_cast<long>(i);
    if (rc != 0) return rc;
  }
  return static_cast<long>(s->columns.size());
}

// A row in buffered mode: into the buffer, which goes out when it is full.
// Rows are put without the waiting flag, so a buffer fills to its block
// (MAXBUFSIZE) instead of leaving at MINBUFSIZE or MINBUFOBJECTS rows: no
// one waits for the first rows of a write, and each buffer costs a wait for
// the worker's pending code and one statement in the database, so half as
// many buffers take a writer through a copy in about a tenth less time.
int write_row_buffered(VK_STREAM* s) {
  if (s->write_buffer == nullptr && SB_init(SB_WRITE_BUFFER, s->min_size, s->max_size, s->min_objects,
                                            s->c->channel_kind, &s->write_buffer) != 0)
    return vak::VK_OUT_OF_CLMEM;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int rc = SB_put_row(&s->row, 0, s->write_buffer);
    if (rc == 0) return 0;
    if (rc == vak::VK_ROW_BLOBS_FOLLOW) {
      const long first_direct = put_blobs(s);
      if (first_direct < 0) return static_cast<int>(first_direct);
      if (static_cast<size_t>(first_direct) == s->columns.size()) return 0;
      // The rest of the row's blobs follow this buffer directly.
      return send_write_buffer(s, cmd::ExecuteInsertTable, static_cast<size_t>(first_direct));
    }
    if (rc == vak::VK_BUFFER_FULL) {
      if (const int sent = send_write_buffer(s, cmd::ExecuteInsertTable, s->columns.size()); sent != 0)
        return sent;
      continue;
    }
    if (rc == vak::VK_ROW_OUT_OF_BAND) {
      // Too large for an empty buffer: an out-of-band buffer announces the
      // row, which follows as channel values with its blobs.
      if (const int r = start(s, cmd::ExecuteInsertTable); r != 0) return r;
      int32_t pending = 0;
      if (send_and_read_code(s->c, &pending) != 0) return vak::VK_NET_FAILURE;
      if (pending == 0) {
        if (SB_send_buffer(s->c->ch, s->write_buffer) != 0) return lost(s->c);
        const int w = VKS_write_out_of_band_row(s->c->ch, &s->row);
        if ((w != 0 && w != vak::VK_ROW_BLOBS_FOLLOW) ||
            (w == vak::VK_ROW_BLOBS_FOLLOW && write_direct_blobs(s, 0) != 0) || send(s->c) != 0)
          return lost(s->c);
      }
      SB_reset(s->write_buffer);
      return pending;
    }
    return rc;
  }
  return vak::VK_FAILURE;
}

int fetch_buffer(VK_STREAM* s) {
  if (s->read_buffer == nullptr && SB_init(SB_READ_BUFFER, s->min_size, s->max_size, s->min_objects,
                                           s->c->channel_kind, &s->read_buffer) != 0)
    return vak::VK_OUT_OF_CLMEM;
  if (const int rc = start(s, cmd::NextBuffer); rc != 0) return rc;
  if (send(s->c) != 0) return vak::VK_NET_FAILURE;
  const int rc = SB_receive_buffer(s->c->ch, s->read_buffer);
  if (rc == vak::VK_NET_FAILURE) return lost(s->c);
  if (rc != 0) {
    // The worker's status in place of a buffer (-4: no more rows).
    s->last_seen = true;
    return rc;
  }
  s->need_buffer = false;
  if (SB_is_last(s->read_buffer) == 1) s->last_seen = true;
  return 0;
}

}  // namespace

int VK_stream_create(VK_CONNECTION* c, VK_STREAM** out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  *out = nullptr;
  const Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = begin(c, cmd::CreateStream); rc != 0) return rc;
  int32_t first = 0;
  if (send_and_read_code(c, &first) != 0) return vak::VK_NET_FAILURE;
  // Stream ids are 1 or more; a failure comes as its negative code alone.
  if (first <= 0) return first < 0 ? first : lost(c);
  auto s = std::unique_ptr<VK_STREAM>(new (std::nothrow) VK_STREAM);
  int32_t spec[4] = {};
  for (int32_t& v : spec)
    if (CH_read_long(c->ch, &v) != 0) return lost(c);
  if (!s) return vak::VK_OUT_OF_CLMEM;  // the worker's stream stays until the connection ends
  s->link = c->link;
  s->c = c;
  s->id = first;
  s->min_size = spec[0];
  s->max_size = spec[1];
  s->min_objects = spec[2];
  s->raster_size = spec[3];
  *out = s.release();
  return 0;
}

int VK_stream_close(VK_STREAM* s, int reset) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr) return vak::VK_INVALID_POINTER;
  int flushed = 0;
  if (s->write_buffer != nullptr && SB_get_object_count(s->write_buffer) > 0)
    flushed = VK_stream_flush_buffered_writes(s);
  drop_columns(s);
  if (reset) {
    s->buffered = false;
    forget_filters(s);
  }
  if (const int rc = start(s, cmd::CloseStream); rc != 0) return rc;
  if (CH_write_long(s->c->ch, reset ? 1 : 0) != 0) return lost(s->c);
  const int rc = finish(s);
  return flushed != 0 ? flushed : rc;
}

int VK_stream_free(VK_STREAM* s) {
  const Call call = stream_call(s);
  if (call.status() == vak::VK_INVALID_CONNECTION) {
    // Its connection is gone, and the worker's stream with it: what the
    // stream holds here goes, rows still buffered with it.
    delete s;
    return call.status();
  }
  if (call.status() != 0) return call.status();
  int rc = 0;
  if (s->write_buffer != nullptr && SB_get_object_count(s->write_buffer) > 0)
    rc = VK_stream_flush_buffered_writes(s);
  drop_columns(s);
  if (start(s, cmd::DeleteStream) == 0) {
    const int deleted = finish(s);
    if (rc == 0) rc = deleted;
  } else if (rc == 0) {
    rc = vak::VK_NET_FAILURE;
  }
  delete s;
  return rc;
}

int VK_stream_prepare_sql(VK_STREAM* s, const char* sql) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr || sql == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = refuse_long_text(s, "statement", sql); rc != 0) return rc;
  drop_columns(s);
  forget_filters(s);
  if (const int rc = start(s, cmd::PrepareSql); rc != 0) return rc;
  if (write_string(s, sql) != 0) return lost(s->c);
  const int code = finish(s);
  if (code != 0) return code;
  if (const int rc = read_columns(s); rc != 0) return rc;
  s->use = Use::kQuery;
  return 0;
}

int VK_stream_query(VK_STREAM* s, int16_t count, const char* const* columns,
                    const VK_SQL_CONSTRUCT* construct) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr || construct == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = check_names(count, columns); rc != 0) return rc;
  if (construct->num_tables <= 0 || construct->tables == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  for (int32_t i = 0; i < construct->num_tables; ++i)
    if (construct->tables[i] == nullptr || !fits(construct->tables[i], kConstructTableRoom))
      return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = refuse_long_text(s, "where clause", construct->where_clause); rc != 0) return rc;
  drop_columns(s);
  forget_filters(s);
  if (const int rc = start(s, cmd::QueryLayer); rc != 0) return rc;
  if (write_names(s, count, columns) != 0 || CH_write_construct(s->c->ch, construct) != 0) return lost(s->c);
  const int code = finish(s);
  if (code != 0) return code;
  if (const int rc = read_columns(s); rc != 0) return rc;
  // Then per shape column its layer, per raster column the raster column id.
  for (size_t i = 0; i < s->columns.size(); ++i) {
    if (s->columns[i].type == VK_SHAPE) {
      if (const int rc = read_shape_layer(s, i); rc != 0) return rc;
      if (const int rc = prepare_annotation(s, i); rc != 0) return rc;
    } else if (s->columns[i].type == VK_RASTER) {
      if (CH_read_long(s->c->ch, &s->raster_column_id) != 0) return lost(s->c);
    }
  }
  s->use = Use::kQuery;
  return 0;
}

int VK_sql_construct_alloc(int32_t tables, VK_SQL_CONSTRUCT** out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  *out = nullptr;
  if (tables <= 0 || tables > 1024) return vak::VK_INVALID_PARAM_VALUE;
  auto* c = static_cast<VK_SQL_CONSTRUCT*>(std::calloc(1, sizeof(VK_SQL_CONSTRUCT)));
  // One block: the pointers, then a slot per name.
  const size_t n = static_cast<size_t>(tables);
  auto* block = static_cast<char*>(std::calloc(1, n * sizeof(char*) + n * kConstructTableRoom));
  if (c == nullptr || block == nullptr) {
    std::free(c);
    std::free(block);
    return vak::VK_OUT_OF_CLMEM;
  }
  c->num_tables = tables;
  c->tables = reinterpret_cast<char**>(block);
  for (size_t i = 0; i < n; ++i) c->tables[i] = block + n * sizeof(char*) + i * kConstructTableRoom;
  *out = c;
  return 0;
}

int VK_sql_construct_set_table(VK_SQL_CONSTRUCT* c, int32_t index, const char* table) {
  if (c == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  if (index < 0 || index >= c->num_tables || !fits(table, kConstructTableRoom))
    return vak::VK_INVALID_PARAM_VALUE;
  std::memcpy(c->tables[index], table, std::strlen(table) + 1);
  return 0;
}

int VK_sql_construct_set_where(VK_SQL_CONSTRUCT* c, const char* where) {
  if (c == nullptr) return vak::VK_INVALID_POINTER;
  char* copy = nullptr;
  if (where != nullptr && (copy = ::strdup(where)) == nullptr) return vak::VK_OUT_OF_CLMEM;
  std::free(c->where_clause);
  c->where_clause = copy;
  return 0;
}

void VK_sql_construct_free(VK_SQL_CONSTRUCT* c) {
  if (c == nullptr) return;
  std::free(c->tables);
  std::free(c->where_clause);
  std::free(c);
}

int VK_stream_insert_table(VK_STREAM* s, const char* table, int16_t count, const char* const* columns) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = check_names(count, columns); rc != 0) return rc;
  if (*table == '\0') return vak::VK_INVALID_PARAM_VALUE;
  if (s->write_buffer != nullptr && SB_get_object_count(s->write_buffer) > 0) {
    if (const int rc = VK_stream_flush_buffered_writes(s); rc != 0) return rc;
  }
  drop_columns(s);
  if (const int rc = start(s, cmd::InsertTable); rc != 0) return rc;
  if (write_string(s, table) != 0 || write_names(s, count, columns) != 0) return lost(s->c);
  const int code = finish(s);
  if (code != 0) return code;
  if (CH_read_long(s->c->ch, &s->registration_id) != 0) return lost(s->c);
  if (const int rc = read_columns(s); rc != 0) return rc;
  for (const COLUMN_DEF& col : s->columns) {
    if (col.type == VK_RASTER) {  // the first raster column's id
      if (CH_read_long(s->c->ch, &s->raster_column_id) != 0) return lost(s->c);
      break;
    }
  }
  for (size_t i = 0; i < s->columns.size(); ++i)
    if (s->columns[i].type == VK_SHAPE)
      if (const int rc = read_shape_layer(s, i); rc != 0) return rc;
  // One column more than named: the row-id column the server keeps, which
  // the rows get their ids in.
  if (s->columns.size() == static_cast<size_t>(count) + 1 && s->columns.back().type == VK_INTEGER &&
      s->columns.back().rowid_type == kRowidKeptByServer) {
    s->rowid_slot = count;
    s->bound[static_cast<size_t>(count)] = &s->rowid_value;
  }
  s->use = Use::kInsert;
  return 0;
}

int VK_stream_update_table(VK_STREAM* s, const char* table, int16_t count, const char* const* columns,
                           const char* where) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = check_names(count, columns); rc != 0) return rc;
  if (*table == '\0') return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = refuse_long_text(s, "where clause", where); rc != 0) return rc;
  drop_columns(s);
  if (const int rc = start(s, cmd::UpdateTable); rc != 0) return rc;
  if (write_string(s, table) != 0 || write_names(s, count, columns) != 0 ||
      write_string(s, where != nullptr ? where : "") != 0)
    return lost(s->c);
  const int code = finish(s);
  if (code != 0) return code;
  if (const int rc = read_columns(s); rc != 0) return rc;
  for (size_t i = 0; i < s->columns.size(); ++i)
    if (s->columns[i].type == VK_SHAPE)
      if (const int rc = read_shape_layer(s, i); rc != 0) return rc;
  // The answer names no raster column id (the insert's does): a raster
  // sent with the new values needs it, so the first raster column's is
  // looked up by its name.
  for (const COLUMN_DEF& col : s->columns) {
    if (col.type != VK_RASTER) continue;
    RASTERCOLUMN column{};
    const int rc = VK_rastercolumn_get_info_by_name(s->c, table, col.name, &column);
    if (rc == 0) s->raster_column_id = column.rastercolumn_id;
    VK_rastercolumn_free_info(&column);
    if (rc != 0) {
      drop_columns(s);
      return rc;
    }
    break;
  }
  s->use = Use::kUpdate;
  return 0;
}

int VK_stream_delete_from_table(VK_STREAM* s, const char* table, const char* where) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  if (*table == '\0') return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = refuse_long_text(s, "where clause", where); rc != 0) return rc;
  if (const int rc = start(s, cmd::StreamDeleteWhere); rc != 0) return rc;
  if (write_string(s, table) != 0 || write_string(s, where != nullptr ? where : "") != 0) return lost(s->c);
  return finish(s);
}

int VK_stream_set_write_mode(VK_STREAM* s, int buffered) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr) return vak::VK_INVALID_POINTER;
  // Rows collected so far go out in the mode they were written in.
  if (!buffered && s->write_buffer != nullptr && SB_get_object_count(s->write_buffer) > 0) {
    if (const int rc = VK_stream_flush_buffered_writes(s); rc != 0) return rc;
  }
  if (const int rc = start(s, cmd::SetWriteMode); rc != 0) return rc;
  if (CH_write_long(s->c->ch, buffered ? 1 : 0) != 0) return lost(s->c);
  const int code = finish(s);
  if (code == 0) s->buffered = buffered != 0;
  return code;
}

int VK_stream_flush_buffered_writes(VK_STREAM* s) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr) return vak::VK_INVALID_POINTER;
  if (s->use == Use::kInsert && s->buffered && s->write_buffer != nullptr)
    return send_write_buffer(s, cmd::FlushBufferedWrites, s->columns.size());
  if (s->use == Use::kInsert && s->buffered) {
    // Nothing was collected: the last buffer is an empty one.
    if (SB_init(SB_WRITE_BUFFER, s->min_size, s->max_size, s->min_objects, s->c->channel_kind,
                &s->write_buffer) != 0)
      return vak::VK_OUT_OF_CLMEM;
    return send_write_buffer(s, cmd::FlushBufferedWrites, s->columns.size());
  }
  // Any other stream answers its current error code.
  if (const int rc = start(s, cmd::FlushBufferedWrites); rc != 0) return rc;
  return finish(s);
}

int VKS_stream_discard_buffered_writes(VK_STREAM* s, int32_t* discarded) {
  if (discarded != nullptr) *discarded = 0;
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s->write_buffer == nullptr) return 0;
  if (discarded != nullptr) *discarded = SB_get_object_count(s->write_buffer);
  SB_reset(s->write_buffer);
  return 0;
}

int VK_stream_set_state(VK_STREAM* s, int32_t state, int32_t difference_state, int32_t difference_type) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (const int rc = start(s, cmd::StreamSetState); rc != 0) return rc;
  if (CH_write_long(s->c->ch, state) != 0 || CH_write_long(s->c->ch, difference_state) != 0 ||
      CH_write_long(s->c->ch, difference_type) != 0)
    return lost(s->c);
  return finish(s);
}

int VK_stream_update_sdodim_table(VK_STREAM* s, const char* table) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = start(s, cmd::UpdateSdoDimTable); rc != 0) return rc;
  if (CH_write_dynamic_string(s->c->ch, table) != 0) return lost(s->c);
  return finish(s);
}

int VK_stream_num_result_columns(VK_STREAM* s, int16_t* count) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *count = static_cast<int16_t>(s->columns.size());
  return 0;
}

int VK_stream_describe_column(VK_STREAM* s, int16_t column, COLUMN_DEF* definition) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr || definition == nullptr) return vak::VK_INVALID_POINTER;
  if (column < 1 || static_cast<size_t>(column) > s->columns.size()) return vak::VK_INVALID_PARAM_VALUE;
  *definition = s->columns[static_cast<size_t>(column) - 1];
  return 0;
}

namespace {

int bind(VK_STREAM* s, int16_t column, void* value, int16_t* indicator, bool output) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr || value == nullptr) return vak::VK_INVALID_POINTER;
  if (column < 1 || static_cast<size_t>(column) > s->columns.size()) return vak::VK_INVALID_PARAM_VALUE;
  const size_t i = static_cast<size_t>(column) - 1;
  const int32_t type = s->columns[i].type;
  if (output && type == VK_RASTER) return vak::VK_NOT_SUPPORTED;
  s->bound[i] = value;
  s->bound_indicators[i] = indicator;
  return 0;
}

}  // namespace

int VK_stream_bind_input_column(VK_STREAM* s, int16_t column, void* value, int16_t* indicator) {
  return bind(s, column, value, indicator, false);
}

int VK_stream_bind_output_column(VK_STREAM* s, int16_t column, void* value, int16_t* indicator) {
  return bind(s, column, value, indicator, true);
}

namespace {

// The id of the row about to be written, when the library fills the
// row-id column (and the caller has not bound it after all): the next of
// the block held, a new block (RowIdsGetRange) when it is used up. An id
// once drawn is never drawn again, also when its row fails.
int next_rowid(VK_STREAM* s) {
  if (s->rowid_slot < 0 || s->bound[static_cast<size_t>(s->rowid_slot)] != &s->rowid_value) return 0;
  if (s->rowid_left <= 0) {
    if (const int rc = begin(s->c, cmd::RowIdsGetRange); rc != 0) return rc;
    if (CH_write_long(s->c->ch, s->registration_id) != 0) return lost(s->c);
    int32_t code = 0;
    if (send_and_read_code(s->c, &code) != 0) return vak::VK_NET_FAILURE;
    if (code != 0) return code;
    uint32_t first = 0;
    int32_t count = 0;
    if (CH_read_ulong(s->c->ch, &first) != 0 || CH_read_long(s->c->ch, &count) != 0) return lost(s->c);
    // Ids are positive int32 values: a block outside them is not used.
    if (count <= 0 || first == 0 ||
        static_cast<uint64_t>(first) + static_cast<uint64_t>(count) - 1 > INT32_MAX)
      return vak::VK_FAILURE;
    s->rowid_next = static_cast<int32_t>(first);
    s->rowid_left = count;
  }
  s->rowid_value = s->rowid_next;
  --s->rowid_left;
  if (s->rowid_left > 0) ++s->rowid_next;
  return 0;
}

// ExecuteSql or ExecuteSpatialQuery: the rows carry the filters' relation
// words when the results switch is on.
int run_query(VK_STREAM* s, int32_t command) {
  const bool words = s->filter_results && s->filter_count > 0;
  s->filter_words.assign(words ? static_cast<size_t>(s->filter_count) : 0, 0);
  s->row.extra_count = words ? s->filter_count : 0;
  s->row.extras = words ? s->filter_words.data() : nullptr;
  if (const int rc = start(s, command); rc != 0) return rc;
  const int code = finish(s);
  s->executed = code == 0;
  s->need_buffer = true;
  s->last_seen = s->have_row = false;
  return code;
}

}  // namespace

int VK_stream_execute(VK_STREAM* s) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr) return vak::VK_INVALID_POINTER;
  switch (s->use) {
    case Use::kQuery:
      return run_query(s, cmd::ExecuteSql);
    case Use::kInsert:
      if (const int rc = next_rowid(s); rc != 0) return rc;
      if (const int rc = collect_row(s); rc != 0) return rc;
      return s->buffered ? write_row_buffered(s) : write_row_now(s, cmd::ExecuteInsertTable);
    case Use::kUpdate:
      if (const int rc = collect_row(s); rc != 0) return rc;
      return write_row_now(s, cmd::ExecuteUpdateTable);
    case Use::kNone:
      break;
  }
  return vak::VK_INVALID_PARAM_VALUE;
}

namespace {

// What a filter array must hold before any of it goes out: a request cut
// short would leave the channel out of step.
int check_filters(int16_t count, const VK_FILTER* filters) {
  if (count < 0) return vak::VK_INVALID_PARAM_VALUE;
  if (count > 0 && filters == nullptr) return vak::VK_INVALID_POINTER;
  for (int16_t i = 0; i < count; ++i) {
    const VK_FILTER& f = filters[i];
    if (f.method < 0 || f.method > VK_FILTER_RELATION_METHOD) return vak::VK_INVALID_PARAM_VALUE;
    if (f.method == VK_FILTER_RELATION_METHOD && f.relation != nullptr &&
        ::strnlen(f.relation, kFilterRelationSize) >= static_cast<size_t>(kFilterRelationSize))
      return vak::VK_INVALID_PARAM_VALUE;
    if (::strnlen(f.table, sizeof f.table) == sizeof f.table ||
        ::strnlen(f.column, sizeof f.column) == sizeof f.column ||
        ::strnlen(f.id_table, sizeof f.id_table) == sizeof f.id_table)
      return vak::VK_INVALID_PARAM_VALUE;
    if (f.filter_type == VK_SHAPE_FILTER) {
      if (f.shape == nullptr || f.shape->shape.coordref == nullptr) return vak::VK_INVALID_POINTER;
      if (f.shape->shape.num_points > 0 && f.shape->shape.points == nullptr) return vak::VK_INVALID_POINTER;
    } else if (f.filter_type != VK_ID_FILTER) {
      return vak::VK_INVALID_PARAM_VALUE;
    }
  }
  return 0;
}

}  // namespace

int VK_stream_set_spatial_constraints(VK_STREAM* s, int16_t search_order, int32_t filter_results,
                                      int16_t count, const VK_FILTER* filters) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = check_filters(count, filters); rc != 0) return rc;
  if (s->use != Use::kQuery || search_order < 1 || search_order > 3) return vak::VK_INVALID_PARAM_VALUE;
  // The filters go out as copies whose coordinate references carry their
  // coordinate system's text: the worker compares them with the layer's
  // by that text. The caller's records stay as they are.
  const auto n = static_cast<size_t>(count);
  std::vector<VK_FILTER> sent(filters, filters + n);
  std::vector<COMPRESSED_FEATURE> shapes(n);
  std::vector<std::unique_ptr<FgCoordRef, void (*)(FgCoordRef*)>> refs;
  refs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (sent[i].filter_type != VK_SHAPE_FILTER) continue;
    shapes[i] = *sent[i].shape;
    FgCoordRef* ref = nullptr;
    if (FgCoordRefCreate(&ref) != 0) return vak::VK_OUT_OF_CLMEM;
    refs.emplace_back(ref, FgCoordRefFree);
    if (FgCoordRefDuplicate(sent[i].shape->shape.coordref, ref) != 0) return vak::VK_OUT_OF_CLMEM;
    if (const int rc = VKS_prepare_coordsys_for_transmission(ref); rc != 0) return rc;
    shapes[i].shape.coordref = ref;
    sent[i].shape = &shapes[i];
  }
  auto send_filters = [s](int16_t order, int32_t results, int16_t k, const VK_FILTER* a) {
    if (const int rc = start(s, cmd::SetSpatialConstraints); rc != 0) return rc;
    if (CH_write_short(s->c->ch, order) != 0 || CH_write_long(s->c->ch, results) != 0 ||
        CH_write_filter_array(s->c->ch, k, a) != 0)
      return lost(s->c);
    return finish(s);
  };
  const int code = send_filters(search_order, filter_results, count, sent.data());
  // -1008 is a warning: a filter the database cannot pre-select by (the
  // grid method) is kept, and the exact test decides.
  if (code == 0 || code == vak::VK_ROWLOCKING_NOT_SUPPORTED) {
    s->filter_count = count;
    s->filter_results = filter_results != 0 && count > 0;
    return code;
  }
  // A refused set may leave the worker holding the previous filters under
  // the new switch: it is told to hold none, so that the rows' layout is
  // known again.
  forget_filters(s);
  if (code != vak::VK_NET_FAILURE) send_filters(1, 0, 0, nullptr);
  return code;
}

int VK_stream_execute_spatial_query(VK_STREAM* s) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr) return vak::VK_INVALID_POINTER;
  if (s->use != Use::kQuery) return vak::VK_INVALID_PARAM_VALUE;
  return run_query(s, cmd::ExecuteSpatialQuery);
}

int VK_stream_get_filter_results(VK_STREAM* s, int16_t room, int32_t* words, int16_t* count) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr || count == nullptr || (room > 0 && words == nullptr)) return vak::VK_INVALID_POINTER;
  if (!s->have_row) return vak::VK_INVALID_PARAM_VALUE;
  const auto n = static_cast<int16_t>(s->row.extra_count);
  *count = n;
  for (int16_t i = 0; i < n && i < room; ++i) words[i] = s->row.extras[i];
  return 0;
}

int VK_stream_fetch(VK_STREAM* s) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr) return vak::VK_INVALID_POINTER;
  if (s->use != Use::kQuery || !s->executed) return vak::VK_INVALID_PARAM_VALUE;
  s->have_row = false;
  while (true) {
    if (s->need_buffer) {
      if (s->last_seen) return vak::VK_FINISHED;
      if (const int rc = fetch_buffer(s); rc != 0) return rc;
      if (SB_is_out_of_band(s->read_buffer) == 1) {
        // One row that did not fit a buffer follows as channel values.
        s->need_buffer = true;
        if (VKS_read_out_of_band_row(s->c->ch, &s->row, 1) != 0) return lost(s->c);
        s->have_row = true;
        return deliver_row(s, nullptr);
      }
    }
    const int rc = SB_get_row(s->read_buffer, &s->row);
    if (rc == 0) {
      s->have_row = true;
      return deliver_row(s, s->read_buffer);
    }
    if (rc == vak::VK_BUFFER_DRAINED) {
      s->need_buffer = true;
      continue;
    }
    if (rc == vak::VK_FINISHED) {
      s->need_buffer = true;
      s->last_seen = true;
      return rc;
    }
    return rc == vak::VK_NET_FAILURE ? lost(s->c) : rc;
  }
}

int VK_stream_get_integer(VK_STREAM* s, int16_t column, int32_t* value) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr || value == nullptr) return vak::VK_INVALID_POINTER;
  if (!s->have_row || column < 1 || static_cast<size_t>(column) > s->columns.size())
    return vak::VK_INVALID_PARAM_VALUE;
  const size_t i = static_cast<size_t>(column) - 1;
  if (s->row.indicators[i] != VK_IND_VALUE) return vak::VK_NULL_VALUE;
  const void* v = s->row.value_buffers[i];
  switch (s->columns[i].type) {
    case VK_SMALLINT: {
      int16_t x = 0;
      std::memcpy(&x, v, sizeof x);
      *value = x;
      return 0;
    }
    case VK_INTEGER:
      std::memcpy(value, v, sizeof *value);
      return 0;
    default:
      return vak::VK_INVALID_PARAM_VALUE;
  }
}

int VK_stream_last_inserted_raster_id(VK_STREAM* s, int32_t* raster_id) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (s == nullptr || raster_id == nullptr) return vak::VK_INVALID_POINTER;
  if (s->last_raster_id <= 0) return vak::VK_INVALID_PARAM_VALUE;
  *raster_id = s->last_raster_id;
  return 0;
}

int VK_stream_get_ext_error(VK_STREAM* s, VK_ERROR* error) {
  const Call call = stream_call(s);
  if (call.status() != 0) return call.status();
  if (error == nullptr) return vak::VK_INVALID_POINTER;
  // A row refused here never reached the worker, whose error may be an
  // earlier row's.
  if (s != nullptr && s->refused.status != 0) {
    *error = s->refused;
    return 0;
  }
  if (const int rc = start(s, cmd::GetstreamError); rc != 0) return rc;
  if (send(s->c) != 0) return vak::VK_NET_FAILURE;
  return vak::client::read_ext_error(s->c, error);
}
