// varLONG coding: the byte forms peers write, the size rules, the one extra
// form for -2^31, and refusal of damaged input.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "protocol/varlong.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Example {
  int32_t value;
  Bytes bytes;
};

// The first byte holds six bits of the magnitude, 0x40 for a negative sign and 0x80 when more
// bytes follow; later bytes add seven bits each, lowest first. So 300 = 4 * 64 + 44 becomes 0x80 +
// 44 = 0xAC, then 0x04. The values sit on both sides of each change in length: 63 and 64, 8191 and
// 8192, and so on.
const std::vector<Example>& examples() {
  static const std::vector<Example> table = {
      {0, {0x00}},
      {1, {0x01}},
      {-1, {0x41}},
      {63, {0x3F}},
      {-63, {0x7F}},
      {64, {0x80, 0x01}},
      {-64, {0xC0, 0x01}},
      {300, {0xAC, 0x04}},
      {8191, {0xBF, 0x7F}},
      {8192, {0x80, 0x80, 0x01}},
      {1048575, {0xBF, 0xFF, 0x7F}},
      {1048576, {0x80, 0x80, 0x80, 0x01}},
      {134217727, {0xBF, 0xFF, 0xFF, 0x7F}},
      {134217728, {0x80, 0x80, 0x80, 0x80, 0x01}},
      {2147483647, {0xBF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {-2147483647, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      // The wrapped difference next to a separator: magnitude 2^31, negative.
      {INT32_MIN, {0xC0, 0x80, 0x80, 0x80, 0x10}},
  };
  return table;
}

TEST(VarLong, EncodesThePeersBytes) {
  for (const Example& e : examples()) {
    unsigned char out[8] = {};
    const unsigned char* end = VKS_encode_varLONG(e.value, out);
    // The constructor of Bytes needs two iterators of one type, and end points to const.
    const unsigned char* begin = out;
    EXPECT_EQ(Bytes(begin, end), e.bytes) << e.value;
    EXPECT_EQ(vak::varlong::size(e.value), e.bytes.size()) << e.value;
  }
}

TEST(VarLong, DecodesThePeersBytes) {
  for (const Example& e : examples()) {
    // 12345 is not in the table, so a decoder that stores nothing cannot pass by chance.
    int32_t v = 12345;
    const unsigned char* end = VKS_decode_varLONG(e.bytes.data(), &v);
    ASSERT_NE(end, nullptr) << e.value;
    EXPECT_EQ(end, e.bytes.data() + e.bytes.size());
    EXPECT_EQ(v, e.value);
    EXPECT_EQ(vak::varlong::decode(e.bytes, v), e.bytes.size());
    EXPECT_EQ(v, e.value);
  }
}

TEST(VarLong, ArraySizeOfTheSample) {
  const int32_t values[] = {63, 64, 8191, 8192, -1048576, 134217728};
  // The lengths are 1 + 2 + 2 + 3 + 4 + 5 = 17. A null array counts as 0 bytes whatever the count
  // says.
  EXPECT_EQ(VKS_size_varLONG_array(values, 6), 17u);
  EXPECT_EQ(vak::varlong::encodeArray(values).size(), 17u);
  EXPECT_EQ(VKS_size_varLONG_array(nullptr, 3), 0u);
}

TEST(VarLong, RefusesDamagedInput) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Four bytes carry 6 + 3 * 7 = 27 bits, so 0x10 in the fifth stands for 2^31, which is accepted
  // with the negative sign alone.
  const std::vector<Case> cases = {
      {"six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"positive 2^31", {0x80, 0x80, 0x80, 0x80, 0x10}},
      {"magnitude 2^32 - 1", {0xBF, 0xFF, 0xFF, 0xFF, 0x1F}},
      {"fifth byte beyond 34 bits", {0x80, 0x80, 0x80, 0x80, 0x7F}},
  };
  for (const Case& c : cases) {
    Bytes padded = c.bytes;
    // The plain decoder is given no end, so the zeros behind the damaged bytes keep it inside the
    // buffer if it reads on.
    padded.resize(16, 0);
    int32_t v = 7;
    EXPECT_EQ(VKS_decode_varLONG(padded.data(), &v), nullptr) << c.name;
    // The value held 7 before, so the zero shows that a refusal clears the result.
    EXPECT_EQ(v, 0) << c.name;
    EXPECT_EQ(vak::varlong::decode(padded, v), 0u) << c.name;
  }
}

TEST(VarLong, BoundedDecodeStopsAtTheEnd) {
  const Bytes bytes = {0x80, 0x80, 0x01};
  int32_t v = 0;
  // The ends 0, 1 and 2 all cut the three-byte form of 8192 short.
  for (size_t end = 0; end < bytes.size(); ++end) {
    EXPECT_EQ(VKS_decode_varLONG_bounded(bytes.data(), bytes.data() + end, &v), nullptr) << end;
    EXPECT_EQ(vak::varlong::decode(std::span(bytes).first(end), v), 0u) << end;
  }
  EXPECT_EQ(VKS_decode_varLONG_bounded(bytes.data(), bytes.data() + 3, &v), bytes.data() + 3);
  EXPECT_EQ(v, 8192);
  EXPECT_EQ(vak::varlong::encode(8192, std::span<uint8_t>()), 0u);
}

TEST(VarLong, ArraysRoundTripAndCountsAreChecked) {
  std::mt19937 rng(4160);
  std::vector<int32_t> values;
  for (int i = 0; i < 5000; ++i) {
    const int bits = static_cast<int>(rng() % 33);  // spread over every length
    // Shifting a 32-bit value by 32 is undefined, so zero bits are handled apart.
    const uint32_t raw = bits == 0 ? 0u : static_cast<uint32_t>(rng()) >> (32 - bits);
    // The negation is done on the unsigned value, where it wraps without overflow.
    values.push_back(static_cast<int32_t>(rng() % 2 ? raw : 0u - raw));
  }
  values.push_back(INT32_MIN);
  values.push_back(INT32_MAX);
  const std::vector<uint8_t> bytes = vak::varlong::encodeArray(values);
  EXPECT_EQ(bytes.size(), VKS_size_varLONG_array(values.data(), values.size()));
  std::vector<int32_t> back;
  EXPECT_EQ(vak::varlong::decodeArray(bytes, values.size(), back), bytes.size());
  EXPECT_EQ(back, values);
  // More values than the bytes can hold, and a cut-off last value.
  EXPECT_EQ(vak::varlong::decodeArray(bytes, bytes.size() + 1, back), 0u);
  // A refusal also empties the vector, which still held the values of the good run.
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(vak::varlong::decodeArray(std::span(bytes).first(bytes.size() - 1), values.size(), back), 0u);
}

}  // namespace
