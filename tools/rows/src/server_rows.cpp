// Rows of server tables: one query stream per input handle (SELECT the
// record's columns FROM the table, with the user's where clause) and one
// insert stream per output handle, both bound once to the record's value
// slots and indicators.
//
// A record's slots are sized by its columns, but a text costs what its
// values hold (an unbounded text is 1 MiB wide): an input's STRING slot
// has room for the whole column and its terminator, but its bytes are left
// untouched until a value fills them; an output's starts small and grows
// by the values set, bound again to the stream when it moves. A BLOB slot is a BLOB_DATA
// whose bytes the record owns (malloc'd: the client library grows them on
// fetch); values get and set copies, so a value never shares bytes with a
// slot, and the record frees them once, at the next fetch, at the first set
// of the next row, or with the record.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "client/catalog.h"
#include "client/registration_calls.h"
#include "client/version_calls.h"
#include "rows/server.h"
#include "svrsys/status.h"
#include "svrsys/text.h"
#include "tabio/util.h"

namespace {

// A value slot. Its bytes are not cleared beyond the first (a wide text's
// room is touched only by the values put into it).
struct Slot {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t room = 0;

  void make(std::size_t n, bool cleared) {
    n = std::max<std::size_t>(n, 1);
    bytes.reset(cleared ? new unsigned char[n]() : new unsigned char[n]);
    bytes[0] = 0;
    room = n;
  }
  unsigned char* data() const { return bytes.get(); }
  std::size_t size() const { return room; }
};

// The first room of an output's text slot.
constexpr std::size_t kFirstTextRoom = 256;

struct ServerRecordState {
  std::vector<Slot> slots;
  std::vector<std::int16_t> indicators;
  std::vector<const char*> names;
  std::vector<int> types;  // the slot's content: the column's ColDef type
  int calls = 0;
  VK_STREAM* output = nullptr;  // the insert stream the slots are bound to

  ServerRecordState() = default;
  ServerRecordState(const ServerRecordState&) = delete;
  ServerRecordState& operator=(const ServerRecordState&) = delete;
  ~ServerRecordState() { free_blobs(); }

  BLOB_DATA* blob(std::size_t i) { return reinterpret_cast<BLOB_DATA*>(slots[i].data()); }
  void free_blobs() {
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (types[i] == TBL_BLOB) {
        std::free(blob(i)->data);
        *blob(i) = BLOB_DATA{0, nullptr};
      }
  }
};

ServerRecordState* state_of(const TableRecord& record) {
  return static_cast<ServerRecordState*>(record.adapter_state.get());
}

VK_CONNECTION* connection_of(const TableHandle& handle) {
  return static_cast<VK_CONNECTION*>(handle.connection);
}
VK_STREAM* stream_of(const TableHandle& handle) { return static_cast<VK_STREAM*>(handle.stream); }

// The bytes a slot needs for a column.
std::size_t slot_size(const ColDef& def) {
  switch (def.type) {
    case TBL_SMALLINT:
      return sizeof(std::int16_t);
    case TBL_INTEGER:
      return sizeof(std::int32_t);
    case TBL_FLOAT:
      return sizeof(float);
    case TBL_DOUBLE:
      return sizeof(double);
    case TBL_STRING:
      return static_cast<std::size_t>(def.width > 0 ? def.width : 0) + 1;
    case TBL_BLOB:
      return sizeof(BLOB_DATA);
    case TBL_DATE:
      return sizeof(VK_DATE);
    case TBL_LOGICAL:
      return 2;
    default:
      // Enough for any bound value of another kind (never bound).
      return 64;
  }
}

bool identifier(const std::string& s, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to;) {
    // A well-formed UTF-8 multibyte character is a letter to the database.
    if (const std::size_t letter = vak::utf8_multibyte_length(std::string_view(s).substr(0, to), i);
        letter != 0) {
      i += letter;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool ok = std::isalpha(c) || c == '_' || (i > from && (std::isdigit(c) || c == '$'));
    if (!ok) return false;
    ++i;
  }
  return true;
}

// A table name: an identifier, or an owner and an identifier.
bool table_identifier(const std::string& s) {
  const std::size_t dot = s.find('.');
  if (dot == std::string::npos) return identifier(s, 0, s.size());
  return identifier(s, 0, dot) && identifier(s, dot + 1, s.size());
}

// The checks that read and write start share.
int check_start(TableHandle* handle, TableRecord* record) {
  if (handle == nullptr) return TBL_InvalidHandle;
  if (record == nullptr) return TBL_InvalidRecord;
  handle->error_status = 0;
  if (handle->connection == nullptr) return TBL_InvalidConnection;
  if (record->columns.count() < 1) return TBL_BadColumnCount;
  const ServerRecordState* state = state_of(*record);
  if (state == nullptr || state->slots.size() != record->columns.defs.size()) return TBL_InvalidPointer;
  return TBL_Success;
}

// The client library's status kept in the handle: the code of a failure.
int failed(TableHandle* handle, int status, int code) {
  handle->error_status = status;
  return code;
}

// A commit point of an output: the buffered rows out, the transaction
// committed and begun again with the worker's own interval off. 0 or the
// client library's status (the transaction is then still open, to be
// rolled back); *on_stream tells whether the stream failed (its rows) or
// the connection (the commit and the new transaction), which holds the
// failure's details.
int commit_point(TableHandle* handle, bool* on_stream) {
  VK_CONNECTION* connection = connection_of(*handle);
  int status = 0;
  *on_stream = true;
  if (handle->info.server_value2 != 0) status = VK_stream_flush_buffered_writes(stream_of(*handle));
  if (status != 0) return status;
  *on_stream = false;
  status = VK_connection_commit_transaction(connection);
  if (status != 0) return status;
  handle->transaction_open = false;
  status = VK_connection_start_transaction(connection);
  if (status == 0) {
    handle->transaction_open = true;
    status = VK_connection_set_transaction_autocommit(connection, 0);
  }
  return status;
}

}  // namespace

