// The listener's child manager.
//
// Children are started from an argument vector and watched through pidfds:
// the watcher thread polls the pidfds of all children and a wake-up eventfd,
// reaps an ended child with waitid, and reports it to the death callback
// while holding the child-list lock. The watch state is 2 (watching), 1
// (suspended) or 3 (ending); suspension is a handshake: the suspender waits
// until the watcher acknowledges, after which no callback runs until the
// next resume. A child that is not reaped stays a zombie, so a death that
// happens while reporting is off is reported after the resume.
//
// Lock order: the acknowledge mutex is never held while the child-list lock
// is taken by the same thread, and the death callback runs under the
// child-list lock only.
#include "svrsys/subprograms.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

namespace plat = vak::platform;

constexpr int kWatching = 2;
constexpr int kSuspended = 1;
constexpr int kEnding = 3;

void report_error(int line, const char* call, int error) {
  VKS_message(vak::MsgLevel::kError, "%s: Error %d from %s on line %d:\n%s\n", "svrsys/subprograms", error,
              call, line, std::strerror(error));
}

struct Child {
  pid_t pid = 0;
  int pidfd = -1;
  std::string semaphore_name;
  plat::NamedSemaphore semaphore;
};

struct Manager {
  SubProgramDeathCallback callback = nullptr;
  // The child list. Recursive: the death callback runs under it and may ask
  // SubPrograms_ProgramAlive (the lock tables do so on every walk).
  std::recursive_mutex list_lock;
  std::list<Child> children;
  int start_counter = 1;
  bool in_callback = false;

  std::mutex state_lock;  // the watch state and the handshake counters
  std::condition_variable state_changed;
  int state = kWatching;
  uint64_t acknowledged = 0;  // counts the watcher's suspensions
  uint64_t resumed = 0;       // counts resumes
  std::atomic<bool> watcher_ended{false};

  int wake_fd = -1;
  std::thread watcher;
  std::string fifo_in_path, fifo_out_path;  // inbound: the listener reads
  int fifo_in = -1, fifo_out = -1;

  void wake() const {
    const uint64_t one = 1;
    if (::write(wake_fd, &one, sizeof one) < 0 && errno != EAGAIN) report_error(__LINE__, "write", errno);
  }
  void release_child(Child& c) {
    if (c.pidfd >= 0) ::close(c.pidfd);
    c.pidfd = -1;
    c.semaphore.close();
    plat::NamedSemaphore::remove(c.semaphore_name);
  }
  void report_death(pid_t pid);
  void watch();
  void suspend();
  void resume();
};

std::mutex g_manager_lock;  // guards g_manager itself (set up and teardown)
std::atomic<bool> g_report_signals{false};

// A reaped child's code for the death callback.
bool reap(pid_t pid, int* code) {
  int signal = 0;
  if (!plat::reap_if_ended(pid, SUBPROGRAMS_KILLED_EXIT_CODE, code, &signal)) return false;
  if (signal != 0 && g_report_signals.load())
    *code = static_cast<int>(0xC0000000u | static_cast<unsigned>(signal));
  return true;
}
std::unique_ptr<Manager> g_manager;
std::atomic<bool> g_initialized{false};

Manager* manager() {
  std::lock_guard<std::mutex> lk(g_manager_lock);
  return g_manager.get();
}

void Manager::report_death(pid_t pid) {
  std::lock_guard<std::recursive_mutex> lk(list_lock);
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (it->pid != pid) continue;
    int code = 0;
    if (!reap(pid, &code)) return;
    in_callback = true;
    if (callback != nullptr) callback(static_cast<int32_t>(pid), code);
    in_callback = false;
    release_child(*it);
    children.erase(it);
    return;
  }
}

void Manager::watch() {
  std::vector<pollfd> fds;
  std::vector<pid_t> pids;
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(state_lock);
      if (state == kEnding) break;
      if (state == kSuspended) {
        ++acknowledged;
        state_changed.notify_all();
        const uint64_t seen = resumed;
        state_changed.wait(lk, [&] { return resumed != seen || state == kEnding; });
        continue;
      }
    }
    fds.assign(1, pollfd{wake_fd, POLLIN, 0});
    pids.assign(1, 0);
    {
      std::lock_guard<std::recursive_mutex> lk(list_lock);
      for (const Child& c : children) {
        fds.push_back(pollfd{c.pidfd, POLLIN, 0});
        pids.push_back(c.pid);
      }
    }
    const int n = ::poll(fds.data(), fds.size(), 1000);
    if (n < 0 && errno != EINTR) report_error(__LINE__, "poll", errno);
    if (n <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      uint64_t drained = 0;
      if (::read(wake_fd, &drained, sizeof drained) < 0 && errno != EAGAIN)
        report_error(__LINE__, "read", errno);
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      {
        std::lock_guard<std::mutex> lk(state_lock);
        if (state != kWatching) break;  // reporting was turned off meanwhile
      }
      report_death(pids[i]);
    }
  }
  watcher_ended.store(true);
  state_changed.notify_all();
}

