// The tile part of a stream, a member of the stream's data part and released
// with it.
#include "tile_state.h"

#include <memory>

#include "dbcore/stream.h"
#include "stream_data.h"
#include "svrsys/record_helpers.h"

// Makes a stream's tile part on demand and releases it: db_tiles returns the existing part or
// creates one with four initialised statement handles, which the destructor frees together with
// the owned constraint.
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
  db_stream_data* d = db_data(stream);
  if (d->tiles == nullptr) {
    // The handles are initialised before the part is attached to the stream.
    auto state = std::make_unique<db_tile_state>();
    db_cli_init(stream->connection, &state->query);
    db_cli_init(stream->connection, &state->pixel);
    db_cli_init(stream->connection, &state->insert);
    db_cli_init(stream->connection, &state->conflict);
    d->tiles = std::move(state);
  }
  return d->tiles.get();
}
