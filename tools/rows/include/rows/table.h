// The generic table layer: table handles, column sets, records and values
// shared by every kind of table, the TBL_ result codes, the column types, and
// the operations, which call the operations record of the handle's kind
// (TableKindOps: dBASE, INFO or server table). The server-table kind is
// installed by the program that links it (Table_ServerAdapter_Set); until
// then server tables give TBL_NotImplemented.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// Table types.
inline constexpr int TABLE_DBASE = 1;
inline constexpr int TABLE_INFO = 2;
inline constexpr int TABLE_SERVER = 3;

// Generic column types (ColType).
// Whether a server column's native type is a shape or a geometry (8, 20 to
// 31): no output of the tool holds its values.
inline constexpr bool Table_NativeType_IsSpatial(int type) { return type == 8 || (type >= 20 && type <= 31); }
inline constexpr int TBL_UNKNOWN_TYPE = 0;
inline constexpr int TBL_SMALLINT = 1;
inline constexpr int TBL_INTEGER = 2;
inline constexpr int TBL_FLOAT = 3;
inline constexpr int TBL_DOUBLE = 4;
inline constexpr int TBL_STRING = 5;
inline constexpr int TBL_BLOB = 6;
inline constexpr int TBL_DATE = 7;
inline constexpr int TBL_LOGICAL = 10;
inline constexpr int TBL_DECIMAL = 11;
inline constexpr int TBL_NUMERIC = 12;

// Result codes; the name of each is also its message text.
enum TableResult : int {
  TBL_Success = 0,
  TBL_UnableToOpen = 1,
  TBL_UnableToCreate = 2,
  TBL_UnableToRename = 3,
  TBL_AlreadyOpen = 4,
  TBL_NotOpenForWrite = 5,
  TBL_Not8Dot3 = 6,
  TBL_OutOfChannels = 7,
  TBL_EndOfRecord = 8,
  TBL_EndOfFile = 9,
  TBL_InsufficientMemory = 10,
  TBL_OutOfSpace = 11,
  TBL_TableNotOpen = 12,
  TBL_TableNotExist = 13,
  TBL_TableNotDeleted = 14,
  TBL_TableAlreadyExists = 15,
  TBL_TypeMismatch = 16,
  TBL_SchemaMismatch = 17,
  TBL_SchemaExist = 18,
  TBL_RowCountMismatch = 19,
  TBL_BadFileVersion = 20,
  TBL_BadRecord = 21,
  TBL_BadHeader = 22,
  TBL_BadColumnDef = 23,
  TBL_BadColumnCount = 24,
  TBL_BadColumnWidth = 25,
  TBL_BadCount = 26,
  TBL_ValueEncodeFailure = 27,
  TBL_ValueDecodeFailure = 28,
  TBL_ValueColumnNotSame = 29,
  TBL_ValueOverflow = 30,
  TBL_NoSuchColumn = 31,
  TBL_NoAttributes = 32,
  TBL_UnsupportedType = 33,
  TBL_InvalidPointer = 34,
  TBL_InvalidParamValue = 35,
  TBL_InvalidHandle = 36,
  TBL_InvalidMetaData = 37,
  TBL_InvalidColInfo = 38,
  TBL_InvalidColType = 39,
  TBL_InvalidTableType = 40,
  TBL_InvalidConvMap = 41,
  TBL_InvalidConnection = 42,
  TBL_InvalidStream = 43,
  TBL_InvalidConfigKeyword = 44,
  TBL_InvalidRecord = 45,
  TBL_InvalidAttrMode = 46,
  TBL_ConvListNotSupported = 47,
  TBL_FunctionNotSupported = 48,
  TBL_SQLKeyword = 49,
  TBL_NoPermissions = 50,
  TBL_NameMismatch = 51,
  TBL_RecordReadError = 52,
  TBL_RecordDeleted = 53,
  TBL_SetDefault = 54,
  TBL_NotImplemented = 55,
  TBL_Failure = 56,
  TBL_ExternalError = 57,
  TBL_ExternalError_Stream = 58,
  TBL_UnsupportedColType = 59,
  TBL_ValueIsNull = 60,
  // A text with a character that the code page of the output file does not
  // have (the file's kind reports the character and the code page).
  TBL_ValueNotInCodePage = 61,
};

class DbfTextCodec;

