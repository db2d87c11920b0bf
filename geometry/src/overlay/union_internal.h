// The area union as the union of many areas uses it: with memory kept across
// the unions of one call, and with partial results handed on unverified.
// Internal to the geometry library.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/shape.h"

namespace vak::geometry::overlay {

// Memory reused by the unions of one call.
struct UnionScratch {
  // The vertex table that picks where each written ring starts.
  std::vector<uint64_t> keys;
  std::vector<uint8_t> uses;
  // A shape to verify results in, and the verified copies of inputs the
  // ring reader cannot follow.
  ShapePtr verified;
  ShapePtr firstForm;
  ShapePtr secondForm;
};

// How a union hands out its result.
enum class UnionForm {
  // As verification gives it (what FgsUnionAreas answers): the result is
  // verified in a scratch shape first and only then written to the output.
  kVerified,
  // As written, unverified, every ring starting at a vertex no other ring
  // holds, so the ring reader follows it and a later union can read it
  // again. Falls back to the verified form when some ring has no such
  // vertex.
  kReadable,
};

// The verified form of `s` in `holder`, or null when verification fails or
// leaves the points as they were (then reading it again gains nothing). The
// ring reader ends a ring at the last later copy of its first point, so it
// cannot follow an input whose ring starts where a later ring touches it;
// its verified form it reads right.
FgShape* verifiedForm(const FgShape* s, ShapePtr& holder);

// `read(first, second, &unread)`, and when it says staging could not read an
// input, once more with the inputs whose verified form differs from what
// they hold (their copies kept in the two holders).
template <class Read>
int readOrVerifiedForms(FgShape* first, FgShape* second, ShapePtr& firstForm, ShapePtr& secondForm,
                        Read read) {
  bool unread = false;
  const int rc = read(first, second, &unread);
  if (!unread) return rc;
  FgShape* a = verifiedForm(first, firstForm);
  FgShape* b = verifiedForm(second, secondForm);
  if (a == nullptr && b == nullptr) return rc;
  return read(a != nullptr ? a : first, b != nullptr ? b : second, &unread);
}

// The union of two areas into `output` (which may be one of them). The
// arguments are checked as FgsUnionAreas checks them.
int uniteAreas(FgShape* first, FgShape* second, FgShape* output, UnionForm form, UnionScratch& scratch);

// The verified form of `shape` (not the output) written into `output`, as a
// union hands out its result.
int handOutVerified(const FgShape* shape, FgShape* output, UnionScratch& scratch);

}  // namespace vak::geometry::overlay
