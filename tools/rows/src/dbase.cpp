// The dBASE adapter. A table opened for writing gets a backup copy beside
// it, so that a rollback can restore the file as it was at open; the copy is
// removed at close unless the table is missing or not restored, when it is
// the only copy of the data left.
#include "rows/dbase.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/records.h"
#include "tabio/dbf.h"
#include "tabio/dbf_codepage.h"
#include "tabio/util.h"

namespace {

// The code-page file beside a table this run creates ("name.cpg" for
// "name.dbf"): it tells outside readers that the texts are UTF-8, as the
// database gives them.
bool write_code_page(const std::string& table) {
  std::FILE* f = std::fopen(dbf_code_page_file(table).c_str(), "w");
  if (f == nullptr) return false;
  const bool written = std::fputs("UTF-8\n", f) >= 0;
  return std::fclose(f) == 0 && written;
}

// The counter of backup names; it lives for the whole run.
int backup_counter = 0;

bool numeric(int type) { return type >= TBL_SMALLINT && type <= TBL_DOUBLE; }

// The native value of one field between record and TableValue.
struct NativeValue {
  int letter = 0;
  std::int16_t null_ind = 2;  // 1 empty, 2 present
  std::string text;
  double number = 0.0;
  int year = 0, month = 0, day = 0;
  std::int32_t logical = 0;
};

// Sets the field offsets: each field starts where the previous one ends.
void set_offsets(ColumnSet& set) {
  int offset = 0;
  for (ColInfo& info : set.infos) {
    info.position = offset;
    offset += info.width;
  }
}

int record_length_of(const ColumnSet& set) {
  int length = 0;
  for (const ColDef& d : set.defs) length += d.width;
  return length;
}

// Writes a native value into its field of width w.
void encode_field(char* field, const ColDef& def, const ColInfo& info, const NativeValue& v) {
  int w = info.width;
  switch (info.type) {
    case 'C': {
      // A value set brings the text in the file's code page.
      const std::string text = v.null_ind == 1 ? std::string() : v.text;
      std::size_t n = text.size() < static_cast<std::size_t>(w) ? text.size() : static_cast<std::size_t>(w);
      std::memset(field, ' ', static_cast<std::size_t>(w));
      std::memcpy(field, text.data(), n);
      return;
    }
    case 'M':
    case 'G':
    case 'B': {
      std::memset(field, ' ', static_cast<std::size_t>(w));
      std::memcpy(field, "NoData", w < 6 ? static_cast<std::size_t>(w) : 6);
      return;
    }
    case 'D': {
      if (v.null_ind == 1 || v.day == 0) {
        std::memset(field, ' ', 8);
        return;
      }
      char text[16];
      std::snprintf(text, sizeof text, "%04d%02d%02d", v.year, v.month, v.day);
      std::memcpy(field, text, 8);
      return;
    }
    case 'L': {
      int value = v.null_ind == 1 ? 2 : v.logical;
      if (value == 0) field[0] = 'F';
      if (value == 1) field[0] = 'T';
      if (value == 2) field[0] = '?';
      return;
    }
    case 'N':
    case 'F': {
      if (v.null_ind == 1) {
        std::memset(field, ' ', static_cast<std::size_t>(w));
        return;
      }
      // A value set brings its checked text; the blank record its zero.
      std::string text = !v.text.empty() ? v.text : Dbase_Number_Text(v.number, def.width, def.decimals);
      std::memset(field, ' ', static_cast<std::size_t>(w));
      std::memcpy(field, text.data(),
                  text.size() < static_cast<std::size_t>(w) ? text.size() : static_cast<std::size_t>(w));
      return;
    }
    default:
      return;
  }
}

// The blank record: every field encoded from an empty native value.
std::vector<char> blank_record(const ColumnSet& set, int length) {
  std::vector<char> record(static_cast<std::size_t>(length), ' ');
  for (int i = 0; i < set.count(); ++i) {
    const ColInfo& info = set.infos[static_cast<std::size_t>(i)];
    NativeValue v;
    v.letter = info.type;
    if (info.type == 'L') v.logical = 2;
    encode_field(record.data() + info.position, set.defs[static_cast<std::size_t>(i)], info, v);
  }
  return record;
}

// A field descriptor of an existing file into a ColDef and ColInfo.
int field_to_column(const std::array<std::uint8_t, DBF_FIELD_DESCRIPTOR_SIZE>& field, ColDef& def,
                    ColInfo& info) {
  def = ColDef{};
  info = ColInfo{};
  util_fixed_to_c(def.name, DBASE_FIELD_NAME_LENGTH + 1, reinterpret_cast<const char*>(field.data()),
                  DBASE_FIELD_NAME_LENGTH);
  def.nullable = 1;
  def.width = field[DBF_FIELD_WIDTH];
  def.decimals = field[DBF_FIELD_DECIMALS];
  info.type = field[DBF_FIELD_TYPE];
  info.width = def.width;
  info.decimals = def.decimals;
  info.extra = def.width;
  switch (info.type) {
    case 'C':
    case 'M':
    case 'G':
    case 'B':
      def.type = TBL_STRING;
      break;
    case 'D':
      def.type = TBL_DATE;
      break;
    case 'L':
      def.type = TBL_LOGICAL;
      break;
    case 'N':
    case 'F':
      if (def.decimals == 0)
        def.type = def.width < 5 ? TBL_SMALLINT : (def.width < 11 ? TBL_INTEGER : TBL_DOUBLE);
      else
        def.type = def.width < 7 ? TBL_FLOAT : TBL_DOUBLE;
      break;
    default:
      return TBL_InvalidColType;
  }
  return TBL_Success;
}

// Whether a field name keeps the strict rule: a letter, then letters, digits
// and underscores.
bool strict_name(const char* name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(name[0])) return false;
  for (const char* p = name + 1; *p != '\0'; ++p)
    if (!letter(*p) && !(*p >= '0' && *p <= '9') && *p != '_') return false;
  return true;
}

