// Texts of a system table's row into a record's fixed fields, whole or
// refused.
#include "dbcore/record_text.h"

#include <cstdio>
#include <cstring>

#include "dbcore/errors.h"
#include "dbcore/sqlstates.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

// The terminator takes one byte, so a field of 33 bytes holds a text of at most 32. Only the first
// refusal is remembered; later texts are still copied or emptied. The column name is kept as a
// pointer and must outlive this object.
void db_record_texts::copy(char* out, std::size_t size, std::string_view text, const char* column) {
  if (out == nullptr || size == 0) return;
  if (text.size() < size) {
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return;
  }
  out[0] = '\0';
  if (refused_ != nullptr) return;
  refused_ = column;
  length_ = text.size();
  room_ = size - 1;
}

db_diag db_text_too_long(const std::string& message) {
  db_diag d;
  d.code = vak::VK_DBMS_ERROR;
  std::snprintf(d.sqlstate, sizeof d.sqlstate, "%s", sqlstate::kStringDataTooLong);
  std::snprintf(d.message, sizeof d.message, "%s", message.c_str());
  return d;
}

// From 'column "owner" holds 40 bytes; limit 32' with the tail "; limit" come the column owner and
// the part "40 bytes". *what points into message and lives no longer than its text.
bool db_guard_refusal_parts(std::string_view message, std::string_view tail, std::string* column,
                            std::string_view* what) {
  constexpr std::string_view kOpen = "column \"", kHolds = "\" holds ";
  const size_t open = message.find(kOpen);
  const size_t holds = message.rfind(kHolds);
  const size_t end = message.rfind(tail);
  // The order tests keep the unsigned lengths below from wrapping.
  if (open == std::string_view::npos || holds == std::string_view::npos || end == std::string_view::npos ||
      holds < open + kOpen.size() || end < holds + kHolds.size())
    return false;
  *column = std::string(message.substr(open + kOpen.size(), holds - open - kOpen.size()));
  *what = message.substr(holds + kHolds.size(), end - holds - kHolds.size());
  return true;
}

db_diag db_record_texts::diag() const {
  if (ok()) return db_diag{};
  return db_text_too_long(
      vak::format("The value of column \"%s\" is %zu bytes long; its field holds at most %zu bytes", refused_,
                  length_, room_));
}

// Called once after all copies; it records the first refusal, or nothing when every text fitted.
int db_record_texts::result(db_connection* connection, db_stream* stream) const {
  if (ok()) return 0;
  if (stream != nullptr && db_stream_xerr(stream) != nullptr)
    db_record_stream_dbms_error(stream, diag());
  else
    db_record_dbms_error(connection, diag());
  return vak::VK_DBMS_ERROR;
}
