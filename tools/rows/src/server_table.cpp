// Server tables: binding the connection, open and describe, create,
// truncate, rollback and close, and the column definitions between the
// layer's ColDef and the client library's COLUMN_DEF.
#include <cstdio>
#include <cstring>
#include <new>

#include "client/table.h"
#include "rows/server.h"
#include "svrsys/status.h"

namespace {

VK_CONNECTION* connection_of(const TableHandle& handle) {
  return static_cast<VK_CONNECTION*>(handle.connection);
}

// The server type names, by code; 9 to 19 have none.
const char* const kTypeNames[] = {
    "UNKNOWN",         "VK_SMALLINT",
    "VK_INTEGER",      "VK_FLOAT",
    "VK_DOUBLE",       "VK_STRING",
    "VK_BLOB",         "VK_DATE",
    "VK_SHAPE",        "UNKNOWN",
    "UNKNOWN",         "UNKNOWN",
    "UNKNOWN",         "UNKNOWN",
    "UNKNOWN",         "UNKNOWN",
    "UNKNOWN",         "UNKNOWN",
    "UNKNOWN",         "UNKNOWN",
    "VK_POINT",        "VK_CURVE",
    "VK_LINESTRING",   "VK_SURFACE",
    "VK_POLYGON",      "VK_GEOMETRYCOLLECTION",
    "VK_MULTISURFACE", "VK_MULTICURVE",
    "VK_MULTIPOINT",   "VK_MULTILINESTRING",
    "VK_MULTIPOLYGON", "VK_GEOMETRY",
};
static_assert(sizeof kTypeNames / sizeof kTypeNames[0] == 32);

// A dBASE or INFO column name as a server column name: "#" in front and
// every "-" become "_".
void server_name(char* out, const char* name, std::size_t length) {
  std::snprintf(out, TABLE_COLUMN_NAME_SIZE, "%.*s", static_cast<int>(length), name);
  if (out[0] == '#') out[0] = '_';
  for (char* p = out; *p != '\0'; ++p)
    if (*p == '-') *p = '_';
}

// One dBASE (dbase true) or INFO column as a server column.
int from_file_column(ColDef* def, ColInfo* info, const ColDef& source, bool dbase) {
  if (def == nullptr || info == nullptr) return TBL_InvalidPointer;
  ColDef out;
  server_name(out.name, source.name, dbase ? sizeof source.name : 16);
  if (Table_IsSQLKeyword(out.name) != 0) return TBL_SQLKeyword;
  out.width = 0;
  out.decimals = 0;
  out.nullable = 1;
  switch (source.type) {
    case TBL_SMALLINT:
    case TBL_INTEGER:
    case TBL_FLOAT:
    case TBL_DOUBLE:
      if (source.decimals != 0) {
        out.decimals = source.decimals;
        out.width = source.width;
        if (dbase && source.decimals > 0) out.width += source.decimals < 2 ? source.decimals : 2;
        out.type = out.width < 7 ? TBL_FLOAT : TBL_DOUBLE;
      } else if (source.width < 5) {
        out.type = TBL_SMALLINT;
        out.width = source.width;
      } else if (source.width < 10) {
        out.type = TBL_INTEGER;
        out.width = source.width;
      } else if (source.width == 10) {
        out.type = TBL_INTEGER;
        out.width = 0;
      } else {
        out.type = TBL_DOUBLE;
        out.width = source.width;
      }
      break;
    case TBL_STRING:
      out.type = TBL_STRING;
      out.width = source.width;
      break;
    case TBL_DATE:
      out.type = TBL_DATE;
      break;
    case TBL_LOGICAL:
      out.type = TBL_LOGICAL;
      out.width = 1;
      break;
    default:
      return TBL_InvalidColType;
  }
  *def = out;
  *info = ColInfo{};
  info->type = out.type == TBL_LOGICAL ? TBL_STRING : out.type;
  return TBL_Success;
}

// The declared type of each column the database tells (a table it tells
// nothing of keeps its described columns).
void learn_declared_types(VK_CONNECTION* connection, const char* table, ColumnSet* set) {
  std::int16_t count = 0;
  COLUMN_DEF* declared = nullptr;
  if (VKS_table_declared_columns(connection, table, &count, &declared) != 0) return;
  for (ColDef& def : set->defs)
    for (std::int16_t i = 0; i < count; ++i) {
      const COLUMN_DEF& d = declared[i];
      if (d.type == 0 || std::strncmp(d.name, def.name, sizeof def.name) != 0) continue;
      def.declared = DeclaredType{d.type, d.size, d.decimal_digits, def.type, def.width, def.decimals};
      break;
    }
  VK_table_free_descriptions(declared);
}

// Whether the column is still the one its declared type was read with.
bool as_declared(const ColDef& def) {
  const DeclaredType& d = def.declared;
  return d.type != 0 && def.type == d.described_type && def.width == d.described_width &&
         def.decimals == d.described_decimals;
}

// The significant digits a double keeps whatever its value.
constexpr int kDoubleDigits = 15;

void print_header(int count) {
  Table_Message_Printf("VAK Attribute Columns: %d", count);
  Table_Message_Print(nullptr, "Name                                 Type     Width Decimal Places  NULL?  ");
  Table_Message_Print(nullptr, "-------------------------------- ----------- ------ -------------- --------");
}

}  // namespace

