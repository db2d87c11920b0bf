// The command line of vakload: options read in order (each complaint is
// printed and parsing goes on), defaults from the environment and from the
// instance's configuration, the checks of the combination, and the password
// asked for last.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/helpers.h"
#include "client/index_text.h"
#include "client/instance.h"
#include "export/target_create.h"
#include "export/vakload.h"
#include "svrsys/getopt.h"
#include "svrsys/status.h"
#include "svrsys/tool_args.h"
#include "tabio/coldef_file.h"

namespace {

// The instance configuration's AUTOCOMMIT parameter.
constexpr int kAutocommitParameter = 12;

// DBMS ids that need no user name.
bool user_optional(int dbms_id) { return dbms_id == 10 || dbms_id == 5; }

// Copies `value` into a field of `size` bytes; a longer value is refused
// with its message (the password's value is never echoed).
bool put_field(char letter, char* field, size_t size, const char* value, bool* error) {
  // The length must stay below the field size, because the terminator needs one byte as well: a
  // 32-byte field takes at most 31 characters, which is the limit the messages give as size - 1.
  const size_t n = std::strlen(value);
  if (n >= size) {
    if (letter == 'p')
      std::printf("\tError, the -p value is too long (at most %zu characters).\n", size - 1);
    else
      std::printf("\tError, the -%c value is too long (at most %zu characters): \"%s\"\n", letter, size - 1,
                  value);
    *error = true;
    // A refused value leaves the field as it was. The caller's flag is only ever set here and
    // never cleared, so one refusal survives all later options.
    return false;
  }
  // The extra byte copies the terminator, so later tests such as table[0] == '\0' and the string
  // calls can rely on it.
  std::memcpy(field, value, n + 1);
  return true;
}

// The operation a -o text selects, or 0.
int match_operation(const char* arg) {
  const size_t len = std::strlen(arg);
  // strncasecmp gets the longer of the text's length and n. Comparing over the text's own length
  // accepts prefixes, while n is the shortest text allowed: with n = 1 an empty text compares its
  // terminator with a letter and fails. "app" matches APPEND over 3 characters, "appendx" fails at
  // the seventh.
  const auto at_least = [len](size_t n) { return len > n ? len : n; };
  if (strncasecmp(arg, "APPEND", at_least(1)) == 0) return VKLOAD_APPEND;
  if (strncasecmp(arg, "INIT", at_least(1)) == 0) return VKLOAD_INIT;
  if (strncasecmp(arg, "DELETE", at_least(1)) == 0) return VKLOAD_DELETE;
  // UPDATE has to be written in full: "upd" is still compared over 6 characters and fails.
  // "update_" fails too, at its seventh character, and goes on to the next test, where 7
  // characters are enough for UPDATE_ELSE_INSERT.
  if (strncasecmp(arg, "UPDATE", at_least(6)) == 0) return VKLOAD_UPDATE;
  if (strncasecmp(arg, "UPDATE_ELSE_INSERT", at_least(7)) == 0) return VKLOAD_UPDATE_ELSE_INSERT;
  // Two letters are the least for this short form, so "ue" and "uei" match but a lone "u" selects
  // nothing.
  if (strncasecmp(arg, "UEI", at_least(2)) == 0) return VKLOAD_UPDATE_ELSE_INSERT;
  // Any text whose first six characters are "create" (fewer: a prefix of it).
  const size_t n = at_least(1) < 6 ? at_least(1) : 6;
  if (strncasecmp(arg, "CREATE", n) == 0) return VKLOAD_CREATE;
  return 0;
}

// Key columns: names separated by commas, each non-empty and within a
// column name's room. Prints its own complaint.
bool parse_key_columns(const char* text, std::vector<std::string>* out) {
  // The list is emptied first, so a second -K replaces the columns of the first instead of adding
  // to them.
  out->clear();
  std::string all(text);
  size_t from = 0;
  while (true) {
    const size_t comma = all.find(',', from);
    // Without a further comma the rest of the text is the last name. For "ID, NAME" the pieces are
    // "ID" and " NAME", and the spaces at both ends are then removed.
    std::string name = all.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // An empty piece refuses the whole list, so "A,,B", "A," and an empty text all fail. The >=
    // keeps one byte of the column name's room for the terminator.
    if (name.empty() || name.size() >= sizeof(COLUMN_DEF{}.name)) {
      std::printf("\tError, Invalid column list \"%s\"\n", text);
      // Names accepted before the bad one are dropped, so the caller sees either the full list or
      // an empty one.
      out->clear();
      return false;
    }
    out->push_back(name);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return true;
}

// The column-definition file of -a file= into the options' list (server
// types, kinds checked). A line that fails prints itself with its number;
// a file that cannot be opened or holds no definition is said so here.
bool read_column_file(vakload_options* o) {
  conv_show_index(0);
  conv_show_notnull(0);
  int rc = ConvList_create(&o->column_list);
  if (rc == 0) {
    // errno is cleared so that the strerror text below cannot come from an earlier, unrelated
    // failure.
    errno = 0;
    rc = ConvList_read_file(stdout, CONV_KIND_SERVER, 1, o->column_file, o->column_list.get(), o->verbose);
  }
  if (rc == 0) return true;
  // Saved at once, since releasing the list and printing may both change errno.
  const int open_error = errno;
  // The list may hold the definitions read before the failing line, so it is released and no
  // partial list stays in the options.
  o->column_list.reset();
  std::printf("\tError, reading column specification file \"%s\"\n", o->column_file);
  // -79 is the result explained with the system's error text. If errno was left at 0, ENOENT
  // stands in, so the message always gives a cause.
  if (rc == -79)
    std::printf("\t%s.\n", std::strerror(open_error != 0 ? open_error : ENOENT));
  else if (rc == -1)
    std::printf("\tEvery line must be a valid column definition, and one at least is needed.\n");
  return false;
}

// Wipes a word of the command line, so that a password given with -p is
// not left for other users to read in the process list.
void wipe(char* word) { VKS_wipe_argument(word); }

}  // namespace

// The code is the index into the name table, so the order of the names and the upper bound 7 must
// change together with the operation codes. The result points to static text and must not be
// freed. A null status is allowed.
const char* conv_operation_name(int code, int* status) {
  static const char* const kNames[] = {"NoSet", "create", "init",   "append",
                                       "read",  "delete", "update", "update_else_insert"};
  // Code 0 is refused like any other code out of range: the caller gets "NoSet" together with
  // status -66.
  if (code < 1 || code > 7) {
    if (status != nullptr) *status = -66;
    return kNames[0];
  }
  if (status != nullptr) *status = 0;
  return kNames[code];
}

// A null stream means stdout. A null buffer or a zero size is refused before the lookup is tried.
int conv_default_server(FILE* stream, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return vak::VK_INVALID_POINTER;
  return VKS_default_server(buffer, size, stream != nullptr ? stream : stdout);
}

// Works in stages: the option loop collects errors, the column file and the required options are
// checked, then environment and configuration fill the gaps, the combination is checked, and the
// password comes last. Each stage uses values settled by the one before, so the order matters.
// Apart from a null o, the defaults are set before any return, so the caller can read o after a
// refusal too.
int conv_parse_options(int mode, int argc, char** argv, vakload_options* o) {
  if (o == nullptr) return VKLOAD_PARSE_USAGE;
  *o = vakload_options{};
  // -1 means the configuration was never consulted, which is how every return before that step
  // leaves it.
  o->dbms_id = -1;
  o->minimum_id = 1;
  o->index_kind = VK_SPATIAL_INDEX_NOT_GIVEN;
  o->attribute_mode = VKLOAD_ATTRIBUTES_ALL;
  if (mode != 1 || argv == nullptr) return VKLOAD_PARSE_USAGE;
  if (argc < 2) return VKLOAD_PARSE_USAGE;
  if (argc > VKLOAD_MAX_ARGUMENTS) {
    std::printf("Error, too many arguments. \n");
    return VKLOAD_PARSE_USAGE;
  }
  // One option with its value is not a load.
  if (argc == 3) return VKLOAD_PARSE_USAGE;

  bool error = false;
  bool table_set = false;
  // The scanner keeps its position outside this function, in getopt_index, so it is reset before a
  // new argument list is read.
  vak::getopt_reset();
  int c;
  while ((c = vak::getopt(argc, argv, "a:c:D:f:g:i:K:k:l:M:o:p:r:s:T:t:u:V:w:X:HhOv?")) != -1) {
    // Options without a value leave optarg null; the empty string lets the cases below call string
    // functions without testing for it.
    const char* arg = vak::optarg != nullptr ? vak::optarg : "";
    switch (c) {
      case 'o': {
        const int op = match_operation(arg);
        if (op == 0) {
          std::printf("\tError, Invalid -o operation \"%s\"\n", arg);
          error = true;
        } else {
          o->operation = op;
        }
        break;
      }
      case 't':
        // table_set is shared by -t and -l, so the table can be named once on a command line, by
        // either of them; a second naming is an error.
        if (table_set) {
          std::printf("\tError, Invalid -t option, table name already set by -l option \n");
          error = true;
        } else if (std::strchr(arg, ',') != nullptr) {
          std::printf("Error, Invalid table name Specification: \"-t %s\"\n", arg);
          error = true;
        }
        put_field('t', o->table, sizeof o->table, arg, &error);
        table_set = true;
        break;
      case 'l': {
        const char* comma = std::strchr(arg, ',');
        // Exactly one comma is accepted: "parcels,shape" gives table parcels and column shape.
        // With none or two the case ends before any field is written.
        if (comma == nullptr || std::strchr(comma + 1, ',') != nullptr) {
          std::printf("Error, Invalid table,column Specification: \"-l %s\"\n", arg);
          error = true;
          break;
        }
        if (table_set) {
          std::printf("\tError, Invalid -l option, table name already set by -t option <%d,%s>\n", mode,
                      o->table);
          error = true;
        }
        const std::string table(arg, static_cast<size_t>(comma - arg));
        put_field('l', o->table, sizeof o->table, table.c_str(), &error);
        put_field('l', o->column, sizeof o->column, comma + 1, &error);
        table_set = true;
        break;
      }
      case 'f':
        put_field('f', o->file, sizeof o->file, arg, &error);
        // The parser leaves a word that begins with '-' to be read as the
        // next option; "-" is the standard-input name, not an option.
        if (std::strcmp(arg, "-") == 0 && vak::getopt_index < argc && argv[vak::getopt_index] == vak::optarg)
          ++vak::getopt_index;
        break;
      case 'K':
        if (!parse_key_columns(arg, &o->key_columns)) error = true;
        break;
      case 'V':
        put_field('V', o->version, sizeof o->version, arg, &error);
        break;
      case 'c': {
        int value = 0;
        if (std::sscanf(arg, "%d", &value) != 1) {
          std::printf("\tError, Invalid -c option value: \"%s\"\n", arg);
          error = true;
          value = 0;
        }
        // A number that could not be read was set to 0 above, so it passes through here as well.
        // What -c stores is therefore never 0, which leaves 0 to mean "not given" when the
        // configuration's default is applied.
        if (value < VKLOAD_MIN_COMMIT_INTERVAL) {
          std::printf("Commit interval too small, set to 100. \n");
          value = VKLOAD_MIN_COMMIT_INTERVAL;
        }
        o->commit_interval = value;
        break;
      }
      case 'g': {
        int32_t kind = VK_SPATIAL_INDEX_NOT_GIVEN;
        VK_SPATIAL_INDEX_PARAM params[3] = {};
        double sizes[3] = {0, 0, 0};
        // Both calls work on local variables, so a specification that fails in either one leaves
        // the kind and grid sizes in the options untouched.
        if (VKS_parse_spatial_index_parameters(arg, &kind, params) != 0 ||
            VKS_spatial_index_params_to_array(kind, params, sizes) != 0) {
          std::printf("\tError, Invalid (-g) Spatial Index Specification: \"%s\"\n", arg);
          error = true;
          break;
        }
        o->index_kind = kind;
        for (int i = 0; i < 3; ++i) o->grid[i] = sizes[i];
        break;
      }
      case 'M': {
        // An unsigned 32-bit number, then taken as signed: 0 and the values
        // from 2^31 on are refused.
        char* end = nullptr;
        // strtoull reports overflow through errno alone, so errno must be 0 before the call for
        // the test below to mean anything.
        errno = 0;
        const unsigned long long value = std::strtoull(arg, &end, 10);
        // A leading minus is tested by hand because strtoull accepts it and wraps the number. end
        // == arg catches text without digits.
        if (arg[0] == '\0' || arg[0] == '-' || end == arg || errno != 0 || value > UINT32_MAX) {
          std::printf("\tError, Invalid -M option value: \"%s\"\n", arg);
          error = true;
          break;
        }
        // 3000000000 passes the 32-bit test but becomes -1294967296 here, so the check for an ID
        // below 1 refuses it, and the message shows the negative number.
        const auto id = static_cast<int32_t>(static_cast<uint32_t>(value));
        if (id < 1) {
          std::printf("\tError, Invalid (-M) layer minimum ID %d\n", id);
          error = true;
          break;
        }
        o->minimum_id = id;
        break;
      }
      case 'k':
        put_field('k', o->keyword, sizeof o->keyword, arg, &error);
        break;
      case 'T':
        // The first letter chooses the layer's storage kind.
        if (S_vakxio_storage_flags(arg) == 0) {
          std::printf("\tError, Invalid -T storage \"%s\": B, N, Q, S or W\n", arg);
          error = true;
          break;
        }
        put_field('T', o->storage, sizeof o->storage, arg, &error);
        break;
      case 'a':
        // "a", "al" and "all" in any case are accepted. The length test comes first, because an
        // empty text compared over 0 characters would match.
        if (arg[0] != '\0' && std::strlen(arg) <= 3 && strncasecmp(arg, "all", std::strlen(arg)) == 0) {
          o->attribute_mode = VKLOAD_ATTRIBUTES_ALL;
        } else if (std::strlen(arg) > 5 && strncasecmp(arg, "file=", 5) == 0) {
          if (put_field('a', o->column_file, sizeof o->column_file, arg + 5, &error))
            o->attribute_mode = VKLOAD_ATTRIBUTES_FILE;
        } else {
          std::printf("\tError, Invalid -a option \"%s\"\n", arg);
          error = true;
        }
        break;
      case 's':
        put_field('s', o->server, sizeof o->server, arg, &error);
        break;
      case 'i':
        put_field('i', o->instance, sizeof o->instance, arg, &error);
        break;
      case 'D':
        put_field('D', o->database, sizeof o->database, arg, &error);
        break;
      case 'u':
        put_field('u', o->user, sizeof o->user, arg, &error);
        break;
      case 'p':
        put_field('p', o->password, sizeof o->password, arg, &error);
        // The wipe must follow the copy, since optarg points at the command line's own word. It
        // also happens when the password was refused as too long.
        if (vak::optarg != nullptr) wipe(vak::optarg);
        break;
      case 'v':
        o->verbose = 1;
        break;
      case 'h':
      case 'H':
        // Returns at once without reading later options. The help flag tells the caller that usage
        // was asked for and is not the result of a mistake.
        o->help = 1;
        return VKLOAD_PARSE_USAGE;
      case 'w':
        // An opening quote without a closing one suggests a shell that does not treat single
        // quotes as quoting and has split the clause at its spaces, so that 'ID > 5' arrives as
        // 'ID alone.
        if (arg[0] == '\'' && (std::strlen(arg) < 2 || arg[std::strlen(arg) - 1] != '\'')) {
          std::printf("WARNING: use double quotes for where_clause string.\n");
          std::printf("Last option parsed was \"-w %s\"\n", arg);
        }
        std::printf("\tError, The -w option is not allowed.\n");
        error = true;
        break;
      // These letters stay in the option string so that they get this message instead of being
      // taken for unknown, and so that the values of -X and -r are consumed with them.
      case 'X':
      case 'r':
      case 'O':
        std::printf("\tError, The -%c option is not allowed.\n", c);
        error = true;
        break;
      default:
        // '?': an unknown option or a missing value. A '?' among the words
        // asks for help.
        for (int i = 1; i < argc; ++i)
          if (std::strchr(argv[i], '?') != nullptr) {
            o->help = 1;
            return VKLOAD_PARSE_USAGE;
          }
        error = true;
        break;
    }
  }
  // Two words (one option) are never a load, whatever they held.
  if (argc == 2) return VKLOAD_PARSE_USAGE;

  // Read only after the loop, so that a -v placed behind -a still counts and a later "-a all"
  // cancels the file.
  if (o->attribute_mode == VKLOAD_ATTRIBUTES_FILE && !read_column_file(o)) error = true;

  if (o->table[0] == '\0') {
    std::printf("\tError, Table name (-t or -l) must be specified!\n");
    error = true;
  }
  if (o->file[0] == '\0') {
    std::printf("\tError, VakxFile (-f) must ALWAYS be specified!\n");
    error = true;
  }
  // All complaints about the command line itself have been printed by now. Stopping here keeps a
  // refused command from reaching the configuration lookup or the password prompt.
  if (error) return VKLOAD_PARSE_USAGE;

  if (o->database[0] == '\0' && VKS_copy_env_var(o->database, sizeof o->database, "VAKDATABASE") == -66) {
    std::printf("\tError, the VAKDATABASE value is too long (at most %zu characters).\n",
                sizeof o->database - 1);
    error = true;
  }
  // The server name must be settled before the next call, which looks up the configuration by it.
  if (o->server[0] == '\0') conv_default_server(stdout, o->server, sizeof o->server);

  if (VK_instance_configuration(o->server, o->instance, &o->config) == 0) {
    o->config_read = 1;
    o->dbms_id = o->config.dbms_id;
    if (o->commit_interval == 0) o->commit_interval = o->config.parameters[kAutocommitParameter];
  } else {
    // An unread configuration does not refuse the command: the DBMS id falls back to 1,
    // config_read stays 0, and a commit interval that was not given stays 0.
    o->dbms_id = 1;
  }

  // Whether a user name may be missing depends on the DBMS id, so the check is made only when that
  // id came from the configuration.
  if (o->config_read && o->user[0] == '\0') {
    if (VKS_copy_env_var(o->user, sizeof o->user, "VAKUSER") == -66) {
      std::printf("\tError, the VAKUSER value is too long (at most %zu characters).\n", sizeof o->user - 1);
      error = true;
    } else if (o->user[0] == '\0' && !user_optional(o->dbms_id)) {
      std::printf("\tError, User name must ALWAYS be specified!\n");
      error = true;
    }
  }

  if (o->operation == VKLOAD_NOSET) {
    // Append is the default operation, but it takes no key columns. With -K given, the choice
    // between delete and the updates cannot be guessed, so -o is demanded.
    if (!o->key_columns.empty()) {
      std::printf("\tError, operation (-o) must be specified\n");
      error = true;
    } else {
      o->operation = VKLOAD_APPEND;
    }
  } else if (o->operation == VKLOAD_DELETE || o->operation == VKLOAD_UPDATE ||
             o->operation == VKLOAD_UPDATE_ELSE_INSERT) {
    if (o->key_columns.empty()) {
      std::printf("\tError, key columns (-K) must be specified on this operation.\n");
      error = true;
    }
  } else if (!o->key_columns.empty()) {
    std::printf("\tError, key columns (-K) option is not allowed for this operation.\n");
    error = true;
  }
  if (o->version[0] != '\0' && o->operation == VKLOAD_INIT) {
    std::printf("\tError, INIT operation on versioned table is not allowed.\n");
    error = true;
  }
  if (error) std::printf("\n");

  // Skipped after any error, so nobody is asked to type a password for a command that is refused
  // anyway.
  if (o->password[0] == '\0' && !error) {
    const int env = VKS_copy_env_var(o->password, sizeof o->password, "VAKPASSWORD");
    if (env == -66) {
      std::printf("\tError, the VAKPASSWORD value is too long (at most %zu characters).\n",
                  sizeof o->password - 1);
      error = true;
    } else if (env != 0) {
      // A named user needs a password on any DBMS. Without a user it is needed only if the
      // configuration was read and its DBMS does not make the user optional: id 10 without -u asks
      // for nothing.
      const bool needed = o->user[0] != '\0' || (o->config_read && !user_optional(o->dbms_id));
      if (needed) {
        std::printf("Password: ");
        // The prompt has no newline, so without the flush it could stay in the buffer while the
        // program already waits for input.
        std::fflush(stdout);
        if (VKS_get_password(o->password, sizeof o->password) < 0) {
          std::printf("\n");
          error = true;
        }
        std::printf("\n");
        if (o->password[0] == '\0') {
          std::printf("\tError: Database user password must be specified.");
          error = true;
        }
      }
    }
  }
  return error ? VKLOAD_PARSE_USAGE : VKLOAD_PARSE_OK;
}
