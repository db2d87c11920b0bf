// Small helpers of the tools: environment, password, banner.
#pragma once

#include <cstddef>
#include <cstdio>

// Copies the value of environment variable `name` into `buffer` (`size`
// bytes): 0; -1 when it is not set (the buffer is then emptied); -66 when the
// value does not fit (nothing is copied).
int VKS_copy_env_var(char* buffer, size_t size, const char* name);

// Reads a password into `buffer` (`size` bytes, terminated, line end
// removed): from a terminal on standard input without echo (the terminal's
// settings are put back), otherwise one line of standard input. 0; -1 at the
// end of input or when the line does not fit.
int VKS_get_password(char* buffer, size_t size);

// The tools' banner: the title, then the release description when there is
// one, then a blank line.
void VKS_print_banner(FILE* out, const char* release, const char* title);
