// Diagnostic output written only in verbose mode, and the environment
// look-up through which the instance services read their variables.
#pragma once

#include <cstdio>

// Writes the formatted text to the stream and flushes it, but only while the
// environment variable VAKVERBOSE is set (read at every call). Returns 0, or
// -1 when writing or flushing fails. Without VAKVERBOSE nothing is written and
// the result is 0.
int VKS_print_debug(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The C library's environment look-up; null when the variable is not set.
const char* VKS_getenv(const char* name);

// Sets or removes one environment variable from a text NAME=VALUE; "NAME="
// with nothing behind it removes the variable (it is not left set to an
// empty value). Returns 0, or -1 for a malformed text or a refusal of the
// C library.
int VKS_putenv(const char* assignment);
