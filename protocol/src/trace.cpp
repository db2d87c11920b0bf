// Request tracing: trace files, their numbering and the entry writers.
#include "protocol/trace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "protocol/commands.h"
#include "protocol/record_dump.h"
#include "svrsys/helpers.h"
#include "svrsys/message.h"

namespace {

// Process-wide settings shared by every traced channel (see trace.h):
// atomic, as channels are opened, used and closed on any thread. The label
// being built is each thread's own.
std::atomic<bool> g_time{false};
std::atomic<bool> g_flush{false};
std::atomic<const char*> g_time_format{""};
// Holds the text CH_trace_label returns, so a label stays valid only until the same thread asks
// for the next one.
thread_local char g_label[64] = "";

// Each entry writer below ends with this call, so with the F letter chosen an entry reaches the
// file before the writer returns.
void flush_if(FILE* f) {
  if (g_flush.load()) std::fflush(f);
}

// The highest number n of an entry "<base>.n..." in dir, 0 for none; -1 when
// the next number would not be positive.
int next_number(const std::string& dir, const std::string& base) {
  // A directory that cannot be read counts as empty and gives number 1; the open that follows then
  // reports the real error.
  DIR* d = opendir(dir.c_str());
  long highest = 0;
  if (d != nullptr) {
    // The dot belongs to the stem, so base "trace" does not match an entry "trace2.001".
    const std::string stem = base + ".";
    while (const dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, stem.c_str(), stem.size()) != 0) continue;
      const char* rest = e->d_name + stem.size();
      // strtol would also take leading blanks or a sign, so a name such as "trace.-5" is dropped
      // here first.
      if (*rest < '0' || *rest > '9') continue;
      errno = 0;
      char* endp = nullptr;
      // Parsing stops at the first non-digit, so "trace.012.old" still counts as 12. Base 10 is
      // explicit because the names carry leading zeros.
      const long n = std::strtol(rest, &endp, 10);
      // A number too large for an int is ignored, so one stray name with a long row of digits does
      // not end the numbering.
      if (errno == ERANGE || n > INT_MAX) continue;
      if (n > highest) highest = n;
    }
    closedir(d);
  }
  // The result is one past the highest: with .001 and .007 present it is 8, and the gap between
  // them is not refilled.
  return highest >= INT_MAX ? -1 : static_cast<int>(highest + 1);
}

std::string quoted_text(const char* s) { return VK_dump_quoted(s); }

}  // namespace

// Builds "[rw]" or, with time switched on, "[rw time]" in the thread's own buffer. The caller must
// not free the result or keep it past the next call; a null rw gives an empty name, and a long one
// is cut to the buffer.
const char* CH_trace_label(const char* rw) {
  if (rw == nullptr) rw = "";
  if (!g_time.load()) {
    std::snprintf(g_label, sizeof g_label, "[%s]", rw);
    return g_label;
  }
  const time_t now = std::time(nullptr);
  struct tm tmv {};
  char when[32] = "";
  if (localtime_r(&now, &tmv) != nullptr) std::strftime(when, sizeof when, g_time_format.load(), &tmv);
  std::snprintf(g_label, sizeof g_label, "[%s %s]", rw, when);
  return g_label;
}

