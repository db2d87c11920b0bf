// Row fetch from the stream's own block of rows, which the execute
// (execute.cpp) bound column by column and the driver fills a block at a
// time (fixed-size values of at most ATTRBUFSIZE bytes a row; binary values
// in a room of their own per row, a longer one read whole from the driver's
// row when it is reached): one row per call copied
// into the caller's value records, the shape decoded into the caller's
// compressed feature and tested against the spatial filters; rows that fail
// never reach the caller.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "dbcatalog/logfiles.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/dates.h"
#include "dbcore/errors.h"
#include "dbcore/numeric_text.h"
#include "dbcore/record_text.h"
#include "dbcore/shape_store.h"
#include "dbcore/sqlstate.h"
#include "dbcore/sqlstates.h"
#include "dbcore/stream.h"
#include "dbcore/stream_columns.h"
#include "dbcore/types.h"
#include "dbdata/stream.h"
#include "geometry/envelope.h"
#include "geometry/relation.h"
#include "protocol/anno.h"
#include "protocol/compressed_feature.h"
#include "protocol/filter_tests.h"
#include "protocol/varlong.h"
#include "read_ahead.h"
#include "stream_data.h"
#include "svrsys/message.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

using vak::MsgLevel;

bool state_is(const db_diag& diag, const char* state) {
  if (std::strcmp(diag.sqlstate, state) == 0) return true;
  const char* tested = db_tested_state(diag.sqlstate);
  return tested != nullptr && std::strcmp(tested, state) == 0;
}

// The current row's value of a column in the block.
const unsigned char* value_of(const db_stream_data* d, const db_fetch_column& c) {
  return d->attributes.data() + c.offset + static_cast<size_t>(d->block_at) * static_cast<size_t>(c.size);
}

std::string too_long_text(const std::string& column, size_t bytes, bool exact, size_t width) {
  return vak::format(
      "The value of column \"%s\" is %s%zu bytes long; the longest text the column carries is %zu bytes",
      column.c_str(), exact ? "" : "more than ", bytes, width);
}

// Refuses a wide text longer than its column's width, which every buffer
// on its way is sized by: `bytes` long, or (not exact) longer than that.
// The extended error names the column and the width. -51.
int text_too_long(db_stream* stream, const db_fetch_column& c, size_t bytes, bool exact = true) {
  const db_diag diag =
      db_text_too_long(too_long_text(c.name, bytes, exact, static_cast<size_t>(c.text_width)));
  db_record_stream_dbms_error(stream, diag);
  VKS_message(MsgLevel::kError, "%s\n", diag.message);
  return vak::VK_DBMS_ERROR;
}

// Refuses a date outside the years the road carries, as the driver read it
// (the server's guard refuses the others before the row is sent). -51.
int date_out_of_range(db_stream* stream, const db_fetch_column& c, const unsigned char* v, int kind) {
  VK_DATE read{};
  db_odbc_to_tm(v, &read, kind);
  db_record_stream_dbms_error(stream, db_date_out_of_range(c.name, db_tm_text(read)));
  return vak::VK_DBMS_ERROR;
}

// A double read from a numeric column: the driver reads a value beyond a
// double as an infinity and a non-zero value below its least as 0. Such a
// read is checked against the value's text (read in pieces from the
// driver's row, whatever its length): a numeric that is not what the
// double says is refused (-51, 22003, the column and the value named),
// never handed over changed. NaN and the infinities stored as such pass.
int numeric_held(db_stream* stream, const db_fetch_column& c, int32_t column, const unsigned char* v) {
  double read = 0;
  std::memcpy(&read, v, sizeof read);
  if (!std::isinf(read) && read != 0) return 0;
  db_stream_data* d = db_data(stream);
  SQLRETURN r =
      SQLSetPos(d->query, static_cast<SQLSETPOSIROW>(d->block_at + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE);
  db_numeric_text text;
  char piece[4096];
  while (SQL_SUCCEEDED(r)) {
    SQLLEN ind = 0;
    r = SQLGetData(d->query, static_cast<SQLUSMALLINT>(column + 1), SQL_C_CHAR, piece, sizeof piece, &ind);
    if (r == SQL_NO_DATA || !SQL_SUCCEEDED(r) || ind == SQL_NULL_DATA) break;
    const size_t n = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) >= sizeof piece
                         ? sizeof piece - 1
                         : static_cast<size_t>(ind);
    text.feed(std::string_view(piece, n));
    if (r == SQL_SUCCESS) break;
  }
  if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) {
    db_record_stream_dbms_error(stream, db_get_diag_rec(stream->connection, &d->query, r));
    return vak::VK_DBMS_ERROR;
  }
  if (std::isinf(read) ? text.infinity() : !text.nonzero()) return 0;
  db_diag diag;
  diag.code = vak::VK_DBMS_ERROR;
  std::snprintf(diag.sqlstate, sizeof diag.sqlstate, "%s", sqlstate::kNumericValueOutOfRange);
  std::snprintf(diag.message, sizeof diag.message,
                "The value of column \"%s\" is %s, which a double cannot hold", c.name.c_str(),
                text.scientific().c_str());
  db_record_stream_dbms_error(stream, diag);
  VKS_message(MsgLevel::kError, "%s\n", diag.message);
  return vak::VK_DBMS_ERROR;
}