bool column_ok(const ColDef& def, const ColInfo& info) {
  std::size_t length = std::strlen(def.name);
  if (length == 0 || length > DBASE_FIELD_NAME_LENGTH) return false;
  if (util_multibyte_check() < 1 && !strict_name(def.name)) return false;
  switch (info.type) {
    case 'C':
      return def.width >= 1 && def.width <= DBASE_MAX_STRING_WIDTH;
    case 'D':
      return def.width == 8;
    case 'L':
      return def.width == 1;
    case 'N':
      return def.width >= 1 && def.width <= DBASE_MAX_NUMERIC_WIDTH && def.decimals >= 0 &&
             def.decimals <= def.width - 1;
    case 'F':
      // The field of a floating column.
      return def.width >= 1 && def.width <= DBASE_FLOAT_FIELD_WIDTH && def.decimals >= 0 &&
             def.decimals <= def.width - 1;
    default:
      return false;
  }
}

// Makes the backup copy of an open table. A name is free when no directory
// entry of that name exists; the copy is created exclusively.
int make_backup(TableHandle& h) {
  if (!h.backup_name.empty() && dbf_exists(h.backup_name.c_str()) == 0) return TBL_TableAlreadyExists;
  h.backup_name.clear();
  char directory[TABLE_NAME_SIZE];
  if (util_dir_of(h.name.c_str(), directory, sizeof directory) != 0) return TBL_UnableToCreate;
  unsigned pid = static_cast<unsigned>(::getpid()) & 0xffffU;
  std::string chosen;
  for (int tries = 0; tries < 4096 && chosen.empty(); ++tries) {
    char file[32];
    std::snprintf(file, sizeof file, "x%03x%04x.dbf", static_cast<unsigned>(backup_counter), pid);
    backup_counter = (backup_counter + 1) % 4096;
    char path[TABLE_NAME_SIZE + 32];
    if (util_path_join(directory, file, path, sizeof path) != 0) return TBL_UnableToCreate;
    if (dbf_exists(path) != 0) chosen = path;
  }
  if (chosen.empty()) return TBL_UnableToCreate;  // every name is taken
  if (dbf_copy(h.name.c_str(), chosen.c_str()) != 0) return TBL_UnableToCreate;
  h.backup_name = chosen;
  return TBL_Success;
}

void close_file(TableHandle& h) {
  if (h.descriptor >= 0) dbf_close(h.descriptor);
  h.descriptor = -1;
}

// Reads the 8 characters of a date field: a day of the calendar as
// "yyyymmdd", or blanks for no date (year 0); anything else (a sign, a
// blank inside, a month 13, February 30, year 0) is no date.
int decode_date(const char* field, NativeValue& v) {
  if (std::string_view(field, 8).find_first_not_of(' ') == std::string_view::npos) {
    v.year = v.month = v.day = 0;
    return TBL_Success;
  }
  if (!util_calendar_date(field, &v.year, &v.month, &v.day)) return TBL_ValueDecodeFailure;
  return TBL_Success;
}

int decode_number(const char* field, int w, NativeValue& v) {
  if (w > DBASE_MAX_READ_NUMERIC_WIDTH) return TBL_BadColumnDef;
  std::string text(field, static_cast<std::size_t>(w));
  if (w <= 32 && text.find_first_not_of('*') == std::string::npos) {
    v.number = 0.0;
    return TBL_ValueOverflow;
  }
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  double number = std::strtod(start, &end);
  if (end == start) {
    if (w <= 32 && text.find_first_not_of(' ') == std::string::npos) {
      v.number = 0.0;
      v.null_ind = 1;
      return TBL_ValueIsNull;
    }
    return TBL_ValueDecodeFailure;
  }
  if (errno == ERANGE && std::fabs(number) > 1.0) return TBL_ValueDecodeFailure;
  while (*end == ' ') ++end;
  if (*end != '\0') return TBL_ValueDecodeFailure;  // more than a number in the field
  v.number = number;
  return TBL_Success;
}

}  // namespace

int Dbase_Backup_Counter() { return backup_counter; }

std::string Dbase_Number_Text(double number, int w, int d) {
  if (w < 1) return std::string();
  if (d < 0) d = 0;
  std::string stars(static_cast<std::size_t>(w), '*');
  if (!std::isfinite(number)) return stars;
  char text[512];
  int n = std::snprintf(text, sizeof text, "%*.*f", w, d, number);
  if (n < 0 || n >= static_cast<int>(sizeof text)) return stars;
  if (n <= w) return text;
  // Cut when only decimals are lost.
  std::size_t integer = std::strcspn(text, ".,");
  if (integer <= static_cast<std::size_t>(w)) return std::string(text, static_cast<std::size_t>(w));
  // The exponent form.
  double magnitude = std::fabs(number);
  int e = magnitude == 0.0 ? 0 : static_cast<int>(std::floor(std::log10(magnitude)));
  int e_magnitude = e < 0 ? -e : e;
  int k = e_magnitude < 10 ? 1 : static_cast<int>(std::floor(std::log10(e_magnitude))) + 1;
  int p = w - 4 - (number < 0 ? 1 : 0) - k;
  for (; p >= 1; --p) {
    n = std::snprintf(text, sizeof text, "%*.*E", w, p, number);
    if (n < 0 || n >= static_cast<int>(sizeof text)) return stars;
    if (n <= w) return std::string(text, static_cast<std::size_t>(n));
  }
  return stars;
}