// Returns 0 with *file set when a trace was opened, 0 with *file null when the environment asks
// for none, and -1 on failure. Callers must therefore test *file as well as the result. The
// outputs and shared settings are cleared first, so the early returns leave no old values behind.
int CH_trace_open(FILE** file, uint16_t* flags, char* path, size_t path_size) {
  if (file == nullptr || flags == nullptr) return -1;
  *file = nullptr;
  *flags = 0;
  if (path != nullptr && path_size > 0) path[0] = '\0';
  g_time = false;
  g_flush = false;
  g_time_format = "";

  const char* loc = std::getenv("VAKINTERCEPTLOC");
  if (loc == nullptr) return 0;
  // A variable that is set but empty gets a message, yet counts as tracing not requested and is no
  // failure.
  if (*loc == '\0') {
    VKS_message(vak::MsgLevel::kError, "VAKINTERCEPTLOC not set.\n");
    return 0;
  }
  // Bits of f: 1 read, 2 write, 4 command name, 8 time, 16 flush. The same value goes to the
  // caller in *flags.
  uint16_t f = 0;
  const char* letters = std::getenv("VAKINTERCEPT");
  const bool chosen = letters != nullptr && *letters != '\0';
  if (chosen) {
    // Letters add up in any order: "RWt" gives 1 + 2 + 8 = 11. Unknown letters are skipped.
    for (const char* c = letters; *c != '\0'; ++c) {
      switch (*c) {
        case 'C':
        case 'c':
          f |= 4;
          break;
        case 'R':
        case 'r':
          f |= 1;
          break;
        case 'W':
        case 'w':
          f |= 2;
          break;
        case 'F':
        case 'f':
          f |= 16;
          break;
        // The only letter whose case matters: T shows hours, t only minutes and seconds. When both
        // occur, the later one sets the format.
        case 'T':
          f |= 8;
          g_time_format = "%H:%M:%S";
          break;
        case 't':
          f |= 8;
          g_time_format = "%M:%S";
          break;
        default:
          break;
      }
    }
  }
  // Without letters, command names, reads and writes are all traced. Letters that pick none of
  // these three, such as "TF" (8 + 16 = 24), get command names added, giving 28, so the trace is
  // not left without content.
  if (!chosen)
    f = 7;
  else if ((f & 7) == 0)
    f |= 4;

  // Directory and base name: split at the last '/'.
  const std::string where(loc);
  std::string dir = "./";
  std::string base = where;
  if (const size_t slash = where.rfind('/'); slash != std::string::npos) {
    // For "/trace" the part before the slash is empty, so the root is named outright; "/tmp/trace"
    // splits into "/tmp" and "trace".
    dir = slash == 0 ? "/" : where.substr(0, slash);
    base = where.substr(slash + 1);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
      VKS_message(vak::MsgLevel::kError, "%s not found.\n", dir.c_str());
      return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
      VKS_message(vak::MsgLevel::kError, "%s is not a directory.\n", dir.c_str());
      return -1;
    }
  }
  const int first = next_number(dir, base);
  if (first <= 0) {
    VKS_message(vak::MsgLevel::kError, "Error in getting next intercept file extension.\n");
    return -1;
  }
  // A new file of our own: owner-only, never through a symbolic link, not
  // inherited by children. A name taken meanwhile (another channel, or
  // someone else's file) is passed over for the next number.
  char full[4096];
  int fd = -1;
  // Starts at the number after the highest one seen and gives up after 100 names.
  for (int number = first; fd < 0 && number > 0 && number < first + 100; ++number) {
    char name[512];
    // At least three digits: 7 becomes ".007", while 1234 keeps its four.
    std::snprintf(name, sizeof name, "%s.%.3d", base.c_str(), number);
    // Starts again from the bare directory in each round, so that the name tried before is not
    // left in the path.
    std::snprintf(full, sizeof full, "%s", dir.c_str());
    if (VKS_pathcat(full, sizeof full, name) == nullptr) {
      VKS_message(vak::MsgLevel::kError, "FOPEN INTERCEPT: errno = %d\n", ENAMETOOLONG);
      return -1;
    }
    fd = ::open(full, O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Only a taken name is worth another number; any other error would meet the next name too, so
    // the loop stops with errno intact for the message below.
    if (fd < 0 && errno != EEXIST) break;
  }
  // Filled before the result is checked, so the caller also learns which name was tried when the
  // open fails.
  if (path != nullptr && path_size > 0) std::snprintf(path, path_size, "%s", full);
  FILE* out = fd >= 0 ? fdopen(fd, "a+") : nullptr;
  if (out == nullptr) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    // fdopen takes over the descriptor only when it succeeds; after a failure it must be closed
    // here.
    if (fd >= 0) ::close(fd);
    VKS_message(vak::MsgLevel::kError, "%s: errno = %d\n", "FOPEN INTERCEPT", err);
    VKS_message(vak::MsgLevel::kError, "INTERCEPT FILE: %s\n", full);
    return -1;
  }
  // Switched on only once the file exists, so a failed open leaves time and flush off.
  g_time = (f & 8) != 0;
  g_flush = (f & 16) != 0;

  std::string mode;
  // The order is fixed, whatever the order of the letters. Each part brings its own comma and the
  // last one is removed: f = 7 gives "Command Name, Read, Write".
  if (f & 4) mode += "Command Name,";
  if (f & 1) mode += " Read,";
  if (f & 2) mode += " Write,";
  if (f & 8) mode += " Time,";
  if (f & 16) mode += " Flush,";
  if (!mode.empty()) mode.pop_back();
  const time_t now = std::time(nullptr);
  char when[64] = "";
  struct tm tmv {};
  // The format ends in a newline, which is why the "Time:" line below prints none.
  if (localtime_r(&now, &tmv) != nullptr) std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &tmv);
  std::fprintf(out, "File:  %s\n", full);
  std::fprintf(out, "Mode:  %s\n", mode.c_str());
  std::fprintf(out, "Time:  %s", when);
  std::fprintf(out, "%s\n", std::string(74, '-').c_str());
  std::fprintf(out, "\n");
  flush_if(out);
  *file = out;
  *flags = f;
  return 0;
}

