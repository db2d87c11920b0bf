// The table operations: each calls the operations record of the handle's
// table kind (dBASE, INFO or server table).
#include <new>

#include "rows/dbase.h"
#include "rows/info.h"
#include "rows/table.h"

namespace {

// Operations record of the server kind, null until Table_ServerAdapter_Set supplies one. dBASE and
// INFO have their records built in, while TABLE_SERVER resolves through this pointer, so with null
// here the kind is known but has no operations.
const TableKindOps* server_adapter = nullptr;

}  // namespace

// Stores the pointer, not a copy, so the record must outlive the table calls that follow.
// Table_Kind_Ops reads the pointer anew on each call, so a change also reaches server handles that
// already exist, and null takes the kind out again.
void Table_ServerAdapter_Set(const TableKindOps* adapter) { server_adapter = adapter; }

// Null has two meanings here: the type is unknown, or it is TABLE_SERVER with no adapter set.
// Callers that must report which one go through kind_of; those that return no code just test for
// null.
const TableKindOps* Table_Kind_Ops(int table_type) {
  switch (table_type) {
    case TABLE_DBASE:
      return &DBASE_TABLE_OPS;
    case TABLE_INFO:
      return &INFO_TABLE_OPS;
    case TABLE_SERVER:
      return server_adapter;
    default:
      return nullptr;
  }
}

namespace {

// Must list the same kinds as the switch in Table_Kind_Ops: kind_of uses it to tell a missing
// adapter from a bad type, and Table_Close to decide whether to release the handle.
bool known_type(int type) { return type == TABLE_DBASE || type == TABLE_INFO || type == TABLE_SERVER; }

// The kind's operations; *code the result for a call that cannot reach
// them: `unknown` for an unknown kind, TBL_NotImplemented for a server kind
// that is not installed.
const TableKindOps* kind_of(int type, int unknown, int* code) {
  const TableKindOps* ops = Table_Kind_Ops(type);
  // *code is written only when the result is null. With no adapter set, TABLE_SERVER gives
  // TBL_NotImplemented, while a type outside the three gives the caller's `unknown`, such as
  // TBL_InvalidTableType from Table_Create or TBL_UnsupportedType from Table_Read_Start.
  if (ops == nullptr) *code = known_type(type) ? TBL_NotImplemented : unknown;
  return ops;
}

}  // namespace

int Table_Handle_Alloc(TableHandlePtr* out, int type, void* connection) {
  if (out == nullptr) return TBL_InvalidPointer;
  // Releases whatever handle the caller passed in before the type is checked, so an unsupported
  // type or a failed allocation leaves *out empty rather than holding an old handle.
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
  // From here on *out owns a handle with its type set. TBL_NotImplemented for an absent adapter,
  // or an error from bind, is returned with that handle still in *out, so the caller has to
  // release it.
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(type, TBL_UnsupportedType, &code);
  if (ops == nullptr) return code;
  // bind is an optional step: a kind without one ignores `connection` and the allocation counts as
  // successful.
  return ops->bind != nullptr ? ops->bind(**out, connection) : TBL_Success;
}

int Table_Create(TableHandle* handle, const char* name, ColumnSet& columns, const char* keyword) {
  if (handle == nullptr) return TBL_InvalidHandle;
  // Cleared before the kind is looked up, so a status left by an earlier call does not survive
  // into this one, even when the call ends without reaching an operation.
  handle->error_status = 0;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(handle->table_type, TBL_InvalidTableType, &code);
  if (ops == nullptr) return code;
  // A null entry in the operations record means that the kind lacks the operation; it is tested
  // before the call because calling through a null function pointer is undefined.
  if (ops->create == nullptr) return TBL_NotImplemented;
  return ops->create(*handle, name, columns, keyword);
}

int Table_Open(TableHandle* handle, const char* name, int mode) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(handle->table_type, TBL_InvalidTableType, &code);
  if (ops == nullptr) return code;
  if (ops->open == nullptr) return TBL_NotImplemented;
  return ops->open(*handle, name, mode);
}

