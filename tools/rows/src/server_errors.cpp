// Reports of the client library's failures on server tables: the status
// with its text under the adapter's prefix, for a DBMS failure (-51) the
// extended error of the connection or the stream, for another status the
// extended error's line when it answers that status, then the caller's
// context.
// Also the adapter's operations as the table layer calls them.
#include <cstring>
#include <string>

#include "rows/server.h"
#include "svrsys/helpers.h"
#include "svrsys/status.h"

namespace {

const char* status_text(int status, char* buffer) {
  if (VK_error_get_string(status, buffer) != 0) return "***INVALID_VAK_ERROR_CODE***";
  return buffer;
}

void print_context(const char* context) {
  if (context == nullptr || context[0] == '\0') return;
  Table_Message_Print(nullptr, context[0] == '\n' ? context + 1 : context);
}

// Prints the extended error fetched by `fetch` (status 0 when it was got).
int print_extended(int fetch_status, VK_ERROR* error, const char* context) {
  int native = 0;
  if (fetch_status == 0) {
    Table_Message_Printf("Extended DBMS error code: %ld", static_cast<long>(error->native_code));
    error->message[sizeof error->message - 1] = '\0';
    error->message2[sizeof error->message2 - 1] = '\0';
    VKS_RemoveSpaces(error->message);
    VKS_RemoveSpaces(error->message2);
    if (error->message[0] != '\0') Table_Message_Print(nullptr, error->message);
    if (error->message2[0] != '\0') Table_Message_Print(nullptr, error->message2);
    native = error->native_code;
  } else {
    Table_Message_Printf("  Underlying Database error, unable to get extended info : %ld ",
                         static_cast<long>(fetch_status));
  }
  print_context(context);
  return native;
}

// The report of one status. A DBMS failure with the extended error that
// `fetch` gets (0 when it got one); any other status with the extended
// error's own line when that error answers the same status (a refusal the
// worker or the client library gave its reason for).
template <typename Fetch>
int report(int status, const char* context, Fetch fetch) {
  char buffer[VK_ERROR_TEXT_SIZE];
  const char* text = status_text(status, buffer);
  VK_ERROR error{};
  if (status != vak::VK_DBMS_ERROR) {
    if (fetch(&error) != 0 || error.status != status || error.message[0] == '\0')
      return ServerTable_Error_Print(status, text, context);
    ServerTable_Error_Print(status, text, nullptr);
    error.message[sizeof error.message - 1] = '\0';
    Table_Message_Print(nullptr, error.message);
    print_context(context);
    return 0;
  }
  ServerTable_Error_Print(status, text, nullptr);
  print_extended(fetch(&error), &error, context);
  return 0;
}

}  // namespace

int ServerTable_Error_Print(int status, const char* text, const char* context) {
  if (text == nullptr) text = "";
  // The line grows with its texts: nothing of them is cut.
  if (context == nullptr || context[0] == '\0')
    return Table_Message_Printf("VAK_IO Module Error Code (%d): %s ", status, text);
  if (context[0] != '\n')
    return Table_Message_Printf("VAK_IO Modue Error Code (%d): %s  (%s) ", status, text, context);
  const int rc = Table_Message_Printf("VAK_IO Module Error Code (%d): %s ", status, text);
  Table_Message_Print(nullptr, context + 1);
  return rc;
}

namespace {

int connection_error(VK_CONNECTION* connection, VK_ERROR* error) {
  std::memset(error, 0, sizeof *error);
  return connection != nullptr ? VK_connection_get_ext_error(connection, error) : vak::VK_INVALID_POINTER;
}

int stream_error(VK_STREAM* stream, VK_ERROR* error) {
  std::memset(error, 0, sizeof *error);
  return stream != nullptr ? VK_stream_get_ext_error(stream, error) : vak::VK_INVALID_POINTER;
}

}  // namespace

int ServerTable_Connection_ExtErrorPrint(VK_CONNECTION* connection, VK_ERROR* error, const char* context) {
  if (error == nullptr) return 0;
  return print_extended(connection_error(connection, error), error, context);
}

int ServerTable_Stream_ExtErrorPrint(VK_STREAM* stream, VK_ERROR* error, const char* context) {
  if (error == nullptr) return 0;
  return print_extended(stream_error(stream, error), error, context);
}

int ServerTable_Connection_ErrorReport(VK_CONNECTION* connection, int status, const char* context) {
  return report(status, context, [&](VK_ERROR* error) { return connection_error(connection, error); });
}

