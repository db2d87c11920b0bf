// The object-model tables (FST_*) of an instance: their column lists, how one
// is created, and the administration entry that creates, adds, removes or
// upgrades them over a client connection. Every text goes to the output
// stream given to featurestore_schema_admin (none: nothing is written).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "client/connection.h"

namespace vak::fst {

// One column: name, type (VK_INTEGER, VK_DOUBLE, VK_STRING, VK_BLOB,
// VK_DATE_TYPE), size, decimal digits, nullable, object-id column.
struct Column {
  const char* name;
  int32_t type;
  int32_t size;
  int16_t digits;
  bool nullable;
  bool object_id;
};

// A unique constraint: its name and up to four columns in order.
struct Unique {
  const char* name;
  const char* columns[4];
  int16_t count;
};

// One table and its constraints, in creation order.
struct Table {
  const char* name;
  std::span<const Column> columns;
  const char* primary_key;         // constraint name or null
  const char* primary_key_column;  // its one column
  std::span<const Unique> uniques;
  const char* object_id_column;  // null: none registered
};

// The 31 tables in creation order.
std::span<const Table> fst_tables();
// The table of this name (exact), or null.
const Table* fst_find_table(const char* name);

// Sets the output stream (null: silent); writes a text to it.
void fst_set_output(std::FILE* out);
void fst_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Builds one table: 0; -62 when it exists (nothing else is done to it); else
// the first failing code.
int fst_build_table(VK_CONNECTION* connection, const Table& table);
// 0 after creating; -62 when the table exists; else the failing code.
int fst_table_create_if_missing(VK_CONNECTION* connection, const char* table, const COLUMN_DEF* columns,
                                int16_t count);
// Creates and grants to public: 0 or the failing code.
int fst_table_create(VK_CONNECTION* connection, const char* table, const COLUMN_DEF* columns, int16_t count);
int fst_register_oid_column(VK_CONNECTION* connection, const char* table, const char* column);
int fst_execute_sql(VK_CONNECTION* connection, const char* sql);

// Release 1.3.0 of the object model.
inline constexpr int kMajor = 1, kMinor = 3, kBugfix = 0;

// "create", "add", "remove" or "upgrade" (any case): 0 or the failing code;
// -1 for another operation or an unknown release.
int featurestore_schema_admin(const char* operation, VK_CONNECTION* connection, std::FILE* out);

int fst_schema_create(VK_CONNECTION* connection);
int fst_schema_add(VK_CONNECTION* connection);
int fst_schema_remove(VK_CONNECTION* connection);
int fst_schema_upgrade(VK_CONNECTION* connection);
int fst_release_read(VK_CONNECTION* connection, int32_t* major, int32_t* minor, int32_t* bugfix);
int fst_release_set(VK_CONNECTION* connection, int32_t major, int32_t minor, int32_t bugfix);
bool fst_column_exists(VK_CONNECTION* connection, const char* table, const char* column);
void fst_print_error_info(VK_CONNECTION* connection, int code);
int fst_report_error(VK_CONNECTION* connection, int code);

int fst_upgrade_002_to_100(VK_CONNECTION* connection);
int fst_upgrade_100_to_110(VK_CONNECTION* connection);
int fst_upgrade_110_to_120(VK_CONNECTION* connection);
int fst_upgrade_to_130(VK_CONNECTION* connection);
int fst_fix_rowid_allocation(VK_CONNECTION* connection);
int fst_recreate_unique_constraints(VK_CONNECTION* connection);

}  // namespace vak::fst
