// The record filters in XDR and the record operations over the XDR
// transport. Field orders are the records' XDR orders on the wire, which are not
// always their memory orders.
#include "protocol/xdr_records.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "protocol/compressed_feature.h"
#include "protocol/native_records.h"
#include "protocol/varlong.h"
#include "record_alloc.h"
#include "state_lineage.h"
#include "svrsys/message.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "xdr_items.h"

namespace x = vak::xdr;

namespace {

// The cap is tested in both directions. On a read it is tested before length + 1 bytes are
// allocated, so a received length can neither overflow that sum nor ask for more than about a
// megabyte.
constexpr int32_t kMaxDescription = 1 << 20;  // a coordinate system's text

// Texts of a fixed field: the wire bound and the field's own width.
#define TEXT(field, bound) x::text(s, r->field, sizeof r->field, bound)
// These shorthands expand against locals named s and r, so a filter that uses them must keep those
// two names. TEXT also takes sizeof of the field, so it works for arrays and would give a wrong
// width for a pointer. Chained with &&, they stop at the first failure, and the order of the chain
// is the order on the wire.
#define I32(field) x::i32(s, &r->field)
#define U32(field) x::u32(s, &r->field)
#define F64(field) x::f64(s, &r->field)

}  // namespace

// --- geometry companions and protocol records ----------------------------------------

bool_t xdr_POINT(XDR* s, POINT* r) { return I32(x) && I32(y); }
bool_t xdr_POINT3D(XDR* s, POINT3D* r) { return I32(x) && I32(y) && I32(z); }

// Codes one segment of a longer blob: its length, a flag for the last segment, then the bytes
// without padding. Lengths and flags pass through local copies, so the caller's length and last
// change only after the whole segment has been coded. Once the segments are done, XDR_blob_end
// adds the padding for their total.
bool_t XDR_blob_seg(XDR* s, void* buffer, size_t room, int32_t* length, int32_t* last) {
  // Without a length there is nothing to code: the call succeeds and leaves the stream untouched.
  if (length == nullptr) return TRUE;
  int32_t flag = last != nullptr ? *last : 0;
  int32_t n = *length;
  if (!x::i32(s, &n) || !x::i32(s, &flag)) return FALSE;
  // The limits hold for both directions, but the refusal is reported only when decoding, where the
  // count came from the peer. A segment of length 0 may come with a null buffer, a longer one may
  // not. With room 100, a count of 101 or of -1 is refused before a byte is copied.
  if (n < 0 || static_cast<size_t>(n) > room || (n > 0 && buffer == nullptr)) {
    if (s->x_op == XDR_DECODE) x::refused("XDR_blob_seg", static_cast<unsigned>(n), room);
    return FALSE;
  }
  if (!x::raw(s, buffer, static_cast<size_t>(n))) return FALSE;
  *length = n;
  if (last != nullptr) *last = flag;
  return TRUE;
}

// Takes the total length of the blob, not that of the last segment, because XDR pads opaque data
// as a whole to a multiple of four. Segments of 6 and 4 bytes make 10, which needs two bytes of
// padding; padding them one by one would give a different stream.
bool_t XDR_blob_end(XDR* s, int32_t length) {
  if (length < 0) return FALSE;
  return x::pad(s, static_cast<size_t>(length)) ? TRUE : FALSE;
}
bool_t xdr_ENVELOPE(XDR* s, ENVELOPE* r) { return I32(minx) && I32(miny) && I32(maxx) && I32(maxy); }
bool_t xdr_VK_ENVELOPE(XDR* s, VK_ENVELOPE* r) { return F64(minx) && F64(miny) && F64(maxx) && F64(maxy); }
bool_t xdr_VK_DATE(XDR* s, VK_DATE* r) {
  return I32(tm_sec) && I32(tm_min) && I32(tm_hour) && I32(tm_mday) && I32(tm_mon) && I32(tm_year) &&
         I32(tm_wday) && I32(tm_yday) && I32(tm_isdst);
}

// Releases up to major version 3 carry their description as 64 characters,
// later ones as a string; the decision reads the major version just coded.
bool_t xdr_RELEASE(XDR* s, RELEASE* r) {
  // The major version has to be coded before the description, since on a read it is the received
  // value that picks the form below. Major 3 takes the 64-character vector, major 4 the string of
  // at most 96.
  if (!I32(major) || !I32(minor) || !I32(fix_level)) return 0;
  if (r->major > 3) {
    if (!TEXT(description, 96)) return 0;
  } else {
    if (!x::charvec(s, r->description, 64)) return 0;
    // A character vector of 64 can arrive with no NUL in it, so the byte after it is set here. The
    // field must therefore stay at least 65 characters wide.
    if (s->x_op == XDR_DECODE) r->description[64] = '\0';
  }
  return I32(release_number);
}

namespace {

bool coordref_numbers(XDR* s, FgCoordRef* r) {
  return F64(falsex) && F64(falsey) && F64(falsez) && F64(falsem) && F64(xyunits) && F64(zunits) &&
         F64(munits) && F64(xyround) && F64(zround) && F64(mround) && F64(xyhalf) && F64(zhalf) && F64(mhalf);
}

// The description: a long with its length without the NUL (0 for none), then
// the text bounded by length + 1. A received 0 leaves the description alone.
bool coordref_description(XDR* s, FgCoordRef* r) {
  if (s->x_op == XDR_ENCODE) {
    // A missing description is sent like an empty one, as length 0 with no text after it. The text
    // "abc" goes as the long 3 followed by a string with room and bound 4.
    const size_t n = r->description != nullptr ? std::strlen(r->description) : 0;
    if (n > static_cast<size_t>(kMaxDescription)) return false;
    int32_t len = static_cast<int32_t>(n);
    if (!x::i32(s, &len)) return false;
    return len == 0 || x::text(s, r->description, n + 1, static_cast<u_int>(n + 1));
  }
  int32_t len = 0;
  if (!x::i32(s, &len)) return false;
  if (len < 0 || len > kMaxDescription)
    return x::refused("xdr_COORDREF", static_cast<unsigned>(len), kMaxDescription);
  if (len == 0) return true;
  // The text is read into a block of its own, and the old description is freed only once the new
  // one is complete. A failed read thus leaves the record with the description it had. The record
  // owns the new block, which comes from calloc and has to go back through free.
  auto* text = static_cast<char*>(std::calloc(1, static_cast<size_t>(len) + 1));
  if (text == nullptr) return false;
  if (!x::text(s, text, static_cast<size_t>(len) + 1, static_cast<u_int>(len) + 1)) {
    std::free(text);
    return false;
  }
  std::free(r->description);
  r->description = text;
  return true;
}

// Codes a whole reference in one of two forms: thirteen numbers, the description, and in the
// current form the srid at the end. The older form has no srid on the wire, so a reader sets it to
// 0 rather than keep a value from an earlier use of the record.
bool coordref_form(XDR* s, FgCoordRef* r, bool old) {
  if (!coordref_numbers(s, r) || !coordref_description(s, r)) return false;
  if (old) {
    if (s->x_op == XDR_DECODE) r->srid = 0;
    return true;
  }
  return I32(srid);
}

}  // namespace

bool_t xdr_COORDREF(XDR* s, FgCoordRef* r) { return coordref_form(s, r, false); }

namespace vak::xdr {

struct FeatureWords {
  u_int points = 0, z = 0, m = 0, coordref = 0;
};

// The 15 header items; the presence words go to `w`, never into the shape.
bool feature_header(XDR* s, FgShape* r, FeatureWords* w) {
  // When encoding, the presence words come from whether the shape's pointers are set. When
  // decoding, the same four variables are filled from the wire at the end of the list below, and
  // the caller reads them to learn which arrays follow.
  if (s->x_op == XDR_ENCODE) {
    w->points = r->points != nullptr ? 1 : 0;
    w->z = r->zvals != nullptr ? 1 : 0;
    w->m = r->mvals != nullptr ? 1 : 0;
    w->coordref = r->coordref != nullptr ? 1 : 0;
  }
  // On a read num_points goes into the shape as received, negative or huge included. Callers must
  // check it before they size or index an array with it.
  return I32(reserved) && U32(fid) && I32(num_points) && x::i16(s, &r->entity) &&
         xdr_ENVELOPE(s, &r->envelope) && I32(zmin) && I32(zmax) && I32(mmin) && I32(mmax) && F64(area) &&
         F64(length) && xdr_u_int(s, &w->points) && xdr_u_int(s, &w->z) && xdr_u_int(s, &w->m) &&
         xdr_u_int(s, &w->coordref);
}

}  // namespace vak::xdr

// Codes the header alone and drops the presence words, so a caller of this filter does not learn
// from it which arrays the peer announced. The feature operations call feature_header directly for
// that reason.
bool_t xdr_FEATURE_STRUCT(XDR* s, FgShape* r) {
  x::FeatureWords w;
  return x::feature_header(s, r, &w);
}

// With a null array the points still pass through the stream by way of a scratch point: a reader
// discards them and a writer sends zeros. That keeps the stream in step with the count. A count of
// 0 or less codes nothing.
bool_t xdr_FEATURE_XYPTS(XDR* s, POINT* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    POINT scratch{};
    if (!xdr_POINT(s, p != nullptr ? &p[i] : &scratch)) return 0;
  }
  return 1;
}
// Works like the point filter, with one long per value. A null array makes a reader consume n
// values and drop them, which read_feature relies on when the caller's shape has no place for an
// array that was sent.
bool_t xdr_FEATURE_ZPTS(XDR* s, int32_t* v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    int32_t scratch = 0;
    if (!x::i32(s, v != nullptr ? &v[i] : &scratch)) return 0;
  }
  return 1;
}
// Measures have the same layout on the wire as z values, so both share one loop.
bool_t xdr_FEATURE_MVALS(XDR* s, int32_t* v, int32_t n) { return xdr_FEATURE_ZPTS(s, v, n); }

// --- catalogue records --------------------------------------------------------------------

