// vakxpeek: prints what an export file (or an export stream on standard
// input) holds: its header, layer, raster column, coordinate reference and
// columns, and on request statistics over all records and a listing of them.
// It makes no database connection; only the usage text asks an instance for
// its release, for the banner.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/dbms_banner.h"
#include "client/helpers.h"
#include "client/instance.h"
#include "export/errors.h"
#include "export/statistics.h"
#include "export/vaklist.h"
#include "export/vaklist21.h"
#include "export/vakload.h"
#include "export/vakx21.h"
#include "export/vakxfile.h"
#include "geometry/units.h"
#include "protocol/instance_records.h"
#include "svrsys/getopt.h"
#include "svrsys/status.h"
#include "svrsys/tool_args.h"

namespace {

constexpr int kDescribe = 5;
constexpr int kList = 6;
constexpr int kStats = 7;

// A run that printed why the file was not listed (missing, not an export
// file, newer or unknown version): no error line, but a failed exit.
constexpr int kNotListed = 1;

const char* const kRule = "------------------------------------------------------------------------";

const char* const kShortUsage[] = {
    "vakxpeek  -h ",
    "vakxpeek [-o describe] -f <{export_file | -}> ",
    "vakxpeek  -o stats     -f <{export_file | -}> ",
    "vakxpeek  -o list      -f <{export_file | -}> [-s] [-a] ",
};

const char* const kFullUsage[] = {
    "\nOperation: ",
    "      describe   List QuzVAK export file header and attribute column definition",
    "                 information (Default).",
    "      stats      Perform describe  operation, and list statistic information.",
    "      list       Perform statistic operation, list partial/complete feature ",
    "                 and/or attribute data values.",
    "Options: ",
    "        -a       List attribute data values.",
    "        -f       QuzVAK export format file name. ",
    "                 Import from Standard Input, if set to '-'",
    "        -h       Print Options ",
    "        -o       Operation ",
    "        -s       Display detailed geometry/raster feature info. Displays all ",
    "                 fields of the geometry definition including the point values.",
    "Instance: no login is needed; the banner shows the release of the instance",
    "          VAKINSTANCE names on the host VAKSERVER names (else this host).",
};

// The server whose release the banner shows: VAKSERVER, else this host.
std::string server_host() {
  char host[64] = "";
  VKS_default_server(host, sizeof host, stdout);
  return host;
}

void vakxpeek_usage(int full) {
  // The instance is asked only here: the release text is the banner's only use.
  static VK_INSTANCE_STATUS status;
  std::memset(&status, 0, sizeof status);
  const std::string host = server_host();
  if (VK_instance_status(host.c_str(), "", &status) != 0) std::memset(&status, 0, sizeof status);
  status.release.description[sizeof status.release.description - 1] = '\0';
  // No login here: the banner names no DBMS (banner_release).
  VKS_print_banner(stdout, vak::client::banner_release(status.release.description, "").c_str(),
                   "Export file Information");
  for (const char* line : kShortUsage) std::printf("%s\n", line);
  if (full > 0)
    for (const char* line : kFullUsage) std::printf("%s\n", line);
}

bool scans(int operation, int flags) {
  return operation == kList || operation == kStats ||
         (flags & (VKX_LIST_BOTH | VKX_LIST_SHAPES | VKX_LIST_ATTRIBUTES)) != 0;
}

// The line naming the file or volume whose bytes did not come, and why;
// failing that, for the header (`header`), the line naming a header the
// decoder refused.
void print_read_failure(vakxfile* h, int status, bool header) {
  if (h == nullptr) return;
  std::string why;
  if (VK_vakxfile_read_failure(h, &why) == 0 && header) why = VK_vakxfile_damaged_text(h, status, 0);
  if (!why.empty()) std::fprintf(h->messages, "%s\n", why.c_str());
}

int fail(vakxfile* h, int status, const char* text, bool header = false) {
  vakerr_print(status, text);
  print_read_failure(h, status, header);
  if (h != nullptr) VK_vakxfile_close(h);
  return status;
}

// The statistics scan and its reports; a read failure still reports what
// was gathered before it.
int scan_and_report(vakxfile* h, int flags, bool stored_error_text, bool raster_report) {
  LAYER_STATS stats{};
  const int rc = VK_vakxfile_get_statistics(h, static_cast<unsigned>(flags), &stats);
  int code = 0, detail = 0;
  char text[512] = "", text2[4096] = "";
  VK_vakxfile_get_error(h, &code, &detail, text, text2);
  const bool partial = rc != 0 && code == rc && detail == VKX_STATS_PARTIAL;
  if (rc != 0 && !partial) {
    if (stored_error_text && text[0] != '\0') {
      std::fprintf(h->messages, "%s\n", text);
      VK_vakxfile_close(h);
      return rc;
    }
    return fail(h, rc, "\nError in getting export file statistics.");
  }
  bool layer_printed = false;
  if (VK_vakxfile_has_layer(h) > 0) {
    if (const int lrc = vaklist_layer_stats(&stats); lrc != 0)
      return fail(h, lrc, "\nError in listing layer statistics.");
    layer_printed = true;
  }
  if (raster_report && VK_vakxfile_has_rastercolumn(h) > 0) {
    if (layer_printed) std::fprintf(h->messages, "\n");
    vaklist_rascol_stats(h->messages, &h->rascol_stats, "");
  } else if (!layer_printed) {
    // A file of a table without a layer: how many records it holds.
    std::fprintf(h->messages, "Total Records:\t\t\t%10d\n\n", stats.total_count);
  }
  if (partial) return fail(h, rc, "\nError in reading export file records.");
  return 0;
}

int vakxpeek_list8x(vakxfile* h, const char* /*file*/, int operation, int flags) {
  FgGlobalCoordinateTruncationFlag = 1;
  FILE* out = nullptr;
  VK_vakxfile_get_output(h, &out);
  vakerr_set_output(nullptr, out);
  if (const int rc = VK_vakxfile_read_header(h); rc != 0)
    return fail(h, rc, "\nError in reading VAKX header.", true);
  if (const int rc = VK_vakxfile_alloc_buffers(h); rc != 0)
    return fail(h, rc, "\nError in setting up export file handle.");
  std::fprintf(out, "%s\n", kRule);
  vakxpeek_describe(h);
  std::fprintf(out, "\n");
  if (scans(operation, flags)) {
    if (const int rc = scan_and_report(h, flags, true, true); rc != 0) return rc;
  }
  std::fprintf(out, "%s\n", kRule);
  std::fprintf(out, "\n");
  VK_vakxfile_close(h);
  return 0;
}

int vakxpeek_list3x(vakxfile* h, int operation, int flags) {
  FgGlobalCoordinateTruncationFlag = 1;
  FILE* out = nullptr;
  VK_vakxfile_get_output(h, &out);
  vakerr_set_output(nullptr, out);
  if (const int rc = VK_vakxfile_read_header(h); rc != 0)
    return fail(h, rc, "\nError in reading VAKX header.", true);
  if (h->header.version_code == 301) {
    if (h->header.variant != 10)
      std::fprintf(
          out, "Warning: May be a VAK 3.0.1 Beta export file! This file may have problem being imported! \n");
    else if ((h->layer.layer_flags & VK_LAYER_ANNOTATION) != 0)
      std::fprintf(out,
                   "Warning:\n  Export file has annotation -- import only with VAK 3.0 final or greater.\n");
  }
  if (const int rc = VK_vakxfile_alloc_buffers(h); rc != 0)
    return fail(h, rc, "\nError in setting up export file handle.");
  std::fprintf(out, "%s\n", kRule);
  vakxpeek_describe(h);
  std::fprintf(out, "\n");
  if (scans(operation, flags)) {
    if (const int rc = scan_and_report(h, flags, false, false); rc != 0) return rc;
  }
  std::fprintf(out, "%s\n", kRule);
  std::fprintf(out, "\n");
  VK_vakxfile_close(h);
  return 0;
}

// Release 2.1 files: the 2.1 reader takes the open file over; the handle
// that opened it is released without closing it.
int vakxpeek_list21(vakxfile* h, const int version[3], int variant, int operation, int flags) {
  FILE* out = VKX_default_output();
  vaklist21_set_output(out);
  vaklist_set_output(out);
  FgGlobalCoordinateTruncationFlag = 1;
  const std::string name = h->file_name;
  FILE* fp = VKX21_take_input(h);
  VK_vakxfile_close(h);
  vakx21file* h21 = nullptr;
  if (const int rc = VKX21_open(name.c_str(), fp, version, variant, &h21); rc != 0) {
    // The reader closes the file itself only when memory ran out.
    if (rc != vak::VK_OUT_OF_CLMEM && fp != nullptr && fp != stdin && fp != stdout) std::fclose(fp);
    vakerr_print(rc, "\nError in opening VAKX file handle.");
    return rc;
  }
  // The failure's line; for the header, also the line naming the file
  // whose header did not decode.
  const auto fail21 = [h21, out](int status, const char* text, bool header = false) {
    vakerr_print(status, text);
    std::string why;
    if (VKX21_read_failure(h21, &why) == 0 && header) why = VKX21_damaged_text(h21, status, 0);
    if (!why.empty()) std::fprintf(out, "%s\n", why.c_str());
    VKX21_close(h21);
    return status;
  };
  if (const int rc = VKX21_read_header(h21); rc != 0)
    return fail21(rc, "\nError in reading VAKX header.", true);
  if (const int rc = VKX21_alloc_buffers(h21); rc != 0) return fail21(rc, "\nError in setting up FEATURE.");
  std::fprintf(out, "%s\n", kRule);
  vakxpeek_describe21(h21);
  std::fprintf(out, "\n");
  if (scans(operation, flags)) {
    if (const int rc = vakxpeek_stats21(h21, static_cast<unsigned>(flags)); rc != 0)
      return fail21(rc, "\nError in listing layer statistics.");
  }
  std::fprintf(out, "%s\n", kRule);
  std::fprintf(out, "\n");
  VKX21_close(h21);
  return 0;
}

int vakxpeek_run(const char* file, int operation, int flags) {
  VKX_set_default_output(stdout);
  vakerr_set_output(nullptr, stdout);
  if (std::strcmp(file, "-") != 0) {
    char resolved[512] = "";
    if (VK_vakxfile_find(file, resolved) == 0) {
      if (std::strcmp(file, resolved) != 0)
        std::printf("Export file %s or %s does not exist. \n", file, resolved);
      else
        std::printf("Export file %s does not exist. \n", file);
      return kNotListed;
    }
  }
  vakxfile* h = nullptr;
  if (const int rc = VK_vakxfile_create(&h); rc != 0) return rc;
  if (const int rc = VK_vakxfile_set_output(h, stdout); rc != 0) {
    VK_vakxfile_free(h);
    return rc;
  }
  int version[3] = {0, 0, 0};
  int variant = 0;
  if (const int rc = VK_vakxfile_open(h, file, version, &variant); rc != 0) {
    if (rc == vak::VK_INVALID_VOLUME && h->error_text[0] != '\0') {
      std::printf("%s\n", h->error_text);
      VK_vakxfile_free(h);
      return rc;
    }
    VK_vakxfile_free(h);
    if (rc == -156) {
      std::printf("Invalid export file \"%s\". \n", file);
      return kNotListed;
    }
    if (rc == -282) {
      std::printf("Unable to read newer version %d.%d.%d exportfile.\n", version[0], version[1], version[2]);
      return kNotListed;
    }
    vakerr_print(rc, "\nError in opening VAKX file or file does not exist.");
    return rc;
  }
  int rc = 0;
  switch (version[0]) {
    case 8:
      rc = vakxpeek_list8x(h, file, operation, flags);
      break;
    case 3:
      rc = vakxpeek_list3x(h, operation, flags);
      break;
    case 2:
      rc = vakxpeek_list21(h, version, variant, operation, flags);
      break;
    default:
      VK_vakxfile_close(h);
      std::printf("Invalid version number %d.%d.%d\n", version[0], version[1], version[2]);
      return kNotListed;
  }
  if (rc != 0 && rc != kNotListed) {
    char text[128];
    if (version[2] > 0)
      std::snprintf(text, sizeof text, "\nError listing VAK export file version %d.%d.%d.", version[0],
                    version[1], version[2]);
    else
      std::snprintf(text, sizeof text, "\nError listing VAK export file version %d.%d.", version[0],
                    version[1]);
    vakerr_print(rc, text);
  }
  return rc;
}

}  // namespace

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      vakxpeek_usage(1);
      std::fflush(stdout);
      return 0;
    }
  }
  if (argc < 2 || argc > 7) {
    vakxpeek_usage(0);
    return 1;
  }
  std::string file;
  bool have_file = false;
  int operation = 0;
  int flags = 0;
  vak::getopt_reset();
  int c;
  while ((c = vak::getopt(argc, argv, "af:o:sHh?")) != -1) {
    switch (c) {
      case 'a':
        flags |= VKX_LIST_ATTRIBUTES;
        break;
      case 's':
        flags |= VKX_LIST_SHAPES;
        break;
      case 'f':
        file = vak::optarg != nullptr ? std::string(vak::optarg).substr(0, 255) : "";
        have_file = true;
        // The parser leaves a word that begins with '-' to be read as the
        // next option; "-" is the standard-input name, not an option.
        if (file == "-" && vak::getopt_index < argc && argv[vak::getopt_index] == vak::optarg)
          ++vak::getopt_index;
        break;
      case 'o': {
        // Any prefix of an operation's name selects it; "s" is stats.
        const char* arg = vak::optarg != nullptr ? vak::optarg : "";
        const size_t n = std::max<size_t>(std::strlen(arg), 1);
        if (std::strncmp(arg, "describe", n) == 0)
          operation = kDescribe;
        else if (std::strncmp(arg, "stats", n) == 0)
          operation = kStats;
        else if (std::strncmp(arg, "list", n) == 0)
          operation = kList;
        break;
      }
      case 'h':
      case 'H':
        // The help asked for is no failure, as with --help.
        vakxpeek_usage(1);
        std::fflush(stdout);
        return 0;
      default:
        vakxpeek_usage(1);
        return 1;
    }
  }
  if (!have_file) {
    std::printf("Error, -f option missing.\n");
    vakxpeek_usage(0);
    return 1;
  }
  if (operation == 0) operation = kDescribe;
  if ((flags & VKX_LIST_SHAPES) != 0 && (flags & VKX_LIST_ATTRIBUTES) != 0) flags |= VKX_LIST_BOTH;
  const int rc = vakxpeek_run(file.c_str(), operation, flags);
  if (rc == kNotListed) {
    std::fflush(stdout);
    return 1;
  }
  if (rc != 0) {
    std::printf("vakxpeek error (%d) \n", rc);
    std::fflush(stdout);
    return 1;
  }
  std::fflush(stdout);
  return 0;
}
