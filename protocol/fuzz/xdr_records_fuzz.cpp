// Arbitrary bytes read as an XDR record stream by each XDR reader: the first
// byte picks the reader (bit 0x80 the older form), the rest is what the peer
// sent, fragment headers included. Whatever arrives, a reader must stay
// inside its destinations, free what it gave up on, and hand out memory that
// the matching release frees.
#include <rpc/xdr.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "geometry/coordref.h"
#include "protocol/compressed_feature.h"
#include "protocol/native_records.h"
#include "protocol/xdr_memory.h"
#include "protocol/xdr_records.h"
#include "protocol/xdr_transport.h"

namespace {

// Each input drives one case of XDR decoding and then tears its stream down. The entry point takes
// off the selector, handles kind 16 itself with a plain memory stream, and hands the other kinds
// to read_one over a record stream built from the remaining bytes. Cases that chain readers with
// && stop at the first failure, so a later reader is reached only by input that satisfies the
// earlier ones. The list readers get room for four entries, few enough for an excessive count to
// come up quickly.
constexpr size_t kRoom = 4;

// Serves any record type with a coordref member. Callers pass the full room, not the count read,
// so references set before a failure are freed too; the arrays must start zeroed for that.
// Clearing the pointer keeps a second pass from freeing it twice.
template <class R>
void free_refs(R* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    FgCoordRefFree(a[i].coordref);
    a[i].coordref = nullptr;
  }
}

