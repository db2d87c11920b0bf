// File-based services of the server core: the start-up environment file
// "dbinit.vak" and the service name in "services.vak" (both in the home's etc
// folder), localized message files, the worker's temporary files and the
// server's release record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/records.h"

// Applies <home>/etc/dbinit.vak to the process environment: "set NAME=VALUE"
// sets a variable, "unset NAME" removes it. Returns the number of "set"
// lines applied, or -1 when the file cannot be opened, memory runs out, or
// the file may have been written by someone other than the service account:
// a file that is group- or world-writable, or owned by a user other than the
// effective user or root, is refused with a message on the standard error
// stream. Echoes to the standard error stream when echo is non-zero or
// VAKDBECHO is set.
int Etc_dbinit_set(const char* home, int echo);

// Copies the service name (the first word of the first line that is not a
// comment) of <home>/etc/services.vak into out (out_size bytes). 0, or -1
// when the file cannot be opened, holds no name, or the name does not fit.
int Etc_service_get(const char* home, char* out, size_t out_size);

// A loaded message file: error text n is the text of status -n, warning text
// n the text of status -(1000 + n). errors[error_count] and
// warnings[warning_count] close the last text of each array.
struct MESSAGE_FILE {
  char* text;
  char** errors;
  char** warnings;
  int32_t error_count;
  int32_t warning_count;
};

// Loads <VAKHOME>/locale/msg/<language>/<base>_error.msg. 0; -1 without
// VAKHOME; -12 out of memory; -1011 when the file cannot be examined, opened
// or read, or a name is not a plain file or folder name.
int read_message(const char* base, const char* language, MESSAGE_FILE* messages);
// Frees what read_message allocated and empties the record.
void free_message(MESSAGE_FILE* messages);

// Remembers the directory for temporary files and where to store the C
// library's error number when one fails; returns the directory.
const char* initialize_temporary_files(const char* directory, int32_t* error_slot);
// Creates a unique file "vak..." (mode 0600) in that directory, open for
// reading and writing. 0; -59 when it cannot be made (path null).
int open_temporary_file(char** path, int* fd);
// Closes the descriptor and, for a non-null path, deletes the file and frees
// the path.
void cleanup_temporary_file(char* path, int fd);

// Fills the record with this server's release: 8.3 patch level 0, release
// number 83002, description from the database layer's revision texts.
void VKS_get_release(RELEASE* release);
