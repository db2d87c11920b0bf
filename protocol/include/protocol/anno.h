// The annotation record of an annotated feature: a text of up to 255
// characters, seven numeric properties carried unchanged, and optional
// leader shape, placement shape and alignment block.
//
// The record is tagged "AnO" while valid ("aNo" once freed by
// VKS_anno_free). When both leader and placement are present their
// coordinate references are equal; the setters keep it so.
//
// The compressed feature codec writes the numbers, the leader, the placement
// and the alignment block into the compressed buffer; the channel carries the
// text beside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/shape.h"

extern "C" {

// The alignment block: 104 bytes in memory and in the compressed buffer.
struct ANNO_ALIGNMENT {
  int32_t alignment_int_1;
  int32_t alignment_int_2;
  int16_t alignment_shorts_1[20];
  int16_t alignment_shorts_2[20];
  double alignment_real_1;
  double alignment_real_2;
};

inline constexpr size_t VK_ANNO_TEXT_SIZE = 256;  // 255 characters and the terminator

struct ANNO {
  char tag[4];  // "AnO" while valid
  int32_t int_property_1;
  int32_t int_property_2;
  int32_t int_property_3;  // 7 in a new record
  double real_property_1;
  double real_property_2;
  double real_property_3;
  double real_property_4;
  char text[VK_ANNO_TEXT_SIZE];
  FgShape* leader;            // owned, or null
  FgShape* placement;         // owned, or null
  ANNO_ALIGNMENT* alignment;  // owned, or null
};

// Allocates and initialises a record. 0; -65 without `out`; -999 no memory.
int VKS_anno_create(ANNO** out);
// Clears every field (owned parts are not freed: for new memory only), sets
// int_property_3 to 7 and the tag "AnO". 0; -65 for null.
int VKS_initialize_anno(ANNO* anno);
// 0 for a record tagged "AnO"; -71 otherwise (also for null).
int VKS_anno_info_ok(const ANNO* anno);
// Frees leader, placement, alignment block and the record; null is ignored.
void VKS_anno_free(ANNO* anno);
// Sets the leader (placement) to a copy of `shape`; a nil shape removes it.
// -71 bad record; -134 no shape; -138 (leader and placement would have
// different coordinate references; nothing changes); other geometry errors
// mapped.
int VKS_anno_set_leader(ANNO* anno, const FgShape* shape);
int VKS_anno_set_placement(ANNO* anno, const FgShape* shape);
// Makes `target` a full copy of `source` (whose tag is not checked). -65 for
// null; -999; geometry errors mapped. Stops at the first error.
int VKS_anno_copy(const ANNO* source, ANNO* target);
// Memory the record takes: the record, each shape record with its coordinate
// reference and arrays (8 bytes a point of capacity, 4 more with z, 4 more
// with measures), and 104 for an alignment block. 0 for a bad record.
size_t VKS_anno_size(const ANNO* anno);
// A zero-filled alignment block. 0; -65 without `out`; -999.
int VKS_anno_alignment_alloc(ANNO_ALIGNMENT** out);
// Frees *block and clears it; null pointers are ignored.
void VKS_anno_alignment_free(ANNO_ALIGNMENT** block);

}  // extern "C"