namespace {

// Codes a layer without its coordinate reference. The callers code that separately, because a list
// sends the records first and the references after them.
bool layer_form(XDR* s, LAYER* r, bool old) {
  if (!(I32(layer_id) && TEXT(description, 64) && F64(grid_size_1) && F64(grid_size_2) && F64(grid_size_3) &&
        xdr_VK_ENVELOPE(s, &r->extent) && I32(layer_flags) && TEXT(database_name, 32) &&
        TEXT(table_name, 160) && TEXT(table_owner, 32) && TEXT(spatial_column, 32) && I32(creation_date) &&
        I32(privileges) && TEXT(config_keyword, 32) && I32(optimal_array_size) && I32(stats_date) &&
        U32(minimum_id)))
    return false;
  // The older form ends at minimum_id. A reader of that form leaves layer_mask and base_layer_id
  // as the caller had them, so they need a value before the call if they are used afterwards.
  return old || (I32(layer_mask) && I32(base_layer_id));
}

// The older form leaves out object_database in the middle of the record, so the fields after it
// move up on the wire. Reading that form does not touch the field in memory.
bool metadata_form(XDR* s, METADATA* r, bool old) {
  return I32(record_id) && TEXT(object_name, 160) && (old || TEXT(object_database, 32)) &&
         TEXT(object_owner, 32) && I32(object_type) && TEXT(class_name, 32) && TEXT(property, 32) &&
         TEXT(property_value, 255) && TEXT(description, 64) && U32(creation_date);
}

bool state_form(XDR* s, STATE* r, bool old) {
  if (!I32(state_id)) return false;
  if (!old && !I32(lineage_name)) return false;
  if (!(TEXT(owner, 32) && U32(creation_time) && U32(closing_time) && I32(lineage_length))) return false;
  // The older form has no lineage name. The reader uses the state's own id in its place: state 42
  // comes back with lineage_name 42. This needs state_id to have been decoded first, as it is
  // above.
  if (old && s->x_op == XDR_DECODE) r->lineage_name = r->state_id;
  return true;
}

bool column_def_form(XDR* s, COLUMN_DEF* r, bool old) {
  if (old) {
    if (!x::charvec(s, r->name, sizeof r->name)) return false;
    // The older form carries the name as a fixed character vector, which may fill the field
    // without a NUL. Overwriting the last byte ends the string, at the cost of that one character.
    if (s->x_op == XDR_DECODE) r->name[sizeof r->name - 1] = '\0';
  } else if (!TEXT(name, 32)) {
    return false;
  }
  if (!(I32(type) && I32(size) && x::i16(s, &r->decimal_digits) && I32(nulls_allowed))) return false;
  if (old) {
    // The older form ends before rowid_type, so a reader fills in 3 instead of leaving the field
    // unset.
    if (s->x_op == XDR_DECODE) r->rowid_type = 3;
    return true;
  }
  return x::i16(s, &r->rowid_type);
}

}  // namespace

bool_t xdr_LAYER(XDR* s, LAYER* r) { return layer_form(s, r, false); }

bool_t xdr_LAYER_STATS(XDR* s, LAYER_STATS* r) {
  return I32(layer_id) && I32(nil_count) && I32(point_count) && I32(multipoint_count) && I32(line_count) &&
         I32(multiline_count) && I32(simple_line_count) && I32(multi_simple_line_count) && I32(area_count) &&
         I32(multiarea_count) && I32(total_count) && xdr_VK_ENVELOPE(s, &r->extent) && I32(last_modified) &&
         I32(min_fid) && I32(max_fid) && I32(min_points) && I32(max_points) && F64(min_area) &&
         F64(max_area) && F64(min_length) && F64(max_length) && F64(mean_points) && F64(mean_area) &&
         F64(mean_length);
}

bool_t xdr_VK_GRID_STATS(XDR* s, VK_GRID_STATS* r) {
  if (!I32(features) || !I32(index_records)) return 0;
  // No count goes before these longs: their number is the size of the array in the record.
  // Changing that size would change the wire format and shift the three fields that follow.
  for (int32_t& g : r->group_counts)
    if (!x::i32(s, &g)) return 0;
  return I32(max_features_per_cell) && I32(grid_cells) && I32(features_inside);
}

bool_t xdr_S_INDEX_STATS(XDR* s, S_INDEX_STATS* r) {
  if (!TEXT(table, 226) || !TEXT(column, 32) || !I32(num_levels)) return 0;
  // The full levels array is coded whatever num_levels says, so the record has the same number of
  // levels on the wire for one level in use as for several.
  for (VK_GRID_STATS& g : r->levels)
    if (!xdr_VK_GRID_STATS(s, &g)) return 0;
  return 1;
}

bool_t xdr_REGISTRATION(XDR* s, REGISTRATION* r) {
  return I32(registration_id) && TEXT(database_name, 32) && TEXT(table_name, 160) && TEXT(table_owner, 32) &&
         TEXT(rowid_column, 32) && TEXT(description, 64) && TEXT(config_keyword, 32) && I32(object_flags) &&
         U32(registration_date) && I32(privileges) && U32(minimum_id) && TEXT(mv_view_name, 160);
}

bool_t xdr_VK_SPATIALREF(XDR* s, VK_SPATIALREF* r) {
  if (!(I32(srid) && TEXT(description, 64) && TEXT(auth_name, 256) && I32(auth_srid))) return 0;
  // A reader may pass a record without a reference and gets one made here, which then belongs to
  // the record. A writer must bring its own: with a null coordref, encoding fails after the first
  // four fields have already gone out. The pointer must therefore be null or valid on entry in
  // both directions.
  if (r->coordref == nullptr) {
    if (s->x_op != XDR_DECODE || FgCoordRefCreate(&r->coordref) != FG_SUCCESS) return 0;
  }
  return coordref_form(s, r->coordref, false);
}

bool_t xdr_STATE(XDR* s, STATE* r) { return state_form(s, r, false); }

bool_t xdr_VERSION(XDR* s, VERSION* r) {
  return TEXT(name, 64) && TEXT(owner, 32) && I32(version_id) && U32(access) && I32(state_id) &&
         TEXT(description, 64) && TEXT(parent_name, 64) && TEXT(parent_owner, 32) && I32(parent_id) &&
         U32(creation_time);
}

bool_t xdr_LOGFILE(XDR* s, LOGFILE* r) {
  return TEXT(name, 226) && TEXT(target_table, 226) && TEXT(spatial_column, 32) && I32(logfile_id) &&
         I32(data_id) && I32(flags) && U32(session_tag) && I32(layer_id) && I32(registration_id) &&
         xdr_REGISTRATION(s, &r->registration);
}

bool_t xdr_VK_LAYER_LOCKS(XDR* s, VK_LAYER_LOCKS* r) {
  return TEXT(user, 36) && I32(lock_type) && xdr_VK_ENVELOPE(s, &r->area);
}
bool_t xdr_VK_TABLE_LOCK(XDR* s, VK_TABLE_LOCK* r) { return TEXT(user, 36) && I32(lock_mode); }
// Hands the record on under the table lock's type, so the two types must stay interchangeable.
bool_t xdr_VK_VERSION_LOCK(XDR* s, VK_VERSION_LOCK* r) { return xdr_VK_TABLE_LOCK(s, r); }
bool_t xdr_VK_OBJECT_LOCK(XDR* s, VK_OBJECT_LOCK* r) {
  return I32(pid) && TEXT(owner, 32) && I32(object_id) && I32(object_type) && I32(application) &&
         x::i16(s, &r->lock_type);
}

namespace {

// The raster records have no exported filters; the operations code them here.
bool rastercolumn_form(XDR* s, RASTERCOLUMN* r) {
  if (!(I32(rastercolumn_id) && TEXT(description, 64))) return false;
  // The database name goes as a counted block of the whole 32-byte field; a
  // reader takes a string of at most 32 bytes, filling the field.
  if (s->x_op == XDR_ENCODE) {
    // The count is the constant size of the field, not the length of the name, so the bytes after
    // the NUL travel as well. For the 32-byte field that is a count of 32 and 32 raw bytes; 32 is
    // a multiple of four, so no padding call is needed.
    u_int whole = sizeof r->database_name;
    if (!xdr_u_int(s, &whole) || !x::raw(s, r->database_name, whole)) return false;
  } else if (!x::text(s, r->database_name, sizeof r->database_name, 32, true)) {
    return false;
  }
  return TEXT(table_owner, 32) && TEXT(table_name, 160) && TEXT(raster_column, 32) && I32(creation_date) &&
         I32(privileges) && TEXT(config_keyword, 32) && U32(minimum_raster_id) && I32(base_rastercolumn_id) &&
         I32(rastercolumn_mask);
}

bool rasterband_form(XDR* s, RASTERBAND* r) {
  if (!(I32(rasterband_id) && I32(sequence) && I32(creation_date) && I32(last_modified) && I32(band_flags) &&
        I32(band_types) && I32(width) && I32(height) && I32(block_width) && I32(block_height) &&
        F64(block_origin_x) && F64(block_origin_y) && I32(raster_id) && I32(rastercolumn_id) &&
        xdr_VK_ENVELOPE(s, &r->extent) && TEXT(name, 64)))
    return false;
  // These three members do not travel. A reader resets them so that they cannot hold stray values,
  // and it does so without freeing anything: statistics or a colormap that the caller still owns
  // through this record must be released before the read.
  if (s->x_op == XDR_DECODE) {
    r->statistics = nullptr;
    r->colormap = nullptr;
    r->update_mask = 0;
  }
  return true;
}

bool raster_form(XDR* s, RASTER* r) {
  return I32(raster_id) && I32(rastercolumn_id) && TEXT(description, 64);
}

bool rasterattr_form(XDR* s, RASTERATTR* r) {
  return I32(word_a) && I32(mosaic) && I32(raster_id) && I32(tile_width) && I32(tile_height) &&
         I32(band_width) && I32(band_height) && I32(band_count) && I32(pixel_type) && I32(compression) &&
         I32(max_level) && I32(colormap_size) && xdr_VK_ENVELOPE(s, &r->extent) && I32(skip_level_one) &&
         I32(pyramid_rebuild) && I32(word_c) && I32(interpolation);
}

// Codes the part of a locator that has a fixed layout. The property count comes last, right before
// the properties it announces, and the callers loop over it.
bool locator_fixed(XDR* s, LOCATOR* r) {
  return I32(locator_id) && TEXT(name, 32) && TEXT(owner, 32) && TEXT(category, 32) && I32(type) &&
         TEXT(description, 64) && I32(property_count);
}

#undef TEXT
#undef I32
#undef U32
#undef F64

// --- operation plumbing -----------------------------------------------------------------

int as_rc(bool ok) { return ok ? 0 : -1; }

template <class F>
int write_one(XDR_IO* io, F&& encode) {
  if (io == nullptr) return -1;
  // Starts the record and runs the encoder, but does not end the record here. Arguments should be
  // checked before this point, because a failure inside the encoder comes after part of the record
  // may already be in the stream.
  x::begin_write(io);
  int rc = encode(&io->stream);
  return rc;
}

// One read record: the decode step gives 0 or a status; the record is left
// behind only on success (a failed read leaves the channel to be dropped).
template <class F>
int read_one(XDR_IO* io, F&& decode) {
  // If the record cannot be started, the decoder is not run and the answer is -1. Otherwise the
  // decoder's status goes through end_read, whose result is the one returned, so a read can still
  // fail after its decoder succeeded.
  if (io == nullptr || x::begin_read(io) != 0) return -1;
  return x::end_read(io, decode(&io->stream));
}

// An allocating reader whose record could not be left behind (the skip to
// the next record failed) gives back what it handed out.
template <class F>
int released_on_failure(int rc, F&& release) {
  // The release step runs for a failed decode as well as for a failed skip. It therefore has to
  // cope with outputs that were not handed out yet, which is why the callers set them to null and
  // 0 before they read.
  if (rc != 0) release();
  return rc;
}

// A counted array of records of at most `max` on the wire and `room` in the
// caller's array; decoding fills the caller's array.
template <class R, class Filter>
bool counted(XDR* s, R* a, int32_t* count, size_t room, u_int max, const char* op, Filter&& filter) {
  // Encoding takes the count from the caller, decoding starts from 0 and receives it. The maximum
  // is applied in both directions, so a writer refuses a list that a reader with the same limit
  // would turn down.
  u_int n = s->x_op == XDR_ENCODE ? static_cast<u_int>(*count) : 0;
  if (!xdr_u_int(s, &n)) return false;
  if (n > max) return x::refused(op, n, max);
  if (s->x_op == XDR_DECODE) {
    *count = 0;
    // The caller's array sets a second limit on a read. With a maximum of 5000 and room for 10, a
    // count of 12 is refused here before the first element is written. The caller's count was set
    // to 0 above and gets its value only after the last element, so a failure in between leaves it
    // at 0.
    if (n > room || (n > 0 && a == nullptr)) return x::refused(op, n, room);
  }
  for (u_int i = 0; i < n; ++i)
    if (!filter(s, &a[i])) return false;
  if (s->x_op == XDR_DECODE) *count = static_cast<int32_t>(n);
  return true;
}

template <class R, class Filter>
int write_list(XDR_IO* io, const R* a, int32_t count, u_int max, Filter&& filter) {
  if (count > 0 && a == nullptr) return vak::VK_INVALID_POINTER;
  // A negative count is sent as an empty list. Without this, the conversion to unsigned in counted
  // would turn it into a huge number.
  if (count < 0) count = 0;
  return write_one(io, [&](XDR* s) {
    // The const_cast is there because one filter serves both directions and takes a plain pointer;
    // while encoding, the filters only read the records. The room argument is the count itself and
    // plays no part in a write.
    return as_rc(counted(s, const_cast<R*>(a), &count, static_cast<size_t>(count), max, "XDR_write", filter));
  });
}

template <class R, class Filter>
int read_list(XDR_IO* io, R* a, int32_t* count, size_t room, u_int max, const char* op, Filter&& filter) {
  if (count == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  // On failure the count stays 0, but elements decoded before the failure may already have
  // overwritten entries of the caller's array.
  return read_one(io, [&](XDR* s) { return as_rc(counted(s, a, count, room, max, op, filter)); });
}

constexpr u_int kListMax = 5000;
constexpr u_int kLockListMax = 10000;

// Turns a failure of the shape library into a status of this layer, so that callers can return the
// result as it is.
int create_coordref(FgCoordRef** out) {
  int rc = FgCoordRefCreate(out);
  return rc == FG_SUCCESS ? 0 : VKS_map_shape_error_to_vak(rc);
}

// Records read in pieces: one element at a time, so memory grows with what
// really arrives, not with an announced count.
using vak::record_alloc::malloc_copy;

// Builds an array of strings in one allocation: the pointers first, then the slots they point to.
// For 3 slots of 33 bytes and 8-byte pointers that is 24 + 99 = 123 bytes, with the strings at
// offsets 24, 57 and 90. A single free of the returned pointer releases everything, and the
// strings must not be freed one by one. The block is zeroed, so the slots start as empty strings.
char** make_slot_block(size_t count, size_t slot) {
  const size_t pointers = count * sizeof(char*);
  auto* block = static_cast<char*>(std::calloc(1, pointers + count * slot));
  if (block == nullptr) return nullptr;
  auto** array = reinterpret_cast<char**>(block);
  for (size_t i = 0; i < count; ++i) array[i] = block + pointers + i * slot;
  return array;
}

// A text in a slot as a string that the peer's slot always holds.
bool slot_text(XDR* s, char* slot, size_t width) {
  // The bound is one less than the slot width, which leaves a byte for the NUL: a slot of 33 takes
  // a text of at most 32 characters.
  return x::text(s, slot, width, static_cast<u_int>(width - 1));
}

}  // namespace

// --- coordinate reference, features ---------------------------------------------------

int XDR_write_coordref(XDR_IO* io, const FgCoordRef* r, bool old) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  return write_one(io, [&](XDR* s) { return as_rc(coordref_form(s, const_cast<FgCoordRef*>(r), old)); });
}
int XDR_read_coordref(XDR_IO* io, FgCoordRef* r, bool old) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  return read_one(io, [&](XDR* s) { return as_rc(coordref_form(s, r, old)); });
}