int ServerTable_Connection_Bind(TableHandle* handle, VK_CONNECTION* connection) {
  if (handle == nullptr || connection == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  handle->connection = connection;
  RELEASE release{};
  const int status = VK_connection_get_release(connection, &release);
  if (status != 0) {
    handle->error_status = status;
    return TBL_ExternalError;
  }
  return TBL_Success;
}

void ServerTable_Dbms_Set(TableHandle* handle, int dbms_id) {
  if (handle == nullptr) return;
  handle->info.dbms_id = dbms_id >= 0 && dbms_id <= 8 ? dbms_id : -1;
}

int ServerTable_Create(TableHandle* handle, const char* name, ColumnSet& columns, const char* keyword) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  if (handle->connection == nullptr) return TBL_InvalidConnection;
  int rc = Table_Name_Check(&handle->name, name);
  if (rc != TBL_Success) return rc;
  handle->info.open_mode = 3;
  handle->info.server_value2 = 1;
  handle->info.server_value1 = 0;
  int count = 0;
  std::vector<COLUMN_DEF> defs;
  rc = ServerTable_ColSet_ToServer(&count, &defs, columns);
  if (rc != TBL_Success) return rc;
  const int status = VK_table_create(connection_of(*handle), name, static_cast<std::int16_t>(count),
                                     defs.empty() ? nullptr : defs.data(), keyword);
  switch (status) {
    case 0:
      rc = Table_ColSet_Copy(&handle->info.columns, columns);
      handle->info.columns.table_type = TABLE_SERVER;
      return rc;
    case vak::VK_INVALID_LAYER_KEYWORD:
      return TBL_InvalidConfigKeyword;
    case vak::VK_INVALID_PARAM_VALUE:
      return count <= 256 ? TBL_InvalidParamValue : TBL_BadColumnCount;
    case vak::VK_TABLE_EXISTS:
      return TBL_TableAlreadyExists;
    default:
      handle->error_status = status;
      return TBL_ExternalError;
  }
}

int ServerTable_Open(TableHandle* handle, const char* name, int mode) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  if (handle->connection == nullptr) return TBL_InvalidConnection;
  const int rc = Table_Name_Check(&handle->name, name);
  if (rc != TBL_Success) return rc;
  if (handle->info.columns.has_columns()) return TBL_Success;
  handle->current_record = 0;
  handle->info.open_mode = mode;
  return ServerTable_Describe(handle, name);
}

int ServerTable_Describe(TableHandle* handle, const char* name) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  int rc = Table_Name_Check(&handle->name, name);
  if (rc != TBL_Success) return rc;
  if (handle->info.columns.has_columns()) return TBL_Success;
  if (handle->connection == nullptr) return TBL_InvalidConnection;
  std::int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  const int status = VK_table_describe(connection_of(*handle), handle->name.c_str(), &count, &defs);
  if (status == vak::VK_TABLE_NOEXIST) return TBL_TableNotExist;
  if (status == vak::VK_NO_PERMISSIONS) return TBL_NoPermissions;
  if (status != 0) {
    handle->error_status = status;
    return TBL_ExternalError;
  }
  rc = ServerTable_ColSet_FromServer(&handle->info.columns, count, defs);
  VK_table_free_descriptions(defs);
  if (rc != TBL_Success) {
    Table_ColSet_Free(&handle->info.columns);
    return rc;
  }
  learn_declared_types(connection_of(*handle), handle->name.c_str(), &handle->info.columns);
  return TBL_Success;
}