// The value of each hex digit (either case); 0xFF for any other byte.
constexpr std::array<unsigned char, 256> kHexValue = [] {
  std::array<unsigned char, 256> t{};
  t.fill(0xFF);
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 6; ++i) t['a' + i] = t['A' + i] = static_cast<unsigned char>(10 + i);
  return t;
}();

// The bytes of `n` hex digits at `digits` into the column's buffer, which
// `digits` may lie in (each byte is written at or behind the digits it is
// read from), and their count as the indicator. -82 for an odd count or a
// byte that is no hex digit.
int bytes_of_hex(db_fetch_column& c, const unsigned char* digits, size_t n) {
  const size_t bytes = n / 2;
  if (c.large.size() < bytes) c.large.resize(bytes);
  unsigned char* out = c.large.data();
  unsigned bad = n % 2;
  for (size_t i = 0; i < bytes; ++i) {
    const unsigned high = kHexValue[digits[2 * i]], low = kHexValue[digits[2 * i + 1]];
    bad |= (high | low) >> 4;
    out[i] = static_cast<unsigned char>(high << 4 | low);
  }
  c.indicator = bad != 0 ? 0 : static_cast<SQLLEN>(bytes);
  return bad != 0 ? vak::VK_SHAPE_INTEGRITY_ERROR : 0;
}

// Reads a binary value or a wide text of the current row whole into the
// column's buffer: from the block when it fits its room there; a longer one
// from the driver's row in pieces, starting with `initial` bytes of room
// (twice that and a terminator for a value read as hex, which is turned
// into its bytes). A text (SQL_C_CHAR) leaves one byte of every room to the
// driver's terminator. A wide text longer than its width is refused as soon
// as the driver tells its length (in the block, or at a piece), before its
// bytes are read: the buffer never grows past the width.
int read_whole(db_stream* stream, int32_t column, size_t initial) {
  db_stream_data* d = db_data(stream);
  db_fetch_column& c = d->fetch[static_cast<size_t>(column)];
  c.segment = 0;
  if (c.indicator == SQL_NULL_DATA) return 0;
  const size_t end = c.c_type == SQL_C_CHAR ? 1 : 0;
  const bool text = c.text_width > 0;
  const auto width = static_cast<size_t>(c.text_width);
  if (text && c.indicator >= 0 && static_cast<size_t>(c.indicator) > width)
    return text_too_long(stream, c, static_cast<size_t>(c.indicator));
  if (c.indicator >= 0 && static_cast<size_t>(c.indicator) + end <= static_cast<size_t>(c.size)) {
    const auto n = static_cast<size_t>(c.indicator);
    if (c.hex) return bytes_of_hex(c, value_of(d, c), n);
    if (c.large.size() < n) c.large.resize(n);
    if (n > 0) std::memcpy(c.large.data(), value_of(d, c), n);
    return 0;
  }
  // Cut in the block: the driver is put on the row, which it still holds,
  // and the value read from it in pieces.
  if (text) initial = std::min(initial, width + end);
  if (c.hex) initial = 2 * initial + end;
  if (c.large.size() < initial) c.large.resize(initial);
  SQLRETURN r =
      SQLSetPos(d->query, static_cast<SQLSETPOSIROW>(d->block_at + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE);
  size_t have = 0;
  while (SQL_SUCCEEDED(r)) {
    SQLLEN ind = 0;
    r = SQLGetData(d->query, static_cast<SQLUSMALLINT>(column + 1), c.c_type, c.large.data() + have,
                   static_cast<SQLLEN>(c.large.size() - have), &ind);
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r)) break;
    if (ind == SQL_NULL_DATA) {
      c.indicator = SQL_NULL_DATA;
      return 0;
    }
    // The bytes left before this call: the whole value's length is known.
    if (text && ind != SQL_NO_TOTAL && have + static_cast<size_t>(ind) > width)
      return text_too_long(stream, c, have + static_cast<size_t>(ind));
    const size_t room = c.large.size() - have - end;
    if (r == SQL_SUCCESS) {
      have += static_cast<size_t>(ind);
      break;
    }
    // Cut: the driver gives the bytes that were left before this call.
    have += room;
    if (text && have >= width) return text_too_long(stream, c, width, false);
    const size_t total =
        ind == SQL_NO_TOTAL ? c.large.size() * 2 : have + static_cast<size_t>(ind) - room + end;
    size_t next = total > c.large.size() ? total : c.large.size() * 2;
    if (text) next = std::min(next, width + 1 + end);
    c.large.resize(next);
  }
  if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) {
    const db_diag diag = db_get_diag_rec(stream->connection, &d->query, r);
    db_record_stream_dbms_error(stream, diag);
    return vak::VK_DBMS_ERROR;
  }
  c.indicator = static_cast<SQLLEN>(have);
  return c.hex ? bytes_of_hex(c, c.large.data(), have) : 0;
}

