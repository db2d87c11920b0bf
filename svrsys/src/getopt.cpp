// The tools' option parser (see getopt.h for how it differs from POSIX).
#include "svrsys/getopt.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace vak {

char* optarg = nullptr;
int32_t getopt_index = 1;
int32_t getopt_offset = 0;

void getopt_reset() {
  optarg = nullptr;
  getopt_index = 1;
  getopt_offset = 0;
}

namespace {

int refuse_word(const char* word) {
  std::printf("illegal option -- %s \n\n", word);
  ++getopt_index;
  getopt_offset = 0;
  return '?';
}

int refuse_letter(char letter) {
  std::printf("illegal option -- %c \n\n", letter);
  ++getopt_index;
  getopt_offset = 0;
  return '?';
}

}  // namespace

int getopt(int argc, char* const argv[], const char* options) {
  if (argv == nullptr || options == nullptr || getopt_index < 1 || getopt_index >= argc) return -1;
  const char* word = argv[getopt_index];
  if (word == nullptr) return -1;

  // The argument candidate is always the following word, whatever it holds.
  optarg = getopt_index + 1 < argc ? argv[getopt_index + 1] : nullptr;

  // "--help" is the tools' one long word: it reads as -h where -h is a
  // letter without argument.
  if (std::strcmp(word, "--help") == 0) {
    if (const char* h = std::strchr(options, 'h'); h != nullptr && h[1] != ':') {
      optarg = nullptr;
      ++getopt_index;
      getopt_offset = 0;
      return 'h';
    }
  }

  // Every call starts at the word's first character, which must be '-'.
  getopt_offset = 0;
  if (word[getopt_offset++] != '-') return refuse_word(word);

  const char letter = word[getopt_offset++];
  // ':' is a marker in the option letters, never a letter of its own; a bare
  // "-" has no letter at all.
  const char* spec = (letter == '\0' || letter == ':') ? nullptr : std::strchr(options, letter);
  if (spec == nullptr) {
    if (letter == '\0') return refuse_word(word);
    return refuse_letter(letter);
  }
  const bool takes_argument = spec[1] == ':';
  if (!takes_argument) {
    optarg = nullptr;
  } else if (getopt_index + 1 >= argc) {
    std::printf("%s:option requires an argument -- %c \n", argv[0] ? argv[0] : "", letter);
    ++getopt_index;
    getopt_offset = 0;
    return '?';
  }
  // One letter per word: several letters or an attached argument are refused.
  if (word[getopt_offset] != '\0') return refuse_word(word);

  getopt_offset = 0;
  ++getopt_index;
  if (getopt_index < argc && argv[getopt_index] != nullptr) {
    const char* next = argv[getopt_index];
    const bool negative_number = next[0] == '-' && std::isdigit(static_cast<unsigned char>(next[1]));
    if (next[0] != '-' || negative_number) ++getopt_index;
  }
  return letter;
}

}  // namespace vak
