// The command-line option parser shared by the server's tools.
//
// This is not the POSIX parser and deliberately carries the project's own
// names, so that it never interposes the C library's getopt/optarg:
//   - an option's argument is always the next word, never the rest of the
//     option's own word;
//   - a word after an option without argument is passed over unless it
//     begins with '-' (a negative number such as -5 is passed over too);
//   - for an option that takes an argument, a next word that begins with '-'
//     and a letter is handed out as its argument and is then read as the next
//     option as well;
//   - the word "--help" reads as the letter 'h' when 'h' is an option letter
//     without argument (any other long word is refused).
// State is process-wide; one thread parses at a time.
#pragma once

#include <cstdint>

namespace vak {

// The argument of the option letter just returned, or null.
extern char* optarg;
// The index of the word to read next (starts at 1: word 0 is the program).
extern int32_t getopt_index;
// The offset of the next character inside that word.
extern int32_t getopt_offset;

// The next option letter, '?' after an error (a message is written to the
// standard output stream), or -1 when the words are used up. In the option
// letters a letter followed by ':' takes an argument.
int getopt(int argc, char* const argv[], const char* options);

// Starts a new parse from word 1.
void getopt_reset();

}  // namespace vak
