// The INFO adapter of the table layer (table type 2): the mapping between
// generic column definitions and INFO items, the limits, the value
// conversions and the listings. The tables themselves are kept by the table
// library (tabio/info.h).
#pragma once

#include <string>

#include "rows/table.h"

inline constexpr int INFO_MAX_STRING_WIDTH = 320;

// The INFO kind's operations (Table_Kind_Ops).
extern const TableKindOps INFO_TABLE_OPS;

bool Info_Exists(TableHandle* handle, const char* name, int* code);
int Info_Create(TableHandle* handle, const char* name, const ColumnSet& columns);
int Info_Open(TableHandle* handle, const char* name, int mode);
void Info_Close(TableHandlePtr& handle);
int Info_Truncate(TableHandle* handle);
int Info_Rollback(TableHandle* handle);
TableRecordPtr Info_Record_Alloc(TableHandle* handle);
int Info_Record_Read(TableHandle* handle, int* number, TableRecord* record);
int Info_Record_Write(TableHandle* handle, int* number, TableRecord* record);
int Info_Value_Get(TableRecord& record, int column, TableValue& value);
int Info_Value_Set(TableRecord& record, int column, const TableValue& value);
int Info_ColInfo_List(const ColumnSet& columns);
int Info_ColDef_Encode(const ColDef& def, std::string* text);
int Info_ColDefs_From(ColumnSet& target, const ColumnSet& source, int* index);
int Info_ColInfo_Derive(ColInfo* info, const ColDef& def);
