// The table operations: each dispatches on the handle's table type to the
// dBASE, INFO or server-table adapter.
#include <new>

#include "rows/dbase.h"
#include "rows/info.h"
#include "rows/table.h"

namespace {

const ServerTableAdapter* server_adapter = nullptr;

bool known_type(int type) { return type == TABLE_DBASE || type == TABLE_INFO || type == TABLE_SERVER; }

// The server adapter, or null when none is installed.
const ServerTableAdapter* server() { return server_adapter; }

}  // namespace

void Table_ServerAdapter_Set(const ServerTableAdapter* adapter) { server_adapter = adapter; }
const ServerTableAdapter* Table_ServerAdapter_Get() { return server_adapter; }

int Table_Handle_Alloc(TableHandlePtr* out, int type, void* connection) {
  if (out == nullptr) return TBL_InvalidPointer;
  out->reset();
  if (!known_type(type)) return TBL_UnsupportedType;
  try {
    *out = std::make_unique<TableHandle>();
  } catch (const std::bad_alloc&) {
    return TBL_InsufficientMemory;
  }
  (*out)->table_type = type;
  (*out)->info.table_type = type;
  (*out)->descriptor = -1;
  if (type == TABLE_SERVER) {
    if (server() == nullptr || server()->bind == nullptr) return TBL_NotImplemented;
    return server()->bind(**out, connection);
  }
  return TBL_Success;
}

int Table_Create(TableHandle* handle, const char* name, ColumnSet& columns, const char* keyword) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  switch (handle->table_type) {
    case TABLE_DBASE:
      return Dbase_Create(handle, name, columns);
    case TABLE_INFO:
      return Info_Create(handle, name, columns);
    case TABLE_SERVER: {
      for (ColDef& def : columns.defs) {
        int code = 0;
        if (Table_ColDef_Check(&def, &code) == 0) return code;
      }
      if (server() == nullptr || server()->create == nullptr) return TBL_NotImplemented;
      return server()->create(*handle, name, columns, keyword);
    }
    default:
      return TBL_InvalidTableType;
  }
}

int Table_Open(TableHandle* handle, const char* name, int mode) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  switch (handle->table_type) {
    case TABLE_DBASE:
      return Dbase_Open(handle, name, mode);
    case TABLE_INFO:
      return Info_Open(handle, name, mode);
    case TABLE_SERVER:
      if (server() == nullptr || server()->open == nullptr) return TBL_NotImplemented;
      return server()->open(*handle, name, mode);
    default:
      return TBL_InvalidTableType;
  }
}

int Table_Close(TableHandlePtr& handle) {
  if (!handle) return TBL_InvalidHandle;
  handle->error_status = 0;
  switch (handle->table_type) {
    case TABLE_DBASE:
      Dbase_Close(handle);
      return TBL_Success;
    case TABLE_INFO:
      Info_Close(handle);
      return TBL_Success;
    case TABLE_SERVER: {
      if (server() == nullptr || server()->close == nullptr) {
        handle.reset();
        return TBL_NotImplemented;
      }
      int rc = server()->close(*handle);
      handle.reset();
      return rc;
    }
    default:
      return TBL_InvalidTableType;
  }
}

int Table_Truncate(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  switch (handle->table_type) {
    case TABLE_DBASE:
      return Dbase_Truncate(handle);
    case TABLE_INFO:
      return Info_Truncate(handle);
    case TABLE_SERVER:
      if (server() == nullptr || server()->truncate == nullptr) return TBL_NotImplemented;
      return server()->truncate(*handle);
    default:
      return TBL_InvalidTableType;
  }
}

int Table_Rollback(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  switch (handle->table_type) {
    case TABLE_DBASE:
      return Dbase_Rollback(handle);
    case TABLE_INFO:
      return Info_Rollback(handle);
    case TABLE_SERVER:
      if (server() == nullptr || server()->rollback == nullptr) return TBL_NotImplemented;
      return server()->rollback(*handle);
    default:
      return TBL_InvalidTableType;
  }
}

