// The utility routines of the table tools: user messages, code pages of
// files (single-byte here, so the conversions leave the text as it is),
// name rules for tables, directories and fields, case handling, and the
// fixed-width fields of dBASE and INFO records.
#pragma once

#include <cstddef>

// Shows one message line to the user on the standard output (a line end is
// added, the stream flushed). The flag is kept for callers that pass -1.
void util_inform(const char* text, int flag);

// Selects the code page of the files; "OEM" is set at start-up. Code pages
// of INFO files are single-byte here: the name is remembered and the
// conversion below leaves the text unchanged (a dBASE file's texts go
// through its own code page, tabio/dbf_codepage.h). Returns 0.
int util_set_codepage(const char* name);
const char* util_codepage();
// In-place conversion from the file's code page to the program's of the
// first `length` bytes of text; returns 0.
int util_cp_from_file(char* text, std::size_t length);

// Case-sensitive name handling of INFO names: 1 keeps names as given, 0
// folds them (util_fold_case). Returns the previous setting.
int util_case_sensitive(int on);

// Name options of util_name_normalize.
inline constexpr int UTIL_NAME_DBASE_TABLE = -17;
inline constexpr int UTIL_NAME_DIRECTORY = -1;

// Copies name into out (out_size bytes) without its leading and trailing
// blanks. UTIL_NAME_DBASE_TABLE adds the suffix ".dbf" when the last path
// component has no suffix; UTIL_NAME_DIRECTORY removes trailing '/' (but
// keeps a lone "/"). Returns 0, or -1 (out emptied) for a null or empty name,
// an unknown option or a result that does not fit.
int util_name_normalize(const char* name, char* out, std::size_t out_size, int option);

// Lower-/upper-case ASCII letters in place; return the text.
char* util_lower(char* text);
// The case of dBASE field names written into new files: upper case.
char* util_name_case(char* text);
// The case that INFO table and item names are kept in: lower case, unless
// case-sensitive handling is on (then unchanged).
char* util_fold_case(char* text);

// Below 1 when the file code page is single-byte, so that the strict dBASE
// field-name rule applies; always 0 here.
int util_multibyte_check();

// Case-insensitive comparison of two texts, and of at most n characters:
// 0 when equal, else negative or positive as strcmp. A null text sorts first.
int util_strcasecmp(const char* a, const char* b);
int util_strncasecmp(const char* a, const char* b, std::size_t n);

// A terminated text from a fixed-width field of `width` bytes: copied up to
// the first NUL byte, trailing blanks removed, cut to out_size - 1 bytes.
// util_fixed_to_c is for names, util_fixed_to_c_value for field values (the
// same rule). Both return out.
char* util_fixed_to_c(char* out, std::size_t out_size, const char* field, std::size_t width);
char* util_fixed_to_c_value(char* out, std::size_t out_size, const char* field, std::size_t width);

// The directory part of a path ("." when it has none; "/" for a file in the
// root) into out. Returns 0, or -1 when it does not fit.
int util_dir_of(const char* path, char* out, std::size_t out_size);
// directory + '/' + file name into out (no '/' added when the directory is
// empty or ends in one). Returns 0, or -1 when it does not fit.
int util_path_join(const char* directory, const char* file, char* out, std::size_t out_size);

// 1 when the name is one of the SQL reserved words that no column of the
// table tools may be named with (any case), else 0 (also for null). The one
// list of the load and unload tools.
int util_is_sql_keyword(const char* name);

// Whether an eight-character field "yyyymmdd" (dBASE and INFO dates) is a
// day of the calendar of the years 1 to 9999: eight digits, a month 1 to 12
// and a day of that month. Its parts go to the outputs when it is.
bool util_calendar_date(const char* field, int* year, int* month, int* day);
