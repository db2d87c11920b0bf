// Request tracing: a readable record of a channel's traffic.
//
// Tracing is switched on for a process by VAKINTERCEPTLOC (where the files go:
// "dir/base" or just "base" for the current directory) and chosen by
// VAKINTERCEPT (letters C commands, R reads, W writes, T/t time stamps
// "%H:%M:%S"/"%M:%S", F flush after every entry; default C, R and W; C is
// added when none of C, R, W is given). Each channel created while tracing is
// on opens its own file "<base>.NNN", numbered one above the highest present.
//
// Files are created mode 0600, close-on-exec, and a symbolic link in place of
// the file is refused. Only channel traffic is traced: the listener handshake
// and the start-up pipes, which carry passwords, never pass through here.
//
// The time-stamp and flush settings are process-wide: every opening resets
// them and closing any channel's trace turns both off. They are atomic, and
// the label of an entry is built in the calling thread's own buffer, so
// threads that open, use and close their own channels at once share nothing
// unguarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/records.h"

// Opens a channel's trace. *file and *flags are cleared first; with tracing
// off the result is 0 and nothing is opened. -1 when the directory or the
// file is unusable (the messages are on stderr); `path` receives the file's
// path (empty when the failure came before it was built).
int CH_trace_open(FILE** file, uint16_t* flags, char* path, size_t path_size);

// Clears the process-wide time and flush settings and closes the file.
void CH_trace_close(FILE** file);

// One line "label text\n" (no label: just the text; nothing when both are
// empty), flushed when flushing is on.
void CH_trace_line(FILE* f, const char* label, const char* text);

// Entry writers: `rw` is "R" or "W".
void CH_trace_command(FILE* f, int32_t code, const char* rw);
void CH_trace_long(FILE* f, int32_t v, const char* rw);
void CH_trace_ulong(FILE* f, uint32_t v, const char* rw);
void CH_trace_short(FILE* f, int16_t v, const char* rw);
void CH_trace_float(FILE* f, float v, const char* rw);
void CH_trace_lfloat(FILE* f, double v, const char* rw);
void CH_trace_string(FILE* f, const char* s, const char* rw);
void CH_trace_dynamic_string(FILE* f, const char* s, const char* rw);
void CH_trace_date(FILE* f, const VK_DATE* d, const char* rw);
void CH_trace_short_array(FILE* f, int16_t count, const int16_t* a, const char* rw);
void CH_trace_fid_array(FILE* f, const int32_t* a, int32_t count, const char* rw);
void CH_trace_lfloat_array(FILE* f, const double* a, int32_t count, const char* rw);
void CH_trace_block(FILE* f, const void* buf, size_t n, const char* rw);
void CH_trace_blob_seg(FILE* f, const void* buf, int32_t len, int32_t last, const char* rw);
void CH_trace_blob_end(FILE* f, int32_t total, int32_t flush, const char* rw);
void CH_trace_point(FILE* f, const POINT3D* pt, const char* rw);

// The label of the next entry: "[R]" or "[R 12:34:56]" with time stamps on,
// in the calling thread's buffer (valid until its next call).
const char* CH_trace_label(const char* rw);
