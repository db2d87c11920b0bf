// The adapter commands: StreamInvokeSsa, StreamSetSsaFilter, SsaExecute.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "commands/answer_execute.h"
#include "geometry/coordref.h"
#include "geometry/shape.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "protocol/compressed_feature.h"
#include "protocol/coordref_transmission.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/edits.h"
#include "vakworker/query.h"
#include "vakworker/server_handle.h"
#include "vakworker/ssa.h"
#include "vakworker/streams.h"

namespace vak::worker {
namespace {

// The longest library name a command takes, terminator included.
constexpr size_t kLibraryNameRoom = 516;

int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// The input values of an invocation, each in a buffer of its own.
struct Inputs {
  std::vector<INPUT_DESC> descs;
  std::vector<std::vector<unsigned char>> scalars;  // types 1..4 and 7
  std::vector<char*> texts;                         // type 5 (malloc'd)
  std::vector<BLOB_DATA> blobs;                     // type 6 (data malloc'd)
  std::vector<COMPRESSED_FEATURE*> shapes;          // type 8, in input order
  std::vector<void*> values;
  ~Inputs() {
    for (char* t : texts) std::free(t);
    for (BLOB_DATA& b : blobs) std::free(b.data);
    for (COMPRESSED_FEATURE* f : shapes) {
      VKS_comp_feature_free(f);
      FgCoordRefFree(f->shape.coordref);
      std::free(f);
    }
  }
};

// A shape input: the client's go-ahead, the worker's answer once the record
// is ready, then the shape in its compressed form. Its coordinate reference
// comes after the library name (shape_refs_read).
int read_shape_input(CHANL_IO* ch, Inputs* in, void** value, bool* silent) {
  int32_t go = 0;
  if (CH_read_long(ch, &go) != 0) return VK_NET_FAILURE;
  *silent = true;
  if (go != 0) return go;  // the client called it off: nothing is written
  auto* f = static_cast<COMPRESSED_FEATURE*>(std::calloc(1, sizeof(COMPRESSED_FEATURE)));
  int rc = f != nullptr ? 0 : VK_OUT_OF_SVMEM;
  if (rc == 0) {
    in->shapes.push_back(f);
    if (FgsShapeInit(nullptr, &f->shape) != 0) rc = VK_OUT_OF_SVMEM;
  }
  if (CH_write_long(ch, rc) != 0 || CH_flush(ch) != 0) return VK_NET_FAILURE;
  if (rc != 0) return rc;
  if (CH_read_compressed_feature(ch, f) != 0) return VK_NET_FAILURE;
  *silent = false;
  *value = f;
  return 0;
}

// The shape inputs' coordinate references, one after the other, each
// answered: its coordinate system made from its text and the shape's
// points taken out of the compressed form. 0; -10; or the first failure,
// answered and then to be written once more as the command's code.
int shape_refs_read(CHANL_IO* ch, Inputs* in) {
  for (COMPRESSED_FEATURE* f : in->shapes) {
    if (CH_read_coordref(ch, f->shape.coordref) != 0) return VK_NET_FAILURE;
    int rc = VKS_rebuild_transmitted_coordsys(f->shape.coordref);
    if (rc == 0) rc = VKS_feature_uncompress(0, f);
    if (rc == 0) rc = VKS_calc_notransmit_fields(f);
    if (rc == VK_NO_MEMORY) rc = VK_OUT_OF_SVMEM;
    if (CH_write_long(ch, rc) != 0 || CH_flush(ch) != 0) return VK_NET_FAILURE;
    if (rc != 0) return rc;
  }
  return 0;
}

// Reads the input values by their types. 0; -10 (the command ends without
// an answer); any other code ends the command with that code written (or,
// for a shape the client called off, with nothing written: *silent).
int read_inputs(server_handle* h, Inputs* in, bool* silent) {
  CHANL_IO* ch = h->channel;
  const size_t n = in->descs.size();
  in->scalars.resize(n);
  in->texts.reserve(n);
  in->blobs.reserve(n);
  in->values.assign(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    const int32_t type = in->descs[i].type;
    std::vector<unsigned char>& v = in->scalars[i];
    int rc = 0;
    switch (type) {
      case SSA_INPUT_SMALLINT:
        v.resize(sizeof(int16_t));
        rc = CH_read_short(ch, reinterpret_cast<int16_t*>(v.data()));
        break;
      case SSA_INPUT_INTEGER:
        v.resize(sizeof(int32_t));
        rc = CH_read_long(ch, reinterpret_cast<int32_t*>(v.data()));
        break;
      case SSA_INPUT_FLOAT:
        v.resize(sizeof(float));
        rc = CH_read_float(ch, reinterpret_cast<float*>(v.data()));
        break;
      case SSA_INPUT_DOUBLE:
        v.resize(sizeof(double));
        rc = CH_read_lfloat(ch, reinterpret_cast<double*>(v.data()));
        break;
      case SSA_INPUT_DATE:
        v.resize(sizeof(VK_DATE));
        rc = CH_read_date(ch, reinterpret_cast<VK_DATE*>(v.data()));
        break;
      case SSA_INPUT_STRING: {
        char* text = nullptr;
        rc = CH_read_dynamic_string(ch, &text);
        if (rc == VK_NO_MEMORY) return VK_NET_FAILURE;  // the rest of the request cannot be placed
        in->texts.push_back(text);
        // An empty text travels as none: the adapter gets "".
        in->values[i] = text != nullptr ? text : const_cast<char*>("");
        break;
      }
      case SSA_INPUT_BLOB: {
        int32_t length = 0;
        if (CH_read_long(ch, &length) != 0) return VK_NET_FAILURE;
        in->blobs.push_back(BLOB_DATA{0, nullptr});
        BLOB_DATA& b = in->blobs.back();
        rc = VKS_read_direct_blob(ch, 0, 0, -1, &b);
        if (rc != 0 && rc != VK_NET_FAILURE) {
          if (CH_write_long(ch, rc == VK_NO_MEMORY ? VK_OUT_OF_SVMEM : rc) != 0) return VK_NET_FAILURE;
          *silent = true;
          return rc;
        }
        in->values[i] = &b;
        break;
      }
      case SSA_INPUT_SHAPE:
        if (const int r = read_shape_input(ch, in, &in->values[i], silent); r != 0) return r;
        break;
      default:
        return VK_NET_FAILURE;
    }
    if (rc != 0) return VK_NET_FAILURE;
    if (in->values[i] == nullptr) in->values[i] = v.data();
  }
  return 0;
}

// The shape values of a row start out empty, with `ref` (or none).
int shapes_init(ROW_POINTERS* row, const FgCoordRef* ref) {
  for (int16_t i = 0; i < row->column_count; ++i) {
    if (row->columns[i].type != VK_SHAPE) continue;
    auto* f = static_cast<COMPRESSED_FEATURE*>(row->value_buffers[i]);
    FgCoordRefFree(f->shape.coordref);  // a value's reference is its own
    f->shape.coordref = nullptr;
    if (const int rc = FgsShapeInit(ref, &f->shape); rc != 0) return VK_OUT_OF_SVMEM;
  }
  return 0;
}

// Sets the stream up for the adapter's rows after a successful invocation.
int adapter_stream_setup(server_stream* s, int16_t direction, const FgCoordRef* ref) {
  ssa_binding* b = s->adapter;
  b->direction = direction;
  SB_reset(s->stream_buffer);
  SB_set_type(s->stream_buffer, direction == 2 ? SB_READ_BUFFER : SB_WRITE_BUFFER);
  stream_query_data_free(s);
  stream_edit_free(s);
  s->own_column_defs = 0;
  if (direction == 2) {
    auto* e = new (std::nothrow) stream_edit;
    if (e == nullptr) return VK_OUT_OF_SVMEM;
    s->edit = e;
    // The edit owns its columns: a copy of the adapter's description.
    const size_t n = static_cast<size_t>(b->described_count > 0 ? b->described_count : 0);
    e->columns = static_cast<COLUMN_DEF*>(std::malloc((n > 0 ? n : 1) * sizeof(COLUMN_DEF)));
    if (e->columns == nullptr) return VK_OUT_OF_SVMEM;
    if (n > 0) std::memcpy(e->columns, b->described, n * sizeof(COLUMN_DEF));
    e->column_count = b->described_count;
    e->row.column_count = b->described_count;
    e->row.columns = e->columns;
    try {
      e->layer_flags.assign(static_cast<size_t>(b->described_count), 0);
      e->blob_items.assign(static_cast<size_t>(b->described_count), BLOB_DATA{0, nullptr});
    } catch (const std::bad_alloc&) {
      return VK_OUT_OF_SVMEM;
    }
    int rc = VKS_allocate_row_pointers(&e->row, VK_BLOB_SEGMENT_SIZE);
    if (rc == 0) rc = shapes_init(&e->row, ref);
    return rc == VK_NO_MEMORY ? VK_OUT_OF_SVMEM : rc;
  }
  s->row.column_count = b->described_count;
  s->row.columns = b->described;
  s->column_count = b->described_count;
  s->column_layer_flags = static_cast<int32_t*>(
      std::calloc(static_cast<size_t>(b->described_count > 0 ? b->described_count : 1), sizeof(int32_t)));
  if (s->column_layer_flags == nullptr) return VK_OUT_OF_SVMEM;
  int rc = VKS_allocate_row_pointers(&s->row, VK_BLOB_SEGMENT_SIZE);
  if (rc == 0) rc = shapes_init(&s->row, ref);
  return rc == VK_NO_MEMORY ? VK_OUT_OF_SVMEM : rc;
}

int SV_stream_invoke_ssa(server_handle* h) {
  CHANL_IO* ch = h->channel;
  int32_t id = 0;
  int16_t direction = 0, count = 0, count_again = 0;
  if (CH_read_long(ch, &id) != 0 || CH_read_short(ch, &direction) != 0 || CH_read_short(ch, &count) != 0)
    return VK_NET_FAILURE;
  INPUT_DESC* descs = nullptr;
  if (CH_read_input_desc(ch, &count_again, &descs) != 0) return VK_NET_FAILURE;
  Inputs in;
  try {
    in.descs.assign(descs, descs + (count_again > 0 ? count_again : 0));
  } catch (const std::bad_alloc&) {
    std::free(descs);
    return VK_NET_FAILURE;
  }
  std::free(descs);
  if (count_again != count) return VK_NET_FAILURE;  // the two counts are the request's frame
  bool silent = false;
  if (const int rc = read_inputs(h, &in, &silent); rc != 0) {
    if (rc == VK_NET_FAILURE || silent) return rc;
    return answer(h, rc);
  }
  char name[kLibraryNameRoom];
  if (CH_read_string(ch, name, sizeof name) != 0) return VK_NET_FAILURE;
  if (const int rc = shape_refs_read(ch, &in); rc != 0) return rc == VK_NET_FAILURE ? rc : answer(h, rc);
  server_stream* s = stream_find(h, id);
  stream_error_clear(h, s);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  if (direction != 1 && direction != 2) return answer(h, VK_INVALID_PARAM_VALUE);
  geometry::CoordRefPtr ref = geometry::makeCoordRef();
  if (!ref) return answer(h, VK_OUT_OF_SVMEM);
  // A new use of the stream: what a query left goes first.
  stream_close(s, 0);
  int rc = ssa_invoke(h, s, count, in.descs.data(), in.values.data(), name, ref.get());
  if (rc == 0) rc = adapter_stream_setup(s, direction, ref.get());
  // The client starts from the reference it is answered with: a row's
  // reference travels only when it differs from that.
  if (rc == 0 && s->adapter->coordref != nullptr && FgCoordRefDuplicate(ref.get(), s->adapter->coordref) != 0)
    rc = VK_OUT_OF_SVMEM;
  answer(h, rc);
  if (rc != 0) return rc;
  if (CH_write_column_def(ch, s->adapter->described_count, s->adapter->described) != 0 ||
      CH_write_coordref(ch, ref.get()) != 0)
    return VK_NET_FAILURE;
  return 0;
}

int SV_stream_set_ssa_filter(server_handle* h) {
  CHANL_IO* ch = h->channel;
  int32_t id = 0;
  char name[kLibraryNameRoom];
  char* text = nullptr;
  if (CH_read_long(ch, &id) != 0 || CH_read_string(ch, name, sizeof name) != 0) return VK_NET_FAILURE;
  const int read = CH_read_dynamic_string(ch, &text);
  if (read != 0 && read != VK_NO_MEMORY) return VK_NET_FAILURE;
  std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  server_stream* s = stream_find(h, id);
  stream_error_clear(h, s);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  if (read != 0) return answer(h, VK_OUT_OF_SVMEM);
  // A filter needs rows to filter: the stream's query, or its insert or
  // update, comes first.
  ROW_POINTERS* row = ssa_stream_row(s);
  if (s->own_column_defs == 0 || row->column_count == 0) return answer(h, VK_QUERYINFO_NOT_PREPARED);
  // A written row's raster follows the row on the channel, outside what an
  // adapter takes and gives back: such streams take no adapter.
  if (s->edit != nullptr && row == &s->edit->row) {
    for (int16_t i = 0; i < s->edit->column_count; ++i)
      if (s->edit->columns[i].type == VK_RASTER) return answer(h, VK_NOT_SUPPORTED);
  }
  const char* filter = text != nullptr ? text : "";
  INPUT_DESC desc{SSA_INPUT_STRING, static_cast<int32_t>(std::strlen(filter))};
  void* values[1] = {const_cast<char*>(filter)};
  int rc = ssa_invoke(h, s, 1, &desc, values, name, nullptr);
  if (rc == 0) rc = shapes_init(row, nullptr);
  return answer(h, rc);
}

int SV_ssa_execute(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return VK_NET_FAILURE;
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  if (s->adapter == nullptr || s->adapter->bound == 0) return answer(h, VK_QUERYINFO_NOT_PREPARED);
  if (s->adapter->direction == 1) return answer_execute(h, s);
  if (!ssa_is_row_sink(s)) return answer(h, VK_QUERYINFO_NOT_PREPARED);
  // Buffered rows answer for themselves: the pending code, then nothing.
  if (s->buffered_writes != 0) return streaming::ssa_buffer_execute(h->channel, s);
  return answer(h, ssa_row_execute(h->channel, s));
}

}  // namespace

void register_ssa_commands(CommandTable& table) {
  table[command::StreamInvokeSsa] = &SV_stream_invoke_ssa;
  table[command::StreamSetSsaFilter] = &SV_stream_set_ssa_filter;
  table[command::SsaExecute] = &SV_ssa_execute;
}

}  // namespace vak::worker
