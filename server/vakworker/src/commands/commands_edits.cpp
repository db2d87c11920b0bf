// The write commands of streams: InsertTable (59), ExecuteInsertTable (60),
// UpdateTable (61), ExecuteUpdateTable (62), ExecuteUpdateRow (63),
// SetRow (64), UpdateRow (65), DeleteRow (66), SetWriteMode (67), FlushBufferedWrites
// (68), StreamDeleteByIds (121), StreamDeleteWhere (122), UpdateOrdered
// (204).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dbcatalog/raster_columns.h"
#include "dbcore/sqlstates.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/edits.h"
#include "vakworker/operation.h"
#include "vakworker/server_handle.h"
#include "vakworker/streams.h"

namespace vak::worker {
namespace {

// The longest column name the column record of the reply holds (bytes).
constexpr size_t kColumnNameRoom = sizeof(COLUMN_DEF{}.name) - 1;
// Sizes of the fixed buffers for table names: UpdateRow, UpdateOrdered, SetRow and DeleteRow use
// the larger, the two stream deletes the smaller. InsertTable and UpdateTable read theirs at any
// length through read_text.
constexpr size_t kQualifiedTableRoom = 228;
constexpr size_t kTableRoom = 160;

// Returns the command's own code, so a handler can end with this call or test the result before it
// appends more reply data.
int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// For a request that could not be read in full. The default is a network failure; callers pass the
// code of read_text where running out of memory must be told apart.
int request_failed(server_handle* h, int rc = VK_NET_FAILURE) { return answer(h, rc); }

// The texts come from CH_read_text and are released with std::free, so anything else put into a
// Text must come from the malloc family too.
struct FreeText {
  void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

// A string of any length; null text reads as empty. 0, -10 or -12.
int read_text(server_handle* h, Text* out) {
  char* p = nullptr;
  const int rc = CH_read_text(h->channel, &p);
  if (rc != 0) return rc == VK_NO_MEMORY ? VK_OUT_OF_SVMEM : VK_NET_FAILURE;
  if (p == nullptr) {
    // One zeroed byte is an empty string that FreeText can release like a received one, so callers
    // never have to test for null.
    p = static_cast<char*>(std::calloc(1, 1));
    if (p == nullptr) return VK_OUT_OF_SVMEM;
  }
  out->reset(p);
  return 0;
}

// n column names of any length, and one more place: empty, with the room
// of a name record, where a by-id set-up writes the row column. 0, -10 or
// -12 (as read_text).
int read_names(server_handle* h, int16_t n, std::vector<std::string>* names) {
  if (n < 0) return VK_NET_FAILURE;
  names->assign(static_cast<size_t>(n), std::string());
  // With n = 2 the vector has three entries: two filled from the channel and this spare one. Only
  // update_by_id passes the spare on, by giving a count of n + 1; the other set-ups pass n.
  names->emplace_back(sizeof(COLUMN_DEF{}.name), '\0');
  for (int16_t i = 0; i < n; ++i) {
    Text name;
    if (const int rc = read_text(h, &name); rc != 0) return rc;
    (*names)[static_cast<size_t>(i)] = name.get();
  }
  return 0;
}

// The pointers borrow the strings' own buffers. The vector must outlive the set-up call and must
// not grow or be reassigned in between, or they dangle. They are writable because a set-up may
// fill in the spare last name.
std::vector<char*> pointers(std::vector<std::string>& names) {
  std::vector<char*> p;
  for (auto& n : names) p.push_back(n.data());
  return p;
}

// The reply describes each named column in a record whose name holds
// kColumnNameRoom bytes: a longer name (the database allows 63) is refused
// whole, never cut, with a message naming it and the limit in the stream's
// extended error, as a text too long for its field is. 0 or -51.
int names_fit(server_stream* s, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // strlen is used rather than size() because the spare entry is a string of NUL bytes. Its
    // size() is one more than kColumnNameRoom and would be refused, while its strlen is 0 and
    // passes.
    const size_t length = std::strlen(name.c_str());
    if (length <= kColumnNameRoom) continue;
    // A name past what the database allows is quoted in part, ending
    // between two characters.
    size_t quoted = std::min<size_t>(length, 128);
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so the cut moves back to the
    // start of one. If a three-byte character fills bytes 127 to 129, the cut at 128 moves to 127
    // and the character is left out whole.
    while (quoted < length && quoted > 0 && (static_cast<unsigned char>(name[quoted]) & 0xC0) == 0x80)
      --quoted;
    // Only the first name that is too long is reported; the rest are not looked at.
    s->xerr = db_xerr{};
    s->xerr.code = VK_DBMS_ERROR;
    std::snprintf(
        s->xerr.message, sizeof s->xerr.message,
        "Column \"%.*s\" has a name of %zu bytes; a column description holds names of at most %zu bytes",
        static_cast<int>(quoted), name.c_str(), length, kColumnNameRoom);
    std::snprintf(s->xerr.text, sizeof s->xerr.text, "%s", sqlstate::kStringDataTooLong);
    return VK_DBMS_ERROR;
  }
  return 0;
}

// An id array: allocated within MAXARRAYBYTES; beyond
// it, or when memory runs out, the ids are read and dropped and -12 is the
// answer. A negative count carries no ids (-66).
int read_ids(server_handle* h, int32_t count, std::vector<int32_t>* ids) {
  // Nothing is taken from the channel here, so the caller goes straight on to the field after the
  // ids.
  if (count < 0) return VK_INVALID_PARAM_VALUE;
  // Computed in 64 bits because the product can pass the 32-bit range: 600,000,000 ids need
  // 2,400,000,000 bytes, more than the 2,147,483,647 an int32_t holds.
  const int64_t bytes = static_cast<int64_t>(count) * 4;
  bool keep = bytes <= h->max_array_bytes;
  if (keep) {
    try {
      ids->resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      keep = false;
    }
  }
  if (keep) return CH_read_fid_array(h->channel, ids->data(), count) == 0 ? 0 : VK_NET_FAILURE;
  // The ids are still consumed, one at a time and without a buffer, so that the fields behind
  // them, such as the column names of UpdateOrdered, are read from the right position.
  for (int32_t i = 0; i < count; ++i) {
    int32_t dropped = 0;
    if (CH_read_long(h->channel, &dropped) != 0) return VK_NET_FAILURE;
  }
  return VK_OUT_OF_SVMEM;
}

// The column list and, per shape column, the layer's eflags and coordinate
// reference; with_raster also the first raster column's id when above 0.
int write_columns(server_handle* h, server_stream* s, const char* table, bool with_raster) {
  // The set-up must have succeeded, since this reads the edit state it left in the stream. The
  // caller has already sent a return code of 0, so a failure from here on can only be returned as
  // a network failure and no longer answered.
  stream_edit* e = s->edit;
  if (CH_write_column_def(h->channel, e->column_count, e->columns) != 0) return VK_NET_FAILURE;
  if (with_raster) {
    for (int16_t i = 0; i < e->column_count; ++i) {
      if (e->columns[i].type != VK_RASTER) continue;
      RASTERCOLUMN rc{};
      // A failed lookup or an id of 0 or less just leaves the id out of the reply. The callers
      // that ask for the raster id have run raster_check first, so a failing lookup has normally
      // been answered by then.
      if (DB_rastercolumn_get_info_by_name(h->db, s->stream, table, e->columns[i].name, h->user, &rc) == 0 &&
          rc.rastercolumn_id > 0 && CH_write_long(h->channel, rc.rastercolumn_id) != 0)
        return VK_NET_FAILURE;
      break;
    }
  }
  for (int16_t i = 0; i < e->column_count; ++i) {
    if (e->columns[i].type != VK_SHAPE) continue;
    // The flags go out before the coordinate reference is tested. A shape column without a layer,
    // or whose layer has no coordinate reference, therefore ends the reply after its flags.
    const LAYER* layer = e->layers != nullptr ? e->layers[i] : nullptr;
    if (CH_write_long(h->channel, layer != nullptr ? layer->layer_flags : 0) != 0) return VK_NET_FAILURE;
    if (layer == nullptr || layer->coordref == nullptr || CH_write_coordref(h->channel, layer->coordref) != 0)
      return VK_NET_FAILURE;
  }
  return 0;
}

// The raster column of the set-up, checked before the reply: its lookup's
// result becomes the return code.
int raster_check(server_handle* h, server_stream* s, const char* table) {
  stream_edit* e = s->edit;
  for (int16_t i = 0; i < e->column_count; ++i) {
    if (e->columns[i].type != VK_RASTER) continue;
    // Only the return code matters here; the record is dropped and write_columns looks it up
    // again. A table set-up without a raster column passes with 0.
    RASTERCOLUMN rc{};
    return DB_rastercolumn_get_info_by_name(h->db, s->stream, table, e->columns[i].name, h->user, &rc);
  }
  return 0;
}

// Like the other set-up handlers, this reads the entire request before it refuses anything,
// because unread fields would be taken for the start of the next command. Then come the read-only
// check, the stream lookup, the name check and the set-up itself.
int SV_insert_table(server_handle* h) {
  int32_t id = 0;
  int16_t n = 0;
  Text table;
  std::vector<std::string> names;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  if (const int rc = read_text(h, &table); rc != 0) return request_failed(h, rc);
  if (CH_read_short(h->channel, &n) != 0 || read_names(h, n, &names) != 0) return request_failed(h);
  if (const int ro = operation_read_only(h); ro != 0) return answer(h, ro);
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  stream_error_clear(h, s);
  if (const int rc = names_fit(s, names); rc != 0) return answer(h, rc);
  std::vector<char*> p = pointers(names);
  int rc = insert_stream_init(s, table.get(), n, p.data());
  // Only after a successful set-up, because the check walks the column list that the set-up
  // creates.
  if (rc == 0) rc = raster_check(h, s, table.get());
  s->own_column_defs = 1;
  // The return code leads the reply. The registration id and the column records follow only after
  // a 0, so a client that reads another code must expect nothing more.
  if (answer(h, rc) != 0 || rc != 0) return rc;
  if (CH_write_long(h->channel, s->registration.registration_id) != 0 ||
      write_columns(h, s, table.get(), true) != 0)
    return VK_NET_FAILURE;
  return 0;
}

int SV_execute_insert_table(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  server_stream* s = stream_find(h, id);
  // An unknown stream: nothing of the row can be read, the id is answered.
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  // In buffered mode no return code is written here and the result of insert_buffer_execute is
  // simply returned, whereas the single-row path sends its result through answer.
  if (s->buffered_writes == 1) {
    const int rc = streaming::insert_buffer_execute(h->channel, s, 0);
    row_shapes_shrink(s);
    return rc;
  }
  const int rc = insert_row_execute(h->channel, s);
  // Runs after the insert on both paths, whatever its result; rc is saved beforehand and is not
  // affected.
  row_shapes_shrink(s);
  return answer(h, rc);
}

int SV_set_write_mode(server_handle* h) {
  int32_t id = 0, mode = 0;
  // Both values are read before any check, so a refusal leaves nothing of the request behind.
  if (CH_read_long(h->channel, &id) != 0 || CH_read_long(h->channel, &mode) != 0) return request_failed(h);
  if (const int ro = operation_read_only(h); ro != 0) return answer(h, ro);
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  stream_error_clear(h, s);
  return answer(h, stream_write_mode_set(s, mode));
}

int SV_flush_buffered_writes(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  if (const int ro = operation_read_only(h); ro != 0) return answer(h, ro);
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  // The flush is given the channel as well as the stream, and its result becomes the return code
  // of this command.
  return answer(h, streaming::stream_flush_buffered_writes(h->channel, s));
}

int SV_update_table(server_handle* h) {
  int32_t id = 0;
  int16_t n = 0;
  Text table, where;
  std::vector<std::string> names;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  if (const int rc = read_text(h, &table); rc != 0) return request_failed(h, rc);
  if (CH_read_short(h->channel, &n) != 0 || read_names(h, n, &names) != 0) return request_failed(h);
  // The where text comes last on the channel, after the column names. A null one arrives as empty
  // text, so the set-up never receives a null pointer.
  if (const int rc = read_text(h, &where); rc != 0) return request_failed(h, rc);
  if (const int ro = operation_read_only(h); ro != 0) return answer(h, ro);
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  stream_error_clear(h, s);
  if (const int rc = names_fit(s, names); rc != 0) return answer(h, rc);
  std::vector<char*> p = pointers(names);
  const int rc = update_stream_init(s, table.get(), n, p.data(), where.get());
  s->own_column_defs = 1;
  if (answer(h, rc) != 0 || rc != 0) return rc;
  // UpdateTable makes no raster check and sends no raster id, unlike InsertTable, UpdateRow and
  // SetRow.
  return write_columns(h, s, table.get(), false);
}

// UpdateRow (65) and UpdateOrdered (204): n + 1 columns, the row column last.
int update_by_id(server_handle* h, bool ordered) {
  int32_t id = 0, k = 0;
  int16_t n = 0;
  char table[kQualifiedTableRoom] = {};
  std::vector<int32_t> ids;
  std::vector<std::string> names;
  if (CH_read_long(h->channel, &id) != 0 || CH_read_string(h->channel, table, sizeof table) != 0)
    return request_failed(h);
  // A refused id list is remembered rather than answered at once, because the column count and
  // names still have to be read. With k = -1, no ids are read, the names are, and the
  // invalid-parameter code is answered after the read-only check. Only a channel failure ends the
  // reading early.
  int ids_rc = 0;
  if (ordered) {
    if (CH_read_long(h->channel, &k) != 0) return request_failed(h);
    ids_rc = read_ids(h, k, &ids);
    if (ids_rc == VK_NET_FAILURE) return request_failed(h);
  }
  if (CH_read_short(h->channel, &n) != 0 || read_names(h, n, &names) != 0) return request_failed(h);
  if (const int ro = operation_read_only(h); ro != 0) return answer(h, ro);
  if (ids_rc != 0) return answer(h, ids_rc);
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  stream_error_clear(h, s);
  if (const int rc = names_fit(s, names); rc != 0) return answer(h, rc);
  std::vector<char*> p = pointers(names);
  // The spare entry made by read_names is counted in: 3 named columns give a count of 4, with the
  // row column in the last place.
  const auto count = static_cast<int16_t>(n + 1);
  const int rc = ordered ? update_ordered_stream_init(s, table, ids.data(), k, count, p.data())
                         : update_row_stream_init(s, table, count, p.data());
  s->own_column_defs = 1;  // the columns are the table's, as for the other write set-ups
  int result = rc;
  // Tied to the flag given to write_columns below: only the unordered form sends a raster id, so
  // only it checks the raster column first.
  if (result == 0 && !ordered) result = raster_check(h, s, table);
  if (answer(h, result) != 0 || result != 0) return result;
  return write_columns(h, s, table, !ordered);
}

// SetRow (64): the one row of the id; its rows of new values come with
// ExecuteUpdateTable.
int SV_set_row(server_handle* h) {
  int32_t id = 0, row_id = 0;
  int16_t n = 0;
  char table[kQualifiedTableRoom] = {};
  std::vector<std::string> names;
  if (CH_read_long(h->channel, &id) != 0 || CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_long(h->channel, &row_id) != 0 || CH_read_short(h->channel, &n) != 0 ||
      read_names(h, n, &names) != 0)
    return request_failed(h);
  if (const int ro = operation_read_only(h); ro != 0) return answer(h, ro);
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  stream_error_clear(h, s);
  // read_names has already turned a negative count into a network failure, so in practice this
  // refuses 0: a row update that names no column.
  if (n <= 0) return answer(h, VK_INVALID_PARAM_VALUE);
  if (const int rc = names_fit(s, names); rc != 0) return answer(h, rc);
  std::vector<char*> p = pointers(names);
  int rc = set_row_stream_init(s, table, row_id, n, p.data());
  if (rc == 0) rc = raster_check(h, s, table);
  if (answer(h, rc) != 0 || rc != 0) return rc;
  return write_columns(h, s, table, true);
}

// Both commands share one body. The flag decides whether an id list is read, which set-up runs and
// whether a raster column is looked at.
int SV_update_row(server_handle* h) { return update_by_id(h, false); }
int SV_update_ordered(server_handle* h) { return update_by_id(h, true); }

int SV_execute_update_table(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  // The channel is passed along so that the new row values can be taken from it. An unknown stream
  // is answered above without reading them.
  return answer(h, execute_update_table(h->channel, s));
}

int SV_execute_update_row(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  // As with buffered inserts, the buffered path returns directly and writes no return code here.
  if (s->buffered_writes == 1) return streaming::update_buffer_execute(h->channel, s);
  return answer(h, execute_update_row(h->channel, s));
}

int SV_delete_row(server_handle* h) {
  int32_t id = 0, row = 0;
  char table[kQualifiedTableRoom] = {};
  if (CH_read_long(h->channel, &id) != 0 || CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_long(h->channel, &row) != 0)
    return request_failed(h);
  if (const int ro = operation_read_only(h); ro != 0) return answer(h, ro);
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  stream_error_clear(h, s);
  // The table and row id come with the request, so no earlier set-up command on the stream is
  // needed by this handler.
  return answer(h, delete_row(s, table, row));
}

int SV_stream_delete_by_ids(server_handle* h) {
  int32_t id = 0, k = 0;
  char table[kTableRoom] = {};
  std::vector<int32_t> ids;
  if (CH_read_long(h->channel, &id) != 0 || CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_long(h->channel, &k) != 0)
    return request_failed(h);
  const int ids_rc = read_ids(h, k, &ids);
  if (ids_rc == VK_NET_FAILURE) return request_failed(h);
  if (const int ro = operation_read_only(h); ro != 0) return answer(h, ro);
  // Answered after the read-only check, so a read-only refusal takes precedence over a bad count
  // or an oversized list. Past this line k is not negative and ids holds exactly k entries.
  if (ids_rc != 0) return answer(h, ids_rc);
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  stream_error_clear(h, s);
  return answer(h, stream_delete_by_ids(s, table, ids.data(), k));
}

int SV_stream_delete_where(server_handle* h) {
  int32_t id = 0;
  char table[kTableRoom] = {};
  Text where;
  if (CH_read_long(h->channel, &id) != 0 || CH_read_string(h->channel, table, sizeof table) != 0)
    return request_failed(h);
  if (const int rc = read_text(h, &where); rc != 0) return request_failed(h, rc);
  if (const int ro = operation_read_only(h); ro != 0) return answer(h, ro);
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  stream_error_clear(h, s);
  // A null where text has become an empty string in read_text, so stream_delete_where always
  // receives a valid pointer.
  return answer(h, stream_delete_where(s, table, where.get()));
}

}  // namespace

// The handlers have internal linkage, so these table entries are the only way to reach them from
// outside. A new handler does nothing until it is given an entry here.
void register_edit_commands(CommandTable& table) {
  table[command::InsertTable] = &SV_insert_table;
  table[command::ExecuteInsertTable] = &SV_execute_insert_table;
  table[command::UpdateTable] = &SV_update_table;
  table[command::ExecuteUpdateTable] = &SV_execute_update_table;
  table[command::ExecuteUpdateRow] = &SV_execute_update_row;
  table[command::SetRow] = &SV_set_row;
  table[command::UpdateRow] = &SV_update_row;
  table[command::DeleteRow] = &SV_delete_row;
  table[command::SetWriteMode] = &SV_set_write_mode;
  table[command::FlushBufferedWrites] = &SV_flush_buffered_writes;
  table[command::StreamDeleteByIds] = &SV_stream_delete_by_ids;
  table[command::StreamDeleteWhere] = &SV_stream_delete_where;
  table[command::UpdateOrdered] = &SV_update_ordered;
}

}  // namespace vak::worker
