// Writes a small export file to try the export tools on: a table "parcels"
// of four records (an integer id, a name, an area in square metres, one
// area unknown), written through the export format's own write side.
//
//   vak_example_export FILE
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "testing/export_file.h"

namespace {

COLUMN_DEF column(const char* name, int32_t type, int32_t size, int16_t decimals, bool nulls) {
  COLUMN_DEF c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.type = type;
  c.size = size;
  c.decimal_digits = decimals;
  c.nulls_allowed = nulls ? 1 : 0;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: vak_example_export FILE\n"
                 "Writes FILE, an export file of a table of four parcels (id, name, area; one area\n"
                 "unknown), to describe with vakxpeek and load with vakload.\n");
    return argc == 2 ? 0 : 2;
  }
  const std::vector<COLUMN_DEF> columns = {column("id", VK_INTEGER, 10, 0, false),
                                           column("name", VK_STRING, 40, 0, true),
                                           column("area", VK_DOUBLE, 15, 2, true)};
  const std::vector<vak::testing::ExportRecord> records = {
      {"1", "Meadow by the mill", "1250.5"},
      {"2", "Orchard", "87.25"},
      {"3", "Riverside strip", "310"},
      {"4", "Unsurveyed corner", std::nullopt},
  };
  const std::string failed = vak::testing::write_export_file(argv[1], columns, records);
  if (!failed.empty()) {
    std::fprintf(stderr, "vak_example_export: %s\n", failed.c_str());
    return 1;
  }
  std::printf("%s: the table parcels, 4 records\n", argv[1]);
  return 0;
}
