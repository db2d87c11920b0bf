// Command-line pieces shared by the tools and the client library: the server
// a program talks to when none is named, and the wiping of a password word.
// The options themselves are read with vak::getopt (svrsys/getopt.h).
#pragma once

#include <cstddef>
#include <cstdio>

// The server used when none is named: the setting VAKSERVER when it is set
// and not empty, else this host's name, else "localhost" (then the line
// "\tError getting local Hostname ...\n" goes to `messages`, unless null).
// Written into buffer (`size` bytes; a name that does not fit counts as
// none). 0, or -1 for a missing buffer.
int VKS_default_server(char* buffer, std::size_t size, std::FILE* messages);

// Overwrites a command-line word (a password given with -p) with 'x', so
// that it does not stay readable in the process list.
void VKS_wipe_argument(char* word);