namespace {

bool reads_back(const char* text, double number) {
  char* end = nullptr;
  return std::strtod(text, &end) == number && end != text;
}

}  // namespace

int Dbase_Number_Encode(double number, int letter, int w, int d, std::string* text) {
  if (text == nullptr) return TBL_InvalidPointer;
  text->clear();
  if (w < 1 || !std::isfinite(number)) return TBL_ValueOverflow;
  if (d < 0) d = 0;
  char buffer[512];
  int n = std::snprintf(buffer, sizeof buffer, "%*.*f", w, d, number);
  const bool fixed = n > 0 && n < static_cast<int>(sizeof buffer);
  if (letter != 'F') {
    // The number at the field's decimals, whole, or not at all; a non-zero
    // number that would read back as 0 is not held either.
    if (!fixed || n > w) return TBL_ValueOverflow;
    if (number != 0 && std::strpbrk(buffer, "123456789") == nullptr) return TBL_ValueOverflow;
    *text = buffer;
    return TBL_Success;
  }
  // A floating field keeps the double: the first text that reads back as
  // the same number.
  if (fixed && n <= w && reads_back(buffer, number)) {
    *text = buffer;
    return TBL_Success;
  }
  if (fixed && n > w && std::strcspn(buffer, ".,") <= static_cast<std::size_t>(w)) {
    std::string cut(buffer, static_cast<std::size_t>(w));
    if (reads_back(cut.c_str(), number)) {
      *text = std::move(cut);
      return TBL_Success;
    }
  }
  // The exponent form with the most digits that fit (17 significant digits
  // hold every double).
  for (int p = 16; p >= 0; --p) {
    n = std::snprintf(buffer, sizeof buffer, "%*.*E", w, p, number);
    if (n < 0 || n >= static_cast<int>(sizeof buffer)) return TBL_ValueOverflow;
    if (n > w) continue;
    if (!reads_back(buffer, number)) return TBL_ValueOverflow;
    *text = buffer;
    return TBL_Success;
  }
  return TBL_ValueOverflow;
}

int Dbase_ColInfo_Derive(ColInfo* info, ColDef* def) {
  if (info == nullptr || def == nullptr) return TBL_InvalidPointer;
  *info = ColInfo{};
  switch (def->type) {
    case TBL_SMALLINT:
    case TBL_INTEGER:
    case TBL_FLOAT:
    case TBL_DOUBLE:
      if (def->width > DBASE_MAX_NUMERIC_WIDTH) return TBL_BadColumnWidth;
      if (def->decimals > def->width - 1) return TBL_BadColumnDef;
      info->type = 'N';
      info->width = def->width;
      info->decimals = def->decimals;
      break;
    case TBL_STRING:
      if (def->width < 1 || def->width > DBASE_MAX_STRING_WIDTH) return TBL_BadColumnWidth;
      info->type = 'C';
      info->width = def->width;
      break;
    case TBL_DATE:
      def->width = 8;
      info->type = 'D';
      info->width = 8;
      break;
    case TBL_LOGICAL:
      def->width = 1;
      info->type = 'L';
      info->width = 1;
      break;
    case TBL_BLOB:
    case TBL_DECIMAL:
    case TBL_NUMERIC:
      return TBL_UnsupportedType;
    default:
      return TBL_InvalidColType;
  }
  info->extra = info->width;
  return TBL_Success;
}

bool Dbase_Exists(TableHandle* handle, const char* name, int* code) {
  int dummy = 0;
  if (code == nullptr) code = &dummy;
  if (handle == nullptr) {
    *code = TBL_InvalidHandle;
    return false;
  }
  handle->error_status = 0;
  char normal[TABLE_NAME_SIZE];
  const char* checked = nullptr;
  if (name != nullptr && name[0] != '\0') {
    // File names keep their case: the file system tells them apart.
    if (util_name_normalize(name, normal, sizeof normal, UTIL_NAME_DBASE_TABLE) != 0) {
      *code = TBL_InvalidParamValue;
      return false;
    }
    checked = normal;
  }
  *code = Table_Name_Check(&handle->name, checked);
  if (*code != TBL_Success) return false;
  if (dbf_exists(handle->name.c_str()) == 0) return true;
  *code = TBL_TableNotExist;
  return false;
}