int ServerTable_Select_Text(const std::vector<std::string>& names, const std::string& table,
                            const char* where, std::string* text) {
  if (text == nullptr) return TBL_InvalidPointer;
  text->clear();
  if (names.empty()) return TBL_BadColumnCount;
  if (!table_identifier(table)) return TBL_InvalidParamValue;
  std::string out = "SELECT";
  for (const std::string& name : names) {
    if (!identifier(name, 0, name.size())) return TBL_InvalidParamValue;
    out += ' ';
    out += name;
    out += ',';
  }
  out.pop_back();
  out += " FROM ";
  out += table;
  if (where != nullptr) {
    // The user's own condition, run with the user's rights.
    out += " WHERE ";
    out += where;
  }
  *text = std::move(out);
  return TBL_Success;
}

TableRecordPtr ServerTable_Record_Alloc(TableHandle* handle, int count,
                                        const std::vector<std::string>& names) {
  if (handle == nullptr) return nullptr;
  handle->error_status = 0;
  try {
    auto record = std::make_unique<TableRecord>();
    record->table_type = handle->table_type;
    const ColumnSet& table = handle->info.columns;
    if (count >= 1 && !names.empty()) {
      if (names.size() < static_cast<std::size_t>(count)) return nullptr;
      if (Table_ColSet_Alloc(&record->columns, count) != TBL_Success) return nullptr;
      for (int i = 0; i < count; ++i) {
        int found = -1;
        for (int j = 0; j < table.count() && found < 0; ++j)
          if (util_strcasecmp(table.defs[static_cast<std::size_t>(j)].name,
                              names[static_cast<std::size_t>(i)].c_str()) == 0)
            found = j;
        if (found < 0 || static_cast<std::size_t>(found) >= table.infos.size()) {
          handle->error_status = vak::VK_ATTR_NOEXIST;
          return nullptr;
        }
        record->columns.defs[static_cast<std::size_t>(i)] = table.defs[static_cast<std::size_t>(found)];
        record->columns.infos[static_cast<std::size_t>(i)] = table.infos[static_cast<std::size_t>(found)];
      }
    } else if (Table_ColSet_Copy(&record->columns, table) != TBL_Success) {
      return nullptr;
    }
    record->columns.table_type = handle->table_type;
    auto state = std::make_shared<ServerRecordState>();
    const std::size_t n = record->columns.defs.size();
    state->slots.resize(n);
    state->types.resize(n);
    state->indicators.assign(n, VK_IND_VALUE);
    state->names.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const ColDef& def = record->columns.defs[i];
      state->types[i] = def.type;
      // A text's room is made by the read or the write start.
      state->slots[i].make(def.type == TBL_STRING ? std::min(slot_size(def), kFirstTextRoom) : slot_size(def),
                           true);
      state->names[i] = def.name;
    }
    record->blob_count = Table_ColSet_CountBlobs(record->columns);
    record->adapter_state = std::move(state);
    return record;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ServerTable_Record_FreeBlobs(TableRecord* record) {
  if (record == nullptr) return;
  if (ServerRecordState* state = state_of(*record)) state->free_blobs();
}

int ServerTable_Read_Start(TableHandle* handle, TableRecord* record, const char* where) {
  int rc = check_start(handle, record);
  if (rc != TBL_Success) return rc;
  ServerRecordState& state = *state_of(*record);
  std::vector<std::string> names;
  for (const ColDef& def : record->columns.defs) names.emplace_back(def.name);
  std::string sql;
  rc = ServerTable_Select_Text(names, handle->name, where, &sql);
  if (rc != TBL_Success) return rc;

  // A multiversion table is read as its DEFAULT version shows it: its
  // base table alone holds only what the versions share.
  VK_CONNECTION* connection = connection_of(*handle);
  bool versioned = false;
  std::int32_t version_state = 0;
  {
    REGISTRATION registration{};
    if (VK_registration_get_info(connection, handle->name.c_str(), &registration) == 0 &&
        VK_reginfo_is_multiversion(&registration) == 1) {
      VERSION version{};
      const int status = VK_version_get_info(connection, "DEFAULT", &version);
      if (status != 0) return failed(handle, status, TBL_ExternalError);
      versioned = true;
      version_state = version.state_id;
    }
  }

  VK_STREAM* stream = nullptr;
  int status = VK_stream_create(connection, &stream);
  if (status != 0) return failed(handle, status, TBL_ExternalError);
  handle->stream = stream;
  if (versioned) {
    status = VK_stream_set_state(stream, version_state, -1, 0);
    VK_SQL_CONSTRUCT* construct = nullptr;
    if (status == 0) status = VK_sql_construct_alloc(1, &construct);
    if (status == 0) status = VK_sql_construct_set_table(construct, 0, handle->name.c_str());
    if (status == 0 && where != nullptr) status = VK_sql_construct_set_where(construct, where);
    std::vector<const char*> columns;
    for (const std::string& name : names) columns.push_back(name.c_str());
    if (status == 0)
      status = VK_stream_query(stream, static_cast<std::int16_t>(columns.size()), columns.data(), construct);
    if (construct != nullptr) VK_sql_construct_free(construct);
  } else {
    status = VK_stream_prepare_sql(stream, sql.c_str());
  }
  if (status != 0) return failed(handle, status, TBL_ExternalError_Stream);
  std::int16_t columns = 0;
  status = VK_stream_num_result_columns(stream, &columns);
  if (status != 0) return failed(handle, status, TBL_ExternalError_Stream);
  if (columns != record->columns.count()) return TBL_BadColumnCount;
  for (std::size_t i = 0; i < state.slots.size(); ++i) {
    const ColDef& def = record->columns.defs[i];
    // A shape is not read: its value is refused at the get.
    if (record->columns.infos[i].type == VK_SHAPE) continue;
    if (def.type == TBL_STRING) {
      // The slot has room for the whole text the stream may bring; its
      // bytes are touched by the values only.
      COLUMN_DEF described{};
      std::size_t room = slot_size(def);
      if (VK_stream_describe_column(stream, static_cast<std::int16_t>(i + 1), &described) == 0 &&
          described.size > def.width)
        room = static_cast<std::size_t>(described.size) + 1;
      try {
        state.slots[i].make(room, false);
      } catch (const std::bad_alloc&) {
        return TBL_InsufficientMemory;
      }
    }
    status = VK_stream_bind_output_column(stream, static_cast<std::int16_t>(i + 1), state.slots[i].data(),
                                          &state.indicators[i]);
    if (status != 0) return failed(handle, status, TBL_ExternalError_Stream);
  }
  status = VK_stream_execute(stream);
  if (status != 0) return failed(handle, status, TBL_ExternalError_Stream);
  state.calls = 0;
  record->blob_count = Table_ColSet_CountBlobs(record->columns);
  return TBL_Success;
}

int ServerTable_Record_Read(TableHandle* handle, int* number, TableRecord* record) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  if (record == nullptr || state_of(*record) == nullptr) return TBL_InvalidRecord;
  if (handle->stream == nullptr) return TBL_InvalidStream;
  if (record->blob_count > 0) ServerTable_Record_FreeBlobs(record);
  const int status = VK_stream_fetch(stream_of(*handle));
  if (status != 0 && status != vak::VK_FINISHED) return failed(handle, status, TBL_ExternalError_Stream);
  ++handle->current_record;
  if (number != nullptr) *number = handle->current_record;
  state_of(*record)->calls = 0;
  return status == 0 ? TBL_Success : TBL_EndOfFile;
}

