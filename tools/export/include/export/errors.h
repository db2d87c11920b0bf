// Error printers of the tools: a status code with its text and, after a
// DBMS failure (-51), the extended error of a stream or connection.
//
// The printers keep two process-wide values: the connection that
// vakerr_print reports on and the stream they write to (standard error
// until set).
#pragma once

#include <cstddef>
#include <cstdio>

struct VK_CONNECTION;  // the client library's
struct VK_STREAM;      //

// A non-null connection becomes the saved one; the stream becomes fp, or
// standard error for null.
void vakerr_set_output(VK_CONNECTION* conn, FILE* fp);
// "VAK Code (%d)= %s  (%s) \n" (the text part only with a text; a text that
// begins with a line feed is written last, on its own line). After -51 with
// a stream, the stream's extended error follows. The DBMS's native code
// after a successful fetch of the extended error, else 0.
int vakerr_print_stream(VK_STREAM* stream, int code, const char* text);
// The same with "VAK Code (%d): ..." and the connection's extended error.
int vakerr_print_connection(VK_CONNECTION* conn, int code, const char* text);
// vakerr_print_connection with the saved connection.
int vakerr_print(int code, const char* text);
// The length of the text without trailing blanks and line feeds; 0 for null.
size_t vakerr_trimmed_length(const char* text);
