// Helpers shared by the files of the database core; not exported.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string_view>

#include <sql.h>

#include "dbcore/connection.h"

namespace dbcore {

// Copies text into a fixed buffer, cut to fit, always NUL-terminated.
template <std::size_t N>
void copy_text(char (&out)[N], std::string_view text) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Copies text into a caller's buffer of size bytes, cut to fit, always
// NUL-terminated (nothing is written for size 0).
inline void copy_text(char* out, std::size_t size, std::string_view text) {
  if (out == nullptr || size == 0) return;
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Names compared as the database compares unquoted ones: letters in any case.
inline bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Reads diagnostic record 1 of a handle into the three fields.
void read_diag(SQLSMALLINT handle_type, SQLHANDLE handle, char* sqlstate, SQLINTEGER* native, char* message,
               SQLSMALLINT message_size);

// After a deadlock or a lock time-out the DBMS keeps the transaction open
// with every lock it holds: roll it back at once so that the other side goes
// on. Called wherever a diagnostic of the connection is read.
void release_after_lock_failure(SQLHDBC hdbc, std::string_view sqlstate);

}  // namespace dbcore
