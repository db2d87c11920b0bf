// The usage texts of vakload: the synopses per operation, the spatial-index
// forms, the descriptions of operations and options, and the exit codes.
#include <cstdio>
#include <cstring>

#include "client/dbms_banner.h"
#include "client/helpers.h"
#include "export/vakload.h"
#include "svrsys/status.h"

namespace {

// Like the other synopses, this one leaves out the line with -D, -u and -p: synopsis() adds it,
// since its brackets depend on whether a user is required.
const char* const kAppend[] = {
    "vakload -o append {-l <table,column> | -t <table>} [-V <version_name>] ",
    "                     -f <{export_file | -}> [-v] ",
    "                    [-c <commit_interval>] [-i <service>] [-s <server_name>] ",
};
// The only synopsis that refers to [Spatial_Index], which is why kSpatialIndex has to be printed
// along with it.
const char* const kCreate[] = {
    "vakload -o create {-l <table,column> | -t <table>} [-V <version_name>] ",
    "                     -f <{export_file | -}> [-v] ",
    "                    [Spatial_Index] [-M <minimum_ID>] [-k <config_keyword>] ",
    "                    [-T <storage>] ",
    "                    [-c <commit_interval>] [-i <service>] [-s <server_name>] ",
};
// -K stands without brackets here and in both update forms, matching conv_parse_options, which
// refuses these operations without key columns.
const char* const kDelete[] = {
    "vakload -o delete {-l <table,column> | -t <table>} -K <key_columns> ",
    "                    [-V <version_name>]  -f <{export_file | -}> [-v] ",
    "                    [-c <commit_interval>] [-i <service>] [-s <server_name>] ",
};
// No -V is offered, because conv_parse_options refuses INIT together with a version name.
const char* const kInit[] = {
    "vakload -o init   {-l <table,column> | -t <table>} -f <{export_file | -}> [-v]",
    "                    [-c <commit_interval>] [-i <service>] [-s <server_name>] ",
};
const char* const kUpdate[] = {
    "vakload -o update {-l <table,column> | -t <table>} -K <key_columns> ",
    "                    [-V <version_name>]  -f <{export_file | -}> [-v] ",
    "                    [-c <commit_interval>] [-i <service>] [-s <server_name>] ",
};
const char* const kUpdateElseInsert[] = {
    "vakload -o update_else_insert {-l <table,column> | -t <table>} -K <key_columns>",
    "                    [-V <version_name>]  -f <{export_file | -}> [-v] ",
    "                    [-c <commit_interval>] [-i <service>] [-s <server_name>]",
};
// Explains the placeholder in kCreate. It is a text of its own so that it can follow all synopses
// in the general usage, or the create synopsis alone.
const char* const kSpatialIndex[] = {
    "Where [Spatial_Index] := [-g {<grid_sz0>[,<grid_sz1>[,<grid_sz2>]] |",
    "                              GRID,<grid_sz0>[,<grid_sz1>[,<grid_sz2>]] |",
    "                              VOREDE | ",
    "                              NONE | ",
    "                              RTREE | ",
    "                              FIXED,<sdo_level> | ",
    "                              HYBRID,<sdo_level>,<sdo_num_tiles>}] ",
};
// Printed only when help is asked for. Several statements repeat rules kept by conv_parse_options
// and must change with them: append as the default operation, the lowest commit interval of 100,
// the AUTOCOMMIT default and the ban on -V with INIT.
const char* const kDescriptions[] = {
    "\nOperation: ",
    "        append   Imports data records into an existing table or layer (Default).",
    "        create   Creates a new table or layer based on the info from the ",
    "                 export file and then data records are loaded. An error is ",
    "                 returned if the table or layer already exists. ",
    "        delete   Use select key from the export file to identify data records",
    "                 in the table for delete. ",
    "        init     Deletes all data records of an existing table or layer ",
    "                 before loading new records. ",
    "        update   Use select key from the export file to identify data records",
    "                 in the table for update. ",
    "        update_else_insert -- Use select key from the export file to identify",
    "                 data records in the table for update. If no row was updated,",
    "                 then insert as new record ",
    "                 Key counts (\"with match\", \"inserted\") are export records:",
    "                 one record whose key selects ten rows counts once. They",
    "                 count committed records only. With -V on a closed state,",
    "                 the changes go into a child state the version moves onto.",
    "Options: ",
    "        -c       Commit Rate: records per commit, at least 100 (a smaller value",
    "                 is raised to 100). Default AUTOCOMMIT from $VAKHOME/etc/portierd.defs",
    "        -D       DBMS database name to use",
    "        -f       Export Format File name. ",
    "                 Import from Standard Input, if set to '-' ",
    "        -g       Spatial index type and parameters. On this server every ",
    "                 kind below gets the same GiST (R-tree) index on the",
    "                 spatial column, NONE as well.",
    "                 GRID,<grid_sz0,grid_sz1,grid_sz2> or ",
    "                 <grid_sz0,grid_sz1,grid_sz2> -- Multi-level grid sizes.",
    "                                           grid_sz1, grid_sz2 are optional. ",
    "                 VOREDE                 -- The storage keyword's index. ",
    "                 NONE                   -- The same index; the layer reports ",
    "                                           VOREDE, as for every kind. ",
    "                 RTREE                  -- Rtree index. ",
    "                 FIXED,<level>          -- Fixed Quadtree level. ",
    "                 HYBRID,<level,n_tiles> -- Hybrid Quadtree level and tiles. ",
    "        -h       Print Options ",
    "        -i       QuzVAK instance name to operate on ",
    "        -k       Layer Configuration for use with '-o create' option only. ",
    "        -K       Define one or more comma-separated list of column names ",
    "                 to be used for record matching in the table.",
    "        -l       Business table name and spatial/raster column names.",
    "        -M       Layer's minimum ID.",
    "        -o       Operation ",
    "        -p       DB User password ",
    "        -s       Specify Server other than localhost ",
    "        -t       Business table name ",
    "        -T       Storage of a layer made by '-o create': its first letter, B, N,",
    "                 Q, S or W, chooses the layer's storage kind. ",
    "        -u       DB User Name ",
    "        -v       Verbose ",
    "        -V       Version name. If specified then data will be inserted into ",
    "                 the version. Not allowed for INIT operation. ",
};

// How the program reaches an instance and logs in; how the password
// reaches it without showing in the process list.
const char* const kPasswordNote[] = {
    "Instance: -i <service> (else VAKINSTANCE) on the host of -s (else VAKSERVER, else",
    "          this host); -u <DB_User_name> logs in as that user.",
    "Password: set VAKPASSWORD, or leave -p out and type it at the prompt (standard",
    "          input); a password given with -p can be seen by other users in the",
    "          process list. An instance started by scripts/run takes the user vak,",
    "          whose password is in var/pg/pgpass.",
};

// Printed by vakload_full_help alone, after everything vakload_usage writes.
const char* const kExitCodes[] = {
    "Exit codes: ",
    "        0        Every record of the export file was read and stored, or the",
    "                 help was asked for (-h, --help).",
    "        1        Command line refused, or no connection.",
    "        2        Export file missing, unreadable or of an unknown version.",
    "        3        Target refused (exists, missing, incompatible, no rights);",
    "                 nothing was loaded.",
    "        4        Load failed: the records of the open commit interval were",
    "                 rolled back; the count lines tell what was committed.",
    "Progress: with -v a line \"<n> records processed\" after every commit interval;",
    "          on a terminal without -v, a line with the rows loaded and rows per second.",
};

// Taking the array by reference lets the compiler deduce N, so a line can be added to a text above
// without keeping a count anywhere.
template <size_t N>
void lines(FILE* out, const char* const (&text)[N]) {
  // Each entry is passed as an argument and not as the format, so a percent sign in a text would
  // print as it stands. The newline is added here; entries carry none at their end, and the one at
  // the start of "Operation" makes a blank line.
  for (const char* line : text) std::fprintf(out, "%s\n", line);
}

// The two forms differ only in the brackets around -u: a nonzero user_required shows the user name
// as mandatory. The password stays optional in both, because it can come from VAKPASSWORD or the
// prompt.
void connection_line(FILE* out, int user_required) {
  if (user_required)
    std::fprintf(out, "%s\n",
                 "                    [-D <database>] -u <DB_User_name> [-p <DB_User_password>]");
  else
    std::fprintf(out, "%s\n",
                 "                    [-D <database>] [-u <DB_User_name>] [-p <DB_User_password>]");
}

// Prints one operation's block: its own lines, the shared connection line, then a blank line that
// separates it from the next block.
template <size_t N>
void synopsis(FILE* out, const char* const (&text)[N], int user_required) {
  lines(out, text);
  connection_line(out, user_required);
  std::fprintf(out, "%s\n", "");
}

void banner(FILE* out, const char* release) {
  // The pointer from c_str() is used only within this one statement, so a temporary string behind
  // it lives until the banner has been printed.
  VKS_print_banner(out, vak::client::banner_release(release, "").c_str(), "VAKX File Import");
}

}  // namespace

