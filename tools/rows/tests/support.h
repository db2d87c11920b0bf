// Test support of the table layer: a fresh folder for one test, under
// VAK_TEST_TMP (or /tmp), removed at the end; whole files; and the messages
// the layer prints, caught in a temporary stream.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir() {
    const char* root = std::getenv("VAK_TEST_TMP");
    std::filesystem::path base = root != nullptr && root[0] != '\0' ? root : "/tmp";
    std::filesystem::create_directories(base);
    std::string pattern = (base / "rows-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The names in the folder.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      out.push_back(entry.path().filename());
    return out;
  }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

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
