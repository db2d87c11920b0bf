// The dBASE adapter of the table layer (table type 1): names, column
// definitions and their limits, values in fixed-width fields, the backup copy
// that makes a rollback possible, and the listings.
#pragma once

#include <string>

#include "rows/table.h"

inline constexpr int DBASE_MAX_NUMERIC_WIDTH = 19;  // on create
inline constexpr int DBASE_MAX_READ_NUMERIC_WIDTH = 64;
inline constexpr int DBASE_MAX_STRING_WIDTH = 254;
inline constexpr int DBASE_MAX_RECORD_LENGTH = 65535;  // the sum of the widths stays below
inline constexpr int DBASE_FIELD_NAME_LENGTH = 10;
// A floating column (a server FLOAT or DOUBLE described without decimal
// digits) becomes an F field of this width and these decimals: wide enough
// for every double in a text that reads back as the same number.
inline constexpr int DBASE_FLOAT_FIELD_WIDTH = 24;
inline constexpr int DBASE_FLOAT_FIELD_DECIMALS = 15;

// The dBASE kind's operations (Table_Kind_Ops).
extern const TableKindOps DBASE_TABLE_OPS;

bool Dbase_Exists(TableHandle* handle, const char* name, int* code);
int Dbase_Create(TableHandle* handle, const char* name, const ColumnSet& columns);
int Dbase_Open(TableHandle* handle, const char* name, int mode);
// Closes the file; removes the backup copy unless the table still needs it;
// frees the handle unless the backup copy could not be removed.
void Dbase_Close(TableHandlePtr& handle);
int Dbase_Truncate(TableHandle* handle);
int Dbase_Rollback(TableHandle* handle);
// Closes and deletes the file (a table this run created).
int Dbase_Drop(TableHandle* handle);
TableRecordPtr Dbase_Record_Alloc(TableHandle* handle);
int Dbase_Record_Read(TableHandle* handle, int* number, TableRecord* record);
int Dbase_Record_Write(TableHandle* handle, int* number, TableRecord* record);
int Dbase_Value_Get(TableRecord& record, int column, TableValue& value);
int Dbase_Value_Set(TableRecord& record, int column, const TableValue& value);
int Dbase_ColInfo_List(const ColumnSet& columns);
int Dbase_ColDef_Encode(ColDef& def, std::string* text);
int Dbase_ColDefs_From(ColumnSet& target, const ColumnSet& source, int* index);
int Dbase_ColInfo_Derive(ColInfo* info, ColDef* def);

// The text of a number in a numeric field of width w with d decimals: the
// fixed form, cut when only decimals are lost, else the exponent form, else
// w asterisks.
std::string Dbase_Number_Text(double number, int w, int d);
// The text that a value set writes into a numeric field (letter 'N' or 'F')
// of width w with d decimals, or TBL_ValueOverflow when the field cannot
// hold the number. An N field takes the fixed form "%*.*f" only (the value
// rounded to the field's decimals, never cut, never in exponent form); an F
// field takes the first of the fixed form, the fixed form cut after w
// characters and the exponent form that reads back as the same double.
int Dbase_Number_Encode(double number, int letter, int w, int d, std::string* text);
// The backup name that the next copy will try first ("x%03x%04x.dbf").
int Dbase_Backup_Counter();