inline constexpr int TABLE_COLUMN_NAME_SIZE = 32;  // up to 31 characters
inline constexpr int TABLE_NAME_SIZE = 256;        // up to 255 characters
inline constexpr int TABLE_MAX_COLUMNS = 1023;

// A server column's type as its table declares it, which a copy into a new
// server table makes again: the create's definition (client/table.h,
// VKS_table_declared_columns; type 0 none) and the column definition it
// stands for, so that a column changed since (by a column-definition file)
// is made as changed.
struct DeclaredType {
  int type = 0;
  int size = 0;
  std::int16_t digits = 0;
  int described_type = 0;
  int described_width = 0;
  std::int16_t described_decimals = 0;
};

// The generic definition of one column.
struct ColDef {
  char name[TABLE_COLUMN_NAME_SIZE] = {};
  int type = 0;
  int width = 0;
  std::int16_t decimals = 0;
  int nullable = 1;
  DeclaredType declared;  // server columns only

  bool operator==(const ColDef& other) const;
};

// The native description of one column; the adapter gives the fields their
// meaning (dBASE: offset, width, type letter, decimals, width; INFO: start
// position, storage width, item type, decimals, output width). A type of 0
// means not derived yet.
struct ColInfo {
  int position = 0;
  int width = 0;
  int type = 0;
  int decimals = 0;
  int extra = 0;
};

// The columns of a table or a record: parallel definitions and native
// descriptions. Empty: count 0 and no entries.
struct ColumnSet {
  int table_type = 0;
  std::vector<ColDef> defs;
  std::vector<ColInfo> infos;

  int count() const { return static_cast<int>(defs.size()); }
  // Whether the set has columns and both arrays agree.
  bool has_columns() const { return !defs.empty() && infos.size() == defs.size(); }
};

struct TableBlob {
  std::vector<std::uint8_t> bytes;
};

// One column value. null_ind 1 means NULL; any other value means present.
// Text values are as long as their column needs.
struct TableValue {
  int type = 0;
  std::int16_t null_ind = 0;
  std::int16_t small = 0;  // SMALLINT
  std::int32_t integer = 0;
  float flt = 0.0F;
  double dbl = 0.0;
  std::string text;
  std::tm date{};            // DATE: mday, mon (from 0) and year (from 1900); all 0 no date
  std::int32_t logical = 0;  // 0 false, 1 true, 2 unknown
  TableBlob blob;
};

// One record of a table, made by its adapter.
struct TableRecord {
  int table_type = 0;
  ColumnSet columns;
  std::vector<char> buffer;  // the native record (dBASE, INFO)
  // Server records: further buffers and the count of BLOB columns.
  std::vector<std::vector<char>> extra_buffers;
  int blob_count = 0;
  // What the record's adapter keeps beside it (server records: the value
  // slots bound to a stream and the BLOB bytes they own), released with it.
  std::shared_ptr<void> adapter_state;
  // dBASE: the codec of the file's code page (null: texts go unchanged).
  std::shared_ptr<DbfTextCodec> text_codec;
};

struct TableInfo {
  int table_type = 0;
  int open_mode = 0;  // 0 not open, 1 read, 2 write (INFO keeps 3)
  ColumnSet columns;
  int dbms_id = -1;
  int server_value1 = 0;
  int server_value2 = 0;
  int verbose = 0;
  int record_count = 0;
  int record_length = 0;
  int records_written = 0;
  int server_value3 = 0;
};

struct TableHandle {
  std::string name;         // as the adapter normalised it
  std::string backup_name;  // dBASE: the backup copy; empty when none
  int table_type = 0;
  TableInfo info;
  int error_status = 0;  // the client library's last status (server tables)
  int current_record = 0;
  int descriptor = -1;
  // The client library's connection and stream (server tables; not owned).
  void* connection = nullptr;
  void* stream = nullptr;
  int modified = 0;
  // dBASE: the table is missing or not restored, so its backup copy must be
  // kept.
  int backup_needed = 0;
  std::vector<char> blank_record;
  // dBASE: the codec of the file's code page (tabio/dbf_codepage.h), which
  // its records share; null when the file names none and its texts go
  // unchanged.
  std::shared_ptr<DbfTextCodec> text_codec;
  // Server tables: the run's transaction on the connection is open (begun
  // by an init's deletion or by the write start).
  bool transaction_open = false;
};