int Table_Drop(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  switch (handle->table_type) {
    case TABLE_DBASE:
      return Dbase_Drop(handle);
    case TABLE_SERVER:
      if (server() == nullptr || server()->drop == nullptr) return TBL_NotImplemented;
      return server()->drop(*handle);
    case TABLE_INFO:
      return TBL_FunctionNotSupported;
    default:
      return TBL_InvalidTableType;
  }
}

int Table_Info_Get(TableHandle* handle, TableInfo* out) {
  if (handle == nullptr) return TBL_InvalidHandle;
  if (out == nullptr) return TBL_InvalidPointer;
  handle->error_status = 0;
  try {
    *out = handle->info;
  } catch (const std::bad_alloc&) {
    return TBL_InsufficientMemory;
  }
  return out->columns.has_columns() ? TBL_Success : TBL_NoAttributes;
}

int Table_Name_Get(TableHandle* handle, std::string* out) {
  if (handle == nullptr) return TBL_InvalidHandle;
  if (out == nullptr) return TBL_InvalidPointer;
  *out = handle->name;
  return TBL_Success;
}

void Table_Dbms_Set(TableHandle* handle, int dbms_id) {
  if (handle == nullptr || handle->table_type != TABLE_SERVER) return;
  if (server() != nullptr && server()->dbms_set != nullptr) server()->dbms_set(*handle, dbms_id);
}

void Table_Verbose_Set(TableHandle* handle, int flag) {
  if (handle != nullptr) handle->info.verbose = flag;
}

TableRecordPtr Table_Record_Alloc(TableHandle* handle, int count, const std::vector<std::string>& names) {
  if (handle == nullptr) return nullptr;
  switch (handle->table_type) {
    case TABLE_DBASE:
      return Dbase_Record_Alloc(handle);
    case TABLE_INFO:
      return Info_Record_Alloc(handle);
    case TABLE_SERVER:
      if (server() == nullptr || server()->record_alloc == nullptr) return nullptr;
      return server()->record_alloc(*handle, count, names);
    default:
      return nullptr;
  }
}

void Table_Record_Free(TableRecordPtr& record) { record.reset(); }

void Table_Record_FreeBlobs(TableRecord* record) {
  if (record == nullptr || record->table_type != TABLE_SERVER || record->blob_count < 1) return;
  if (server() != nullptr && server()->record_free_blobs != nullptr) server()->record_free_blobs(*record);
}

int Table_Read_Start(TableHandle* handle, TableRecord* record, const char* where) {
  if (handle == nullptr) return TBL_InvalidHandle;
  switch (handle->table_type) {
    case TABLE_DBASE:
    case TABLE_INFO:
      return TBL_Success;
    case TABLE_SERVER:
      if (record == nullptr) return TBL_InvalidRecord;
      if (server() == nullptr || server()->read_start == nullptr) return TBL_NotImplemented;
      return server()->read_start(*handle, *record, where);
    default:
      return TBL_UnsupportedType;
  }
}

int Table_Write_Start(TableHandle* handle, TableRecord* record, int commit_interval, int buffered) {
  if (handle == nullptr) return TBL_InvalidHandle;
  switch (handle->table_type) {
    case TABLE_DBASE:
    case TABLE_INFO:
      return TBL_Success;
    case TABLE_SERVER:
      if (record == nullptr) return TBL_InvalidRecord;
      if (server() == nullptr || server()->write_start == nullptr) return TBL_NotImplemented;
      return server()->write_start(*handle, *record, commit_interval, buffered);
    default:
      return TBL_UnsupportedType;
  }
}

int Table_Write_Stop(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  switch (handle->table_type) {
    case TABLE_DBASE:
    case TABLE_INFO:
      return TBL_Success;
    case TABLE_SERVER:
      if (server() == nullptr || server()->write_stop == nullptr) return TBL_NotImplemented;
      return server()->write_stop(*handle);
    default:
      return TBL_UnsupportedType;
  }
}

