// Overlay engines: the planar graph that cuts two areas against each other
// (common and one-sided pieces, or their union), the clipping of lines by an
// area into inside and outside pieces, the overlay of two lines, and the
// union of two point shapes. Everything works in system units.
#pragma once

#include <cstdint>

#include "geometry/shape.h"

extern "C" {

// The pieces of an overlay or clip. `block` is one malloc'd allocation that
// holds every result shape header followed by its arrays; the shape pointers
// point into it. The headers carry no tag and no coordinate reference: copy
// them out with FgsShapeMemcpy, never free them one by one.
struct FgsOverlayResult {
  void* block;
  FgShape* common;       // covered by both (area clip: the inside pieces)
  FgShape* first_only;   // covered by the first only (area clip: the outside pieces)
  FgShape* second_only;  // covered by the second only
};

// Cuts two areas against each other. Rings whose area is below
// `min_ring_area` or whose squared box side over area exceeds `max_spread`
// are slivers and are dissolved into their neighbours; -2013 when nothing but
// slivers remains.
int FgsOverlay(FgShape* first, FgShape* second, FgsOverlayResult* result, double min_ring_area,
               double max_spread);

// Writes the region covered by either area into `output` (grown as needed).
int FgsUnionAreas(FgShape* first, FgShape* second, FgShape* output);

// Writes the region covered by any of `count` areas into `output` (grown as
// needed). The areas are ordered by where they lie and united pairwise in a
// tree, neighbours first, so no graph ever holds more than two partial
// results; nil shapes are skipped, no area at all gives a nil output. The
// inputs are left as they are; the output may be one of them. -2003 for a
// negative count, -2006 for a shape that is neither an area nor nil.
int FgsUnionAreasMany(FgShape* const* shapes, int32_t count, FgShape* output);

void FgsOverlayResultFree(FgsOverlayResult* result);

// Cuts a line by an area: inside pieces into `common`, outside pieces into
// `first_only`.
int FgsAreaClip(FgShape* area, FgShape* line, FgsOverlayResult* result);

// Called for each inside piece; its result is ignored.
typedef int (*FgsAreaClipPieceFn)(void* data, FgShape* piece);

// Hands every verified inside piece through `scratch` to `fn`; gives the
// number of inside pieces found or a negative status.
int FgsAreaClipEach(FgShape* area, FgShape* line, FgShape* scratch, FgsAreaClipPieceFn fn, void* data);

// Overlays two lines: common stretches, first-only and second-only pieces,
// and (in `*crossings`, inside the result block) the points where the lines
// touch or cross without running together.
int FgsLOverlay(FgShape* first, FgShape* second, FgsOverlayResult* result, FgShape** crossings);

// Merges two point shapes into `output` without repeated points.
int FgsUnionPoints(const FgShape* first, const FgShape* second, FgShape* output);

}  // extern "C"
