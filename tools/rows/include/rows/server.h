// The server-table adapter of the table layer (table type 3): a table of the
// spatial data server reached through the client library over the one
// connection the program opened. Table operations and column definitions,
// rows read through a query stream and written through an insert stream,
// and the reports of the client library's failures.
//
// A server handle keeps in its TableInfo: server_value1 the commit interval
// (the adapter commits at each commit point itself, the worker's own interval
// off),
// server_value2 the buffered-insert flag, server_value3 the rows inserted
// since the last commit point (pending); records_written the rows inserted
// up to the last commit point. error_status holds the client library's last
// status after TBL_ExternalError or TBL_ExternalError_Stream.
#pragma once

#include <string>
#include <vector>

#include "base/records.h"
#include "client/connection.h"
#include "client/error_text.h"
#include "client/stream.h"
#include "rows/table.h"

// Installs the adapter's operations into the table layer (once, at start).
void ServerTable_Adapter_Install();

// Table operations.
int ServerTable_Connection_Bind(TableHandle* handle, VK_CONNECTION* connection);
void ServerTable_Dbms_Set(TableHandle* handle, int dbms_id);
int ServerTable_Create(TableHandle* handle, const char* name, ColumnSet& columns, const char* keyword);
int ServerTable_Open(TableHandle* handle, const char* name, int mode);
int ServerTable_Describe(TableHandle* handle, const char* name);
int ServerTable_Close(TableHandle* handle);
// Deletes every row inside the run's transaction (begun here when it is not
// open yet): the write stop's commit makes the deletion last, a rollback
// puts the rows back.
int ServerTable_Truncate(TableHandle* handle);
// Ends the handle's insert stream (rows still buffered go out inside the
// transaction) and rolls the connection's transaction back: what was written
// since the last commit point is undone.
int ServerTable_Rollback(TableHandle* handle);
// Deletes the table (after its rollback: a table this run created).
int ServerTable_Drop(TableHandle* handle);

// Column definitions in both directions.
int ServerTable_ColSet_FromServer(ColumnSet* set, int count, const COLUMN_DEF* columns);
int ServerTable_ColSet_ToServer(int* count, std::vector<COLUMN_DEF>* columns, ColumnSet& set);
int ServerTable_ColDef_FromServer(ColDef* def, const COLUMN_DEF& column);
int ServerTable_ColDef_ToServer(COLUMN_DEF* column, ColInfo* info, const ColDef& def);
// The server columns of another table's columns (the destination has the
// source's count); *index names the column that failed.
int ServerTable_ColSet_Convert(ColumnSet& target, const ColumnSet& source, int* index);
int ServerTable_ColDef_FromDbase(ColDef* def, ColInfo* info, const ColDef& source);
int ServerTable_ColDef_FromInfo(ColDef* def, ColInfo* info, const ColDef& source, const ColInfo& source_info);
int ServerTable_ColDef_Encode(const ColDef& def, std::string* text);
const char* ServerTable_ColType_Name(int type, int* status);
int ServerTable_ColInfo_List(const ColumnSet& set);
int ServerTable_ColDefs_List(int count, const ColDef* defs);
void ServerTable_ColDef_Print(const ColDef& def);

// Rows.
TableRecordPtr ServerTable_Record_Alloc(TableHandle* handle, int count,
                                        const std::vector<std::string>& names);
int ServerTable_Read_Start(TableHandle* handle, TableRecord* record, const char* where);
int ServerTable_Record_Read(TableHandle* handle, int* number, TableRecord* record);
int ServerTable_Value_Get(TableRecord* record, int column, TableValue* value);
int ServerTable_Write_Start(TableHandle* handle, TableRecord* record, int commit_interval, int buffered);
int ServerTable_Value_Set(TableRecord* record, int column, const TableValue& value);
int ServerTable_Record_Write(TableHandle* handle, int* number, TableRecord* record);
int ServerTable_Write_Stop(TableHandle* handle);
void ServerTable_Record_FreeBlobs(TableRecord* record);
// The SELECT of a read start: the names, the table and, when given, the
// where clause as the user wrote it. The names must be plain identifiers
// (a table name may be qualified): anything else is TBL_InvalidParamValue.
int ServerTable_Select_Text(const std::vector<std::string>& names, const std::string& table,
                            const char* where, std::string* text);

// Error reports, printed through the layer's message output.
int ServerTable_Error_Report(TableHandle* handle, int status, const char* context);
int ServerTable_Stream_ErrorReport(TableHandle* handle, int status, const char* context);
int ServerTable_Connection_ErrorReport(VK_CONNECTION* connection, int status, const char* context);
int ServerTable_Connection_ExtErrorPrint(VK_CONNECTION* connection, VK_ERROR* error, const char* context);
int ServerTable_Stream_ExtErrorPrint(VK_STREAM* stream, VK_ERROR* error, const char* context);
int ServerTable_Error_Print(int status, const char* text, const char* context);