// A wide text of the current row, read whole (read_whole, which refused
// one longer than the column's width), into the caller's text.
int wide_text(db_stream* stream, int32_t column, char* out) {
  db_stream_data* d = db_data(stream);
  const db_fetch_column& c = d->fetch[static_cast<size_t>(column)];
  const auto n = static_cast<size_t>(c.indicator > 0 ? c.indicator : 0);
  if (n > static_cast<size_t>(c.text_width)) return text_too_long(stream, c, n);
  if (n > 0) std::memcpy(out, c.large.data(), n);
  out[n] = '\0';
  return 0;
}

// The row id of the current row: 0 when NULL or absent.
int32_t current_row_id(db_stream_data* d) {
  if (d->fetch_rowid < 0) return 0;
  const db_fetch_column& c = d->fetch[static_cast<size_t>(d->fetch_rowid)];
  if (!c.bound || c.indicator == SQL_NULL_DATA) return 0;
  int32_t id = 0;
  std::memcpy(&id, value_of(d, c), sizeof id);
  return id;
}

// Decodes the current row's shape with its companion value into the
// current feature, and gives its envelope in system units as the decode saw
// the points (the feature stays compressed). 0; -82 for a damaged value;
// -12.
int copy_feature(db_stream* stream, int32_t row_id, ENVELOPE* envelope) {
  db_stream_data* d = db_data(stream);
  const db_fetch_column& g = d->fetch[static_cast<size_t>(d->fetch_shape)];
  const unsigned char* extra = nullptr;
  size_t extra_size = 0;
  if (d->fetch_companion >= 0) {
    const db_fetch_column& x = d->fetch[static_cast<size_t>(d->fetch_companion)];
    if (x.indicator != SQL_NULL_DATA && x.indicator > 0) {
      extra = x.large.data();
      extra_size = static_cast<size_t>(x.indicator);
    }
  }
  const FgCoordRef* ref = stream->layer != nullptr ? stream->layer->coordref : nullptr;
  std::string anno;
  int r = db_shape_from_columns(g.large.data(), static_cast<size_t>(g.indicator), extra, extra_size, ref,
                                &d->stored, &anno, envelope);
  if (r != 0) return r;
  // The stored form: point count and entity type, then the compressed
  // buffer whose own length is its leading varLONG + 8; every length is
  // checked against what was fetched.
  const unsigned char* begin = d->stored.data();
  const unsigned char* end = begin + d->stored.size();
  if (d->stored.size() < 16) return vak::VK_SHAPE_INTEGRITY_ERROR;
  int32_t points = 0, entity = 0, body = 0;
  const unsigned char* p = VKS_decode_varLONG_bounded(begin, begin + 8, &points);
  if (p == nullptr || VKS_decode_varLONG_bounded(p, begin + 8, &entity) == nullptr)
    return vak::VK_SHAPE_INTEGRITY_ERROR;
  if (VKS_decode_varLONG_bounded(begin + 8, end, &body) == nullptr || body < 0 || points < 0)
    return vak::VK_SHAPE_INTEGRITY_ERROR;
  const size_t length = static_cast<size_t>(body) + 8;
  if (length > d->stored.size() - 8) return vak::VK_SHAPE_INTEGRITY_ERROR;
  COMPRESSED_FEATURE* f = d->current;
  const int32_t flags = stream->layer != nullptr ? stream->layer->layer_flags : 0;
  r = VKS_comp_feature_alloc_by_size(f, flags, static_cast<int32_t>(length));
  if (r != 0) return r == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : r;
  std::memcpy(f->buffer, begin + 8, length);
  f->shape.fid = row_id;
  f->shape.num_points = points;
  f->shape.entity = static_cast<int16_t>(entity);
  if (!anno.empty() && f->anno != nullptr)
    std::snprintf(f->anno->text, sizeof f->anno->text, "%s", anno.c_str());
  d->held_valid = true;
  return 0;
}

