// XDR filters of the instance records and the listener's fillers.
#include "protocol/instance_records.h"

#include <cstring>

#include "svrsys/config.h"
#include "svrsys/shm.h"

using namespace vak::instance;

namespace {

constexpr int kOldDescriptionChars = 64;

// Copies a text into a field of `size` bytes, cut to fit and terminated.
void copy_text(char* field, const char* text, size_t size) {
  const size_t n = strnlen(text, size - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// A text in a fixed field: encoding refuses a field without its NUL; decoding
// takes at most size - 1 bytes so the NUL fits.
bool_t field_text(XDR* xdrs, char* field, unsigned size) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op == XDR_ENCODE && std::memchr(field, '\0', size) == nullptr) return FALSE;
  char* p = field;
  return xdr_string(xdrs, &p, xdrs->x_op == XDR_DECODE ? size - 1 : size);
}

// A user-record text: bound 512 on the wire, 33 bytes in the record. A longer
// text is read whole (the stream stays in step) and cut at the field.
bool_t user_text(XDR* xdrs, char* field) {
  if (xdrs->x_op != XDR_DECODE) return field_text(xdrs, field, kUserTextSize);
  char text[kUserTextBound + 1] = {};
  char* p = text;
  if (!xdr_string(xdrs, &p, kUserTextBound)) return FALSE;
  copy_text(field, text, kUserTextSize);
  return TRUE;
}

// The RELEASE record: major, minor, fix level, the description (a string of
// 96 from major 4 on, else 64 sign-extended characters as ints), the release
// number. Decoding decides the description's form by the major just read.
bool_t release_filter(XDR* xdrs, RELEASE* r) {
  if (!xdr_int32_t(xdrs, &r->major) || !xdr_int32_t(xdrs, &r->minor) || !xdr_int32_t(xdrs, &r->fix_level)) {
    return FALSE;
  }
  if (r->major > 3) {
    if (!field_text(xdrs, r->description, sizeof r->description)) return FALSE;
  } else {
    for (int i = 0; i < kOldDescriptionChars; ++i) {
      int32_t c = static_cast<signed char>(r->description[i]);
      if (!xdr_int32_t(xdrs, &c)) return FALSE;
      if (xdrs->x_op == XDR_DECODE) r->description[i] = static_cast<char>(c & 0xff);
    }
    if (xdrs->x_op == XDR_DECODE) r->description[kOldDescriptionChars] = '\0';
  }
  return xdr_int32_t(xdrs, &r->release_number);
}

}  // namespace

bool_t xdr_VK_INSTANCE_CONFIG(XDR* xdrs, instance_config_report* c) {
  for (int32_t& word : c->parameters) {
    if (!xdr_int32_t(xdrs, &word)) return FALSE;
  }
  return field_text(xdrs, c->home_path, sizeof c->home_path) &&
         field_text(xdrs, c->log_path, sizeof c->log_path) &&
         field_text(xdrs, c->tmp_path, sizeof c->tmp_path) && xdr_int32_t(xdrs, &c->dbms_id) &&
         xdr_int32_t(xdrs, &c->workers_running) && xdr_int32_t(xdrs, &c->dbms_properties) &&
         xdr_int32_t(xdrs, &c->state_caching) && xdr_int32_t(xdrs, &c->tcp_keepalive) &&
         xdr_int32_t(xdrs, &c->read_only);
}

bool_t xdr_VK_INSTANCE_STATUS(XDR* xdrs, VK_INSTANCE_STATUS* s) {
  return release_filter(xdrs, &s->release) && xdr_int32_t(xdrs, &s->workers_running) &&
         xdr_int32_t(xdrs, &s->listener_state);
}

bool_t xdr_VK_INSTANCE_USER(XDR* xdrs, VK_INSTANCE_USER* u) {
  return xdr_int32_t(xdrs, &u->server_id) && xdr_int32_t(xdrs, &u->connection_word) &&
         xdr_int32_t(xdrs, &u->connection_time) && user_text(xdrs, u->client_text) &&
         user_text(xdrs, u->host) && user_text(xdrs, u->user);
}

bool_t xdr_VK_INSTANCE_STATS(XDR* xdrs, VK_INSTANCE_STATS* s) {
  for (int32_t* v : {&s->server_id, &s->round_trips, &s->features_read, &s->features_written, &s->locks,
                     &s->buffers, &s->partial_buffers, &s->buffered_features, &s->buffered_kb}) {
    if (!xdr_int32_t(xdrs, v)) return FALSE;
  }
  return TRUE;
}

bool_t xdr_VK_INSTANCE_LOCK(XDR* xdrs, VK_INSTANCE_LOCK* l) {
  return xdr_int32_t(xdrs, &l->pid) && xdr_int16_t(xdrs, &l->layer_id) && xdr_int32_t(xdrs, &l->lock_type);
}

bool_t xdr_VK_INSTANCE_TABLE_LOCK(XDR* xdrs, VK_INSTANCE_TABLE_LOCK* l) {
  return xdr_int32_t(xdrs, &l->holder) && xdr_int32_t(xdrs, &l->object_id) &&
         xdr_int16_t(xdrs, &l->lock_type);
}

bool_t xdr_VK_INSTANCE_VERSION_LOCK(XDR* xdrs, VK_INSTANCE_VERSION_LOCK* l) {
  return xdr_VK_INSTANCE_TABLE_LOCK(xdrs, l);
}

namespace vak::instance {

instance_config_report make_config_report(const VK_INSTANCE_CONFIG& c, int32_t workers_running) {
  instance_config_report r{};
  const int32_t words[kConfigParameters] = {
      c.connections,     c.locks,          c.statelocks,  c.maxtablelocks,   c.objectlocks,
      c.timeout,         c.minbufsize,     c.maxbufsize,  c.minbufobjects,   0,
      c.maxblobsize,     c.blobmem,        c.autocommit,  c.maxinitialfeats, c.maxdistinct,
      c.maxstreams,      c.streampoolsize, c.layers,      c.registrations,   c.rastercolumns,
      c.shapeptsbufsize, c.attrbufsize,    c.blobbufsize, c.rasterbufsize,   c.maxarraysize,
      c.maxarraybytes,   c.maxtimediff};
  std::memcpy(r.parameters, words, sizeof words);
  copy_text(r.home_path, c.home_path, sizeof r.home_path);
  copy_text(r.log_path, "UNUSED", sizeof r.log_path);
  copy_text(r.tmp_path, c.tmp_path, sizeof r.tmp_path);
  r.dbms_id = c.dbms_id;
  r.dbms_properties = c.dbms_properties;
  r.workers_running = workers_running;
  r.state_caching = c.state_caching;
  r.tcp_keepalive = c.tcp_keepalive;
  r.read_only = c.read_only;
  return r;
}

VK_INSTANCE_STATS make_stats(const SM_PINFO& p) {
  return VK_INSTANCE_STATS{p.server_id, p.requests,        p.features_read,     p.features_written, p.locks,
                           p.buffers,   p.partial_buffers, p.buffered_features, p.buffered_kb};
}

}  // namespace vak::instance
