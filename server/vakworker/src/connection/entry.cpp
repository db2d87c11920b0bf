// The worker's start-up: from the listener's start-up values to the first
// command.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "connection/hosting.h"
#include "connection/parent_reply.h"
#include "dbcatalog/logfiles.h"
#include "dbcore/connection.h"
#include "dbcore/routines.h"
#include "dbcore/rules.h"
#include "dbcore/system_tables.h"
#include "dbcore/transaction.h"
#include "protocol/channel_records.h"
#include "protocol/channel_setup.h"
#include "protocol/compressed_feature.h"
#include "protocol/startup_pipes.h"
#include "svrsys/codepage.h"
#include "svrsys/config.h"
#include "svrsys/helpers.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/subprograms.h"
#include "vakworker/dispatch.h"
#include "vakworker/layers.h"
#include "vakworker/query.h"
#include "vakworker/registrations.h"
#include "vakworker/registry_cache.h"
#include "vakworker/seeding.h"
#include "vakworker/server_handle.h"
#include "vakworker/worker.h"

namespace vak::worker {
namespace {

constexpr const char* kThreadedMarker = VK_THREADED_WORKER_MARKER;

// The sizes of a hosted worker's private segment, read after the start-up
// values (numbered 29 to 36 in their messages).
struct LocalSizes {
  int32_t connections = 0, locks = 0, state_locks = 0, max_table_locks = 0;
  int32_t layers = 0, registrations = 0, raster_columns = 0, object_locks = 0;
};

// Copies a text into a fixed field, cut to fit and terminated.
template <std::size_t N>
void copy_field(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text != nullptr ? text : "");
}

// A text whose placeholder stands for the empty one.
const char* unless_placeholder(const char* text, const char* placeholder) {
  return std::strcmp(text, placeholder) == 0 ? "" : text;
}

// Wipes a secret so that no copy outlives its use (the compiler may not drop
// the stores).
void wipe(char* secret, std::size_t size) { explicit_bzero(secret, size); }

[[noreturn]] void param_failure(int number) {
  VKS_message(MsgLevel::kError, "ERROR READING PARAM %d", number);
  server_exit(kExitPipes);
}

int32_t read_long(int pipe, int number) {
  int32_t v = 0;
  if (LO_read_long(pipe, &v) != 0) param_failure(number);
  return v;
}

int32_t read_short(int pipe, int number) {
  int16_t v = 0;
  if (LO_read_short(pipe, &v) != 0) param_failure(number);
  return v;
}

template <std::size_t N>
void read_string(int pipe, int number, char (&out)[N]) {
  if (LO_read_string_n(pipe, out, static_cast<int32_t>(N)) != 0) param_failure(number);
}

// The start-up values, in the order the listener writes them (no. 7 does not
// exist). The password goes into the caller's buffer only.
void read_start_values(server_handle* h, int pipe, char (&password)[512], int32_t* handed_socket) {
  read_string(pipe, 1, password);
  if (std::strcmp(password, "null=password") == 0) password[0] = '\0';
  h->connection_type = read_long(pipe, 2);
  h->channel_kind = read_long(pipe, 3);
  h->stream_spec[0] = read_long(pipe, 4);
  h->stream_spec[1] = read_long(pipe, 5);
  h->stream_spec[2] = read_long(pipe, 6);
  h->timeout = read_long(pipe, 8);
  read_string(pipe, 9, h->home);
  read_string(pipe, 10, h->log_path);
  read_string(pipe, 11, h->temp_dir);
  h->max_blob_size = read_long(pipe, 12);
  h->blob_mem = read_long(pipe, 13);
  h->stream_spec[9] = read_long(pipe, 14);
  h->autocommit = read_long(pipe, 15);
  h->max_distinct = read_long(pipe, 16);
  h->max_layers = read_long(pipe, 17);
  h->max_streams = read_long(pipe, 18);
  h->stream_spec[8] = read_long(pipe, 19);
  h->stream_spec[5] = read_long(pipe, 20);
  h->stream_spec[4] = read_long(pipe, 21);
  h->stream_spec[6] = read_long(pipe, 22);
  h->stream_spec[3] = read_long(pipe, 23);
  h->max_array_bytes = read_long(pipe, 24);
  // Every array a client sizes by its own count stays bounded.
  if (h->max_array_bytes <= 0) h->max_array_bytes = kMaxArrayBytesDefault;
  h->listener_pid = read_long(pipe, 25);
  *handed_socket = read_long(pipe, 26);
  read_string(pipe, 27, h->admin_database);
  h->state_caching = read_short(pipe, 28);
  h->read_only = read_short(pipe, 29);
  h->read_only_code = read_long(pipe, 30);
  for (int i = 0; i <= 6; ++i) h->stream_spec_max[i] = h->stream_spec[i];
}

LocalSizes read_local_sizes(int pipe) {
  LocalSizes z;
  z.connections = read_long(pipe, 29);
  z.locks = read_long(pipe, 30);
  z.state_locks = read_long(pipe, 31);
  z.max_table_locks = read_long(pipe, 32);
  z.layers = read_long(pipe, 33);
  z.registrations = read_long(pipe, 34);
  z.raster_columns = read_long(pipe, 35);
  z.object_locks = read_long(pipe, 36);
  return z;
}

// Standard error (and so every message) goes to "vak.errlog" in the home's etc
// folder, or in TEMP, or in /tmp; the file is private to the service account.
void redirect_error_log(const server_handle* h) {
  char path[1200] = "";
  copy_field(path, h->home);
  VKS_pathcat(path, sizeof path, "etc");
  VKS_pathcat(path, sizeof path, "vak.errlog");
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const char* temp = std::getenv("TEMP");
    copy_field(path, temp != nullptr && temp[0] != '\0' ? temp : "/tmp");
    VKS_pathcat(path, sizeof path, "vak.errlog");
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  if (fd < 0) return;
  std::fflush(stderr);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

// The bound on the shapes a client sends (MAXSHAPEPOINTS of the instance's
// parameter file): a larger one is refused before its points are allocated.
void received_points_limit_set(const server_handle* h) {
  VK_INSTANCE_CONFIG c{};
  const std::string home = h->home;
  const std::string defs = home + "/etc/portierd.defs";
  int32_t limit = kMaxShapePointsDefault;
  if (home.size() < sizeof c.home_path && ::access(defs.c_str(), R_OK) == 0) {
    std::memcpy(c.home_path, home.c_str(), home.size() + 1);
    if (read_configuration(&c, 1) == 0) limit = c.maxshapepoints;
  }
  VKS_set_received_points_limit(limit);
}

// The connect string: database[;client code page[;language part]]. Gives the
// string the database layer gets (database and, when named, ";" and the
// client's code page), the client's code page and the language part.
struct ConnectParts {
  std::string database;
  std::string client_codepage;
  std::string language;
  bool has_codepage = false;
};

ConnectParts split_connect_string(const char* text) {
  ConnectParts parts;
  std::string s = text;
  const auto first = s.find(';');
  if (first == std::string::npos) {
    parts.database = s;
    return parts;
  }
  const auto second = s.find(';', first + 1);
  if (second != std::string::npos) {
    parts.language = s.substr(second + 1);
    s.resize(second);
    // Two ";" side by side: no code-page part at all.
    if (second == first + 1) {
      s.resize(first);
      parts.database = s;
      return parts;
    }
  }
  parts.database = s;
  parts.client_codepage = s.substr(first + 1);
  parts.has_codepage = true;
  return parts;
}

// The process records of the segment for the database layer (the log-file
// session tag and the sweep of temporary log files of ended workers). The
// handle's segment is read at each call: it is attached after the database.
int copy_process_record(server_handle* h, int32_t server_id, SM_PINFO* out) {
  if (out == nullptr) return VK_INVALID_POINTER;
  if (h == nullptr || h->shm == nullptr) return VK_FAILURE;
  const SM_PINFO* record = SM_pinfo_find(h->shm, server_id);
  if (record == nullptr) return VK_FAILURE;
  *out = *record;
  return 0;
}

int pinfo_get_own(void* user_data, SM_PINFO* out) {
  auto* h = static_cast<server_handle*>(user_data);
  return copy_process_record(h, h != nullptr ? h->server_id : 0, out);
}

// The log-file sweep asks by the server id kept in a session tag, which holds
// only its last four digits: when no record has the id itself, a record whose
// id ends in those digits answers (the sweep then compares the start time),
// so a live worker with a pid of 10000 or more keeps its log files.
int pinfo_get(void* user_data, int32_t server_id, SM_PINFO* out) {
  auto* h = static_cast<server_handle*>(user_data);
  const int rc = copy_process_record(h, server_id, out);
  if (rc != VK_FAILURE || h == nullptr || h->shm == nullptr || server_id <= 0 || server_id >= 10000)
    return rc;
  SM_PINFO record{};
  for (int r = SM_pinfo_scan(h->shm, 1, &record); r == 0; r = SM_pinfo_scan(h->shm, 2, &record)) {
    if (record.server_id % 10000 == server_id) {
      SM_pinfo_scan(h->shm, 3, nullptr);
      *out = record;
      return 0;
    }
  }
  return VK_FAILURE;
}

int instance_open(server_handle* h, const ConnectParts& parts, const char* password) {
  db_instance_settings& s = h->instance_open_settings;
  s.user_data = h;
  s.commit_interval = h->autocommit;
  s.layer_cache_size = h->max_layers;
  s.codepage = &h->codepage;
  s.caller_value2 = h->state_caching;
  s.own_process = pinfo_get_own;
  s.process_by_id = pinfo_get;
  s.layer_time_stamp = layer_time_last_modified_callback;
  s.row_id_range = layer_fid_range_callback;
  s.registration_by_name = registration_find_by_name;
  s.registration_by_id = registration_find_by_id;
  s.longest_blob = h->max_blob_size;

  CODEPAGE_HEAD own{};
  CODEPAGE_get(&own, 1);
  if (parts.has_codepage) {
    h->codepage.convert = 1;
    if (CODEPAGE_svrcpginit(parts.client_codepage.c_str(), &own, DB_dbms_get_id(), &h->codepage) != 0) {
      // Conversion cannot be prepared: texts travel unconverted.
      h->codepage.own = own;
      h->codepage.convert = 0;
    }
  } else {
    h->codepage.own = own;
    h->codepage.convert = 0;
  }

  std::string connect = parts.database;
  if (parts.has_codepage) connect += ";" + parts.client_codepage;
  int rc = DB_instance_open(connect.c_str(), h->user, password, &s, 0, &h->db);
  if (rc != 0) {
    VKS_message(MsgLevel::kError, "CAN'T OPEN INSTANCE: %s.", h->instance);
    if (h->db != nullptr) {
      h->xerr = h->db->xerr;
      DB_instance_close(h->db);
      h->db = nullptr;
    }
    return rc;
  }
  h->db_open = 1;
  if (h->user[0] == '\0') copy_field(h->user, "admin");
  rc = DB_trans_def_start(h->db);
  if (rc != 0) {
    VKS_message(MsgLevel::kError, "CAN'T START DEFAULT TRANS (%d)", rc);
    h->xerr = h->db->xerr;
  }
  return rc;
}

// The worker's record in the segment's process table, under its server id.
int process_record_add(server_handle* h) {
  const int rc = SM_pinfo_add(h->shm, h->server_id);
  if (rc != 0) {
    VKS_message(MsgLevel::kError, "Cannot Add Proc Info Record");
    return rc;
  }
  h->pinfo = SM_pinfo_find(h->shm, h->server_id);
  if (h->pinfo == nullptr) {
    VKS_message(MsgLevel::kError, "Cannot Find Proc Info Record");
    return VK_FAILURE;
  }
  return 0;
}

int shared_memory_attach(server_handle* h) {
  int rc = SM_server_open(h->db, h->instance, h->temp_dir, h->threaded, &h->codepage, &h->shm);
  if (rc != 0) {
    VKS_message(MsgLevel::kError, "Couldn't initialize shared memory, error = %d.", rc);
    return VK_FAILURE;
  }
  h->server_id = SM_shared_info(h->shm, SM_INFO_SERVER_ID);
  return process_record_add(h);
}

// A hosted worker's segment lives in its own memory, sized by the host; its
// process record has the id 0.
int local_memory_attach(server_handle* h, const LocalSizes& z) {
  int rc = SM_local_server_open(h->db, z.connections, z.locks, z.state_locks, z.max_table_locks, z.layers,
                                z.registrations, z.raster_columns, z.object_locks, &h->codepage, &h->shm);
  if (rc != 0) {
    VKS_message(MsgLevel::kError, "Couldn't initialize local memory, error = %d.", rc);
    return VK_FAILURE;
  }
  h->server_id = 0;
  return process_record_add(h);
}

// A hosted worker has no listener to seed its segment: it runs the
// listener's seeding on its own connection. The first failure ends it with
// its row's exit code.
void id_handlers_init(server_handle* h) {
  struct Step {
    int (*seed)(SM_MASTER*, db_connection*);
    const char* message;
    int exit_code;
  };
  static constexpr Step kSteps[] = {
      {registry_init, "Unable to initialize table registry (%d)", kExitRegistry},
      {layer_init, "Unable to initialize layer number handler (%d)", kExitLayerIds},
      {metadata_init, "Unable to initialize metadata handling (%d)", kExitMetadataIds},
      {rascol_init, "Unable to initialize raster column number handler (%d)", kExitRasterColumnIds},
      {version_init, "Unable to initialize version handling (%d)", kExitVersionIds},
      {locator_init, "Unable to initialize locator handling (%d)", kExitLocatorIds},
  };
  for (const Step& step : kSteps) {
    if (const int rc = step.seed(h->shm, h->db); rc != 0) {
      VKS_message(MsgLevel::kError, step.message, rc);
      server_handle_close(h);
      server_exit(step.exit_code);
    }
  }
}

// The message table named by the language part: "language[.code page]";
// without a code page the client's own code page names the folder, and
// without either no table is loaded.
int load_message_table(server_handle* h, const ConnectParts& parts) {
  if (parts.language.empty()) return 0;
  std::string language = parts.language;
  std::string codepage;
  if (const auto dot = language.find('.'); dot != std::string::npos) {
    codepage = language.substr(dot + 1);
    language.resize(dot);
  } else if (parts.has_codepage) {
    codepage = parts.client_codepage;
  } else {
    return 0;
  }
  const int rc = read_message(language.c_str(), codepage.c_str(), &h->messages);
  if (rc == VK_NO_LOCALIZED_MESSAGES) {
    free_message(&h->messages);
    return 0;
  }
  return rc;
}

}  // namespace
}  // namespace vak::worker

