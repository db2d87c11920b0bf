// Arbitrary bytes read as each kind of record: the first byte picks the
// reader, the rest is the byte stream. Whatever arrives, a reader must stay
// inside its destinations, free what it gave up on, and hand out memory that
// the matching release frees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "geometry/coordref.h"
#include "protocol/compressed_feature.h"
#include "protocol/native_records.h"
#include "svrsys/record_helpers.h"

namespace {

namespace nat = vak::native;

// Serves the input from memory as a Mover that fails once the bytes run out, so a short input
// looks to a reader like a channel that broke off. The entry point strips the selector byte and
// read_one runs the chosen reader once, or a few in a row on the same stream. Destinations are
// small local arrays, or null pointers where the reader allocates, and each case then releases
// what the reader may have left behind. Nothing is kept between inputs, so a failing input
// reproduces alone.
struct Bytes final : nat::Mover {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  Bytes(const uint8_t* d, size_t n) : data(d), size(n) {}
  int put(const void*, size_t) override { return -1; }
  int get(void* dest, size_t n) override {
    // pos never exceeds size, so the subtraction cannot wrap, while pos + n could for a huge n.
    // With size 10 and pos 8, a request for 3 is refused because only 2 remain, and pos stays at
    // 8.
    if (n > size - pos) return -1;
    std::memcpy(dest, data + pos, n);
    pos += n;
    return 0;
  }
};

// The capacity given to the list readers, kept small so that a count beyond it is easy to reach.
constexpr size_t kRoom = 4;

// Walks every slot given and not just the count read, since a reader may fail after filling some.
// The array must therefore start zeroed.
void free_layers(LAYER* a, size_t n) {
  for (size_t i = 0; i < n; ++i) FgCoordRefFree(a[i].coordref);
}

void read_one(uint8_t kind, Bytes& in) {
  // The top bit is an option and the low seven bits choose the case: 0x8C runs case 12 with old
  // set, 0x0C the same case without it.
  const bool old = (kind & 0x80) != 0;
  int32_t count = 0;
  switch (kind & 0x7F) {
    case 0: {
      FgCoordRef* r = nullptr;
      if (FgCoordRefCreate(&r) != 0) return;
      nat::read_coordref(in, *r, old);
      FgCoordRefFree(r);
      break;
    }
    case 1: {
      LAYER a[kRoom]{};
      nat::read_layer_list(in, a, &count, kRoom, old);
      free_layers(a, kRoom);
      break;
    }
    case 2: {
      // Starts with no arrays and passes true; what the reader allocates is freed here whatever it
      // returned.
      FgShape s{};
      nat::read_shape(in, s, true);
      std::free(s.points);
      std::free(s.zvals);
      std::free(s.mvals);
      break;
    }
    case 3: {
      POINT pts[8];
      int32_t z[8];
      FgShape s{};
      s.points = pts;
      s.zvals = z;
      // With false the arrays belong to the caller, so capacity has to match their real length of
      // 8. No measures array is offered.
      s.capacity = 8;
      nat::read_shape(in, s, false);
      break;
    }
    case 4: {
      REGISTRATION a[kRoom];
      nat::read_registration_list(in, a, &count, kRoom);
      break;
    }
    case 5: {
      METADATA a[kRoom];
      nat::read_metadata_list(in, a, &count, kRoom, old);
      break;
    }
    case 6: {
      STATE a[kRoom]{};
      // The lineages are freed only after success and only for the count read; after a failure the
      // reader must have released its own.
      if (nat::read_state_list(in, a, &count, kRoom, old) == 0)
        for (int32_t i = 0; i < count; ++i) CH_free_state_lineage(&a[i]);
      break;
    }
    case 7: {
      VERSION a[kRoom];
      nat::read_version_list(in, a, &count, kRoom);
      break;
    }
    case 8: {
      LOGFILE a[kRoom];
      nat::read_logfile_list(in, a, &count, kRoom);
      break;
    }
    case 9: {
      VK_SPATIALREF a[kRoom]{};
      nat::read_spatialref_list(in, a, &count, kRoom);
      for (auto& r : a) FgCoordRefFree(r.coordref);
      break;
    }
    case 10: {
      LOCATOR a[kRoom]{};
      if (nat::read_locator_list(in, a, &count, kRoom) == 0)
        for (int32_t i = 0; i < count; ++i) CH_free_locator_properties(&a[i]);
      break;
    }
    case 11: {
      int16_t n = 0;
      COLUMN_DEF* out = nullptr;
      nat::read_column_def(in, &n, &out, old);
      std::free(out);
      break;
    }
    case 12: {
      int16_t n = 0;
      VK_FILTER* out = nullptr;
      // One bit drives both flags, so they are only tried together, both set or both clear.
      nat::read_filter_array(in, &n, &out, old, old);
      CH_free_filter_array(out, n);
      break;
    }
    case 13: {
      int16_t n = 0;
      // Starts null with a count of 0, because the release below runs even when the reader fails.
      INDEX_DEF* out = nullptr;
      nat::read_index_def(in, &n, &out);
      CH_free_index_def(out, n);
      break;
    }
    case 14: {
      VK_SQL_CONSTRUCT c{};
      nat::read_construct(in, c);
      CH_free_construct(&c);
      break;
    }
    case 15: {
      RASTERCOLUMN r{};
      nat::read_rastercolumn(in, r);
      FgCoordRefFree(r.coordref);
      break;
    }
    case 16: {
      RASTERBAND b;
      RASTER r;
      RASTERATTR a;
      // The three records follow one another in the stream, so each is read only if the one before
      // it was complete.
      if (nat::read_rasterband(in, b) == 0 && nat::read_raster(in, r) == 0) nat::read_rasterattr(in, a);
      break;
    }
    case 17: {
      RASCONSTRAINT* r = nullptr;
      nat::read_rasconstraint(in, &r);
      VKS_rasconstraint_free(r);
      break;
    }
    case 18: {
      VK_LAYER_LOCKS l[kRoom];
      VK_TABLE_LOCK t[kRoom];
      VK_OBJECT_LOCK o[kRoom];
      if (nat::read_layer_locks_list(in, l, &count, kRoom) == 0 &&
          nat::read_table_lock_list(in, t, &count, kRoom) == 0)
        nat::read_object_lock_list(in, o, &count, kRoom);
      break;
    }
    case 19: {
      RELEASE r{};
      nat::read_release(in, r, old);
      int16_t n = 0;
      INPUT_DESC* d = nullptr;
      // Runs even if the release record failed, starting from wherever that reader stopped.
      nat::read_input_desc(in, &n, &d);
      std::free(d);
      break;
    }
    case 20: {
      LAYER_STATS ls;
      S_INDEX_STATS si;
      if (nat::read_layer_stats(in, ls) == 0) nat::read_si_stats(in, si);
      break;
    }
    case 21: {
      // The older-form bit gives the receiver an ANNO record for the text.
      COMPRESSED_FEATURE f{};
      // Returning here leaks nothing, as the record holds no other memory yet.
      if (old && VKS_anno_create(&f.anno) != 0) return;
      // Uncompresses only a feature that arrived whole; the record is freed on both outcomes.
      if (nat::read_compressed_feature(in, f) == 0) VKS_feature_uncompress(0, &f);
      VKS_comp_feature_free(&f);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no selector, and size - 1 would wrap.
  if (size < 1) return 0;
  Bytes in(data + 1, size - 1);
  read_one(data[0], in);
  return 0;
}