using TableHandlePtr = std::unique_ptr<TableHandle>;
using TableRecordPtr = std::unique_ptr<TableRecord>;

// The operations of one kind of table (dBASE, INFO, server table): every
// generic operation below calls its handle's kind through this record. A
// null entry means the kind has nothing to do there (bind, dbms_set,
// record_free_blobs, read and write start and stop: success), cannot do it
// (drop: TBL_FunctionNotSupported) or does not have it (any other:
// TBL_NotImplemented).
struct TableKindOps {
  int (*bind)(TableHandle& handle, void* connection);
  int (*create)(TableHandle& handle, const char* name, ColumnSet& columns, const char* keyword);
  int (*open)(TableHandle& handle, const char* name, int mode);
  // Closes the table and frees the handle (or keeps it: Dbase_Close).
  int (*close)(TableHandlePtr& handle);
  int (*truncate)(TableHandle& handle);
  int (*rollback)(TableHandle& handle);
  int (*drop)(TableHandle& handle);
  void (*dbms_set)(TableHandle& handle, int dbms_id);
  TableRecordPtr (*record_alloc)(TableHandle& handle, int count, const std::vector<std::string>& names);
  int (*read_start)(TableHandle& handle, TableRecord& record, const char* where);
  int (*write_start)(TableHandle& handle, TableRecord& record, int commit_interval, int buffered);
  int (*write_stop)(TableHandle& handle);
  int (*record_read)(TableHandle& handle, int* number, TableRecord& record);
  int (*record_write)(TableHandle& handle, int* number, TableRecord& record);
  int (*value_get)(TableRecord& record, int column, TableValue& value);
  int (*value_set)(TableRecord& record, int column, const TableValue& value);
  int (*colinfo_list)(const ColumnSet& columns);
  int (*coldef_encode)(const ColDef& def, std::string& text);
  // The kind's columns for another table's columns (the same count);
  // *index names the column that failed.
  int (*colset_convert)(ColumnSet& target, const ColumnSet& source, int* index);
  // Reports TBL_ExternalError, TBL_ExternalError_Stream and
  // TBL_ValueNotInCodePage with the kind's own details; null: the code's
  // line alone.
  void (*error_report)(TableHandle& handle, int code, const char* context);
  void (*record_free_blobs)(TableRecord& record);
};
// The server-table kind, installed by the program that links its adapter.
void Table_ServerAdapter_Set(const TableKindOps* adapter);
// The operations of a table kind; null for an unknown kind, and for server
// tables while no adapter is installed.
const TableKindOps* Table_Kind_Ops(int table_type);

// Handle and table operations.
int Table_Handle_Alloc(TableHandlePtr* out, int type, void* connection);
int Table_Create(TableHandle* handle, const char* name, ColumnSet& columns, const char* keyword);
int Table_Open(TableHandle* handle, const char* name, int mode);
// Closes the table and frees the handle (a dBASE handle whose backup copy
// cannot be removed is kept).
int Table_Close(TableHandlePtr& handle);
int Table_Truncate(TableHandle* handle);
int Table_Rollback(TableHandle* handle);
// Removes the table that the handle created, with what was written into
// it (a copy that failed after its create): dBASE and server tables.
int Table_Drop(TableHandle* handle);
int Table_Info_Get(TableHandle* handle, TableInfo* out);
int Table_Name_Get(TableHandle* handle, std::string* out);
void Table_Dbms_Set(TableHandle* handle, int dbms_id);
void Table_Verbose_Set(TableHandle* handle, int flag);
TableRecordPtr Table_Record_Alloc(TableHandle* handle, int count, const std::vector<std::string>& names);
void Table_Record_Free(TableRecordPtr& record);
void Table_Record_FreeBlobs(TableRecord* record);
int Table_Read_Start(TableHandle* handle, TableRecord* record, const char* where);
int Table_Write_Start(TableHandle* handle, TableRecord* record, int commit_interval, int buffered);
int Table_Write_Stop(TableHandle* handle);
int Table_Record_Read(TableHandle* handle, int* number, TableRecord* record);
int Table_Record_Write(TableHandle* handle, int* number, TableRecord* record);

// Values.
int Table_Value_Get(TableRecord* record, int column, TableValue* value);
int Table_Value_Set(TableRecord* record, int column, const TableValue& value);
int Table_Value_Convert(const ColDef& target, TableValue* out, const TableValue& in);
double Table_Value_AsDouble(const TableValue& value, int* ok);
void Table_Value_Clear(TableValue* value);
void Table_Blob_Free(TableBlob* blob);

