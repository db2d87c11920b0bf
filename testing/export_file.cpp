// Export files of plain rows for the tests.
#include "testing/export_file.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "export/codecs.h"
#include "export/format.h"
#include "export/vakxfile.h"
#include "export/volume.h"
#include "export/writer.h"

namespace vak::testing {

// Returns an empty string on success, otherwise the message of a failure. Numbers arrive as text
// and are parsed by column type, and an empty optional is a null.
std::string write_export_file(const std::string& path, const std::vector<COLUMN_DEF>& columns,
                              const std::vector<ExportRecord>& records) {
  vakxfile* owner = nullptr;
  if (VK_vakxfile_create(&owner) != 0) return "no handle";
  // Frees the handle on every return, and after the volume that was created with it.
  const std::unique_ptr<vakxfile, void (*)(vakxfile*)> owned(owner, VK_vakxfile_free);
  VKXVOL* v = nullptr;
  if (VKXVOL_create(&v, path.c_str(), 0, VKXVOL_WRITE, 64, owner) != 0) return "cannot create " + path;
  const VKX_HEADER header = VKX_header_812();
  std::vector<COLUMN_DEF> defs = columns;
  auto count = static_cast<int16_t>(defs.size());
  std::string failed;
  // The || chain fixes the order of header, tag, column definitions and tag, and stops at the
  // first failure.
  if (VKXVOL_set_header(v, &header) != 0 || VKX_write_tag(v, 1) != 0 ||
      VKXVOL_column_defs(v, &count, &defs) != 0 || VKX_write_tag(v, 65536) != 0)
    failed = "cannot write the schema";
  for (const ExportRecord& record : records) {
    // Also ends the loop after a failure in the schema or in the previous record, keeping that
    // message.
    if (!failed.empty() || record.size() != defs.size()) {
      if (failed.empty()) failed = "a record of another column count";
      break;
    }
    std::vector<int16_t> indicators(defs.size());
    std::vector<int32_t> numbers(defs.size());
    std::vector<double> doubles(defs.size());
    std::vector<std::string> texts(defs.size());
    // Points into the vectors above, which are sized up front so that no element moves before the
    // write.
    std::vector<void*> values(defs.size());
    for (std::size_t i = 0; i < defs.size(); ++i) {
      indicators[i] = record[i] ? 2 : 1;
      if (defs[i].type == VK_INTEGER) {
        numbers[i] = record[i] ? std::atoi(record[i]->c_str()) : 0;
        values[i] = &numbers[i];
      } else if (defs[i].type == VK_DOUBLE) {
        doubles[i] = record[i] ? std::strtod(record[i]->c_str(), nullptr) : 0;
        values[i] = &doubles[i];
      } else {
        texts[i] = record[i].value_or("");
        values[i] = texts[i].data();
        // With size 5, "abcde" passes and "abcdef" fails; the record is then not written.
        if (texts[i].size() > static_cast<std::size_t>(defs[i].size)) failed = "a text wider than its column";
      }
    }
    if (failed.empty() &&
        VKX_write_record(v, count, defs.data(), indicators.data(), values.data(), nullptr, nullptr) != 0)
      failed = "cannot write a record";
  }
  // The volume is closed even after a failure, but a close error never replaces an earlier
  // message.
  if (VKXVOL_free(v) != 0 && failed.empty()) failed = "cannot close " + path;
  return failed;
}

}  // namespace vak::testing
