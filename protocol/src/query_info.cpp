// The query description on a channel.
#include "protocol/query_info.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/channel_records.h"
#include "protocol/native_records.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

// One block: the pointers, then a slot of `room` bytes per entry.
char** slot_block(size_t n, size_t room) {
  // Pointers and text share one allocation, so a single free of the returned array releases
  // everything and no entry may be freed by itself. calloc makes each slot an empty string until
  // it is filled.
  auto* block = static_cast<char*>(std::calloc(1, n * sizeof(char*) + n * room));
  if (block == nullptr) return nullptr;
  auto** slots = reinterpret_cast<char**>(block);
  for (size_t i = 0; i < n; ++i) slots[i] = block + n * sizeof(char*) + i * room;
  return slots;
}

// The length must be strictly below `room` to leave a byte for the terminator. Null passes because
// it is sent as an empty string.
bool fits(const char* text, size_t room) { return text == nullptr || std::strlen(text) < room; }

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// Reads `n` strings into a new slot block (null when n is 0); on a memory
// failure the strings are still read. 0, -10, -12.
int read_texts(CHANL_IO* ch, int32_t n, size_t room, char*** out) {
  *out = nullptr;
  if (n <= 0) return 0;
  char** slots = slot_block(static_cast<size_t>(n), room);
  // Stand-by target for when the block could not be allocated: the strings still have to be taken
  // off the channel, or the next read would start in the middle of them.
  std::string scratch(room, '\0');
  for (int32_t i = 0; i < n; ++i) {
    char* into = slots != nullptr ? slots[i] : scratch.data();
    if (CH_read_string(ch, into, room) != 0) {
      // Nothing is handed out on a network failure, so callers have no block to release; freeing
      // null is harmless when there was none.
      std::free(slots);
      return vak::VK_NET_FAILURE;
    }
  }
  // Reported after the loop, when all n strings are consumed and the channel is at the next field.
  if (slots == nullptr) return vak::VK_OUT_OF_SVMEM;
  *out = slots;
  return 0;
}

// A text read into `room` bytes, kept only when it is not empty.
int read_optional(CHANL_IO* ch, size_t room, char** out) {
  *out = nullptr;
  // Read into a temporary first, so the copy that is kept is no longer than the text itself. An
  // empty text gives success with a null pointer.
  std::string buf(room, '\0');
  if (CH_read_string(ch, buf.data(), room) != 0) return vak::VK_NET_FAILURE;
  if (buf[0] == '\0') return 0;
  *out = ::strdup(buf.c_str());
  return *out != nullptr ? 0 : vak::VK_OUT_OF_SVMEM;
}

}  // namespace

// All checks come before the first write, so a description refused for its contents leaves the
// channel untouched. The field order here is the wire format and must stay in step with
// CH_read_query_info.
int CH_write_query_info(CHANL_IO* ch, const VK_QUERYINFO* info) {
  if (ch == nullptr || info == nullptr) return vak::VK_INVALID_POINTER;
  // The column count travels as a 16-bit value, hence the INT16_MAX bound; a larger count would be
  // cut by the cast below.
  if (info->num_columns < 0 || info->num_columns > INT16_MAX ||
      (info->num_columns > 0 && info->columns == nullptr))
    return vak::VK_INVALID_PARAM_VALUE;
  for (int32_t i = 0; i < info->num_columns; ++i)
    if (!fits(info->columns[i], kQueryInfoColumnRoom)) return vak::VK_INVALID_PARAM_VALUE;
  // A missing hint array counts as no hints, whereas a missing column array with a positive count
  // is refused above.
  const int32_t hints = info->num_hints > 0 && info->hints != nullptr ? info->num_hints : 0;
  if (hints > kQueryInfoMaxHints) return vak::VK_INVALID_PARAM_VALUE;
  for (int32_t i = 0; i < hints; ++i)
    if (!fits(info->hints[i], kQueryInfoHintRoom)) return vak::VK_INVALID_PARAM_VALUE;
  if (!fits(info->logfile_name, kQueryInfoLogfileRoom)) return vak::VK_INVALID_PARAM_VALUE;
  // `ok` carries the first failure through the chain, and once it is false no further field is
  // written.
  bool ok = CH_write_short(ch, static_cast<int16_t>(info->num_columns)) == 0;
  for (int32_t i = 0; ok && i < info->num_columns; ++i)
    ok = CH_write_string(ch, text_or_empty(info->columns[i])) == 0;
  ok = ok && CH_write_construct(ch, &info->construct) == 0;
  ok = ok && CH_write_long(ch, info->query_type) == 0;
  ok = ok && CH_write_dynamic_string(ch, text_or_empty(info->by_clause)) == 0;
  ok = ok && CH_write_long(ch, hints) == 0;
  for (int32_t i = 0; ok && i < hints; ++i) ok = CH_write_string(ch, text_or_empty(info->hints[i])) == 0;
  ok = ok && CH_write_string(ch, text_or_empty(info->logfile_name)) == 0;
  ok = ok && CH_write_long(ch, info->further_value) == 0;
  return ok ? 0 : vak::VK_NET_FAILURE;
}