int Table_Record_Read(TableHandle* handle, int* number, TableRecord* record) {
  if (handle == nullptr || record == nullptr) return TBL_InvalidHandle;
  if (number == nullptr) return TBL_InvalidPointer;
  switch (handle->table_type) {
    case TABLE_DBASE:
      return Dbase_Record_Read(handle, number, record);
    case TABLE_INFO:
      return Info_Record_Read(handle, number, record);
    case TABLE_SERVER:
      if (server() == nullptr || server()->record_read == nullptr) return TBL_NotImplemented;
      return server()->record_read(*handle, number, *record);
    default:
      return TBL_InvalidTableType;
  }
}

int Table_Record_Write(TableHandle* handle, int* number, TableRecord* record) {
  if (handle == nullptr || record == nullptr) return TBL_InvalidHandle;
  if (number == nullptr) return TBL_InvalidPointer;
  switch (handle->table_type) {
    case TABLE_DBASE:
      return Dbase_Record_Write(handle, number, record);
    case TABLE_INFO:
      return Info_Record_Write(handle, number, record);
    case TABLE_SERVER:
      if (server() == nullptr || server()->record_write == nullptr) return TBL_NotImplemented;
      return server()->record_write(*handle, number, *record);
    default:
      return TBL_InvalidTableType;
  }
}

int Table_Value_Get(TableRecord* record, int column, TableValue* value) {
  if (record == nullptr) return TBL_InvalidColInfo;
  if (value == nullptr) return TBL_InvalidPointer;
  Table_Value_Clear(value);
  switch (record->table_type) {
    case TABLE_DBASE:
      return Dbase_Value_Get(*record, column, *value);
    case TABLE_INFO:
      return Info_Value_Get(*record, column, *value);
    case TABLE_SERVER:
      if (server() == nullptr || server()->value_get == nullptr) return TBL_NotImplemented;
      return server()->value_get(*record, column, *value);
    default:
      return TBL_InvalidTableType;
  }
}

int Table_Value_Set(TableRecord* record, int column, const TableValue& value) {
  if (record == nullptr) return TBL_InvalidColInfo;
  switch (record->table_type) {
    case TABLE_DBASE:
      return Dbase_Value_Set(*record, column, value);
    case TABLE_INFO:
      return Info_Value_Set(*record, column, value);
    case TABLE_SERVER:
      if (server() == nullptr || server()->value_set == nullptr) return TBL_NotImplemented;
      return server()->value_set(*record, column, value);
    default:
      return TBL_InvalidTableType;
  }
}

int Table_ColInfo_List(const ColumnSet* set) {
  if (set == nullptr) return TBL_InvalidColInfo;
  if (set->count() < 1) return TBL_NoAttributes;
  switch (set->table_type) {
    case TABLE_DBASE:
      return Dbase_ColInfo_List(*set);
    case TABLE_INFO:
      return Info_ColInfo_List(*set);
    case TABLE_SERVER:
      if (server() == nullptr || server()->colinfo_list == nullptr) return TBL_NotImplemented;
      return server()->colinfo_list(*set);
    default:
      return TBL_InvalidTableType;
  }
}

int Table_ColDef_Encode(int table_type, const ColDef& def, std::string* out) {
  if (out == nullptr) return TBL_InvalidPointer;
  ColDef copy = def;
  switch (table_type) {
    case TABLE_DBASE:
      return Dbase_ColDef_Encode(copy, out);
    case TABLE_INFO:
      return Info_ColDef_Encode(copy, out);
    case TABLE_SERVER:
      if (server() == nullptr || server()->coldef_encode == nullptr) return TBL_NotImplemented;
      return server()->coldef_encode(copy, *out);
    default:
      return TBL_InvalidTableType;
  }
}
