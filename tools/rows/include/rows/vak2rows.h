// The unload program vak2rows: its options, the command-line parser, the
// conversion driver with its record loop, and the usage texts.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "client/connection.h"
#include "protocol/instance_records.h"
#include "rows/convmap.h"
#include "rows/table.h"

// Room of the option texts, terminator included: a longer value is refused.
inline constexpr std::size_t VAK2ROWS_TABLE_NAME_SIZE = 256;
inline constexpr std::size_t VAK2ROWS_SERVER_SIZE = 64;
inline constexpr std::size_t VAK2ROWS_INSTANCE_SIZE = 64;
inline constexpr std::size_t VAK2ROWS_USER_SIZE = 32;
// Passwords of the database's roles are longer than a user name.
inline constexpr std::size_t VAK2ROWS_PASSWORD_SIZE = 128;
inline constexpr std::size_t VAK2ROWS_DATABASE_SIZE = 32;
inline constexpr std::size_t VAK2ROWS_KEYWORD_SIZE = 32;
// Words of a command line, the program name included.
inline constexpr int VAK2ROWS_MAX_WORDS = 23;

struct Vak2rowsOptions {
  int operation = 0;  // CONV_OP_CREATE, _INIT, _APPEND
  std::string input_name;
  int input_type = TABLE_SERVER;
  std::string output_name;
  std::string output_extension;
  int output_type = 0;  // TABLE_DBASE, TABLE_INFO, TABLE_SERVER
  std::string keyword;
  int attribute_mode = -1;  // 3 all columns, 4 a column-definition file
  TableConvList conv_list;
  std::string server, user, password, instance, database;
  instance_config_report config{};
  int dbms_id = -1;
  int url = 0;
  int url_mode = 0;
  int user_optional = 0;
  std::optional<std::string> where;
  int commit_interval = -1;
  int buffered = 1;
  int help = 0;
  int verbose = 0;
};

// Parses the command line into `options`: 0 run, 1 show the usage (also
// after an error message), 2 stop (no memory). Every problem is reported
// before the result 1.
int vak2rows_parse_options(int argc, char** argv, Vak2rowsOptions* options);
// Releases what the options hold; the password is wiped.
void vak2rows_options_free(Vak2rowsOptions* options);

// One conversion over `connection`; the counts of records read and stored.
// 0 when the copy ran to the end of its input and was committed (also when
// the input selected nothing), else the TBL_ code of the step that failed
// (reported by then).
int rows2rows_convert(VK_CONNECTION* connection, Vak2rowsOptions* options, int* processed, int* stored);
// The record loop: 0 at the end of the input, else the TBL_ code of a failed
// read or write (records whose values fail are reported and skipped). With
// read_ahead a thread reads the input while the loop writes: the input's
// connection must then be used by nothing else until the loop returns.
int rows2rows_copy_records(TableHandle* input, TableHandle* output, TableRecord* in_record,
                           TableRecord* out_record, const ConvMap& map, int operation, int* processed,
                           int* written, bool read_ahead);

// The usage: all operations (with the description block when help >= 1),
// or only those named in the arguments.
void vak2rows_usage(std::FILE* out, const char* release, int help, int user_required);
void vak2rows_usage_for_operations(std::FILE* out, const char* release, int argc, char** argv,
                                   int user_required);
