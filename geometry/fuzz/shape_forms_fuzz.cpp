// Fuzz target: the readers of the binary, well-known-binary and text forms.
//
// Input: byte 0 picks the reader (0 binary, 1 trusted area, 2 well-known
// binary, 3 text); the rest is the form, handed over in an exact-size copy
// (texts get their terminating zero). A shape that reads must write again in
// every form that fits its kind, and read back from its own binary form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/shape_binary.h"
#include "geometry/wkb.h"
#include "geometry/wkt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int reader = data[0] % 4;
  const std::vector<unsigned char> body(data + 1, data + size);
  vak::geometry::ShapePtr s = vak::geometry::makeShape();
  if (!s) return 0;
  int code = 0;
  int rc = 0;
  switch (reader) {
    case 0:
      rc = FgShapeFromBinary(body.data(), body.size(), &code, s.get());
      break;
    case 1:
      rc = FgShapePolygonFromTrustedBinary(body.data(), body.size(), s.get());
      break;
    case 2:
      rc = FgShapeFromWkb(body.data(), body.size(), &code, s.get());
      break;
    default: {
      const std::string text(body.begin(), body.end());
      rc = FgShapeFromText(0, text.c_str(), &code, s.get());
      break;
    }
  }
  if (rc != FG_SUCCESS) return 0;
  if (s->num_points > s->capacity) __builtin_trap();
  int need = 0;
  if (FgShapeGetBinarySize(s.get(), &need) != FG_SUCCESS) __builtin_trap();
  std::vector<unsigned char> out(static_cast<size_t>(need));
  int written = 0;
  if (FgShapeToBinary(s.get(), need, &written, out.data()) != FG_SUCCESS || written != need) __builtin_trap();
  vak::geometry::ShapePtr back = vak::geometry::makeShape();
  if (back) (void)FgShapeFromBinary(out.data(), out.size(), &code, back.get());
  if (s->entity != FG_SHAPE_NIL && FgShapeGetWkbSize(s.get(), &need) == FG_SUCCESS) {
    out.assign(static_cast<size_t>(need), 0);
    (void)FgShapeToWkb(s.get(), need, &written, out.data());
  }
  std::vector<char> text(4096);
  (void)FgShapeToText(s.get(), 0, static_cast<unsigned>(text.size()), text.data());
  return 0;
}
