// Small helpers shared by every server deliverable: object-name checks, case
// changes and blank trimming of single-byte strings (all in place), the
// assertion routine, path helpers and the local-time breakdown.
//
// Paths use '/' as separator. Every helper that writes into a caller's
// buffer takes the buffer's capacity and never writes past it.
#pragma once

#include <cstddef>
#include <ctime>

struct VK_DATE;

// 0 when the name is an acceptable object name, else -1. Non-empty; kind 1
// allows at most 32 characters, any other kind at most 14; characters from
// [A-Za-z0-9_-], and with kind 1 also bytes of 0x80 and above.
int VKS_name_check(const char* name, int kind);

// Upper-/lower-cases every letter of the current C locale in place; returns
// the string.
char* VKS_UpperCase(char* string);
char* VKS_LowerCase(char* string);

// Removes trailing, then leading blanks, tabs and newlines in place.
void VKS_RemoveSpaces(char* string);

// Flushes all output streams, reports the failed condition and its line on
// the standard error stream and aborts the process.
[[noreturn]] void _VK_Assert(const char* text, unsigned line);

// Appends '/' to the path unless it already ends in one, then the component.
// Returns the path, or null (path unchanged) when the result would not fit
// in path_size bytes including the terminator, the path is empty, or an
// argument is null.
char* VKS_pathcat(char* path, size_t path_size, const char* component);

// Copies into out the path without its last component (everything before the
// last '/'; a path without '/' is copied whole; null or empty gives ""). The
// copy is cut to out_size - 1 characters. Returns out.
char* VKS_dirname(const char* path, char* out, size_t out_size);

// The local-time breakdown of t, as the nine fields of a date record.
void VKS_localtime(time_t t, VK_DATE* out);
