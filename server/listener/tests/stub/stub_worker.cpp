// A stand-in for vakworker in the listener's tests: writes its arguments and
// the start-up values it reads, each with its form, to <VAKHOME>/stub.out,
// notes whether the handed descriptor is open, and answers status 0 with
// port -1 and the user "stubuser".
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/startup_pipes.h"

int main(int argc, char** argv) {
  const char* home = std::getenv("VAKHOME");
  if (home == nullptr || argc != 9) return 1;
  FILE* out = std::fopen((std::string(home) + "/stub.out").c_str(), "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "argc=%d\n", argc);
  for (int i = 1; i < argc; ++i) std::fprintf(out, "arg%d=%s\n", i, argv[i]);
  int write_pipe = -1, read_pipe = -1;
  if (LO_open_client(argv[7], argv[8], &write_pipe, &read_pipe) != 0) return 2;
  // The forms of the 29 values: s string, l long, h short.
  const char* forms =
      "slllllls"
      "sslllllllllllllll"
      "shhl";
  int32_t socket_value = -1;
  int n = 0;
  for (const char* f = forms; *f != '\0'; ++f) {
    ++n;
    if (*f == 's') {
      char text[vak::startup_pipes::kMaxString + 1] = "";
      if (LO_read_string(read_pipe, text) != 0) break;
      std::fprintf(out, "v%d=s:%s\n", n, text);
    } else if (*f == 'l') {
      int32_t v = 0;
      if (LO_read_long(read_pipe, &v) != 0) break;
      if (n == 25) socket_value = v;
      std::fprintf(out, "v%d=l:%d\n", n, v);
    } else {
      int16_t v = 0;
      if (LO_read_short(read_pipe, &v) != 0) break;
      std::fprintf(out, "v%d=h:%d\n", n, v);
    }
  }
  std::fprintf(out, "socket_open=%d\n", socket_value >= 0 && ::fcntl(socket_value, F_GETFD) != -1 ? 1 : 0);
  std::fclose(out);
  LO_write_long(write_pipe, 0);
  LO_write_long(write_pipe, -1);
  LO_write_long(write_pipe, 0);
  LO_write_long(write_pipe, static_cast<int32_t>(::getpid()));
  LO_write_string(write_pipe, "stubuser");
  ::close(write_pipe);
  ::close(read_pipe);
  return 0;
}
