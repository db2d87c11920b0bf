// Shapes to and from the database: the one place where the stored shape
// form the data streams bind and fetch becomes what the spatial column keeps,
// and back.
//
// The stored shape form is 8 bytes holding the point count and the entity
// type as two varLONGs (the rest of the 8 bytes carries no meaning), then the
// whole compressed feature buffer.
//
// The database keeps two values for it:
//   - the geometry: ISO well-known binary in plane coordinates of the layer's
//     coordinate reference (little-endian; types 1..6, +1000 with z, +2000
//     with measures, +3000 with both; a missing measure is NaN). It is what
//     the VK_ constructors take and VK_AsVak gives. Lines and areas with one
//     part are LineString and Polygon unless the entity is multipart; a
//     point shape is a Point, a multipoint a MultiPoint; each part of an
//     area is one polygon of its rings in stored order. A ring that passes a
//     point twice (an island touching its outer ring, islands touching each
//     other: one ring in the shape) is written as the loops it makes there,
//     which PostGIS takes as valid (geometry/simple_rings.h): the loop
//     closing at the point becomes an island of the polygon when it runs the
//     other way round than the outer ring, else a polygon of its own (the
//     geometry is then a MultiPolygon); same point set, same area. Ring ends
//     are found as the shape routines find them (the last later copy of a
//     ring's first point).
//   - the companion value, kept in a binary column beside the spatial column
//     (`db_shape_companion_column`), holding what a geometry cannot: the
//     annotation text, the exact 8-byte prefix and 8-byte buffer header, the
//     part separators with their z and measure values, and the annotation
//     block and CAD part of the buffer, byte for byte:
//       byte 0 form (1), byte 1 text length L (0..255), L bytes of text,
//       8 bytes prefix, 8 bytes buffer header, int32 S (little-endian),
//       S times int32 entry index, int32 z, int32 measure, then the buffer's
//       annotation block and CAD part to the end. When the geometry does not
//       hold the points in stored order (an area written as its loops), bit
//       31 of S is set and the separators are followed by the point order:
//       int32 R, then R times int32 first, int32 count: runs of the
//       geometry's points that, one after another, are the stored entries
//       in order with the separators left out.
//     VK_Anno_Text reads the text from it in SQL.
// A fetch reads the geometry of a 2D point, line or area (or a multi form of
// one) in its grid form, which the database's vk_grid_form makes out of the
// well-known binary with the layer's origin and units: byte 0 is 2, bytes
// 1-4 the well-known binary's type (1..6, little-endian), then the body:
// a point is one pair; a line a count n and n pairs; a polygon a count of
// rings, and for each ring (n << 1 | turned) and n pairs; a multi form a
// count of members and each member's body. Counts are unsigned LEB128. A
// pair is x and y as system values, each the zigzag-coded LEB128 difference
// from the previous point's (0 before the first). The database works the
// system values out as below, and marks a ring turned when it runs the
// other way round than the system keeps it, judged on the plane values as
// a geometry read alone is judged here; so a grid form reads as exactly the
// stored form its well-known binary reads as. What has no grid form (z or
// measures, an empty point, a value beyond the int32 range) comes as
// well-known binary.
// A store and a fetch through both give the stored form back byte for byte
// (loops included).
// A geometry without a companion value (written by other programs) is read
// with the entity of its kind (a line is a line, not a simple line), a
// separator between parts, and a fresh buffer without annotation or CAD;
// an area written as its loops then reads as its polygons' rings (each cut
// loop starts at a vertex nothing else in its part holds, when it has one,
// so the rings read back whole), which verification joins into the shape's
// own form again. Read from the geometry alone, the rings of each polygon
// are turned as the system keeps them (the outer ring counterclockwise, its
// islands clockwise), whichever way the writer ran them, and an empty
// geometry of any kind is the empty (nil) shape. A companion value that does
// not belong to its geometry (another program wrote the geometry again and
// left the old value: its point count, dimensions, parts, ring directions
// (areas are stored verified) or compressed length disagree with the geometry) is set aside the same way,
// never taken for damage. An update that changes the geometry without
// writing the companion column clears the value in the database (the layer
// table's triggers, dbcatalog/layer_guards.h), so such an edit never leaves
// a value that agrees in all of these and still belongs to the old shape.
//
// System and plane units convert exactly: plane = s / units + origin, and
// back floor((v - origin) * units + 0.5); a value that leaves the int32 range
// is refused. The tools' coordinate truncation switch does not apply here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/coordref.h"
#include "geometry/shape.h"
#include "geometry/types.h"