void Manager::suspend() {
  std::unique_lock<std::mutex> lk(state_lock);
  if (state == kSuspended || watcher_ended.load()) return;
  const uint64_t seen = acknowledged;
  state = kSuspended;
  wake();
  state_changed.wait(lk, [&] { return acknowledged != seen || watcher_ended.load(); });
}

void Manager::resume() {
  std::lock_guard<std::mutex> lk(state_lock);
  if (state != kSuspended) return;
  state = kWatching;
  ++resumed;
  state_changed.notify_all();
}

std::string run_directory(const char* path) {
  if (const char* home = std::getenv("VAKHOME"); home != nullptr && *home != '\0')
    return std::string(home) + "/run";
  if (path != nullptr && *path != '\0') return path;
  return "/tmp/vak-run-" + std::to_string(::geteuid());
}

}  // namespace

std::string SubPrograms_StopSemaphoreName(int32_t listener_pid, int32_t start_counter) {
  char name[64];
  std::snprintf(name, sizeof name, "VAK_stop_semaphore_%d_%d", listener_pid, start_counter);
  return name;
}

void SubPrograms_ReportSignals(int on) { g_report_signals.store(on != 0); }

int SubPrograms_Initialize(const char* path, const char* service_name, SubProgramDeathCallback callback) {
  std::lock_guard<std::mutex> guard(g_manager_lock);
  if (g_manager && !g_manager->watcher_ended.load()) return vak::VK_FAILURE;  // already running
  if (service_name == nullptr || *service_name == '\0' || std::strchr(service_name, '/') != nullptr) {
    return vak::VK_FAILURE;
  }
  auto m = std::make_unique<Manager>();
  m->callback = callback;
  m->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m->wake_fd < 0) {
    report_error(__LINE__, "eventfd", errno);
    return vak::VK_FAILURE;
  }
  const std::string dir = run_directory(path);
  if (const int rc = plat::ensure_private_directory(dir); rc != 0) {
    report_error(__LINE__, "mkdir", rc);
    ::close(m->wake_fd);
    return vak::VK_FAILURE;
  }
  m->fifo_out_path = dir + "/vak_server_to_client_FIFO_" + service_name;
  m->fifo_in_path = dir + "/vak_client_to_server_FIFO_" + service_name;
  m->fifo_out = plat::open_private_fifo(m->fifo_out_path);
  m->fifo_in = m->fifo_out >= 0 ? plat::open_private_fifo(m->fifo_in_path) : -1;
  if (m->fifo_in < 0) {
    if (m->fifo_out >= 0) ::close(m->fifo_out);
    ::close(m->wake_fd);
    return vak::VK_FAILURE;
  }
  try {
    Manager* raw = m.get();
    m->watcher = std::thread([raw] { raw->watch(); });
  } catch (const std::system_error&) {
    ::close(m->fifo_in);
    ::close(m->fifo_out);
    ::close(m->wake_fd);
    return SUBPROGRAMS_NOT_STARTED;
  }
  if (g_manager && g_manager->watcher.joinable()) g_manager->watcher.join();
  g_manager = std::move(m);
  g_initialized.store(true);
  return 0;
}

int SubPrograms_StartProgramArgv(int pause, int pipe_index, const std::string& program, int* inbound_pipe,
                                 int* outbound_pipe, const std::vector<std::string>& args,
                                 const std::vector<int>* inherit) {
  Manager* m = manager();
  if (m != nullptr && pipe_index == 0) {
    if (inbound_pipe != nullptr) *inbound_pipe = m->fifo_in;
    if (outbound_pipe != nullptr) *outbound_pipe = m->fifo_out;
  }
  if (m == nullptr || m->watcher_ended.load()) return SUBPROGRAMS_WATCHER_ENDED;

  int counter;
  {
    std::lock_guard<std::recursive_mutex> lk(m->list_lock);
    counter = m->start_counter;
  }
  Child child;
  child.semaphore_name = SubPrograms_StopSemaphoreName(static_cast<int32_t>(::getpid()), counter);
  int rc = plat::NamedSemaphore::create(child.semaphore_name, child.semaphore);
  if (rc == EEXIST) {
    plat::NamedSemaphore::remove(child.semaphore_name);  // left by an earlier listener of this pid
    rc = plat::NamedSemaphore::create(child.semaphore_name, child.semaphore);
  }
  if (rc != 0) report_error(__LINE__, "sem_open", rc);

  std::vector<std::string> argv;
  argv.reserve(args.size() + 4);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(child.semaphore_name);
  argv.push_back(m->fifo_in_path);
  argv.push_back(m->fifo_out_path);

  std::optional<std::span<const int>> keep;
  if (inherit != nullptr) keep = std::span<const int>(*inherit);
  pid_t pid = 0;
  rc = plat::spawn_process(program, argv, keep, &pid);
  if (rc != 0) {
    report_error(__LINE__, "exec", rc);
    child.semaphore.close();
    plat::NamedSemaphore::remove(child.semaphore_name);
    return SUBPROGRAMS_NOT_STARTED;
  }
  child.pid = pid;
  child.pidfd = plat::open_process_descriptor(pid);
  if (child.pidfd < 0) report_error(__LINE__, "pidfd_open", errno);

  if (pause == 1) m->suspend();
  {
    std::lock_guard<std::recursive_mutex> lk(m->list_lock);
    m->children.push_back(std::move(child));
    m->start_counter += 1;
  }
  m->wake();  // let the watcher add the new child to its poll set
  return static_cast<int>(pid);
}

