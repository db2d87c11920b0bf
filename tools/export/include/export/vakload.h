// vakload: loads one export file into a table, layer or raster column of an
// instance. The command line (vakload_options and its parser), the usage
// texts, the load driver (S_vakimp_importFile and the importers) and the
// insert loop with its transaction and commit interval.
//
// Exit codes of the program (the --help text lists them):
//   0  every record of the file was read and stored
//   1  the command line was refused, or help was asked for (-h), or the
//      connection could not be made
//   2  the export file is missing, unreadable or not an export file this
//      program reads
//   3  the target was refused (exists for create, missing for init and
//      append, incompatible, insufficient rights); nothing was loaded
//   4  the load failed: the records of the open commit interval were rolled
//      back (those of finished intervals stay committed)
// The count lines are printed in every case after the connection was made.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "client/connection.h"
#include "export/vakxfile.h"
#include "protocol/instance_records.h"
#include "tabio/coldef_file.h"

struct vakx21file;

// Operation codes.
inline constexpr int VKLOAD_NOSET = 0;
inline constexpr int VKLOAD_CREATE = 1;
inline constexpr int VKLOAD_INIT = 2;
inline constexpr int VKLOAD_APPEND = 3;
inline constexpr int VKLOAD_READ = 4;
inline constexpr int VKLOAD_DELETE = 5;
inline constexpr int VKLOAD_UPDATE = 6;
inline constexpr int VKLOAD_UPDATE_ELSE_INSERT = 7;

// Parser results.
inline constexpr int VKLOAD_PARSE_OK = 0;
inline constexpr int VKLOAD_PARSE_USAGE = 1;
inline constexpr int VKLOAD_PARSE_STOP = 2;

// Exit codes.
inline constexpr int VKLOAD_EXIT_OK = 0;
inline constexpr int VKLOAD_EXIT_USAGE = 1;
inline constexpr int VKLOAD_EXIT_FILE = 2;
inline constexpr int VKLOAD_EXIT_TARGET = 3;
inline constexpr int VKLOAD_EXIT_LOAD = 4;

// At most this many words, the program's name included.
inline constexpr int VKLOAD_MAX_ARGUMENTS = 23;
// The smallest commit interval.
inline constexpr int VKLOAD_MIN_COMMIT_INTERVAL = 100;

// Attribute modes of -a.
inline constexpr int VKLOAD_ATTRIBUTES_ALL = 3;
inline constexpr int VKLOAD_ATTRIBUTES_FILE = 4;

// The command line. Every text field holds a terminated text within its
// size; a longer value is refused, never cut.
struct vakload_options {
  char server[64];
  char keyword[32];
  int operation;
  int minimum_id;
  char table[160];
  char column[32];
  char version[32];
  char storage[2];  // -T: one letter
  char user[32];
  char password[128];  // room as vak2rows gives it: generated passwords exceed 31 characters
  char instance[64];
  char database[34];
  instance_config_report config;
  int config_read;  // the instance's configuration was read
  int dbms_id;      // -1 before the lookup, 1 when it failed
  char file[256];
  int commit_interval;
  int help;
  int verbose;
  int index_kind;  // -5 when -g was not given
  double grid[3];
  std::vector<std::string> key_columns;
  int attribute_mode;
  char column_file[256];  // -a file=
  // The definitions read from column_file (attribute mode 4): checked, then
  // kept; the load takes every column of the file whatever they say.
  std::unique_ptr<ConvList> column_list;
};

// Fills `options` from the words. mode 1 is the import mode (the only one
// vakload uses). Prints every complaint on standard output. 0 go on, 1 show
// the usage and stop, 2 stop at once.
int conv_parse_options(int mode, int argc, char** argv, vakload_options* options);
// The name of an operation code; "NoSet" and *status -66 outside 1 to 7.
const char* conv_operation_name(int code, int* status);
// The default server into buffer (`size` bytes): VAKSERVER, else this host's
// name, else "localhost". 0; -65 for a missing buffer.
int conv_default_server(FILE* stream, char* buffer, size_t size);

// The usage: all synopses (with the descriptions when `help`); the user
// name is shown as required unless `user_required` is 0.
void vakload_usage(FILE* out, int help, int user_required, const char* release);
// The synopses of the operations the words name.
void vakload_usage_for_operations(FILE* out, int argc, char** argv, int user_required, const char* release);
// The --help text: the full usage and the exit codes.
void vakload_full_help(FILE* out, const char* release);

// How a driver run ended, beside its status: the exit code it asks for.
struct vakimp_outcome {
  int exit_code = VKLOAD_EXIT_OK;
  bool hard_failure = false;  // "vakload error." is printed
};

// Create, init and append of `file` into `table` (and `column`). grid holds
// the three grid sizes of -g and the spatial-index kind. 0 or a status;
// *outcome says how the run ended.
int S_vakimp_importFile(VK_CONNECTION* connection, const char* file, const char* table, const char* user,
                        const char* column, const char* version, int operation, const char* keyword,
                        int commit_interval, int minimum_id, const double grid[4], const char* storage,
                        int verbose, int* read, int* stored, vakimp_outcome* outcome);

// The insert loop over an opened, checked handle: one transaction, the
// server committing every `commit_interval` rows; on any failure the open
// interval is rolled back. *stored counts the committed records.
int S_vakimp_loadRecords8x(vakxfile* h, LAYER* layer, RASTERCOLUMN* rc, int commit_interval, int* read,
                           int* stored);
int S_vakimp_loadRecords3x(vakxfile* h, LAYER* layer, int commit_interval, int* read, int* stored);
// The same for a release 2.1 file: `h` was filled from `h21` by
// VKX21_to_vakxfile; the records are read through the 2.1 reader.
int S_vakimp_loadRecords21(vakxfile* h, vakx21file* h21, LAYER* layer, int commit_interval, int* read,
                           int* stored);

// The count lines: "%5d record%sread.  \n" and "%5d record%sstored.\n".
void vakload_print_counts(FILE* out, int read, int stored);
