// The instance service commands of vakadm (see vakadm/service_admin.h).
#include "vakadm/service_admin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "svrsys/error_texts.h"
#include "svrsys/keystore.h"
#include "svrsys/scrambler.h"
#include "svrsys/service.h"
#include "svrsys/status.h"
#include "vakadm/prep.h"

namespace {

// The line a listener whose start failed ends its log with.
constexpr const char* kStartFailed = "VAK System Startup Failed: ";

// Help prints this text to standard output with exit status 0, while usage_error prints it to
// standard error with status 2. The 60 seconds and the exit status 3 named in it repeat
// Options::seconds and the return in do_status, so they must change together.
constexpr const char* kUsage =
    "usage: vakadm register <service> -H <home> [-d <description>]\n"
    "       vakadm start    <service> [-H <home>] [-k]\n"
    "       vakadm stop     <service> [-t <seconds>]\n"
    "       vakadm status   <service>\n"
    "       vakadm delete   <service>\n"
    "\n"
    "  register  records the instance <service> (its home and its scrambled DBA\n"
    "            password) and its listener service <home>/bin/portierd in the key store\n"
    "  start     starts the listener and waits until it serves; the DBA password is\n"
    "            handed over on a pipe (-k: the listener reads the registered one);\n"
    "            -H starts the listener of <home> also when <service> is not registered\n"
    "            (its service record is made and kept; delete removes it)\n"
    "  stop      asks the listener to stop and waits until it has (default 60 s)\n"
    "  status    prints the service state and the listener's pid; exit 3 when stopped\n"
    "  delete    removes the service record and the instance's key\n"
    "\n"
    "The DBA password is read as one line from standard input, without echo on a\n"
    "terminal. The key store is $VAKKEYSTORE, else <$VAKHOME>/etc/keystore.\n";

// Filled by parse and then passed read-only to the command. Options are not matched against the
// verb: "status x -k" parses, and do_status ignores the flag.
struct Options {
  std::string verb;
  std::string service;
  std::string home;
  std::string description;
  // How long do_stop waits; parse keeps a given value within 1 to 3600.
  int seconds = 60;
  // With -k, do_start asks for no password and passes a null pointer to VKS_start_portier instead.
  bool stored_password = false;
};

// Returns 2 so that a caller can return the call itself as the exit status; a command that was
// understood but failed returns 1.
int usage_error(const char* what) {
  std::fprintf(stderr, "vakadm: %s\n%s", what, kUsage);
  return 2;
}

// Parses "<verb> <service> [options]"; 0 or the usage exit status.
int parse(int argc, char** argv, Options& o) {
  if (argc < 3) return usage_error("a command and a service name are required");
  o.verb = argv[1];
  o.service = argv[2];
  // The name becomes a key name in both the services and the instances area of the store, so it is
  // checked before a command can build a key from it.
  if (!vak::keystore::valid_key_name(o.service)) return usage_error("the service name must be a plain name");
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but stands last matches no branch below and ends in the final
    // else, hence "unknown or incomplete" there.
    const bool has_value = i + 1 < argc;
    if (a == "-H" && has_value) {
      // Takes the next argument whatever it looks like and steps past it, so "-H -k" makes "-k"
      // the home. A repeated option replaces the earlier value.
      o.home = argv[++i];
    } else if (a == "-d" && has_value) {
      o.description = argv[++i];
    } else if (a == "-t" && has_value) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      // The first test catches text without a number, the second trailing characters as in "10s".
      // A number too large for long comes back from strtol as its limit and fails the range test,
      // so errno need not be read and the cast to int loses nothing.
      if (end == argv[i] || *end != '\0' || v < 1 || v > 3600)
        return usage_error("-t takes 1 to 3600 seconds");
      o.seconds = static_cast<int>(v);
    } else if (a == "-k") {
      o.stored_password = true;
    } else {
      return usage_error(("unknown or incomplete option " + a).c_str());
    }
  }
  return 0;
}

// The password as one line of standard input; wiped by the caller.
bool read_password(std::string& out) {
  // The prompt goes to standard error, which keeps standard output for the command's result, and
  // is left out when the password is piped in.
  if (isatty(STDIN_FILENO)) std::fprintf(stderr, "DBA password: ");
  out = vakprep_read_password();
  // Without echo the user's Enter does not move the cursor, so the line is ended here.
  if (isatty(STDIN_FILENO)) std::fprintf(stderr, "\n");
  // An empty line counts as no password, so neither register nor start goes on with an empty one.
  if (out.empty()) {
    std::fprintf(stderr, "vakadm: no DBA password was given on standard input\n");
    return false;
  }
  return true;
}

