// The stored routines' texts: the files of db/core/sql, embedded at build
// time, and the statements read from them.
//
// A file holds CREATE FUNCTION statements laid out on lines for reading. The
// statement that reaches the server is made of its lines, each without its
// indentation and trailing blanks, joined by one space; a line that begins
// with "#" (a PL/pgSQL option such as #variable_conflict) is followed by a
// line break instead. Empty lines and lines that begin with "--" are left
// out. A statement ends with a line that ends in "$vak$;"; the semicolon is
// dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "routine_family.h"

namespace dbcore::routines {

struct embedded_text {
  const char* name;       // the file's name, e.g. "registry.sql"
  std::string_view text;  // its bytes
};

// Every file of db/core/sql, by name (made at build time).
const std::vector<embedded_text>& embedded_routine_files();

// The statements of a file's text, in order, each with the name of the
// routine it makes (the word after "FUNCTION vak."). A statement without
// its end, or without a routine name, is a fault of the file: the result is
// then empty.
std::vector<routine_def> parse_routine_file(std::string_view text);

// The routines of the embedded file named, in file order (empty for an
// unknown name). Read once.
const std::vector<routine_def>& routines_of(std::string_view file);

}  // namespace dbcore::routines
