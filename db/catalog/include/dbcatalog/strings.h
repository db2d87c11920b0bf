// String helpers of the database catalogue.
#pragma once

// Cuts trailing blanks, tabs and newlines (and carriage returns) off the
// string in place; a string of nothing else becomes empty; a null string is
// left alone.
void db_remove_trailing_spaces(char* string);
