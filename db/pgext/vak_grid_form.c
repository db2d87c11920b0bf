/*
 * vak_grid_form.c
 *	  A shape's grid form: the well-known binary of a 2D point, line or area
 *	  (or a multi form of one) with its coordinates as the layer's system
 *	  values, which the server's sessions read in place of the well-known
 *	  binary.
 *
 * A session turns every coordinate it reads into a system value, the 32-bit
 * integer floor((v - origin) * units + 0.5); here the same value is worked
 * out from the same doubles with the same operations, so the session gets
 * exactly what it would have worked out itself.  Written as differences
 * from the previous point, those values take 2 to 4 bytes where the double
 * took 8, and the text the server sends of a value is twice its bytes.
 *
 * The form, every number little-endian:
 *   byte 0      2 (a well-known binary starts with its byte order, 0 or 1)
 *   bytes 1-4   the well-known binary's type: 1 point, 2 line, 3 polygon,
 *               4 multipoint, 5 multiline, 6 multipolygon (no z, no m)
 *   the body    point: one pair; line: a count n and n pairs; polygon: a
 *               count of rings, and for each ring (n << 1 | turned) and n
 *               pairs; a multi form: a count of members and each member's
 *               body.  Counts are unsigned LEB128.
 *   a pair      x and y, each as the difference from the previous point's
 *               (0 before the first point of the value), zigzag-coded
 *               (d >= 0: 2d; d < 0: -2d - 1) as unsigned LEB128.
 * A ring is marked turned when it runs the other way round than the system
 * keeps areas (outer rings counterclockwise, islands clockwise), judged as
 * the session judges it: twice the signed area summed over the ring's
 * doubles from its first point, a ring without area not turned.  Its points
 * stay in the order written; the session turns them.
 *
 * What has no grid form is given back unchanged, so that the session reads
 * it as it always did (and refuses it, naming why, where it must): z or
 * measures, other kinds and collections, an empty point, a value the
 * system cannot hold, big-endian or unreadable bytes.
 */
#include "postgres.h"

#include <math.h>

#include "fmgr.h"
#include "utils/builtins.h"

typedef struct GridReader {
  const unsigned char* p;
  const unsigned char* end;
} GridReader;

typedef struct GridWriter {
  unsigned char* out;
  size_t at;
  size_t room;
  int64 last_x;
  int64 last_y;
  double origin_x;
  double origin_y;
  double units;
} GridWriter;

static bool read_u32(GridReader* r, uint32* v) {
  if (r->end - r->p < 4) return false;
  *v = (uint32)r->p[0] | (uint32)r->p[1] << 8 | (uint32)r->p[2] << 16 | (uint32)r->p[3] << 24;
  r->p += 4;
  return true;
}

static bool read_f64(GridReader* r, double* d) {
  uint64 v = 0;
  int i;

  if (r->end - r->p < 8) return false;
  for (i = 0; i < 8; ++i) v |= (uint64)r->p[i] << (8 * i);
  memcpy(d, &v, sizeof *d);
  r->p += 8;
  return true;
}

/* A little-endian header of `want` (0: any base type of 1..6), no z or m. */
static bool read_header(GridReader* r, uint32 want, uint32* type) {
  if (r->end - r->p < 5 || r->p[0] != 1) return false;
  r->p += 1;
  if (!read_u32(r, type) || *type < 1 || *type > 6) return false;
  return want == 0 || *type == want;
}

static bool put_varint(GridWriter* w, uint64 v) {
  do {
    if (w->at >= w->room) return false;
    w->out[w->at++] = (unsigned char)((v & 0x7F) | (v >= 0x80 ? 0x80 : 0));
    v >>= 7;
  } while (v != 0);
  return true;
}

/* floor((v - origin) * units + 0.5) when a 32-bit integer holds it. */
static bool system_value(double origin, double units, double v, int64* out) {
  const double d = floor((v - origin) * units + 0.5);

  if (!isfinite(d) || d < (double)PG_INT32_MIN || d > (double)PG_INT32_MAX) return false;
  *out = (int64)d;
  return true;
}

static bool put_value(GridWriter* w, int64 value, int64* last) {
  const int64 d = value - *last;

  *last = value;
  return put_varint(w, d >= 0 ? (uint64)d << 1 : ((uint64)(-(d + 1)) << 1) | 1);
}

static bool pair(GridReader* r, GridWriter* w) {
  double x, y;
  int64 sx, sy;

  if (!read_f64(r, &x) || !read_f64(r, &y)) return false;
  if (!system_value(w->origin_x, w->units, x, &sx) || !system_value(w->origin_y, w->units, y, &sy))
    return false;
  return put_value(w, sx, &w->last_x) && put_value(w, sy, &w->last_y);
}