int XDR_writef(XDR_IO* io, const FgShape* f) {
  if (f == nullptr) return vak::VK_INVALID_POINTER;
  const int32_t n = f->num_points;
  // These checks come before the record is started, so a shape that does not hold its announced
  // points leaves the stream untouched. The capacity is compared for the sake of the arrays'
  // length: z and m values are later read up to the same n.
  if (n < 0 || (n > 0 && (f->points == nullptr || f->capacity < n))) return vak::VK_SHAPE_INTEGRITY_ERROR;
  return write_one(io, [&](XDR* s) {
    // The copy is shallow. It gives the filters a shape they may take as non-const while the
    // arrays stay the caller's, so nothing in it may be freed.
    FgShape copy = *f;
    x::FeatureWords w;
    if (!x::feature_header(s, &copy, &w)) return -1;
    // An empty shape is its header alone, even if its array pointers are set and the presence
    // words say 1. read_feature stops at the same place, so both ends agree that nothing follows.
    if (n == 0) return 0;
    return as_rc(xdr_FEATURE_XYPTS(s, copy.points, n) && (!w.z || xdr_FEATURE_ZPTS(s, copy.zvals, n)) &&
                 (!w.m || xdr_FEATURE_MVALS(s, copy.mvals, n)));
  });
}

namespace {

// Reads a feature's header and arrays from the current record (no skip).
int read_feature(XDR* s, FgShape& f, bool allocate) {
  const int16_t own_flags = f.flags;
  x::FeatureWords w;
  if (!x::feature_header(s, &f, &w)) return -1;
  // Whether a received shape is trusted or read-only is this process's own fact.
  f.flags = own_flags;
  const int32_t n = f.num_points;
  if (n < 0) return x::refused("XDR_readf", static_cast<unsigned>(n), 0), -1;
  // No arrays follow an empty feature. Arrays the shape already has stay in place with their
  // capacity, ready for a later read.
  if (n == 0) return 0;
  const size_t count = static_cast<size_t>(n);
  // In this mode the arrays belong to the caller and are not resized. The capacity is checked for
  // the points and has to hold for the z and m arrays too, since they are filled up to the same
  // count.
  if (!allocate) {
    if (f.points == nullptr || f.capacity < n) {
      x::refused("XDR_readf", count, f.points == nullptr ? 0 : static_cast<size_t>(f.capacity));
      return -1;
    }
    // Settles the four cases of sent or not sent and present or absent. Sent values go into the
    // caller's array, or are read and dropped if there is none. If none were sent, an existing
    // array is set to zeros so that it does not keep values from an earlier feature.
    auto values = [&](u_int announced, int32_t* own) {
      if (announced) return xdr_FEATURE_ZPTS(s, own, n) != 0;
      if (own != nullptr) std::fill(own, own + n, 0);
      return true;
    };
    // Points are read whenever the count is positive; the points word of the header is not
    // consulted. The z and m words do decide, since those arrays are optional.
    return as_rc(xdr_FEATURE_XYPTS(s, f.points, n) && values(w.z, f.zvals) && values(w.m, f.mvals));
  }
  // Collected as they arrive, allocated at the end.
  std::vector<POINT> xy;
  std::vector<int32_t> z, m;
  try {
    // The vectors are not reserved to the announced count. A peer that announces a billion points
    // and sends ten makes them grow to ten before the read fails.
    for (size_t i = 0; i < count; ++i) {
      POINT p{};
      if (!xdr_POINT(s, &p)) return -1;
      xy.push_back(p);
    }
    auto values = [&](u_int announced, std::vector<int32_t>& v) {
      // The announced word is part of the loop condition, so an array that was not sent leaves its
      // vector empty and reads nothing.
      for (size_t i = 0; announced && i < count; ++i) {
        int32_t k = 0;
        if (!x::i32(s, &k)) return false;
        v.push_back(k);
      }
      return true;
    };
    if (!values(w.z, z) || !values(w.m, m)) return -1;
  } catch (const std::bad_alloc&) {
    return vak::VK_NO_MEMORY;
  }
  bool ok_p, ok_z, ok_m;
  POINT* points = malloc_copy(xy, ok_p);
  int32_t* zvals = malloc_copy(z, ok_z);
  int32_t* mvals = malloc_copy(m, ok_m);
  // The old arrays go only after the whole feature has been received and the three copies were
  // attempted. The shape must own its arrays through malloc for this mode, or hold null pointers.
  std::free(f.points);
  std::free(f.zvals);
  std::free(f.mvals);
  f.points = nullptr;
  f.zvals = nullptr;
  f.mvals = nullptr;
  f.capacity = 0;
  // If one of the copies failed, the others are freed and the shape is left empty, with no arrays,
  // capacity 0 and no points, rather than with some of its arrays.
  if (!ok_p || !ok_z || !ok_m) {
    std::free(points);
    std::free(zvals);
    std::free(mvals);
    f.num_points = 0;
    return vak::VK_NO_MEMORY;
  }
  f.points = points;
  f.zvals = zvals;
  f.mvals = mvals;
  f.capacity = n;
  return 0;
}

}  // namespace

int XDR_readf(XDR_IO* io, FgShape* f, int allocate) {
  if (f == nullptr) return vak::VK_INVALID_POINTER;
  return read_one(io, [&](XDR* s) { return read_feature(s, *f, allocate != 0); });
}

namespace {

constexpr size_t kFeatureHeader = VK_COMPRESSED_HEADER_SIZE;
constexpr size_t kPiece = 64 * 1024;

// Checks a compressed buffer's own header against the size announced around it. The first five
// bytes hold the body length as a varlong, and body plus header must be exactly the size; the sum
// is done in 64 bits so that a large body cannot wrap. Bytes 5 and 6 must have their top two bits
// clear: 0x3F passes, 0x40 does not.
bool feature_header_fits(const uint8_t* head, int32_t size) {
  int32_t body = 0;
  if (vak::varlong::decode(std::span<const uint8_t>(head, 5), body) == 0) return false;
  if (static_cast<int64_t>(body) + static_cast<int64_t>(kFeatureHeader) != size) return false;
  return (head[5] & 0xC0u) == 0 && (head[6] & 0xC0u) == 0;
}

}  // namespace

