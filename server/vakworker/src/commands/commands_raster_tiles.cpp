// The tile query commands of streams: StreamNextRasterBuffer (147),
// StreamSetRasterConstraints (148) and StreamQueryRasterTile (149).
#include <algorithm>
#include <vector>

#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/debug.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/raster_tiles.h"
#include "vakworker/server_handle.h"
#include "vakworker/streams.h"

namespace vak::worker {
namespace {

// Serves three tile queries that a client makes on an open stream. The two handlers that take a
// constraint read the whole request before they act on a missing stream, so unread bytes are not
// left for the next command. They answer with a status word, and the tile query follows a zero
// status with band count, tile size and band pairs. The buffer request has no such status word:
// its reply is itself a buffer that carries the error.
int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// The answer of StreamNextRasterBuffer is a tile buffer: an unknown stream
// travels as the error of an empty buffer marked last.
int unknown_stream_buffer(server_handle* h) {
  // The error is the first word of the reply, and this path flushes for itself because it bypasses
  // stream_raster_buffer_send.
  if (CH_write_long(h->channel, VK_STREAM_NOEXIST) != 0 || CH_write_long(h->channel, 1) != 0 ||
      CH_write_long(h->channel, 0) != 0 || CH_flush(h->channel) != 0)
    return VK_NET_FAILURE;
  return VK_STREAM_NOEXIST;
}

int SV_stream_next_raster_buffer(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return VK_NET_FAILURE;
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return unknown_stream_buffer(h);
  return streaming::stream_raster_buffer_send(h->channel, s);
}

int SV_stream_set_raster_constraints(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return answer(h, VK_NET_FAILURE);
  server_stream* s = stream_find(h, id);
  // s may still be null here. The answer for an unknown stream waits until the constraint has been
  // read off the channel.
  stream_error_clear(h, s);
  RASCONSTRAINT* c = nullptr;
  if (CH_read_rasconstraint(h->channel, &c) != 0) {
    // A failed read may already have set c, so it is released on this path too.
    VKS_rasconstraint_free(c);
    return answer(h, VK_NET_FAILURE);
  }
  if (s == nullptr) {
    VKS_rasconstraint_free(c);
    return answer(h, VK_STREAM_NOEXIST);
  }
  // Unlike the tile query, this handler does not free c after the call, whatever the result, so
  // the callee has to take charge of it on failure as well.
  return answer(h, stream_raster_constraint_set(s, c));
}

int SV_query_raster_tile(server_handle* h) {
  int32_t id = 0, raster_id = 0;
  if (CH_read_long(h->channel, &id) != 0 || CH_read_long(h->channel, &raster_id) != 0)
    return answer(h, VK_NET_FAILURE);
  server_stream* s = stream_find(h, id);
  stream_error_clear(h, s);
  RASCONSTRAINT* c = nullptr;
  if (CH_read_rasconstraint(h->channel, &c) != 0) {
    VKS_rasconstraint_free(c);
    return answer(h, VK_NET_FAILURE);
  }
  if (s == nullptr) {
    VKS_rasconstraint_free(c);
    return answer(h, VK_STREAM_NOEXIST);
  }
  // query_raster_tile gets no raster id as an argument, so the id is placed on the stream before
  // the call.
  s->stream_raster_id = raster_id;
  // The band numbers as asked, before the query may shift the window.
  std::vector<int32_t> numbers;
  // The copy also outlives c, which may be freed before the numbers are used. An empty vector
  // later means that no particular bands were asked for.
  if (c->band_count > 0 && c->band_numbers != nullptr)
    numbers.assign(c->band_numbers, c->band_numbers + c->band_count);
  int32_t columns = 0, rows = 0;
  std::vector<RASTERBAND> bands;
  bool taken = false;
  const int rc = query_raster_tile(s, c, &columns, &rows, &bands, &taken);
  // The query reports through taken whether it kept the constraint; if not, it is still owned
  // here, on success and on failure.
  if (!taken) VKS_rasconstraint_free(c);
  if (answer(h, rc) != 0 || rc != 0) return rc;

  std::vector<std::pair<int32_t, int32_t>> pairs;
  bool unmatched = false;
  if (numbers.empty()) {
    for (const RASTERBAND& b : bands) pairs.emplace_back(b.rasterband_id, b.sequence);
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  } else {
    // The reply goes by ascending band number, not in the order asked, and repeats are kept: 3, 1,
    // 3 is answered as 1, 3, 3.
    std::sort(numbers.begin(), numbers.end());
    for (int32_t n : numbers) {
      auto b = std::find_if(bands.begin(), bands.end(), [n](const RASTERBAND& r) { return r.sequence == n; });
      if (b != bands.end())
        pairs.emplace_back(b->rasterband_id, b->sequence);
      else
        unmatched = true;
    }
    // One zero pair follows the matches, however many numbers missed. With bands 1 and 2 present,
    // asking 2, 1, 9 sends a count of 3, then the pairs for 1 and 2, then 0, 0.
    if (unmatched) pairs.emplace_back(0, 0);
  }
  const auto n = static_cast<int32_t>(numbers.empty() ? bands.size() : numbers.size());
  if (CH_write_long(h->channel, n) != 0 || CH_write_long(h->channel, columns) != 0 ||
      CH_write_long(h->channel, rows) != 0)
    return VK_NET_FAILURE;
  for (const auto& [band, sequence] : pairs)
    if (CH_write_long(h->channel, band) != 0 || CH_write_long(h->channel, sequence) != 0)
      return VK_NET_FAILURE;
  if (unmatched) {
    VKS_print_debug(stderr, "SV_query_raster_tile: can't match raster band sequence number.\n");
    // Status 0 has already gone out, so the client learns of the miss from the zero pair and only
    // the caller sees this code.
    return VK_FAILURE;
  }
  return 0;
}

}  // namespace

void register_raster_tile_commands(CommandTable& table) {
  table[command::StreamNextRasterBuffer] = &SV_stream_next_raster_buffer;
  table[command::StreamSetRasterConstraints] = &SV_stream_set_raster_constraints;
  table[command::StreamQueryRasterTile] = &SV_query_raster_tile;
}

}  // namespace vak::worker
