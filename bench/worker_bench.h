// What the worker benchmarks share: the superuser's session on the
// instance database the harness made, a status read, and a stream buffer
// sent as buffered writes.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/channel.h"
#include "protocol/stream_buffer.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"

namespace vak::bench {

// A superuser session on the instance database, or null.
inline std::unique_ptr<vak::testing::OdbcSession> session() {
  const auto facts = vak::testing::pg_facts();
  if (!facts) return nullptr;
  auto s = std::make_unique<vak::testing::OdbcSession>();
  if (!s->connect(vak::testing::odbc_connection_string(*facts, facts->superuser,
                                                       vak::testing::pg_password(*facts, facts->superuser),
                                                       vak::worker_test::database())))
    return nullptr;
  return s;
}

// One int32 from the worker; -12345 when none can be read.
inline int32_t read_long(CHANL_IO* ch) {
  int32_t v = -12345;
  CH_read_long(ch, &v);
  return v;
}

// Sends `buffer` with ExecuteInsertTable (60) or FlushBufferedWrites (68):
// the pending code, and after 68 the final one when the pending one was 0.
inline int32_t send_write_buffer(CHANL_IO* ch, int32_t stream, STREAM_BUFFER* buffer, int32_t code) {
  CH_write_long(ch, code);
  CH_write_long(ch, stream);
  CH_flush(ch);
  int32_t rc = read_long(ch);
  if (rc == 0) {
    if (code == 68) SB_set_last_buffer(buffer);
    SB_send_buffer(ch, buffer);
    CH_flush(ch);
  }
  SB_reset(buffer);
  if (code == 68) {
    const int32_t final_code = read_long(ch);
    if (rc == 0) rc = final_code;
  }
  return rc;
}

}  // namespace vak::bench