int ServerTable_Value_Get(TableRecord* record, int column, TableValue* value) {
  if (record == nullptr || value == nullptr) return TBL_InvalidPointer;
  ServerRecordState* state = state_of(*record);
  if (state == nullptr) return TBL_InvalidRecord;
  if (column < 1 || column > record->columns.count()) return TBL_NoSuchColumn;
  const std::size_t i = static_cast<std::size_t>(column - 1);
  const ColDef& def = record->columns.defs[i];
  value->type = def.type;
  if (i >= record->columns.infos.size() || def.type != record->columns.infos[i].type) return TBL_TypeMismatch;
  ++state->calls;
  value->null_ind = state->indicators[i];
  if (value->null_ind == VK_IND_NULL) {
    const int type = value->type;
    *value = TableValue{};
    value->type = type;
    value->null_ind = VK_IND_NULL;
    return TBL_Success;
  }
  const unsigned char* slot = state->slots[i].data();
  switch (def.type) {
    case TBL_SMALLINT:
      std::memcpy(&value->small, slot, sizeof value->small);
      return TBL_Success;
    case TBL_INTEGER:
      std::memcpy(&value->integer, slot, sizeof value->integer);
      return TBL_Success;
    case TBL_FLOAT:
      std::memcpy(&value->flt, slot, sizeof value->flt);
      return TBL_Success;
    case TBL_DOUBLE:
      std::memcpy(&value->dbl, slot, sizeof value->dbl);
      return TBL_Success;
    case TBL_STRING: {
      const char* text = reinterpret_cast<const char*>(slot);
      value->text.assign(text, ::strnlen(text, state->slots[i].size()));
      return TBL_Success;
    }
    case TBL_BLOB: {
      const BLOB_DATA* blob = state->blob(i);
      if (blob->size < 0 || (blob->size > 0 && blob->data == nullptr)) return TBL_ValueDecodeFailure;
      value->blob.bytes.assign(reinterpret_cast<const std::uint8_t*>(blob->data),
                               reinterpret_cast<const std::uint8_t*>(blob->data) + blob->size);
      return TBL_Success;
    }
    case TBL_DATE: {
      VK_DATE date{};
      std::memcpy(&date, slot, sizeof date);
      value->date = std::tm{};
      value->date.tm_sec = date.tm_sec;
      value->date.tm_min = date.tm_min;
      value->date.tm_hour = date.tm_hour;
      value->date.tm_mday = date.tm_mday;
      value->date.tm_mon = date.tm_mon;
      value->date.tm_year = date.tm_year;
      value->date.tm_wday = date.tm_wday;
      value->date.tm_yday = date.tm_yday;
      value->date.tm_isdst = date.tm_isdst;
      return TBL_Success;
    }
    case TBL_LOGICAL:
      return TBL_ValueEncodeFailure;
    default:
      return TBL_UnsupportedColType;
  }
}