// Whether the current row's shape has no companion value: such a shape is
// read into the feature's points alone (read_points), and its buffer made
// only when the row is kept (keep_points).
bool points_alone(const db_stream_data* d) {
  if (d->fetch_companion < 0) return true;
  const db_fetch_column& x = d->fetch[static_cast<size_t>(d->fetch_companion)];
  return x.indicator == SQL_NULL_DATA || x.indicator <= 0;
}

// Decodes the current row's shape into the current feature's points and
// gives their envelope in system units; the buffer stays as it was. 0; -82
// for a damaged value; -139; -12.
int read_points(db_stream* stream, int32_t row_id, ENVELOPE* envelope) {
  db_stream_data* d = db_data(stream);
  const db_fetch_column& g = d->fetch[static_cast<size_t>(d->fetch_shape)];
  const FgCoordRef* ref = stream->layer != nullptr ? stream->layer->coordref : nullptr;
  COMPRESSED_FEATURE* f = d->current;
  const int r = db_shape_points_from_column(g.large.data(), static_cast<size_t>(g.indicator), ref, &f->shape,
                                            &d->points_mask, envelope);
  if (r != 0) return r;
  f->shape.fid = row_id;
  d->held_valid = true;
  return 0;
}

// Makes the buffer of a kept row read by read_points, the one its stored
// form carries, when the caller sees the shape; a shape the query appended
// for the filters alone gets none. Compressing leaves differences in the
// points' arrays, as every fetched feature has until it is uncompressed.
int keep_points(db_stream_data* d) {
  if (d->current == d->own_feature) return 0;
  const int r = VKS_feature_compress(d->current, d->points_mask);
  return r == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : r;
}

// The type code of a geometry in well-known binary (its kind, plus 1000
// for each of Z, M and ZM), or none when the bytes do not tell.
std::optional<uint32_t> wkb_type(const unsigned char* wkb, size_t size) {
  // A grid form (2) carries its type as little-endian well-known binary does.
  if (wkb == nullptr || size < 5 || wkb[0] > 2) return std::nullopt;
  uint32_t type = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t byte = wkb[wkb[0] != 0 ? 1 + i : 4 - i];
    type |= byte << (8 * i);
  }
  return type;
}

// The kinds of a type code ("POINT", "GEOMETRYCOLLECTION Z", ...), by their
// codes; the server keeps the kinds 1 to 6.
constexpr const char* kWkbKinds[] = {"GEOMETRY",
                                     "POINT",
                                     "LINESTRING",
                                     "POLYGON",
                                     "MULTIPOINT",
                                     "MULTILINESTRING",
                                     "MULTIPOLYGON",
                                     "GEOMETRYCOLLECTION",
                                     "CIRCULARSTRING",
                                     "COMPOUNDCURVE",
                                     "CURVEPOLYGON",
                                     "MULTICURVE",
                                     "MULTISURFACE",
                                     "CURVE",
                                     "SURFACE",
                                     "POLYHEDRALSURFACE",
                                     "TIN",
                                     "TRIANGLE"};

// The kind of a type code with its dimensions, or "unknown" when the code
// names none.
std::string wkb_kind(std::optional<uint32_t> type) {
  if (!type) return "unknown";
  const uint32_t base = *type % 1000, dims = *type / 1000;
  if (base >= std::size(kWkbKinds) || dims > 3) return vak::format("unknown (type code %u)", *type);
  static constexpr const char* kDims[] = {"", " Z", " M", " ZM"};
  return std::string(kWkbKinds[base]) + kDims[dims];
}

// Refuses the current row, whose shape cannot be read (`code` as the decode
// gave it: -82, or -139 for a coordinate outside the layer's grid): the
// stream's extended error names the row id, the table and the shape's kind.
int unreadable_shape(db_stream* stream, int32_t row_id, int code) {
  const db_stream_data* d = db_data(stream);
  const db_fetch_column& g = d->fetch[static_cast<size_t>(d->fetch_shape)];
  const std::optional<uint32_t> type =
      wkb_type(g.large.data(), g.indicator > 0 ? static_cast<size_t>(g.indicator) : 0);
  const std::string kind = wkb_kind(type);
  const LAYER* layer = stream->layer;
  const std::string table =
      layer != nullptr
          ? vak::format("%.*s.%.*s", static_cast<int>(sizeof layer->table_owner), layer->table_owner,
                        static_cast<int>(sizeof layer->table_name), layer->table_name)
          : std::string("the queried table");
  const std::string row = row_id != 0 ? vak::format("The row with row id %d", static_cast<int>(row_id))
                                      : std::string("A row (its row id not fetched)");
  std::string why;
  if (code == vak::VK_COORD_OUT_OF_RANGE) {
    const FgCoordRef* ref = layer != nullptr ? layer->coordref : nullptr;
    why = ref != nullptr ? vak::format(
                               "its %s has a coordinate outside the layer's grid (x/y origin %.17g "
                               "%.17g, %.17g units to one of the coordinate system)",
                               kind.c_str(), ref->falsex, ref->falsey, ref->xyunits)
                         : vak::format("its %s has a coordinate outside the layer's grid", kind.c_str());
  } else if (type && *type % 1000 >= 1 && *type % 1000 <= 6 && *type / 1000 <= 3) {
    why =
        vak::format("its %s is damaged or has parts the server does not keep (an empty part)", kind.c_str());
  } else {
    why = vak::format(
        "its shape is a %s, a kind the server does not read (it reads points, lines, areas "
        "and their multipart kinds)",
        kind.c_str());
  }
  db_diag diag;
  diag.code = code;
  std::snprintf(diag.message, sizeof diag.message, "%s in %s cannot be read: %s.", row.c_str(), table.c_str(),
                why.c_str());
  db_record_stream_dbms_error(stream, diag);
  if (db_xerr* xerr = db_stream_xerr(stream)) xerr->code = code;
  return code;
}

