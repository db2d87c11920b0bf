// A raster buffer received from arbitrary bytes (the first byte picks the
// channel kind and whether tiles are decoded), then every tile taken out:
// counts and lengths that do not fit the block must be refused, and a tile
// taken out must lie inside the bytes received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "channel_input.h"
#include "protocol/raster_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = (data[0] & 1) != 0 ? CH_XDR : CH_SOCKET;
  const int32_t decode = (data[0] >> 1) & 1;
  vak::fuzz::ChannelInput input(kind, data + 1, size - 1);
  if (input.get() == nullptr) return 0;
  RASTER_BUFFER* buffer = nullptr;
  if (RB_init(&buffer, 16 * 1024) != 0) return 0;
  std::vector<unsigned char> room(256 * 1024);
  for (int round = 0; round < 4 && RB_receive_buffer(buffer, input.get()) == 0; ++round) {
    for (;;) {
      RASTER_TILE tile{};
      tile.data = room.data();
      tile.length = static_cast<int32_t>(room.size());
      if (RB_get_tile(buffer, &tile, decode) != 0 && tile.length == 0) break;
      if (tile.length > static_cast<int32_t>(room.size())) break;  // -66: more room than the harness has
    }
  }
  RB_free(&buffer);
  return 0;
}