// The characters are overwritten first because clear() alone sets the length to zero and leaves
// the bytes in the buffer.
void wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

namespace ks = vak::keystore;

// A key that the store holds, misses, or cannot give this account. Only a
// missing key says that a service is not registered: a key that cannot be
// read (a folder or file closed to the account, a file of another owner, a
// damaged file) is reported with its path and cause, and the command stops.
enum class Key { found, missing, unreadable };

// A missing key is returned without a message, because it means different things to the callers:
// start makes the record, stop and status say "not registered". An unreadable key has been
// reported when this returns, so callers just exit with 1.
Key read_store_key(const ks::KeyRef& ref, std::vector<ks::Value>& values) {
  const int rc = ks::read_key(ref, values);
  if (rc == 0) return Key::found;
  if (rc == ENOENT) return Key::missing;
  const std::string path = ks::key_path(ref);
  // The store's root stands in when no path can be formed for the key. EPERM gets its own wording
  // because the system's text for it would not point to the file's owner or mode.
  std::fprintf(stderr, "vakadm: cannot read the key store's %s: %s\n",
               path.empty() ? ks::root().c_str() : path.c_str(),
               rc == EPERM ? "not owned by this account, or open to others" : std::strerror(rc));
  return Key::unreadable;
}

// The service's record (its program) and the instance's key (home and
// password).
Key service_record(const std::string& service) {
  // The values are dropped; callers need to know just whether the record is there.
  std::vector<ks::Value> record;
  return read_store_key({ks::Area::services, service}, record);
}

Key instance_key(const std::string& service, std::vector<ks::Value>& values) {
  return read_store_key({ks::Area::instances, service}, values);
}

// A listener program that cannot be started from here: its path and the
// cause (a folder on the path closed to this account names the folder).
void report_program(const std::string& program) {
  // Must be read before anything else here, since the access calls below overwrite errno. Callers
  // therefore call this directly after their own failed access.
  const int error = errno;
  if (error == EACCES) {
    // Climbs until the parent can be entered, which leaves the topmost closed folder. With /srv/a
    // closed, /srv/a/bin/portierd starts at /srv/a/bin, moves to /srv/a because that cannot be
    // entered, and stops there because /srv can. The path must be absolute: without a leading
    // slash the folder would stop getting shorter and the loop would not end. Both callers check
    // this.
    std::string folder = program.substr(0, program.rfind('/'));
    while (!folder.empty()) {
      const std::string parent = folder.substr(0, folder.rfind('/'));
      if (::access(parent.empty() ? "/" : parent.c_str(), X_OK) == 0) break;
      folder = parent;
    }
    if (!folder.empty() && ::access(folder.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "vakadm: %s cannot be reached: the folder %s is closed to this account (%s)\n",
                   program.c_str(), folder.c_str(), std::strerror(EACCES));
      return;
    }
  }
  // EACCES arrives here when no closed folder was found, so it is the file itself that may not be
  // executed, and the system's text is added to say so.
  if (error == ENOENT || error == 0 || error == EACCES) {
    std::fprintf(stderr, "vakadm: %s is not an executable listener program%s%s\n", program.c_str(),
                 error == EACCES ? ": " : "", error == EACCES ? std::strerror(error) : "");
    return;
  }
  std::fprintf(stderr, "vakadm: %s cannot be reached: %s\n", program.c_str(), std::strerror(error));
}

// A value of the instance's key: "" when the key or the value is missing,
// nothing when the key cannot be read (reported).
std::optional<std::string> registered_value(const std::string& service, const char* name) {
  std::vector<ks::Value> values;
  const Key key = instance_key(service, values);
  if (key == Key::unreadable) return std::nullopt;
  // A missing key gives an empty string rather than nothing, so that do_start prints its own
  // advice for it.
  if (key == Key::missing) return std::string();
  const ks::Value* value = ks::find_value(values, name);
  if (value == nullptr) return {};
  // Copying from c_str() stops at the terminating zero; otherwise that zero would sit inside paths
  // such as home + "/bin/portierd".
  return std::string(value->data.c_str());  // kept with its terminating zero
}

