// The SQL text builder. Growth is in steps of 2048 bytes; appends always
// concatenate at the end, which the length tracks.
#include "dbcore/sql_string.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "svrsys/debug.h"
#include "svrsys/status.h"

namespace {

constexpr int32_t kUncheckedSize = 2147483647;

int32_t pretty_from_environment() { return VKS_getenv("VAKPRETTYSQL") != nullptr ? 1 : 0; }

}  // namespace

void sql_string_init_growable(sql_string* builder) {
  *builder = sql_string{};
  builder->growable = 1;
  builder->pretty = pretty_from_environment();
}

void sql_string_init_buffer(sql_string* builder, char* buffer, int32_t size) {
  *builder = sql_string{};
  builder->text = buffer;
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  builder->length = 1;
  builder->capacity = size;
  builder->unchecked = size == kUncheckedSize ? 1 : 0;
  builder->pretty = pretty_from_environment();
}

void sql_string_free(sql_string* builder) {
  if (builder == nullptr || !builder->growable) return;
  std::free(builder->text);
  const int32_t pretty = builder->pretty;
  sql_string_init_growable(builder);
  builder->pretty = pretty;
}

int sql_string_append(sql_string* builder, const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  const std::size_t len = std::strlen(text);
  // Size arithmetic in size_t: a length near the int32 limit must not wrap.
  const std::size_t needed = static_cast<std::size_t>(builder->length) + len;
  if (!builder->unchecked && needed >= static_cast<std::size_t>(builder->capacity)) {
    if (!builder->growable) return vak::VK_SQL_TOO_LONG;
    const std::size_t grown = (needed + 2048) & ~static_cast<std::size_t>(2047);
    if (grown > static_cast<std::size_t>(INT32_MAX)) return vak::VK_OUT_OF_SVMEM;
    char* buffer = static_cast<char*>(std::realloc(builder->text, grown));
    if (buffer == nullptr) return vak::VK_OUT_OF_SVMEM;
    if (builder->capacity == 0) buffer[0] = '\0';
    builder->text = buffer;
    builder->capacity = static_cast<int32_t>(grown);
  }
  // The text ends at its NUL; a builder over a caller's buffer counts one
  // more than it holds (its starting offset), so the end is found, not computed.
  std::strcat(builder->text, text);
  builder->length = static_cast<int32_t>(needed);
  return 0;
}

int sql_string_newline(sql_string* builder) {
  if (!builder->pretty) return 0;
  return sql_string_append(builder, "\n");
}

int sql_string_append_list(sql_string* builder, ...) {
  va_list args;
  va_start(args, builder);
  int result = 0;
  for (const char* text = va_arg(args, const char*); text != nullptr; text = va_arg(args, const char*)) {
    result = sql_string_append(builder, text);
    if (result != 0) break;
  }
  va_end(args);
  return result != 0 ? result : sql_string_newline(builder);
}