/* A run of points: its count (shifted left once, with `flag`) and its pairs. */
static bool run(GridReader* r, GridWriter* w, uint32 count, bool shifted, bool flag) {
  uint32 i;

  if (count > (size_t)(r->end - r->p) / 16) return false;
  if (!put_varint(w, shifted ? ((uint64)count << 1 | (flag ? 1 : 0)) : count)) return false;
  for (i = 0; i < count; ++i)
    if (!pair(r, w)) return false;
  return true;
}

/*
 * Whether the ring of `count` points at `p` runs the other way round than
 * the system keeps it: the same sum, in the same order, as the session's.
 */
static bool turned_ring(const unsigned char* p, uint32 count, bool outer) {
  GridReader at = {p, p + (size_t)count * 16};
  double v0, v1, a0, a1, b0, b1;
  double twice = 0;
  uint32 i;

  if (count < 3) return false;
  read_f64(&at, &v0);
  read_f64(&at, &v1);
  read_f64(&at, &a0);
  read_f64(&at, &a1);
  for (i = 1; i + 1 < count; ++i) {
    read_f64(&at, &b0);
    read_f64(&at, &b1);
    twice += (a0 - v0) * (b1 - v1) - (b0 - v0) * (a1 - v1);
    a0 = b0;
    a1 = b1;
  }
  return !(twice == 0 || (twice > 0) == outer);
}

static bool body(GridReader* r, GridWriter* w, uint32 type) {
  uint32 count, i;

  switch (type) {
    case 1: {
      const unsigned char* at = r->p;
      double x, y;

      /* The empty point (NaN, NaN) has no grid form. */
      if (!read_f64(r, &x) || !read_f64(r, &y) || (isnan(x) && isnan(y))) return false;
      r->p = at;
      return pair(r, w);
    }
    case 2:
      return read_u32(r, &count) && run(r, w, count, false, false);
    case 3:
      if (!read_u32(r, &count) || count > (size_t)(r->end - r->p) / 4 || !put_varint(w, count)) return false;
      for (i = 0; i < count; ++i) {
        uint32 points;

        if (!read_u32(r, &points) || points > (size_t)(r->end - r->p) / 16) return false;
        if (!run(r, w, points, true, turned_ring(r->p, points, i == 0))) return false;
      }
      return true;
    default: {
      const uint32 member = type - 3;

      if (!read_u32(r, &count) || count > (size_t)(r->end - r->p) / 9 || !put_varint(w, count)) return false;
      for (i = 0; i < count; ++i) {
        uint32 got;

        if (!read_header(r, member, &got) || !body(r, w, member)) return false;
      }
      return true;
    }
  }
}

PG_FUNCTION_INFO_V1(vk_grid_form);

/* vk_grid_form(wkb bytea, origin_x float8, origin_y float8, units float8) RETURNS bytea */
Datum vk_grid_form(PG_FUNCTION_ARGS) {
  bytea* wkb = PG_GETARG_BYTEA_PP(0);
  const size_t size = VARSIZE_ANY_EXHDR(wkb);
  GridReader r = {(const unsigned char*)VARDATA_ANY(wkb), (const unsigned char*)VARDATA_ANY(wkb) + size};
  GridWriter w;
  uint32 type;
  bytea* result;

  memset(&w, 0, sizeof w);
  w.origin_x = PG_GETARG_FLOAT8(1);
  w.origin_y = PG_GETARG_FLOAT8(2);
  w.units = PG_GETARG_FLOAT8(3);
  /*
   * A pair takes at most 10 bytes where it took 16 (a difference of two
   * 32-bit values has 33 bits, 5 bytes coded), and counts and headers
   * shrink: the form never needs more room than the well-known binary's.
   * A full buffer gives the value back unchanged all the same.
   */
  w.room = size + 16;
  result = (bytea*)palloc(VARHDRSZ + w.room);
  w.out = (unsigned char*)VARDATA(result);
  if (!read_header(&r, 0, &type)) PG_RETURN_BYTEA_P(wkb);
  w.out[0] = 2;
  w.out[1] = (unsigned char)type;
  w.out[2] = w.out[3] = w.out[4] = 0;
  w.at = 5;
  if (!body(&r, &w, type) || r.p != r.end) {
    pfree(result);
    PG_RETURN_BYTEA_P(wkb);
  }
  SET_VARSIZE(result, VARHDRSZ + w.at);
  PG_RETURN_BYTEA_P(result);
}
