// The one message sink of the libraries.
//
// Library code never writes to standard error itself: it reports through
// VKS_message, and the program decides where the lines go. By default they go
// to standard error; the listener and the worker point the sink at their log
// files (VKS_message_to_file) or install their own writer (VKS_message_set_sink).
// Each line is written whole under one lock, so lines of several threads never
// interleave. A line gets a trailing newline when it has none.
#pragma once

#include <cstdarg>
#include <string_view>

namespace vak {

enum class MsgLevel : int {
  kError = 0,    // an operation failed; what failed and why
  kWarning = 1,  // something was refused or repaired, the operation went on
  kInfo = 2,     // start, stop, settings: what an operator wants in a log
  kDebug = 3,    // tracing, written only when asked for (VAKVERBOSE or the level)
};

// A writer of finished lines (without the trailing newline).
using MsgSink = void (*)(MsgLevel level, std::string_view line, void* context);

}  // namespace vak

// Formats and reports one message. Messages above the current level are
// dropped; the default level is kInfo, or kDebug while VAKVERBOSE is set.
void VKS_message(vak::MsgLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void VKS_vmessage(vak::MsgLevel level, const char* format, va_list args);

// Replaces the writer; null restores standard error. Returns the previous one
// (and its context through *old_context when that is not null).
vak::MsgSink VKS_message_set_sink(vak::MsgSink sink, void* context, void** old_context = nullptr);

// Sends the lines to a file opened for appending (created 0600, close-on-exec).
// Returns 0, or -1 when the file cannot be opened (the sink is then unchanged).
// A null path closes the file and sends the lines to standard error again.
int VKS_message_to_file(const char* path);

// The highest level written; returns the previous one.
vak::MsgLevel VKS_message_set_level(vak::MsgLevel level);