// Clears the caller's pointer after closing, so a second call closes nothing. The shared settings
// are reset even when there is no file.
void CH_trace_close(FILE** file) {
  g_time = false;
  g_flush = false;
  if (file == nullptr || *file == nullptr) return;
  std::fclose(*file);
  *file = nullptr;
}

// Writes nothing when both label and text are null or empty; a label alone still gets its line.
void CH_trace_line(FILE* f, const char* label, const char* text) {
  if (f == nullptr) return;
  const bool has_label = label != nullptr && *label != '\0';
  const bool has_text = text != nullptr && *text != '\0';
  if (!has_label && !has_text) return;
  if (has_label) std::fprintf(f, "%s ", label);
  std::fprintf(f, "%s\n", has_text ? text : "");
  flush_if(f);
}

void CH_trace_command(FILE* f, int32_t code, const char* rw) {
  if (f == nullptr) return;
  // The separator passes no label and so leaves the label buffer alone; the label for the entry
  // itself is built after it.
  CH_trace_line(f, nullptr, std::string(40, '=').c_str());
  const char* label = CH_trace_label(rw);
  // The range check guards the index into the name table; a code outside it is logged as a number.
  if (code >= 0 && code < vak::command::kCount)
    std::fprintf(f, "%s Command:      %s\n", label, CH_command_names[code]);
  else
    std::fprintf(f, "%s Command:      Invalid_Command_Code %d\n", label, code);
  flush_if(f);
}

void CH_trace_long(FILE* f, int32_t v, const char* rw) {
  if (f == nullptr) return;
  std::fprintf(f, "%s Long:         %ld\n", CH_trace_label(rw), static_cast<long>(v));
  flush_if(f);
}

void CH_trace_ulong(FILE* f, uint32_t v, const char* rw) {
  if (f == nullptr) return;
  std::fprintf(f, "%s ULong:        %lu\n", CH_trace_label(rw), static_cast<unsigned long>(v));
  flush_if(f);
}

void CH_trace_short(FILE* f, int16_t v, const char* rw) {
  if (f == nullptr) return;
  std::fprintf(f, "%s Short:        %d\n", CH_trace_label(rw), v);
  flush_if(f);
}

void CH_trace_float(FILE* f, float v, const char* rw) {
  if (f == nullptr) return;
  std::fprintf(f, "%s Float:        %.6f\n", CH_trace_label(rw), static_cast<double>(v));
  flush_if(f);
}

void CH_trace_lfloat(FILE* f, double v, const char* rw) {
  if (f == nullptr) return;
  std::fprintf(f, "%s LFloat:       %.12f\n", CH_trace_label(rw), v);
  flush_if(f);
}

void CH_trace_string(FILE* f, const char* s, const char* rw) {
  if (f == nullptr) return;
  // The temporary string lives until the whole call ends, so its c_str() stays valid while fprintf
  // runs.
  std::fprintf(f, "%s String:       %s\n", CH_trace_label(rw), quoted_text(s).c_str());
  flush_if(f);
}

void CH_trace_dynamic_string(FILE* f, const char* s, const char* rw) {
  if (f == nullptr) return;
  std::fprintf(f, "%s Dynamic_Str:  %s\n", CH_trace_label(rw), quoted_text(s).c_str());
  flush_if(f);
}

