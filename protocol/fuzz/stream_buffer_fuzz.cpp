// Stream buffers, out-of-band rows and direct blobs received from arbitrary
// bytes. The first byte picks the reader (bits 0-1), the channel kind (bit
// 2) and whether the row's texts are allocated by their widths or grown by
// the values (bit 3); the rest is what the peer sent. Beside the narrow
// columns of every type the row has a text of the longest width (1 MiB), so
// the wide text's road is fuzzed too. Every count and length must be
// checked against what arrived; what a reader hands out is freed by the
// matching release.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "channel_input.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"

namespace {

const std::vector<int32_t> kTypes = {VK_SMALLINT,  VK_INTEGER, VK_FLOAT, VK_DOUBLE, VK_STRING,
                                     VK_DATE_TYPE, VK_SHAPE,   VK_BLOB,  VK_RASTER, VK_STRING};

// A row over every column type, as a reader receives it.
struct Row {
  std::vector<COLUMN_DEF> cols{kTypes.size()};
  std::vector<int32_t> extras = std::vector<int32_t>(2);
  std::vector<int32_t> masks = std::vector<int32_t>(kTypes.size());
  ROW_POINTERS r{};
  int rc = 0;
  explicit Row(bool by_value) {
    for (size_t i = 0; i < kTypes.size(); ++i) {
      cols[i].type = kTypes[i];
      cols[i].size = 32;
    }
    cols.back().size = VK_LONGEST_TEXT;
    r.column_count = static_cast<int16_t>(kTypes.size());
    r.columns = cols.data();
    r.extra_count = 2;
    r.extras = extras.data();
    r.entity_masks = masks.data();
    rc = by_value ? VKS_allocate_row_pointers_by_value(&r, 0) : VKS_allocate_row_pointers(&r, 0);
  }
  ~Row() { VKS_free_row_pointers(&r); }
};

void read_stream(CHANL_IO* ch, int32_t encoding, bool by_value) {
  STREAM_BUFFER* sb = nullptr;
  if (SB_init(SB_READ_BUFFER, 0, 16 * 1024, 0, encoding, &sb) != 0) return;
  Row row(by_value);
  for (int round = 0; row.rc == 0 && round < 4 && SB_receive_buffer(ch, sb) == 0; ++round) {
    while (SB_get_row(sb, &row.r) == 0) {
      for (int16_t column : {int16_t{7}, int16_t{8}}) {
        BLOB_DATA blob{};
        SB_get_blob(sb, &row.r, column, &blob);
        std::free(blob.data);
      }
    }
  }
  SB_free(sb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = (data[0] & 4) != 0 ? CH_XDR : CH_SOCKET;
  const bool by_value = (data[0] & 8) != 0;
  vak::fuzz::ChannelInput input(kind, data + 1, size - 1);
  if (input.get() == nullptr) return 0;
  switch (data[0] & 3) {
    case 0:
      read_stream(input.get(), kind == CH_XDR ? SB_XDR_ENCODING : SB_NATIVE_ENCODING, by_value);
      break;
    case 1: {
      Row row(by_value);
      if (row.rc == 0) VKS_read_out_of_band_row(input.get(), &row.r, 1);
      break;
    }
    case 2: {
      BLOB_DATA blob{};
      VKS_read_direct_blob(input.get(), 0, 0, -1, &blob);
      std::free(blob.data);
      break;
    }
    default: {
      char area[256];
      BLOB_DATA blob{static_cast<int32_t>(sizeof area), area};
      VKS_read_direct_blob(input.get(), 1, 0, -1, &blob);
      break;
    }
  }
  return 0;
}