namespace {

// The code page a re-created table keeps: the language byte and the codec
// of the file it replaces (which keeps its code-page file).
struct KeptCodePage {
  std::uint8_t language = 0;
  std::shared_ptr<DbfTextCodec> codec;
};

// Creates the table; a new one writes UTF-8 and says so in its code-page
// file, one made again in place of an emptied file (`kept`) keeps that
// file's code page.
int create_table(TableHandle* handle, const char* name, const ColumnSet& requested,
                 const KeptCodePage* kept) {
  if (handle == nullptr) return TBL_InvalidHandle;
  if (handle->info.open_mode == 1) return TBL_NotOpenForWrite;
  handle->info.open_mode = 2;
  int code = 0;
  if (Dbase_Exists(handle, name, &code)) return TBL_TableAlreadyExists;
  if (code != TBL_TableNotExist) return code;
  ColumnSet columns;
  try {
    columns = requested;  // the caller's set may be the handle's own
  } catch (const std::bad_alloc&) {
    return TBL_InsufficientMemory;
  }
  columns.table_type = TABLE_DBASE;
  if (columns.infos.size() != columns.defs.size()) columns.infos.assign(columns.defs.size(), ColInfo{});
  if (!columns.infos.empty() && columns.infos[0].type == 0)
    for (int i = 0; i < columns.count(); ++i) {
      int rc = Dbase_ColInfo_Derive(&columns.infos[static_cast<std::size_t>(i)],
                                    &columns.defs[static_cast<std::size_t>(i)]);
      if (rc != TBL_Success) return rc;
    }
  if (columns.count() < 1 || columns.count() > TABLE_MAX_COLUMNS) return TBL_BadColumnCount;
  for (int i = 0; i < columns.count(); ++i)
    if (!column_ok(columns.defs[static_cast<std::size_t>(i)], columns.infos[static_cast<std::size_t>(i)]))
      return TBL_BadColumnDef;
  int length = record_length_of(columns);
  if (length >= DBASE_MAX_RECORD_LENGTH) return TBL_BadColumnCount;

  DbfTextCodec* codec = kept != nullptr ? kept->codec.get() : nullptr;
  // The field names in the file's code page (a kept one's names came from
  // its fields).
  std::vector<std::string> names;
  for (const ColDef& def : columns.defs) {
    char fname[DBASE_FIELD_NAME_LENGTH + 1] = {};
    std::snprintf(fname, sizeof fname, "%.*s", DBASE_FIELD_NAME_LENGTH, def.name);
    util_name_case(fname);
    std::string in_file = fname;
    if (codec != nullptr && !codec->to_file(fname, &in_file, nullptr)) return TBL_BadColumnDef;
    if (in_file.size() > DBASE_FIELD_NAME_LENGTH) return TBL_BadColumnDef;
    names.push_back(std::move(in_file));
  }

  int descriptor = -1;
  int rc = dbf_create(&descriptor, handle->name.c_str());
  if (rc == vak::VK_OUT_OF_CLMEM) return TBL_OutOfChannels;
  if (rc != 0) return TBL_UnableToCreate;
  auto discard = [&](int result) {
    dbf_close(descriptor);
    dbf_delete(handle->name.c_str());
    if (kept == nullptr) ::unlink(dbf_code_page_file(handle->name).c_str());
    return result;
  };
  if (kept == nullptr && !write_code_page(handle->name)) return discard(TBL_UnableToCreate);
  if (dbf_write_header(descriptor, 0, length, columns.count(), kept != nullptr ? kept->language : 0) != 0)
    return discard(TBL_OutOfSpace);
  for (int i = 0; i < columns.count(); ++i) {
    const ColDef& def = columns.defs[static_cast<std::size_t>(i)];
    const ColInfo& info = columns.infos[static_cast<std::size_t>(i)];
    std::array<std::uint8_t, DBF_FIELD_DESCRIPTOR_SIZE> field{};
    const std::string& fname = names[static_cast<std::size_t>(i)];
    std::memcpy(field.data() + DBF_FIELD_NAME, fname.data(), fname.size());
    field[DBF_FIELD_TYPE] = static_cast<std::uint8_t>(info.type);
    field[DBF_FIELD_WIDTH] = static_cast<std::uint8_t>(def.width);
    field[DBF_FIELD_DECIMALS] = static_cast<std::uint8_t>(def.decimals);
    if (dbf_write_field(descriptor, field, i + 1) != 0) return discard(TBL_OutOfSpace);
  }
  set_offsets(columns);
  try {
    handle->blank_record = blank_record(columns, length);
    handle->info.columns = std::move(columns);
  } catch (const std::bad_alloc&) {
    Table_ColSet_Free(&handle->info.columns);
    return discard(TBL_InsufficientMemory);
  }
  handle->text_codec = kept != nullptr ? kept->codec : nullptr;
  handle->descriptor = descriptor;
  handle->current_record = 0;
  handle->modified = 1;
  handle->info.record_length = length;
  handle->info.record_count = 0;
  return TBL_Success;
}

// The code page of the open file: its codec (null when the file names
// none). TBL_Success, TBL_UnableToOpen (a code-page file that cannot be
// read) or TBL_InsufficientMemory.
int open_code_page(TableHandle& h, int descriptor) {
  const int language = dbf_info(descriptor, DBF_INFO_LANGUAGE);
  DbfCodePageOrigin found;
  if (language < 0 || !dbf_file_code_page(h.name, static_cast<std::uint8_t>(language), &found))
    return TBL_UnableToOpen;
  h.text_codec.reset();
  if (!found.named) return TBL_Success;
  h.text_codec = DbfTextCodec::open(found.name, found.origin);
  return h.text_codec ? TBL_Success : TBL_InsufficientMemory;
}

}  // namespace

int Dbase_Create(TableHandle* handle, const char* name, const ColumnSet& requested) {
  return create_table(handle, name, requested, nullptr);
}