// Whether a filter is left to the exact test once the envelope test has
// run: a method beyond the envelope methods whose word the envelope test
// did not set. A filter that must not hold and whose search envelope lies
// apart from the feature's is satisfied already (no method can pass on
// shapes apart); without filter results wanted its exact test is skipped:
// its word is marked so that the exact test of the other filters leaves it
// alone. With filter results wanted it runs, for the relation word it gives.
bool exact_test_needed(db_stream_data* d, const ENVELOPE& e, bool words_wanted) {
  bool needed = false;
  for (int16_t i = 0; i < d->filter_count; ++i) {
    int32_t& word = d->filter_words[static_cast<size_t>(i)];
    if (d->filters[i].method <= SM_ENVP_BY_GRID || word != 0) continue;
    const ENVELOPE& s = d->filters[i].shape->shape.envelope;
    const bool apart = e.minx > s.maxx || e.miny > s.maxy || e.maxx < s.minx || e.maxy < s.miny;
    if (apart && !words_wanted) {
      word = FG_REL_COMPUTED;
      continue;
    }
    needed = true;
  }
  return needed;
}

// Whether the envelope the decode gave can stand for the one the
// uncompressed shape would compute: a shape with points, all of them at
// non-negative system coordinates. Otherwise the feature is uncompressed
// first, so that an empty or out-of-range shape is judged as it always was.
bool usable_envelope(const ENVELOPE& e) {
  return e.minx <= e.maxx && e.miny <= e.maxy && e.minx >= 0 && e.miny >= 0;
}

// The test of the current feature against the filters: 0 passed, -1
// rejected, or a code. The envelope test runs on the envelope the decode
// gave; a feature read as its buffer (not `points`) is uncompressed only
// when a filter is left that the envelopes cannot decide (most rows of a
// box query are decided by their envelopes alone: wholly inside an area
// filter, or apart from it).
int test_current(db_stream* stream, const ENVELOPE& decoded, bool words_wanted, bool points) {
  db_stream_data* d = db_data(stream);
  COMPRESSED_FEATURE* f = d->current;
  bool uncompressed = false;
  ENVELOPE envelope = decoded;
  auto uncompress = [&]() {
    int r = points ? 0 : VKS_feature_uncompress(1, f);
    if (r != 0) return r == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : r;
    r = FgsNvelop(&f->shape);
    if (r != 0) return VKS_map_shape_error_to_vak(r);
    envelope = f->shape.envelope;
    uncompressed = true;
    return 0;
  };
  if (!usable_envelope(envelope))
    if (const int r = uncompress(); r != 0) return r;
  f->shape.envelope = envelope;
  // The words go to the client only when it asked for them; otherwise the
  // exact test asks the geometry library for the pass alone.
  FILTER_SET set{d->filter_count, d->filters, words_wanted ? VK_FILTER_WORDS_COMPARED : VK_FILTER_WORDS_NONE,
                 d->specs};
  CANDIDATE candidate{f->shape.fid, 0, 0, envelope};
  int32_t survivors = 0, id = 0;
  std::fill(d->filter_words.begin(), d->filter_words.end(), 0);
  int r = VKS_test_envelopes(1, &candidate, &set, d->filter_words.data(), &survivors, &id);
  if (r != 0 || survivors == 0) return -1;
  if (!exact_test_needed(d, envelope, words_wanted)) return 0;
  if (!uncompressed)
    if (const int u = uncompress(); u != 0) return u;
  r = VKS_test_features(1, f, &f->shape.envelope, 0, &set, d->filter_words.data(), &survivors, &id);
  if (r == vak::VK_NO_MEMORY) return vak::VK_OUT_OF_SVMEM;
  if (r != 0 || survivors == 0) return -1;
  return 0;
}