int ServerTable_Write_Start(TableHandle* handle, TableRecord* record, int commit_interval, int buffered) {
  int rc = check_start(handle, record);
  if (rc != TBL_Success) return rc;
  ServerRecordState& state = *state_of(*record);
  if (commit_interval < 0) commit_interval = 0;
  handle->info.server_value1 = commit_interval;
  handle->info.server_value2 = buffered;
  VK_CONNECTION* connection = connection_of(*handle);
  // An init's deletion has begun the transaction already.
  int status = handle->transaction_open ? 0 : VK_connection_start_transaction(connection);
  // The commit points are this adapter's (ServerTable_Record_Write): the
  // worker's own interval stays off, so that what counts as stored is what
  // was committed.
  if (status == 0) {
    handle->transaction_open = true;
    status = VK_connection_set_transaction_autocommit(connection, 0);
  }
  VK_STREAM* stream = nullptr;
  if (status == 0) status = VK_stream_create(connection, &stream);
  if (status != 0) return failed(handle, status, TBL_ExternalError);
  handle->stream = stream;
  status = VK_stream_insert_table(stream, handle->name.c_str(), static_cast<std::int16_t>(state.names.size()),
                                  state.names.data());
  if (status == 0) status = VK_stream_set_write_mode(stream, buffered != 0 ? 1 : 0);
  for (std::size_t i = 0; status == 0 && i < state.slots.size(); ++i)
    status = VK_stream_bind_input_column(stream, static_cast<std::int16_t>(i + 1), state.slots[i].data(),
                                         &state.indicators[i]);
  if (status != 0) return failed(handle, status, TBL_ExternalError_Stream);
  state.output = stream;
  state.calls = 0;
  record->blob_count = Table_ColSet_CountBlobs(record->columns);
  return TBL_Success;
}

