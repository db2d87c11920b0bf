/*
 * Builds one test instance per process (home folder, private database, shared segment, child
 * manager) and starts worker processes in it the way the listener does. The first call that needs
 * the instance builds it, and an exit handler takes it down. Starting a worker launches the
 * program, sends its settings over a pipe in a fixed order and reads the reply; the client side
 * then talks to it over a socket. When a worker ends, the child manager's callback clears its
 * traces from the segment and stores its exit code in a map under a mutex, where waiting tests
 * find it.
 */
#include "testing/worker_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "dbcore/connection.h"
#include "dbcore/system_tables.h"
#include "dbcore/vorede.h"
#include "protocol/channel_records.h"
#include "protocol/socket.h"
#include "protocol/startup_pipes.h"
#include "svrsys/codepage.h"
#include "svrsys/locks.h"
#include "svrsys/shm.h"
#include "svrsys/subprograms.h"
#include "testing/pg.h"
#include "testing/private_database.h"
#include "vakworker/seeding.h"

namespace vak::worker_test {
namespace {

namespace fs = std::filesystem;

// Exit codes reported by the child manager's watcher.
std::mutex g_exit_lock;
std::condition_variable g_exit_changed;
// Guarded by g_exit_lock. An entry stays until the Worker object of that pid is destroyed.
std::map<pid_t, int> g_exits;
// Set once the segment exists and cleared before it is destroyed. While it is null, on_death skips
// the segment and just records the exit code.
SM_MASTER* g_segment = nullptr;

// As the listener does when a worker has ended: its locks, its process
// record and its open sections of the reader/writer guard go, then the exit
// code is known.
void on_death(int32_t pid, int32_t code) {
  if (g_segment != nullptr) {
    SM_locks_delete_user(g_segment, pid);
    SM_state_locks_delete_user(g_segment, pid);
    SM_table_locks_delete_user(g_segment, pid);
    SM_object_locks_delete_user(g_segment, pid);
    SM_rwguard_repair(g_segment, pid);
    SM_pinfo_delete(g_segment, pid);
  }
  // Published last: a test woken by this may inspect the segment at once and expects the dead
  // worker's locks and process record to be gone.
  std::lock_guard<std::mutex> lk(g_exit_lock);
  g_exits[pid] = code;
  g_exit_changed.notify_all();
}

// The message file of the tests: error texts 0..26 (25 with two continuation
// lines) and warning texts 0..5.
void write_message_file(const fs::path& path) {
  // The stream below creates the file but not its folders.
  fs::create_directories(path.parent_path());
  std::ofstream f(path);
  f << "# test messages\n";
  for (int i = 0; i <= 26; ++i) {
    if (i == 25) {
      // A line that begins with "+" continues the text before it, so this is still one text: the
      // 27 error texts take 29 lines.
      f << "Insufficient permissions\n+ for this\n+ operation\n";
    } else {
      f << "Error text " << i << "\n";
    }
  }
  f << "# WARNING MESSAGE\n";
  for (int i = 0; i <= 5; ++i) f << "Warning text " << i << "\n";
}

// set_up fills the members step by step and may stop at any failure; the destructor therefore
// skips the pointers that are still null and an empty home.
struct Instance {
  // Empty when set_up succeeded, otherwise what failed.
  std::string status;
  std::string home;
  std::string database;
  std::string odbc_dir;
  std::string instance_name;
  db_connection* db = nullptr;
  SM_MASTER* shm = nullptr;
  // Results of the six seeding calls in the order they are made. set_up does not judge them: a
  // failed seeding leaves the status empty and shows only through seeding_results().
  int seeding[6] = {};
  // Held by pointer because it can be made only after ODBCSYSINI is set, and has to be let go
  // after db is closed.
  std::unique_ptr<testing::PrivateDatabase> copy;

  std::unique_ptr<testing::OdbcSession> superuser(const std::string& db_name = {}) {
    const auto facts = testing::pg_facts();
    auto s = std::make_unique<testing::OdbcSession>();
    if (!s->connect(testing::odbc_connection_string(*facts, facts->superuser,
                                                    testing::pg_password(*facts, facts->superuser), db_name)))
      return nullptr;
    return s;
  }