// Whether the SQL left the row's hidden shape out: its box lies in the
// decided area, where the envelopes settle every filter alike.
bool decided_row(const db_stream_data* d) {
  if (d->decided_appended == 0 || d->shape_appended == 0 || d->fetch_shape < 0) return false;
  return d->fetch[static_cast<size_t>(d->fetch_shape)].indicator == 0;
}

// The failure of a fetch: `diag` as the driver gave it.
int fetch_failure(db_stream* stream, const db_diag& diag) {
  db_record_stream_dbms_error(stream, db_stream_refusal_of(diag));
  db_stream_release_fetch(stream);
  if (state_is(diag, sqlstate::kOdbcSyntaxError)) {
    stream->xerr.code = vak::VK_INVALID_SQL;
    return vak::VK_INVALID_SQL;
  }
  VKS_message(MsgLevel::kError, "db_array_fetch_attrs Fetch Error (%d)\n", static_cast<int>(diag.code));
  return vak::VK_DBMS_ERROR;
}

// Moves to the next row, fetching the next block from the driver when the
// one in hand is used up: 0 at a row (the columns' indicators its own),
// VK_FINISHED past the last row, or a failure. A block with a row the
// driver could not give hands out the rows before it, then fails as a
// fetch of that row alone would.
int next_row(db_stream* stream) {
  db_stream_data* d = db_data(stream);
  for (;;) {
    if (d->block_at + 1 < static_cast<int32_t>(d->block_fetched)) {
      const auto k = static_cast<size_t>(++d->block_at);
      const SQLUSMALLINT status = d->row_status[k];
      if (status == SQL_ROW_NOROW || status == SQL_ROW_DELETED) continue;
      if (status == SQL_ROW_ERROR) return fetch_failure(stream, d->row_failure);
      for (db_fetch_column& c : d->fetch) c.indicator = c.indicators[k];
      return 0;
    }
    d->block_fetched = 0;
    d->block_at = -1;
    // The block read ahead while the rows before it were handed out, or
    // else the next block fetched now.
    SQLRETURN f = SQL_SUCCESS;
    db_diag failure;
    if (!db_read_ahead_take(stream, &f, &failure)) {
      db_connection_settle_reads(stream->connection);
      f = db_read_ahead_rebind(stream) ? SQLFetchScroll(d->query, SQL_FETCH_NEXT, 0) : SQL_ERROR;
      if (f != SQL_NO_DATA && !SQL_SUCCEEDED(f)) {
        failure = db_get_diag_rec(stream->connection, &d->query, f);
      } else if (f == SQL_SUCCESS_WITH_INFO &&
                 std::find(d->row_status.begin(),
                           d->row_status.begin() + static_cast<std::ptrdiff_t>(d->block_fetched),
                           SQL_ROW_ERROR) !=
                     d->row_status.begin() + static_cast<std::ptrdiff_t>(d->block_fetched)) {
        d->row_failure = db_get_diag_rec(stream->connection, &d->query, SQL_ERROR);
      }
    }
    if (f == SQL_NO_DATA) {
      db_stream_release_fetch(stream);
      return vak::VK_FINISHED;
    }
    if (!SQL_SUCCEEDED(f)) return fetch_failure(stream, failure);
    if (d->block_fetched == 0) {
      db_stream_release_fetch(stream);
      return vak::VK_FINISHED;
    }
    db_read_ahead_start(stream);
  }
}

