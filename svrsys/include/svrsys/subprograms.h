// Worker processes: the listener's child manager and the worker's stop thread.
//
// The listener starts one worker per connection with an argument vector
// (never a command string), learns of each worker's end on a watcher thread
// (the death callback, run only while death handling is on), asks a worker to
// stop through its named stop semaphore or kills it. A worker arms a stop
// thread on that semaphore; a stop waits while a thread of the worker holds
// the stop guard.
//
// Descriptors: the start-up FIFOs are opened close-on-exec and the worker
// opens them by the names on its command line; a child inherits only the
// descriptors the caller left without close-on-exec (the client's socket).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The exit code reported for a worker that was killed (by
// SubPrograms_TerminateProgram or any signal).
inline constexpr int SUBPROGRAMS_KILLED_EXIT_CODE = 99;
// The exit code reported by SubPrograms_End for a child that is still running.
inline constexpr int SUBPROGRAMS_STILL_ACTIVE = 259;
// What the child manager's calls answer besides 0, a pid and VK_FAILURE (-1):
// a thread or process that could not be started, a pid that is not one of the
// listener's children, a watcher that has ended.
inline constexpr int SUBPROGRAMS_NOT_STARTED = -2;
inline constexpr int SUBPROGRAMS_NOT_A_CHILD = -3;
inline constexpr int SUBPROGRAMS_WATCHER_ENDED = -4;

using SubProgramDeathCallback = void (*)(int32_t pid, int32_t exit_code);
using SubProgramStopCallback = void (*)();

// --- listener ---------------------------------------------------------------

// 0; -1 when the FIFOs or the wake-up objects cannot be made; -2 when the
// watcher thread cannot be started. `path` names the folder for the FIFOs'
// private run directory when VAKHOME is not set.
int SubPrograms_Initialize(const char* path, const char* service_name, SubProgramDeathCallback callback);

// With `on` non-zero, a child ended by a signal is reported to the death
// callback as 0xC0000000 | the signal's number (a system exception code)
// instead of SUBPROGRAMS_KILLED_EXIT_CODE. Off at start.
void SubPrograms_ReportSignals(int on);

// Starts `program` with the argument strings (a list ended by a null pointer;
// `count` is not used), followed by the stop-semaphore name and the paths of
// the inbound and the outbound FIFO. The FIFOs' descriptors are stored through
// the two pointers first. The child's pid, -4 when the watcher has ended, or
// -2 when the process cannot be started.
int SubPrograms_StartProgram(int pause, int pipe_index, const char* program, int* inbound_pipe,
                             int* outbound_pipe, int count, ...);
// The same with the arguments as a vector. `inherit`, when given, lists the
// only descriptors (beside the standard streams) the child inherits.
int SubPrograms_StartProgramArgv(int pause, int pipe_index, const std::string& program, int* inbound_pipe,
                                 int* outbound_pipe, const std::vector<std::string>& args,
                                 const std::vector<int>* inherit = nullptr);
// Starting under another account is not built: -88.
int SubPrograms_StartProgramAsUser(int pause, int pipe_index, const char* home, int* inbound_pipe,
                                   int* outbound_pipe, const char* user, const char* password, int count,
                                   ...);

int SubPrograms_StopProgram(int32_t pid);
int SubPrograms_TerminateProgram(int32_t pid);
int SubPrograms_ProgramAlive(int32_t pid);
void SubPrograms_DeathHandling(int flag);
void SubPrograms_End();
void SubPrograms_SaveDeathHandling();

// The stop-semaphore name of the n-th child of listener `listener_pid`.
std::string SubPrograms_StopSemaphoreName(int32_t listener_pid, int32_t start_counter);

// --- worker -----------------------------------------------------------------

void SubPrograms_OnStop(SubProgramStopCallback callback, const char* semaphore_name);
// Watches the worker's listener: once it has ended (or had already ended),
// the worker is stopped as by the named stop semaphore, after the command
// being served. SubPrograms_ListenerGone then answers true.
void SubPrograms_WatchListener(int32_t listener_pid, const char* semaphore_name);
bool SubPrograms_ListenerGone();
// 0 takes the stop guard, non-zero gives it back (the guard is recursive).
void SubPrograms_StopHandling(int flag);
[[noreturn]] void SubPrograms_ThreadExit(int exit_code);