int ServerTable_Error_Report(TableHandle* handle, int status, const char* context) {
  if (handle == nullptr) return TBL_InvalidHandle;
  auto* connection = static_cast<VK_CONNECTION*>(handle->connection);
  if (connection == nullptr) return TBL_InvalidConnection;
  return ServerTable_Connection_ErrorReport(connection, status, context);
}

int ServerTable_Stream_ErrorReport(TableHandle* handle, int status, const char* context) {
  if (handle == nullptr) return TBL_InvalidHandle;
  auto* stream = static_cast<VK_STREAM*>(handle->stream);
  // Without a stream (a rollback or commit on a handle whose stream has
  // ended) the connection holds the failure's details.
  if (stream == nullptr) return ServerTable_Error_Report(handle, status, context);
  // A row the client library refused before sending it (a text longer than
  // its column) has its own line naming the column and the limit.
  return report(status, context, [&](VK_ERROR* error) { return stream_error(stream, error); });
}

namespace {

int bind(TableHandle& handle, void* connection) {
  return ServerTable_Connection_Bind(&handle, static_cast<VK_CONNECTION*>(connection));
}
int create(TableHandle& handle, const char* name, ColumnSet& columns, const char* keyword) {
  for (ColDef& def : columns.defs) {
    int code = 0;
    if (Table_ColDef_Check(&def, &code) == 0) return code;
  }
  return ServerTable_Create(&handle, name, columns, keyword);
}
int open(TableHandle& handle, const char* name, int mode) { return ServerTable_Open(&handle, name, mode); }
int close(TableHandlePtr& handle) {
  const int rc = ServerTable_Close(handle.get());
  handle.reset();
  return rc;
}
int truncate(TableHandle& handle) { return ServerTable_Truncate(&handle); }
int rollback(TableHandle& handle) { return ServerTable_Rollback(&handle); }
void dbms_set(TableHandle& handle, int id) { ServerTable_Dbms_Set(&handle, id); }
TableRecordPtr record_alloc(TableHandle& handle, int count, const std::vector<std::string>& names) {
  return ServerTable_Record_Alloc(&handle, count, names);
}
int read_start(TableHandle& handle, TableRecord& record, const char* where) {
  return ServerTable_Read_Start(&handle, &record, where);
}
int write_start(TableHandle& handle, TableRecord& record, int interval, int buffered) {
  return ServerTable_Write_Start(&handle, &record, interval, buffered);
}
int write_stop(TableHandle& handle) { return ServerTable_Write_Stop(&handle); }
int record_read(TableHandle& handle, int* number, TableRecord& record) {
  return ServerTable_Record_Read(&handle, number, &record);
}
int record_write(TableHandle& handle, int* number, TableRecord& record) {
  return ServerTable_Record_Write(&handle, number, &record);
}
int value_get(TableRecord& record, int column, TableValue& value) {
  return ServerTable_Value_Get(&record, column, &value);
}
int value_set(TableRecord& record, int column, const TableValue& value) {
  return ServerTable_Value_Set(&record, column, value);
}
int colinfo_list(const ColumnSet& set) { return ServerTable_ColInfo_List(set); }
int coldef_encode(const ColDef& def, std::string& text) { return ServerTable_ColDef_Encode(def, &text); }
int colset_convert(ColumnSet& target, const ColumnSet& source, int* index) {
  return ServerTable_ColSet_Convert(target, source, index);
}
void error_report(TableHandle& handle, int code, const char* context) {
  if (code != TBL_ExternalError && code != TBL_ExternalError_Stream) {
    Table_Error_Print(code, context);
    return;
  }
  if (code == TBL_ExternalError_Stream)
    ServerTable_Stream_ErrorReport(&handle, handle.error_status, context);
  else
    ServerTable_Error_Report(&handle, handle.error_status, context);
}
void record_free_blobs(TableRecord& record) { ServerTable_Record_FreeBlobs(&record); }
int drop(TableHandle& handle) { return ServerTable_Drop(&handle); }

const TableKindOps kAdapter = {
    .bind = bind,
    .create = create,
    .open = open,
    .close = close,
    .truncate = truncate,
    .rollback = rollback,
    .drop = drop,
    .dbms_set = dbms_set,
    .record_alloc = record_alloc,
    .read_start = read_start,
    .write_start = write_start,
    .write_stop = write_stop,
    .record_read = record_read,
    .record_write = record_write,
    .value_get = value_get,
    .value_set = value_set,
    .colinfo_list = colinfo_list,
    .coldef_encode = coldef_encode,
    .colset_convert = colset_convert,
    .error_report = error_report,
    .record_free_blobs = record_free_blobs,
};

}  // namespace

void ServerTable_Adapter_Install() { Table_ServerAdapter_Set(&kAdapter); }
