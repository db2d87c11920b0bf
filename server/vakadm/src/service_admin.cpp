// The instance service commands of vakadm (see vakadm/service_admin.h).
#include "vakadm/service_admin.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    "            handed over on a pipe (-k: the listener reads the registered one)\n"
    "  stop      asks the listener to stop and waits until it has (default 60 s)\n"
    "  status    prints the service state and the listener's pid; exit 3 when stopped\n"
    "  delete    removes the service record and the instance's key\n"
    "\n"
    "The DBA password is read as one line from standard input, without echo on a\n"
    "terminal. The key store is $VAKKEYSTORE, else <$VAKHOME>/etc/keystore.\n";

struct Options {
  std::string verb;
  std::string service;
  std::string home;
  std::string description;
  int seconds = 60;
  bool stored_password = false;
};

int usage_error(const char* what) {
  std::fprintf(stderr, "vakadm: %s\n%s", what, kUsage);
  return 2;
}

// Parses "<verb> <service> [options]"; 0 or the usage exit status.
int parse(int argc, char** argv, Options& o) {
  if (argc < 3) return usage_error("a command and a service name are required");
  o.verb = argv[1];
  o.service = argv[2];
  if (!vak::keystore::valid_key_name(o.service)) return usage_error("the service name must be a plain name");
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "-H" && has_value) {
      o.home = argv[++i];
    } else if (a == "-d" && has_value) {
      o.description = argv[++i];
    } else if (a == "-t" && has_value) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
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
  if (isatty(STDIN_FILENO)) std::fprintf(stderr, "DBA password: ");
  out = vakprep_read_password();
  if (isatty(STDIN_FILENO)) std::fprintf(stderr, "\n");
  if (out.empty()) {
    std::fprintf(stderr, "vakadm: no DBA password was given on standard input\n");
    return false;
  }
  return true;
}

void wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

std::string registered_home(const std::string& service) {
  char value[1024] = "";
  if (VKS_GetKeyValue(service.c_str(), "VAKHOME", value, sizeof value) != 0) return {};
  return value;
}

int do_register(const Options& o) {
  if (o.home.empty() || o.home[0] != '/')
    return usage_error("register needs -H with an absolute home folder");
  const std::string program = o.home + "/bin/portierd";
  if (::access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "vakadm: %s is not an executable listener program\n", program.c_str());
    return 1;
  }
  std::string password;
  if (!read_password(password)) return 1;
  std::vector<char> packed(password.size() * 2 + 64, '\0');
  const int n = VKS_string_mem2net_by_release(password.c_str(), VKS_SERVICE_PASSWORD_RELEASE, packed.data());
  wipe(password);
  if (n < 0) {
    std::fprintf(stderr, "vakadm: the password cannot be scrambled (%d)\n", n);
    return 1;
  }
  packed[static_cast<size_t>(n)] = '\0';
  const std::string description = o.description.empty() ? "VAK instance " + o.service : o.description;
  const int reg =
      VKS_RegisterService(o.service.c_str(), description.c_str(), o.home.c_str(), packed.data(), nullptr);
  std::fill(packed.begin(), packed.end(), '\0');
  if (reg != 0) return 1;
  const int created =
      VKS_CreateService(o.service.c_str(), description.c_str(), program.c_str(), nullptr, nullptr, nullptr);
  if (created != 0 && created != EEXIST) {
    std::fprintf(stderr, "vakadm: the service %s cannot be recorded (%d)\n", o.service.c_str(), created);
    return 1;
  }
  std::printf("%s registered: home %s\n", o.service.c_str(), o.home.c_str());
  return 0;
}

int do_start(const Options& o) {
  const std::string home = o.home.empty() ? registered_home(o.service) : o.home;
  if (home.empty()) {
    std::fprintf(stderr, "vakadm: %s has no registered home; register it first or give -H\n",
                 o.service.c_str());
    return 1;
  }
  std::string password;
  if (!o.stored_password && !read_password(password)) return 1;
  // The home's checks, the password's check and the start; a failed start
  // has printed its message.
  const int rc =
      VKS_start_portier(home.c_str(), o.stored_password ? nullptr : password.c_str(), o.service.c_str());
  wipe(password);
  if (rc == vak::VK_INSTANCE_RUNNING_ALREADY) {
    std::printf("%s is running already\n", o.service.c_str());
    return 0;
  }
  if (rc != 0) {
    if (rc != vak::VK_FAILURE)
      std::fprintf(stderr, "vakadm: %s cannot start: %s (%d)\n", o.service.c_str(), VKS_error_text(rc), rc);
    return 1;
  }
  vak::service::Status status;
  vak::service::query(o.service, status);
  std::printf("%s is running (pid %d)\n", o.service.c_str(), static_cast<int>(status.pid));
  return 0;
}

int do_stop(const Options& o) {
  vak::service::Status status;
  if (vak::service::query(o.service, status) != 0) {
    std::fprintf(stderr, "vakadm: the state of %s cannot be read\n", o.service.c_str());
    return 1;
  }
  if (status.state == VKS_SERVICE_STOPPED) {
    std::printf("%s is stopped\n", o.service.c_str());
    return 0;
  }
  if (VKS_stop_service(o.service.c_str()) != 0) return 1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (vak::service::query(o.service, status) == 0 && status.state == VKS_SERVICE_STOPPED) {
      std::printf("%s stopped\n", o.service.c_str());
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "vakadm: %s did not stop within %d seconds\n", o.service.c_str(), o.seconds);
  return 1;
}

int do_status(const Options& o) {
  char state[32] = "";
  if (VKS_QueryServiceStatus(o.service.c_str(), state, sizeof state) != 0) {
    std::fprintf(stderr, "vakadm: the state of %s cannot be read\n", o.service.c_str());
    return 1;
  }
  vak::service::Status status;
  vak::service::query(o.service, status);
  if (status.state == VKS_SERVICE_STOPPED) {
    std::printf("%s %s\n", o.service.c_str(), state);
    return 3;
  }
  std::printf("%s %s pid %d\n", o.service.c_str(), state, static_cast<int>(status.pid));
  return 0;
}

int do_delete(const Options& o) {
  vak::service::Status status;
  if (vak::service::query(o.service, status) == 0 && status.state != VKS_SERVICE_STOPPED) {
    std::fprintf(stderr, "vakadm: %s is running; stop it first\n", o.service.c_str());
    return 1;
  }
  const int service_rc = VKS_DeleteService(o.service.c_str());
  const int key_rc = VKS_DeleteInstanceKey(o.service.c_str());
  if (service_rc != 0 && key_rc != 0) {
    std::fprintf(stderr, "vakadm: %s is not registered\n", o.service.c_str());
    return 1;
  }
  std::printf("%s deleted\n", o.service.c_str());
  return 0;
}

}  // namespace

int vakadm_main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                    std::strcmp(argv[1], "help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  if (const int rc = parse(argc, argv, o); rc != 0) return rc;
  if (o.verb == "register") return do_register(o);
  if (o.verb == "start") return do_start(o);
  if (o.verb == "stop") return do_stop(o);
  if (o.verb == "status") return do_status(o);
  if (o.verb == "delete") return do_delete(o);
  return usage_error(("unknown command " + o.verb).c_str());
}