  // Returns an empty string on success, else the reason. The order matters: environment variables
  // before the first ODBC call, the database before the connection to it, the segment before its
  // seeding, and the child manager last.
  std::string set_up() {
    const auto facts = testing::pg_facts();
    if (!facts) return "no test database (VAK_PG* variables)";
    // The pid keeps test processes that run side by side apart: pid 4711 gives the home
    // vakworker_home_4711, the database vak_worker_4711 and the instance vakw4711.
    const std::string tag = std::to_string(::getpid());
    home = (fs::temp_directory_path() / ("vakworker_home_" + tag)).string();
    fs::create_directories(fs::path(home) / "etc");
    fs::create_directories(fs::path(home) / "tmp");
    write_message_file(fs::path(home) / "locale" / "msg" / "utf8" / "english_error.msg");
    ::setenv("VAKHOME", home.c_str(), 1);

    // A database of this process: the workers reach it through a private
    // data-source folder, set before the first ODBC call.
    database = "vak_worker_" + tag;
    const char* old = std::getenv("ODBCSYSINI");
    if (old == nullptr) return "ODBCSYSINI not set";
    odbc_dir = (fs::path(home) / "odbc").string();
    fs::create_directories(odbc_dir);
    // ODBCSYSINI moves the driver list as well as the data sources, so the list has to be carried
    // over into the new folder.
    fs::copy_file(fs::path(old) / "odbcinst.ini", fs::path(odbc_dir) / "odbcinst.ini",
                  fs::copy_options::overwrite_existing);
    {
      // The scope closes the stream, so the file is completely written before the driver manager
      // reads it.
      std::ofstream ini(fs::path(odbc_dir) / "odbc.ini");
      ini << "[vak]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\nServername=" << facts->host
          << "\nPort=" << facts->port << "\nDatabase=" << database << "\nCommLog=0\nDebug=0\n";
    }
    ::setenv("ODBCSYSINI", odbc_dir.c_str(), 1);
    // A copy of the run's template with every system table.
    copy = std::make_unique<testing::PrivateDatabase>(database, testing::DatabaseContents::system_tables);
    if (!copy->made()) return copy->error();

    db_instance_settings settings;
    const std::string password = testing::pg_password(*facts, "vak");
    if (const int rc = DB_instance_open("", "vak", password.c_str(), &settings, 0, &db); rc != 0)
      return "DBA connection failed: " + std::to_string(rc);
    // As an installation in this home ends: the home's etc folder has no
    // vorede file, so the VOREDE table gets the default rows (-287 says so).
    vorede_failed_row failed{};
    if (const int rc = DB_instance_load_vorede_table(db, "vorede.vak", &failed, 0); rc != 0 && rc != -287)
      return "VOREDE table: " + std::to_string(rc);

    instance_name = "vakw" + tag;
    static CODEPAGE_INFO codepage{};
    CODEPAGE_get(&codepage, 1);
    if (const int rc = SM_master_create(db, instance_name.c_str(), home.c_str(), 16, 64, 64, 64, 100, 100, 20,
                                        64, &codepage, &shm);
        rc != 0)
      return "segment: " + std::to_string(rc);
    // Set before the child manager starts, so that the end of even the first worker finds the
    // segment.
    g_segment = shm;
    // The listener's order.
    seeding[0] = layer_init(shm, db);
    seeding[1] = metadata_init(shm, db);
    seeding[2] = rascol_init(shm, db);
    seeding[3] = registry_init(shm, db);
    seeding[4] = version_init(shm, db);
    seeding[5] = locator_init(shm, db);

    if (SubPrograms_Initialize(home.c_str(), instance_name.c_str(), on_death) != 0) return "child manager";
    return {};
  }