int SubPrograms_StartProgram(int pause, int pipe_index, const char* program, int* inbound_pipe,
                             int* outbound_pipe, int count, ...) {
  // The count is not used: the list ends at a null pointer.
  std::vector<std::string> args;
  va_list ap;
  va_start(ap, count);
  for (const char* s = va_arg(ap, const char*); s != nullptr; s = va_arg(ap, const char*))
    args.emplace_back(s);
  va_end(ap);
  if (program == nullptr) return SUBPROGRAMS_NOT_STARTED;
  return SubPrograms_StartProgramArgv(pause, pipe_index, program, inbound_pipe, outbound_pipe, args);
}

int SubPrograms_StartProgramAsUser(int, int, const char*, int*, int*, const char*, const char*, int, ...) {
  // Logging on as another account with a clear-text password is not offered.
  return vak::VK_NOT_SUPPORTED;
}

int SubPrograms_StopProgram(int32_t pid) {
  Manager* m = manager();
  if (m == nullptr || m->watcher_ended.load()) return vak::VK_FAILURE;
  std::lock_guard<std::recursive_mutex> lk(m->list_lock);
  for (Child& c : m->children) {
    if (c.pid == pid) {
      if (const int rc = c.semaphore.post(1); rc != 0) report_error(__LINE__, "sem_post", rc);
      return 0;
    }
  }
  return SUBPROGRAMS_NOT_A_CHILD;
}

int SubPrograms_TerminateProgram(int32_t pid) {
  Manager* m = manager();
  if (m == nullptr || m->watcher_ended.load()) return vak::VK_FAILURE;
  std::lock_guard<std::recursive_mutex> lk(m->list_lock);
  for (Child& c : m->children) {
    if (c.pid == pid) {
      // The child stays listed (and unreaped) until the watcher reports it,
      // so the pid cannot have been reused here.
      if (::kill(c.pid, SIGKILL) != 0) report_error(__LINE__, "kill", errno);
      return 0;
    }
  }
  return SUBPROGRAMS_NOT_A_CHILD;
}

int SubPrograms_ProgramAlive(int32_t pid) {
  if (!g_initialized.load()) return 1;  // only the listener judges
  Manager* m = manager();
  if (m == nullptr) return 1;
  std::lock_guard<std::recursive_mutex> lk(m->list_lock);
  for (const Child& c : m->children) {
    if (c.pid == pid) return 1;
  }
  return 0;
}

void SubPrograms_DeathHandling(int flag) {
  Manager* m = manager();
  if (m == nullptr || m->watcher_ended.load()) return;
  if (flag != 0) {
    m->resume();
  } else {
    m->suspend();
  }
}

void SubPrograms_End() {
  Manager* m = manager();
  if (m == nullptr || m->watcher_ended.load()) return;
  {
    std::lock_guard<std::mutex> lk(m->state_lock);
    m->state = kEnding;
    m->state_changed.notify_all();
  }
  m->wake();
  if (m->watcher.joinable() && m->watcher.get_id() != std::this_thread::get_id()) m->watcher.join();
  m->watcher_ended.store(true);
  {
    std::lock_guard<std::recursive_mutex> lk(m->list_lock);
    for (Child& c : m->children) {
      int code = SUBPROGRAMS_STILL_ACTIVE;
      reap(c.pid, &code);
      const bool was = m->in_callback;
      m->in_callback = true;
      if (m->callback != nullptr) m->callback(static_cast<int32_t>(c.pid), code);
      m->in_callback = was;
      m->release_child(c);
    }
    m->children.clear();
    m->start_counter = 0;
  }
  ::close(m->fifo_in);
  ::close(m->fifo_out);
  ::unlink(m->fifo_in_path.c_str());
  ::unlink(m->fifo_out_path.c_str());
  m->fifo_in = m->fifo_out = -1;
  ::close(m->wake_fd);
  m->wake_fd = -1;
}

void SubPrograms_SaveDeathHandling() {}