int XDR_write_compressed_feature(XDR_IO* io, const COMPRESSED_FEATURE* f) {
  if (f == nullptr) return vak::VK_INVALID_POINTER;
  int32_t size = 0;
  if (f->buffer != nullptr) {
    size = VKS_get_compressed_buffer_size(f);
    // A negative size is a status, not a length, and is returned before anything is written.
    if (size < 0) return size;
  }
  const int32_t n = f->shape.num_points;
  const int32_t body = size > 0 ? size - static_cast<int32_t>(kFeatureHeader) : 0;
  // A point is taken to need at least two bytes of body, so a body of 11 bytes admits at most 5
  // points. Without a buffer the body is 0 and only a count of 0 passes. The reader applies the
  // same rule.
  if (n < 0 || n > body / 2) return vak::VK_SHAPE_INTEGRITY_ERROR;
  // Whether a text follows is decided by a flag inside the buffer, not by the anno pointer. The
  // reader looks at the same byte, so both sides agree without a separate word on the wire.
  const bool with_text = size > 0 && (f->buffer[5] & VK_CF_ANNO) != 0;
  return write_one(io, [&](XDR* s) {
    int32_t fid = f->shape.fid, count = n, sz = size;
    int16_t entity = f->shape.entity;
    if (!(x::i32(s, &fid) && x::i32(s, &count) && x::i16(s, &entity) && x::i32(s, &sz))) return -1;
    if (size > 0 &&
        !(x::raw(s, f->buffer, static_cast<size_t>(size)) && x::pad(s, static_cast<size_t>(size))))
      return -1;
    if (!with_text) return 0;
    // Without an ANNO record the empty text keeps the reader in step.
    char text[VK_ANNO_TEXT_SIZE] = {};
    // One byte less than the array is copied, so the zero from the initializer remains as
    // terminator even if the source fills its field.
    if (f->anno != nullptr) std::memcpy(text, f->anno->text, sizeof text - 1);
    return as_rc(x::text(s, text, sizeof text, static_cast<u_int>(sizeof text - 1)));
  });
}

int XDR_read_compressed_feature(XDR_IO* io, COMPRESSED_FEATURE* f) {
  if (f == nullptr) return vak::VK_INVALID_POINTER;
  static constexpr const char* kOp = "XDR_read_compressed_feature";
  // A shape refused for its count or its header is the rest of its record:
  // the record is skipped (nothing of it stored) and the refusal answered.
  const auto refused = [](int code) { return code; };  // nothing of it stored
  const int32_t limit = VKS_received_points_limit();
  // The record is opened by hand instead of through read_one, because two of the refusals below
  // have to skip the rest of the record and still return their own status.
  if (io == nullptr || x::begin_read(io) != 0) return -1;
  const int rc = [&](XDR* s) {
    int32_t fid = 0, n = 0, size = 0;
    int16_t entity = 0;
    if (!(x::i32(s, &fid) && x::i32(s, &n) && x::i16(s, &entity) && x::i32(s, &size))) return -1;
    if (size < 0 || (size > 0 && static_cast<size_t>(size) < kFeatureHeader) ||
        size > vak::native::kMaxCompressedFeature)
      return x::refused(kOp, static_cast<unsigned>(size),
                        static_cast<size_t>(vak::native::kMaxCompressedFeature)),
             -1;
    // The header bytes are read into a local first. The size, the header and the point count can
    // then be judged before the caller's feature is changed, so a refusal up to that point leaves
    // it as it was.
    uint8_t head[kFeatureHeader] = {};
    if (size > 0) {
      if (!x::raw(s, head, sizeof head)) return -1;
      if (!feature_header_fits(head, size)) {
        VKS_message(vak::MsgLevel::kError, "%s: buffer header contradicts its size %d\n", kOp, size);
        return refused(vak::VK_SHAPE_INTEGRITY_ERROR);
      }
    }
    const int32_t body = size > 0 ? size - static_cast<int32_t>(kFeatureHeader) : 0;
    if (n < 0 || n > body / 2) {
      x::refused(kOp, static_cast<unsigned>(n), static_cast<size_t>(body / 2));
      return refused(vak::VK_SHAPE_INTEGRITY_ERROR);
    }
    // The limit on points applies only if it is positive; 0 or less means that none is set.
    if (limit > 0 && n > limit) {
      x::refused(kOp, static_cast<unsigned>(n), static_cast<size_t>(limit));
      return refused(vak::VK_OUT_OF_SVMEM);
    }
    f->shape.fid = fid;
    f->shape.num_points = n;
    f->shape.entity = entity;
    if (size > 0) {
      const size_t total = static_cast<size_t>(size);
      // A buffer that is large enough by its recorded size is filled in place. If not, the other
      // branch reallocates it, so the caller's buffer must be null or come from malloc.
      if (f->buffer != nullptr && f->buffer_size >= size) {
        std::memcpy(f->buffer, head, kFeatureHeader);
        if (!x::raw(s, f->buffer + kFeatureHeader, total - kFeatureHeader)) return -1;
      } else {
        // Grown toward exactly `size` as the bytes arrive.
        size_t cap = 0, done = 0;
        // The buffer grows with the data: at most 64 KiB first, then double, and no further than
        // the total. A size of 200000 goes through 65536, 131072 and 200000. A peer that announces
        // a lot and sends little thus costs little memory.
        while (done < total) {
          if (done == cap) {
            const size_t next = cap == 0 ? std::min(total, kPiece) : std::min(total, 2 * cap);
            auto* grown = static_cast<unsigned char*>(std::realloc(f->buffer, next));
            if (grown == nullptr) return vak::VK_NO_MEMORY;
            // Pointer and size are stored in the feature after each step. If a later step fails,
            // the feature still owns a valid block whose recorded size matches, and the caller can
            // free it as usual.
            f->buffer = grown;
            f->buffer_size = static_cast<int32_t>(next);
            cap = next;
            if (done == 0) {
              std::memcpy(f->buffer, head, kFeatureHeader);
              // The first pass puts the header already read into the new block and counts it as
              // done. The loop then starts again, because a size equal to the header alone has
              // nothing more to read.
              done = kFeatureHeader;
              continue;
            }
          }
          if (!x::raw(s, f->buffer + done, cap - done)) return -1;
          done = cap;
        }
      }
      if (!x::pad(s, total)) return -1;
    }
    // From here on the size is that of the data received, also when a larger buffer was reused.
    // With 1000 bytes holding 400 now, the next read sees 400 and reallocates for anything larger.
    f->buffer_size = size;
    if (size > 0 && (head[5] & VK_CF_ANNO) != 0) {
      // The text has to be consumed even if the caller has no place for it, or the rest of the
      // record would be read out of step.
      char dropped[VK_ANNO_TEXT_SIZE];
      char* into = f->anno != nullptr ? f->anno->text : dropped;
      return as_rc(x::text(s, into, VK_ANNO_TEXT_SIZE, static_cast<u_int>(VK_ANNO_TEXT_SIZE - 1)));
    }
    // With no text sent, an existing text field is cleared so that it does not show the one of an
    // earlier feature.
    if (f->anno != nullptr) std::memset(f->anno->text, 0, sizeof f->anno->text);
    return 0;
  }(&io->stream);
  // Both statuses mean that the content was refused while the stream itself is in order. Skipping
  // to the next record lets the caller go on with the channel; if the skip fails, the answer
  // becomes -1 like other stream failures. Other results, success included, go through end_read.
  if (rc == vak::VK_SHAPE_INTEGRITY_ERROR || rc == vak::VK_OUT_OF_SVMEM) return x::skip_record(io) ? rc : -1;
  return x::end_read(io, rc);
}

// --- single records -----------------------------------------------------------------------

#define VAK_XDR_PAIR(name, Type, filter)                              \
  int XDR_write_##name(XDR_IO* io, const Type* r) {                   \
    if (r == nullptr) return vak::VK_INVALID_POINTER;                 \
    return write_one(io, [&](XDR* s) {                                \
      Type copy = *r;                                                 \
      return as_rc(filter(s, &copy));                                 \
    });                                                               \
  }                                                                   \
  int XDR_read_##name(XDR_IO* io, Type* r) {                          \
    if (r == nullptr) return vak::VK_INVALID_POINTER;                 \
    return read_one(io, [&](XDR* s) { return as_rc(filter(s, r)); }); \
  }

// Each line makes a writer and a reader around one filter. The writer encodes a shallow copy,
// since the filters take a non-const record. The reader decodes straight into the caller's record,
// so a failed read can leave it partly overwritten.
VAK_XDR_PAIR(pt3d, POINT3D, xdr_POINT3D)
VAK_XDR_PAIR(envp, ENVELOPE, xdr_ENVELOPE)
VAK_XDR_PAIR(release, RELEASE, xdr_RELEASE)
VAK_XDR_PAIR(vk_si_stats, S_INDEX_STATS, xdr_S_INDEX_STATS)
VAK_XDR_PAIR(vk_layer_stats, LAYER_STATS, xdr_LAYER_STATS)
VAK_XDR_PAIR(registration, REGISTRATION, xdr_REGISTRATION)
VAK_XDR_PAIR(rasterband, RASTERBAND, rasterband_form)
VAK_XDR_PAIR(raster, RASTER, raster_form)
VAK_XDR_PAIR(version, VERSION, xdr_VERSION)
VAK_XDR_PAIR(logfile, LOGFILE, xdr_LOGFILE)
VAK_XDR_PAIR(object_lock, VK_OBJECT_LOCK, xdr_VK_OBJECT_LOCK)
#undef VAK_XDR_PAIR

int XDR_write_rasterattr(XDR_IO* io, const RASTERATTR* r) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  return write_one(io, [&](XDR* s) {
    RASTERATTR copy = *r;
    return as_rc(rasterattr_form(s, &copy));
  });
}

int XDR_write_rasconstraint(XDR_IO* io, const RASCONSTRAINT* r) {
  // Checked up front because the band numbers are read in the middle of the record. With a band
  // count of 0 or less the pointer is not used and may be null.
  if (r == nullptr || (r->band_count > 0 && r->band_numbers == nullptr)) return vak::VK_INVALID_POINTER;
  return write_one(io, [&](XDR* s) {
    RASCONSTRAINT c = *r;
    if (!x::i32(s, &c.level) || !x::i32(s, &c.band_count)) return -1;
    for (int32_t i = 0; i < c.band_count; ++i) {
      int32_t b = r->band_numbers[i];
      if (!x::i32(s, &b)) return -1;
    }
    if (!x::i32(s, &c.extent_given)) return -1;
    // The four bounds travel only if the flag before them is not zero. A constraint with 2 bands
    // takes ten longs with an extent and six without one, so a reader must look at the flag before
    // it goes on.
    if (c.extent_given && !(x::i32(s, &c.min_column) && x::i32(s, &c.min_row) && x::i32(s, &c.max_column) &&
                            x::i32(s, &c.max_row)))
      return -1;
    return x::i32(s, &c.closing_word) ? 0 : -1;
  });
}

int XDR_read_rasterattr(XDR_IO* io, RASTERATTR* r) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  return read_one(io, [&](XDR* s) { return as_rc(rasterattr_form(s, r)); });
}

int XDR_write_metadata(XDR_IO* io, const METADATA* r, bool old) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  return write_one(io, [&](XDR* s) {
    METADATA c = *r;
    return as_rc(metadata_form(s, &c, old));
  });
}
int XDR_read_metadata(XDR_IO* io, METADATA* r, bool old) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  return read_one(io, [&](XDR* s) { return as_rc(metadata_form(s, r, old)); });
}

// --- plain lists ----------------------------------------------------------------------------

