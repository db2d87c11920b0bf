// The answer of an execute (ExecuteSql, ExecuteSpatialQuery, SsaExecute with
// the adapter as row source): the handler writes the execute's return code;
// after 0 it flushes it, so the client has its answer while the first
// buffer loads, and then takes the streaming path (`load_buffer`, whose
// failure travels inside the buffer it loads).
#pragma once

#include "protocol/channel.h"
#include "vakworker/dispatch.h"
#include "vakworker/fetch.h"
#include "vakworker/query.h"
#include "vakworker/server_handle.h"

namespace vak::worker {

inline int answer_execute(server_handle* h, server_stream* s) {
  bool load_rows = false;
  const int rc = stream_execute(s, &load_rows);
  return_code_write(h->channel, rc);
  if (rc != 0) return rc;
  CH_flush(h->channel);
  return load_rows ? streaming::load_buffer(h->channel, s, 1) : 0;
}

}  // namespace vak::worker
