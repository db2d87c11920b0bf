// The locator record's helpers and the locator calls.
#include "client/locator_calls.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "protocol/native_records.h"
#include "session.h"
#include "svrsys/status.h"

namespace {

namespace cmd = vak::command;
using vak::client::begin;
using vak::client::call_result;
using vak::client::copy_text;
using vak::client::fits;
using vak::client::lost;
using vak::client::read_counted_list;
using vak::client::send_and_read_code;

constexpr int kNameRoom = 255;  // a locator name as the worker reads it
// The most locators a list reply may bring, handed to read_counted_list as its limit.
constexpr int32_t kMaxList = 100000;
constexpr int32_t kMaxProperties = 1000000;

// One allocation holding `count` pointers and then `count` slots of `width`
// bytes, each pointer at its slot: the layout the channel readers hand out.
char** string_block(int32_t count, size_t width) {
  // The slots begin right after the pointers, so a single free of the block releases both. With
  // 8-byte pointers, a count of 3 and a width of 10, the pointers take 24 bytes, the slots start
  // at bytes 24, 34 and 44, and the block is 54 bytes long. calloc leaves each slot an empty
  // string.
  const size_t n = static_cast<size_t>(count);
  auto* block = static_cast<char**>(std::calloc(1, n * sizeof(char*) + n * width));
  if (block == nullptr) return nullptr;
  char* slots = reinterpret_cast<char*>(block + n);
  for (size_t i = 0; i < n; ++i) block[i] = slots + i * width;
  return block;
}

// Copies of the lists into two blocks; false when memory runs out.
bool copy_properties(int32_t count, const char* const* names, const char* const* values, char*** out_names,
                     char*** out_values) {
  *out_names = nullptr;
  *out_values = nullptr;
  // An empty list gets no blocks: calloc may answer null for zero bytes, which would look like
  // running out of memory. The caller gets null lists and success.
  if (count == 0) return true;
  char** n = string_block(count, VK_LOCATOR_PROPERTY_NAME_SIZE);
  char** v = string_block(count, VK_LOCATOR_PROPERTY_VALUE_SIZE);
  // Either allocation can fail alone. free accepts null, so both are released and the outputs stay
  // null.
  if (n == nullptr || v == nullptr) {
    std::free(n);
    std::free(v);
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    copy_text(n[i], VK_LOCATOR_PROPERTY_NAME_SIZE, names[i]);
    copy_text(v[i], VK_LOCATOR_PROPERTY_VALUE_SIZE, values[i]);
  }
  *out_names = n;
  *out_values = v;
  return true;
}

int set_text(char* field, int room, const char* text) {
  if (field == nullptr || text == nullptr) return vak::VK_INVALID_POINTER;
  return copy_text(field, room, text) ? 0 : vak::VK_INVALID_PARAM_VALUE;
}

// The scan stops one byte short of the room, so a field filled to its end without a terminator is
// still read within bounds: with a room of 4 and the bytes abcd, n is 3 and out becomes abc. out
// needs room for as many bytes as the field has.
int get_text(const char* field, int room, char* out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  const size_t n = ::strnlen(field, static_cast<size_t>(room) - 1);
  std::memcpy(out, field, n);
  out[n] = '\0';
  return 0;
}

// The exchange shared by create and alter. The record is checked before begin, so a refused one
// leaves no command started on the channel.
int write_locator(VK_CONNECTION* c, int32_t command, const LOCATOR* l) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (l == nullptr) return vak::VK_INVALID_POINTER;
  if (l->property_count < 0 ||
      (l->property_count > 0 && (l->property_names == nullptr || l->property_values == nullptr)))
    return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = begin(c, command); rc != 0) return rc;
  // A shallow copy lets leading_word be cleared without touching the caller's const record. It
  // still points at the caller's property lists, so they must not be freed through it.
  LOCATOR sent = *l;
  sent.leading_word = 0;
  if (CH_write_locator(c->ch, &sent) != 0) return lost(c);
  return call_result(c);
}

