// The stream commands: CreateStream, DeleteStream, CloseStream,
// SetStreamSpec and GetStreamSpec.
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/server_handle.h"
#include "vakworker/streams.h"

namespace vak::worker {
namespace {

int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// The success reply has no return code: the id (1 or more) and slots 0, 1,
// 2 and 9. A failure is the negative code alone.
int SV_create_stream(server_handle* h) {
  server_stream* s = nullptr;
  const int rc = stream_create(h, &s, h->channel_kind == 1 ? 1 : 0);
  if (rc != 0) return answer(h, rc);
  if (CH_write_long(h->channel, s->id) != 0 || CH_write_long(h->channel, h->stream_spec[0]) != 0 ||
      CH_write_long(h->channel, h->stream_spec[1]) != 0 ||
      CH_write_long(h->channel, h->stream_spec[2]) != 0 ||
      CH_write_long(h->channel, h->stream_spec[9]) != 0) {
    return request_failed(h);
  }
  return 0;
}

int SV_delete_stream(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  stream_error_clear(h, stream_find(h, id));
  return answer(h, stream_free(h, id));
}

int SV_close_stream(server_handle* h) {
  int32_t id = 0, reset = 0;
  if (CH_read_long(h->channel, &id) != 0 || CH_read_long(h->channel, &reset) != 0) return request_failed(h);
  server_stream* s = stream_find(h, id);
  // The client's close follows its flush of the rows it still buffered: a
  // failure of that flush keeps its details through a close that succeeds.
  const db_xerr connection_error = h->xerr;
  const db_xerr stream_error = s != nullptr ? s->xerr : db_xerr{};
  stream_error_clear(h, s);
  const int rc = stream_close(s, reset);
  if (rc == 0 && h->xerr.code == 0) {
    // The connection's last failure is the stream's when it has none of its own.
    h->xerr = connection_error.code != 0 ? connection_error : stream_error;
    if (s != nullptr) s->xerr = stream_error;
  }
  return answer(h, rc);
}

int SV_set_stream_spec(server_handle* h) {
  int32_t values[kStreamSpecSlots] = {};
  for (int32_t& v : values) {
    if (CH_read_long(h->channel, &v) != 0) return request_failed(h);
  }
  return answer(h, stream_spec_set(h, values));
}

int SV_get_stream_spec(server_handle* h) {
  for (int32_t v : h->stream_spec) {
    if (CH_write_long(h->channel, v) != 0) return request_failed(h);
  }
  return 0;
}

}  // namespace

void register_stream_commands(CommandTable& table) {
  table[command::CreateStream] = &SV_create_stream;
  table[command::DeleteStream] = &SV_delete_stream;
  table[command::CloseStream] = &SV_close_stream;
  table[command::SetStreamSpec] = &SV_set_stream_spec;
  table[command::GetStreamSpec] = &SV_get_stream_spec;
}

}  // namespace vak::worker
