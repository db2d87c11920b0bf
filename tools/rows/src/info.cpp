// The INFO adapter: generic columns as INFO items, values as encoded items.
#include "rows/info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "tabio/info.h"
#include "tabio/util.h"

namespace {

// Info_Value_Get allocates one char more than this for its decode buffer, on the heap and anew for
// each call.
constexpr int kTextSize = 4096;

// The numeric item type indexes the string directly, so the letters must stay in the order of the
// type values 1 to 6: type 1 gives D, type 6 gives F. Any other value, such as the 0 of an
// underived column, gives a question mark instead of reading outside the array.
char item_letter(int type) {
  static const char letters[] = "DCINBF";
  return (type >= 1 && type <= 6) ? letters[type - 1] : '?';
}

// Modes 2 and 3 are the ones Info_Open maps to INFO_MODE_WRITE; mode 1 is reading.
bool writable(const TableHandle& h) { return h.info.open_mode == 2 || h.info.open_mode == 3; }

// An item definition of an open table into a ColDef and ColInfo.
int item_to_column(const INFO_ITEM& item, ColDef& def, ColInfo& info) {
  // ColInfo keeps the storage side in the order position, width, type, decimals, extra, where
  // extra is the output width. item_of reverses this mapping when a value is decoded or encoded,
  // so the two must change together.
  info = ColInfo{item.start, item.storage_width, item.type, item.decimals, item.output_width};
  def = ColDef{};
  util_fixed_to_c(def.name, sizeof def.name, item.name, INFO_ITEM_NAME_SIZE);
  util_cp_from_file(def.name, std::strlen(def.name));
  def.width = item.output_width;
  def.decimals = static_cast<std::int16_t>(item.decimals);
  def.nullable = 1;
  switch (item.type) {
    case INFO_DATE:
      def.type = TBL_DATE;
      break;
    case INFO_CHARACTER:
      def.type = TBL_STRING;
      break;
    case INFO_INTEGER:
    case INFO_BINARY: {
      def.decimals = 0;
      // The digits that decide are the storage width for an INTEGER item but the output width for
      // a BINARY one. A 4-byte BINARY shown in 4 columns thus becomes SMALLINT, and one shown in 5
      // to 10 becomes INTEGER. From 11 on, decimals of -1 still mean INTEGER, with the width
      // brought down to 10; any other value makes it DOUBLE and restores the decimals zeroed
      // above.
      int decide = item.type == INFO_INTEGER ? item.storage_width : item.output_width;
      if (decide < 5) {
        def.type = TBL_SMALLINT;
      } else if (decide < 11) {
        def.type = TBL_INTEGER;
      } else if (item.decimals == -1) {
        def.type = TBL_INTEGER;
        def.width = 10;
      } else {
        def.type = TBL_DOUBLE;
        def.decimals = static_cast<std::int16_t>(item.decimals);
      }
      break;
    }
    case INFO_NUMBER:
      // NUMBER is judged by its storage width and FLOAT, below, by its output width, so an 8-byte
      // FLOAT item shown in 6 columns still becomes TBL_FLOAT.
      def.type = item.storage_width < 7 ? TBL_FLOAT : TBL_DOUBLE;
      break;
    case INFO_FLOAT:
      def.type = item.output_width < 7 ? TBL_FLOAT : TBL_DOUBLE;
      break;
    default:
      return TBL_BadColumnDef;
  }
  return TBL_Success;
}

// Whether an item may be defined.
bool item_ok(const ColDef& def, const ColInfo& info) {
  // A name may fill INFO_ITEM_NAME_SIZE exactly, because item_of copies it without needing a
  // terminator. Decimals of -1 and 0 both count as none.
  if (std::strlen(def.name) > INFO_ITEM_NAME_SIZE || def.name[0] == '\0' || info.extra < 0) return false;
  bool no_decimals = info.decimals <= 0;
  switch (info.type) {
    case INFO_DATE:
      return info.extra >= 5 && info.extra <= 11 && info.width == 8 && no_decimals;
    case INFO_CHARACTER:
      return info.width >= 1 && info.width <= INFO_MAX_STRING_WIDTH && no_decimals;
    case INFO_INTEGER:
      return info.width >= 1 && info.width <= 16 && no_decimals;
    case INFO_NUMBER:
      return info.width >= 1 && info.width <= 16;
    case INFO_BINARY:
      return (info.width == 2 || info.width == 4) && no_decimals;
    case INFO_FLOAT:
      return info.width == 4 || info.width == 8;
    default:
      return false;
  }
}

// Builds the library's view of a column from its two halves. The item starts zeroed, so a short
// name is padded with zero bytes, while a name of full length has no terminator.
INFO_ITEM item_of(const ColDef& def, const ColInfo& info) {
  INFO_ITEM item{};
  std::memcpy(item.name, def.name,
              std::strlen(def.name) < INFO_ITEM_NAME_SIZE ? std::strlen(def.name) : INFO_ITEM_NAME_SIZE);
  item.start = info.position;
  item.storage_width = info.width;
  item.type = info.type;
  item.decimals = info.decimals;
  item.output_width = info.extra;
  return item;
}

// The three output buffers of info_split_path, kept together because the library calls that find,
// open or define a table take all three parts.
struct SplitName {
  char directory[INFO_DIRECTORY_SIZE];
  char short_part[INFO_SHORT_SIZE];
  char name[INFO_NAME_SIZE];
};

}  // namespace

