// The tile part of a stream, kept beside the stream's data part and released
// with it: the stream's release of its data part is chained so that the
// tile part goes at the same moment.
#include "tile_state.h"

#include <map>
#include <memory>
#include <mutex>

#include "dbcore/stream.h"
#include "stream_data.h"
#include "svrsys/record_helpers.h"

namespace {

struct Entry {
  std::unique_ptr<db_tile_state> state;
  void (*release)(db_stream_data*) = nullptr;  // the data part's own release
};

std::mutex g_mutex;
std::map<const db_stream_data*, Entry>& registry() {
  static std::map<const db_stream_data*, Entry> entries;
  return entries;
}

void release_with_tiles(db_stream_data* data) {
  Entry entry;
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    auto it = registry().find(data);
    if (it == registry().end()) return;
    entry = std::move(it->second);
    registry().erase(it);
  }
  entry.state.reset();
  if (entry.release != nullptr) entry.release(data);
}

}  // namespace

db_tile_state::db_tile_state() = default;

db_tile_state::~db_tile_state() {
  db_cli_free(&query);
  db_cli_free(&pixel);
  db_cli_free(&insert);
  db_cli_free(&conflict);
  if (constraint != nullptr) VKS_rasconstraint_free(constraint);
}

db_tile_state* db_tiles(db_stream* stream) {
  if (stream == nullptr || stream->data == nullptr) return nullptr;
  const std::lock_guard<std::mutex> lock(g_mutex);
  auto it = registry().find(stream->data);
  if (it != registry().end()) return it->second.state.get();
  Entry entry;
  entry.state = std::make_unique<db_tile_state>();
  db_cli_init(stream->connection, &entry.state->query);
  db_cli_init(stream->connection, &entry.state->pixel);
  db_cli_init(stream->connection, &entry.state->insert);
  db_cli_init(stream->connection, &entry.state->conflict);
  entry.release = stream->release_data;
  stream->release_data = &release_with_tiles;
  db_tile_state* state = entry.state.get();
  registry().emplace(stream->data, std::move(entry));
  return state;
}
