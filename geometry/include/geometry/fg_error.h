// Status codes of the geometry library. Every operation returns 0 or one of
// these (negative) codes; the server core translates them into its own codes.
#pragma once

extern "C" {

enum FgError : int {
  FG_SUCCESS = 0,
  FG_FALSE = -2000,                  // "no": false predicate, not found, does not compile
  FG_INVALID_SHAPE = -2001,          // the shape argument is not a shape
  FG_NULL_POINTER = -2002,           // a required pointer argument is null
  FG_INVALID_PARAM = -2003,          // a parameter value is outside its domain
  FG_INVALID_RESULT = -2004,         // the shape built or changed is not valid
  FG_INVALID_PART = -2005,           // the part (or ring) number does not exist
  FG_INVALID_ENTITY = -2006,         // the entity type is not valid for the operation
  FG_INCOMPATIBLE_ENTITIES = -2007,  // the shapes are of incompatible entity types
  FG_INTEGRITY_ERROR = -2008,        // the point array contradicts the entity
  FG_INVALID_SEARCH_METHOD = -2009,
  FG_NOT_AN_END_POINT = -2010,  // the point is not an end point of the line
  FG_INVALID_RADIUS = -2011,
  FG_TOO_MANY_POINTS = -2012,  // a result would hold too many points
  FG_SLIVERS_ONLY = -2013,     // the overlay result consists of slivers only
  FG_NOT_A_VERTEX = -2014,
  FG_INVALID_BUFFER_DISTANCE = -2015,
  FG_NEGATIVE_COORDINATE = -2016,  // a point has a negative system coordinate
  FG_PATH_NOT_IN_SHAPE = -2017,
  FG_OUT_OF_MEMORY = -2018,
  FG_INVALID_PART_OFFSET = -2019,  // a part offset is not below the point count
  FG_COORDREFS_DIFFER = -2020,     // coordinate references differ (or xy/z units for 3D length)
  FG_COORD_OUT_OF_BOUNDS = -2021,  // a coordinate lies outside the system-unit range
  FG_INVALID_ENVELOPE = -2022,     // the envelope is inside-out
  FG_INVALID_COORDREF = -2023,     // the argument is not a coordinate reference
  FG_UNKNOWN_COORDSYS_CODE = -2024,
  FG_INVALID_COORDSYS_DESCRIPTION = -2025,
  FG_PROJECTION_FAILED = -2026,
  FG_RINGS_OVERLAP = -2027,
  FG_TOO_FEW_POINTS = -2028,
  FG_MISPLACED_SEPARATOR = -2029,
  FG_RING_NOT_CLOSED = -2030,
  FG_HOLE_OUTSIDE_SHELL = -2031,
  FG_RING_WITHOUT_AREA = -2032,
  FG_VERTICAL_LINE = -2033,
  FG_PARTS_OVERLAP = -2034,
  FG_SELF_INTERSECTION = -2035,
  FG_READ_ONLY = -2036,
  FG_MEASURE_COUNT_MISMATCH = -2037,
  FG_INVALID_PART_COUNT = -2038,  // the number of parts does not fit the geometry type
  FG_BUFFER_TOO_SMALL = -2039,    // the caller's buffer is too small for a binary form
  FG_INVALID_BYTE_ORDER = -2040,
  FG_INVALID_GEOMETRY_TYPE = -2041,
  FG_TEXT_TOO_LONG = -2042,  // the text would exceed the maximum (or the buffer's) length
  FG_NO_SQL_TYPE = -2043,
  FG_WRONG_SQL_TYPE = -2044,
  FG_UNBALANCED_PARENTHESES = -2045,
  FG_TEXT_SYNTAX = -2046,
  FG_TOO_MANY_PARTS = -2047,
  FG_NIL_HAS_NO_WKB = -2048,
  FG_UNION_UNRESOLVED = -666,      // an area union cannot resolve two outlines at a node
  FG_UNION_SAME_DIRECTION = -777,  // two outlines leave a union node in the same direction
};

}  // extern "C"