// Chooses the storage for a generic column type. The position stays 0, as it is known once the
// items are laid out. The result is first preset to type 0, so a refused definition leaves no
// usable item type behind.
int Info_ColInfo_Derive(ColInfo* info, const ColDef& def) {
  if (info == nullptr) return TBL_InvalidPointer;
  *info = ColInfo{0, 0, 0, -1, 0};
  switch (def.type) {
    case TBL_SMALLINT:
      *info = ColInfo{0, 2, INFO_BINARY, -1, def.width};
      break;
    case TBL_INTEGER:
      *info = ColInfo{0, 4, INFO_BINARY, -1, def.width};
      break;
    case TBL_FLOAT:
    case TBL_DOUBLE:
      // At least one column of the width must remain besides the decimals: width 8 with 7 decimals
      // passes, width 8 with 8 is refused.
      if (def.decimals > def.width - 1) return TBL_BadColumnDef;
      *info = ColInfo{0, def.type == TBL_FLOAT ? 4 : 8, INFO_FLOAT, def.decimals, def.width};
      break;
    case TBL_STRING:
      if (def.width < 1 || def.width > INFO_MAX_STRING_WIDTH) return TBL_BadColumnWidth;
      *info = ColInfo{0, def.width, INFO_CHARACTER, -1, def.width};
      break;
    case TBL_DATE:
      *info = ColInfo{0, 8, INFO_DATE, -1, 10};
      break;
    // A logical is kept as one character, which Info_Value_Set fills with T, F or a question mark.
    case TBL_LOGICAL:
      *info = ColInfo{0, 1, INFO_CHARACTER, -1, 1};
      break;
    case TBL_BLOB:
    case TBL_DECIMAL:
    case TBL_NUMERIC:
      return TBL_UnsupportedType;
    default:
      return TBL_InvalidColType;
  }
  return TBL_Success;
}

// A false result has two meanings that the code tells apart: TBL_TableNotExist says the name is
// usable but no table was found, while any other code says the handle or name was refused.
// Info_Create goes on only after the first. The name check is also given handle->name to fill, and
// the later steps take the table's path from there. A path that cannot be split counts as not
// found.
bool Info_Exists(TableHandle* handle, const char* name, int* code) {
  int dummy = 0;
  if (code == nullptr) code = &dummy;
  if (handle == nullptr) {
    *code = TBL_InvalidHandle;
    return false;
  }
  handle->error_status = 0;
  *code = Table_Name_Check(&handle->name, name);
  if (*code != TBL_Success) return false;
  SplitName s;
  int found = info_split_path(handle->name.c_str(), s.directory, s.short_part, s.name) == 0
                  ? info_exists(s.name, s.directory, s.short_part)
                  : 0;
  if (found == 1 || found == 2) return true;
  *code = TBL_TableNotExist;
  return false;
}

