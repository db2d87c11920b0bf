// Staged shapes: a line or area cut into monotone sections, bundled into
// boxed groups, with one boxed record per ring (or per line part), and the
// section sweep that hands nearby segment pairs of two staged shapes to a
// caller's function. The staged record points into the shape's own arrays:
// the shape must not change while it is staged.
#pragma once

#include <cstdint>

#include "geometry/shape.h"
#include "geometry/types.h"

extern "C" {

struct FgsSection;
struct FgsSectionGroup;

// One ring of an area (all rings of all parts) or one part of a line.
struct FgsStagedRing {
  POINT* first;                 // first point
  POINT* last;                  // closing point (line part: last point)
  FgsSection* sections;         // first section
  FgsSection* sections_end;     // one past its last section
  FgsSectionGroup* groups;      // first group
  FgsSectionGroup* groups_end;  // one past its last group
  double area;                  // signed area (0 for a line part)
  ENVELOPE box;                 // (2147483647, 2147483647, 0, 0) while it holds no section
  int32_t part;                 // part number, from 0
  int32_t ring;                 // position among all ring records, from 0
  uint8_t marks[4];             // zero after staging; used by the overlay engines
};

// A maximal run of steps of one direction type (0..3 by x/y, 4 and 5 vertical
// by falling or rising z). Neighbouring sections share their end point.
struct FgsSection {
  POINT* first;
  POINT* last;
  uint16_t type;
  int32_t ring;  // the ring record's number
};

struct FgsSectionGroup {
  FgsSection* sections;
  FgsSection* sections_end;
  ENVELOPE box;  // box of the end points of its sections
};

struct FgsStagedShape {
  FgShape* shape;  // set by the caller before staging
  void* block;     // one malloc'd block holding all records; null until staged
  FgsSection* sections;
  FgsSection* sections_end;
  FgsSectionGroup* groups;
  FgsSectionGroup* groups_end;
  FgsStagedRing* rings;
  FgsStagedRing* rings_end;
  uint32_t num_parts;
  int32_t num_rings;
  int32_t num_sections;
  int32_t num_groups;
  // The prepared form (a segment index over the sections), built by the
  // relation computation when the record is reused as a search shape; owned
  // by the record and freed with its block (releaseStaged). Null until then.
  void* prepared;
};

// What the sweep hands to its callback: each segment is the point given and
// the next one in its shape's point array.
struct FgsSegmentPair {
  POINT* a;
  POINT* b;
  FgsStagedRing* ring_a;
  FgsStagedRing* ring_b;
  FgsStagedShape* staged_a;
  FgsStagedShape* staged_b;
  void* data;
};

typedef int (*FgsSegmentPairCallback)(FgsSegmentPair* pair);

int FgsStageShape(FgsStagedShape* staged, const ENVELOPE* clip);
int FgsStageCounts(const FgShape* shape, int32_t* parts, int32_t* rings, int32_t* sections);
// Cuts the sections of every ring record (rings .. rings_end, made by the
// caller) into the room from `sections` to `sections_end`, keeping with a
// clip box only the sections whose box meets it, and then groups them: the
// groups are placed right after the last section kept, at most 31 sections a
// group, and may fill the room up to `groups_end` (the caller's group limit;
// staging of a whole shape reserves sections / 30 + rings + 1 groups). Each
// group's and each ring's box is set. A null `groups_end` leaves the grouping
// (and the ring boxes) to the caller. -2008 when the room runs out.
int FgsStageSections(FgsStagedShape* staged, const ENVELOPE* clip);
int32_t FgsCountSections(const POINT* first, const int32_t* firstz, int32_t n);
int FgsCompareShapes(FgsStagedShape* a, FgsStagedShape* b, FgsSegmentPairCallback callback, int with_vertical,
                     void* data);
int FgsPointInArea(const POINT* p, const FgsStagedShape* area);
int FgsPointInRing(const POINT* p, const FgsStagedRing* ring);
void FgsReverseRing(FgsStagedRing* ring);

}  // extern "C"

namespace vak::geometry {

// Releases the block of a staged record (free) and its prepared form, and
// sets both back to null.
void releaseStaged(FgsStagedShape& staged);

}  // namespace vak::geometry
