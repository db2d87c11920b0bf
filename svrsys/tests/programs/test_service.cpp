// A stand-in service for the tests of the service control: it is started as
// the listener is (<service> <home or "#"> <"#" or "fd:N">), keeps its pid
// file with StatusFile and answers SIGTERM (stop), SIGUSR1 (pause), SIGUSR2
// (continue) and SIGHUP (interrogate: report the state again).
//
// The environment variable VAK_TEST_SERVICE_MODE picks a behaviour:
//   run   (default) report RUNNING and serve signals;
//   fail  report START_PENDING, then end with exit code 1 before running;
//   quit  end at once, before taking the pid file.
// What the service received is written to "<home>/received" (mode 0600):
// line 1 the home argument, line 2 the password argument, line 3 the
// scrambled password read from the descriptor, in hexadecimal (the scrambled
// form is binary and may hold a line end).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "svrsys/service.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string service = argv[1];
  const std::string home = argv[2];
  const char* mode_env = std::getenv("VAK_TEST_SERVICE_MODE");
  const std::string mode = mode_env != nullptr ? mode_env : "run";
  if (mode == "quit") return 3;

  sigset_t signals;
  sigemptyset(&signals);
  for (const int sig : {SIGTERM, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&signals, sig);
  sigprocmask(SIG_BLOCK, &signals, nullptr);

  char password[256];
  const int read_rc = vak::service::read_start_password(argv[3], password, sizeof password);
  if (home != "#") {
    const std::string path = home + "/received";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
      fchmod(fileno(f), 0600);
      std::string hex;
      if (read_rc == 0) {
        for (const char* p = password; *p != '\0'; ++p) {
          char two[3];
          std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*p));
          hex += two;
        }
      } else {
        hex = "(unreadable)";
      }
      std::fprintf(f, "%s\n%s\n%s\n", argv[2], argv[3], hex.c_str());
      std::fclose(f);
    }
  }

  vak::service::StatusFile status;
  if (status.open(service, 2000) != 0) return 4;
  if (mode == "fail") {
    usleep(100 * 1000);
    return 1;  // the pid file's lock goes with the process
  }
  status.report(VKS_SERVICE_RUNNING, 0);
  int state = VKS_SERVICE_RUNNING;
  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    switch (sig) {
      case SIGTERM:
        status.report(VKS_SERVICE_STOP_PENDING, 1000);
        status.close();
        return 0;
      case SIGUSR1:
        state = VKS_SERVICE_PAUSED;
        break;
      case SIGUSR2:
        state = VKS_SERVICE_RUNNING;
        break;
      default:
        break;  // SIGHUP: report the state as it is
    }
    status.report(state, 0);
  }
}
