// Export files of plain rows made for the tests that load them: a table's
// integer and text columns and its records, written through the export
// format's own write side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"

namespace vak::testing {

// One record: a value (or NULL) for each column, an INTEGER or DOUBLE
// column's as its decimal text.
using ExportRecord = std::vector<std::optional<std::string>>;

// Writes an 8.1 export file of the columns (INTEGER, DOUBLE and STRING) and the
// records. "" when written, else what failed: a text wider than its
// column's width (in bytes) fails, the file cannot hold it.
std::string write_export_file(const std::string& path, const std::vector<COLUMN_DEF>& columns,
                              const std::vector<ExportRecord>& records);

}  // namespace vak::testing