int ServerTable_Value_Set(TableRecord* record, int column, const TableValue& value) {
  if (record == nullptr) return TBL_InvalidPointer;
  ServerRecordState* state = state_of(*record);
  if (state == nullptr) return TBL_InvalidRecord;
  if (column < 1 || column > record->columns.count()) return TBL_NoSuchColumn;
  const std::size_t i = static_cast<std::size_t>(column - 1);
  const ColDef& def = record->columns.defs[i];
  if (value.type != def.type) return TBL_TypeMismatch;
  if (record->blob_count > 0 && state->calls == 0) state->free_blobs();
  ++state->calls;
  if (value.null_ind == VK_IND_NULL) {
    state->indicators[i] = VK_IND_NULL;
    return TBL_Success;
  }
  Slot& slot = state->slots[i];
  switch (def.type) {
    case TBL_SMALLINT:
      std::memcpy(slot.data(), &value.small, sizeof value.small);
      break;
    case TBL_INTEGER:
      std::memcpy(slot.data(), &value.integer, sizeof value.integer);
      break;
    case TBL_FLOAT:
      std::memcpy(slot.data(), &value.flt, sizeof value.flt);
      break;
    case TBL_DOUBLE:
      std::memcpy(slot.data(), &value.dbl, sizeof value.dbl);
      break;
    case TBL_STRING: {
      // A text longer than its column is refused, never cut; an empty
      // text stays empty.
      const std::string& text = value.text;
      if (text.size() > static_cast<std::size_t>(std::max(def.width, 0))) return TBL_ValueOverflow;
      if (text.size() + 1 > slot.size()) {
        // Grown by the value (doubling, at most the width), and bound
        // again where the stream had it.
        try {
          slot.make(std::min(slot_size(def), std::max(text.size() + 1, 2 * slot.size())), false);
        } catch (const std::bad_alloc&) {
          return TBL_InsufficientMemory;
        }
        if (state->output != nullptr &&
            VK_stream_bind_input_column(state->output, static_cast<std::int16_t>(column), slot.data(),
                                        &state->indicators[i]) != 0)
          return TBL_ExternalError_Stream;
      }
      std::memcpy(slot.data(), text.data(), text.size());
      slot.data()[text.size()] = 0;
      break;
    }
    case TBL_BLOB: {
      BLOB_DATA* blob = state->blob(i);
      std::free(blob->data);
      *blob = BLOB_DATA{0, nullptr};
      const std::size_t n = value.blob.bytes.size();
      if (n > 0x7fffffff) return TBL_ValueOverflow;
      if (n > 0) {
        blob->data = static_cast<char*>(std::malloc(n));
        if (blob->data == nullptr) return TBL_InsufficientMemory;
        std::memcpy(blob->data, value.blob.bytes.data(), n);
      }
      blob->size = static_cast<std::int32_t>(n);
      break;
    }
    case TBL_DATE: {
      VK_DATE date{};
      date.tm_sec = value.date.tm_sec;
      date.tm_min = value.date.tm_min;
      date.tm_hour = value.date.tm_hour;
      date.tm_mday = value.date.tm_mday;
      date.tm_mon = value.date.tm_mon;
      date.tm_year = value.date.tm_year;
      date.tm_wday = value.date.tm_wday;
      date.tm_yday = value.date.tm_yday;
      date.tm_isdst = value.date.tm_isdst;
      std::memcpy(slot.data(), &date, sizeof date);
      break;
    }
    case TBL_LOGICAL:
      slot.data()[0] = value.logical == 0 ? 'F' : value.logical == 1 ? 'T' : '?';
      slot.data()[1] = 0;
      break;
    default:
      return TBL_UnsupportedColType;
  }
  state->indicators[i] = VK_IND_VALUE;
  return TBL_Success;
}