// Takes the owning pointer by reference because closing can end the handle's life: either this
// function resets it or the kind's close receives the owner itself.
int Table_Close(TableHandlePtr& handle) {
  if (!handle) return TBL_InvalidHandle;
  handle->error_status = 0;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(handle->table_type, TBL_InvalidTableType, &code);
  if (ops == nullptr || ops->close == nullptr) {
    // With no close operation to run, the handle of a known kind is released here, yet the call
    // still returns TBL_NotImplemented. A server handle with no adapter set is thus freed too,
    // while a handle of unknown type stays with the caller.
    if (known_type(handle->table_type)) handle.reset();
    return ops == nullptr ? code : TBL_NotImplemented;
  }
  return ops->close(handle);
}

int Table_Truncate(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(handle->table_type, TBL_InvalidTableType, &code);
  if (ops == nullptr) return code;
  return ops->truncate != nullptr ? ops->truncate(*handle) : TBL_NotImplemented;
}

int Table_Rollback(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(handle->table_type, TBL_InvalidTableType, &code);
  if (ops == nullptr) return code;
  return ops->rollback != nullptr ? ops->rollback(*handle) : TBL_NotImplemented;
}

int Table_Drop(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(handle->table_type, TBL_InvalidTableType, &code);
  if (ops == nullptr) return code;
  // Unlike truncate and rollback, a missing drop is reported as TBL_FunctionNotSupported, so
  // callers that test for TBL_NotImplemented must treat this code separately.
  return ops->drop != nullptr ? ops->drop(*handle) : TBL_FunctionNotSupported;
}

int Table_Info_Get(TableHandle* handle, TableInfo* out) {
  if (handle == nullptr) return TBL_InvalidHandle;
  if (out == nullptr) return TBL_InvalidPointer;
  handle->error_status = 0;
  // Copying the info can allocate memory, so running out of it is turned into a result code
  // instead of an exception leaving this function.
  try {
    *out = handle->info;
  } catch (const std::bad_alloc&) {
    return TBL_InsufficientMemory;
  }
  // *out is filled in both cases: TBL_NoAttributes says that the copied column set is empty, not
  // that the copy failed.
  return out->columns.has_columns() ? TBL_Success : TBL_NoAttributes;
}

int Table_Name_Get(TableHandle* handle, std::string* out) {
  if (handle == nullptr) return TBL_InvalidHandle;
  if (out == nullptr) return TBL_InvalidPointer;
  *out = handle->name;
  return TBL_Success;
}

void Table_Dbms_Set(TableHandle* handle, int dbms_id) {
  if (handle == nullptr) return;
  const TableKindOps* ops = Table_Kind_Ops(handle->table_type);
  // There is no result to carry an error, so a kind without this operation, or without a record at
  // all, ignores the id silently.
  if (ops != nullptr && ops->dbms_set != nullptr) ops->dbms_set(*handle, dbms_id);
}

void Table_Verbose_Set(TableHandle* handle, int flag) {
  if (handle != nullptr) handle->info.verbose = flag;
}

// Null stands for a null handle, an unknown or absent kind, or a kind that allocates no records,
// so callers must test the result before using it.
TableRecordPtr Table_Record_Alloc(TableHandle* handle, int count, const std::vector<std::string>& names) {
  if (handle == nullptr) return nullptr;
  const TableKindOps* ops = Table_Kind_Ops(handle->table_type);
  if (ops == nullptr || ops->record_alloc == nullptr) return nullptr;
  return ops->record_alloc(*handle, count, names);
}

void Table_Record_Free(TableRecordPtr& record) { record.reset(); }

void Table_Record_FreeBlobs(TableRecord* record) {
  // The record carries its own table type, so its blobs can be freed without a handle. A count of
  // zero or less returns before any lookup.
  if (record == nullptr || record->blob_count < 1) return;
  const TableKindOps* ops = Table_Kind_Ops(record->table_type);
  if (ops != nullptr && ops->record_free_blobs != nullptr) ops->record_free_blobs(*record);
}