// Works in stages: check the name, complete and check all columns, define the table and its items,
// then close it and open it again through Info_Open. The column checks come before the directory
// is made, so a bad definition leaves nothing on disk.
int Info_Create(TableHandle* handle, const char* name, const ColumnSet& requested) {
  if (handle == nullptr) return TBL_InvalidHandle;
  if (handle->info.open_mode == 1) return TBL_NotOpenForWrite;
  handle->info.open_mode = 2;
  int code = 0;
  if (Info_Exists(handle, name, &code)) return TBL_TableAlreadyExists;
  if (code != TBL_TableNotExist) return code;
  if (handle->info.columns.count() > 0) return TBL_SchemaExist;
  ColumnSet columns;
  try {
    columns = requested;
  } catch (const std::bad_alloc&) {
    return TBL_InsufficientMemory;
  }
  // Infos that do not match the definitions in number are replaced by blank ones, whose type 0
  // then triggers the derivation below.
  if (columns.infos.size() != columns.defs.size()) columns.infos.assign(columns.defs.size(), ColInfo{});
  // The first column decides for the whole set: if it has no item type, all infos are derived
  // afresh, otherwise all are taken as given. In a set taken as given, a later column of type 0 is
  // refused by item_ok.
  if (!columns.infos.empty() && columns.infos[0].type == 0)
    for (int i = 0; i < columns.count(); ++i) {
      int rc = Info_ColInfo_Derive(&columns.infos[static_cast<std::size_t>(i)],
                                   columns.defs[static_cast<std::size_t>(i)]);
      if (rc != TBL_Success) return rc;
    }
  if (columns.count() < 1 || columns.count() > TABLE_MAX_COLUMNS) return TBL_BadColumnCount;
  for (int i = 0; i < columns.count(); ++i)
    if (!item_ok(columns.defs[static_cast<std::size_t>(i)], columns.infos[static_cast<std::size_t>(i)]))
      return TBL_BadColumnDef;
  SplitName s;
  if (info_split_path(handle->name.c_str(), s.directory, s.short_part, s.name) != 0)
    return TBL_UnableToCreate;
  util_case_sensitive(0);
  info_make_dir(s.directory);
  util_case_sensitive(1);
  util_fold_case(s.name);
  int descriptor = -1;
  int rc = info_define(s.name, s.directory, s.short_part, 0, &descriptor);
  // The library can still report an existing table here although Info_Exists found none, so the
  // case keeps its own result code.
  if (rc == vak::VK_TABLE_EXISTS) return TBL_TableAlreadyExists;
  if (rc != 0) return TBL_UnableToCreate;
  for (int i = 0; i < columns.count(); ++i) {
    const ColDef& def = columns.defs[static_cast<std::size_t>(i)];
    const ColInfo& info = columns.infos[static_cast<std::size_t>(i)];
    char item_name[TABLE_COLUMN_NAME_SIZE];
    // Folding is done on a copy, so the definitions in columns keep the caller's spelling for the
    // handle.
    std::snprintf(item_name, sizeof item_name, "%s", def.name);
    util_fold_case(item_name);
    rc = info_add_item(descriptor, item_name, info.type, info.width, info.extra, info.decimals);
    if (rc != 0) {
      // A table with only some of its items must not remain, so it is erased before the error is
      // translated. Two column names that become equal through folding can end here with
      // VK_COLUMN_EXISTS.
      info_erase(descriptor);
      if (rc == vak::VK_COLUMN_EXISTS) return TBL_SchemaExist;
      if (rc == vak::VK_INVALID_COLUMN_DEF) return TBL_NoPermissions;
      if (rc == vak::VK_FILE_IO_ERROR) return TBL_OutOfSpace;
      return TBL_UnableToCreate;
    }
  }
  // The local descriptor was never stored in the handle. It is closed first so that Info_Open can
  // open the table anew and read the positions, record length and blank record as the library laid
  // them out.
  info_close(descriptor);
  rc = Info_Open(handle, nullptr, 3);
  if (rc != TBL_Success) return rc;
  if (handle->info.columns.count() != columns.count()) return TBL_SchemaMismatch;
  // The requested definitions replace those read back, since item types hold less than column
  // types: a LOGICAL would return as TBL_STRING, and a SMALLINT of width 6 as TBL_INTEGER. The
  // infos read back stay, because they hold the real start positions.
  handle->info.columns.defs = columns.defs;
  return TBL_Success;
}