// A null date writes no entry. A month or weekday out of range still gives one, with the text left
// empty.
void CH_trace_date(FILE* f, const VK_DATE* d, const char* rw) {
  if (f == nullptr || d == nullptr) return;
  struct tm tmv {};
  tmv.tm_sec = d->tm_sec;
  tmv.tm_min = d->tm_min;
  tmv.tm_hour = d->tm_hour;
  tmv.tm_mday = d->tm_mday;
  tmv.tm_mon = d->tm_mon;
  tmv.tm_year = d->tm_year;
  tmv.tm_wday = d->tm_wday;
  tmv.tm_yday = d->tm_yday;
  tmv.tm_isdst = d->tm_isdst;
  char text[64] = "";
  // Fields from the peer may be out of range: keep them where strftime
  // indexes its name tables.
  if (tmv.tm_mon >= 0 && tmv.tm_mon < 12 && tmv.tm_wday >= 0 && tmv.tm_wday < 7)
    std::strftime(text, sizeof text, "%c", &tmv);
  std::fprintf(f, "%s Date:         %s\n", CH_trace_label(rw), text);
  flush_if(f);
}

void CH_trace_short_array(FILE* f, int16_t count, const int16_t* a, const char* rw) {
  if (f == nullptr) return;
  std::fprintf(f, "%s ShortArray:   [%d] ", CH_trace_label(rw), count);
  // The separator goes in front of every value but the first: three values print as "[3] 4, 5, 6".
  // A null array or a count of zero or less prints the count and no values.
  for (int i = 0; a != nullptr && i < count; ++i) std::fprintf(f, i == 0 ? "%d" : ", %d", a[i]);
  std::fputs("\n", f);
  flush_if(f);
}

void CH_trace_fid_array(FILE* f, const int32_t* a, int32_t count, const char* rw) {
  if (f == nullptr) return;
  std::fprintf(f, "%s FID array:    [%ld]\n", CH_trace_label(rw), static_cast<long>(count));
  for (int32_t i = 0; a != nullptr && i < count; ++i)
    std::fprintf(f, i == 0 ? "%ld" : ", %ld", static_cast<long>(a[i]));
  std::fputs("\n", f);
  flush_if(f);
}

void CH_trace_lfloat_array(FILE* f, const double* a, int32_t count, const char* rw) {
  if (f == nullptr) return;
  std::fprintf(f, "%s LFLOAT array:    [%ld]\n", CH_trace_label(rw), static_cast<long>(count));
  for (int32_t i = 0; a != nullptr && i < count; ++i) std::fprintf(f, i == 0 ? "%.12f" : ", %.12f", a[i]);
  std::fputs("\n", f);
  flush_if(f);
}

void CH_trace_block(FILE* f, const void* buf, size_t n, const char* rw) {
  if (f == nullptr) return;
  std::fprintf(f, "%s Block:\n", CH_trace_label(rw));
  // The dump takes an int32 length, so a larger block is listed only up to INT32_MAX bytes instead
  // of wrapping to a negative length.
  const int32_t len = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  VK_list_buffer(f, static_cast<const unsigned char*>(buf), len, 25, "\t");
  flush_if(f);
}

void CH_trace_blob_seg(FILE* f, const void* buf, int32_t len, int32_t last, const char* rw) {
  if (f == nullptr) return;
  std::fprintf(f, "%s Blob_Segment:\n", CH_trace_label(rw));
  VK_list_buffer(f, static_cast<const unsigned char*>(buf), len, 25, "\t");
  std::fprintf(f, "\tLast Seg.:\t%s\n", last ? "Yes" : "No");
  flush_if(f);
}

void CH_trace_blob_end(FILE* f, int32_t total, int32_t flush, const char* rw) {
  if (f == nullptr) return;
  std::fprintf(f, "%s Blob End:     [%ld]\n", CH_trace_label(rw), static_cast<long>(total));
  std::fprintf(f, "\tFlush:\t%s\n", flush ? "Yes" : "No");
  flush_if(f);
}

void CH_trace_point(FILE* f, const POINT3D* pt, const char* rw) {
  if (f == nullptr || pt == nullptr) return;
  std::fprintf(f, "%s Point3D:\n", CH_trace_label(rw));
  std::fprintf(f, "\tX:\t%ld\n", static_cast<long>(pt->x));
  std::fprintf(f, "\tY:\t%ld\n", static_cast<long>(pt->y));
  std::fprintf(f, "\tZ:\t%ld\n", static_cast<long>(pt->z));
  flush_if(f);
}