#define VAK_XDR_LIST(name, Type, max, filter)                                                \
  int XDR_write_##name(XDR_IO* io, const Type* a, int32_t count) {                           \
    return write_list(io, a, count, max, [](XDR* s, Type* r) { return filter(s, r) != 0; }); \
  }                                                                                          \
  int XDR_read_##name(XDR_IO* io, Type* a, int32_t* count, size_t room) {                    \
    return read_list(io, a, count, room, max, "XDR_read_" #name,                             \
                     [](XDR* s, Type* r) { return filter(s, r) != 0; });                     \
  }

// The third argument is the largest count, applied to writing as well as reading. In the spatial
// reference list a reader's elements must have coordref null or valid beforehand, because the
// filter tests it and creates a reference only where it is null.
VAK_XDR_LIST(registration_list, REGISTRATION, kListMax, xdr_REGISTRATION)
VAK_XDR_LIST(logfile_list, LOGFILE, kListMax, xdr_LOGFILE)
VAK_XDR_LIST(vk_layer_locks_list, VK_LAYER_LOCKS, kLockListMax, xdr_VK_LAYER_LOCKS)
VAK_XDR_LIST(vk_table_lock_list, VK_TABLE_LOCK, kLockListMax, xdr_VK_TABLE_LOCK)
VAK_XDR_LIST(object_lock_list, VK_OBJECT_LOCK, kLockListMax, xdr_VK_OBJECT_LOCK)
VAK_XDR_LIST(spatialref_list, VK_SPATIALREF, kListMax, xdr_VK_SPATIALREF)
#undef VAK_XDR_LIST

int XDR_read_vk_version_lock_list(XDR_IO* io, VK_VERSION_LOCK* a, int32_t* count, size_t room) {
  // Passes the caller's array on as table locks. This holds as long as both types have the same
  // size and layout, since the elements are addressed with the table lock's stride.
  return XDR_read_vk_table_lock_list(io, a, count, room);
}

// A reader's maximum is 200000 versions; a writer's is the count it sends.
int XDR_write_version_list(XDR_IO* io, const VERSION* a, int32_t count) {
  // The writer passes its own count as the maximum, so the limit check in counted cannot refuse
  // it. A count of -3 gives a maximum of 0 here and is sent as 0 by write_list.
  return write_list(io, a, count, static_cast<u_int>(std::max<int32_t>(count, 0)),
                    [](XDR* s, VERSION* r) { return xdr_VERSION(s, r) != 0; });
}
int XDR_read_version_list(XDR_IO* io, VERSION* a, int32_t* count, size_t room) {
  return read_list(io, a, count, room, 200000, "XDR_read_version_list",
                   [](XDR* s, VERSION* r) { return xdr_VERSION(s, r) != 0; });
}

int XDR_write_metadata_list(XDR_IO* io, const METADATA* a, int32_t count, bool old) {
  return write_list(io, a, count, kListMax, [old](XDR* s, METADATA* r) { return metadata_form(s, r, old); });
}
int XDR_read_metadata_list(XDR_IO* io, METADATA* a, int32_t* count, size_t room, bool old) {
  return read_list(io, a, count, room, kListMax, "XDR_read_metadata_list",
                   [old](XDR* s, METADATA* r) { return metadata_form(s, r, old); });
}

int XDR_write_spatialref(XDR_IO* io, const VK_SPATIALREF* r) {
  // The reference is required here because the filter would notice a missing one only after the
  // first fields had been written.
  if (r == nullptr || r->coordref == nullptr) return vak::VK_INVALID_POINTER;
  return write_one(io, [&](XDR* s) {
    VK_SPATIALREF c = *r;
    return as_rc(xdr_VK_SPATIALREF(s, &c));
  });
}
int XDR_read_spatialref(XDR_IO* io, VK_SPATIALREF* r) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  // The filter would also create a missing reference, but it can only answer true or false.
  // Creating it here keeps the real status of a failure and does so before the stream is touched.
  if (int rc = r->coordref == nullptr ? create_coordref(&r->coordref) : 0; rc != 0) return rc;
  return read_one(io, [&](XDR* s) { return as_rc(xdr_VK_SPATIALREF(s, r)); });
}

// --- layers: the records, then each layer's COORDREF ------------------------------------------

namespace {

// Codes the layer records as one counted run and then their references in the same order, so the
// references of a list do not sit next to their layers on the wire. The references are used
// without a check, and the caller must have made sure that they exist.
bool layers(XDR* s, LAYER* a, int32_t* count, size_t room, bool old, const char* op) {
  auto one = [old](XDR* st, LAYER* r) { return layer_form(st, r, old); };
  if (!counted(s, a, count, room, kListMax, op, one)) return false;
  for (int32_t i = 0; i < *count; ++i)
    if (!coordref_form(s, a[i].coordref, old)) return false;
  return true;
}

// Gives a reference to those layers that have none and keeps the existing ones. If a creation
// fails, the references made so far stay with their layers. The pointers must be null or valid on
// entry.
int own_coordrefs(LAYER* a, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (int rc = a[i].coordref == nullptr ? create_coordref(&a[i].coordref) : 0; rc != 0) return rc;
  return 0;
}

}  // namespace

int XDR_write_layer_list(XDR_IO* io, const LAYER* a, int32_t count, bool old) {
  if (count > 0 && a == nullptr) return vak::VK_INVALID_POINTER;
  // The references are coded after the layer records, so a missing one has to be found here,
  // before the record is begun.
  for (int32_t i = 0; i < count; ++i)
    if (a[i].coordref == nullptr) return vak::VK_INVALID_POINTER;
  if (count < 0) count = 0;
  return write_one(io, [&](XDR* s) {
    return as_rc(
        layers(s, const_cast<LAYER*>(a), &count, static_cast<size_t>(count), old, "XDR_write_layer_list"));
  });
}
int XDR_read_layer_list(XDR_IO* io, LAYER* a, int32_t* count, size_t room, bool old) {
  if (count == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  return read_one(io, [&](XDR* s) {
    u_int n = 0;
    // The count is checked before the layers' own references are made.
    auto one = [old](XDR* st, LAYER* r) { return layer_form(st, r, old); };
    if (!xdr_u_int(s, &n)) return -1;
    // The maximum, the room and a missing array are all tested before the first layer is written.
    if (n > kListMax || n > room || (n > 0 && a == nullptr))
      return x::refused("XDR_read_layer_list", n, room), -1;
    for (u_int i = 0; i < n; ++i)
      if (!one(s, &a[i])) return -1;
    // References are made between the two passes: the layers have arrived by then, and the
    // references are about to be filled. This step is why the reader has its own loops instead of
    // calling layers. Its failure status is returned as it is.
    if (int rc = own_coordrefs(a, n); rc != 0) return rc;
    for (u_int i = 0; i < n; ++i)
      if (!coordref_form(s, a[i].coordref, old)) return -1;
    *count = static_cast<int32_t>(n);
    return 0;
  });
}
int XDR_write_layer(XDR_IO* io, const LAYER* r, bool old) {
  if (r == nullptr || r->coordref == nullptr) return vak::VK_INVALID_POINTER;
  return write_one(io, [&](XDR* s) {
    LAYER c = *r;
    // A single layer goes without a count, with its reference right behind it.
    return as_rc(layer_form(s, &c, old) && coordref_form(s, c.coordref, old));
  });
}
int XDR_read_layer(XDR_IO* io, LAYER* r, bool old) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  // Done before the record is opened, so that a failed creation leaves the stream where it was.
  if (int rc = own_coordrefs(r, 1); rc != 0) return rc;
  return read_one(io,
                  [&](XDR* s) { return as_rc(layer_form(s, r, old) && coordref_form(s, r->coordref, old)); });
}

// --- raster records ---------------------------------------------------------------------------

namespace {

// A raster column, a long 1 or 0, and its COORDREF when 1.
bool rastercolumn_with_ref(XDR* s, RASTERCOLUMN* r) {
  if (!rastercolumn_form(s, r)) return false;
  // The flag comes from the pointer, so a column without a reference sends 0 and coordref_form is
  // not reached with a null pointer.
  int32_t flag = r->coordref != nullptr ? 1 : 0;
  if (!x::i32(s, &flag)) return false;
  return flag == 0 || coordref_form(s, r->coordref, false);
}

}  // namespace

