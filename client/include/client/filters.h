// Spatial filters of a query, and the shape helpers a client needs around
// them.
//
// A stream reads rows through VK_stream_query; VK_stream_set_spatial_constraints
// (client/stream.h) then narrows them by filters, each one relation between a
// search shape (G1) and the row's shape (G2) that must hold (truth 1) or must
// not (truth 0). Methods (geometry/relation.h):
//   0, 1  SM_ENVP, SM_ENVP_BY_GRID   the envelopes meet
//   2     SM_CP                      a common vertex
//   3     SM_LCROSS                  two segments cross inside both
//   4     SM_COMMON                  a shared stretch of boundary or line
//   5     SM_CP_OR_LCROSS            common vertex, crossing or partial overlap
//   6     SM_ET_OR_AI                any contact at all (they intersect)
//   7     SM_AI                      the interiors meet
//   8     SM_AI_NO_ET                the interiors meet, the boundaries never touch
//   9     SM_PC                      the search shape lies inside the row's shape
//   10    SM_SC                      the row's shape lies inside the search shape
//   11    SM_PC_NO_ET, 12 SM_SC_NO_ET  the same, without touching the boundary
//   13    SM_PIP                     the search shape's first point lies inside
//                                    the row's area
//   14    (no method: no row passes)
//   15    SM_IDENTICAL               the same point set (a line and a simple
//                                    line with the same points are identical)
//   16    SM_CBM                     any contact, then the relation byte code
//                                    in VK_FILTER.relation decides
//
// A shape filter's shape travels as points, not compressed, and carries the
// coordinate reference of the filtered layer (a different one is refused
// with -138); a shape that goes into a layer travels compressed
// (VK_shape_prepare_for_insert). An id filter names a row of a table with a
// layer by its row id: the worker reads that row's shape (as the stream's
// state sees it) and uses it as the search shape.
//
// Filters made with these helpers own their shape, its reference and their
// relation code: VK_filter_release frees them. A filter filled by hand is the
// caller's to free.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "geometry/coordref.h"
#include "geometry/shape.h"
#include "protocol/compressed_feature.h"

// A shape filter on `table`'s spatial column `column` (the layer the query
// reads): copies of `shape` (its points; verified by the worker) and of
// `coordref` (the layer's reference). `filter` is cleared first. 0; -65; -66
// for a method outside 0..16, a name that does not fit or a shape without
// points; -13.
int VK_filter_init_shape(VK_FILTER* filter, const char* table, const char* column, const FgShape* shape,
                         const FgCoordRef* coordref, int32_t method, int32_t truth);
// An id filter: the search shape is the shape of row `id` of `id_table`.
int VK_filter_init_id(VK_FILTER* filter, const char* table, const char* column, const char* id_table,
                      int32_t id, int32_t method, int32_t truth);
// SM_CBM: the filter's method becomes 16 and its relation the byte code
// compiled from `expression` ("G1 TOUCH G2", "RELATE(G1, G2, 'T*F**F***')",
// ...). 0; -65; -66 for an expression that does not compile.
int VK_filter_set_relation(VK_FILTER* filter, const char* expression);
// The same with a byte code compiled already (at most 255 bytes, ended by
// its zero byte), copied.
int VK_filter_set_relation_code(VK_FILTER* filter, const unsigned char* code);
// Frees the filter's shape with its reference and its relation code, and
// clears the record.
void VK_filter_release(VK_FILTER* filter);

// Makes a feature ready to be written into a layer with `layer_flags`: the
// shape is verified (brought into normal form: rings oriented and nested,
// points compacted; an invalid shape is refused), its envelope computed and
// its points compressed (z, measures, annotation
// and CAD as the flags say). A shape with z values when the flags have no
// VK_LAYER_Z, or with measures (other than -1, "no measure") when they have
// no VK_LAYER_MEASURES, is refused with -35 and left as it was. Afterwards
// the shape's arrays hold differences: uncompress (VKS_feature_uncompress)
// to use the points again. 0; -35; -65; the geometry's and the codec's
// codes.
int VK_shape_prepare_for_insert(COMPRESSED_FEATURE* feature, int32_t layer_flags);