int ServerTable_Close(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  if (handle->info.server_value3 > 0) {
    const int rc = ServerTable_Write_Stop(handle);
    if (rc != TBL_Success) return rc;
  }
  // A transaction that no write stop ended (an init's deletion whose run
  // stopped before writing) is undone, never left to the connection's end.
  if (handle->transaction_open) ServerTable_Rollback(handle);
  if (handle->stream != nullptr) {
    // An output's stream ends at write stop; what is left is an input's
    // query, which ends with the handle.
    VK_stream_free(static_cast<VK_STREAM*>(handle->stream));
    handle->stream = nullptr;
  }
  Table_ColSet_Free(&handle->info.columns);
  return TBL_Success;
}

int ServerTable_Truncate(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  if (handle->connection == nullptr) return TBL_InvalidConnection;
  // The deletion is part of the run's transaction: the commit that ends the
  // run makes it last, and a rollback of the run puts the rows back.
  if (!handle->transaction_open) {
    const int status = VK_connection_start_transaction(connection_of(*handle));
    if (status != 0) {
      handle->error_status = status;
      return TBL_ExternalError;
    }
    handle->transaction_open = true;
  }
  const int status = VK_table_truncate(connection_of(*handle), handle->name.c_str());
  if (status != 0) {
    handle->error_status = status;
    return TBL_ExternalError;
  }
  return TBL_Success;
}

int ServerTable_Rollback(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  if (handle->connection == nullptr) return TBL_InvalidConnection;
  if (handle->stream != nullptr) {
    // Rows still buffered go out inside the transaction, so that the
    // rollback undoes them too and nothing is written after it.
    VK_stream_free(static_cast<VK_STREAM*>(handle->stream));
    handle->stream = nullptr;
  }
  handle->info.server_value3 = 0;
  handle->transaction_open = false;
  const int status = VK_connection_rollback_transaction(connection_of(*handle));
  if (status != 0) {
    handle->error_status = status;
    return TBL_ExternalError_Stream;
  }
  return TBL_Success;
}

int ServerTable_Drop(TableHandle* handle) {
  if (handle == nullptr) return TBL_InvalidHandle;
  handle->error_status = 0;
  if (handle->connection == nullptr) return TBL_InvalidConnection;
  const int status = VK_table_delete(connection_of(*handle), handle->name.c_str());
  if (status != 0 && status != vak::VK_TABLE_NOEXIST) {
    handle->error_status = status;
    return TBL_ExternalError;
  }
  return TBL_Success;
}

int ServerTable_ColSet_FromServer(ColumnSet* set, int count, const COLUMN_DEF* columns) {
  if (count < 0) return TBL_NoAttributes;
  if (set == nullptr || columns == nullptr) return TBL_InvalidPointer;
  int rc = Table_ColSet_Alloc(set, count);
  if (rc != TBL_Success) return rc;
  set->table_type = TABLE_SERVER;
  for (int i = 0; i < count; ++i) {
    const COLUMN_DEF& column = columns[i];
    rc = ServerTable_ColDef_FromServer(&set->defs[static_cast<std::size_t>(i)], column);
    if (rc != TBL_Success) return rc;
    set->infos[static_cast<std::size_t>(i)] = ColInfo{0, column.size, column.type, column.decimal_digits, 0};
  }
  return TBL_Success;
}

