// The native images of the protocol records, as layout tables.
//
// A record's native image is its layout on the little-endian 32-bit hosts
// the system's peers use: 4-byte pointers and longs, doubles at offsets
// that are multiples of 8, padding between fields and at the end. Peers rely
// on every byte, so an image is never a copy of an in-memory structure: each
// record has a table naming every carried field with its offset in the image,
// width and kind, and the image is written and read field by field from it.
//
// Writing an image zeroes it first, so padding, unused words, leading words
// and pointer slots carry 0, except the pointer slots that announce following
// data, which carry 1 when the data follows. Reading an image decodes the
// fields that have a reader; the others (leading words a receiver keeps,
// pointer slots, handles local to a process) leave the receiver's value.
//
// Texts (char[n]) travel as n bytes: the text and zeros behind it. A reader
// always terminates the text inside its slot, so a peer's text that fills the
// whole slot loses its last byte rather than running past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "base/records.h"
#include "geometry/coordref.h"
#include "geometry/shape.h"
#include "protocol/native_codec.h"

namespace vak::records {

enum class FieldKind : uint8_t {
  Int32,  // int32 or uint32 value
  Int16,
  Double,
  Text,      // char[n], NUL-terminated inside its slot
  Bytes,     // an opaque byte run taken as it is (tags)
  Envelope,  // VK_ENVELOPE: four doubles; ENVELOPE: four int32
  Pointer,   // a pointer slot: 0, or 1 when it announces following data
  Record,    // an embedded record with its own layout
};

template <class R>
struct Field {
  const char* name;
  uint32_t offset;
  uint32_t width;
  FieldKind kind;
  void (*put)(const R& record, uint8_t* at);  // writes the field at its place
  void (*get)(const uint8_t* at, R& record);  // null: the receiver keeps its value
};

template <class R>
struct Layout {
  const char* record;
  uint32_t size;  // the image size
  std::span<const Field<R>> fields;
};

// Writes the image of `r` into `image` (layout.size bytes).
template <class R>
void encode(const Layout<R>& layout, const R& r, uint8_t* image) {
  std::memset(image, 0, layout.size);
  for (const Field<R>& f : layout.fields) f.put(r, image + f.offset);
}

// Reads the fields of `image` (layout.size bytes) into `r`.
template <class R>
void decode(const Layout<R>& layout, const uint8_t* image, R& r) {
  for (const Field<R>& f : layout.fields)
    if (f.get != nullptr) f.get(image + f.offset, r);
}

// --- field makers --------------------------------------------------------

namespace field {

template <class M>
struct member;
template <class C, class T>
struct member<T C::*> {
  using record = C;
  using value = T;
};
template <auto M>
using record_of = typename member<decltype(M)>::record;
template <auto M>
using value_of = typename member<decltype(M)>::value;

template <auto M>
constexpr Field<record_of<M>> i32(const char* name, uint32_t offset) {
  using R = record_of<M>;
  static_assert(sizeof(value_of<M>) == 4);
  return {name,
          offset,
          4,
          FieldKind::Int32,
          [](const R& r, uint8_t* p) { native::store_le32(p, static_cast<uint32_t>(r.*M)); },
          [](const uint8_t* p, R& r) { r.*M = static_cast<value_of<M>>(native::load_le32(p)); }};
}

template <auto M>
constexpr Field<record_of<M>> i16(const char* name, uint32_t offset) {
  using R = record_of<M>;
  static_assert(sizeof(value_of<M>) == 2);
  return {name,
          offset,
          2,
          FieldKind::Int16,
          [](const R& r, uint8_t* p) { native::store_le16(p, static_cast<uint16_t>(r.*M)); },
          [](const uint8_t* p, R& r) { r.*M = static_cast<value_of<M>>(native::load_le16(p)); }};
}

template <auto M>
constexpr Field<record_of<M>> f64(const char* name, uint32_t offset) {
  using R = record_of<M>;
  return {name,
          offset,
          8,
          FieldKind::Double,
          [](const R& r, uint8_t* p) { native::store_le64(p, std::bit_cast<uint64_t>(r.*M)); },
          [](const uint8_t* p, R& r) { r.*M = std::bit_cast<double>(native::load_le64(p)); }};
}

// A text slot as wide as the member array.
template <auto M>
constexpr Field<record_of<M>> text(const char* name, uint32_t offset) {
  using R = record_of<M>;
  constexpr size_t n = std::extent_v<value_of<M>>;
  static_assert(n > 0);
  return {name,
          offset,
          static_cast<uint32_t>(n),
          FieldKind::Text,
          [](const R& r, uint8_t* p) { std::memcpy(p, r.*M, strnlen(r.*M, n)); },
          [](const uint8_t* p, R& r) {
            size_t len = strnlen(reinterpret_cast<const char*>(p), n - 1);
            std::memcpy(r.*M, p, len);
            std::memset(r.*M + len, 0, n - len);
          }};
}

// Element I of an int32 array member.
template <auto M, size_t I>
constexpr Field<record_of<M>> i32_at(const char* name, uint32_t offset) {
  using R = record_of<M>;
  static_assert(std::is_array_v<value_of<M>> && I < std::extent_v<value_of<M>>);
  static_assert(sizeof((std::declval<R&>().*M)[0]) == 4);
  return {name,
          offset,
          4,
          FieldKind::Int32,
          [](const R& r, uint8_t* p) { native::store_le32(p, static_cast<uint32_t>((r.*M)[I])); },
          [](const uint8_t* p, R& r) { (r.*M)[I] = static_cast<int32_t>(native::load_le32(p)); }};
}

// A tag or other byte run that travels as it is.
template <auto M>
constexpr Field<record_of<M>> bytes(const char* name, uint32_t offset) {
  using R = record_of<M>;
  constexpr size_t n = std::extent_v<value_of<M>>;
  return {name,
          offset,
          static_cast<uint32_t>(n),
          FieldKind::Bytes,
          [](const R& r, uint8_t* p) { std::memcpy(p, r.*M, n); },
          [](const uint8_t* p, R& r) { std::memcpy(r.*M, p, n); }};
}

// A tag or leading word that the receiver keeps: written from the record
// (tags) or as zeros (leading words, `zero` true), never read.
template <auto M>
constexpr Field<record_of<M>> kept(const char* name, uint32_t offset, bool zero) {
  using R = record_of<M>;
  constexpr size_t n = sizeof(value_of<M>);
  if (zero)
    return {name, offset, static_cast<uint32_t>(n), FieldKind::Bytes, [](const R&, uint8_t*) {}, nullptr};
  return {name,
          offset,
          static_cast<uint32_t>(n),
          FieldKind::Bytes,
          [](const R& r, uint8_t* p) { std::memcpy(p, &(r.*M), n); },
          nullptr};
}

// A leading word that travels as 0 and is taken from the sender.
template <auto M>
constexpr Field<record_of<M>> leading(const char* name, uint32_t offset) {
  using R = record_of<M>;
  return {name,
          offset,
          4,
          FieldKind::Int32,
          [](const R&, uint8_t*) {},
          [](const uint8_t* p, R& r) { r.*M = static_cast<value_of<M>>(native::load_le32(p)); }};
}

template <auto M>
constexpr Field<record_of<M>> envelope(const char* name, uint32_t offset) {
  using R = record_of<M>;
  using E = value_of<M>;
  if constexpr (std::is_same_v<E, VK_ENVELOPE>) {
    return {name,
            offset,
            32,
            FieldKind::Envelope,
            [](const R& r, uint8_t* p) {
              const E& e = r.*M;
              const double v[4] = {e.minx, e.miny, e.maxx, e.maxy};
              for (int i = 0; i < 4; ++i) native::store_le64(p + 8 * i, std::bit_cast<uint64_t>(v[i]));
            },
            [](const uint8_t* p, R& r) {
              E& e = r.*M;
              e.minx = std::bit_cast<double>(native::load_le64(p));
              e.miny = std::bit_cast<double>(native::load_le64(p + 8));
              e.maxx = std::bit_cast<double>(native::load_le64(p + 16));
              e.maxy = std::bit_cast<double>(native::load_le64(p + 24));
            }};
  } else {
    static_assert(std::is_same_v<E, ENVELOPE>);
    return {name,
            offset,
            16,
            FieldKind::Envelope,
            [](const R& r, uint8_t* p) {
              const E& e = r.*M;
              const int32_t v[4] = {e.minx, e.miny, e.maxx, e.maxy};
              for (int i = 0; i < 4; ++i) native::store_le32(p + 4 * i, static_cast<uint32_t>(v[i]));
            },
            [](const uint8_t* p, R& r) {
              E& e = r.*M;
              e.minx = static_cast<int32_t>(native::load_le32(p));
              e.miny = static_cast<int32_t>(native::load_le32(p + 4));
              e.maxx = static_cast<int32_t>(native::load_le32(p + 8));
              e.maxy = static_cast<int32_t>(native::load_le32(p + 12));
            }};
  }
}

// A pointer slot that carries 0 (the data it designates, if any, follows by
// a rule of its record, not by this value) and is never read.
template <auto M>
constexpr Field<record_of<M>> pointer(const char* name, uint32_t offset) {
  using R = record_of<M>;
  return {name, offset, 4, FieldKind::Pointer, [](const R&, uint8_t*) {}, nullptr};
}

// A pointer slot that announces following data: 1 when the pointer is set.
template <auto M>
constexpr Field<record_of<M>> announcing(const char* name, uint32_t offset) {
  using R = record_of<M>;
  return {name,
          offset,
          4,
          FieldKind::Pointer,
          [](const R& r, uint8_t* p) { native::store_le32(p, r.*M != nullptr ? 1u : 0u); },
          nullptr};
}

}  // namespace field

// --- the layouts ----------------------------------------------------------

// Current and older images. Sizes: COORDREF 128/120, the shape 96, LAYER
// 456/448, REGISTRATION 536, METADATA 624/592, VK_SPATIALREF 336, LOCATOR
// 184, COLUMN_DEF 52/48, RELEASE 112/80, VK_FILTER 512 (the socket's older
// filter sends its first 504 bytes), RASTERCOLUMN 384, RASTERBAND 184, RASTER
// 76, RASTERATTR 160, RASCONSTRAINT 40, STATE 60/56, VERSION 280, LOGFILE
// 1048, VK_LAYER_LOCKS 72, VK_TABLE_LOCK 40, VK_OBJECT_LOCK 56, POINT3D 12,
// VK_DATE 36, LAYER_STATS 160, S_INDEX_STATS 420 with three VK_GRID_STATS of
// 52.
extern const Layout<FgCoordRef> kCoordRef;
extern const Layout<FgCoordRef> kCoordRefOld;
extern const Layout<FgShape> kShape;
extern const Layout<LAYER> kLayer;
extern const Layout<LAYER> kLayerOld;
extern const Layout<REGISTRATION> kRegistration;
extern const Layout<METADATA> kMetadata;
extern const Layout<METADATA> kMetadataOld;
extern const Layout<VK_SPATIALREF> kSpatialRef;
extern const Layout<LOCATOR> kLocator;
extern const Layout<COLUMN_DEF> kColumnDef;
extern const Layout<COLUMN_DEF> kColumnDefOld;
extern const Layout<RELEASE> kRelease;
extern const Layout<RELEASE> kReleaseOld;
extern const Layout<VK_FILTER> kFilter;
extern const Layout<RASTERCOLUMN> kRasterColumn;
extern const Layout<RASTERBAND> kRasterBand;
extern const Layout<RASTER> kRaster;
extern const Layout<RASTERATTR> kRasterAttr;
extern const Layout<RASCONSTRAINT> kRasConstraint;
extern const Layout<STATE> kState;
extern const Layout<STATE> kStateOld;
extern const Layout<VERSION> kVersion;
extern const Layout<LOGFILE> kLogfile;
extern const Layout<VK_LAYER_LOCKS> kLayerLocks;
extern const Layout<VK_TABLE_LOCK> kTableLock;
extern const Layout<VK_OBJECT_LOCK> kObjectLock;
extern const Layout<POINT3D> kPoint3D;
extern const Layout<VK_DATE> kDate;
extern const Layout<LAYER_STATS> kLayerStats;
extern const Layout<VK_GRID_STATS> kGridStats;
extern const Layout<S_INDEX_STATS> kSIndexStats;

// The older socket filter image: the first 504 bytes, no relation text.
inline constexpr uint32_t kFilterOldSocketSize = 504;

}  // namespace vak::records