// Copies the caller's columns of the current row into the value records.
int copy_row(db_stream* stream, void** values, int16_t* indicators, int16_t shape_indicator) {
  db_stream_data* d = db_data(stream);
  for (int32_t i = 0; i < d->caller_count; ++i) {
    db_fetch_column& c = d->fetch[static_cast<size_t>(i)];
    if (i == d->fetch_shape) {
      if (indicators != nullptr) indicators[i] = shape_indicator;
      continue;
    }
    if (!c.bound && c.type != VK_SHAPE) {
      if (const int r = read_whole(stream, i, 65536); r != 0) return r;
    }
    const bool null = c.indicator == SQL_NULL_DATA;
    if (indicators != nullptr) indicators[i] = null ? VK_IND_NULL : VK_IND_VALUE;
    c.segment = 0;
    if (null || values == nullptr || values[i] == nullptr) continue;
    const unsigned char* v = value_of(d, c);
    switch (c.type) {
      case VK_SMALLINT:
        std::memcpy(values[i], v, 2);
        break;
      case VK_INTEGER:
      case VK_FLOAT:
        std::memcpy(values[i], v, 4);
        break;
      case VK_RASTER:
        std::memcpy(&static_cast<RASTERATTR*>(values[i])->raster_id, v, 4);
        break;
      case VK_DOUBLE:
        if (c.numeric)
          if (const int r = numeric_held(stream, c, i, v); r != 0) return r;
        std::memcpy(values[i], v, 8);
        break;
      case VK_STRING: {
        // The caller's text holds the column's width and a terminator; a wide
        // text was read whole, and one longer than its width is refused.
        if (!c.bound) {
          if (const int r = wide_text(stream, i, static_cast<char*>(values[i])); r != 0) return r;
          break;
        }
        const size_t n = c.indicator < 0 ? 0 : std::min<size_t>(static_cast<size_t>(c.indicator), c.size - 1);
        std::memcpy(values[i], v, n);
        static_cast<char*>(values[i])[n] = '\0';
        break;
      }
      case VK_DATE_TYPE: {
        const int kind = c.c_type == SQL_C_TYPE_DATE   ? DB_C_DATE
                         : c.c_type == SQL_C_TYPE_TIME ? DB_C_TIME
                                                       : DB_C_TIMESTAMP;
        if (!db_odbc_date_in_range(v, kind)) return date_out_of_range(stream, c, v, kind);
        db_odbc_to_tm(v, static_cast<VK_DATE*>(values[i]), kind);
        break;
      }
      default: {
        // A binary value: its first segment (at most DB_BLOB_BUFFER bytes)
        // into the caller's record; the rest through
        // DB_stream_get_blob_segment. The piece is always a whole segment,
        // whatever the stream's BLOBBUFSIZE: a first piece shorter than a
        // segment tells the caller that the value ends there.
        auto* blob = static_cast<BLOB_DATA*>(values[i]);
        const auto length = static_cast<int32_t>(c.indicator);
        const int32_t n = length < DB_BLOB_BUFFER ? length : DB_BLOB_BUFFER;
        if (blob->data != nullptr && n > 0) std::memcpy(blob->data, c.large.data(), static_cast<size_t>(n));
        blob->size = n;
        c.segment = n;
        break;
      }
    }
  }
  return 0;
}

}  // namespace

db_diag db_stream_refusal_of(const db_diag& diag) {
  if (std::strcmp(diag.sqlstate, sqlstate::kStringDataTooLong) != 0) return db_date_refusal_of(diag);
  constexpr std::string_view kPast = " bytes, past the longest text of ";
  const std::string_view m = diag.message;
  std::string column;
  std::string_view held;
  if (!db_guard_refusal_parts(m, kPast, &column, &held)) return diag;
  // The decimal `text` starts with; `whole`: all of it.
  const auto number = [](std::string_view text, size_t& out, bool whole) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end != text.data() && (!whole || end == text.data() + text.size());
  };
  const size_t after = static_cast<size_t>(held.data() - m.data()) + held.size() + kPast.size();
  size_t bytes = 0, limit = 0;
  if (!number(held, bytes, true) || !number(m.substr(after), limit, false)) return diag;
  db_diag refusal = db_text_too_long(too_long_text(column, bytes, true, limit));
  refusal.native = diag.native;
  return refusal;
}

bool db_envelope_decides(const db_stream_data* d) {
  if (d->search_active == 0 || d->exact != 0) return false;
  for (int16_t i = 0; i < d->filter_count; ++i)
    if (d->filters[i].method != SM_ENVP || d->filters[i].truth == 0) return false;
  return true;
}