int Dbase_Open(TableHandle* handle, const char* name, int mode) {
  if (handle == nullptr) return TBL_InvalidHandle;
  if (handle->descriptor >= 0) return TBL_Success;
  if (mode != 1 && mode != 2 && mode != 3) return TBL_InvalidParamValue;
  if (mode == 3) mode = 2;
  handle->info.open_mode = mode;
  handle->backup_name.clear();
  int code = 0;
  if (!Dbase_Exists(handle, name, &code)) return code == TBL_Success ? TBL_TableNotExist : code;
  if (mode == 2) {
    int rc = make_backup(*handle);
    if (rc != TBL_Success) return rc;
  }
  int descriptor = -1;
  int rc = dbf_open(&descriptor, handle->name.c_str(), mode);
  if (rc == vak::VK_FILE_IO_ERROR) return TBL_BadHeader;
  if (rc == vak::VK_OUT_OF_CLMEM) return TBL_OutOfChannels;
  if (rc != 0) return TBL_UnableToOpen;
  rc = open_code_page(*handle, descriptor);
  if (rc != TBL_Success) {
    dbf_close(descriptor);
    return rc;
  }
  int fields = dbf_info(descriptor, DBF_INFO_FIELD_COUNT);
  int records = dbf_info(descriptor, DBF_INFO_RECORD_COUNT);
  ColumnSet columns;
  columns.table_type = TABLE_DBASE;
  if (Table_ColSet_Alloc(&columns, fields) != TBL_Success) {
    dbf_close(descriptor);
    return TBL_InsufficientMemory;
  }
  for (int i = 0; i < fields; ++i) {
    std::array<std::uint8_t, DBF_FIELD_DESCRIPTOR_SIZE> field{};
    if (dbf_read_field(descriptor, field, i + 1) != 0) {
      dbf_close(descriptor);
      return TBL_BadHeader;
    }
    ColDef& def = columns.defs[static_cast<std::size_t>(i)];
    rc = field_to_column(field, def, columns.infos[static_cast<std::size_t>(i)]);
    if (rc != TBL_Success) {
      dbf_close(descriptor);  // a field type this adapter cannot read
      return rc;
    }
    // A name in the file's code page is matched by its characters; one that
    // is no text of it keeps its bytes.
    std::string decoded;
    if (handle->text_codec && handle->text_codec->from_file(def.name, &decoded, nullptr) &&
        decoded.size() < sizeof def.name)
      std::snprintf(def.name, sizeof def.name, "%s", decoded.c_str());
  }
  set_offsets(columns);
  int length = record_length_of(columns);
  try {
    handle->blank_record = blank_record(columns, length);
    handle->info.columns = std::move(columns);
  } catch (const std::bad_alloc&) {
    dbf_close(descriptor);
    return TBL_InsufficientMemory;
  }
  handle->info.record_count = records;
  handle->info.record_length = length;
  handle->descriptor = descriptor;
  handle->modified = 0;
  handle->current_record = mode == 1 ? 0 : records;
  return TBL_Success;
}

void Dbase_Close(TableHandlePtr& handle) {
  if (!handle) return;
  close_file(*handle);
  if (!handle->backup_name.empty() && dbf_exists(handle->backup_name.c_str()) == 0) {
    if (handle->backup_needed != 0) {
      // The table is missing or was not restored: its data lives only in
      // the backup copy now.
      Table_Message_Printf("dBASE table \"%s\" is not complete; its former content is kept in \"%s\".",
                           handle->name.c_str(), handle->backup_name.c_str());
    } else if (dbf_delete(handle->backup_name.c_str()) != 0) {
      return;  // the handle stays, so that the copy is not forgotten
    }
  }
  handle.reset();
}

int Dbase_Truncate(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  if (handle->info.open_mode != 2) return TBL_NotOpenForWrite;
  int rc = make_backup(*handle);
  if (rc != TBL_Success && rc != TBL_TableAlreadyExists) return rc;
  // The table made again keeps the file's code page.
  KeptCodePage kept;
  kept.language = static_cast<std::uint8_t>(std::max(dbf_info(handle->descriptor, DBF_INFO_LANGUAGE), 0));
  kept.codec = handle->text_codec;
  // From here on the table differs from its backup copy, so a rollback must
  // restore it, and the copy stays until the table exists again.
  handle->modified = 1;
  close_file(*handle);
  handle->blank_record.clear();
  if (dbf_delete(handle->name.c_str()) != 0) return TBL_TableNotDeleted;
  handle->backup_needed = 1;
  ColumnSet columns = handle->info.columns;
  Table_ColSet_Free(&handle->info.columns);
  rc = create_table(handle, nullptr, columns, kept.codec ? &kept : nullptr);
  if (rc != TBL_Success) {
    handle->info.columns = std::move(columns);  // kept for a rollback and the listing
    return rc;
  }
  handle->backup_needed = 0;
  handle->info.records_written = 0;
  return TBL_Success;
}

int Dbase_Rollback(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  if (handle->modified == 0) return TBL_Success;
  if (handle->backup_name.empty() || dbf_exists(handle->backup_name.c_str()) != 0) return TBL_TableNotExist;
  close_file(*handle);
  Table_ColSet_Free(&handle->info.columns);
  handle->blank_record.clear();
  handle->backup_needed = 1;
  if (dbf_exists(handle->name.c_str()) == 0 && dbf_delete(handle->name.c_str()) != 0)
    return TBL_TableNotDeleted;
  if (dbf_copy(handle->backup_name.c_str(), handle->name.c_str()) != 0) return TBL_UnableToCreate;
  handle->backup_needed = 0;
  std::string used = handle->backup_name;
  int rc = Dbase_Open(handle, nullptr, handle->info.open_mode);
  if (rc != TBL_Success && rc != TBL_TableAlreadyExists) return rc;
  // The open made a fresh copy; the one used for the restore is not needed.
  if (!handle->backup_name.empty() && handle->backup_name != used) dbf_delete(used.c_str());
  if (handle->backup_name.empty()) handle->backup_name = used;
  handle->info.records_written = 0;
  return TBL_Success;
}

int Dbase_Drop(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  close_file(*handle);
  handle->blank_record.clear();
  if (dbf_exists(handle->name.c_str()) == 0 && dbf_delete(handle->name.c_str()) != 0)
    return TBL_TableNotDeleted;
  ::unlink(dbf_code_page_file(handle->name).c_str());
  handle->modified = 0;
  return TBL_Success;
}

