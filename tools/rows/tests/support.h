// Test support of the table layer: a fresh folder for one test, under
// VAK_TEST_TMP (or /tmp), removed at the end; whole files; and the messages
// the layer prints, caught in a temporary stream.
#pragma once

#include <string>
#include <vector>

#include "testing/temp_dir.h"

using vak::testing::read_file;
using vak::testing::write_file;

// A fresh folder of the table-layer tests.
class TempDir : public vak::testing::TempDir {
 public:
  TempDir() : vak::testing::TempDir("rows") {}
};

#include <cstdio>

#include "rows/table.h"

// Catches what the layer prints while it lives.
class Messages {
 public:
  Messages() : file_(std::tmpfile()) { Table_Message_SetOutput(TABLE_OUTPUT_STREAM, file_); }
  ~Messages() {
    Table_Message_SetOutput(TABLE_OUTPUT_STREAM, stdout);
    std::fclose(file_);
  }
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;
  // Everything printed so far.
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    std::fseek(file_, 0, SEEK_END);
    return out;
  }

 private:
  std::FILE* file_;
};

inline ColDef column(const char* name, int type, int width = 0, int decimals = 0, int nullable = 1) {
  ColDef d;
  std::snprintf(d.name, sizeof d.name, "%s", name);
  d.type = type;
  d.width = width;
  d.decimals = static_cast<std::int16_t>(decimals);
  d.nullable = nullable;
  return d;
}

inline ColumnSet columns(int table_type, std::vector<ColDef> defs) {
  ColumnSet set;
  set.table_type = table_type;
  set.infos.assign(defs.size(), ColInfo{});
  set.defs = std::move(defs);
  return set;
}
