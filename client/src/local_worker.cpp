// The server "local": the worker library is loaded at run time and its entry
// runs on a thread of this process, fed its start-up values over a pipe as a
// listener would, and speaking over a coordinated-memory channel.
//
// The library is found from VAKWORKERLIB (an absolute path), else as
// libvakworkerifx.so in the bin, then the lib folder of VAKHOME. It is loaded
// once and stays loaded: workers may run on it until the process ends. The
// instance's settings come from VAKHOME's etc/portierd.defs.
#include "local_worker.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "client/connection.h"
#include "protocol/hosted_worker.h"
#include "protocol/startup_pipes.h"
#include "session.h"
#include "svrsys/config.h"
#include "svrsys/status.h"

namespace vak::client {

struct HostedWorker {
  VK_worker_entry entry = nullptr;
  std::vector<std::string> words;  // argument vector's texts
  std::vector<char*> argv;
  worker_args args{};
  pthread_t thread{};
  bool started = false;
};

namespace {

void set_failure(VK_ERROR* e, int32_t status, int32_t native, const char* message, const char* message2) {
  if (e == nullptr) return;
  e->status = status;
  e->native_code = native;
  std::snprintf(e->message, sizeof e->message, "%s", message);
  std::snprintf(e->message2, sizeof e->message2, "%s", message2);
}

// The worker library's path, or empty when none can be named (and then why).
std::string library_path(std::string* why) {
  if (const char* set = std::getenv("VAKWORKERLIB"); set != nullptr && *set != '\0') {
    // A bare name would be looked up along the loader's search path.
    if (set[0] == '/') return set;
    *why = "VAKWORKERLIB (" + std::string(set) +
           ") is not an absolute path: set it to the worker library's absolute path, or unset it to use "
           "the library in VAKHOME's bin or lib folder";
    return {};
  }
  const char* home = std::getenv("VAKHOME");
  if (home == nullptr || *home == '\0') {
    *why = "No worker library: set VAKWORKERLIB to its absolute path, or VAKHOME";
    return {};
  }
  for (const char* folder : {"/bin/", "/lib/"}) {
    std::string path = std::string(home) + folder + VK_WORKER_LIBRARY_NAME;
    if (::access(path.c_str(), R_OK) == 0) return path;
  }
  *why = std::string("No worker library ") + VK_WORKER_LIBRARY_NAME +
         " in the bin or lib folder of VAKHOME (" + home + "): set VAKWORKERLIB to its absolute path";
  return {};
}

// The entry of the worker library at `path`; null when it cannot be loaded.
// A library once loaded stays loaded (its workers may outlive any one
// connection), and its entry is remembered by path.
VK_worker_entry worker_entry(std::string* why) {
  static std::mutex mutex;
  static std::map<std::string, VK_worker_entry> loaded;
  const std::string path = library_path(why);
  if (path.empty()) return nullptr;
  const std::lock_guard<std::mutex> lock(mutex);
  if (const auto found = loaded.find(path); found != loaded.end()) return found->second;
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = ::dlerror();
    *why = "The worker library cannot be loaded: " + std::string(text != nullptr ? text : path);
    return nullptr;
  }
  const auto entry = reinterpret_cast<VK_worker_entry>(::dlsym(library, VK_WORKER_ENTRY_NAME));
  if (entry == nullptr) {
    *why = "The worker library has no entry " + std::string(VK_WORKER_ENTRY_NAME);
    ::dlclose(library);
    return nullptr;
  }
  loaded.emplace(path, entry);
  return entry;
}

// The entry never returns: the worker ends its thread itself.
void* thread_main(void* argument) {
  auto* w = static_cast<HostedWorker*>(argument);
  w->entry(&w->args);
  return nullptr;
}

// The start-up values a listener would write, then the eight sizes of the
// worker's private segment.
bool write_values(int pipe, const VK_INSTANCE_CONFIG& c, const char* password, const char* admin_database) {
  worker_start_values v;
  v.password = password;
  v.connection_type = 5;  // the in-process memory channel
  v.channel_kind = 0;     // native records
  v.socket_value = 0;     // no socket handed over
  v.admin_database = admin_database;
  v.read_only_code = -302;  // this client's release is above 80199
  bool ok = LO_write_worker_start_values(pipe, c, v) == 0;
  auto l = [&](int32_t x) { ok = ok && LO_write_long(pipe, x) == 0; };
  l(c.connections);
  l(c.locks);
  l(c.statelocks);
  l(c.maxtablelocks);
  l(c.layers);
  l(c.registrations);
  l(c.rastercolumns);
  l(c.objectlocks);
  return ok;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

}  // namespace

void hosted_worker_end(HostedWorker* w) {
  if (w == nullptr) return;
  if (w->started) ::pthread_join(w->thread, nullptr);
  delete w;
}

int local_connection_create(const char* instance, const char* database, const char* user,
                            const char* password, VK_ERROR* error, VK_CONNECTION** connection) {
  std::string why;
  const VK_worker_entry entry = worker_entry(&why);
  if (entry == nullptr) {
    set_failure(error, VK_NOT_SUPPORTED, 0, why.c_str(), "");
    return VK_NOT_SUPPORTED;
  }
  auto config = std::make_unique<VK_INSTANCE_CONFIG>();
  if (read_configuration(config.get(), 1) != 0) {
    set_failure(error, VK_NOT_SUPPORTED, 0, "The instance's home (VAKHOME) cannot be read", "");
    return VK_NOT_SUPPORTED;
  }

  // Start-up values: host -> worker; answer: worker -> host. The worker owns
  // and closes its two ends; this side keeps the other two.
  int start_fds[2], answer_fds[2];
  if (::pipe2(start_fds, O_CLOEXEC) != 0) return VK_NET_FAILURE;
  Fd start_write{start_fds[1]};
  if (::pipe2(answer_fds, O_CLOEXEC) != 0) {
    ::close(start_fds[0]);
    return VK_NET_FAILURE;
  }
  Fd answer_read{answer_fds[0]};
  Fd worker_read{start_fds[0]}, worker_write{answer_fds[1]};

  auto c = std::unique_ptr<VK_CONNECTION>(new (std::nothrow) VK_CONNECTION);
  auto w = std::unique_ptr<HostedWorker>(new (std::nothrow) HostedWorker);
  if (!c || !w) return VK_OUT_OF_CLMEM;
  c->sock = -1;
  c->ch = CH_create(CH_COORDINATED_MEMORY, 0, nullptr);
  if (c->ch == nullptr) return VK_OUT_OF_CLMEM;
  c->channel_kind = 0;
  c->connection_type = 5;

  char host[256] = "";
  if (::gethostname(host, sizeof host - 1) != 0) std::snprintf(host, sizeof host, "localhost");
  w->entry = entry;
  w->words = {"vakworker",
              instance != nullptr && *instance != '\0' ? instance : "null=instance",
              host,
              database != nullptr && *database != '\0' ? database : "null=database",
              user != nullptr && *user != '\0' ? user : "null=user",
              "NO_shared_memory_chanl_io",
              VK_THREADED_WORKER_MARKER,
              std::to_string(worker_write.fd),
              std::to_string(worker_read.fd)};
  for (std::string& word : w->words) w->argv.push_back(word.data());
  w->argv.push_back(nullptr);
  w->args = worker_args{9, w->argv.data(), 1, c->ch};

  // The administrative database is the instance's own: the worker's
  // connection names it.
  const bool written =
      write_values(start_write.fd, *config, password != nullptr ? password : "", "null=database");
  ::close(start_write.release());
  if (!written || ::pthread_create(&w->thread, nullptr, thread_main, w.get()) != 0) {
    CH_destroy(c->ch);
    return written ? VK_OUT_OF_CLMEM : VK_NET_FAILURE;
  }
  w->started = true;
  // From here the worker owns its ends.
  worker_read.release();
  worker_write.release();
  HostedWorker* worker = w.release();
  auto give_up = [&](int status) {
    // The worker ends on its own after a failure reply, or when its channel
    // is gone.
    CH_destroy(c->ch);
    c->ch = nullptr;
    hosted_worker_end(worker);
    return status;
  };

  int32_t status = 0;
  if (LO_read_long(answer_read.fd, &status) != 0) {
    set_failure(error, VK_NET_FAILURE, 0, "The hosted worker ended before it answered", "");
    return give_up(VK_NET_FAILURE);
  }
  if (status != 0) {
    int32_t native = 0;
    char first[startup_pipes::kMaxString + 1] = "", second[startup_pipes::kMaxString + 1] = "";
    if (status == VK_DBMS_ERROR) {
      (void)(LO_read_long(answer_read.fd, &native) == 0 && LO_read_string(answer_read.fd, first) == 0 &&
             LO_read_string(answer_read.fd, second) == 0);
    }
    if (status == VK_INSTANCE_RUNNING_ALREADY) {
      // The worker draws ids from pools of its own, which a listener's
      // workers would hand out again.
      set_failure(error, status, 0,
                  "A listener serves this database: connect through it (its host and service), not through "
                  "the server \"local\"",
                  "");
    } else {
      set_failure(error, status, native, first, second);
    }
    return give_up(status);
  }
  int32_t port = 0, second_value = 0, pid = 0;
  char name[startup_pipes::kMaxString + 1] = "";
  if (LO_read_long(answer_read.fd, &port) != 0 || LO_read_long(answer_read.fd, &second_value) != 0 ||
      LO_read_long(answer_read.fd, &pid) != 0 || LO_read_string(answer_read.fd, name) != 0) {
    set_failure(error, VK_NET_FAILURE, 0, "The hosted worker's answer broke off", "");
    return give_up(VK_NET_FAILURE);
  }
  c->server_id = pid;
  c->hosted = worker;
  if (const int rc = connection_handshake(c.get()); rc != 0) {
    c->hosted = nullptr;
    set_failure(error, rc, 0, "The hosted worker's release handshake failed", "");
    return give_up(rc);
  }
  *connection = c.release();
  return 0;
}

}  // namespace vak::client