// Reads into a local record first, so a failed read leaves the caller's record as it was. l must
// already be initialised, since its old property lists are freed on success.
int read_locator_reply(VK_CONNECTION* c, LOCATOR* l) {
  if (const int code = call_result(c); code != 0) return code;
  LOCATOR read{};
  if (CH_read_locator(c->ch, &read) != 0) {
    // The read may have attached lists before it failed, and nothing else holds them.
    CH_free_locator_properties(&read);
    return lost(c);
  }
  // The old lists go before the assignment overwrites their pointers. From then on l owns the
  // lists that were read, so the local record must not free them.
  CH_free_locator_properties(l);
  *l = read;
  return 0;
}

}  // namespace

int VK_locatorinfo_create(LOCATOR** locator) {
  if (locator == nullptr) return vak::VK_INVALID_POINTER;
  *locator = new (std::nothrow) LOCATOR{};
  return *locator == nullptr ? vak::VK_OUT_OF_CLMEM : 0;
}

// Frees the property lists along with the record, which must come from VK_locatorinfo_create
// because it is released with delete.
void VK_locatorinfo_free(LOCATOR* locator) {
  if (locator == nullptr) return;
  CH_free_locator_properties(locator);
  delete locator;
}

// Only the name refuses an empty string; category and description accept one. A null name passes
// this test and gets VK_INVALID_POINTER from set_text.
int VK_locatorinfo_set_name(LOCATOR* l, const char* name) {
  if (l == nullptr) return vak::VK_INVALID_POINTER;
  if (name != nullptr && *name == '\0') return vak::VK_INVALID_PARAM_VALUE;
  return set_text(l->name, sizeof l->name, name);
}
int VK_locatorinfo_get_name(const LOCATOR* l, char* name) {
  return l == nullptr ? vak::VK_INVALID_POINTER : get_text(l->name, sizeof l->name, name);
}
int VK_locatorinfo_set_category(LOCATOR* l, const char* category) {
  return l == nullptr ? vak::VK_INVALID_POINTER : set_text(l->category, sizeof l->category, category);
}
int VK_locatorinfo_get_category(const LOCATOR* l, char* category) {
  return l == nullptr ? vak::VK_INVALID_POINTER : get_text(l->category, sizeof l->category, category);
}
int VK_locatorinfo_set_description(LOCATOR* l, const char* description) {
  return l == nullptr ? vak::VK_INVALID_POINTER
                      : set_text(l->description, sizeof l->description, description);
}
int VK_locatorinfo_get_description(const LOCATOR* l, char* description) {
  return l == nullptr ? vak::VK_INVALID_POINTER
                      : get_text(l->description, sizeof l->description, description);
}
int VK_locatorinfo_get_owner(const LOCATOR* l, char* owner) {
  return l == nullptr ? vak::VK_INVALID_POINTER : get_text(l->owner, sizeof l->owner, owner);
}

int VK_locatorinfo_set_type(LOCATOR* l, int32_t type) {
  if (l == nullptr) return vak::VK_INVALID_POINTER;
  if (type != VK_LOCATOR_TEMPLATE && type != VK_LOCATOR_VALIDATED && type != VK_LOCATOR_DEFINED)
    return vak::VK_INVALID_PARAM_VALUE;
  l->type = type;
  return 0;
}

int VK_locatorinfo_get_type(const LOCATOR* l, int32_t* type) {
  if (l == nullptr || type == nullptr) return vak::VK_INVALID_POINTER;
  *type = l->type;
  return 0;
}

int VK_locatorinfo_get_id(const LOCATOR* l, int32_t* id) {
  if (l == nullptr || id == nullptr) return vak::VK_INVALID_POINTER;
  *id = l->locator_id;
  return 0;
}

// Replaces the whole property list. Each pair is checked and copied before the record changes, so
// a failure keeps the old list, and a count of 0 clears it.
int VK_locatorinfo_set_property_values(LOCATOR* l, int32_t count, const char* const* names,
                                       const char* const* values) {
  if (l == nullptr) return vak::VK_INVALID_POINTER;
  if (count < 0 || count > kMaxProperties) return vak::VK_INVALID_PARAM_VALUE;
  if (count > 0 && (names == nullptr || values == nullptr)) return vak::VK_INVALID_POINTER;
  for (int32_t i = 0; i < count; ++i) {
    if (names[i] == nullptr || values[i] == nullptr) return vak::VK_INVALID_POINTER;
    if (*names[i] == '\0' || !fits(names[i], VK_LOCATOR_PROPERTY_NAME_SIZE) ||
        !fits(values[i], VK_LOCATOR_PROPERTY_VALUE_ROOM))
      return vak::VK_INVALID_PARAM_VALUE;
  }
  char** n = nullptr;
  char** v = nullptr;
  if (!copy_properties(count, names, values, &n, &v)) return vak::VK_OUT_OF_CLMEM;
  // The old lists are freed only now because names and values may point into them, as when a
  // caller passes the record's own lists back.
  CH_free_locator_properties(l);
  l->property_count = count;
  l->property_names = n;
  l->property_values = v;
  return 0;
}