int Info_Open(TableHandle* handle, const char* name, int mode) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  // A handle that is already open is left as it is, and the name and mode given here are then not
  // looked at.
  if (handle->descriptor >= 0) return TBL_Success;
  int rc = Table_Name_Check(&handle->name, name);
  if (rc != TBL_Success) return rc;
  int library_mode = 0;
  if (mode == 1)
    library_mode = INFO_MODE_READ;
  else if (mode == 2 || mode == 3)
    library_mode = INFO_MODE_WRITE;
  else
    return TBL_InvalidParamValue;
  handle->info.open_mode = mode;
  handle->backup_name.clear();
  SplitName s;
  if (info_split_path(handle->name.c_str(), s.directory, s.short_part, s.name) != 0) return TBL_UnableToOpen;
  int descriptor = -1, count = 0, length = 0;
  rc = info_open(s.name, s.directory, s.short_part, library_mode, &descriptor, &count, &length);
  if (rc == vak::VK_TABLE_NOEXIST) return TBL_TableNotExist;
  if (rc != 0) return TBL_UnableToOpen;
  // Until the end of the function the descriptor belongs to this call alone, so each failure after
  // the open must go through here to close it. The handle's own descriptor stays negative and the
  // handle still counts as closed.
  auto fail = [&](int result) {
    info_close(descriptor);
    return result;
  };
  int items = 0;
  if (info_items_header(descriptor, &items) != 0) return fail(TBL_BadHeader);
  if (items < 1) return fail(TBL_BadColumnCount);
  ColumnSet columns;
  if (Table_ColSet_Alloc(&columns, items) != TBL_Success) return fail(TBL_InsufficientMemory);
  columns.table_type = TABLE_INFO;
  for (int i = 0; i < items; ++i) {
    INFO_ITEM item{};
    // The library counts items from 1, the vectors from 0.
    if (info_item_read(descriptor, i + 1, &item) != 0) return fail(TBL_BadHeader);
    rc = item_to_column(item, columns.defs[static_cast<std::size_t>(i)],
                        columns.infos[static_cast<std::size_t>(i)]);
    if (rc != TBL_Success) return fail(rc);
  }
  try {
    // The buffer must have its full record length before info_blank_record is called, as that call
    // receives the size and writes into it. The result serves as the start of new records and as
    // the row written for a record without columns.
    handle->blank_record.assign(static_cast<std::size_t>(length), ' ');
  } catch (const std::bad_alloc&) {
    return fail(TBL_InsufficientMemory);
  }
  info_blank_record(descriptor, handle->blank_record.data(), handle->blank_record.size());
  handle->info.columns = std::move(columns);
  handle->info.record_count = count;
  handle->info.record_length = length;
  handle->descriptor = descriptor;
  handle->modified = 0;
  // Reads and writes advance this number before they use it. Starting at 0 makes the first read
  // fetch record 1; starting at the count makes the first write append, so with 10 records it goes
  // to record 11.
  handle->current_record = mode == 1 ? 0 : count;
  return TBL_Success;
}

// Closes the table if it is open and gives up the handle itself, so raw pointers to it are invalid
// afterwards. An empty handle is accepted.
void Info_Close(TableHandlePtr& handle) {
  if (!handle) return;
  if (handle->descriptor >= 0) info_close(handle->descriptor);
  handle->descriptor = -1;
  handle.reset();
}

// Deletes the records one by one by number, from 1 to the known count. The position then returns
// to 0, so the next write goes to record 1.
int Info_Truncate(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  if (!writable(*handle) || handle->descriptor < 0) return TBL_NotOpenForWrite;
  for (int i = 1; i <= handle->info.record_count; ++i)
    if (info_delete_record(handle->descriptor, i) != 0) return TBL_ExternalError;
  handle->current_record = 0;
  handle->info.record_count = 0;
  handle->modified = 1;
  return TBL_Success;
}

int Info_Rollback(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  if (!writable(*handle) || handle->descriptor < 0) return TBL_NotOpenForWrite;
  int count = 0;
  if (info_rollback(handle->descriptor, &count) != 0) return TBL_ExternalError;
  // The library reports how many records remain. Both the count and the position take that number,
  // so the next write follows directly after the last remaining record.
  handle->info.record_count = count;
  handle->current_record = count;
  return TBL_Success;
}

