// A harness that plays the listener for worker tests.
//
// Once per test process it makes what a listener has before it starts a
// worker: a private database with the system tables (the worker processes
// reach it through a private data-source folder in ODBCSYSINI), an instance
// home (VAKHOME) with etc/ and a message file, the instance's shared segment
// seeded from the database as the listener seeds it, and the start-up FIFOs
// with their child manager. Each start then spawns the real vakworker
// program, writes the start-up values, reads the answer and hands the client
// its end of the connection: a socketpair end (type 1) or a loopback
// connection to the worker's own port (types 2 and 3). The child manager
// reaps the workers; their exit codes are kept by pid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/records.h"
#include "protocol/channel.h"

struct SM_MASTER;
struct db_connection;

namespace vak::worker_test {

struct StartOptions {
  int32_t connection_type = 1;
  int32_t channel_kind = 0;  // 0 native, 1 XDR
  std::string connect = "null=database";
  std::string user = "vak";
  std::optional<std::string> password;  // default: the user's password from the test cluster
  std::string client_host = "127.0.0.1";
  std::string channel_name = "NO_shared_memory_chanl_io";
  int32_t timeout = 10;
  int32_t max_blob_size = 1000000;
  int32_t stream_pool_size = 10;
  int32_t max_array_bytes = 1 << 20;
  int32_t max_streams = 32;  // MAXSTREAMS
  int16_t read_only = 0;
  int32_t read_only_code = -302;
  // Starts with this many arguments (the program name included) when set.
  std::optional<int> argument_count;
};

// The worker's answer on the answer pipe.
struct StartReply {
  int32_t status = 0;
  int32_t port = 0;
  int32_t second = 0;
  int32_t pid = 0;
  std::string user;
  int32_t native = 0;
  std::string message;
  std::string text;
};

// One started worker and the client's end of its connection.
class Worker {
 public:
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  pid_t pid() const { return pid_; }
  const StartReply& reply() const { return reply_; }
  bool answered() const { return answered_; }
  int socket() const { return socket_; }
  CHANL_IO* channel() const { return channel_; }

  // Types 2 and 3: connects to the reported port over loopback, from
  // `source` (an address of this host) when given. True on success.
  bool connect(const char* source = nullptr);
  // Makes the client channel over the connection (the start's channel kind).
  bool open_channel();
  // Reads the release record, the maximum blob size and the stream pool size.
  bool read_handshake(RELEASE* release, int32_t* max_blob_size, int32_t* stream_pool_size);
  // Connects (when needed), opens the channel and reads the handshake.
  bool ready();
  // Closes the client's channel and socket (the worker sees the end).
  void close_client(bool reset = false);

  // The worker's exit code, waiting up to `seconds`; nothing while it runs.
  std::optional<int> wait_exit(int seconds = 20) const;

 private:
  friend std::unique_ptr<Worker> start(const StartOptions& options);
  Worker() = default;
  pid_t pid_ = 0;
  int32_t kind_ = 0;
  int32_t type_ = 1;
  StartReply reply_;
  bool answered_ = false;
  int socket_ = -1;
  CHANL_IO* channel_ = nullptr;
};

// Sets up the instance on first use; an empty text when it is ready, else
// what failed.
const std::string& instance_status();
// The seeded segment and the harness's own DBA connection.
SM_MASTER* segment();
db_connection* dba();
// The instance home and the private database's name.
const std::string& home();
const std::string& database();
// The results of the seeding routines, in their order (layer, metadata,
// raster column, registry, version, locator).
const int* seeding_results();

// Starts a worker and reads its answer (when it gives one within 30 s).
std::unique_ptr<Worker> start(const StartOptions& options);

// Asks a worker to stop through its stop semaphore, or kills it.
int stop(pid_t pid);
int kill(pid_t pid);

// Exit code of a reaped worker, waiting up to `seconds`.
std::optional<int> exit_code(pid_t pid, int seconds);

}  // namespace vak::worker_test