int XDR_write_rastercolumn(XDR_IO* io, const RASTERCOLUMN* r) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  return write_one(io, [&](XDR* s) {
    RASTERCOLUMN c = *r;
    return as_rc(rastercolumn_with_ref(s, &c));
  });
}
int XDR_read_rastercolumn(XDR_IO* io, RASTERCOLUMN* r) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  return read_one(io, [&](XDR* s) {
    if (!rastercolumn_form(s, r)) return -1;
    int32_t flag = 0;
    if (!x::i32(s, &flag)) return -1;
    if (flag == 0) {
      // None sent: the receiver's own reference goes.
      FgCoordRefFree(r->coordref);
      r->coordref = nullptr;
      return 0;
    }
    // A reference the caller already has is reused and overwritten; a new one is made only if
    // there is none. It belongs to the raster column from then on, also if reading into it fails.
    if (int rc = r->coordref == nullptr ? create_coordref(&r->coordref) : 0; rc != 0) return rc;
    return as_rc(coordref_form(s, r->coordref, false));
  });
}
int XDR_write_rastercolumn_list(XDR_IO* io, const RASTERCOLUMN* a, int32_t count) {
  if (count > 0 && a == nullptr) return vak::VK_INVALID_POINTER;
  if (count < 0) count = 0;
  return write_one(io, [&](XDR* s) {
    auto* arr = const_cast<RASTERCOLUMN*>(a);
    if (!counted(s, arr, &count, static_cast<size_t>(count), kListMax, "XDR_write_rastercolumn_list",
                 [](XDR* st, RASTERCOLUMN* r) { return rastercolumn_form(st, r); }))
      return -1;
    // The references follow after the last column record, each with its own flag. For two columns
    // of which the second has no reference, the stream holds both records, 1, the first reference,
    // and 0.
    for (int32_t i = 0; i < count; ++i) {
      int32_t flag = arr[i].coordref != nullptr ? 1 : 0;
      if (!x::i32(s, &flag) || (flag && !coordref_form(s, arr[i].coordref, false))) return -1;
    }
    return 0;
  });
}
// The records first, then for each a long 1 and its reference, or 0.
int XDR_read_rastercolumn_list(XDR_IO* io, RASTERCOLUMN* a, int32_t* count, size_t room) {
  if (count == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  return read_one(io, [&](XDR* s) {
    u_int n = 0;
    if (!xdr_u_int(s, &n)) return -1;
    if (n > kListMax || n > room || (n > 0 && a == nullptr))
      return x::refused("XDR_read_rastercolumn_list", n, room), -1;
    for (u_int i = 0; i < n; ++i)
      if (!rastercolumn_form(s, &a[i])) return -1;
    for (u_int i = 0; i < n; ++i) {
      int32_t flag = 0;
      if (!x::i32(s, &flag)) return -1;
      // A 0 leaves the element's coordref as the caller passed it, while the read of a single
      // column frees it and sets it to null.
      if (flag == 0) continue;
      if (int rc = a[i].coordref == nullptr ? create_coordref(&a[i].coordref) : 0; rc != 0) return rc;
      if (!coordref_form(s, a[i].coordref, false)) return -1;
    }
    *count = static_cast<int32_t>(n);
    return 0;
  });
}
int XDR_write_rasterband_list(XDR_IO* io, const RASTERBAND* a, int32_t count) {
  return write_list(io, a, count, 20000, [](XDR* s, RASTERBAND* r) { return rasterband_form(s, r); });
}
int XDR_read_rasterband_list(XDR_IO* io, RASTERBAND* a, int32_t* count, size_t room) {
  return read_list(io, a, count, room, 20000, "XDR_read_rasterband_list",
                   [](XDR* s, RASTERBAND* r) { return rasterband_form(s, r); });
}

int XDR_read_rasconstraint(XDR_IO* io, RASCONSTRAINT** out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  *out = nullptr;
  return released_on_failure(
      read_one(io,
               [&](XDR* s) {
                 RASCONSTRAINT r{};
                 if (!x::i32(s, &r.level) || !x::i32(s, &r.band_count)) return -1;
                 std::vector<int32_t> bands;
                 try {
                   // The band numbers are gathered as they arrive, not in an array sized by the
                   // received count. A negative count reads none, as the writer sends none for it.
                   for (int32_t i = 0; i < r.band_count; ++i) {
                     int32_t b = 0;
                     if (!x::i32(s, &b)) return -1;
                     bands.push_back(b);
                   }
                 } catch (const std::bad_alloc&) {
                   return vak::VK_NO_MEMORY;
                 }
                 if (!x::i32(s, &r.extent_given)) return -1;
                 if (r.extent_given && !(x::i32(s, &r.min_column) && x::i32(s, &r.min_row) &&
                                         x::i32(s, &r.max_column) && x::i32(s, &r.max_row)))
                   return -1;
                 if (!x::i32(s, &r.closing_word)) return -1;
                 return vak::record_alloc::publish_rasconstraint(r, bands, out);
               }),
      [&] {
        // The band numbers hang off the constraint, so they are freed before it. The pointer is
        // still null if the read failed before the result was published.
        if (*out != nullptr) std::free((*out)->band_numbers);
        std::free(*out);
        *out = nullptr;
      });
}

// --- states: the records, then per state its lineage size and bytes ------------------------------

namespace {

using vak::lineage::lineage_consistent;
using vak::lineage::lineage_size;

int write_states(XDR_IO* io, const STATE* a, int32_t count, bool old) {
  if (count > 0 && a == nullptr) return vak::VK_INVALID_POINTER;
  if (count < 0) count = 0;
  // The sizes are checked for the whole list before the record is started. Each one goes out as a
  // signed long, so a lineage beyond INT32_MAX bytes cannot be sent and one with a negative size
  // makes no sense.
  for (int32_t i = 0; i < count; ++i)
    if (lineage_size(a[i]) < 0 || lineage_size(a[i]) > INT32_MAX) return vak::VK_INVALID_PARAM_VALUE;
  return write_one(io, [&](XDR* s) {
    auto* arr = const_cast<STATE*>(a);
    if (!counted(s, arr, &count, static_cast<size_t>(count), kListMax, "XDR_write_state_list",
                 [old](XDR* st, STATE* r) { return state_form(st, r, old); }))
      return -1;
    for (int32_t i = 0; i < count; ++i) {
      // The lineages follow after the last state record, in the same order. Each is a byte size,
      // the bytes and their padding; a state without lineage sends a 0 and nothing else.
      int32_t size = static_cast<int32_t>(lineage_size(arr[i]));
      if (!x::i32(s, &size)) return -1;
      if (size > 0 &&
          !(x::raw(s, arr[i].lineage, static_cast<size_t>(size)) && x::pad(s, static_cast<size_t>(size))))
        return -1;
    }
    return 0;
  });
}

// On failure every lineage read here is freed again and its pointer null.
int read_lineages(XDR* s, STATE* a, int32_t count) {
  // The pointers are cleared for the whole array first, so that the cleanup at the end can run
  // over every element whether its lineage was reached or not. Nothing is freed here: a lineage
  // the caller still holds in one of these records must be released before the read.
  for (int32_t i = 0; i < count; ++i) a[i].lineage = nullptr;
  int rc = 0;
  std::vector<uint8_t> buf;
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    int32_t size = 0;
    if (!x::i32(s, &size)) {
      rc = -1;
    } else if (size < 0) {
      x::refused("XDR_read_state", static_cast<unsigned>(size), 0);
      rc = -1;
    } else if (size > 0) {
      buf.clear();
      try {
        while (rc == 0 && buf.size() < static_cast<size_t>(size)) {
          // Reads in pieces of at most 64 KiB, so the buffer grows with the bytes that arrive. A
          // size of 150000 is read as 65536, 65536 and 18928. The padding is read once after the
          // last piece, because it belongs to the whole length.
          const size_t at = buf.size();
          const size_t k = std::min(static_cast<size_t>(size) - at, kPiece);
          buf.resize(at + k);
          if (!x::raw(s, buf.data() + at, k)) rc = -1;
        }
      } catch (const std::bad_alloc&) {
        rc = vak::VK_NO_MEMORY;
      }
      if (rc == 0 && !x::pad(s, buf.size())) rc = -1;
      // The bytes are checked against the lineage_length that came with the state record, so that
      // code walking the lineage later can rely on the two fitting together.
      if (rc == 0 && !lineage_consistent(buf, a[i].lineage_length)) {
        VKS_message(vak::MsgLevel::kError, "XDR_read_state: lineage of state %d contradicts its lengths\n",
                    a[i].state_id);
        rc = -1;
      }
      // This starts as true so that an earlier failure keeps its own status and is not replaced by
      // the one for memory.
      bool ok = true;
      if (rc == 0) a[i].lineage = malloc_copy(buf, ok);
      if (!ok) rc = vak::VK_NO_MEMORY;
    }
  }
  if (rc != 0)
    for (int32_t i = 0; i < count; ++i) CH_free_state_lineage(&a[i]);
  return rc;
}

int read_states(XDR_IO* io, STATE* a, int32_t* count, size_t room, bool old) {
  if (count == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  int32_t n = 0;
  return released_on_failure(
      read_one(io,
               [&](XDR* s) {
                 if (!counted(s, a, &n, room, kListMax, "XDR_read_state_list",
                              [old](XDR* st, STATE* r) { return state_form(st, r, old); }))
                   return -1;
                 // The states are counted in a local n. The caller's count is set only after the
                 // lineages are complete, which the release step below depends on.
                 if (int rc = read_lineages(s, a, n); rc != 0) return rc;
                 *count = n;
                 return 0;
               }),
      [&] {
        // If decoding failed, read_lineages has already freed its work and the count is still 0,
        // so this loop does nothing. If decoding succeeded but leaving the record failed, the
        // count is set and the lineages are freed here. Setting the count earlier would mix up the
        // two cases.
        for (int32_t i = 0; i < *count; ++i) CH_free_state_lineage(&a[i]);
        *count = 0;
      });
}

}  // namespace

int XDR_write_state_list(XDR_IO* io, const STATE* a, int32_t count, bool old) {
  return write_states(io, a, count, old);
}
int XDR_read_state_list(XDR_IO* io, STATE* a, int32_t* count, size_t room, bool old) {
  return read_states(io, a, count, room, old);
}
int XDR_write_state(XDR_IO* io, const STATE* r, bool old) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  // A single state is sent as a list of one, so its count of 1 is on the wire and the list reader
  // can take it too.
  return write_states(io, r, 1, old);
}
int XDR_read_state(XDR_IO* io, STATE* r, bool old) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  int32_t n = 0;
  // The room of 1 makes a list with more states a refusal. The local count only serves read_states
  // and is not passed on.
  return read_states(io, r, &n, 1, old);
}

// --- counted (short) arrays that the reader allocates ---------------------------------------------

