// How two shapes meet: the search methods of a spatial filter, the relation
// bit word and the dimension matrix, the search comparison behind every
// spatial filter (envelope prefilter, exact test), the relation computation
// under it, and the public relation operations on whole shapes.
//
// G1 is always the search (filter) shape, G2 the feature.
#pragma once

#include <cstdint>

#include "geometry/shape.h"
#include "geometry/staged.h"
#include "geometry/types.h"

extern "C" {

// Search methods (int32 codes). 14 has no method and always fails.
enum FgSearchMethod : int32_t {
  SM_ENVP = 0,          // the envelopes meet
  SM_ENVP_BY_GRID = 1,  // the envelopes meet (same test as 0)
  SM_CP = 2,            // a common vertex
  SM_LCROSS = 3,        // two segments cross inside both
  SM_COMMON = 4,        // a shared stretch of boundary or line
  SM_CP_OR_LCROSS = 5,  // common vertex, crossing or partial collinear overlap
  SM_ET_OR_AI = 6,      // any edge contact, or the interiors meet
  SM_AI = 7,            // the interiors meet
  SM_AI_NO_ET = 8,      // the interiors meet, no edge contact
  SM_PC = 9,            // G1 inside G2
  SM_SC = 10,           // G2 inside G1
  SM_PC_NO_ET = 11,     // G1 inside G2, no edge contact
  SM_SC_NO_ET = 12,     // G2 inside G1, no edge contact
  SM_PIP = 13,          // the first point of G1 inside the area G2
  SM_IDENTICAL = 15,    // identical shapes
  SM_CBM = 16,          // contact or meeting interiors, then the relation byte code
};
// Same codes under their second names.
enum : int32_t { SM_ET_OR_II = 6, SM_II = 7, SM_II_NO_ET = 8 };

// The relation bit word.
typedef uint32_t FgRelationMask;
enum : uint32_t {
  FG_REL_CROSSING = 0x0001,           // segments cross at a point inside both
  FG_REL_COMMON_VERTEX = 0x0002,      // a vertex of one on a vertex of the other
  FG_REL_VERTEX_ON_SEGMENT = 0x0004,  // a vertex inside a segment, or a collinear overlap
  FG_REL_SAME_SEGMENT = 0x0008,       // a segment of G1 equals one of G2, same way
  FG_REL_OPPOSITE_SEGMENT = 0x0010,   // ... running the opposite way
  FG_REL_OVERLAP = 0x0020,            // segments overlap collinearly without coinciding
  FG_REL_IDENTICAL = 0x0040,
  FG_REL_II = 0x0080,
  FG_REL_BB = 0x0100,
  FG_REL_BI = 0x0200,
  FG_REL_IB = 0x0400,
  FG_REL_G1_IN_G2 = 0x0800,
  FG_REL_G2_IN_G1 = 0x1000,
  FG_REL_COMPUTED = 0x8000,
  FG_REL_EDGE_CONTACT = 0x0027,
};

// Nine int32 cells, row by row: G1's boundary, interior, exterior against
// G2's boundary, interior, exterior. -1 empty, else 0, 1 or 2.
typedef int32_t FgDimensionMatrix[9];
enum FgMatrixCell { FG_BB = 0, FG_BI, FG_BE, FG_IB, FG_II, FG_IE, FG_EB, FG_EI, FG_EE };

// The envelope prefilter's "passes for certain".
enum { FG_ENVSECT_INSIDE = 4096 };

// The search comparison. `search` is the filter's staged shape (its block may
// be null: it is staged on first need and kept; the caller frees it with
// vak::geometry::releaseStaged; from its second use on it carries a
// prepared segment index). 0 pass, -2000 fail, -2004 the relation cannot be
// computed, -2006 a type without dimension, -2018 out of memory. compute 0
// skips the relation for methods 0 and 1; FG_SRCH_PASS_ONLY asks only for the
// pass: the computation stops at the first contact that decides the method
// (any method but SM_CBM, whose code reads the matrix), and the word and
// matrix then hold only what was found up to there.
enum { FG_SRCH_PASS_ONLY = 2 };
int FgsSrchComp(FgsStagedShape* search, FgShape* feature, int32_t method, FgRelationMask* mask,
                int32_t* matrix, int compute);

// The envelope prefilter: 0 cannot pass, 1 needs the exact test, 4096 passes
// for certain, or a negative status.
int FgsEnvSect(FgsStagedShape* search, const ENVELOPE* envelope, int32_t method);

// The relation computation: word and matrix of G1 (staged) and G2.
int FgsSrchTest(FgsStagedShape* search, FgShape* feature, FgRelationMask* mask, int32_t* matrix);

// Relation of two whole shapes (method 6 with the full relation).
int FgsShapeRelation(FgShape* first, FgShape* second, int32_t* matrix, FgRelationMask* mask);
int FgShapeFindRelation(FgShape* first, FgShape* second, int32_t* matrix, FgRelationMask* mask);

// Named relations: 1 or 0, never an error code. Contacts are decided
// exactly on the integer grid (no rounding tolerance); a line's boundary is
// its parts' first and last points, a closed line's included. (The bits
// 0x800 and 0x1000 of the word, which SM_PC and SM_SC pass on, mean "lies
// in the other's closure": covered, boundary points included.)
int FgShapeIsTouching(FgShape* first, FgShape* second);
int FgShapeIsWithin(FgShape* first, FgShape* second);
int FgShapeIsContaining(FgShape* first, FgShape* second);
int FgShapeIsCrossing(FgShape* first, FgShape* second);
int FgShapeIsOverlapping(FgShape* first, FgShape* second);
int FgShapeIsDisjoint(FgShape* first, FgShape* second);
// Equality of the stored shapes, not of the point sets: type, point count,
// envelope and ranges, then the points (and z and measures) compared one by
// one in their stored order. A copy whose rings start elsewhere or run the
// other way is not equal here; the relation word's 0x40 (and SM_IDENTICAL,
// FgShapeFindRelation's matrix) says whether two shapes cover the same
// points.
int FgShapeIsEqual(FgShape* first, FgShape* second);

}  // extern "C"
