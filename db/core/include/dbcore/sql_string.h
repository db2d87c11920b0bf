// A builder for long SQL texts: either growing on demand or filling a buffer
// that the caller supplies.
#pragma once

#include <cstdint>

// One text being built. A growable builder owns its buffer (released with
// sql_string_free); a builder over a caller's buffer never allocates.
struct sql_string {
  char* text = nullptr;   // NUL-terminated once anything was appended
  int32_t length = 0;     // characters appended, plus the starting offset
  int32_t capacity = 0;   // bytes behind text; 0 while growable and empty
  int32_t growable = 0;   // non-zero: the buffer is reallocated when full
  int32_t pretty = 0;     // non-zero: sql_string_newline adds "\n"
  int32_t unchecked = 0;  // non-zero: appends are not tested against capacity
};

// Sets up a growable builder (no buffer yet). The pretty flag follows
// whether VAKPRETTYSQL is present.
void sql_string_init_growable(sql_string* builder);

// Sets up a builder over a caller's buffer of size bytes. The builder starts
// with length 1, so it holds at most size - 2 characters. A size of
// 2147483647 is the caller's promise that the buffer holds any text: appends
// are then not tested.
void sql_string_init_buffer(sql_string* builder, char* buffer, int32_t size);

// Releases a growable builder's buffer and sets it up empty again; a builder
// over a caller's buffer is left alone.
void sql_string_free(sql_string* builder);

// Appends one text. 0; -250 when a non-growable builder is full (the
// builder is unchanged); -12 when growing fails (the builder is unchanged).
int sql_string_append(sql_string* builder, const char* text);

// Appends "\n" when the builder is pretty, else does nothing and returns 0.
int sql_string_newline(sql_string* builder);

// Appends each text up to the first null argument, then the pretty line
// break. 0, or the first failing append's code (no line break is then added).
int sql_string_append_list(sql_string* builder, ...);
