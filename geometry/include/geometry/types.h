// The small value types shared by the whole library: points and envelopes in
// integer system units, envelopes in plane units, shape types and flag bits.
#pragma once

#include <cstdint>

extern "C" {

// A point in system units. Valid coordinates lie in 0 .. 2147483647; the
// point (-1, 0) separates parts and (-1, -1) is a transient ring marker.
struct POINT {
  int32_t x;
  int32_t y;
};

// An envelope in system units; (2147483647, 2147483647, 0, 0) is "no extent".
struct ENVELOPE {
  int32_t minx;
  int32_t miny;
  int32_t maxx;
  int32_t maxy;
};

// An envelope in plane units; (2147483647.0, 2147483647.0, 0.0, 0.0) is "no extent".
struct VK_ENVELOPE {
  double minx;
  double miny;
  double maxx;
  double maxy;
};

// The entity code of a shape. The low byte is the kind, tested by its bit;
// 256 marks a multipart shape.
enum FgShapeType : int16_t {
  FG_SHAPE_NIL = 0,
  FG_SHAPE_POINT = 1,
  FG_SHAPE_LINE = 2,
  FG_SHAPE_SIMPLE_LINE = 4,
  FG_SHAPE_AREA = 8,
  FG_SHAPE_MULTIPART = 256,
  FG_SHAPE_MULTIPOINT = 257,
  FG_SHAPE_MULTILINE = 258,
  FG_SHAPE_MULTISIMPLE_LINE = 260,
  FG_SHAPE_MULTIAREA = 264,
};

// Bits of FgShape::flags.
enum FgShapeFlag : int16_t {
  FG_FLAG_READ_ONLY = 0x02,       // changing operations refuse the shape, freeing ignores it
  FG_FLAG_VERIFY_PENDING = 0x04,  // a copied-out result shape still needs verification
  FG_FLAG_EXTENT = 0x08,          // envelope, z range and measure range are valid
  FG_FLAG_AREA = 0x10,            // area is valid
  FG_FLAG_LENGTH = 0x20,          // length is valid
  FG_FLAG_CALC = 0x38,            // the three computed-value bits
  FG_FLAG_TRUSTED = 0x40,         // read from a trusted binary: verification honours it once
};

}  // extern "C"

namespace vak::geometry {

inline constexpr int32_t kMaxSystemValue = 2147483647;
inline constexpr POINT kSeparator{-1, 0};
inline constexpr POINT kRingMarker{-1, -1};
inline constexpr ENVELOPE kEmptyEnvelope{2147483647, 2147483647, 0, 0};

inline constexpr bool isSeparator(const POINT& p) { return p.x == -1 && p.y == 0; }
inline constexpr bool isRingMarker(const POINT& p) { return p.x == -1 && p.y == -1; }
inline constexpr bool samePoint(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

}  // namespace vak::geometry