namespace {

template <class T, class Filter>
int write_array(XDR_IO* io, int16_t count, const T* a, Filter&& filter) {
  // Negative counts pass this check, go out unchanged and have no elements after them. The array
  // reader turns them into 0.
  if (count > 0 && a == nullptr) return vak::VK_INVALID_POINTER;
  return write_one(io, [&](XDR* s) {
    int16_t n = count;
    if (!x::i16(s, &n)) return -1;
    for (int16_t i = 0; i < count; ++i) {
      // The filter gets a copy, since it takes a non-const element and the caller's array is
      // const.
      T c = a[i];
      if (!filter(s, &c)) return -1;
    }
    return 0;
  });
}

// Elements collected one at a time and handed out in one malloc'd array.
template <class T, class Filter>
int read_array(XDR_IO* io, int16_t* count, T** out, Filter&& filter) {
  if (count == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  *out = nullptr;
  return released_on_failure(read_one(io,
                                      [&](XDR* s) {
                                        int16_t n = 0;
                                        if (!x::i16(s, &n)) return -1;
                                        std::vector<T> items;
                                        try {
                                          // The count is a short, so at most 32767 elements can be
                                          // announced and no further maximum is applied. The
                                          // elements are value-initialized before they are
                                          // decoded, so fields missing from an older form start at
                                          // zero.
                                          for (int16_t i = 0; i < n; ++i) {
                                            items.push_back(T{});
                                            if (!filter(s, &items.back())) return -1;
                                          }
                                        } catch (const std::bad_alloc&) {
                                          return vak::VK_NO_MEMORY;
                                        }
                                        bool ok;
                                        *out = malloc_copy(items, ok);
                                        if (!ok) return vak::VK_NO_MEMORY;
                                        *count = n > 0 ? n : 0;
                                        return 0;
                                      }),
                             [&] {
                               // Covers the case where the array was already handed out and
                               // end_read failed afterwards. The caller then gets null and 0
                               // instead of an array together with an error.
                               std::free(*out);
                               *out = nullptr;
                               *count = 0;
                             });
}

bool input_desc_form(XDR* s, INPUT_DESC* r) { return x::i32(s, &r->type) && x::i32(s, &r->size); }

}  // namespace

int XDR_write_column_def(XDR_IO* io, int16_t count, const COLUMN_DEF* a, bool old) {
  return write_array(io, count, a, [old](XDR* s, COLUMN_DEF* r) { return column_def_form(s, r, old); });
}
int XDR_read_column_def(XDR_IO* io, int16_t* count, COLUMN_DEF** out, bool old) {
  // The array handed out comes from malloc_copy and belongs to the caller after success.
  return read_array(io, count, out, [old](XDR* s, COLUMN_DEF* r) { return column_def_form(s, r, old); });
}
int XDR_write_input_desc(XDR_IO* io, int16_t count, const INPUT_DESC* a) {
  return write_array(io, count, a, input_desc_form);
}
int XDR_read_input_desc(XDR_IO* io, int16_t* count, INPUT_DESC** out) {
  return read_array(io, count, out, input_desc_form);
}

// Index definitions: per index a short column count, per column its name
// (string 33) and an int ascending flag, the index name (string 32), an int
// unique flag.
int XDR_write_index_def(XDR_IO* io, int16_t count, const INDEX_DEF* a) {
  if (count > 0 && a == nullptr) return vak::VK_INVALID_POINTER;
  // Looks through all definitions before the record is begun, since the column arrays are used
  // only in the middle of it.
  for (int16_t i = 0; i < count; ++i)
    if (a[i].num_columns > 0 && (a[i].column_names == nullptr || a[i].ascending == nullptr))
      return vak::VK_INVALID_POINTER;
  return write_one(io, [&](XDR* s) {
    int16_t n = count;
    if (!x::i16(s, &n)) return -1;
    for (int16_t i = 0; i < count; ++i) {
      INDEX_DEF d = a[i];
      if (!x::i16(s, &d.num_columns)) return -1;
      for (int16_t c = 0; c < d.num_columns; ++c) {
        int32_t asc = d.ascending[c];
        if (!x::text(s, d.column_names[c], vak::native::kIndexColumnSlot, 33) || !x::i32(s, &asc)) return -1;
      }
      if (!x::text(s, d.name, sizeof d.name, 32) || !x::i32(s, &d.unique)) return -1;
    }
    return 0;
  });
}
int XDR_read_index_def(XDR_IO* io, int16_t* count, INDEX_DEF** out) {
  if (count == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  *out = nullptr;
  return released_on_failure(
      read_one(io,
               [&](XDR* s) {
                 int16_t n = 0;
                 if (!x::i16(s, &n)) return -1;
                 std::vector<INDEX_DEF> defs;
                 // Frees what the definitions collected so far own. Entries start with null
                 // pointers, so one that failed halfway can be passed to free as well. The vector
                 // lives outside the try block, which keeps it reachable after a failed
                 // allocation.
                 auto release = [&] {
                   for (auto& d : defs) {
                     std::free(d.column_names);
                     std::free(d.ascending);
                   }
                 };
                 int rc = 0;
                 try {
                   for (int16_t i = 0; i < n && rc == 0; ++i) {
                     defs.push_back(INDEX_DEF{});
                     INDEX_DEF& d = defs.back();
                     if (!x::i16(s, &d.num_columns)) {
                       rc = -1;
                       break;
                     }
                     // Names are collected in fixed slots of the final width, so each can be
                     // copied whole into its place in the slot block below.
                     std::vector<std::array<char, vak::native::kIndexColumnSlot>> names;
                     std::vector<int32_t> ascending;
                     for (int16_t c = 0; c < d.num_columns && rc == 0; ++c) {
                       names.emplace_back();
                       ascending.push_back(0);
                       if (!slot_text(s, names.back().data(), vak::native::kIndexColumnSlot) ||
                           !x::i32(s, &ascending.back()))
                         rc = -1;
                     }
                     if (rc == 0 && d.num_columns > 0) {
                       bool ok;
                       d.column_names = make_slot_block(names.size(), vak::native::kIndexColumnSlot);
                       // Both arrays are stored in the definition before they are checked. If one
                       // of them failed, the release step finds the other through the definition
                       // and frees it.
                       d.ascending = malloc_copy(ascending, ok);
                       if (d.column_names == nullptr || !ok)
                         rc = vak::VK_NO_MEMORY;
                       else
                         for (size_t c = 0; c < names.size(); ++c)
                           std::memcpy(d.column_names[c], names[c].data(), vak::native::kIndexColumnSlot);
                     }
                     // A negative column count had no columns read for it and is stored as 0, so
                     // later loops and the free function see a consistent entry.
                     if (d.num_columns < 0) d.num_columns = 0;
                     if (rc == 0 && !(x::text(s, d.name, sizeof d.name, 32) && x::i32(s, &d.unique))) rc = -1;
                   }
                 } catch (const std::bad_alloc&) {
                   rc = vak::VK_NO_MEMORY;
                 }
                 bool ok = true;
                 // This copies the definitions with their pointers, not the arrays behind them. On
                 // success the new array owns them and release must not run; on failure release
                 // frees them through the vector.
                 INDEX_DEF* array = rc == 0 ? malloc_copy(defs, ok) : nullptr;
                 if (rc == 0 && !ok) rc = vak::VK_NO_MEMORY;
                 if (rc != 0) {
                   release();
                   return rc;
                 }
                 *out = array;
                 *count = n > 0 ? n : 0;
                 return 0;
               }),
      [&] {
        // Reached with a filled array only if the record could not be left behind after a
        // successful decode. The function is given the count so that it can free what the single
        // definitions own, hence the count is reset after it.
        CH_free_index_def(*out, *count);
        *out = nullptr;
        *count = 0;
      });
}

// --- locators: a long count, per locator its fixed fields and its properties ---------------------------

namespace {

bool properties_ok(const LOCATOR& r) {
  return r.property_count <= 0 || (r.property_names != nullptr && r.property_values != nullptr);
}

int write_locators(XDR_IO* io, const LOCATOR* a, int32_t count) {
  if (count > 0 && a == nullptr) return vak::VK_INVALID_POINTER;
  if (count < 0) count = 0;
  // The property arrays are checked for the whole list before the record is started. A property
  // count of 0 or less needs no arrays.
  for (int32_t i = 0; i < count; ++i)
    if (!properties_ok(a[i])) return vak::VK_INVALID_POINTER;
  return write_one(io, [&](XDR* s) {
    int32_t n = count;
    if (!x::i32(s, &n)) return -1;
    for (int32_t i = 0; i < count; ++i) {
      LOCATOR c = a[i];
      if (!locator_fixed(s, &c)) return -1;
      // Names and values alternate on the wire, a name and then its value. A negative count is
      // sent as it is with nothing after it, and the reader takes it for no properties.
      for (int32_t p = 0; p < c.property_count; ++p)
        if (!x::text(s, c.property_names[p], vak::native::kPropertyNameSlot, 33) ||
            !x::text(s, c.property_values[p], vak::native::kPropertyValueSlot, 256))
          return -1;
    }
    return 0;
  });
}

int read_properties(XDR* s, LOCATOR& r) {
  // The pointers are cleared before the first possible return, so a locator whose properties
  // failed holds nothing to free. A property count taken from the wire is not used for an
  // allocation until that many pairs have arrived.
  r.property_names = nullptr;
  r.property_values = nullptr;
  if (r.property_count <= 0) return 0;
  const size_t count = static_cast<size_t>(r.property_count);
  std::vector<std::array<char, vak::native::kPropertyNameSlot>> names;
  std::vector<std::array<char, vak::native::kPropertyValueSlot>> values;
  try {
    for (size_t p = 0; p < count; ++p) {
      names.emplace_back();
      values.emplace_back();
      if (!slot_text(s, names.back().data(), vak::native::kPropertyNameSlot) ||
          !slot_text(s, values.back().data(), vak::native::kPropertyValueSlot))
        return -1;
    }
  } catch (const std::bad_alloc&) {
    return vak::VK_NO_MEMORY;
  }
  // Names and values get one block each, so a locator needs two calls to free. If one of the
  // blocks is missing, both pointers are passed to free, which ignores null.
  char** n = make_slot_block(count, vak::native::kPropertyNameSlot);
  char** v = make_slot_block(count, vak::native::kPropertyValueSlot);
  if (n == nullptr || v == nullptr) {
    std::free(n);
    std::free(v);
    return vak::VK_NO_MEMORY;
  }
  for (size_t p = 0; p < count; ++p) {
    std::memcpy(n[p], names[p].data(), vak::native::kPropertyNameSlot);
    std::memcpy(v[p], values[p].data(), vak::native::kPropertyValueSlot);
  }
  r.property_names = n;
  r.property_values = v;
  return 0;
}

int read_locators(XDR_IO* io, LOCATOR* a, int32_t* count, size_t room) {
  if (count == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  return released_on_failure(
      read_one(io,
               [&](XDR* s) {
                 int32_t n = 0;
                 if (!x::i32(s, &n)) return -1;
                 // This count is signed on the wire, unlike that of the other lists, and a
                 // negative one is read as an empty list. The caller's room is its only upper
                 // limit.
                 if (n < 0) n = 0;
                 if (static_cast<size_t>(n) > room || (n > 0 && a == nullptr))
                   return x::refused("XDR_read_locator_list", static_cast<unsigned>(n), room), -1;
                 // Clears the pointers of the elements that will be filled, without freeing them.
                 // Properties the caller still holds in these records must be released before the
                 // read.
                 for (int32_t i = 0; i < n; ++i) a[i].property_names = a[i].property_values = nullptr;
                 for (int32_t i = 0; i < n; ++i) {
                   int rc = locator_fixed(s, &a[i]) ? read_properties(s, a[i]) : -1;
                   if (rc != 0) {
                     // Frees the locators before the failed one. The failed one itself needs
                     // nothing, because read_properties hands out its blocks only on success. The
                     // count is still 0 here, so the release step below does not free them a
                     // second time.
                     for (int32_t j = 0; j < i; ++j) CH_free_locator_properties(&a[j]);
                     return rc;
                   }
                 }
                 *count = n;
                 return 0;
               }),
      [&] {
        for (int32_t i = 0; i < *count; ++i) CH_free_locator_properties(&a[i]);
        *count = 0;
      });
}

}  // namespace

int XDR_write_locator_list(XDR_IO* io, const LOCATOR* a, int32_t count) {
  return write_locators(io, a, count);
}
int XDR_read_locator_list(XDR_IO* io, LOCATOR* a, int32_t* count, size_t room) {
  return read_locators(io, a, count, room);
}
int XDR_write_locator(XDR_IO* io, const LOCATOR* r) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  // A single locator goes as a list of one, count included; the reader takes it back with a room
  // of 1.
  return write_locators(io, r, 1);
}
int XDR_read_locator(XDR_IO* io, LOCATOR* r) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  int32_t n = 0;
  return read_locators(io, r, &n, 1);
}

// --- the SQL construct -------------------------------------------------------------------------------

namespace {
constexpr u_int kConstructWriteBound = 194;
constexpr u_int kConstructReadBound = 161;
}  // namespace

// Number of tables, each name as a string, then the where clause's length
// including its NUL (0 for none) and the clause: opaque in the current form,
// a character vector in the older one. A null construct goes as an empty one.
int XDR_write_construct(XDR_IO* io, const VK_SQL_CONSTRUCT* c, bool old) {
  if (c != nullptr && c->num_tables > 0 && c->tables == nullptr) return vak::VK_INVALID_POINTER;
  return write_one(io, [&](XDR* s) {
    int32_t n = c != nullptr ? std::max<int32_t>(c->num_tables, 0) : 0;
    if (!x::i32(s, &n)) return -1;
    for (int32_t i = 0; i < n; ++i) {
      // A null name is sent as an empty string, so that the number of strings matches the count
      // already written.
      const char* t = c->tables[i] != nullptr ? c->tables[i] : "";
      if (!x::text(s, const_cast<char*>(t), std::strlen(t) + 1, kConstructWriteBound)) return -1;
    }
    const char* where = c != nullptr ? c->where_clause : nullptr;
    // The length includes the NUL, which keeps a missing clause apart from an empty one: null
    // gives 0, an empty string gives 1, and "a=1" gives 4.
    const size_t wl = where != nullptr ? std::strlen(where) + 1 : 0;
    if (wl > INT32_MAX) return -1;
    int32_t len = static_cast<int32_t>(wl);
    if (!x::i32(s, &len)) return -1;
    if (len == 0) return 0;
    if (old) return as_rc(x::charvec(s, const_cast<char*>(where), wl));
    return as_rc(x::raw(s, const_cast<char*>(where), wl) && x::pad(s, wl));
  });
}

int XDR_read_construct(XDR_IO* io, VK_SQL_CONSTRUCT* c, bool old, int32_t max_tables) {
  if (c == nullptr) return vak::VK_INVALID_POINTER;
  // The outputs are reset without being freed, so an old construct must be released before the
  // call. From here on CH_free_construct can be run on it at any point of a failure.
  c->num_tables = 0;
  c->tables = nullptr;
  c->where_clause = nullptr;
  // The caller's limit is held between 0 and the most tables a construct may have, so a negative
  // or too large argument cannot widen what is accepted.
  const int32_t room = std::clamp(max_tables, 0, vak::native::kConstructMaxTables);
  const int rc = released_on_failure(
      read_one(io,
               [&](XDR* s) {
                 int32_t n = 0;
                 if (!x::i32(s, &n)) return -1;
                 // A count past the room is refused before any slot is made.
                 if (n > room) {
                   x::refused("XDR_read_construct", static_cast<unsigned>(n), static_cast<size_t>(room));
                   return vak::VK_OUT_OF_SVMEM;
                 }
                 std::vector<std::array<char, vak::native::kTableNameSlot>> names;
                 try {
                   for (int32_t i = 0; i < n; ++i) {
                     names.emplace_back();
                     if (!x::text(s, names.back().data(), vak::native::kTableNameSlot, kConstructReadBound))
                       return -1;
                   }
                 } catch (const std::bad_alloc&) {
                   // Failed allocations in this reader use the same status as a refused count.
                   // They therefore take the same way out at the end, where the rest of the record
                   // is skipped and the channel stays usable.
                   return vak::VK_OUT_OF_SVMEM;
                 }
                 int32_t len = 0;
                 if (!x::i32(s, &len)) return -1;
                 if (len < 0 || len > (1 << 20))
                   return x::refused("XDR_read_construct", static_cast<unsigned>(len), 1 << 20), -1;
                 // Holds the clause until the construct takes it over, so the returns in between
                 // free it. The block has one byte more than the received length and is zeroed, so
                 // the clause is terminated even if the peer sent no NUL.
                 std::unique_ptr<char, decltype(&std::free)> where(nullptr, &std::free);
                 if (len > 0) {
                   where.reset(static_cast<char*>(std::calloc(1, static_cast<size_t>(len) + 1)));
                   if (!where) return vak::VK_OUT_OF_SVMEM;
                   const bool ok = old ? x::charvec(s, where.get(), static_cast<size_t>(len))
                                       : x::raw(s, where.get(), static_cast<size_t>(len)) &&
                                             x::pad(s, static_cast<size_t>(len));
                   if (!ok) return -1;
                 }
                 char** tables = nullptr;
                 if (!names.empty()) {
                   tables = make_slot_block(names.size(), vak::native::kTableNameSlot);
                   if (tables == nullptr) return vak::VK_OUT_OF_SVMEM;
                   for (size_t i = 0; i < names.size(); ++i)
                     std::memcpy(tables[i], names[i].data(), vak::native::kTableNameSlot);
                 }
                 // The count is taken from the names that were read, so a negative count from the
                 // wire ends up as 0 with null tables. The construct is filled only here, after
                 // the last step that can fail.
                 c->num_tables = static_cast<int32_t>(names.size());
                 c->tables = tables;
                 c->where_clause = where.release();
                 return 0;
               }),
      [&] { CH_free_construct(c); });
  // A refused construct is left behind whole (its record's end is marked),
  // so that the stream keeps its place and the refusal can be answered.
  if (rc == vak::VK_OUT_OF_SVMEM) return x::skip_record(io) ? rc : -1;
  return rc;
}

// --- spatial-filter arrays ----------------------------------------------------------------------------
//
// A short count; per filter its table, column and type; a shape filter's
// feature, then its COORDREF in a record of its own; an id filter's feature
// id and id table; the search method and truth; for method 16 the relation
// byte code.

namespace {

bool filter_head(XDR* s, VK_FILTER* f) {
  if (!x::text(s, f->table, sizeof f->table, 226) || !x::text(s, f->column, sizeof f->column, 32) ||
      !x::i32(s, &f->filter_type))
    return false;
  // The fields after the head depend on the type. With an unknown type the reader could not tell
  // what follows, so the filter fails in both directions.
  return f->filter_type == VK_SHAPE_FILTER || f->filter_type == VK_ID_FILTER;
}

bool filter_tail(XDR* s, VK_FILTER* f, char* relation_slot) {
  if (!x::i32(s, &f->method) || !x::i32(s, &f->truth)) return false;
  if (f->method != VK_FILTER_RELATION_METHOD) return true;
  // A writer takes the relation from the filter and a null one goes as an empty string; strnlen
  // keeps it from reading past the slot size. The relation slot is used only when decoding, so a
  // writer may pass null for it.
  if (s->x_op == XDR_ENCODE) {
    const char* t = f->relation != nullptr ? f->relation : "";
    const size_t len = strnlen(t, kFilterRelationSize);
    return x::text(s, const_cast<char*>(t), len + 1, static_cast<u_int>(len + 1));
  }
  return x::text(s, relation_slot, kFilterRelationSize, kFilterRelationSize);
}

}  // namespace

int XDR_write_filter_array(XDR_IO* io, int16_t count, const VK_FILTER* a, bool old) {
  if (count > 0 && a == nullptr) return vak::VK_INVALID_POINTER;
  // The types, shapes and references are checked before the first byte is written, because a shape
  // filter ends records on the way and those cannot be taken back.
  for (int16_t i = 0; i < count; ++i) {
    if (a[i].filter_type == VK_SHAPE_FILTER &&
        (a[i].shape == nullptr || a[i].shape->shape.coordref == nullptr))
      return vak::VK_INVALID_POINTER;
    if (a[i].filter_type != VK_SHAPE_FILTER && a[i].filter_type != VK_ID_FILTER)
      return vak::VK_INVALID_PARAM_VALUE;
  }
  if (io == nullptr) return -1;
  x::begin_write(io);
  XDR* s = &io->stream;
  int16_t n = count;
  if (!x::i16(s, &n)) return -1;
  // Two shape filters spread over five records: the count with the first head and feature, the
  // first reference, the first tail with the second head and feature, the second reference, the
  // second tail. Id filters end no record. The reader has to skip at exactly the same places.
  for (int16_t i = 0; i < count; ++i) {
    VK_FILTER f = a[i];
    if (!filter_head(s, &f)) return -1;
    if (f.filter_type == VK_SHAPE_FILTER) {
      // A shallow copy for the non-const filters; the arrays and the reference remain the
      // caller's.
      FgShape shape = f.shape->shape;
      x::FeatureWords w;
      const int32_t np = shape.num_points;
      if (np < 0 || (np > 0 && (shape.points == nullptr || shape.capacity < np))) return -1;
      if (!x::feature_header(s, &shape, &w)) return -1;
      if (np > 0 &&
          !(xdr_FEATURE_XYPTS(s, shape.points, np) && (!w.z || xdr_FEATURE_ZPTS(s, shape.zvals, np)) &&
            (!w.m || xdr_FEATURE_MVALS(s, shape.mvals, np))))
        return -1;
      // The coordinate reference in a record of its own.
      if (x::end_record(io) != 0 || !coordref_form(s, shape.coordref, old) || x::end_record(io) != 0)
        return -1;
    } else {
      if (!x::i32(s, &f.fid) || !x::text(s, f.id_table, sizeof f.id_table, 226)) return -1;
    }
    if (!filter_tail(s, &f, nullptr)) return -1;
  }
  return 0;
}

int XDR_read_filter_array(XDR_IO* io, int16_t* count, VK_FILTER** out, bool old) {
  if (count == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  *out = nullptr;
  if (io == nullptr || x::begin_read(io) != 0) return -1;
  XDR* s = &io->stream;
  int16_t n = 0;
  if (!x::i16(s, &n)) return -1;
  if (n <= 0) return x::end_read(io, 0);
  const size_t total = static_cast<size_t>(n);
  // One block: the filters, then a relation slot per filter; shapes are
  // allocated per filter as they arrive.
  const size_t images = total * sizeof(VK_FILTER);
  // The relation slots live behind the filters in the same block, so f.relation must not be freed
  // on its own. The block is zeroed, which gives filters that are not reached null pointers and
  // lets the cleanup run over the full count.
  auto* block = static_cast<char*>(std::calloc(1, images + total * kFilterRelationSize));
  if (block == nullptr) return vak::VK_NO_MEMORY;
  auto* array = reinterpret_cast<VK_FILTER*>(block);
  int rc = 0;
  for (size_t i = 0; i < total && rc == 0; ++i) {
    VK_FILTER& f = array[i];
    char* slot = block + images + i * kFilterRelationSize;
    if (!filter_head(s, &f)) {
      rc = -1;
      break;
    }
    if (f.filter_type == VK_SHAPE_FILTER) {
      auto* feature = static_cast<COMPRESSED_FEATURE*>(std::calloc(1, sizeof(COMPRESSED_FEATURE)));
      if (feature == nullptr) {
        rc = vak::VK_NO_MEMORY;
        break;
      }
      // The feature is attached to its filter before it is read, so the cleanup finds it if one of
      // the next steps fails.
      f.shape = feature;
      std::memcpy(feature->shape.tag, "HiL", 4);
      rc = read_feature(s, feature->shape, true);
      // These steps mirror the writer: leave the feature's record, read the reference from its own
      // record, then leave that one for the tail. The reference has to be created first, since the
      // zeroed feature has none. Each step runs only if the one before succeeded.
      if (rc == 0) rc = x::skip_record(io) ? 0 : -1;
      if (rc == 0) rc = create_coordref(&feature->shape.coordref);
      if (rc == 0) rc = coordref_form(s, feature->shape.coordref, old) ? 0 : -1;
      if (rc == 0) rc = x::skip_record(io) ? 0 : -1;
    } else if (!x::i32(s, &f.fid) || !x::text(s, f.id_table, sizeof f.id_table, 226)) {
      rc = -1;
    }
    if (rc == 0 && !filter_tail(s, &f, slot)) rc = -1;
    // The pointer is set only for the method that carries a relation; with other methods it stays
    // null from the zeroed block.
    if (rc == 0 && f.method == VK_FILTER_RELATION_METHOD) f.relation = slot;
  }
  if (rc == 0) rc = x::end_read(io, 0);
  // The outputs are assigned only after end_read has succeeded. Up to then the block belongs to
  // this function, and the caller sees null and 0 on failure.
  if (rc != 0) {
    CH_free_filter_array(array, n);
    return rc;
  }
  *out = array;
  *count = n;
  return 0;
}