void read_one(uint8_t kind, XDR_IO* io) {
  const bool old = (kind & 0x80) != 0;
  int32_t n = 0;
  int16_t k = 0;
  switch (kind & 0x7F) {
    case 0: {
      char buf[16];
      // Stays null if the fixed string before it fails, and free accepts null, so one free covers
      // all outcomes.
      char* dyn = nullptr;
      int16_t shorts[kRoom];
      int32_t fids[kRoom];
      double doubles[kRoom];
      VK_DATE d;
      if (XDR_read_string(io, buf, sizeof buf) == 0 && XDR_read_dynamic_string(io, &dyn) == 0 &&
          XDR_read_short_array(io, &k, shorts, kRoom) == 0 && XDR_read_fid_array(io, fids, kRoom) == 0 &&
          XDR_read_lfloat_array(io, doubles, kRoom) == 0)
        XDR_read_date(io, &d);
      std::free(dyn);
      break;
    }
    case 1: {
      char buf[64];
      int32_t len = 0, last = 0, total = 0;
      // Reads segments until one is marked last or the stream fails. The lengths are summed for
      // the closing call: segments of 64, 64 and 10 bytes give a total of 138.
      while (XDR_read_blob_seg(io, buf, sizeof buf, &len, &last) == 0) {
        total += len;
        if (last) {
          // The blob's end is read only after the last segment; a stream that breaks off earlier
          // skips it.
          XDR_read_blob_end(io, total, 1);
          break;
        }
      }
      break;
    }
    case 2: {
      LAYER a[kRoom] = {};
      XDR_read_layer_list(io, a, &n, kRoom, old);
      free_refs(a, kRoom);
      break;
    }
    case 3: {
      FgCoordRef* r = nullptr;
      // The reader fills an existing record, so it runs only once one has been created.
      if (FgCoordRefCreate(&r) == 0) XDR_read_coordref(io, r, old);
      FgCoordRefFree(r);
      break;
    }
    case 4: {
      // Starts without arrays; any that the reader attached are freed below whatever it returned.
      FgShape s{};
      XDR_readf(io, &s, 1);
      std::free(s.points);
      std::free(s.zvals);
      std::free(s.mvals);
      break;
    }
    case 5: {
      COMPRESSED_FEATURE f{};
      // The older-form bit serves here to give the receiver an annotation record, as this reader
      // takes no such flag.
      if (old) VKS_anno_create(&f.anno);
      if (XDR_read_compressed_feature(io, &f) == 0) VKS_feature_uncompress(0, &f);
      VKS_comp_feature_free(&f);
      break;
    }
    case 6: {
      STATE a[kRoom] = {};
      if (XDR_read_state_list(io, a, &n, kRoom, old) == 0)
        for (int32_t i = 0; i < n; ++i) CH_free_state_lineage(&a[i]);
      break;
    }
    case 7: {
      LOCATOR a[kRoom] = {};
      if (XDR_read_locator_list(io, a, &n, kRoom) == 0)
        for (int32_t i = 0; i < n; ++i) CH_free_locator_properties(&a[i]);
      break;
    }
    case 8: {
      VK_SQL_CONSTRUCT c{};
      // Released only after success, so after a failed read the reader itself must have freed the
      // parts it had built.
      if (XDR_read_construct(io, &c, old) == 0) CH_free_construct(&c);
      break;
    }
    case 9: {
      COLUMN_DEF* a = nullptr;
      XDR_read_column_def(io, &k, &a, old);
      std::free(a);
      INPUT_DESC* d = nullptr;
      // Reuses k, which is fine because the column array is already freed and its release needs no
      // count. This read runs even if the column read failed.
      XDR_read_input_desc(io, &k, &d);
      std::free(d);
      break;
    }
    case 10: {
      VK_FILTER* a = nullptr;
      // The count and the array are used together, and only when the read succeeded.
      if (XDR_read_filter_array(io, &k, &a, old) == 0) CH_free_filter_array(a, k);
      break;
    }
    case 11: {
      INDEX_DEF* a = nullptr;
      if (XDR_read_index_def(io, &k, &a) == 0) CH_free_index_def(a, k);
      break;
    }
    case 12: {
      METADATA m[kRoom];
      REGISTRATION r[kRoom];
      LOGFILE l[kRoom];
      VERSION v[kRoom];
      // n is overwritten by each list in turn. Nothing uses it afterwards, since these records
      // leave nothing to free here.
      if (XDR_read_metadata_list(io, m, &n, kRoom, old) == 0 &&
          XDR_read_registration_list(io, r, &n, kRoom) == 0 && XDR_read_logfile_list(io, l, &n, kRoom) == 0)
        XDR_read_version_list(io, v, &n, kRoom);
      break;
    }
    case 13: {
      RASTERCOLUMN c{};
      // The reference in c is freed after the block, so a failed column read is covered as well as
      // a good one.
      if (XDR_read_rastercolumn(io, &c) == 0) {
        RASTERBAND b;
        RASTER r;
        RASTERATTR a;
        if (XDR_read_rasterband(io, &b) == 0 && XDR_read_raster(io, &r) == 0) XDR_read_rasterattr(io, &a);
      }
      FgCoordRefFree(c.coordref);
      RASCONSTRAINT* rc = nullptr;
      if (XDR_read_rasconstraint(io, &rc) == 0) {
        // The constraint is two allocations, and the inner array must go first because its pointer
        // lives in the record.
        std::free(rc->band_numbers);
        std::free(rc);
      }
      break;
    }
    case 14: {
      VK_SPATIALREF a[kRoom] = {};
      // The result is ignored, since free_refs covers all the slots either way.
      XDR_read_spatialref_list(io, a, &n, kRoom);
      free_refs(a, kRoom);
      break;
    }
    case 15: {
      VK_LAYER_LOCKS l[kRoom];
      VK_TABLE_LOCK t[kRoom];
      VK_OBJECT_LOCK o[kRoom];
      LAYER_STATS ls;
      S_INDEX_STATS si;
      RELEASE rel;
      POINT3D p;
      ENVELOPE e;
      // One long chain on the same stream: the envelope is reached only if all seven reads before
      // it succeed.
      if (XDR_read_vk_layer_locks_list(io, l, &n, kRoom) == 0 &&
          XDR_read_vk_table_lock_list(io, t, &n, kRoom) == 0 &&
          XDR_read_object_lock_list(io, o, &n, kRoom) == 0 && XDR_read_vk_layer_stats(io, &ls) == 0 &&
          XDR_read_vk_si_stats(io, &si) == 0 && XDR_read_release(io, &rel) == 0 && XDR_read_pt3d(io, &p) == 0)
        XDR_read_envp(io, &e);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0];
  std::span<const unsigned char> rest(data + 1, size - 1);
  // The top bit is masked off, so 0x10 and 0x90 both come here.
  if ((kind & 0x7F) == 16) {
    // A whole feature from a memory stream into arrays of a fixed size.
    std::unique_ptr<char[]> copy(new char[rest.size() + 1]);
    // xdrmem_create takes a pointer to non-const bytes, so it gets a copy and the fuzzer's input
    // stays untouched.
    std::copy(rest.begin(), rest.end(), copy.get());
    XDR x;
    // The stream is given the real length, without the extra byte of the allocation.
    xdrmem_create(&x, copy.get(), static_cast<u_int>(rest.size()), XDR_DECODE);
    POINT pts[8];
    int32_t z[8], m[8];
    FgShape s{};
    s.points = pts;
    s.zvals = z;
    s.mvals = m;
    // Must equal the length of the three arrays above, as it is the limit the reader is told.
    s.capacity = 8;
    XDRMEM_feature(&s, &x);
    xdr_destroy(&x);
    return 0;
  }
  // These bytes include the fragment headers, so the record layer is fuzzed along with the
  // readers.
  XDR_IO* io = vak::xdr::create_over_image(rest);
  if (io == nullptr) return 0;
  read_one(kind, io);
  // Every kind returns to this point, including those read_one ignores, so each stream created is
  // destroyed once.
  XDR_destroy(io, 0);
  return 0;
}