int ServerTable_ColDef_FromServer(ColDef* def, const COLUMN_DEF& column) {
  if (def == nullptr) return TBL_InvalidPointer;
  *def = ColDef{};
  std::snprintf(def->name, sizeof def->name, "%.*s", static_cast<int>(sizeof column.name), column.name);
  def->nullable = column.nulls_allowed;
  def->decimals = column.decimal_digits;
  switch (column.type) {
    case VK_SMALLINT:
    case VK_FLOAT:
    case VK_DOUBLE:
    case VK_STRING:
    case VK_BLOB:
    case VK_DATE_TYPE:
      def->type = column.type;
      def->width = column.size;
      return TBL_Success;
    case VK_INTEGER:
      def->type = TBL_INTEGER;
      def->width = column.size < 10 ? column.size : 10;
      return TBL_Success;
    case VK_SHAPE:
      // A shape reaches the other tables as an integer column of width 38;
      // its native type stays a shape, whose values are refused.
      def->type = TBL_INTEGER;
      def->width = 38;
      return TBL_Success;
    default:
      if (Table_NativeType_IsSpatial(column.type)) {
        // A spatial column of a layer: described like a shape, so that the
        // conversion map can leave it out by its native type.
        def->type = TBL_INTEGER;
        def->width = 38;
        return TBL_Success;
      }
      return TBL_UnsupportedColType;
  }
}

int ServerTable_ColSet_ToServer(int* count, std::vector<COLUMN_DEF>* columns, ColumnSet& set) {
  if (count == nullptr || columns == nullptr) return TBL_InvalidPointer;
  *count = 0;
  columns->clear();
  if (set.table_type != TABLE_SERVER) return TBL_InvalidParamValue;
  if (set.count() < 1) return TBL_Success;
  if (set.infos.size() < set.defs.size()) return TBL_InvalidColInfo;
  std::vector<COLUMN_DEF> out;
  try {
    out.assign(set.defs.size(), COLUMN_DEF{});
  } catch (const std::bad_alloc&) {
    return TBL_InsufficientMemory;
  }
  for (std::size_t i = 0; i < set.defs.size(); ++i) {
    const int rc = ServerTable_ColDef_ToServer(&out[i], &set.infos[i], set.defs[i]);
    if (rc != TBL_Success) return rc;
  }
  *columns = std::move(out);
  *count = set.count();
  return TBL_Success;
}

int ServerTable_ColDef_ToServer(COLUMN_DEF* column, ColInfo* info, const ColDef& def) {
  if (column == nullptr || info == nullptr) return TBL_InvalidPointer;
  *column = COLUMN_DEF{};
  std::snprintf(column->name, sizeof column->name, "%s", def.name);
  column->nulls_allowed = def.nullable;
  column->rowid_type = 0;
  if (def.type == TBL_DOUBLE && def.decimals == 0) {
    // A DOUBLE without decimals is the server's floating type, whatever
    // its width: a fixed numeric of that width would cut its decimals.
    column->type = VK_DOUBLE;
    column->size = 0;
    column->decimal_digits = 0;
  } else if (def.type >= TBL_SMALLINT && def.type <= TBL_DATE) {
    column->type = def.type;
    column->size = def.width;
    // A text's decimals ask for nothing (a create reads them as its kind).
    column->decimal_digits = def.type == TBL_STRING ? 0 : def.decimals;
  } else if (def.type == TBL_LOGICAL) {
    column->type = VK_STRING;
    column->size = 1;
    column->decimal_digits = 0;
  } else {
    return TBL_UnsupportedColType;
  }
  info->type = column->type;
  if (as_declared(def)) {
    // A column copied from a server table is made with its declared type:
    // a text of as many characters, fixed-width or varying, a numeric of
    // its precision and scale, a timestamp with its fractional seconds.
    column->type = def.declared.type;
    column->size = def.declared.size;
    column->decimal_digits = def.declared.digits;
    // Numbers travel as doubles, which keep 15 significant digits: a wider
    // numeric is made of any precision, as its largest values rounded to a
    // double pass its bound (38 nines become 10^28).
    if (column->type == VK_DOUBLE && def.type == TBL_DOUBLE && column->size > kDoubleDigits) {
      column->size = VK_WIDEST_NUMERIC + 1;
      column->decimal_digits = 0;
    }
  }
  return TBL_Success;
}

