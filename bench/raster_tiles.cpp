// Raster tiles: encoding and decoding a 128 x 128 tile in each stored form,
// reusing one codec context as the worker and the client library do.
#include <benchmark/benchmark.h>

#include <vector>

#include "protocol/pixel_compress.h"

namespace {

// Times an encode followed by a decode of one synthetic tile, for compression values 0, 1 and 2.
// tile() makes the input once, and each iteration encodes a fresh copy of it in place, then
// decodes that into a separate buffer, with one codec and one scratch buffer shared throughout.
constexpr int kSide = 128;
constexpr int kPixels = kSide * kSide;

// Adds one bit per pixel behind the pixel bytes: 16384 + 2048 = 18432 bytes at one byte per pixel.
// Values peak at 127 + 6 = 133, so the cast loses nothing.
std::vector<unsigned char> tile(int bytes_per_pixel) {
  std::vector<unsigned char> t(static_cast<size_t>(kPixels * bytes_per_pixel) + kPixels / 8);
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<unsigned char>((i % kSide) + (i / 977) % 7);
  return t;
}

void BM_TileRoundTrip(benchmark::State& state) {
  const auto compression = static_cast<int32_t>(state.range(0));
  const int bpp = compression == 2 ? 1 : 2;
  const int32_t types = vak::pixel::make_band_types(bpp * 64, compression);
  const std::vector<unsigned char> raw = tile(bpp);
  const auto pixel_len = static_cast<int32_t>(kPixels * bpp);
  std::vector<unsigned char> data(raw.size()), out(raw.size()), scratch(raw.size() * 2 + 4096);
  CODEC* codec = nullptr;
  VKS_codec_init(&codec);
  for (auto _ : state) {
    // Encoding overwrites data and len, so both are set anew each time; this copy is part of the
    // measured time.
    data = raw;
    auto len = static_cast<int32_t>(data.size());
    if (VKS_pixel_data_encode(codec, data.data(), &len, pixel_len, types, 75, kSide, kSide, scratch.data(),
                              static_cast<int32_t>(scratch.size())) != 0)
      state.SkipWithError("encode failed");
    if (VKS_pixel_data_decode(codec, data.data(), &len, out.data(), static_cast<int32_t>(out.size()),
                              pixel_len, types, scratch.data(), static_cast<int32_t>(scratch.size())) != 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raw.size()));
  VKS_codec_end(codec);
}
BENCHMARK(BM_TileRoundTrip)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
