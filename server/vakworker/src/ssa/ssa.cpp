// Adapter libraries: loading, entry points, binding, the calls the data
// path makes, close and unload.
#include "vakworker/ssa.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/connection.h"
#include "client/ssa_connection.h"
#include "geometry/coordref.h"
#include "protocol/compressed_feature.h"
#include "protocol/coordref_transmission.h"
#include "protocol/row_records.h"
#include "protocol/shape_helpers.h"
#include "ssa/ssa_thread.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/subprograms.h"
#include "vakworker/edits.h"
#include "vakworker/query.h"

namespace {

// Runs adapter libraries for streams: ssa_invoke loads the library, starts the thread that serves
// its connection, and calls its init and, where the stream brings no columns, its describe. Rows
// then pass through ssa_exec and ssa_fetch, and ssa_stream_close and ssa_stream_free end the work.
// The ssa_binding hanging on the stream holds the state they share: library, entry points, thread,
// column description and last coordinate reference. Its bound flag tells whether the adapter is in
// use, while the library may stay loaded between uses.
constexpr const char* kEntryNames[] = SSA_ENTRY_POINT_NAMES;

// Around every call into the adapter: the calling thread gives back the
// stop guard that its command loop holds while it serves a command, so that
// the adapter thread can take it for the commands it serves meanwhile (its
// work in the shared segment), and takes it again afterwards.
struct EntryCall {
  EntryCall() { SubPrograms_StopHandling(1); }
  ~EntryCall() { SubPrograms_StopHandling(0); }
  EntryCall(const EntryCall&) = delete;
  EntryCall& operator=(const EntryCall&) = delete;
};

template <typename F, typename... A>
int call_entry(F entry, A... args) {
  EntryCall guard;
  // The result is computed before guard is destroyed, so the stop guard is taken back only after
  // the adapter has returned. last_error and free_description are called directly, without this
  // wrapper.
  return entry(args...);
}

void set_xerr(db_xerr* e, int32_t code, int32_t native, const char* message, const char* text) {
  e->code = code;
  e->native = native;
  std::snprintf(e->message, sizeof e->message, "%s", message != nullptr ? message : "");
  std::snprintf(e->text, sizeof e->text, "%s", text != nullptr ? text : "");
}

// The adapter's own text for its last failure.
std::string adapter_text(const ssa_binding& b) {
  char text[SSA_ERROR_TEXT_SIZE] = {};
  // last_error may still be null when a library failed to bind; the text is then empty. The last
  // byte is set to zero afterwards, so the text ends even if the adapter filled the whole buffer.
  if (b.last_error != nullptr) b.last_error(text);
  text[sizeof text - 1] = '\0';
  return text;
}

// An entry point failed: -188 with the adapter's result and text.
int entry_failed(server_stream* s, int rc) {
  const std::string text = adapter_text(*s->adapter);
  // The adapter's own result goes to native, since the code sent to the client is the same for
  // every failing entry point.
  set_xerr(&s->xerr, vak::VK_SSA_EXEC_FAILED, rc, text.c_str(), "");
  return vak::VK_SSA_EXEC_FAILED;
}

// A failure of SSA_init or SSA_describe: the entry and library named in the
// message, the adapter's text beside it.
int call_failed(server_stream* s, const char* entry, int rc) {
  const std::string text = adapter_text(*s->adapter);
  char message[512];
  std::snprintf(message, sizeof message, "Error while calling %s() function in %s.", entry,
                s->adapter->path.c_str());
  set_xerr(&s->xerr, vak::VK_SSA_EXEC_FAILED, rc, message, text.c_str());
  return vak::VK_SSA_EXEC_FAILED;
}

template <typename F>
bool entry(void* library, int slot, F* out) {
  void* p = ::dlsym(library, kEntryNames[slot]);
  *out = reinterpret_cast<F>(p);
  return p != nullptr;
}

// Every entry point in slot order; the first missing one is reported.
int entry_points(ssa_binding* b) {
  // The slot numbers index kEntryNames, so the two must keep the same order; the same index i
  // names the missing function in the message below.
  const bool found[] = {entry(b->library, 0, &b->init),      entry(b->library, 1, &b->describe),
                        entry(b->library, 2, &b->exec),      entry(b->library, 3, &b->fetch),
                        entry(b->library, 4, &b->close),     entry(b->library, 5, &b->free_description),
                        entry(b->library, 6, &b->last_error)};
  for (int i = 0; i < 7; ++i) {
    if (!found[i]) {
      VKS_message(vak::MsgLevel::kError, "Error loading %s function in %s\n", kEntryNames[i],
                  b->path.c_str());
      return vak::VK_SSA_LOAD_FAILED;
    }
  }
  return 0;
}

// Ends the adapter thread: the connection's free sends Shutdown and closes
// its end; the thread's streams go once it has ended.
void thread_stop(ssa_binding* b) {
  // Freed before the join: the Shutdown it sends is what lets the thread end, and joining first
  // would wait for a thread still serving.
  if (b->connection != nullptr) VK_connection_free(b->connection);
  b->connection = nullptr;
  if (b->thread != nullptr) {
    ssa_thread_join(b->thread);
    b->thread = nullptr;
  }
}

int library_unload(server_stream* s) {
  ssa_binding* b = s->adapter;
  if (b == nullptr || b->library == nullptr) return 0;
  // The thread is stopped and joined before dlclose, so the adapter's connection is gone before
  // its code is unmapped.
  b->bound = 0;
  FgCoordRefFree(b->coordref);
  b->coordref = nullptr;
  thread_stop(b);
  int rc = 0;
  if (::dlclose(b->library) != 0) {
    const char* why = ::dlerror();
    // Only native and text are set. The code and message of an earlier failure, such as a failed
    // SSA_init, stay for the client.
    s->xerr.native = vak::VK_FAILURE;
    std::snprintf(s->xerr.text, sizeof s->xerr.text, "%s", why != nullptr ? why : "");
    rc = vak::VK_FAILURE;
  }
  b->library = nullptr;
  b->handle = 0;
  b->name.clear();
  b->path.clear();
  // The pointers lead into the unloaded library; null makes description_free, adapter_text and the
  // close calls skip them.
  b->init = nullptr;
  b->describe = nullptr;
  b->exec = nullptr;
  b->fetch = nullptr;
  b->close = nullptr;
  b->free_description = nullptr;
  b->last_error = nullptr;
  return rc;
}

int library_load(server_stream* s, const std::string& bare, const std::string& path) {
  ssa_binding* b = s->adapter;
  // RTLD_LOCAL: the adapters' symbols never resolve another library's.
  b->library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (b->library == nullptr) {
    b->bound = 0;
    // dlerror is read straight away, since another dl call would replace or clear its text.
    const char* why = ::dlerror();
    set_xerr(&s->xerr, vak::VK_SSA_LOAD_FAILED, vak::VK_FAILURE, why != nullptr ? why : "", "");
    return vak::VK_SSA_LOAD_FAILED;
  }
  b->bound = 1;
  b->name = bare;
  b->path = path;
  // Not fatal: without this object ssa_fetch reports no change of reference, and coordref_prepare
  // does nothing.
  if (FgCoordRefCreate(&b->coordref) != 0) b->coordref = nullptr;
  // Comes after name and path are stored, because the message about a missing entry point quotes
  // the path.
  if (const int rc = entry_points(b); rc != 0) {
    library_unload(s);
    return rc;
  }
  return 0;
}

// The adapter's connection and the thread that serves it.
int thread_start(server_handle* h, server_stream* s) {
  ssa_binding* b = s->adapter;
  // A thread that has stopped running is still joined and its connection freed before a new pair
  // is made.
  thread_stop(b);
  if (const int rc = VKS_ssa_connection_create(&b->connection, nullptr, &h->release, h->max_blob_size);
      rc != 0)
    return rc;
  CHANL_IO* client_end = nullptr;
  if (const int rc = VKS_connection_get_chanlsys(b->connection, &client_end); rc != 0) {
    thread_stop(b);
    return rc;
  }
  b->parent = h;
  b->thread = ssa_thread_start(h, client_end);
  if (b->thread == nullptr) {
    // Frees the connection that was just created, so a failed start leaves neither connection nor
    // thread behind.
    thread_stop(b);
    return vak::VK_FAILURE;
  }
  return 0;
}

SSA_STREAM_SETTINGS settings_of(const server_handle* h, const server_stream* s) {
  SSA_STREAM_SETTINGS st{};
  for (int i = 0; i < 10; ++i) st.stream_spec[i] = h->stream_spec[i];
  st.auto_log_id = s->auto_log_id;
  st.auto_log_only = s->auto_log_only;
  st.row_locking = s->row_lock_switch;
  st.filters = s->filters;
  st.filter_count = s->filter_count;
  st.buffered_writes = s->buffered_writes;
  st.state_id = s->state.state_id;
  st.difference_state_id = s->diff_state.state_id;
  st.difference_type = s->difference_type;
  return st;
}

void description_free(server_stream* s) {
  ssa_binding* b = s->adapter;
  if (b == nullptr || b->described == nullptr) return;
  // The stream's row may use the described columns directly; its query data has to go before the
  // adapter frees that array.
  if (s->row.columns == b->described) stream_query_data_free(s);
  if (b->free_description != nullptr) b->free_description(b->described);
  b->described = nullptr;
  b->described_count = 0;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool ssa_library_name_check(const char* name, std::string* bare) {
  if (name == nullptr) return false;
  std::string n = name;
  // "tiles.so" and "tiles" both give "tiles". Only one suffix is taken off, so "tiles.so.so" still
  // has a dot and is refused, as is ".so" alone, which is too short to be cut.
  if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) n.resize(n.size() - 3);
  if (n.empty() || n.size() > 255) return false;
  for (char c : n) {
    if (!name_char(c)) return false;
  }
  *bare = n;
  return true;
}

std::string ssa_library_path(const char* home, const std::string& bare) {
  std::string path = home != nullptr ? home : "";
  // The home "/srv/vak" and the name "tiles" give "/srv/vak/ssa/tiles.so"; a null or empty home
  // gives the relative path "ssa/tiles.so".
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "ssa/" + bare + ".so";
}

bool ssa_bound(const server_stream* s) { return s->adapter != nullptr && s->adapter->bound != 0; }

// A stream with its own column definitions uses the adapter as a filter instead; the two tests
// exclude each other.
bool ssa_is_row_source(const server_stream* s) {
  return ssa_bound(s) && s->own_column_defs == 0 && s->adapter->direction == 1;
}

bool ssa_is_filter(const server_stream* s) { return ssa_bound(s) && s->own_column_defs != 0; }

int ssa_invoke(server_handle* h, server_stream* s, int16_t input_count, const INPUT_DESC* inputs,
               void* const* values, const char* name, FgCoordRef* coordref) {
  std::string bare;
  if (!ssa_library_name_check(name, &bare)) {
    // Only a bare name inside the ssa folder is ever loaded.
    set_xerr(&s->xerr, vak::VK_SSA_LOAD_FAILED, 0, "Error loading the Server Side application (SSA)",
             "The library name must be a bare name of letters, digits, '_' and '-'");
    return vak::VK_SSA_LOAD_FAILED;
  }
  // Created once per stream and kept until ssa_stream_free, so a later invoke can find the library
  // still loaded.
  if (s->adapter == nullptr) s->adapter = new ssa_binding;
  ssa_binding* b = s->adapter;
  if (b->library != nullptr && b->name != bare) library_unload(s);
  if (b->library == nullptr) {
    if (const int rc = library_load(s, bare, ssa_library_path(h->home, bare)); rc != 0) return rc;
  } else {
    // ssa_stream_close lowered the flag but kept the library, so a repeated invoke only raises it
    // again.
    b->bound = 1;
  }
  // A kept library does not imply a live thread: it may have ended since the last call.
  if (b->connection == nullptr || b->thread == nullptr || !b->thread->running.load()) {
    if (const int rc = thread_start(h, s); rc != 0) {
      library_unload(s);
      return rc;
    }
  }
  const SSA_STREAM_SETTINGS settings = settings_of(h, s);
  const ROW_POINTERS* row = ssa_stream_row(s);
  // A stream with its own columns passes them to SSA_init; otherwise the count is 0 and the
  // adapter is asked for its columns below.
  const int16_t columns = s->own_column_defs != 0 ? row->column_count : 0;
  int32_t handle = 0;
  int rc = call_entry(b->init, &handle, b->connection, input_count, inputs, values, columns,
                      columns > 0 ? row->columns : nullptr, &settings, coordref);
  if (rc != 0) {
    // The report is built before the unload, which clears the path and the last_error pointer that
    // call_failed uses.
    rc = call_failed(s, "SSA_init", rc);
    library_unload(s);
    return rc;
  }
  b->handle = handle;
  if (columns > 0) return 0;
  // The description of an earlier run is freed before the adapter hands out a new one.
  description_free(s);
  int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  rc = call_entry(b->describe, b->handle, b->connection, &count, &defs);
  if (rc != 0) {
    rc = call_failed(s, "SSA_describe", rc);
    library_unload(s);
    return rc;
  }
  // The array stays the adapter's: it goes back through free_description and is never freed here.
  b->described = defs;
  b->described_count = count;
  return 0;
}

int ssa_exec(server_stream* s, ROW_POINTERS* row, int32_t end) {
  ssa_binding* b = s->adapter;
  // Shapes reach the adapter as points, not as the transmitted buffers.
  const bool shapes_compressed = s->own_column_defs != 0 || b->direction == 2;
  // A non-zero end carries no row to convert, so the loop is skipped; null shapes and other column
  // types pass as they are.
  for (int16_t i = 0; end == 0 && shapes_compressed && i < row->column_count; ++i) {
    if (row->columns[i].type != VK_SHAPE || row->indicators[i] == VK_IND_NULL) continue;
    auto* f = static_cast<COMPRESSED_FEATURE*>(row->values[i]);
    int rc = VKS_feature_uncompress(0, f);
    if (rc == 0) rc = FgsShapeSetActive(&f->shape);
    if (rc != 0) return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
  }
  const int rc = call_entry(b->exec, b->handle, b->connection, row->values, row->indicators, end);
  // SSA_NO_ROW is an answer and not a failure, so it goes back without an error record.
  if (rc == 0 || rc == SSA_NO_ROW) return rc;
  return entry_failed(s, rc);
}

int ssa_fetch(server_stream* s, ROW_POINTERS* row) {
  ssa_binding* b = s->adapter;
  // The adapter fills each text by its column's width.
  if (VKS_row_texts_whole(row) != 0) return vak::VK_OUT_OF_SVMEM;
  const int rc = call_entry(b->fetch, b->handle, b->connection, row->values, row->indicators);
  if (rc == SSA_NO_ROW) return rc;
  if (rc != 0) return entry_failed(s, rc);
  // Cleared for each row, so a row without a shape carries no flags over from the one before.
  b->feature_flags = 0;
  for (int16_t i = 0; i < row->column_count; ++i) {
    if (row->columns[i].type != VK_SHAPE || row->indicators[i] == VK_IND_NULL) continue;
    auto* f = static_cast<COMPRESSED_FEATURE*>(row->values[i]);
    // The flags follow from what the adapter filled in: a shape with z values and no measures,
    // annotation or CAD data gets VK_LAYER_Z alone.
    int32_t flags = 0;
    if (f->shape.zvals != nullptr) flags |= VK_LAYER_Z;
    if (f->shape.mvals != nullptr) flags |= VK_LAYER_MEASURES;
    if (f->anno != nullptr) flags |= VK_LAYER_ANNOTATION;
    if (f->cad != nullptr && f->cad->length > 0) flags |= VK_LAYER_CAD;
    // Room is made before compressing, with the same feature as source and target. Running out of
    // memory is reported as the server's own code.
    int c = VKS_allocate_for_compression(f, flags, f);
    if (c == 0) c = VKS_feature_compress(f, flags);
    if (c != 0) return c == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : c;
    b->feature_flags = flags & (VK_LAYER_ANNOTATION | VK_LAYER_CAD);
    // The binding keeps a duplicate of the last reference seen, not the adapter's pointer. When a
    // second row has the same reference as the first, no change is flagged and the reference need
    // not be sent again.
    if (b->coordref != nullptr && f->shape.coordref != nullptr &&
        FgCoordRefIsEqual(f->shape.coordref, b->coordref) == 0) {
      b->feature_flags |= VK_FEATURE_COORDREF_CHANGED;  // since the row before
      if (const int d = FgCoordRefDuplicate(f->shape.coordref, b->coordref); d != 0) return d;
    }
  }
  return 0;
}

namespace {

// The reference goes with its coordinate system's text; a failure to
// write that text is told and the reference goes without it.
void coordref_prepare(ssa_binding* b) {
  if ((b->feature_flags & VK_FEATURE_COORDREF_CHANGED) == 0 || b->coordref == nullptr) return;
  if (const int rc = VKS_prepare_coordsys_for_transmission(b->coordref); rc != 0)
    VKS_message(vak::MsgLevel::kError, "Error preparing coordsys for transmission (%d)\n", rc);
}

}  // namespace

int ssa_coordref_put(server_stream* s, int32_t* mark) {
  ssa_binding* b = s->adapter;
  // Has to run before the write, which sends the prepared text along with the reference.
  coordref_prepare(b);
  return SB_put_coordref(&s->row, b->feature_flags, b->coordref, mark, s->stream_buffer);
}

namespace vak::worker::streaming {

int ssa_coordref_write(CHANL_IO* ch, server_stream* s) {
  ssa_binding* b = s->adapter;
  coordref_prepare(b);
  // Any failure of the write is reported as a network failure, whatever code it gave.
  return VKS_write_out_of_band_coordref(ch, &s->row, b->feature_flags, b->coordref) == 0
             ? 0
             : vak::VK_NET_FAILURE;
}

}  // namespace vak::worker::streaming

int ssa_stream_close(server_stream* s) {
  ssa_binding* b = s->adapter;
  if (b == nullptr) return 0;
  int rc = 0;
  if (b->bound != 0 && b->close != nullptr) {
    // Lowered before the call, so a second close, or a free after a close, does not call the
    // adapter's close again.
    b->bound = 0;
    rc = call_entry(b->close, b->handle, b->connection, 0);
  }
  description_free(s);
  // The next run then compares its first row with a reset reference and not with the last row of
  // this one.
  if (b->coordref != nullptr) FgsCoordRefReset(b->coordref);
  return rc;
}

int ssa_stream_free(server_stream* s) {
  ssa_binding* b = s->adapter;
  if (b == nullptr) return 0;
  int rc = 0;
  // The final argument is 1 here and 0 in ssa_stream_close. This call is made only if the stream
  // was not closed before.
  if (b->bound != 0 && b->close != nullptr) rc = call_entry(b->close, b->handle, b->connection, 1);
  description_free(s);
  // The description goes first because its free function lives in the library, and the binding is
  // deleted last because the unload still works on it. The close's failure wins over one of the
  // unload.
  const int unload = library_unload(s);
  if (rc == 0) rc = unload;
  delete b;
  s->adapter = nullptr;
  return rc;
}
