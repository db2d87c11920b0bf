// The listener portierd: its state, start-up, database checks, accept loop,
// worker starts and ends, and shutdown.
//
// One listener runs per instance, in its own process. The service thread runs
// portierd_main: start-up, then the accept loop, which holds every new
// connection until its handshake is done and starts one worker at a time.
// The program's first thread is the control thread: it turns the service
// signals into states and wakes the service thread for a stop; it never
// touches the sockets, the segment or the database itself. The worker-death
// watcher reports ends only while the service thread has death reporting on
// (waiting for a connection, or the short window of a worker start).
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/records.h"
#include "protocol/handshake.h"
#include "svrsys/codepage.h"
#include "svrsys/config.h"

struct SM_MASTER;
struct db_connection;
struct db_instance_settings;

namespace vak::portier {

inline constexpr int32_t kListenerRelease = 83002;
inline constexpr int32_t kReleaseLow = 83000;
inline constexpr int32_t kReleaseHigh = 83999;
inline constexpr const char* kNoSharedMemory = "NO_shared_memory_chanl_io";

// One running worker the listener registered.
struct ClientEntry {
  int32_t pid = 0;  // 0: free
  int32_t start_time = 0;
  int32_t request_kind = 0;
  int32_t channel_kind = 0;
  std::string request_text;
  std::string client_host;
  std::string user;
};

// The listener's module state (one per process).
struct Listener {
  VK_INSTANCE_CONFIG config{};
  std::string service_name;
  std::string program = "portierd";
  int log_fd = -1;  // portierd.log; -1: standard error
  int listen_socket = -1;
  int client_socket = -1;
  int stop_event = -1;              // eventfd written by the control thread to ask for a stop
  std::atomic<int> accept_mode{1};  // 1 accepting, 2 paused
  std::atomic<bool> stop_requested{false};
  bool dba_open = false;
  bool shut_down = false;
  CODEPAGE_INFO own_codepage{};
  CODEPAGE_INFO dba_codepage{};
  CODEPAGE_INFO segment_codepage{};  // all zero: no conversion
  // The client table is read by the administrative requests' threads and
  // changed by the service thread and the worker-death watcher: under
  // table_mutex.
  std::mutex table_mutex;
  std::vector<ClientEntry> clients;
  std::atomic<int32_t> client_count{0};
  // Workers that ended before their entry was added: a worker can answer and
  // end while the listener still waits on its start, and its entry must then
  // not stay behind holding a connection slot. Emptied at each start.
  std::vector<int32_t> ended_unregistered;
  // Called once the listening socket is ready (reports RUNNING); 0 or a code.
  int (*report_running)() = nullptr;
};

Listener& state();

// Appends "<ctime without newline> - <message>\n" to portierd.log (standard
// error until it is open), with unbuffered writes; the message keeps at most
// kLogMessageLimit bytes.
void portier_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline constexpr std::size_t kLogMessageLimit = 2047;

// printf into a string of at most limit bytes (longer results are cut
// there), so that a line built from what a peer sent stays bounded.
std::string format_cut(std::size_t limit, const char* format, va_list args);

// The start: argv = program, home, packed DBA password, service name. Does
// not return while the listener serves; returns -106 for an unusable home,
// 1 for every other failed start, 0 after a stop.
int portierd_main(int argc, const char* const argv[]);

// The database checks: the DBA connection (kept in the configuration),
// release, system tables, stored routines and the instance lock. 0 or the
// failing code (-88 release, -25 routines missing on a read-only instance,
// -49 another read-write listener or the setup tool holds the instance).
int init_DB(const char* dba_password, RELEASE* release, db_instance_settings* settings);

// The instance lock every read-write listener holds for its DBA connection's
// life: the share lock on VERSION (keeps the setup tool's writes off) and a
// session lock only one listener of a database can hold. 0, -49, -1, -51.
int instance_lock(db_connection* db);

// Whether the listener may go on serving: a read-write listener only while
// its DBA connection's session still holds the instance claim. A session
// that ended (the cluster restarted under the listener, the backend was
// terminated) took the claim with it, and another instance could take it
// now: the listener then logs why and answers false, and serves no more.
bool instance_claim_kept();

// The worker program <home>/bin/vakworker: 0, or -1 after its message.
int check_worker_program();

// The client's release: 0 for 80101..89999, else -88 (with its message).
int check_client_release(int32_t release);

// Serves connections until a stop is asked; then shuts down. Connections
// that have not finished their handshake are held side by side, each with
// LOGINTIMEOUT seconds per request and at most LOGINQUEUE of them; a worker
// is started for one at a time.
void accept_loop();

// Reply 1 of an accepted release (from a zeroed record).
void fill_reply1(open_res& reply);

// A worker start in progress: begun (the worker runs and has its start-up
// values), its answer awaited while the service thread serves the others.
// One start at a time: the start-up pipes are shared by all starts.
struct WorkerStart {
  int32_t pid = 0;
  int inbound = -1;  // the worker's answer comes here
  int outbound = -1;
  int process = -1;  // the worker's process descriptor: readable once it ended
  std::chrono::steady_clock::time_point deadline;
  bool mutex_taken = false;  // the instance's shared mutex, released after reply 2
  bool login_refused = false;
  open_res reply{};
  ClientEntry entry;
  void close_pipes();
};

// Request 2: its checks in order, then the worker's start for the current
// client socket. True when a start is under way (its answer is then awaited
// and taken by open_client_finish); false when the reply is final. The
// reply's status tells the outcome; start->login_refused whether the
// credentials were refused (a password that cannot be unpacked, a clock
// difference, a refused user or password).
bool open_client_begin(const req4io& request, const std::string& channel_name, WorkerStart* start);
// The worker answered (or ended, or ran out of time when `expired`):
// registers it, or records why the start failed. The reply is final.
void open_client_finish(WorkerStart* start, bool expired);

// Whether a client's peer address is this machine's loopback (127.0.0.0/8,
// ::1, or IPv4-mapped loopback): only such a client is offered the
// shared-memory channel, whatever host name it claims.
bool peer_is_loopback(const sockaddr* address, socklen_t length);

// Starts a worker for the accepted socket (*sock may be replaced) and hands
// it its start-up values: 0, or the failure (also in the reply, with the
// worker stopped). start->mutex_taken tells whether the instance's shared
// mutex is held (released by the caller after reply 2).
int start_server_task_begin(int* sock, int32_t request_kind, const char* client_host, const char* database,
                            const std::string& user, const char* password, const char* channel_name,
                            int32_t client_release, WorkerStart* start);
// Reads the worker's answer into the reply: its status.
int start_server_task_finish(WorkerStart* start, std::string& user);
// Gives up on a worker that did not answer in time: stopped, the reply failed.
void start_server_task_abandon(WorkerStart* start);

// Reads an administrative command and answers it (unknown codes get no
// answer). Runs on a thread of its own, beside the service thread.
void admin_dispatch(int sock, int32_t release);

// Registers a started worker: 0, or -1 when the table is full.
int client_table_add(const ClientEntry& entry);
// The pids of the registered workers.
std::vector<int32_t> client_table_pids();
// Frees the worker's entry (logging its "Stopped" line); 0.
int client_table_remove(int32_t pid);

// The locks (layer, state, table and object) the worker `server_id` holds
// in the lock tables now.
uint32_t worker_lock_count(SM_MASTER* shm, int32_t server_id);

// The death callback: statistics and exit lines, locks and records freed.
void server_death_handler(int32_t pid, int32_t exit_status);

// Stops every worker, closes sockets, segment, DBA connection and the log.
// Runs once; later calls do nothing.
void portier_shutdown();

}  // namespace vak::portier