int DB_stream_fetch_row(db_stream* stream, int32_t log_flag, void** values, int16_t* indicators,
                        int32_t* filter_results, int32_t* row_id) {
  if (stream == nullptr || stream->data == nullptr) return vak::VK_INVALID_POINTER;
  db_stream_data* d = db_data(stream);
  // Another stream's block read ahead is waited for: this fetch may use the
  // driver.
  if (stream->connection != nullptr && stream->connection->reading_ahead != nullptr &&
      stream->connection->reading_ahead != stream)
    db_connection_settle_reads(stream->connection);
  DB_instance_clear_xerr(stream->connection);
  DB_stream_clear_xerr(stream);
  if (row_id != nullptr) *row_id = -1;
  d->rows_passed = 0;
  if (d->pending) {
    d->pending = false;
    if (const int r = db_execute_sql(stream, d->search_condition, false); r != 0) return r;
    d->first_fetch_done = 1;
  }
  if (!d->executed || d->query == nullptr) return vak::VK_FINISHED;
  const bool filters = d->filter_count > 0;
  for (;;) {
    if (const int r = next_row(stream); r != 0) return r;
    const int32_t id = current_row_id(d);
    int16_t shape_indicator = VK_IND_VALUE;
    if (d->fetch_shape >= 0 && decided_row(d)) {
      // A hidden shape the SQL left out: the row gets the decided area's
      // answer, worked out when the query was planned (execute.cpp).
      if (filters && !db_envelope_decides(d)) {
        if (!d->decided_pass) continue;
        if (filter_results != nullptr) {
          // Filters set anew since the execute leave words of their own 0.
          const size_t n = static_cast<size_t>(d->filter_count);
          std::fill(filter_results, filter_results + n, 0);
          std::copy_n(d->decided_words.begin(), std::min(n, d->decided_words.size()), filter_results);
        }
      }
    } else if (d->fetch_shape >= 0) {
      // The shape and its companion are read in column order.
      if (const int r = read_whole(stream, d->fetch_shape, static_cast<size_t>(d->shape_buffer_size)); r != 0)
        return r == vak::VK_SHAPE_INTEGRITY_ERROR ? unreadable_shape(stream, id, r) : r;
      if (d->fetch_companion >= 0)
        if (const int r = read_whole(stream, d->fetch_companion, 512); r != 0) return r;
      const db_fetch_column& g = d->fetch[static_cast<size_t>(d->fetch_shape)];
      if (g.indicator == SQL_NULL_DATA || g.indicator == 0) {
        if (filters) continue;  // a row without a shape never passes a filter
        shape_indicator = VK_IND_NULL;
      } else if (d->fetch_rowid >= 0 && id != 0 && d->held_valid && d->current->shape.fid == id) {
        // The same feature as the caller holds: not decoded again.
        if (d->rejected_valid && d->rejected == id) continue;
        shape_indicator = VK_IND_SHAPE_NOT_SENT;
      } else {
        ENVELOPE envelope{};
        const bool points = points_alone(d);
        if (const int r = points ? read_points(stream, id, &envelope) : copy_feature(stream, id, &envelope);
            r != 0) {
          d->held_valid = false;
          if (r == vak::VK_SHAPE_INTEGRITY_ERROR || r == vak::VK_COORD_OUT_OF_RANGE)
            return unreadable_shape(stream, id, r);
          return r;
        }
        if (filters && !db_envelope_decides(d)) {
          const int t = test_current(stream, envelope, filter_results != nullptr, points);
          if (t == -1) {
            d->rejected_valid = true;
            d->rejected = id;
            continue;
          }
          if (t != 0) return t;
          if (filter_results != nullptr)
            std::memcpy(filter_results, d->filter_words.data(), sizeof(int32_t) * d->filter_count);
        }
        if (points)
          if (const int r = keep_points(d); r != 0) {
            d->held_valid = false;
            return r;
          }
      }
      if (d->shape_appended != 0 && shape_indicator == VK_IND_NULL) shape_indicator = VK_IND_VALUE;
    }
    if (const int r = copy_row(stream, values, indicators, shape_indicator); r != 0) return r;
    d->rows_passed = 1;
    if (row_id != nullptr) *row_id = id;
    if (d->auto_log != 0 && log_flag != 0 && d->auto_log_handle > 0 && id > 0)
      if (const int r = DB_log_add_id_list(stream->connection, d->auto_log_handle, &id, 1); r != 0) return r;
    return 0;
  }
}

int DB_stream_set_read_ahead(db_stream* stream, int32_t on) {
  if (stream == nullptr || stream->data == nullptr) return vak::VK_INVALID_POINTER;
  db_stream_data* d = db_data(stream);
  d->read_ahead = on != 0;
  if (!d->read_ahead) db_read_ahead_drop(stream);
  return 0;
}

int DB_stream_get_blob_segment(db_stream* stream, int16_t column, int32_t max, int32_t* length, char* out) {
  if (stream == nullptr || stream->data == nullptr || length == nullptr || out == nullptr)
    return vak::VK_INVALID_POINTER;
  db_stream_data* d = db_data(stream);
  DB_instance_clear_xerr(stream->connection);
  DB_stream_clear_xerr(stream);
  *length = 0;
  if (column < 0 || column >= d->caller_count || max < 0) return vak::VK_INVALID_PARAM_VALUE;
  db_fetch_column& c = d->fetch[static_cast<size_t>(column)];
  if (c.bound || c.indicator == SQL_NULL_DATA) return vak::VK_INVALID_PARAM_VALUE;
  const int32_t total = static_cast<int32_t>(c.indicator);
  const int32_t left = total - c.segment;
  const int32_t n = left < max ? left : max;
  if (n > 0) std::memcpy(out, c.large.data() + c.segment, static_cast<size_t>(n));
  c.segment += n > 0 ? n : 0;
  *length = n > 0 ? n : 0;
  return 0;
}