  // Undoes set_up: the child manager ends before the segment that its callback uses, and the
  // administrator's connection closes before the database copy is let go.
  ~Instance() {
    SubPrograms_End();
    g_segment = nullptr;
    if (shm != nullptr) SM_master_destroy(shm);
    if (db != nullptr) DB_instance_close(db);
    copy.reset();
    std::error_code ignored;
    // With the error_code form a folder that cannot be removed throws nothing out of the
    // destructor.
    if (!home.empty()) fs::remove_all(home, ignored);
  }
};

Instance* g_instance = nullptr;

// Ends the instance at exit, before the libraries the database connections
// use clean up: the handler is registered after their first use.
void tear_down() {
  delete g_instance;
  g_instance = nullptr;
}

// The static initializer runs once, so a failed set_up is not tried again and later calls see the
// same status. set_up must not call this function, as that would re-enter the initialization. Exit
// handlers run in reverse order of registration, so tear_down, registered after set_up, runs
// before handlers registered during it.
Instance& the_instance() {
  static bool once = [] {
    g_instance = new Instance();
    g_instance->status = g_instance->set_up();
    std::atexit(tear_down);
    return true;
  }();
  (void)once;
  return *g_instance;
}

// No names are sent, so the order and the kind of each write (l, s or h) have to match what the
// worker reads. After the first failed write ok stays false and the remaining writes are skipped.
bool write_values(int pipe, const StartOptions& o, const std::string& password, int32_t handed) {
  const std::string tmp = the_instance().home + "/tmp";
  bool ok = true;
  auto l = [&](int32_t v) { ok = ok && LO_write_long(pipe, v) == 0; };
  auto s = [&](const std::string& v) { ok = ok && LO_write_string(pipe, v.c_str()) == 0; };
  auto h = [&](int16_t v) { ok = ok && LO_write_short(pipe, v) == 0; };
  // An empty password travels as this text, not as an empty string.
  s(password.empty() ? "null=password" : password);
  l(o.connection_type);
  l(o.channel_kind);
  l(4096);   // MINBUFSIZE
  l(65536);  // MAXBUFSIZE
  l(512);    // MINBUFOBJECTS
  l(o.timeout);
  s(the_instance().home);
  s("UNUSED");
  s(tmp);
  l(o.max_blob_size);
  l(65536);   // BLOBMEM
  l(102400);  // RASTERBUFSIZE
  l(1000);    // AUTOCOMMIT
  l(512);     // MAXDISTINCT
  l(100);     // LAYERS
  l(o.max_streams);
  l(o.stream_pool_size);
  l(65536);  // SHAPEPTSBUFSIZE
  l(65536);  // ATTRBUFSIZE
  l(65536);  // BLOBBUFSIZE
  l(1000);   // MAXARRAYSIZE
  l(o.max_array_bytes);
  l(static_cast<int32_t>(::getpid()));
  // The descriptor number of the worker's socket for connection type 1, else 0. It means something
  // in the worker because start also puts it in the inherit list.
  l(handed);
  s("vak");
  h(0);  // STATECACHING
  h(o.read_only);
  l(o.read_only_code);
  return ok;
}

std::string read_text(int pipe) {
  char buffer[512] = "";
  // A failed read gives a visible text, so that a test can tell it from an empty string.
  if (LO_read_string(pipe, buffer) != 0) return "<unreadable>";
  return buffer;
}

}  // namespace

// Like the accessors below, this builds the instance on first use. After a failed set_up their
// pointers may be null, so the status is the one to look at first.
const std::string& instance_status() { return the_instance().status; }
SM_MASTER* segment() { return the_instance().shm; }
db_connection* dba() { return the_instance().db; }
const std::string& home() { return the_instance().home; }
const std::string& database() { return the_instance().database; }
const int* seeding_results() { return the_instance().seeding; }

// Null means that no worker process was started. A Worker whose answered_ is still false means
// that the process started but its pipes did not open or no status was read from it.
std::unique_ptr<Worker> start(const StartOptions& o) {
  Instance& inst = the_instance();
  std::unique_ptr<Worker> w(new Worker());
  w->kind_ = o.channel_kind;
  w->type_ = o.connection_type;

  int pair[2] = {-1, -1};
  int32_t handed = 0;
  std::vector<int> inherit;
  if (o.connection_type == 1) {
    // For type 1 the connection exists before the worker does: pair[0] stays here as the client's
    // end and pair[1] goes to the worker. Both are close-on-exec, so the worker's end has to be
    // named in inherit. Other types connect later to the port in the reply.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    w->socket_ = pair[0];
    handed = pair[1];
    inherit.push_back(pair[1]);
  }
  std::vector<std::string> args = {inst.instance_name, o.client_host, o.connect, o.user, o.channel_name};
  int inbound = -1, outbound = -1;
  std::string program = VAK_WORKER_PROGRAM;
  int pid = 0;
  if (o.argument_count) {
    // The manager adds three arguments; fewer are made by leaving some out.
    const int keep = *o.argument_count - 1 - 3;
    // The count includes the program name and the manager's three: 7 gives 7 - 1 - 3 = 3 and keeps
    // the instance name, client host and connect string. 4 keeps none; less than 4, or 9 and more,
    // leaves the list whole.
    if (keep >= 0 && keep < static_cast<int>(args.size())) args.resize(static_cast<std::size_t>(keep));
  }
  pid = SubPrograms_StartProgramArgv(0, 0, program, &inbound, &outbound, args, &inherit);
  // The worker has its own copy by now. If this one stayed open, reading from pair[0] would not
  // report the end of the stream when the worker goes. It precedes the pid test so that a failed
  // start releases it too.
  if (pair[1] >= 0) ::close(pair[1]);
  if (pid <= 0) return nullptr;
  w->pid_ = pid;
  if (LO_open_server(outbound, inbound) != 0) return w;

  const auto facts = testing::pg_facts();
  // An unset password means the user's real one; a password set to empty is passed on as empty.
  const std::string password = o.password ? *o.password : testing::pg_password(*facts, o.user);
  write_values(outbound, o, password, handed);
  if (LO_wait_for_client(inbound, pid, 30) == 1 && LO_read_long(inbound, &w->reply_.status) == 0) {
    w->answered_ = true;
    StartReply& r = w->reply_;
    // The status decides what else is in the pipe: port, second, pid and user after 0, the native
    // code and two texts after -51. For other values nothing more is read.
    if (r.status == 0) {
      LO_read_long(inbound, &r.port);
      LO_read_long(inbound, &r.second);
      LO_read_long(inbound, &r.pid);
      r.user = read_text(inbound);
    } else if (r.status == -51) {
      LO_read_long(inbound, &r.native);
      r.message = read_text(inbound);
      r.text = read_text(inbound);
    }
  }
  LO_disconnect(outbound);
  LO_disconnect(inbound);
  return w;
}

Worker::~Worker() {
  close_client();
  // A worker still running is stopped, so that no test leaves one behind.
  if (pid_ > 0 && !exit_code(pid_, 0)) {
    SubPrograms_TerminateProgram(pid_);
    // Waits up to 10 seconds for on_death to store the code, so that the entry is there to be
    // erased below.
    exit_code(pid_, 10);
  }
  // The process is gone and its pid free: a later worker given the same pid
  // must not find this one's exit code.
  if (pid_ > 0) {
    std::lock_guard<std::mutex> lk(g_exit_lock);
    g_exits.erase(pid_);
  }
}

bool Worker::connect(const char* source) {
  if (socket_ >= 0) return true;
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  if (source != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(s);
      return false;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // The port comes from the reply, so start must have been answered with status 0.
  to.sin_port = htons(static_cast<uint16_t>(reply_.port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(s);
    return false;
  }
  CH_set_no_delay(s);  // as the client library's connect does
  socket_ = s;
  return true;
}

bool Worker::open_channel() {
  if (channel_ != nullptr) return true;
  if (socket_ < 0) return false;
  channel_ = CH_create(kind_, 0, &socket_);
  return channel_ != nullptr;
}

// Reads in the order the worker sends and stops at the first failure, leaving the later outputs as
// they were. The values are taken off the stream, so this works once per connection.
bool Worker::read_handshake(RELEASE* release, int32_t* max_blob_size, int32_t* stream_pool_size) {
  return open_channel() && CH_read_release(channel_, release) == 0 &&
         CH_read_long(channel_, max_blob_size) == 0 && CH_read_long(channel_, stream_pool_size) == 0;
}

// Connects where start has not already supplied the socket, then reads the handshake and drops its
// values, leaving the channel at the first byte after it. Use this or read_handshake, not both.
bool Worker::ready() {
  if (type_ != 1 && !connect()) return false;
  RELEASE release{};
  int32_t blob = 0, pool = 0;
  return read_handshake(&release, &blob, &pool);
}

// Can be called again, as the destructor does: what is gone is skipped. The channel goes before
// the socket it works on.
void Worker::close_client(bool reset) {
  if (channel_ != nullptr) {
    CH_destroy(channel_);
    channel_ = nullptr;
  }
  if (socket_ >= 0) {
    if (reset) {
      // Lingering switched on with a time of 0 makes close discard unsent data and reset a TCP
      // connection, so the worker sees an abrupt loss instead of an orderly end.
      linger hard{1, 0};
      ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(socket_);
    socket_ = -1;
  }
}

std::optional<int> Worker::wait_exit(int seconds) const { return exit_code(pid_, seconds); }

int stop(pid_t pid) { return SubPrograms_StopProgram(pid); }
int kill(pid_t pid) { return SubPrograms_TerminateProgram(pid); }

// The condition is tested before waiting, so a worker that has already ended answers at once and 0
// seconds is a mere look. Empty means that no code is known: the process still runs, or its Worker
// was destroyed and the entry erased.
std::optional<int> exit_code(pid_t pid, int seconds) {
  std::unique_lock<std::mutex> lk(g_exit_lock);
  g_exit_changed.wait_for(lk, std::chrono::seconds(seconds), [&] { return g_exits.count(pid) != 0; });
  if (auto it = g_exits.find(pid); it != g_exits.end()) return it->second;
  return std::nullopt;
}

}  // namespace vak::worker_test