// The two values of a shape in the database.
struct db_shape_columns {
  std::vector<unsigned char> wkb;    // the geometry's well-known binary
  std::vector<unsigned char> extra;  // the companion value
};

// The suffix that names a spatial column's companion column.
inline constexpr const char* kDbShapeCompanionSuffix = "_vkx";

// Converts a stored shape form of `size` bytes with its annotation text (null
// or empty for none; at most 255 bytes are kept) into the two values, in the
// plane units of `ref`.
// 0; -65 null arguments; -141 inactive reference; -82 a damaged stored form
// (short, a damaged header, a point count the buffer cannot hold, parts that
// do not fit the entity); -12 out of memory.
int db_shape_to_columns(const unsigned char* stored, size_t size, const char* anno_text,
                        const FgCoordRef* ref, db_shape_columns* out);

// Converts the two values back: `wkb` of `wkb_size` bytes (a NULL geometry
// is a NULL shape and never comes here), the companion value (null or 0
// bytes when the row has none). `stored` receives the stored
// shape form, `anno_text` the annotation text (empty for none), and
// `envelope`, when given, the envelope of the shape's points in system units
// (separators left out; the empty envelope {INT32_MAX, INT32_MAX, 0, 0} for a
// shape without points): what the envelope computation of the uncompressed
// shape gives, without uncompressing it.
// `wkb` may also be a grid form (above).
// 0; -65; -141; -82 damaged well-known binary (a companion value that is
// damaged or disagrees with it is set aside); a coordinate outside the int32
// range (the geometry status mapped); -12.
int db_shape_from_columns(const unsigned char* wkb, size_t wkb_size, const unsigned char* extra,
                          size_t extra_size, const FgCoordRef* ref, std::vector<unsigned char>* stored,
                          std::string* anno_text, ENVELOPE* envelope = nullptr);

// Reads a geometry that has no companion value (a grid form or well-known
// binary, read as db_shape_from_columns reads it) straight into `shape`,
// whose arrays grow as needed: the points, z values and measures its
// stored form uncompresses to, their count and the entity; `*mask` gets
// the layer bits (VK_LAYER_Z, VK_LAYER_MEASURES) of the dimensions it has,
// under which VKS_feature_compress makes the very buffer the stored form
// carries, and `envelope`, when given, the envelope as above. Nothing is
// compressed: a reader that tests shapes before it keeps them makes the
// buffer of the ones it keeps alone. `shape`'s fid stays. Arrays of
// dimensions the shape lacks are freed.
// 0; -65; -141; -82; a coordinate outside the int32 range; -12.
int db_shape_points_from_column(const unsigned char* wkb, size_t wkb_size, const FgCoordRef* ref,
                                FgShape* shape, int32_t* mask, ENVELOPE* envelope = nullptr);

// Whether a plane value converts into system units of a grid of `origin`
// and `units` as the geometry library converts every coordinate the system
// keeps (geometry/units.h): (value - origin) * units + 0.5 above 0 and at
// most 2147483647. A row beyond it cannot be fetched (-139); NaN is refused.
bool db_plane_fits_system(double origin, double units, double value);

// The companion column of a spatial column: its name followed by
// kDbShapeCompanionSuffix, in `out` of `size` bytes. 0; -65; -322 when the
// name would not fit (or pass the DBMS's 63 bytes).
int db_shape_companion_column(const char* spatial_column, char* out, size_t size);