// The record gets its own copies of the blank row and the columns, so values can be set and read
// without the handle. A null handle or lack of memory gives a null pointer.
TableRecordPtr Info_Record_Alloc(TableHandle* handle) {
  if (handle == nullptr) return nullptr;
  try {
    auto record = std::make_unique<TableRecord>();
    record->table_type = TABLE_INFO;
    record->buffer = handle->blank_record;
    record->buffer.resize(static_cast<std::size_t>(handle->info.record_length), ' ');
    record->columns = handle->info.columns;
    return record;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int Info_Record_Read(TableHandle* handle, int* number, TableRecord* record) {
  if (handle == nullptr || record == nullptr) return TBL_InvalidHandle;
  // The position moves on even when the read fails, so after TBL_RecordDeleted the caller can
  // simply call again to get the next record. The number passed back is that of the record tried.
  ++handle->current_record;
  if (number != nullptr) *number = handle->current_record;
  try {
    if (record->buffer.size() < static_cast<std::size_t>(handle->info.record_length))
      record->buffer.resize(static_cast<std::size_t>(handle->info.record_length), ' ');
    // The values are later decoded by the record's own columns, so these must match the table the
    // bytes came from.
    if (!Table_ColSet_SameDefs(record->columns, handle->info.columns)) record->columns = handle->info.columns;
  } catch (const std::bad_alloc&) {
    return TBL_InsufficientMemory;
  }
  int rc = info_get_record(handle->descriptor, handle->current_record, record->buffer.data(),
                           record->buffer.size());
  if (rc == vak::VK_NO_SUCH_ROW) return TBL_RecordDeleted;
  return rc == 0 ? TBL_Success : TBL_RecordReadError;
}

// Writes at the position after the current one, which after opening for write or a rollback means
// appending. A record whose definitions differ from the table's is refused before the position
// moves, as its bytes would be laid out differently.
int Info_Record_Write(TableHandle* handle, int* number, TableRecord* record) {
  if (handle == nullptr || record == nullptr) return TBL_InvalidHandle;
  if (!writable(*handle)) return TBL_NotOpenForWrite;
  if (handle->descriptor < 0) return TBL_TableNotOpen;
  bool no_columns = record->columns.count() == 0;
  if (!no_columns && !Table_ColSet_SameDefs(record->columns, handle->info.columns)) return TBL_SchemaMismatch;
  // A record without columns stands for an empty row, and the blank record is written in its
  // place.
  const std::vector<char>& source = no_columns ? handle->blank_record : record->buffer;
  ++handle->current_record;
  if (number != nullptr) *number = handle->current_record;
  if (info_put_record(handle->descriptor, handle->current_record, source.data(), source.size()) != 0)
    return TBL_OutOfSpace;
  // The count grows only when the write went past the known end; rewriting an earlier record
  // leaves it unchanged.
  if (handle->info.record_count < handle->current_record) handle->info.record_count = handle->current_record;
  ++handle->info.records_written;
  handle->modified = 1;
  return TBL_Success;
}

// Decoding takes two steps: the library turns the item's bytes into a number or a text according
// to the storage type, then the switch converts that to the column type. Columns count from 1. A
// mismatch of the two types, such as a text item under a numeric column, is a decode failure.
int Info_Value_Get(TableRecord& record, int column, TableValue& value) {
  if (column < 1 || column > record.columns.count() || !record.columns.has_columns()) return TBL_NoSuchColumn;
  const ColDef& def = record.columns.defs[static_cast<std::size_t>(column - 1)];
  const ColInfo& info = record.columns.infos[static_cast<std::size_t>(column - 1)];
  // Positions count from 1, so an item at position 5 with width 4 needs a buffer of at least 5 - 1
  // + 4 = 8 bytes.
  if (info.position < 1 || static_cast<std::size_t>(info.position - 1 + info.width) > record.buffer.size())
    return TBL_InvalidRecord;
  INFO_ITEM item = item_of(def, info);
  double number = 0.0;
  std::vector<char> text(kTextSize + 1);
  int rc = info_decode_item(item, record.buffer.data(), &number, text.data(), text.size());
  if (rc == -1) return TBL_InvalidColType;
  if (rc != 0) return TBL_ValueDecodeFailure;
  value.type = def.type;
  bool text_item = info.type == INFO_DATE || info.type == INFO_CHARACTER;
  switch (def.type) {
    case TBL_SMALLINT:
      if (text_item) return TBL_ValueDecodeFailure;
      // The negated form also refuses NaN, for which both comparisons are false. The range is
      // tested before truncation: 12.9 gives 12, but 32767.5 is an overflow.
      if (!(number >= -32768.0 && number <= 32767.0)) return TBL_ValueOverflow;
      value.small = static_cast<std::int16_t>(std::trunc(number));
      break;
    case TBL_INTEGER:
      if (text_item) return TBL_ValueDecodeFailure;
      if (!(number >= -2147483648.0 && number <= 2147483647.0)) return TBL_ValueOverflow;
      value.integer = static_cast<std::int32_t>(std::trunc(number));
      break;
    case TBL_FLOAT:
      if (text_item) return TBL_ValueDecodeFailure;
      value.flt = static_cast<float>(number);
      break;
    case TBL_DOUBLE:
      if (text_item) return TBL_ValueDecodeFailure;
      value.dbl = number;
      break;
    case TBL_STRING: {
      if (info.type != INFO_CHARACTER) return TBL_ValueDecodeFailure;
      // As many characters as the column holds.
      std::size_t n = std::strlen(text.data());
      // A width of 0 or less sets no limit, and the whole decoded text is taken.
      std::size_t width = def.width > 0 ? static_cast<std::size_t>(def.width) : n;
      value.text.assign(text.data(), n < width ? n : width);
      break;
    }
    case TBL_DATE: {
      if (info.type != INFO_DATE) return TBL_ValueDecodeFailure;
      if (!(number >= 0.0 && number <= 99999999.0)) return TBL_ValueDecodeFailure;
      value.date = std::tm{};
      // The date arrives as one number, year, month, day: 20240315 gives day 15, month 3 - 1 = 2
      // and year 2024 - 1900 = 124, as std::tm counts them. Zero is a blank date and leaves the tm
      // all zero.
      auto n = static_cast<long long>(std::trunc(number));
      if (n != 0) {
        value.date.tm_mday = static_cast<int>(n % 100);
        value.date.tm_mon = static_cast<int>((n / 100) % 100) - 1;
        value.date.tm_year = static_cast<int>((n / 10000) % 10000) - 1900;
      }
      break;
    }
    default:
      return TBL_UnsupportedType;
  }
  return TBL_Success;
}

// The value must have exactly the column's type; how it is stored is then decided by the item
// type. The bytes go straight into the record's buffer, and the table changes when
// Info_Record_Write is called.
int Info_Value_Set(TableRecord& record, int column, const TableValue& value) {
  if (column < 1 || column > record.columns.count() || !record.columns.has_columns()) return TBL_NoSuchColumn;
  const ColDef& def = record.columns.defs[static_cast<std::size_t>(column - 1)];
  const ColInfo& info = record.columns.infos[static_cast<std::size_t>(column - 1)];
  if (value.type != def.type) return TBL_TypeMismatch;
  if (info.position < 1 || static_cast<std::size_t>(info.position - 1 + info.width) > record.buffer.size())
    return TBL_InvalidRecord;
  // NULL is stored as the zero value of its type (a date as a blank item).
  TableValue zero;
  zero.type = value.type;
  const TableValue& v = value.null_ind == 1 ? zero : value;
  INFO_ITEM item = item_of(def, info);
  switch (info.type) {
    case INFO_DATE: {
      // The inverse of the split in Info_Value_Get: tm_year 124, tm_mon 2 and tm_mday 15 give
      // (2024 * 100 + 2 + 1) * 100 + 15 = 20240315. The sum is done in double, so an extreme year
      // cannot overflow an int.
      if (v.type != TBL_DATE) return TBL_TypeMismatch;
      // A NULL date is a blank item (0), never the zero tm's 19000100.
      double number =
          value.null_ind == 1
              ? 0.0
              : ((static_cast<double>(v.date.tm_year) + 1900.0) * 100.0 + v.date.tm_mon + 1) * 100.0 +
                    v.date.tm_mday;
      if (info_encode_item(item, record.buffer.data(), number, nullptr) != 0) return TBL_ValueOverflow;
      break;
    }
    case INFO_CHARACTER:
      if (v.type == TBL_LOGICAL) {
        info_encode_item(item, record.buffer.data(), 0.0,
                         v.logical == 0 ? "F" : (v.logical == 1 ? "T" : "?"));
      } else if (info_encode_item(item, record.buffer.data(), 0.0, v.text.c_str()) != 0) {
        // A text longer than its item is refused, never cut; blanks past the
        // item are no loss, as the item is filled with blanks (a fixed-width
        // column brings its values padded to its width).
        const std::size_t width = static_cast<std::size_t>(item.storage_width);
        // The search starts at the first character past the item: with a width of 3, "abc"
        // followed by two blanks passes, while "abcd" is an overflow.
        if (v.text.find_first_not_of(' ', width) != std::string::npos) return TBL_ValueOverflow;
      }
      break;
    case INFO_INTEGER:
    case INFO_NUMBER:
    case INFO_BINARY:
    case INFO_FLOAT: {
      int ok = 0;
      double number = Table_Value_AsDouble(v, &ok);
      if (ok == 0) return TBL_ValueEncodeFailure;
      // A number the item cannot hold is refused, never clamped or starred.
      if (info_encode_item(item, record.buffer.data(), number, nullptr) != 0) return TBL_ValueOverflow;
      break;
    }
    default:
      return TBL_InvalidColType;
  }
  return TBL_Success;
}

// Prints a heading with the count and then a line for each named column, the position being the
// item's start in the record. An empty set is a success with the heading alone.
int Info_ColInfo_List(const ColumnSet& columns) {
  Table_Message_Printf("INFO Attribute Columns: %d ", columns.count());
  if (columns.count() < 1) return TBL_Success;
  if (!columns.has_columns()) return TBL_InvalidPointer;
  Table_Message_Print(nullptr, "Column   Name           Width Output Type N.Dec");
  Table_Message_Print(nullptr, "------ ---------------- ----- ------ ---- -----");
  int result = TBL_Success;
  for (int i = 0; i < columns.count(); ++i) {
    const ColDef& d = columns.defs[static_cast<std::size_t>(i)];
    const ColInfo& info = columns.infos[static_cast<std::size_t>(i)];
    if (d.name[0] == '\0') {
      result = TBL_InvalidPointer;
      continue;
    }
    char decimals[16];
    // Decimals of 0 and -1 both appear as a dash.
    if (info.decimals > 0)
      std::snprintf(decimals, sizeof decimals, "%3d", info.decimals);
    else
      std::snprintf(decimals, sizeof decimals, "  -");
    Table_Message_Printf("%5d  %-16.16s %5d %5d    %c  %5s ", info.position, d.name, info.width, info.extra,
                         item_letter(info.type), decimals);
    result = TBL_Success;
  }
  return result;
}

// Describes the item a definition would get: name in 16 columns, type letter, storage width,
// output width, decimals. A string of width 20 therefore shows 20, 20 and -1. If the derivation
// fails, the text is left untouched.
int Info_ColDef_Encode(const ColDef& def, std::string* text) {
  if (text == nullptr) return TBL_InvalidPointer;
  ColInfo info;
  int rc = Info_ColInfo_Derive(&info, def);
  if (rc != TBL_Success) return rc;
  char line[80];
  std::snprintf(line, sizeof line, "%-16.16s %c %3d %3d %d ", def.name, item_letter(info.type), info.width,
                info.extra, info.decimals);
  *text = line;
  return TBL_Success;
}

namespace {

// The INFO item of one server column.
int info_column(const ColDef& from, ColDef& to, ColInfo& info) {
  // Maps like Info_ColInfo_Derive but also builds the target definition, with the name cut to the
  // item limit. It does not check number widths against decimals; Info_Create does not derive
  // again for infos that already have a type.
  to = ColDef{};
  std::snprintf(to.name, sizeof to.name, "%s", Table_Name_Cut(from.name, INFO_ITEM_NAME_SIZE).c_str());
  to.type = from.type;
  to.nullable = 1;
  info = ColInfo{0, 0, 0, -1, 0};
  switch (from.type) {
    case TBL_SMALLINT:
    case TBL_INTEGER:
      to.width = from.width;
      info = ColInfo{0, from.type == TBL_SMALLINT ? 2 : 4, INFO_BINARY, -1, from.width};
      break;
    case TBL_FLOAT:
    case TBL_DOUBLE:
      to.width = from.width;
      to.decimals = from.decimals;
      info = ColInfo{0, from.type == TBL_FLOAT ? 4 : 8, INFO_FLOAT, from.decimals, from.width};
      break;
    case TBL_STRING:
      // At most the widest item: longer texts are refused value by value.
      to.width = std::min(from.width, INFO_MAX_STRING_WIDTH);
      info = ColInfo{0, to.width, INFO_CHARACTER, -1, to.width};
      break;
    case TBL_DATE:
      // The 8 is the stored digits, the 10 in the info the output width.
      to.width = 8;
      info = ColInfo{0, 8, INFO_DATE, -1, 10};
      break;
    case TBL_LOGICAL:
      to.width = 1;
      info = ColInfo{0, 1, INFO_CHARACTER, -1, 1};
      break;
    default:
      to.type = 0;
      return TBL_UnsupportedType;
  }
  return TBL_Success;
}

// The items' start positions, as the listing shows them.
void set_positions(ColumnSet& set) { Table_ColInfo_SetPositions(set.count(), &set.infos); }

}  // namespace

int Info_ColDefs_From(ColumnSet& target, const ColumnSet& source, int* index) {
  // The shared routine gets the INFO rules as two callbacks: info_column for the mapping of a
  // column and set_positions for the layout.
  return Table_ColSet_Derive(target, source, TABLE_INFO, index, info_column, set_positions);
}

namespace {

// These lower-case functions give the Info_ functions the signatures that the table below needs.
// Some share a name with a library call, such as info_open and info_close; the argument types
// select the right one, so changing a parameter list here can change which function a call
// reaches.
int info_create(TableHandle& handle, const char* name, ColumnSet& columns, const char* /*keyword*/) {
  return Info_Create(&handle, name, columns);
}
int info_open(TableHandle& handle, const char* name, int mode) { return Info_Open(&handle, name, mode); }
int info_close(TableHandlePtr& handle) {
  Info_Close(handle);
  return TBL_Success;
}
int info_truncate(TableHandle& handle) { return Info_Truncate(&handle); }
int info_rollback(TableHandle& handle) { return Info_Rollback(&handle); }
// The count and names are not used: an INFO record carries all columns of the table.
TableRecordPtr info_record_alloc(TableHandle& handle, int /*count*/,
                                 const std::vector<std::string>& /*names*/) {
  return Info_Record_Alloc(&handle);
}
int info_record_read(TableHandle& handle, int* number, TableRecord& record) {
  return Info_Record_Read(&handle, number, &record);
}
int info_record_write(TableHandle& handle, int* number, TableRecord& record) {
  return Info_Record_Write(&handle, number, &record);
}
int info_coldef_encode(const ColDef& def, std::string& text) { return Info_ColDef_Encode(def, &text); }

}  // namespace

// Entry points through which generic code reaches this adapter. A null entry is an operation INFO
// does not provide, so it must be tested before a call. Designated initializers have to follow the
// order in which TableKindOps declares its members.
const TableKindOps INFO_TABLE_OPS = {
    .bind = nullptr,
    .create = info_create,
    .open = info_open,
    .close = info_close,
    .truncate = info_truncate,
    .rollback = info_rollback,
    .drop = nullptr,  // a run never removes an INFO table
    .dbms_set = nullptr,
    .record_alloc = info_record_alloc,
    .read_start = nullptr,
    .write_start = nullptr,
    .write_stop = nullptr,
    .record_read = info_record_read,
    .record_write = info_record_write,
    .value_get = Info_Value_Get,
    .value_set = Info_Value_Set,
    .colinfo_list = Info_ColInfo_List,
    .coldef_encode = info_coldef_encode,
    .colset_convert = Info_ColDefs_From,
    .error_report = nullptr,
    .record_free_blobs = nullptr,
};