int Table_Read_Start(TableHandle* handle, TableRecord* record, const char* where) {
  if (handle == nullptr) return TBL_InvalidHandle;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(handle->table_type, TBL_UnsupportedType, &code);
  if (ops == nullptr) return code;
  // Tested before the record: a kind with no start step succeeds even with a null record, and
  // TBL_InvalidRecord is possible only where the record would be used. Table_Write_Start keeps the
  // same order.
  if (ops->read_start == nullptr) return TBL_Success;
  if (record == nullptr) return TBL_InvalidRecord;
  return ops->read_start(*handle, *record, where);
}

int Table_Write_Start(TableHandle* handle, TableRecord* record, int commit_interval, int buffered) {
  if (handle == nullptr) return TBL_InvalidHandle;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(handle->table_type, TBL_UnsupportedType, &code);
  if (ops == nullptr) return code;
  if (ops->write_start == nullptr) return TBL_Success;
  if (record == nullptr) return TBL_InvalidRecord;
  return ops->write_start(*handle, *record, commit_interval, buffered);
}

int Table_Write_Stop(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(handle->table_type, TBL_UnsupportedType, &code);
  if (ops == nullptr) return code;
  // Write stop is optional like the start steps, so a kind without it reports success, whereas a
  // missing record_write gives TBL_NotImplemented.
  return ops->write_stop != nullptr ? ops->write_stop(*handle) : TBL_Success;
}

int Table_Record_Read(TableHandle* handle, int* number, TableRecord* record) {
  // A null record gives the same code as a null handle, so TBL_InvalidHandle does not tell which
  // of the two was missing.
  if (handle == nullptr || record == nullptr) return TBL_InvalidHandle;
  if (number == nullptr) return TBL_InvalidPointer;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(handle->table_type, TBL_InvalidTableType, &code);
  if (ops == nullptr) return code;
  return ops->record_read != nullptr ? ops->record_read(*handle, number, *record) : TBL_NotImplemented;
}

int Table_Record_Write(TableHandle* handle, int* number, TableRecord* record) {
  if (handle == nullptr || record == nullptr) return TBL_InvalidHandle;
  if (number == nullptr) return TBL_InvalidPointer;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(handle->table_type, TBL_InvalidTableType, &code);
  if (ops == nullptr) return code;
  return ops->record_write != nullptr ? ops->record_write(*handle, number, *record) : TBL_NotImplemented;
}

int Table_Value_Get(TableRecord* record, int column, TableValue* value) {
  if (record == nullptr) return TBL_InvalidColInfo;
  if (value == nullptr) return TBL_InvalidPointer;
  // Clearing comes before the lookup, so when no operation can be reached the caller finds a
  // cleared value and not the one from a previous column.
  Table_Value_Clear(value);
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(record->table_type, TBL_InvalidTableType, &code);
  if (ops == nullptr) return code;
  return ops->value_get != nullptr ? ops->value_get(*record, column, *value) : TBL_NotImplemented;
}

int Table_Value_Set(TableRecord* record, int column, const TableValue& value) {
  if (record == nullptr) return TBL_InvalidColInfo;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(record->table_type, TBL_InvalidTableType, &code);
  if (ops == nullptr) return code;
  return ops->value_set != nullptr ? ops->value_set(*record, column, value) : TBL_NotImplemented;
}

int Table_ColInfo_List(const ColumnSet* set) {
  if (set == nullptr) return TBL_InvalidColInfo;
  // An empty set is answered before its table type is looked at, so it gives TBL_NoAttributes even
  // when the type is unknown.
  if (set->count() < 1) return TBL_NoAttributes;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(set->table_type, TBL_InvalidTableType, &code);
  if (ops == nullptr) return code;
  return ops->colinfo_list != nullptr ? ops->colinfo_list(*set) : TBL_NotImplemented;
}

// Works from a bare table type, so a column definition can be encoded before any handle exists.
// When no encoder is reached, *out keeps its old content.
int Table_ColDef_Encode(int table_type, const ColDef& def, std::string* out) {
  if (out == nullptr) return TBL_InvalidPointer;
  int code = TBL_Success;
  const TableKindOps* ops = kind_of(table_type, TBL_InvalidTableType, &code);
  if (ops == nullptr) return code;
  return ops->coldef_encode != nullptr ? ops->coldef_encode(def, *out) : TBL_NotImplemented;
}