// Fields are read in the order CH_write_query_info sends them. Running out of memory for texts
// does not stop the reading: it is remembered while the rest is consumed, so the channel stays
// usable. On any failure after the columns, the record is released before returning.
int CH_read_query_info(CHANL_IO* ch, VK_QUERYINFO* info, int32_t max_tables) {
  if (ch == nullptr || info == nullptr) return vak::VK_NET_FAILURE;
  VKS_initialize_queryinfo(info);
  int result = 0;
  // Remembers the first memory failure and returns true just for a network failure, the one case
  // in which reading has to stop.
  auto keep = [&](int rc) {
    if (rc == vak::VK_OUT_OF_SVMEM && result == 0) result = rc;
    return rc == vak::VK_NET_FAILURE;
  };
  int16_t columns = 0;
  if (CH_read_short(ch, &columns) != 0 || columns < 0) return vak::VK_NET_FAILURE;
  char** names = nullptr;
  // A plain return is enough here, as read_texts has freed its block and the record owns nothing
  // yet.
  if (keep(read_texts(ch, columns, kQueryInfoColumnRoom, &names))) return vak::VK_NET_FAILURE;
  info->columns = names;
  // The count follows the pointer: after a memory failure both are empty, so nobody walks a null
  // array.
  info->num_columns = names != nullptr ? columns : 0;
  const int c = CH_read_construct(ch, &info->construct, max_tables);
  if (c != 0 && c != vak::VK_OUT_OF_SVMEM) {
    CH_free_query_info(info);
    return vak::VK_NET_FAILURE;
  }
  // A memory failure while reading the construct can be carried on from just when the channel
  // still knows its place.
  if (c != 0 && CH_broken(ch)) {
    // The construct's rest is unread: the refusal is answered, nothing more
    // is read.
    CH_free_query_info(info);
    return vak::VK_OUT_OF_SVMEM;
  }
  keep(c);
  int32_t type = 0, hints = 0;
  char* by = nullptr;
  // The hint count is checked before it sizes an allocation. The || chain stops at the first
  // failure, so no field is read after a lost one.
  bool lost = CH_read_long(ch, &type) != 0 || CH_read_dynamic_string(ch, &by) != 0 ||
              CH_read_long(ch, &hints) != 0 || hints < 0 || hints > kQueryInfoMaxHints;
  info->query_type = type;
  // The writer sends a null clause as an empty string; turning empty back into null restores it.
  if (by != nullptr && by[0] == '\0') {
    std::free(by);
    by = nullptr;
  }
  // Each pointer is stored in the record even when the read was lost, so that the single cleanup
  // below releases it.
  info->by_clause = by;
  char** hint_texts = nullptr;
  if (!lost) lost = keep(read_texts(ch, hints, kQueryInfoHintRoom, &hint_texts));
  info->hints = hint_texts;
  info->num_hints = hint_texts != nullptr ? hints : 0;
  char* logfile = nullptr;
  if (!lost) lost = keep(read_optional(ch, kQueryInfoLogfileRoom, &logfile));
  info->logfile_name = logfile;
  if (!lost) lost = CH_read_long(ch, &info->further_value) != 0;
  if (lost) {
    CH_free_query_info(info);
    return vak::VK_NET_FAILURE;
  }
  // Here the whole description has been consumed, but a partly filled one is not handed out.
  if (result != 0) CH_free_query_info(info);
  return result;
}

// One free each suffices for columns and hints, because their strings lie in the same block as the
// pointers. The record itself stays with the caller and is initialized again.
void CH_free_query_info(VK_QUERYINFO* info) {
  if (info == nullptr) return;
  std::free(info->columns);
  CH_free_construct(&info->construct);
  std::free(info->by_clause);
  std::free(info->hints);
  std::free(info->logfile_name);
  VKS_initialize_queryinfo(info);
}