// Hands out fresh copies that outlive the record; the caller releases them with
// VK_locatorinfo_free_property_values. A record without properties gives a count of 0, null lists
// and success.
int VK_locatorinfo_get_property_values(const LOCATOR* l, int32_t* count, char*** names, char*** values) {
  if (l == nullptr || count == nullptr || names == nullptr || values == nullptr)
    return vak::VK_INVALID_POINTER;
  *count = 0;
  const int32_t n = l->property_count > 0 ? l->property_count : 0;
  if (n > 0 && (l->property_names == nullptr || l->property_values == nullptr))
    return vak::VK_INVALID_POINTER;
  if (!copy_properties(n, l->property_names, l->property_values, names, values)) return vak::VK_OUT_OF_CLMEM;
  *count = n;
  return 0;
}

// The count is not needed: each list is one block holding its pointers and its strings, so the
// strings must not be freed one by one.
void VK_locatorinfo_free_property_values(int32_t, char** names, char** values) {
  std::free(names);
  std::free(values);
}

// A null record skips the name test and is refused in write_locator, after the connection's status
// has been looked at.
int VK_locator_create(VK_CONNECTION* c, const LOCATOR* l) {
  // A locator is found by its name: one without a name is refused.
  if (l != nullptr && ::strnlen(l->name, sizeof l->name) == 0) return vak::VK_INVALID_PARAM_VALUE;
  return write_locator(c, cmd::LocatorCreate, l);
}
// Unlike create, alter does not test for an empty name here.
int VK_locator_alter(VK_CONNECTION* c, const LOCATOR* l) { return write_locator(c, cmd::LocatorAlter, l); }

int VK_locator_delete(VK_CONNECTION* c, int32_t id) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = begin(c, cmd::LocatorDelete); rc != 0) return rc;
  if (CH_write_long(c->ch, id) != 0) return lost(c);
  return call_result(c);
}

// The name is checked before begin, so a bad one costs no exchange. On success the record's former
// property lists are replaced, so l must be initialised.
int VK_locator_get_info(VK_CONNECTION* c, const char* name, LOCATOR* l) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (name == nullptr || l == nullptr) return vak::VK_INVALID_POINTER;
  if (*name == '\0' || !fits(name, kNameRoom)) return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = begin(c, cmd::LocatorGetInfo); rc != 0) return rc;
  if (CH_write_string(c->ch, name) != 0) return lost(c);
  return read_locator_reply(c, l);
}

int VK_locator_get_info_by_id(VK_CONNECTION* c, int32_t id, LOCATOR* l) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (l == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::LocatorGetInfoById); rc != 0) return rc;
  if (CH_write_long(c->ch, id) != 0) return lost(c);
  return read_locator_reply(c, l);
}

// Both outputs are cleared before the exchange, so a failure from there on starts from an empty
// list. The caller frees a returned list with VK_locator_free_info_list.
int VK_locator_get_info_list(VK_CONNECTION* c, const char* where, LOCATOR** list, int32_t* count) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (!vak::client::fits(where, vak::client::kSentTextRoom)) return vak::VK_INVALID_PARAM_VALUE;
  if (list == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *list = nullptr;
  *count = 0;
  if (const int rc = begin(c, cmd::LocatorGetInfoList); rc != 0) return rc;
  // The command carries a filter string in every case, so a null where is written as an empty one.
  if (CH_write_dynamic_string(c->ch, where != nullptr ? where : "") != 0) return lost(c);
  if (const int code = call_result(c); code != 0) return code;
  return read_counted_list(c, kMaxList, CH_read_locator_list, VK_locator_free_info_list, list, count);
}

// count must be the one returned with the list, as each entry owns property lists that are freed
// before the array itself.
void VK_locator_free_info_list(LOCATOR* list, int32_t count) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < count; ++i) CH_free_locator_properties(&list[i]);
  std::free(list);
}