// Column sets and definitions.
int Table_ColSet_Alloc(ColumnSet* set, int n);
void Table_ColSet_Free(ColumnSet* set);
int Table_ColSet_Copy(ColumnSet* target, const ColumnSet& source);
int Table_ColSet_CountBlobs(const ColumnSet& set);
// Whether two sets have the same column definitions.
bool Table_ColSet_SameDefs(const ColumnSet& a, const ColumnSet& b);
// The columns of a file kind (`kind`, TABLE_DBASE or TABLE_INFO) for a
// table's columns, the part every file kind shares: a set of the same kind
// is copied; a server table's columns (the target holds as many) are each
// refused when named with an SQL reserved word, else derived by `column`
// (named by *index when it fails), then `finish` completes the set. Another
// file kind's columns give TBL_NotImplemented.
int Table_ColSet_Derive(ColumnSet& target, const ColumnSet& source, int kind, int* index,
                        int (*column)(const ColDef& from, ColDef& to, ColInfo& info),
                        void (*finish)(ColumnSet& set));
void Table_ColDef_Copy(ColDef* target, const ColDef& source);
int Table_ColInfo_List(const ColumnSet* set);
int Table_ColDefs_List(int n, const ColDef* defs);
int Table_ColDef_Check(ColDef* def, int* code);
int Table_ColDef_Merge(ColDef* target, ColInfo* target_info, const ColDef& requested, int* changed);
int Table_ColType_IsCompatible(const ColDef& a, const ColDef& b, int exact);
// A column-definition text "<target> [<type> [<width> [<decimals>]]]
// [NOT_NULL | NULL]" in this layer's type words, read by the tools' one
// reader of column-definition files (tabio/coldef_file.h): TBL_Success;
// TBL_InvalidColType a word in the type's place that names no type;
// TBL_ValueDecodeFailure a width or decimals beyond its range;
// TBL_BadColumnWidth a negative width; TBL_BadColumnDef a word past or out of
// its place, negative decimals, a name longer than 31 bytes or INDEX (no
// index is made); TBL_InvalidParamValue an empty text. The words read
// before a refusal stay in *out; ParseText also says the reason in words.
int Table_ColDef_Parse(ColDef* out, const char* text);
int Table_ColDef_ParseText(ColDef* out, const char* text, std::string* reason);
int Table_ColDef_Format(const ColDef& def, std::string* out);
int Table_ColDef_Encode(int table_type, const ColDef& def, std::string* out);
int Table_ColInfo_Alloc(std::vector<ColInfo>* out, int n);
ColInfo* Table_ColInfo_Get(int i, int n, std::vector<ColInfo>* array);
void Table_ColInfo_Copy(std::vector<ColInfo>* target, int i, const std::vector<ColInfo>& source, int j);
int Table_ColInfo_SetPositions(int n, std::vector<ColInfo>* array);
const char* Table_ColType_Name(int type);
int Table_ColType_FromName(const char* text);
int Table_ColNames_Get(const ColumnSet& set, int* count, std::vector<std::string>* names);
void Table_ColNames_Free(int count, std::vector<std::string>* names);
void Table_StringList_Free(int count, std::vector<std::string>* list);
int Table_IsSQLKeyword(const char* name);
int Table_Name_Check(std::string* handle_name, const char* name);
// The name's first `bytes` bytes, fewer where they would end inside a UTF-8
// character: a cut name keeps whole characters.
std::string Table_Name_Cut(const char* name, std::size_t bytes);
// "dBASE", "INFO", "VAK" or "UNKNOWN".
const char* Table_Type_Name(int table_type);

// Messages and errors.
inline constexpr int TABLE_OUTPUT_STREAM = 1;
inline constexpr int TABLE_OUTPUT_INFORM = 2;
inline constexpr int TABLE_OUTPUT_PER_CALL = 3;
int Table_Message_SetOutput(int mode, std::FILE* stream);
int Table_Message_Print(std::FILE* stream, const char* text);
int Table_Message_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* Table_Error_Name(int code, int* flag);
int Table_Error_Print(int code, const char* context);
void Table_Error_Report(TableHandle* handle, int code, const char* context);
