// vakworker: the program the listener starts once per client connection.
#include <cstdio>
#include <cstring>

#include "vakworker/worker.h"

// Prints the usage text and returns 0 when the only argument is --help or -h; otherwise packs the
// arguments for S_vakworker_main, which ends the process itself, so nothing follows that call.
int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: vakworker INSTANCE CLIENT_HOST CONNECT_STRING USER CHANNEL STOP_SEMAPHORE ANSWER_PIPE "
        "STARTUP_PIPE\n"
        "Serves one client connection. The listener starts it, writes the password and the\n"
        "settings on STARTUP_PIPE and reads the answer on ANSWER_PIPE.\n");
    return 0;
  }
  worker_args args{argc, argv, 0, nullptr};
  S_vakworker_main(&args);
}