void S_vakworker_main(worker_args* args) {
  using namespace vak;
  using namespace vak::worker;

  if (args == nullptr || args->argc != 9) {
    char name[64] = "", date[64] = "", build[64] = "";
    DB_dbms_get_rev(name, sizeof name, date, sizeof date, build, sizeof build);
    VKS_message(MsgLevel::kError, "OVIK QuzVAK Server - Release %s %s%s %s%s %s ", "8.3", "(", name, build,
                ")", date);
    VKS_message(MsgLevel::kError, "Invalid Number of Arguments: %d", args != nullptr ? args->argc : 0);
    std::fflush(nullptr);
    ::_exit(kExitArguments);
  }
  char** argv = args->argv;

  server_handle* h = new (std::nothrow) server_handle();
  if (h == nullptr) {
    VKS_message(MsgLevel::kError, "Unable to allocate %d bytes for a server handle!",
                static_cast<int>(sizeof(server_handle)));
    std::fflush(nullptr);
    ::_exit(kExitHandle);
  }
  server_handles_push(h);
  h->not_hosted = args->host_handle == 0 ? 1 : 0;
  h->threaded = std::strcmp(argv[6], kThreadedMarker) == 0 ? 1 : 0;

  // A client that goes away must show as a failed write, never end the
  // process from a signal. A hosted worker leaves the host's signals alone
  // (its channel raises none).
  if (h->threaded == 0) {
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    SubPrograms_OnStop(server_handles_free, argv[6]);
  }

  VKS_get_release(&h->release);
  copy_field(h->instance, unless_placeholder(argv[1], "null=instance"));
  copy_field(h->client_host, argv[2]);
  copy_field(h->user, unless_placeholder(argv[4], "null=user"));

  int write_pipe = -1, read_pipe = -1;
  if (h->threaded != 0) {
    write_pipe = std::atoi(argv[7]);
    read_pipe = std::atoi(argv[8]);
    hosted_pipes_set(write_pipe, read_pipe);
  } else if (LO_open_client(argv[7], argv[8], &write_pipe, &read_pipe) != 0) {
    VKS_message(MsgLevel::kError, "Unable to open local communication channels!");
    server_exit(kExitPipes);
  }

  char password[512] = "";
  int32_t handed_socket = 0;
  read_start_values(h, read_pipe, password, &handed_socket);
  // A worker lives no longer than its listener: without it nobody accounts
  // for the worker's locks, and a new listener could not start.
  if (h->threaded == 0) SubPrograms_WatchListener(h->listener_pid, argv[6]);
  LocalSizes local_sizes;
  if (h->threaded != 0) local_sizes = read_local_sizes(read_pipe);
  // The host's standard error stays the host's.
  if (h->threaded == 0) redirect_error_log(h);
  // A hosted worker shares its host's readers: the host sets their bounds.
  if (h->threaded == 0) received_points_limit_set(h);

  // A hosted worker speaks only over its host's memory channel; the memory
  // channel needs a host.
  const bool hosted_channel = h->threaded != 0 && args->host_channel != nullptr;
  if ((h->threaded != 0) != (h->connection_type == kConnectThreaded) ||
      (h->threaded != 0 && !hosted_channel)) {
    wipe(password, sizeof password);
    VKS_message(MsgLevel::kError, "Cannot create shared channel IO.");
    parent_write_failure(write_pipe, h, VK_NOT_SUPPORTED);
    server_exit(kExitClient);
  }

  const ConnectParts parts = split_connect_string(argv[3]);
  int rc = instance_open(h, parts, password);
  wipe(password, sizeof password);
  if (rc != 0) {
    VKS_message(MsgLevel::kError, "Orvane Connection Failed (%d).", rc);
    VKS_message(MsgLevel::kError, "Cannot Get Access to Instance %s", h->instance);
    parent_write_failure(write_pipe, h, rc);
    server_exit(kExitDatabase);
  }

  if (h->threaded != 0) {
    if (const int tables = DB_instance_system_tables_exists(h->db); tables != 0) {
      VKS_message(MsgLevel::kError, "Error checking the existence of system tables (%d). Run", tables);
      VKS_message(MsgLevel::kError, "vakprep* utility to install/upgrade system tables.");
      parent_write_failure(write_pipe, h, tables);
      server_handle_close(h);
      server_exit(kExitDatabase);
    }
    if (const int routines = DB_instance_stored_procedures_exists(h->db); routines != 0) {
      VKS_message(MsgLevel::kError, "Error checking the existence of stored procedures (%d). Run", routines);
      VKS_message(MsgLevel::kError, "vakprep* utility to install/upgrade stored procedures.");
      parent_write_failure(write_pipe, h, routines);
      server_handle_close(h);
      server_exit(kExitDatabase);
    }
    // A hosted worker draws its ids, locks and process record from a private
    // segment: beside a read-write listener of this database, whose workers
    // draw theirs from the instance's segment, the two would hand out the
    // same ids. It starts only while no such listener serves the database,
    // and its session keeps one from starting until it ends.
    if (const int hosting = DB_instance_hosting_lock(h->db, false); hosting != 0) {
      const bool served = hosting == VK_LOCK_CONFLICT;
      if (served) {
        VKS_message(MsgLevel::kError,
                    "A listener serves this database: a hosted worker does not start beside it.");
      } else {
        VKS_message(MsgLevel::kError, "Cannot take the hosted workers' lock of the database (%d).", hosting);
        h->xerr = DB_instance_get_xerr(h->db);
      }
      parent_write_failure(write_pipe, h, served ? VK_INSTANCE_RUNNING_ALREADY : hosting);
      server_handle_close(h);
      server_exit(kExitDatabase);
    }
  }

  rc = h->threaded != 0 ? local_memory_attach(h, local_sizes) : shared_memory_attach(h);
  if (rc != 0) {
    VKS_message(MsgLevel::kError, "Cannot Attach to Shared Memory %d", rc);
    parent_write_failure(write_pipe, h, rc);
    server_exit(kExitSharedMemory);
  }

  // The user's log-file tables.
  if (DB_log_system_tables_exist(h->db) != 0) {
    rc = DB_log_system_tables_create(h->db);
    if (rc != 0) {
      VKS_message(MsgLevel::kError, "Cannot create the log file tables (%d).", rc);
      h->xerr = DB_instance_get_xerr(h->db);
      parent_write_failure(write_pipe, h, rc);
      server_handle_close(h);
      server_exit(kExitLogFiles);
    }
  }

  DB_instance_get_real_user(h->db);
  copy_field(h->native_user, h->user);
  if (h->codepage.convert != 0) CODEPAGE_tonative(h->native_user, sizeof h->native_user, &h->codepage);
  // The process record holds at most 35 bytes of the name and its end.
  const std::size_t name_length = std::min(std::strlen(h->user), sizeof h->pinfo->user_name - 1);
  std::memcpy(h->pinfo->user_name, h->user, name_length);
  h->pinfo->user_name[name_length] = '\0';
  {
    char name[64] = "", date[64] = "", build[64] = "", dbms[64] = "";
    DB_dbms_get_rev(name, sizeof name, date, sizeof date, build, sizeof build);
    if (DB_dbms_get_name(dbms) != 0) copy_field(dbms, "unidentified database");
    const std::string description = std::string(name) + " " + build + "(" + dbms + ") " + date;
    copy_field(h->release.description, description.c_str());
  }
  std::fflush(stderr);

  // The hosted worker's channel: its end linked to the host's before it
  // answers, so the host may read as soon as the answer is in.
  if (h->connection_type == kConnectThreaded) {
    h->channel = CH_create(CH_COORDINATED_MEMORY, 0, nullptr);
    if (h->channel == nullptr || CH_CMEM_readjust_chanlsys(h->channel, args->host_channel) != 0) {
      VKS_message(MsgLevel::kError, "Cannot create shared channel IO.");
      parent_write_failure(write_pipe, h, VK_NOT_SUPPORTED);
      server_handle_close(h);
      server_exit(kExitClient);
    }
  }
  // A shared-memory channel needs the client's meeting point.
  if (h->connection_type == kConnectSharedMemory && !meeting_point_valid(argv[5])) {
    VKS_message(MsgLevel::kError, "Cannot create shared channel IO.");
    parent_write_failure(write_pipe, h, VK_NOT_SUPPORTED);
    server_handle_close(h);
    server_exit(kExitClient);
  }
  if (h->connection_type < kConnectHandedSocket || h->connection_type > kConnectThreaded) {
    VKS_message(MsgLevel::kError, "Unknown connection type %d.", h->connection_type);
    parent_write_failure(write_pipe, h, VK_INVALID_PARAM_VALUE);
    server_handle_close(h);
    server_exit(kExitClient);
  }

  if (h->connection_type == kConnectThreaded) {
    parent_write_status(write_pipe, 0, 0, 0);
    parent_write_user(write_pipe, h->native_user, "null=user");
    rc = 0;
  } else if (h->connection_type == kConnectSharedMemory) {
    rc = client_attach_shared(h, argv[5], write_pipe);
  } else {
    rc = client_accept(h, handed_socket, write_pipe);
  }
  if (h->threaded != 0) {
    hosted_pipes_close();
  } else {
    LO_close(write_pipe);
    LO_close(read_pipe);
  }
  if (rc != 0) {
    if (rc != VK_NET_TIMEOUT) VKS_message(MsgLevel::kError, "VAK SERVER CAN'T CONNECT TO CLIENT (%d).", rc);
    server_handle_close(h);
    server_exit(kExitClient);
  }

  if (h->channel == nullptr) h->channel = CH_create(h->channel_kind, 0, &h->client_socket);
  if (h->channel == nullptr) {
    VKS_message(MsgLevel::kError, "Cannot create channel IO.");
    server_handle_close(h);
    server_exit(kExitClient);
  }
  // With its client connected, the rest of the start-up holds the stop
  // guard up to the command loop: a stop that arrives meanwhile waits for it,
  // so that it never closes the client's socket or works on the database
  // connection while the start-up still uses them.
  if (h->threaded == 0) SubPrograms_StopHandling(0);

  h->streams = nullptr;
  h->next_stream_id = 1;
  h->stream_count = 0;

  if (h->threaded != 0) id_handlers_init(h);

  rc = registry_cache_create(h, &h->registry);
  if (rc != 0) {
    VKS_message(MsgLevel::kError, "Can not init shared table registry (%d)", rc);
    server_handle_close(h);
    server_exit(kExitRegistry);
  }
  // The session tag, and the temporary log files of ended workers removed.
  if (DB_log_init(h->db) != 0) {
    VKS_message(MsgLevel::kError, "Cannot init log file system.");
    server_handle_close(h);
    server_exit(kExitLogFiles);
  }
  if (const int commit = DB_trans_def_commit(h->db); commit != 0) {
    VKS_message(MsgLevel::kError, "Error %d in commiting logfile deletes, continuing.", commit);
  }
  initialize_temporary_files(h->temp_dir, &h->xerr.native);

  if (CH_write_release(h->channel, &h->release) != 0) {
    VKS_message(MsgLevel::kError, "Cannot Write Release Info %d", VK_NET_FAILURE);
    server_handle_close(h);
    server_exit(kExitHandshake);
  }
  if (CH_write_long(h->channel, h->max_blob_size) != 0 || CH_write_long(h->channel, h->stream_spec[8]) != 0 ||
      CH_flush(h->channel) != 0) {
    VKS_message(MsgLevel::kError, "Cannot Write Max Blob Size %d", VK_NET_FAILURE);
    server_handle_close(h);
    server_exit(kExitHandshake);
  }

  if (load_message_table(h, parts) != 0) {
    VKS_message(MsgLevel::kError, "Cannot load the message table.");
    server_handle_close(h);
    server_exit(kExitMessageTable);
  }
  std::fflush(stderr);
  if (h->threaded == 0) SubPrograms_StopHandling(1);
  command_loop(h);
}