// Prints the banner, all six synopses, the index forms and the password note. The option
// descriptions, by far the longest part, come last and only with a nonzero help.
void vakload_usage(FILE* out, int help, int user_required, const char* release) {
  banner(out, release);
  // The text ends in a newline of its own besides the one in the format, which leaves a blank line
  // before the first synopsis.
  std::fprintf(out, "%s\n", "vakload -h \n");
  synopsis(out, kAppend, user_required);
  synopsis(out, kCreate, user_required);
  synopsis(out, kDelete, user_required);
  synopsis(out, kInit, user_required);
  synopsis(out, kUpdate, user_required);
  synopsis(out, kUpdateElseInsert, user_required);
  lines(out, kSpatialIndex);
  lines(out, kPasswordNote);
  if (help) lines(out, kDescriptions);
}

// Shows only the synopses of operations named on the command line. It searches the raw words and
// does not use the parser's result, so it also works for a command line that was refused.
void vakload_usage_for_operations(FILE* out, int argc, char** argv, int user_required, const char* release) {
  banner(out, release);
  // The slots follow this order in the tests and in the printing below; a new operation needs a
  // slot, a test and a print line.
  bool named[6] = {false, false, false, false, false, false};  // append delete init update uei create
  // Starts at 1 to leave out the program's own name. A null argv ends the loop before its first
  // pass and leads to the general line at the end.
  for (int i = 1; i < argc && argv != nullptr; ++i) {
    const char* a = argv[i];
    // strstr finds the name anywhere in a word, so "-oappend" counts as well as "append". It is
    // case-sensitive and needs the full name: "APPEND" or "app", though accepted by
    // match_operation, name nothing here.
    if (std::strstr(a, "append") != nullptr) named[0] = true;
    if (std::strstr(a, "delete") != nullptr) named[1] = true;
    if (std::strstr(a, "init") != nullptr) named[2] = true;
    if (std::strstr(a, "update") != nullptr) named[3] = true;
    // "update" has 6 characters, so the plain word sets only the update slot. A longer word
    // containing it, such as "update_else" or "update_else_insert", sets this slot too, and both
    // synopses are printed.
    if (std::strstr(a, "update_else_insert") != nullptr ||
        (std::strstr(a, "update") != nullptr && std::strlen(a) > 6))
      named[4] = true;
    if (std::strstr(a, "create") != nullptr) named[5] = true;
  }
  bool any = false;
  // The comma operator puts both steps under the one if without braces: the synopsis is printed
  // first, then any is set.
  if (named[0]) synopsis(out, kAppend, user_required), any = true;
  if (named[1]) synopsis(out, kDelete, user_required), any = true;
  if (named[2]) synopsis(out, kInit, user_required), any = true;
  if (named[3]) synopsis(out, kUpdate, user_required), any = true;
  if (named[4]) synopsis(out, kUpdateElseInsert, user_required), any = true;
  if (named[5]) {
    synopsis(out, kCreate, user_required);
    // lines() adds no blank line after a text, unlike synopsis(), so one is printed separately
    // below.
    lines(out, kSpatialIndex);
    std::fprintf(out, "%s\n", "");
    any = true;
  }
  // Reached when no word held a full operation name, for instance with a missing -o or an
  // abbreviated one; the reader then gets the list of names to choose from.
  if (!any) std::fprintf(out, "vakload -o {append | create | delete | init | update | update_else_insert}\n");
  std::fprintf(out, "vakload -h \n");
}

// Passes 1 for both flags, so the descriptions are included and -u appears without brackets,
// whatever DBMS the instance uses.
void vakload_full_help(FILE* out, const char* release) {
  vakload_usage(out, 1, 1, release);
  lines(out, kExitCodes);
}
