// The usage texts of vak2rows: the synopsis of each operation, in two
// variants (user name required or optional), and the description block.
#include <cstring>

#include "client/dbms_banner.h"
#include "client/helpers.h"
#include "rows/vak2rows.h"

namespace {

// The three first lines pad the operation name to eight columns (append plus two spaces, init plus
// four) so that -t lines up. They carry no newline, since group() adds it.
const char* const kAppendFirst = "vak2rows -o append  -t <table>  -f <file_name>  -T {dBASE | INFO | VAK}";
const char* const kInitFirst = "vak2rows -o init    -t <table>  -f <file_name>  -T {dBASE | INFO | VAK}";
const char* const kCreateFirst = "vak2rows -o create  -t <table>  -f <file_name>  -T {dBASE | INFO | VAK}";
const char* const kAttributes = "                  [-a {all | file=<file_name>}] [-c <commit_interval>] ";
const char* const kConnection = "                  [-i <service>] [-s <server_name>] [-D <database>] ";
// Indented by 19 spaces against 18 plus a bracket in the optional variant, so that -u stands in
// the same column in both. Change the two together.
const char* const kUserRequired = "                   -u <DB_User_name> [-p <DB_User_password>] [-v]";
const char* const kUserOptional = "                  [-u <DB_User_name>] [-p <DB_User_password>] [-v]";
const char* const kWhere = "                  [-w <\"where_clause\">] ";

// Each element is one output line, and the loop in vak2rows_usage takes the length from the array,
// so a line can be added without touching a count. Every element needs its comma: adjacent
// literals would otherwise join into one line without an error. The first element starts with a
// newline to set the block off from the synopsis, and the empty one prints a blank line. Limits
// and exit statuses quoted here are plain text, so a change in behaviour has to be repeated by
// hand.
const char* const kDescription[] = {
    "\nOperation: ",
    "        append   Add these records to any existing records already in the ",
    "                 output table (The default). ",
    "        create   Creates a new output table and imports records into the new ",
    "                 table. An error is returned if the table already exists. ",
    "        init     Deletes all of the records of an existing output table before",
    "                 importing new records. ",
    "Options: ",
    "        -a       Attribute mode: ",
    "                 all  --  Load all attribute columns from records. If output",
    "                    table exists, then incoming schema must be union compatible",
    "                    with existing table if the APPEND or INIT option is used.",
    "                 file=<file_name>  --  File containing lines of the form: ",
    "                    <fr_colName> [to_colName] [type] [size] [nDecs] [NOT_NULL]",
    "                    The fr_colName selects the column to be output; ",
    "                    the to_colName is the new name to be specified.",
    "        -c *     Commit rate (default: AUTOCOMMIT from $VAKHOME/etc/portierd.defs)",
    "        -D       Database name ",
    "        -f       Output table name, table type is define by -T option ",
    "        -h       Print description of options ",
    "        -i       QuzVAK instance on which to operate ",
    "        -o       Operation ",
    "        -p       DB User password (the word is wiped once read) ",
    "        -s       QuzVAK server hostname (default: localhost) ",
    "        -t       Input QuzVAK table name. ",
    "        -T       Output table type. Either dBASE, INFO or VAK. ",
    "        -u       DB User name ",
    "        -v       Verbose diagnostic output ",
    "        -w       SQL Where Clause ",
    "Note:            ",
    "         *       This option is to be used when the output table type ",
    "                 is VAK, else ignore.",
    "",
    "Notes on this system:",
    "        No -o means append.",
    "        Password: set VAKPASSWORD, or leave -p out and type it at the prompt;",
    "        a password given with -p can be seen by other users in the process",
    "        list until the program has read it.",
    "        Spatial columns are left out: the outputs hold attribute columns.",
    "        dBASE field names hold 10 bytes: a column whose first 10 bytes",
    "        name another field gets a numbered field (ABCDEFGH_1), and the",
    "        output says so. INFO item names hold 16 bytes: columns that would",
    "        share one are refused; rename one with -a file=.",
    "        The output type comes from -T or from an output name ending in .dbf.",
    "        A VAK output commits at every commit interval: a failed append or",
    "        init rolls back only the rows written since the last commit point.",
    "        Dates: a dBASE D field and an INFO date item keep the day only",
    "        (YYYYMMDD); a VAK output keeps the day and the time, with the",
    "        microseconds of a timestamp when the output column holds them.",
    "        A VAK table made from a VAK table (create) gets each column as its",
    "        source declares it (texts, numerics, timestamps), with these",
    "        changes: a numeric of more than 15 digits or without precision",
    "        becomes numeric of any precision; real becomes double precision;",
    "        date columns and timestamps with time zone are made as this server",
    "        makes its date columns. Numbers travel as doubles: about 15",
    "        significant digits arrive, the rest is rounded.",
    "        A numeric beyond a double (past about 1.8e308, or not 0 but",
    "        below about 5e-324) is refused, naming its column and value.",
    "        A bigint travels as its text (the sign and 19 digits): it",
    "        becomes a dBASE C field of 20, an INFO character item of 20",
    "        and, in a VAK create, varchar(20). A numeric without precision",
    "        becomes a dBASE F field (24, 15 decimals), as double does.",
    "        Exit status: 0 every record read was stored (also none selected),",
    "        or the help asked for; 2 some records were reported and skipped;",
    "        1 a refused command line or a failure.",
};

// Prints one operation's synopsis as five lines, of which only the first differs between
// operations. No blank line follows; callers add one where they need a separator.
void group(std::FILE* out, const char* first, int user_required) {
  // Any nonzero value, negative ones included, selects the line that shows -u without brackets.
  const char* user = user_required != 0 ? kUserRequired : kUserOptional;
  std::fprintf(out, "%s\n%s\n%s\n%s\n%s\n", first, kAttributes, kConnection, user, kWhere);
}

// Before a login the banner names no DBMS.
void banner(std::FILE* out, const char* release) {
  // The c_str() pointer is used up within this one statement, so it stays valid even if the string
  // is a temporary. Keeping just the pointer in a variable first could leave it dangling.
  VKS_print_banner(out, vak::client::banner_release(release, "").c_str(), "Table Unloading");
}

}  // namespace

