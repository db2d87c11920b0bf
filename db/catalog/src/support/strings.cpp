// String helpers of the database catalogue.
#include "dbcatalog/strings.h"

#include <cstring>

void db_remove_trailing_spaces(char* string) {
  if (string == nullptr) return;
  size_t length = std::strlen(string);
  while (length > 0) {
    const char c = string[length - 1];
    // Values read from fixed-width CHAR columns and from files written on
    // Windows end in blanks, tabs, newlines or carriage returns.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    --length;
  }
  string[length] = '\0';
}
