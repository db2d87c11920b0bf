// Rows of typed columns and a connected pair of channels, for the stream
// buffer and row record tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "loopback.h"
#include "protocol/channel.h"
#include "protocol/row_records.h"

namespace vak::row::test {

// A row record over columns of the given types (strings hold 32 characters)
// with its value buffers.
struct Row {
  std::vector<COLUMN_DEF> cols;
  std::vector<int32_t> extras;
  std::vector<int32_t> masks;
  ROW_POINTERS r{};

  explicit Row(const std::vector<int32_t>& types, int16_t extra_count = 0, int32_t blob_size = 0)
      : cols(types.size()), extras(static_cast<size_t>(extra_count)), masks(types.size(), 0) {
    for (size_t i = 0; i < types.size(); ++i) {
      cols[i].type = types[i];
      cols[i].size = 32;
    }
    r.column_count = static_cast<int16_t>(types.size());
    r.columns = cols.data();
    r.extra_count = extra_count;
    r.extras = extras.data();
    r.entity_masks = masks.data();
    rc = VKS_allocate_row_pointers(&r, blob_size);
  }
  ~Row() { VKS_free_row_pointers(&r); }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  template <class T>
  T& buf(size_t i) {
    return *static_cast<T*>(r.value_buffers[i]);
  }
  template <class T>
  const T& val(size_t i) const {
    return *static_cast<const T*>(r.values[i]);
  }
  void present(std::initializer_list<int16_t> inds) {
    size_t i = 0;
    for (int16_t v : inds) r.indicators[i++] = v;
  }
  int rc = 0;
};

// Two channel ends of one kind over a loopback connection.
struct ChannelPair {
  vak::test::Loopback lb;
  CHANL_IO* w = nullptr;
  CHANL_IO* r = nullptr;
  explicit ChannelPair(int kind) {
    w = CH_create(kind, 0, &lb.a.fd);
    r = CH_create(kind, 0, &lb.b.fd);
  }
  ~ChannelPair() {
    CH_destroy(w);
    CH_destroy(r);
  }
  ChannelPair(const ChannelPair&) = delete;
  ChannelPair& operator=(const ChannelPair&) = delete;
};

}  // namespace vak::row::test