// Prints the synopsis of all three operations whatever the command line held. `help` decides on
// the description block: 0 or less gives the synopsis alone, 1 or more adds the option texts and
// notes.
void vak2rows_usage(std::FILE* out, const char* release, int help, int user_required) {
  banner(out, release);
  std::fprintf(out, "vak2rows -h \n\n");
  group(out, kAppendFirst, user_required);
  std::fprintf(out, "\n");
  group(out, kInitFirst, user_required);
  std::fprintf(out, "\n");
  group(out, kCreateFirst, user_required);
  // No blank line is printed after the create group, because the description brings its own
  // leading newline.
  if (help >= 1)
    for (const char* line : kDescription) std::fprintf(out, "%s\n", line);
  // Pushes the buffered text out now, so that it is not held back behind output written to another
  // stream or lost if the process ends without the usual stdio cleanup.
  std::fflush(out);
}

// The short form of the usage: it prints the synopsis just for the operations found in the
// arguments, then how to ask for help. It reads argv without changing it.
void vak2rows_usage_for_operations(std::FILE* out, const char* release, int argc, char** argv,
                                   int user_required) {
  banner(out, release);
  bool append = false, init = false, create = false;
  // Starts at 1 to pass over the program name, which would otherwise be searched as well. With no
  // arguments the loop does not run and the generic line below is printed.
  for (int i = 1; i < argc; ++i) {
    // Looks for the word anywhere inside an argument, case-sensitively, so both "-o append" and
    // the joined "-oappend" match. The three tests are independent, not an else chain, so more
    // than one flag can be set.
    if (std::strstr(argv[i], "append") != nullptr) append = true;
    if (std::strstr(argv[i], "init") != nullptr) init = true;
    if (std::strstr(argv[i], "create") != nullptr) create = true;
  }
  // The groups come out in the fixed order append, init, create, not in the order of the
  // arguments. For "vak2rows -o create", "-o" sets nothing and "create" sets one flag, so a single
  // group is printed.
  if (append) {
    group(out, kAppendFirst, user_required);
    std::fprintf(out, "\n");
  }
  if (init) {
    group(out, kInitFirst, user_required);
    std::fprintf(out, "\n");
  }
  if (create) {
    group(out, kCreateFirst, user_required);
    std::fprintf(out, "\n");
  }
  // Fallback when no operation word was found, so that the user still learns which values -o
  // accepts.
  if (!append && !init && !create) std::fprintf(out, "vak2rows  -o { append | init | create }\n");
  std::fprintf(out, "vak2rows -h \n");
  std::fprintf(out, "vak2rows -? \n");
  std::fflush(out);
}