// Every command reads or writes the key store: without one, the command
// would answer as if the service were unknown.
bool key_store_found() {
  char root[4096];
  if (VKS_keystore_get_root(root, sizeof root) == 0) return true;
  const char* set = std::getenv("VAKKEYSTORE");
  // A VAKKEYSTORE that is set but empty is reported as not set.
  if (set != nullptr && set[0] != '\0')
    std::fprintf(stderr, "vakadm: no key store found: VAKKEYSTORE (%s) is not an absolute path\n", set);
  else
    std::fprintf(stderr, "vakadm: no key store found: neither VAKKEYSTORE nor VAKHOME is set\n");
  std::fprintf(stderr,
               "vakadm: set VAKKEYSTORE to the key store's absolute path, or VAKHOME to the instance's home "
               "(its key store is <VAKHOME>/etc/keystore)\n");
  return false;
}

// Exit status 1 keeps an unknown service apart from a registered one that is stopped, for which
// do_status returns 3.
int not_registered(const std::string& service) {
  std::fprintf(stderr, "vakadm: %s is not registered\n", service.c_str());
  return 1;
}

// The size of a file, 0 when it is missing.
long long file_size(const std::string& path) {
  // Any other failure of stat gives 0 as well; report_start_failure then reads the log from its
  // beginning.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// After a failed start: the cause the listener wrote at the end of its log
// (in what it appended since `from`), and the file that holds the details.
void report_start_failure(const std::string& service, const std::string& home, long long from) {
  const std::string log = home + "/etc/portierd.log";
  std::string cause;
  if (FILE* f = std::fopen(log.c_str(), "r"); f != nullptr) {
    // Skips what earlier starts wrote, so that an old failure is not given as the cause of this
    // one.
    if (std::fseek(f, static_cast<long>(from), SEEK_SET) == 0) {
      char line[2048];
      while (std::fgets(line, sizeof line, f) != nullptr) {
        // Text before the marker is dropped, and a later match replaces an earlier one, so the
        // last failure line counts: a line ending in "VAK System Startup Failed: port in use"
        // gives "port in use".
        const char* found = std::strstr(line, kStartFailed);
        if (found == nullptr) continue;
        cause = found + std::strlen(kStartFailed);
        while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
      }
    }
    std::fclose(f);
  }
  // Reached when the log cannot be opened, holds no marker after the offset, or has nothing behind
  // the marker; the user is then sent to both log files.
  if (cause.empty()) {
    std::fprintf(stderr, "vakadm: %s did not start; see %s and %s/etc/vak.errlog\n", service.c_str(),
                 log.c_str(), home.c_str());
    return;
  }
  std::fprintf(stderr, "vakadm: %s did not start: %s\n", service.c_str(), cause.c_str());
  std::fprintf(stderr, "vakadm: the listener's log is %s\n", log.c_str());
}

// The home and its program are checked before the password is asked for. The instance's key is
// written before the service record, so a failure in between leaves a key without a record, which
// do_delete can remove and do_start completes with a record.
int do_register(const Options& o) {
  if (o.home.empty() || o.home[0] != '/')
    return usage_error("register needs -H with an absolute home folder");
  const std::string program = o.home + "/bin/portierd";
  if (::access(program.c_str(), X_OK) != 0) {
    report_program(program);
    return 1;
  }
  std::string password;
  if (!read_password(password)) return 1;
  // Room for two bytes per character and 64 more: a password of 10 characters gets 84 bytes.
  std::vector<char> packed(password.size() * 2 + 64, '\0');
  const int n = VKS_string_mem2net_by_release(password.c_str(), VKS_SERVICE_PASSWORD_RELEASE, packed.data());
  // The plain password is done with once it is scrambled, and wiping it before n is tested covers
  // the failure return too.
  wipe(password);
  if (n < 0) {
    std::fprintf(stderr, "vakadm: the password cannot be scrambled (%d)\n", n);
    return 1;
  }
  // A result that is not negative is the scrambled length; the terminator goes there because the
  // buffer is passed on as a C string.
  packed[static_cast<size_t>(n)] = '\0';
  const std::string description = o.description.empty() ? "VAK instance " + o.service : o.description;
  const int reg =
      VKS_RegisterService(o.service.c_str(), description.c_str(), o.home.c_str(), packed.data(), nullptr);
  // Cleared before reg is tested, so the scrambled form is not left in the buffer on either path.
  std::fill(packed.begin(), packed.end(), '\0');
  if (reg != 0) return 1;
  const int created =
      VKS_CreateService(o.service.c_str(), description.c_str(), program.c_str(), nullptr, nullptr, nullptr);
  // A record that exists already, for instance one that start made with -H, is no error here.
  if (created != 0 && created != EEXIST) {
    std::fprintf(stderr, "vakadm: the service %s cannot be recorded (%d)\n", o.service.c_str(), created);
    return 1;
  }
  std::printf("%s registered: home %s\n", o.service.c_str(), o.home.c_str());
  return 0;
}

// The steps run from cheap to costly: home, stored password, service record, and then the password
// prompt and the start. Nobody is asked for a password for a start that these checks already rule
// out.
int do_start(const Options& o) {
  std::string home = o.home;
  // A home given with -H wins, and the registered one is then not read.
  if (home.empty()) {
    const std::optional<std::string> registered = registered_value(o.service, "VAKHOME");
    if (!registered) return 1;
    home = *registered;
  }
  if (home.empty()) {
    std::fprintf(stderr, "vakadm: %s has no registered home; register it first or give -H\n",
                 o.service.c_str());
    return 1;
  }
  if (o.stored_password) {
    // The value is fetched just to see that there is one, so that a start with -k fails early with
    // a clear message; the listener reads it for itself.
    const std::optional<std::string> stored = registered_value(o.service, "VAK_DBA_PASSWORD");
    if (!stored) return 1;
    if (stored->empty()) {
      std::fprintf(stderr, "vakadm: %s has no registered DBA password; start it without -k\n",
                   o.service.c_str());
      return 1;
    }
  }
  // A service without its record is started from the home given: the record
  // names the home's listener program.
  bool recorded_here = false;
  const Key record = service_record(o.service);
  if (record == Key::unreadable) return 1;
  if (record == Key::missing) {
    // The home may come from -H or from the instance's key. It must be absolute because it becomes
    // part of the recorded program path and report_program relies on it.
    if (home[0] != '/') return usage_error("-H needs an absolute home folder");
    const std::string program = home + "/bin/portierd";
    if (::access(program.c_str(), X_OK) != 0) {
      report_program(program);
      return 1;
    }
    const std::string description = "VAK instance " + o.service;
    // Unlike in do_register, EEXIST is a failure here: the record was found missing a moment ago.
    if (const int made = VKS_CreateService(o.service.c_str(), description.c_str(), program.c_str(), nullptr,
                                           nullptr, nullptr);
        made != 0) {
      std::fprintf(stderr, "vakadm: the service %s cannot be recorded (%d)\n", o.service.c_str(), made);
      return 1;
    }
    // From here on a failed password prompt or start removes the record again. A record that was
    // there before this run is left alone.
    recorded_here = true;
  }
  std::string password;
  if (!o.stored_password && !read_password(password)) {
    if (recorded_here) VKS_DeleteService(o.service.c_str());
    return 1;
  }
  // The home's checks, the password's check and the start; a failed start
  // has printed its message.
  const long long log_before = file_size(home + "/etc/portierd.log");
  // The log's size was taken just before this call, so that a failure report can tell this start's
  // lines from older ones.
  const int rc =
      VKS_start_portier(home.c_str(), o.stored_password ? nullptr : password.c_str(), o.service.c_str());
  wipe(password);
  // Counts as success, since the service is in the state that was asked for; a record made above
  // is kept.
  if (rc == vak::VK_INSTANCE_RUNNING_ALREADY) {
    std::printf("%s is running already\n", o.service.c_str());
    return 0;
  }
  if (rc != 0) {
    // VK_FAILURE carries no cause of its own, so the log is searched for it; other codes have a
    // text in the status table.
    if (rc != vak::VK_FAILURE)
      std::fprintf(stderr, "vakadm: %s cannot start: %s (%d)\n", o.service.c_str(), VKS_error_text(rc), rc);
    else
      report_start_failure(o.service, home, log_before);
    if (recorded_here) VKS_DeleteService(o.service.c_str());
    return 1;
  }
  if (recorded_here)
    std::printf("%s recorded as the service of %s/bin/portierd (not registered: no stored password)\n",
                o.service.c_str(), home.c_str());
  vak::service::Status status;
  vak::service::query(o.service, status);
  std::printf("%s is running (pid %d)\n", o.service.c_str(), static_cast<int>(status.pid));
  return 0;
}

// The state is asked first and the record is looked up just for a stopped service. A listener
// whose record was deleted while it ran can thus still be stopped.
int do_stop(const Options& o) {
  vak::service::Status status;
  if (const int rc = vak::service::query(o.service, status); rc != 0) {
    std::fprintf(stderr, "vakadm: the state of %s cannot be read from the key store %s: %s\n",
                 o.service.c_str(), ks::root().c_str(), std::strerror(rc));
    return 1;
  }
  if (status.state == VKS_SERVICE_STOPPED) {
    // A stopped state alone does not tell a known service from an unknown name; the record does.
    const Key record = service_record(o.service);
    if (record == Key::unreadable) return 1;
    if (record == Key::missing) return not_registered(o.service);
  }
  if (status.state == VKS_SERVICE_STOPPED) {
    std::printf("%s is stopped\n", o.service.c_str());
    return 0;
  }
  // This asks for the stop; the loop below finds out whether it has happened.
  if (VKS_stop_service(o.service.c_str()) != 0) return 1;
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
  while (std::chrono::steady_clock::now() < end) {
    // A query that fails counts as "not stopped yet" and is tried again after 100 ms, about 600
    // times within the default 60 seconds.
    if (vak::service::query(o.service, status) == 0 && status.state == VKS_SERVICE_STOPPED) {
      std::printf("%s stopped\n", o.service.c_str());
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Running out of time ends the waiting and nothing more: the request is not withdrawn and the
  // listener is not killed, so it may still stop later.
  std::fprintf(stderr, "vakadm: %s did not stop within %d seconds\n", o.service.c_str(), o.seconds);
  return 1;
}

// Exit status 0 means that a listener is there, 3 that the service is recorded but stopped, and 1
// that it is unknown or cannot be read. Scripts can rely on the difference.
int do_status(const Options& o) {
  char state[32] = "";
  const Key record = service_record(o.service);
  if (record == Key::unreadable) return 1;
  if (record == Key::missing) {
    // A service deleted while it ran still has its running listener.
    vak::service::Status status;
    if (vak::service::query(o.service, status) != 0 || status.state == VKS_SERVICE_STOPPED)
      return not_registered(o.service);
    std::printf("%s is not registered; its listener runs, pid %d\n", o.service.c_str(),
                static_cast<int>(status.pid));
    return 0;
  }
  if (VKS_QueryServiceStatus(o.service.c_str(), state, sizeof state) != 0) {
    std::fprintf(stderr, "vakadm: the state of %s cannot be read\n", o.service.c_str());
    return 1;
  }
  vak::service::Status status;
  vak::service::query(o.service, status);
  // The printed state text and this status come from two separate reads, and the exit status
  // follows this one. Any state other than stopped prints a pid and returns 0.
  if (status.state == VKS_SERVICE_STOPPED) {
    std::printf("%s %s\n", o.service.c_str(), state);
    return 3;
  }
  std::printf("%s %s pid %d\n", o.service.c_str(), state, static_cast<int>(status.pid));
  return 0;
}

// Refuses while the listener is not stopped, since removing the record would leave it running
// without one.
int do_delete(const Options& o) {
  vak::service::Status status;
  if (vak::service::query(o.service, status) == 0 && status.state != VKS_SERVICE_STOPPED) {
    std::fprintf(stderr, "vakadm: %s is running; stop it first\n", o.service.c_str());
    return 1;
  }
  std::vector<ks::Value> key;
  const Key record = service_record(o.service);
  const Key instance = instance_key(o.service, key);
  // Both keys are read before anything is removed, so an unreadable one ends the command with the
  // service intact, and the causes of both are printed.
  if (record == Key::unreadable || instance == Key::unreadable) return 1;
  const bool recorded = record == Key::found;
  const bool has_key = instance == Key::found;
  // Either one is enough to go on: start with -H leaves a record without an instance key, and an
  // interrupted register a key without a record.
  if (!recorded && !has_key) return not_registered(o.service);
  if (recorded && VKS_DeleteService(o.service.c_str()) != 0) {
    std::fprintf(stderr, "vakadm: the service record of %s cannot be removed\n", o.service.c_str());
    return 1;
  }
  // Runs after the record is gone. If it fails, a repeated delete finds just the key and finishes
  // the work.
  if (has_key && VKS_DeleteInstanceKey(o.service.c_str()) != 0) return 1;
  std::printf("%s deleted\n", o.service.c_str());
  return 0;
}

}  // namespace

int vakadm_main(int argc, char** argv) {
  // Tested before parse, which would reject "vakadm help" for its missing service name.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                    std::strcmp(argv[1], "help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  if (const int rc = parse(argc, argv, o); rc != 0) return rc;
  // Comes after parsing, so a mistyped option is reported even where no key store is set up.
  if (!key_store_found()) return 1;
  if (o.verb == "register") return do_register(o);
  if (o.verb == "start") return do_start(o);
  if (o.verb == "stop") return do_stop(o);
  if (o.verb == "status") return do_status(o);
  if (o.verb == "delete") return do_delete(o);
  // The verb is not checked until here, so without a key store an unknown command gets the key
  // store message instead.
  return usage_error(("unknown command " + o.verb).c_str());
}
