// portierd: the instance's listener daemon.
//
//   portierd <service> <home or "#"> <"#" or "fd:N">
//
// The service control starts it detached with the scrambled DBA password on
// descriptor N; run by hand it stays in the foreground the same way. The
// first thread is the control thread: it takes the service signals
// (SIGTERM stop, SIGUSR1 pause, SIGUSR2 continue, SIGHUP interrogate) with
// sigwait and keeps the state in the pid file; the service thread runs the
// listener. A stop only wakes the service thread, which shuts the listener
// down itself.
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "listener/portier.h"
#include "svrsys/eventlog.h"
#include "svrsys/keystore.h"
#include "svrsys/service.h"
#include "svrsys/status.h"

namespace {

using vak::portier::state;

// A value of the instance's key; false, without a message, when the key or
// the value is missing (a service started without registration has none).
bool registered_value(const std::string& service, const char* name, char* out, size_t out_size) {
  namespace ks = vak::keystore;
  std::vector<ks::Value> values;
  if (ks::read_key({ks::Area::instances, service}, values) != 0) return false;
  const ks::Value* value = ks::find_value(values, name);
  if (value == nullptr) return false;
  const std::string text = value->data.c_str();  // kept with its terminating zero
  if (text.size() >= out_size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

vak::service::StatusFile g_status;
bool g_have_status = false;
std::atomic<int> g_state{VKS_SERVICE_START_PENDING};
std::string g_service;

void report(int new_state, uint32_t wait_hint) {
  g_state = new_state;
  if (g_have_status) g_status.report(new_state, wait_hint);
}

int report_running() {
  report(VKS_SERVICE_RUNNING, 0);
  VKS_LogEvent(VKS_EVENT_INFORMATION, SERVICE_STARTED, g_service.c_str(), g_service.c_str(), nullptr,
               nullptr);
  return 0;
}

void usage(FILE* out) {
  std::fprintf(out,
               "usage: portierd <service> <home or #> <# or fd:N>\n"
               "  Runs the listener of the instance <service>. The home comes from the\n"
               "  argument, else the key store's VAKHOME value, else $VAKHOME. The scrambled\n"
               "  DBA password is read from descriptor N, else from the key store.\n"
               "  Signals: TERM stop, USR1 pause, USR2 continue, HUP interrogate.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc != 4 || argv[1][0] == '\0') {
    usage(stderr);
    return 1;
  }
  g_service = argv[1];

  // Every thread started from here on leaves the control signals to sigwait.
  sigset_t control;
  sigemptyset(&control);
  for (const int s : {SIGTERM, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&control, s);
  pthread_sigmask(SIG_BLOCK, &control, nullptr);

  // A second listener of the same name finds the pid file held; it goes on
  // without it, and the running instance refuses it further on.
  g_have_status = g_status.open(g_service, 10000) == 0;

  std::string home = std::strcmp(argv[2], "#") == 0 ? "" : argv[2];
  if (home.empty()) {
    char value[512] = "";
    if (registered_value(g_service, "VAKHOME", value, sizeof value)) home = value;
  }
  if (home.empty()) {
    if (const char* env = std::getenv("VAKHOME"); env != nullptr) home = env;
  }
  int rc = 0;
  char packed[512] = "";
  if (home.empty()) {
    std::fprintf(stderr, "VAKHOME variable is not set\n");
    VKS_LogEvent(VKS_EVENT_ERROR, SERVICE_FAILED, g_service.c_str(), g_service.c_str(),
                 "VAKHOME variable is not set", nullptr);
    rc = 1;
  } else if (vak::service::read_start_password(argv[3], packed, sizeof packed) != 0) {
    std::fprintf(stderr, "VAK_DBA_PASSWORD not readable from %s\n", argv[3]);
    rc = 1;
  } else if (packed[0] == '\0' && !registered_value(g_service, "VAK_DBA_PASSWORD", packed, sizeof packed)) {
    std::fprintf(stderr, "VAK_DBA_PASSWORD not registered\n");
    VKS_LogEvent(VKS_EVENT_ERROR, SERVICE_NO_DBA_PASSWORD, g_service.c_str(), nullptr, nullptr, nullptr);
    rc = 1;
  }

  if (rc == 0) {
    vak::portier::Listener& l = state();
    l.stop_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    l.report_running = report_running;
    std::atomic<bool> done{false};
    std::thread service([&] {
      const char* args[] = {"portierd", home.c_str(), packed, g_service.c_str()};
      const int result = vak::portier::portierd_main(4, args);
      ::explicit_bzero(packed, sizeof packed);
      if (result == vak::VK_INVALID_VAKHOME)
        VKS_LogEvent(VKS_EVENT_ERROR, SERVICE_FAILED, g_service.c_str(), g_service.c_str(),
                     "VAKHOME location doesn't exists\n", nullptr);
      rc = result == 0 ? 0 : 1;
      done = true;
      ::kill(::getpid(), SIGTERM);  // wakes the control thread
    });
    while (!done.load()) {
      int sig = 0;
      if (sigwait(&control, &sig) != 0) continue;
      if (done.load()) break;
      const int now = g_state.load();
      if (sig == SIGTERM) {
        report(VKS_SERVICE_STOP_PENDING, 5000);
        l.stop_requested = true;
        const uint64_t one = 1;
        if (::write(l.stop_event, &one, sizeof one) < 0) {
          // The event counter is full only after many stops: one is pending.
        }
      } else if (sig == SIGUSR1 && now == VKS_SERVICE_RUNNING) {
        l.accept_mode = 2;
        report(VKS_SERVICE_PAUSED, 0);
      } else if (sig == SIGUSR2 && now == VKS_SERVICE_PAUSED) {
        l.accept_mode = 1;
        report(VKS_SERVICE_RUNNING, 0);
      } else if (sig == SIGHUP) {
        report(now, 0);
      }
    }
    service.join();
  }
  report(VKS_SERVICE_STOP_PENDING, 1000);
  if (g_have_status) g_status.close();
  VKS_LogEvent(VKS_EVENT_INFORMATION, SERVICE_STOPPED, g_service.c_str(), g_service.c_str(), nullptr,
               nullptr);
  return rc;
}