int ServerTable_ColSet_Convert(ColumnSet& target, const ColumnSet& source, int* index) {
  int ignored = 0;
  if (index == nullptr) index = &ignored;
  *index = -1;
  if (source.table_type == TABLE_SERVER) {
    const int rc = Table_ColSet_Copy(&target, source);
    if (rc != TBL_Success) return rc;
    target.table_type = TABLE_SERVER;
    for (std::size_t i = 0; i < target.defs.size(); ++i) {
      ColDef& def = target.defs[i];
      if ((def.type == TBL_FLOAT || def.type == TBL_DOUBLE) && def.decimals == 0 && !as_declared(def)) {
        // A floating column (described without decimal digits, no declared
        // numeric) is copied into the server's floating type.
        def.type = TBL_DOUBLE;
        def.width = 15;
      }
      target.infos[i].type = def.type == TBL_LOGICAL ? TBL_STRING : def.type;
    }
    return TBL_Success;
  }
  if (source.table_type != TABLE_DBASE && source.table_type != TABLE_INFO) return TBL_InvalidTableType;
  if (target.defs.size() < source.defs.size() || target.infos.size() < source.defs.size() ||
      source.infos.size() < source.defs.size())
    return TBL_InvalidColInfo;
  target.table_type = TABLE_SERVER;
  for (std::size_t i = 0; i < source.defs.size(); ++i) {
    *index = static_cast<int>(i);
    const int rc =
        source.table_type == TABLE_DBASE
            ? ServerTable_ColDef_FromDbase(&target.defs[i], &target.infos[i], source.defs[i])
            : ServerTable_ColDef_FromInfo(&target.defs[i], &target.infos[i], source.defs[i], source.infos[i]);
    if (rc != TBL_Success) return rc;
  }
  return TBL_Success;
}

int ServerTable_ColDef_FromDbase(ColDef* def, ColInfo* info, const ColDef& source) {
  return from_file_column(def, info, source, true);
}

int ServerTable_ColDef_FromInfo(ColDef* def, ColInfo* info, const ColDef& source, const ColInfo&) {
  return from_file_column(def, info, source, false);
}

int ServerTable_ColDef_Encode(const ColDef& def, std::string* text) {
  if (text == nullptr) return TBL_InvalidPointer;
  COLUMN_DEF column{};
  ColInfo info;
  const int rc = ServerTable_ColDef_ToServer(&column, &info, def);
  if (rc != TBL_Success) return rc;
  int status = 0;
  const char* type = ServerTable_ColType_Name(column.type, &status);
  const char* null_word = def.nullable == 0 ? "NOT_NULL" : " ";
  char line[128];
  if (column.type == VK_FLOAT || column.type == VK_DOUBLE)
    std::snprintf(line, sizeof line, "%-16s %-11s %4d %3d %s", column.name, type, column.size,
                  column.decimal_digits, null_word);
  else
    std::snprintf(line, sizeof line, "%-16s %-11s %4d     %s", column.name, type, column.size, null_word);
  *text = line;
  return TBL_Success;
}

const char* ServerTable_ColType_Name(int type, int* status) {
  if (status != nullptr) *status = 0;
  if ((type >= 1 && type <= 8) || (type >= 20 && type <= 31)) return kTypeNames[type];
  if (status != nullptr) *status = TBL_Failure;
  return "UNKNOWN";
}

void ServerTable_ColDef_Print(const ColDef& def) {
  Table_Message_Printf("%-32s %-11s %6ld      %3d       %-8s", def.name,
                       ServerTable_ColType_Name(def.type, nullptr), static_cast<long>(def.width),
                       def.decimals, def.nullable == 0 ? "NOT NULL" : " ");
}

int ServerTable_ColDefs_List(int count, const ColDef* defs) {
  if (count < 1) return TBL_Success;
  if (defs == nullptr) return TBL_InvalidPointer;
  print_header(count);
  for (int i = 0; i < count; ++i) ServerTable_ColDef_Print(defs[i]);
  return TBL_Success;
}

int ServerTable_ColInfo_List(const ColumnSet& set) {
  if (set.count() < 1) return TBL_Success;
  if (set.infos.size() < set.defs.size()) return ServerTable_ColDefs_List(set.count(), set.defs.data());
  print_header(set.count());
  for (std::size_t i = 0; i < set.defs.size(); ++i) {
    ColDef shown = set.defs[i];
    if (shown.type == TBL_LOGICAL) shown.type = set.infos[i].type;
    ServerTable_ColDef_Print(shown);
  }
  return TBL_Success;
}
