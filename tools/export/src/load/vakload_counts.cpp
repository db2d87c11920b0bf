// The count lines vakload ends with.
#include <cstdio>

#include "export/vakload.h"

namespace {

// "s " after a count above one, " " otherwise (0 and 1 have no plural).
const char* plural(int count) { return count > 1 ? "s " : " "; }

}  // namespace

void vakload_print_counts(FILE* out, int read, int stored) {
  std::fprintf(out, "%5d record%sread.  \n", read, plural(read));
  std::fprintf(out, "%5d record%sstored.\n", stored, plural(stored));
}
