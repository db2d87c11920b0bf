// The parsers and checks of names and clauses that arrive from clients, over
// arbitrary bytes. The first byte picks the connected user's length and the
// code page; the rest is the name. Every part must stay inside its record
// buffer (each allocated to its exact size), and a name that passes the
// identifier check never carries a quote, ";", blank or other byte that ends
// a name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/rules.h"
#include "svrsys/codepage.h"

namespace {

struct Buffers {
  std::unique_ptr<char[]> database{new char[32]}, owner{new char[32]}, table{new char[160]},
      column{new char[32]}, version{new char[64]};
};

CODEPAGE_INFO record_of(const char* page) {
  CODEPAGE_INFO record{};
  for (int i = 0; i < kCodepageNameCount; ++i)
    if (std::strcmp(kCodepageNames[i], page) == 0) record.own.id = i + 1;
  record.own.cpg_class = CODEPAGE_class_of(record.own.id);
  std::strncpy(record.own.name, page, sizeof record.own.name - 1);
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kPages[] = {"1252", "sjis", "big5", "tw_euc"};
  CODEPAGE_INFO record = record_of(kPages[(data[0] >> 6) & 3]);
  db_connection connection;
  const size_t user_length = 1 + data[0] % 32;  // up to the whole user field
  std::memset(connection.user, 'u', user_length);
  std::strcpy(connection.current_database, "gis");
  connection.settings.codepage = &record;
  const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* text = name.c_str();

  Buffers b;
  DB_table_parse_name(&connection, text, b.database.get(), b.owner.get(), b.table.get());
  DB_column_parse_name(&connection, text, b.database.get(), b.owner.get(), b.table.get(), b.column.get());
  DB_version_parse_name(&connection, text, b.owner.get(), b.version.get());
  char qualified[228];
  db_table_sql_name(&connection, text, qualified, sizeof qualified);
  db_is_single_statement(name);

  // Bytes that end a name or start another token are all below 0x40; a
  // double-byte trail byte (0x40 and above) may be any other character.
  if (DB_check_identifier(&connection, text) == 0) {
    for (const char* p = text; *p != '\0'; ++p)
      if (std::strchr("'\";, ()-/*=<>", *p) != nullptr) __builtin_trap();
  }
  return 0;
}
