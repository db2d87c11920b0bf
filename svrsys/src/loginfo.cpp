// Log-file information on the LOGFILE record.
#include <cstdlib>
#include <cstring>

#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

// Creates, frees, reads and changes LOGFILE records. VKS_loginfo_create zeroes a record and stamps
// it with the live tag; the getters and setters refuse a record without that tag, and
// VKS_loginfo_free replaces it before releasing the memory. Text enters through copy_text and
// leaves through copy_field, which refuse what does not fit instead of cutting it. Nothing here
// locks, so threads sharing a record must coordinate among themselves.
constexpr char kLiveTag[4] = {'L', 'o', 'G', '\0'};
constexpr char kDeadTag[4] = {'g', 'O', 'l', '\0'};

// All four bytes are compared, the closing zero included.
bool is_live(const LOGFILE* record) { return std::memcmp(record->tag, kLiveTag, sizeof kLiveTag) == 0; }

// Common entry check: the record first, then its tag.
int check(const LOGFILE* record) {
  if (record == nullptr) return vak::VK_INVALID_POINTER;
  if (!is_live(record)) return vak::VK_INVALID_LOGINFO_OBJECT;
  return 0;
}

// Copies text into a buffer of size bytes; false (nothing written) when it
// does not fit with its terminator.
bool copy_text(char* out, size_t size, const char* text) {
  const size_t length = std::strlen(text);
  // The terminator needs a byte too: 31 characters fit a buffer of 32, 32 do not, and a size of 0
  // refuses everything.
  if (length >= size) return false;
  std::memcpy(out, text, length + 1);
  return true;
}

// Text of a fixed field, which may lack its terminator when it came from
// outside: never read past the field.
size_t field_length(const char* field, size_t size) { return strnlen(field, size - 1); }

bool copy_field(char* out, size_t out_size, const char* field, size_t field_size) {
  // An unterminated field of 8 bytes yields length 7, so its last byte is not copied.
  const size_t length = field_length(field, field_size);
  if (length >= out_size) return false;
  std::memcpy(out, field, length);
  // Only the text was copied, so the terminator is set here and does not depend on the field
  // having one.
  out[length] = '\0';
  return true;
}

}  // namespace

int VKS_loginfo_create(LOGFILE** out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  // Zeroed memory gives empty texts and no flags, so a new record reads as target type 1 and
  // persistence 2.
  auto* record = static_cast<LOGFILE*>(std::calloc(1, sizeof(LOGFILE)));
  if (record == nullptr) return vak::VK_NO_MEMORY;
  std::memcpy(record->tag, kLiveTag, sizeof kLiveTag);
  *out = record;
  return 0;
}

// The record must be null or come from VKS_loginfo_create, because it ends in std::free; no copy
// of the pointer may be used afterwards.
void VKS_loginfo_free(LOGFILE* record) {
  if (record == nullptr) return;
  std::memcpy(record->tag, kDeadTag, sizeof kDeadTag);
  std::free(record);
}

int VKS_loginfo_get_id(const LOGFILE* record, int32_t* id) {
  if (const int rc = check(record)) return rc;
  if (id == nullptr) return vak::VK_INVALID_POINTER;
  *id = record->logfile_id;
  return 0;
}

int VKS_loginfo_get_name(const LOGFILE* record, char* name, size_t name_size) {
  if (const int rc = check(record)) return rc;
  if (name == nullptr) return vak::VK_INVALID_POINTER;
  if (!copy_field(name, name_size, record->name, sizeof record->name)) return vak::VK_INVALID_PARAM_VALUE;
  return 0;
}

int VKS_loginfo_set_name(LOGFILE* record, const char* name) {
  if (const int rc = check(record)) return rc;
  if (name == nullptr) return vak::VK_INVALID_POINTER;
  if (!copy_text(record->name, sizeof record->name, name)) return vak::VK_INVALID_PARAM_VALUE;
  return 0;
}

int VKS_loginfo_get_target_object(const LOGFILE* record, int32_t* type, char* table, size_t table_size,
                                  char* column, size_t column_size) {
  if (const int rc = check(record)) return rc;
  if (type == nullptr || table == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  // Both lengths are tested before any output is written, so a refusal leaves type, table and
  // column untouched and the copies below cannot fail.
  if (field_length(record->target_table, sizeof record->target_table) >= table_size ||
      field_length(record->spatial_column, sizeof record->spatial_column) >= column_size)
    return vak::VK_INVALID_PARAM_VALUE;
  *type = (record->flags & VK_LOG_LAYER_TARGET) ? 2 : 1;
  copy_field(table, table_size, record->target_table, sizeof record->target_table);
  copy_field(column, column_size, record->spatial_column, sizeof record->spatial_column);
  return 0;
}

int VKS_loginfo_set_target_object(LOGFILE* record, int32_t type, const char* table, const char* column) {
  if (const int rc = check(record)) return rc;
  if ((type != 1 && type != 2) || table == nullptr) return vak::VK_INVALID_POINTER;
  // Only a type 2 target needs a column; for type 1 the argument is ignored and may be null.
  if (type == 2 && (column == nullptr || column[0] == '\0')) return vak::VK_INVALID_PARAM_VALUE;
  // Check every length before anything changes, so a refusal leaves the
  // record as it was.
  if (std::strlen(table) >= sizeof record->target_table) return vak::VK_INVALID_PARAM_VALUE;
  if (type == 2 && std::strlen(column) >= sizeof record->spatial_column) return vak::VK_INVALID_PARAM_VALUE;

  // Both target bits are dropped here so that the old kind cannot linger beside the new one. A
  // persistent type 2 record changed to type 1 ends with the persistent and table bits.
  const int32_t kept = record->flags & (VK_LOG_PERSISTENT | VK_LOG_RESERVED);
  if (type == 2) {
    record->flags = kept | VK_LOG_LAYER_TARGET;
    copy_text(record->spatial_column, sizeof record->spatial_column, column);
  } else {
    record->flags = kept | VK_LOG_TABLE_TARGET;
    // Without this a former type 2 target would still report its old column.
    record->spatial_column[0] = '\0';
  }
  copy_text(record->target_table, sizeof record->target_table, table);
  return 0;
}

int VKS_loginfo_get_persistence(const LOGFILE* record, int32_t* persistence) {
  if (const int rc = check(record)) return rc;
  if (persistence == nullptr) return vak::VK_INVALID_POINTER;
  *persistence = (record->flags & VK_LOG_PERSISTENT) ? 1 : 2;
  return 0;
}

int VKS_loginfo_set_persistence(LOGFILE* record, int32_t persistence) {
  if (const int rc = check(record)) return rc;
  // 1 sets the bit and 2 clears it, matching what the getter reports; other values leave the flags
  // alone.
  if (persistence == 1)
    record->flags |= VK_LOG_PERSISTENT;
  else if (persistence == 2)
    record->flags &= ~VK_LOG_PERSISTENT;
  else
    return vak::VK_INVALID_PARAM_VALUE;
  return 0;
}