TableRecordPtr Dbase_Record_Alloc(TableHandle* handle) {
  if (handle == nullptr) return nullptr;
  try {
    auto record = std::make_unique<TableRecord>();
    record->table_type = TABLE_DBASE;
    record->columns = handle->info.columns;
    record->buffer.assign(static_cast<std::size_t>(handle->info.record_length) + 4, ' ');
    record->text_codec = handle->text_codec;
    return record;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int Dbase_Record_Read(TableHandle* handle, int* number, TableRecord* record) {
  if (handle == nullptr || record == nullptr) return TBL_InvalidHandle;
  ++handle->current_record;
  if (number != nullptr) *number = handle->current_record;
  record->text_codec = handle->text_codec;
  if (!Table_ColSet_SameDefs(record->columns, handle->info.columns)) {
    try {
      record->columns = handle->info.columns;
      record->buffer.assign(static_cast<std::size_t>(handle->info.record_length) + 4, ' ');
    } catch (const std::bad_alloc&) {
      return TBL_InsufficientMemory;
    }
  }
  if (record->buffer.size() < static_cast<std::size_t>(handle->info.record_length))
    return TBL_InsufficientMemory;
  int rc = dbf_read_record(
      handle->descriptor,
      std::span<char>(record->buffer.data(), static_cast<std::size_t>(handle->info.record_length)),
      handle->current_record);
  if (rc == 1) return TBL_RecordDeleted;
  return rc == 0 ? TBL_Success : TBL_RowCountMismatch;
}

int Dbase_Record_Write(TableHandle* handle, int* number, TableRecord* record) {
  if (handle == nullptr || record == nullptr) return TBL_InvalidHandle;
  if (handle->info.open_mode != 2) return TBL_NotOpenForWrite;
  if (handle->descriptor < 0) return TBL_TableNotOpen;
  bool no_columns = record->columns.count() == 0;
  if (!no_columns && !Table_ColSet_SameDefs(record->columns, handle->info.columns)) return TBL_SchemaMismatch;
  const std::vector<char>& source = no_columns ? handle->blank_record : record->buffer;
  if (source.size() < static_cast<std::size_t>(handle->info.record_length)) return TBL_InvalidRecord;
  ++handle->current_record;
  if (number != nullptr) *number = handle->current_record;
  if (dbf_write_record(
          handle->descriptor,
          std::span<const char>(source.data(), static_cast<std::size_t>(handle->info.record_length)),
          handle->current_record) != 0) {
    --handle->current_record;
    if (number != nullptr) *number = handle->current_record;
    return TBL_OutOfSpace;
  }
  if (handle->info.record_count < handle->current_record) handle->info.record_count = handle->current_record;
  ++handle->info.records_written;
  handle->modified = 1;
  return TBL_Success;
}

int Dbase_Value_Get(TableRecord& record, int column, TableValue& value) {
  if (column < 1 || column > record.columns.count() || !record.columns.has_columns()) return TBL_NoSuchColumn;
  const ColDef& def = record.columns.defs[static_cast<std::size_t>(column - 1)];
  const ColInfo& info = record.columns.infos[static_cast<std::size_t>(column - 1)];
  if (static_cast<std::size_t>(info.position + info.width) > record.buffer.size()) return TBL_InvalidRecord;
  const char* field = record.buffer.data() + info.position;
  NativeValue v;
  v.letter = info.type;
  int rc = TBL_Success;
  switch (info.type) {
    case 'C':
    case 'M':
    case 'G':
    case 'B': {
      std::vector<char> text(static_cast<std::size_t>(info.width) + 1);
      util_fixed_to_c_value(text.data(), text.size(), field, static_cast<std::size_t>(info.width));
      v.text = text.data();
      // A byte that is no character of the file's code page fails the read.
      if (info.type == 'C' && record.text_codec) {
        std::string decoded;
        if (!record.text_codec->from_file(v.text, &decoded, nullptr)) return TBL_ValueDecodeFailure;
        v.text = std::move(decoded);
      }
      break;
    }
    case 'D':
      rc = decode_date(field, v);
      break;
    case 'N':
    case 'F':
      rc = decode_number(field, info.width, v);
      break;
    case 'L': {
      char c = field[0];
      v.logical = (c == 'F' || c == 'N' || c == 'f' || c == 'n')
                      ? 0
                      : ((c == 'T' || c == 'Y' || c == 't' || c == 'y') ? 1 : 2);
      break;
    }
    default:
      return TBL_BadColumnDef;
  }
  if (rc != TBL_Success && rc != TBL_ValueOverflow && rc != TBL_ValueIsNull) return rc;
  value.type = def.type;
  value.null_ind = rc == TBL_ValueIsNull ? 1 : 2;
  bool number_field = info.type == 'N' || info.type == 'F';
  switch (def.type) {
    case TBL_SMALLINT:
    case TBL_INTEGER:
      if (!number_field) return TBL_ValueDecodeFailure;
      if (def.type == TBL_SMALLINT) {
        if (!(v.number >= -32768.0 && v.number <= 32767.0)) return TBL_ValueOverflow;
        value.small = static_cast<std::int16_t>(std::trunc(v.number));
      } else {
        if (!(v.number >= -2147483648.0 && v.number <= 2147483647.0)) return TBL_ValueOverflow;
        value.integer = static_cast<std::int32_t>(std::trunc(v.number));
      }
      break;
    case TBL_FLOAT:
      if (!number_field) return TBL_ValueDecodeFailure;
      value.flt = static_cast<float>(v.number);
      break;
    case TBL_DOUBLE:
      if (!number_field) return TBL_ValueDecodeFailure;
      value.dbl = v.number;
      break;
    case TBL_STRING:
      if (info.type != 'C' && info.type != 'M' && info.type != 'G' && info.type != 'B')
        return TBL_ValueDecodeFailure;
      value.text = std::move(v.text);
      break;
    case TBL_DATE:
      if (info.type != 'D') return TBL_ValueDecodeFailure;
      value.date = std::tm{};
      if (v.year != 0) {
        value.date.tm_mday = v.day;
        value.date.tm_mon = v.month - 1;
        value.date.tm_year = v.year - 1900;
      }
      break;
    case TBL_LOGICAL:
      if (info.type != 'L') return TBL_ValueDecodeFailure;
      value.logical = v.logical;
      break;
    default:
      return TBL_UnsupportedType;
  }
  return rc;
}

int Dbase_Value_Set(TableRecord& record, int column, const TableValue& value) {
  if (column < 1 || column > record.columns.count() || !record.columns.has_columns()) return TBL_NoSuchColumn;
  const ColDef& def = record.columns.defs[static_cast<std::size_t>(column - 1)];
  const ColInfo& info = record.columns.infos[static_cast<std::size_t>(column - 1)];
  if (static_cast<std::size_t>(info.position + info.width) > record.buffer.size()) return TBL_InvalidRecord;
  NativeValue v;
  v.letter = info.type;
  v.null_ind = value.null_ind == 1 ? 1 : 2;
  bool empty = v.null_ind == 1;
  switch (info.type) {
    case 'C':
    case 'M':
    case 'G':
    case 'B':
      if (value.type != TBL_STRING) return TBL_ValueEncodeFailure;
      if (!empty) v.text = value.text;
      // The text in the file's code page, or refused when a character has no
      // place there: never another code page in the same file.
      if (info.type == 'C' && !empty && record.text_codec) {
        std::string in_file;
        if (!record.text_codec->to_file(v.text, &in_file, nullptr)) return TBL_ValueNotInCodePage;
        v.text = std::move(in_file);
      }
      // A text longer than its field is refused, never cut. Blanks past the
      // field are no loss: the field is filled with blanks (a fixed-width
      // column wider than a field brings its values padded to its width).
      if (info.type == 'C' && v.text.size() > static_cast<std::size_t>(info.width) &&
          v.text.find_first_not_of(' ', static_cast<std::size_t>(info.width)) != std::string::npos)
        return TBL_ValueOverflow;
      break;
    case 'D':
      if (value.type != TBL_DATE) return TBL_ValueEncodeFailure;
      if (!empty) {
        v.year = value.date.tm_year + 1900;
        v.month = value.date.tm_mon + 1;
        v.day = value.date.tm_mday;
        // Eight digits hold only calendar dates of years 0 to 9999.
        if (v.day != 0 &&
            (v.year < 0 || v.year > 9999 || v.month < 1 || v.month > 12 || v.day < 1 || v.day > 31))
          return TBL_ValueEncodeFailure;
      }
      break;
    case 'N':
    case 'F': {
      if (!numeric(value.type)) return TBL_ValueEncodeFailure;
      int ok = 0;
      v.number = Table_Value_AsDouble(value, &ok);
      if (!empty) {
        const int rc = Dbase_Number_Encode(v.number, info.type, def.width, def.decimals, &v.text);
        if (rc != TBL_Success) return rc;
      }
      break;
    }
    case 'L':
      if (value.type != TBL_LOGICAL) return TBL_ValueEncodeFailure;
      v.logical = value.logical;
      break;
    default:
      return TBL_InvalidColType;
  }
  encode_field(record.buffer.data() + info.position, def, info, v);
  return TBL_Success;
}

int Dbase_ColInfo_List(const ColumnSet& columns) {
  Table_Message_Printf("dBASE Attribute Columns: %d ", columns.count());
  if (columns.count() < 1) return TBL_Success;
  if (!columns.has_columns()) return TBL_InvalidPointer;
  Table_Message_Print(nullptr, "Name         Type       Width    Decimal Places");
  Table_Message_Print(nullptr, "------------ ----       -----    --------------");
  int result = TBL_Success;
  for (int i = 0; i < columns.count(); ++i) {
    const ColDef& d = columns.defs[static_cast<std::size_t>(i)];
    const ColInfo& info = columns.infos[static_cast<std::size_t>(i)];
    if (d.name[0] == '\0') {
      result = TBL_InvalidPointer;
      continue;
    }
    char decimals[16];
    if (info.decimals > 0)
      std::snprintf(decimals, sizeof decimals, "%3d", info.decimals);
    else
      std::snprintf(decimals, sizeof decimals, "  -");
    Table_Message_Printf("%-10s     %c         %3d          %s  ", d.name, static_cast<char>(info.type),
                         info.width, decimals);
    result = TBL_Success;
  }
  return result;
}

int Dbase_ColDef_Encode(ColDef& def, std::string* text) {
  if (text == nullptr) return TBL_InvalidPointer;
  ColInfo info;
  int rc = Dbase_ColInfo_Derive(&info, &def);
  if (rc != TBL_Success) return rc;
  char line[64];
  std::snprintf(line, sizeof line, "%-10.10s %c %3d %d ", def.name, static_cast<char>(info.type), info.width,
                info.decimals);
  *text = line;
  return TBL_Success;
}

namespace {

// A numeric declared without precision (described with decimals it does
// not declare): its values have any number of decimals, which a floating
// field keeps as a double column's.
bool undeclared_decimals(const ColDef& from) {
  const DeclaredType& d = from.declared;
  return d.type == TBL_DOUBLE && d.size > VK_WIDEST_NUMERIC && from.type == d.described_type &&
         from.width == d.described_width && from.decimals == d.described_decimals;
}

// The dBASE field of one server column.
int dbase_column(const ColDef& from, ColDef& to, ColInfo& info) {
  to = ColDef{};
  std::snprintf(to.name, sizeof to.name, "%s", Table_Name_Cut(from.name, DBASE_FIELD_NAME_LENGTH).c_str());
  to.type = from.type;
  to.width = from.width;
  to.decimals = 0;
  to.nullable = 1;
  info = ColInfo{};
  switch (from.type) {
    case TBL_SMALLINT:
    case TBL_INTEGER:
      // The width counts the sign.
      to.width = std::min(std::max(from.width, 1) + 1, DBASE_MAX_NUMERIC_WIDTH);
      info.type = 'N';
      break;
    case TBL_FLOAT:
    case TBL_DOUBLE:
      if (from.decimals > 0 && !undeclared_decimals(from)) {
        // A fixed column: the width counts the sign and the point.
        to.width = std::min(std::max<int>(from.width, from.decimals) + 2, DBASE_MAX_NUMERIC_WIDTH);
        to.decimals = static_cast<std::int16_t>(std::min<int>(from.decimals, to.width - 2));
        info.type = 'N';
      } else {
        // A floating column keeps its digits in an F field.
        to.width = DBASE_FLOAT_FIELD_WIDTH;
        to.decimals = DBASE_FLOAT_FIELD_DECIMALS;
        info.type = 'F';
      }
      break;
    case TBL_STRING:
      // Longer texts are refused value by value.
      to.width = from.width < 1 ? DBASE_MAX_STRING_WIDTH : std::min(from.width, DBASE_MAX_STRING_WIDTH);
      info.type = 'C';
      break;
    case TBL_DATE:
      to.width = 8;
      info.type = 'D';
      break;
    case TBL_LOGICAL:
      to.width = 1;
      info.type = 'L';
      break;
    case TBL_BLOB:
    case TBL_DECIMAL:
    case TBL_NUMERIC:
      return TBL_UnsupportedType;
    default:
      to.type = 0;
      return TBL_InvalidColType;
  }
  info.width = info.extra = to.width;
  info.decimals = to.decimals;
  return TBL_Success;
}

}  // namespace

int Dbase_ColDefs_From(ColumnSet& target, const ColumnSet& source, int* index) {
  return Table_ColSet_Derive(target, source, TABLE_DBASE, index, dbase_column, set_offsets);
}

namespace {

int dbase_create(TableHandle& handle, const char* name, ColumnSet& columns, const char* /*keyword*/) {
  return Dbase_Create(&handle, name, columns);
}
int dbase_open(TableHandle& handle, const char* name, int mode) { return Dbase_Open(&handle, name, mode); }
int dbase_close(TableHandlePtr& handle) {
  Dbase_Close(handle);
  return TBL_Success;
}
int dbase_truncate(TableHandle& handle) { return Dbase_Truncate(&handle); }
int dbase_rollback(TableHandle& handle) { return Dbase_Rollback(&handle); }
int dbase_drop(TableHandle& handle) { return Dbase_Drop(&handle); }
TableRecordPtr dbase_record_alloc(TableHandle& handle, int /*count*/,
                                  const std::vector<std::string>& /*names*/) {
  return Dbase_Record_Alloc(&handle);
}
int dbase_record_read(TableHandle& handle, int* number, TableRecord& record) {
  return Dbase_Record_Read(&handle, number, &record);
}
int dbase_record_write(TableHandle& handle, int* number, TableRecord& record) {
  return Dbase_Record_Write(&handle, number, &record);
}
int dbase_coldef_encode(const ColDef& def, std::string& text) {
  ColDef copy = def;
  return Dbase_ColDef_Encode(copy, &text);
}
// A text refused by the file's code page: the code's line and the context,
// then the character and the code page with where the file names it.
void dbase_error_report(TableHandle& handle, int code, const char* context) {
  Table_Error_Print(code, context);
  if (code != TBL_ValueNotInCodePage || !handle.text_codec) return;
  const DbfTextCodec& codec = *handle.text_codec;
  const std::string& refused = codec.last_refused();
  const std::string code_page =
      codec.name().empty() ? std::string("a code page this tool does not know") : "code page " + codec.name();
  if (codec.known())
    Table_Message_Printf(
        "The text holds the character %s (\"%s\"), which %s of \"%s\" (its %s) does not have.",
        dbf_character_name(refused).c_str(), refused.c_str(), code_page.c_str(), handle.name.c_str(),
        codec.origin().c_str());
  else
    Table_Message_Printf(
        "The text holds the character %s (\"%s\"); \"%s\" names %s (its %s), which takes "
        "ASCII texts only.",
        dbf_character_name(refused).c_str(), refused.c_str(), handle.name.c_str(), code_page.c_str(),
        codec.origin().c_str());
}

}  // namespace

const TableKindOps DBASE_TABLE_OPS = {
    .bind = nullptr,
    .create = dbase_create,
    .open = dbase_open,
    .close = dbase_close,
    .truncate = dbase_truncate,
    .rollback = dbase_rollback,
    .drop = dbase_drop,
    .dbms_set = nullptr,
    .record_alloc = dbase_record_alloc,
    .read_start = nullptr,
    .write_start = nullptr,
    .write_stop = nullptr,
    .record_read = dbase_record_read,
    .record_write = dbase_record_write,
    .value_get = Dbase_Value_Get,
    .value_set = Dbase_Value_Set,
    .colinfo_list = Dbase_ColInfo_List,
    .coldef_encode = dbase_coldef_encode,
    .colset_convert = Dbase_ColDefs_From,
    .error_report = dbase_error_report,
    .record_free_blobs = nullptr,
};
