// The command line of vak2rows: options read in order, every problem
// reported before the usage is shown, defaults taken from the environment
// and from the instance's configuration, the password asked for last.

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/helpers.h"
#include "client/instance.h"
#include "rows/vak2rows.h"
#include "svrsys/getopt.h"
#include "svrsys/tool_args.h"
#include "tabio/util.h"

namespace {

// The value of NAME among a URL's "NAME=value" settings; empty when absent.
std::string setting_of(int count, const char (*settings)[VKS_URL_SETTING_SIZE], const char* name) {
  std::string buffer(VKS_URL_SETTING_SIZE, '\0');
  if (VKS_copy_env_var_from_list(buffer.data(), buffer.size(), name, count, settings) != 0) return {};
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

// The environment variable's value, or empty.
std::string env_of(const char* name, std::size_t room) {
  std::string buffer(room, '\0');
  if (VKS_copy_env_var(buffer.data(), room, name) != 0) return {};
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

bool prefix_of(const char* arg, const char* word) {
  const std::size_t n = std::strlen(arg);
  return n > 0 && n <= std::strlen(word) && std::strncmp(arg, word, n) == 0;
}

bool begins_nocase(const char* arg, const char* word) {
  return util_strncasecmp(arg, word, std::strlen(word)) == 0;
}

// The default server: VAKSERVER, else this host's name.
std::string local_host() {
  char host[VAK2ROWS_SERVER_SIZE] = {};
  VKS_default_server(host, sizeof host, stdout);
  return host;
}

void read_conv_list(Vak2rowsOptions* options, const std::string& path, bool* error) {
  const int rc = Table_ConvList_Read(options->output_type, path.c_str(), &options->conv_list);
  if (rc == TBL_Success) return;
  std::string context = "\nError, reading column definition file \"" + path + "\"";
  Table_Error_Print(rc, context.c_str());
  *error = true;
}

}  // namespace

int vak2rows_parse_options(int argc, char** argv, Vak2rowsOptions* options) {
  if (options == nullptr) return 1;
  vak2rows_options_free(options);
  *options = Vak2rowsOptions{};
  if (argc < 2 || argc > VAK2ROWS_MAX_WORDS || argv == nullptr) {
    if (argc > VAK2ROWS_MAX_WORDS) std::printf("Error, too many arguments. \n");
    return 1;
  }
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) {
      options->help = 1;
      return 1;
    }
  if (argc == 3) return 1;

  bool error = false;
  bool keyword_given = false;
  std::string conv_path;  // read once the output type is known
  // A text option within its room; a longer one is an error, never cut.
  auto text_option = [&](char letter, const char* value, std::size_t room, std::string* out) {
    if (std::strlen(value) >= room) {
      if (letter == 'p')
        std::printf("Error, the -p value is too long (at most %zu characters).\n", room - 1);
      else
        std::printf("Error, the -%c value is too long (at most %zu characters): \"%s\"\n", letter, room - 1,
                    value);
      error = true;
      return;
    }
    *out = value;
  };

  // An option's argument is always the next word; a word that is no option
  // is refused.
  vak::getopt_reset();
  int c;
  for (;;) {
    const int word = vak::getopt_index;
    c = vak::getopt(argc, argv, "ha:c:D:f:i:k:o:p:s:t:T:u:w:HhIv?");
    if (c == -1) break;
    const char* arg = vak::optarg != nullptr ? vak::optarg : "";
    if (c == '?' && word < argc && argv[word][0] != '-') {
      std::printf("Error, unexpected argument \"%s\"\n", argv[word]);
      error = true;
      continue;
    }
    switch (c) {
      case 'a':
        if (prefix_of(arg, "all")) {
          options->attribute_mode = 3;
        } else if (std::strlen(arg) > 5 && std::strncmp(arg, "file=", 5) == 0) {
          options->attribute_mode = 4;
          if (options->output_type == 0)
            conv_path = arg + 5;
          else
            read_conv_list(options, arg + 5, &error);
        } else {
          std::printf("Error, Invalid -a option \"%s\"\n", arg);
          error = true;
        }
        break;
      case 'c': {
        errno = 0;
        char* end = nullptr;
        const long value = std::strtol(arg, &end, 10);
        if (end == arg || *end != '\0' || errno != 0 || value < 0 || value > INT_MAX) {
          std::printf("Error, Invalid -c option value: \"%s\"\n", arg);
          error = true;
        } else {
          options->commit_interval = static_cast<int>(value);
        }
        break;
      }
      case 'D':
        text_option('D', arg, VAK2ROWS_DATABASE_SIZE, &options->database);
        break;
      case 'f': {
        if (std::strlen(arg) >= VAK2ROWS_TABLE_NAME_SIZE) {
          text_option('f', arg, VAK2ROWS_TABLE_NAME_SIZE, &options->output_name);
          break;
        }
        options->output_name = arg;
        options->output_extension.clear();
        const std::size_t dot = options->output_name.rfind('.');
        if (dot != std::string::npos && dot > 0) {
          options->output_extension = options->output_name.substr(dot + 1);
          if (util_strncasecmp(options->output_extension.c_str(), "DBF", 3) == 0)
            options->output_type = TABLE_DBASE;
        }
        break;
      }
      case 'i':
        text_option('i', arg, VAK2ROWS_INSTANCE_SIZE, &options->instance);
        break;
      case 'I':
        options->buffered = 0;
        break;
      case 'k':
        text_option('k', arg, VAK2ROWS_KEYWORD_SIZE, &options->keyword);
        keyword_given = true;  // refused below
        break;
      case 'o':
        if (prefix_of(arg, "append")) {
          options->operation = CONV_OP_APPEND;
        } else if (prefix_of(arg, "init")) {
          options->operation = CONV_OP_INIT;
        } else if (prefix_of(arg, "create")) {
          options->operation = CONV_OP_CREATE;
        } else {
          std::printf("Error, Invalid -o operation \"%s\"\n", arg);
          error = true;
        }
        break;
      case 'p':
        text_option('p', arg, VAK2ROWS_PASSWORD_SIZE, &options->password);
        // The word is wiped, so that the password does not stay readable
        // in the process list for the whole run.
        VKS_wipe_argument(vak::optarg);
        break;
      case 's':
        text_option('s', arg, VAK2ROWS_SERVER_SIZE, &options->server);
        break;
      case 't':
        text_option('t', arg, VAK2ROWS_TABLE_NAME_SIZE, &options->input_name);
        break;
      case 'T':
        if (begins_nocase(arg, "dBASE") || begins_nocase(arg, "DBF")) {
          options->output_type = TABLE_DBASE;
        } else if (util_strcasecmp(arg, "INFO") == 0) {
          options->output_type = TABLE_INFO;
        } else if (util_strcasecmp(arg, "VAK") == 0) {
          options->output_type = TABLE_SERVER;
        } else {
          std::printf("Error, Invalid (-T) file type \"%s\".\n", arg);
          error = true;
        }
        break;
      case 'u':
        text_option('u', arg, VAK2ROWS_USER_SIZE, &options->user);
        break;
      case 'v':
        options->verbose = 1;
        break;
      case 'w': {
        try {
          options->where = std::string(arg);
        } catch (const std::bad_alloc&) {
          util_inform("Unable to allocate memory for parsing WhereClause.", -1);
          return 2;
        }
        const std::size_t n = std::strlen(arg);
        if (n > 0 && arg[0] == '\'' && (n == 1 || arg[n - 1] != '\'')) {
          std::fprintf(stderr, "WARNING: use double quotes for where_clause string.\n");
          std::fprintf(stderr, "Last option parsed was \"-w %s\"\n", arg);
          error = true;
        }
        break;
      }
      case 'h':
      case 'H':
        options->help = 1;
        return 1;
      default:
        for (int i = 1; i < argc; ++i)
          if (std::strchr(argv[i], '?') != nullptr) {
            options->help = 1;
            return 1;
          }
        error = true;
        break;
    }
  }
  std::fflush(stdout);
  if (argc == 2) return 1;
  if (!conv_path.empty()) read_conv_list(options, conv_path, &error);
  if (options->output_name.empty()) {
    std::printf("Error, the out_table name (-t) must ALWAYS be specified!\n");
    error = true;
  }

  // The instance: a service or a URL.
  char dbms[VKS_URL_DBMS_SIZE] = {}, url_server[VKS_URL_SERVER_SIZE] = {};
  char url_instance[VKS_URL_INSTANCE_SIZE] = {}, url_database[VKS_URL_DATABASE_SIZE] = {};
  int setting_count = 0;
  static char settings[VKS_URL_MAX_SETTINGS][VKS_URL_SETTING_SIZE];
  if (options->instance.empty()) {
    options->instance = env_of("VAKINSTANCE", VAK2ROWS_INSTANCE_SIZE);
  } else if (VKS_parse_url_string(options->instance.c_str(), dbms, url_server, url_instance, url_database,
                                  &setting_count, settings, &options->url_mode) == 0) {
    options->url = 1;
    options->instance = url_instance;
    if (options->url_mode == 1 &&
        (util_strcasecmp(dbms, "JET") == 0 || util_strcasecmp(dbms, "ACCESS") == 0 ||
         util_strcasecmp(dbms, "SQLSERVER") == 0))
      options->user_optional = 1;
    if (options->database.empty()) options->database = url_database;
  } else {
    options->user_optional = 1;
    std::printf("\tError, Not able to parse instance string\n");
    error = true;
  }
  if (options->server.empty())
    options->server = options->url != 0 && url_server[0] != '\0' ? url_server : local_host();

  if (dbms[0] == '\0' && options->url_mode == 0 && !options->server.empty()) {
    const int status =
        VK_instance_configuration(options->server.c_str(), options->instance.c_str(), &options->config);
    if (status == 0) {
      options->dbms_id = options->config.dbms_id;
      if (options->dbms_id == 10 || options->dbms_id == 5) options->user_optional = 1;
      // -c 0 asks for the instance's own interval.
      if (options->commit_interval == 0) options->commit_interval = options->config.parameters[12];
    } else {
      options->user_optional = 1;
      std::printf("\tError getting instance configuration for host \"%s\"  (error %d) ... \n",
                  options->server.c_str(), status);
      error = true;
    }
  }

  if (options->user.empty() && setting_count > 0)
    options->user = setting_of(setting_count, settings, "VAKUSER");
  if (options->user.empty()) options->user = env_of("VAKUSER", VAK2ROWS_USER_SIZE);
  if (options->user.empty() && options->user_optional == 0) {
    std::printf("\tError, User name must be specified!\n");
    error = true;
  }

  if (options->attribute_mode == -1) options->attribute_mode = 3;
  if (options->operation == 0) options->operation = CONV_OP_APPEND;  // the usage's default
  if (options->input_name.empty()) {
    std::printf("Error, input file name (-f) must be specified!\n");
    error = true;
  }
  if (options->output_type == 0 && !options->output_name.empty()) {
    std::printf("Error, the output table type (-T) must be specified!\n");
    error = true;
  }
  if (options->output_type == TABLE_DBASE && options->output_extension.empty() &&
      !options->output_name.empty()) {
    bool lower = false;
    for (char ch : options->output_name)
      if (std::islower(static_cast<unsigned char>(ch))) lower = true;
    options->output_extension = lower ? "dbf" : "DBF";
    options->output_name += lower ? ".dbf" : ".DBF";
    if (options->output_name.size() >= VAK2ROWS_TABLE_NAME_SIZE) {
      std::printf("Error, the -f value is too long (at most %zu characters): \"%s\"\n",
                  VAK2ROWS_TABLE_NAME_SIZE - 1, options->output_name.c_str());
      error = true;
    }
  }
  if (keyword_given) {
    std::printf("Error, The %s option is not allowed for vak2rows command.\n", "-k");
    error = true;
  }
  if (options->buffered == 0) {
    std::printf("Error, The %s option is not allowed for vak2rows command.\n", "-I");
    error = true;
  }
  if (error) std::printf("\n");

  if (options->password.empty() && !error) {
    if (setting_count > 0) options->password = setting_of(setting_count, settings, "VAKPASSWORD");
    if (options->password.empty()) {
      char buffer[VAK2ROWS_PASSWORD_SIZE] = {};
      const int rc = VKS_copy_env_var(buffer, sizeof buffer, "VAKPASSWORD");
      if (rc == 0) {
        options->password = buffer;
      } else if (rc == -1 && (!options->user.empty() || options->user_optional == 0)) {
        std::printf("Enter DBMS User Password: ");
        std::fflush(stdout);
        if (VKS_get_password(buffer, sizeof buffer) == 0) options->password = buffer;
        std::printf("\n");
      }
      std::memset(buffer, 0, sizeof buffer);
    }
    if (options->password.size() >= VAK2ROWS_PASSWORD_SIZE) options->password.clear();
    if (options->password.empty() && (!options->user.empty() || options->user_optional == 0)) {
      std::printf("\tError: Database user password must be specified.\n");
      error = true;
    }
  }
  std::memset(settings, 0, sizeof settings);
  std::fflush(stdout);
  return error ? 1 : 0;
}

void vak2rows_options_free(Vak2rowsOptions* options) {
  if (options == nullptr) return;
  options->where.reset();
  if (options->conv_list.capacity > 0) Table_ConvList_Free(&options->conv_list);
  std::fill(options->password.begin(), options->password.end(), '\0');
  options->password.clear();
}
