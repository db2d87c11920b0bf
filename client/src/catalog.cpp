// Registration and layer look-ups.
#include "client/catalog.h"

#include <cstring>

#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "session.h"
#include "svrsys/status.h"

namespace {

namespace cmd = vak::command;
using vak::client::begin;
using vak::client::fits;
using vak::client::lost;
using vak::client::send_and_read_code;

// Looks up a table's registration or a layer's description by sending one command over the
// connection and reading a status code, then the record only if that code is 0. Each lookup holds
// a Call until it returns, so another thread gets an in-use status instead of mixing its bytes
// into the exchange. Arguments are checked before begin writes the command, because a return after
// that would leave half a request in the channel.
constexpr int kTableRoom = 227;  // a table name as the worker reads it
// Both rooms count the terminator, since fits wants a length below them: 226 bytes pass for a
// table, 34 for a column.
constexpr int kColumnRoom = 35;  // a column name likewise

// Second half of both registration lookups: the caller has written the request but not flushed it.
// A nonzero code comes back as it is, and the connection stays usable.
int read_registration(VK_CONNECTION* c, REGISTRATION* r) {
  int32_t code = 0;
  if (send_and_read_code(c, &code) != 0) return vak::VK_NET_FAILURE;
  if (code != 0) return code;
  if (CH_read_registration(c->ch, r) != 0) return lost(c);
  vak::client::unmark_database(r);
  return 0;
}

}  // namespace

int VK_registration_get_info(VK_CONNECTION* c, const char* table, REGISTRATION* r) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (table == nullptr || r == nullptr) return vak::VK_INVALID_POINTER;
  if (*table == '\0' || !fits(table, kTableRoom)) return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = begin(c, cmd::RegistrationGetByName); rc != 0) return rc;
  if (CH_write_string(c->ch, table) != 0) return lost(c);
  return read_registration(c, r);
}

int VK_registration_get_info_by_id(VK_CONNECTION* c, int32_t id, REGISTRATION* r) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::RegistrationGetById); rc != 0) return rc;
  if (CH_write_long(c->ch, id) != 0) return lost(c);
  return read_registration(c, r);
}

int VK_layer_get_info(VK_CONNECTION* c, const char* table, const char* column, LAYER* layer) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (table == nullptr || column == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  if (*table == '\0' || *column == '\0' || !fits(table, kTableRoom) || !fits(column, kColumnRoom))
    return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = begin(c, cmd::GetFeatureTypeByName); rc != 0) return rc;
  if (CH_write_string(c->ch, table) != 0 || CH_write_string(c->ch, column) != 0) return lost(c);
  int32_t code = 0;
  if (send_and_read_code(c, &code) != 0) return vak::VK_NET_FAILURE;
  if (code != 0) return code;
  if (CH_read_layer(c->ch, layer) != 0) return lost(c);
  // The worker sends the database name behind a leading blank.
  char* name = layer->database_name;
  if (name[0] == ' ') {
    // For " sales" n is 5: the five letters move down one place, overlapping, and name[5] becomes
    // the terminator.
    const size_t n = ::strnlen(name + 1, sizeof layer->database_name - 1);
    std::memmove(name, name + 1, n);
    name[n] = '\0';
  }
  return 0;
}

void VK_layer_free_info(LAYER* layer) {
  if (layer == nullptr) return;
  // Only the reference is freed; the record stays the caller's.
  FgCoordRefFree(layer->coordref);
  layer->coordref = nullptr;
}
