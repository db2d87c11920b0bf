// The compressed feature: a shape together with its compressed buffer, its
// annotation record and its CAD part. The buffer is the form in which shapes
// travel between client and worker (and are kept by the database layer).
//
// Buffer layout (offsets from the start of the buffer):
//   0..4  body length (total length - 8) as a varLONG; bytes behind it up to
//         byte 4 are ignored (written as 0)
//   5     content flags, a one-byte varLONG: 1 z, 2 measures, 4 annotation
//         block, 8 CAD part
//   6     annotation shape flags, a one-byte varLONG: 1 leader, 2 leader z,
//         4 leader measures, 8 placement, 0x10 placement z, 0x20 placement
//         measures (0 without annotation)
//   7     ignored (written as 0)
//   8..   body: n point pairs (x then y), then with flag 1 n z values, with
//         flag 2 n measures (each array: the first value, then differences
//         from the value before, wrapping int32 subtraction), then with flag
//         4 the annotation block, then with flag 8 the CAD length L > 0 and L
//         bytes.
// The point count n is not in the buffer: the caller sets shape.num_points
// before uncompressing.
//
// Annotation block: the three int properties as varLONGs; a varLONG 1 and
// the 104-byte alignment block (little-endian int32, int32, 20 int16,
// 20 int16, double, double), or 0; the four doubles (little-endian); then
// leader and placement when flagged, each as entity type, point count m,
// m pairs, m z values (flagged), m measures (flagged).
//
// Every read is bounded by the body length and the buffer's capacity, and
// every write by the capacity: a damaged buffer gives -82, never a read or
// write outside the buffer.
#pragma once

#include <cstdint>

#include "base/flags.h"
#include "geometry/shape.h"
#include "protocol/anno.h"

extern "C" {

// A CAD part carried through unchanged.
struct CAD_DATA {
  int32_t reserved;     // not touched by the codec
  int32_t length;       // bytes of CAD data
  int32_t capacity;     // bytes allocated at data
  unsigned char* data;  // owned (malloc)
};

struct COMPRESSED_FEATURE {
  FgShape shape;          // the shape; its coordinate reference stays the owner's
  int32_t buffer_size;    // capacity of buffer in bytes
  unsigned char* buffer;  // owned (malloc)
  ANNO* anno;             // owned, or null
  CAD_DATA* cad;          // owned, or null
};

// The entity mask that selects what is compressed is a layer's flags: its
// bits VK_LAYER_Z, VK_LAYER_MEASURES, VK_LAYER_ANNOTATION and VK_LAYER_CAD
// (base/flags.h) count.

// Content flags (byte 5) and annotation shape flags (byte 6).
inline constexpr int VK_CF_Z = 1;
inline constexpr int VK_CF_MEASURES = 2;
inline constexpr int VK_CF_ANNO = 4;
inline constexpr int VK_CF_CAD = 8;
inline constexpr int VK_AF_LEADER = 1;
inline constexpr int VK_AF_LEADER_Z = 2;
inline constexpr int VK_AF_LEADER_MEASURES = 4;
inline constexpr int VK_AF_PLACEMENT = 8;
inline constexpr int VK_AF_PLACEMENT_Z = 0x10;
inline constexpr int VK_AF_PLACEMENT_MEASURES = 0x20;

inline constexpr int32_t VK_COMPRESSED_HEADER_SIZE = 8;

// With allocate_points 1, first grows the shape's arrays for n points (z with
// mask 0x10000, measures with 0x80000); then makes sure the buffer holds the
// worst case for n points (10 a pair, 5 a z value or measure, 72 for
// annotation, 5 for CAD), growing it to the size for n + 50 points.
// 0; -65; -66 for n < 0; -999; geometry errors mapped.
// The most points a shape received from the peer may announce in this
// process (0, the start: no bound but its bytes). A shape above it is
// refused with -12 before anything is allocated for it, the channel kept in
// step; a count its bytes cannot hold is refused likewise with -82.
void VKS_set_received_points_limit(int32_t max_points);
int32_t VKS_received_points_limit();

int VKS_comp_feature_alloc(COMPRESSED_FEATURE* feature, int32_t n, int32_t entity_mask, int allocate_points);
// Makes sure the buffer holds `bytes` bytes (growing it to bytes + 500, 750
// with z, + 250 with measures). 0; -65; -66 for bytes < 0; -999.
int VKS_comp_feature_alloc_by_size(COMPRESSED_FEATURE* feature, int32_t entity_mask, int32_t bytes);
// Frees arrays, buffer, annotation record and CAD part and zeroes the counts;
// the record itself (and the shape's coordinate reference) stay. 0; -65.
int VKS_comp_feature_free(COMPRESSED_FEATURE* feature);
// Fills the buffer from the shape, the annotation record and the CAD part as
// the mask selects, growing the buffer when it is too small. Afterwards the
// shape's arrays (and the leader's and placement's, when written) hold
// differences, not coordinates: uncompress to get the points back.
// 0; -65; -82 for a shape whose counts contradict its arrays; -999 (the
// record then keeps no buffer).
int VKS_feature_compress(COMPRESSED_FEATURE* feature, int32_t entity_mask);
// Rebuilds points, z values and measures from the buffer (shape.num_points
// must be set) and, with skip 0, the annotation record and the CAD part (a
// CAD_DATA record is created when the feature has none). Absent z values
// read as 0, absent measures as -1.
// 0; -65; -82 for a damaged buffer or a point count the buffer cannot hold;
// -999; geometry errors mapped.
int VKS_feature_uncompress(int skip_extras, COMPRESSED_FEATURE* feature);
// Recomputes area, length, envelope and z and measure ranges; the geometry
// status mapped.
int VKS_calc_notransmit_fields(COMPRESSED_FEATURE* feature);
// Total bytes of the compressed buffer (body length + 8); -65; -82 when the
// header is damaged or claims more than the buffer holds.
int32_t VKS_get_compressed_buffer_size(const COMPRESSED_FEATURE* feature);
// Points at the annotation block and CAD part inside the buffer and gives
// their joint length; null and 0 when the buffer has neither. 0; -65; -82 for
// a damaged buffer (null and 0 given).
int VKS_get_compressed_anno_cad(const COMPRESSED_FEATURE* feature, const unsigned char** tail,
                                int32_t* length);
// Clears a CAD part for new memory (nothing owned is freed): no data, length
// and capacity 0. 0; -65 for null.
int VKS_initialize_cad(CAD_DATA* cad);
// 1 or 0 (0 also for a missing record).
int VKS_comp_feature_has_anno(const COMPRESSED_FEATURE* feature);
int VKS_comp_feature_has_cad(const COMPRESSED_FEATURE* feature);
int VKS_comp_feature_has_3D(const COMPRESSED_FEATURE* feature);
int VKS_comp_feature_has_measure(const COMPRESSED_FEATURE* feature);

}  // extern "C"