int ServerTable_Record_Write(TableHandle* handle, int* number, TableRecord* record) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  if (record == nullptr || state_of(*record) == nullptr) return TBL_InvalidRecord;
  if (handle->stream == nullptr) return TBL_InvalidStream;
  state_of(*record)->calls = 0;
  const int status = VK_stream_execute(stream_of(*handle));
  TableInfo& info = handle->info;
  if (status == 0) {
    ++info.server_value3;
    if (number != nullptr) *number = info.records_written + info.server_value3;
    if (info.server_value1 > 0 && info.server_value3 >= info.server_value1) {
      // A commit point: the rows still buffered go out and the transaction
      // is committed here (the worker's own interval is off), so that the
      // rows counted as stored are exactly those the database keeps.
      bool on_stream = true;
      if (const int committed = commit_point(handle, &on_stream); committed != 0) {
        handle->error_status = committed;
        return on_stream ? TBL_ExternalError_Stream : TBL_ExternalError;
      }
      info.records_written += info.server_value3;
      info.server_value3 = 0;
      if (info.verbose != 0)
        Table_Message_Printf("%ld records processed", static_cast<long>(info.records_written));
    }
    return TBL_Success;
  }
  handle->error_status = status;
  if (status == vak::VK_DBMS_ERROR && info.dbms_id == 1) {
    VK_ERROR error{};
    VK_stream_get_ext_error(stream_of(*handle), &error);
    if (error.native_code == 1438) {
      // The DBMS refused a value too large for its column: the row is
      // passed over.
      handle->error_status = vak::VK_TYPE_CONVERSION;
      return TBL_Success;
    }
  }
  return TBL_ExternalError_Stream;
}

int ServerTable_Write_Stop(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  TableInfo& info = handle->info;
  VK_STREAM* stream = stream_of(*handle);
  int rc = TBL_Success;
  int status = 0;
  // Every row still buffered goes out before the commit (also after a
  // commit point, when the buffer may hold rows of the next interval).
  if (stream != nullptr && info.server_value2 != 0) status = VK_stream_flush_buffered_writes(stream);
  if (status != 0) {
    rc = failed(handle, status, TBL_ExternalError_Stream);
  } else if (status = VK_connection_commit_transaction(static_cast<VK_CONNECTION*>(handle->connection));
             status != 0) {
    // The commit's failure (a deferred check, a duplicate key) is the
    // connection's, not the stream's.
    handle->transaction_open = false;  // undone by the failure
    rc = failed(handle, status, TBL_ExternalError);
  } else {
    handle->transaction_open = false;  // ended by the commit
    if (info.server_value3 > 0) {
      info.records_written += info.server_value3;
      info.server_value3 = 0;
      if (info.verbose != 0)
        Table_Message_Printf("%ld records processed", static_cast<long>(info.records_written));
    }
    if (info.records_written == 0 && info.server_value3 == 0)
      Table_Message_Print(nullptr, "No new record generated.");
    if (stream != nullptr) {
      handle->stream = nullptr;
      status = VK_stream_free(stream);
      if (status != 0) rc = failed(handle, status, TBL_ExternalError_Stream);
    }
  }
  if (rc != TBL_Success) info.server_value3 = 0;
  return rc;
}
