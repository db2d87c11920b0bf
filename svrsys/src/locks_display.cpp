// Display names of the lock types and applications, and the one-line forms
// in which the lock tables print their entries.
#include <cstdio>

#include "svrsys/locks.h"

namespace {

// Turns lock entries into readable text. Each display function writes an optional entry number,
// the owner, the locked item and the lock type's name, then ends the line through a shared helper
// that adds the entry's link in verbose mode. Type codes become names by array position, and a
// code outside its array gives "Unknown". No mutex is taken here, so a caller that needs a
// consistent entry must hold the table's mutex itself.
constexpr const char* kLayerNames[] = {"Shared Layer", "Update Layer", "Shared Area", "Update Area",
                                       "Auto Area"};
// The position in the array is the type code, so a new name must go at the index equal to its
// code.
constexpr const char* kStateNames[] = {"Shared Tree",     "Exclusive Tree",    "Shared State",
                                       "Exclusive State", "Auto Shared State", "Auto Exclusive State"};
constexpr const char* kTableNames[] = {"Shared Table", "Exclusive Table"};  // codes 1 and 2
constexpr const char* kObjectNames[] = {"Shared Object", "Exclusive Object", "Auto Shared Object",
                                        "Auto Exclusive Object"};

// N comes from the array itself, so the range check follows when a name is added. The negative
// test must come first, because the cast would turn -1 into a huge value.
template <std::size_t N>
const char* pick(const char* const (&names)[N], int index) {
  return index >= 0 && static_cast<std::size_t>(index) < N ? names[index] : "Unknown";
}

// Ends the line in both modes, so callers print no newline of their own. The link is widened with
// its sign before printing: an end mark of -2 shows as 4294967294, while 0 shows as 0.
void print_end(FILE* stream, int verbose, int16_t next) {
  if (verbose != 0) {
    std::fprintf(stream, ", Next: %u\n", static_cast<unsigned>(next));
  } else {
    std::fputs("\n", stream);
  }
}

// Number 0 means an unnumbered listing and prints nothing.
void print_number(FILE* stream, int number) {
  if (number != 0) std::fprintf(stream, "%3d  ", number);
}

}  // namespace

const char* SM_lock_type_name(SM_LOCK_KIND kind, int code) {
  switch (kind) {
    case SM_KIND_LAYER:
      return pick(kLayerNames, code);
    case SM_KIND_STATE:
      return pick(kStateNames, code);
    case SM_KIND_TABLE:
      // Code 1 maps to index 0, "Shared Table"; code 0 becomes -1, which pick answers with
      // "Unknown".
      return pick(kTableNames, code - 1);
    case SM_KIND_OBJECT:
      return pick(kObjectNames, code);
  }
  // Reached only when kind holds a value outside the four cases.
  return "Unknown";
}

const char* SM_object_lock_application_name(int32_t application) {
  switch (application) {
    case SM_APPLICATION_USER:
      return "User";
    case SM_APPLICATION_INTERNAL:
      return "QuzVAK Internal";
    case SM_APPLICATION_FEATURESTORE:
      return "FeatureStore";
    default:
      return "Other";
  }
}

void SM_lock_display(const SM_LOCK* e, FILE* stream, int number, int verbose) {
  if (e == nullptr || stream == nullptr) return;
  print_number(stream, number);
  std::fprintf(stream, "S-ID: %5d, Map Layer: %3d, Lock Type: %s", e->owner, e->layer_id,
               SM_lock_type_name(SM_KIND_LAYER, e->type));
  print_end(stream, verbose, e->next);
  // The bounds go on a second line, after print_end has closed the first, and only for area types.
  if (verbose != 0 && (e->type == SM_SHARED_AREA || e->type == SM_UPDATE_AREA || e->type == SM_AUTO_AREA)) {
    std::fprintf(stream, "    Lock Area: minx: %u, miny: %u, maxx: %u, maxy: %u\n",
                 static_cast<unsigned>(e->minx), static_cast<unsigned>(e->miny),
                 static_cast<unsigned>(e->maxx), static_cast<unsigned>(e->maxy));
  }
}

void SM_state_lock_display(const SM_STATE_LOCK* e, FILE* stream, int number, int verbose) {
  if (e == nullptr || stream == nullptr) return;
  print_number(stream, number);
  std::fprintf(stream, "S-ID: %5d, State: %3d, Lock Type: %s", e->owner, e->state_id,
               SM_lock_type_name(SM_KIND_STATE, e->type));
  print_end(stream, verbose, e->next);
}

void SM_table_lock_display(const SM_TABLE_LOCK* e, FILE* stream, int number, int verbose) {
  if (e == nullptr || stream == nullptr) return;
  print_number(stream, number);
  std::fprintf(stream, "VAK ID: %5d, table: %3d, Lock Type: %s", e->owner, e->table_id,
               SM_lock_type_name(SM_KIND_TABLE, e->type));
  print_end(stream, verbose, e->next);
}

void SM_object_lock_display(const SM_OBJECT_LOCK* e, FILE* stream, int number, int verbose) {
  if (e == nullptr || stream == nullptr) return;
  print_number(stream, number);
  std::fprintf(stream, "SID: %5d, Object Id: %3d, Object Type: %3d Application: [%s]  Lock Type: %s",
               e->server_id, e->object_id, e->object_type, SM_object_lock_application_name(e->application),
               SM_lock_type_name(SM_KIND_OBJECT, e->type));
  print_end(stream, verbose, e->next);
}
