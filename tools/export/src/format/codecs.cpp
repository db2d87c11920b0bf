// The element codecs: one XDR filter per element of the export-file body, in
// the order of the fields on the stream.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export/codecs.h"
#include "export/vakxfile.h"
#include "format/xdr_items.h"
#include "protocol/varlong.h"
#include "svrsys/status.h"

namespace xf = vak::xfile;
namespace it = vak::xfile::items;

namespace {

// The longest coordinate-system description a file may carry.
constexpr int32_t kMaxDescription = 1 << 20;

// These macros expect the enclosing codec to name its stream x and its record r. Each yields false
// when its field fails, so a chain joined with && stops at the first field that cannot be read or
// written.
#define I32(field) it::i32(x, &r->field)
#define U32(field) it::u32(x, &r->field)
#define F64(field) it::f64(x, &r->field)
#define TEXT(field, bound) it::text(x, r->field, sizeof r->field, bound)

bool envelope(XDR* x, VK_ENVELOPE* r) { return F64(minx) && F64(miny) && F64(maxx) && F64(maxy); }

// The same chain reads or writes, as the stream's x_op decides. The order of the operands is the
// order on the stream, so moving one changes the format. After a failed read the record holds the
// fields that came before the failure.
bool layer_old(XDR* x, LAYER* r) {
  return I32(layer_id) && TEXT(description, 64) && F64(grid_size_1) && F64(grid_size_2) && F64(grid_size_3) &&
         envelope(x, &r->extent) && I32(layer_flags) && TEXT(database_name, 32) && TEXT(table_name, 160) &&
         TEXT(table_owner, 32) && TEXT(spatial_column, 32) && I32(creation_date) && I32(privileges) &&
         TEXT(config_keyword, 32) && I32(optimal_array_size) && I32(stats_date) && U32(minimum_id);
}

bool layer_new(XDR* x, LAYER* r) { return layer_old(x, r) && I32(layer_mask) && I32(base_layer_id); }

// Thirteen doubles come first, then a 32-bit length, and the description text only when that
// length is not zero. Both directions are written out because reading has to size the heap buffer
// before the text arrives.
bool coordref_old(XDR* x, FgCoordRef* r) {
  if (!(F64(falsex) && F64(falsey) && F64(falsez) && F64(falsem) && F64(xyunits) && F64(zunits) &&
        F64(munits) && F64(xyround) && F64(zround) && F64(mround) && F64(xyhalf) && F64(zhalf) && F64(mhalf)))
    return false;
  if (x->x_op == XDR_ENCODE) {
    // A null description is sent like an empty one: length 0 and no text after it.
    const size_t n = r->description != nullptr ? std::strlen(r->description) : 0;
    if (n > static_cast<size_t>(kMaxDescription)) return false;
    int32_t length = static_cast<int32_t>(n);
    if (!it::i32(x, &length)) return false;
    // The room given is the text plus its terminator. A five-byte description sends length 5, then
    // the text with a room and a bound of 6.
    return length == 0 || it::text(x, r->description, n + 1, static_cast<uint32_t>(length) + 1);
  }
  int32_t length = 0;
  // The length comes from the file, so it is held to the range 0 to kMaxDescription before it
  // sizes an allocation.
  if (!it::i32(x, &length) || length < 0 || length > kMaxDescription) return false;
  if (length == 0) return true;
  // Room for a text of length + 1 bytes and its terminator.
  const size_t room = static_cast<size_t>(length) + 2;
  // The result is kept apart from r->description until it is known to be good: when realloc fails,
  // the old block stays valid and still belongs to the record. The description must therefore be
  // null or come from malloc or realloc.
  auto* grown = static_cast<char*>(std::realloc(r->description, room));
  if (grown == nullptr) return false;
  r->description = grown;
  // Fresh memory has no terminator, so the buffer is made a valid empty string before the filter
  // runs.
  r->description[0] = '\0';
  return it::text(x, r->description, room, static_cast<uint32_t>(length) + 1);
}

bool coordref_new(XDR* x, FgCoordRef* r) { return coordref_old(x, r) && I32(srid); }

bool rastercolumn(XDR* x, RASTERCOLUMN* r) {
  if (!(I32(rastercolumn_id) && TEXT(description, 64))) return false;
  // Writing sends the length word and the bytes by hand, because a text filter would stop at the
  // terminator. Reading can still use the text filter: a counted string has the same layout, and
  // 32 bytes need no XDR padding.
  if (x->x_op == XDR_ENCODE) {
    // The full 32-byte field, as every writer of the format sends it.
    uint32_t full = sizeof r->database_name;
    if (!xdr_uint32_t(x, &full) || !it::raw(x, r->database_name, full)) return false;
  } else if (!TEXT(database_name, 32)) {
    return false;
  }
  return TEXT(table_owner, 32) && TEXT(table_name, 160) && TEXT(raster_column, 32) && I32(creation_date) &&
         I32(privileges) && TEXT(config_keyword, 32) && U32(minimum_raster_id) && I32(base_rastercolumn_id) &&
         I32(rastercolumn_mask);
}

bool rasterband(XDR* x, RASTERBAND* r) {
  // The result is held rather than returned at once, so that the fields below are reset even when
  // a read fails part way.
  const bool ok = I32(rasterband_id) && I32(sequence) && I32(creation_date) && I32(last_modified) &&
                  I32(band_flags) && I32(band_types) && I32(width) && I32(height) && I32(block_width) &&
                  I32(block_height) && F64(block_origin_x) && F64(block_origin_y) && I32(raster_id) &&
                  I32(rastercolumn_id) && envelope(x, &r->extent) && TEXT(name, 64);
  // These members do not travel on the stream. On a read they are overwritten, not freed, so the
  // record holds no pointers or marks from earlier use.
  if (x->x_op == XDR_DECODE) {
    r->statistics = nullptr;
    r->colormap = nullptr;
    r->unused = 0;
    r->update_mask = 0;
  }
  return ok;
}

bool date(XDR* x, VK_DATE* r) {
  // Clearing first means that a read which fails part way leaves zeros, not old values, in the
  // fields it did not reach.
  if (x->x_op == XDR_DECODE) *r = VK_DATE{};
  return I32(tm_sec) && I32(tm_min) && I32(tm_hour) && I32(tm_mday) && I32(tm_mon) && I32(tm_year) &&
         I32(tm_wday) && I32(tm_yday) && I32(tm_isdst);
}

#undef I32
#undef U32
#undef F64
#undef TEXT

// Functions that go through this helper return 1 for success and 0 for failure. VKXVOL_column_defs
// and VKXVOL_shape do the opposite, with 0 for success and a status code otherwise, so callers
// must not test them alike.
int as_result(bool ok) { return ok ? 1 : 0; }

}  // namespace

int VKX_header_has_rowid_type(const VKX_HEADER* header) {
  if (header == nullptr) return 0;
  const int code = header->version_code;
  // From code 813 on the answer is yes whatever the properties say; at kVersion812 the property
  // decides; all other codes have no rowid type. VKXVOL_column_defs uses this to know whether each
  // column carries an extra 16-bit field.
  return code >= 813 || (code == xf::kVersion812 && header->properties[VKX_PROPERTY_ROWID_TYPES] != 0) ? 1
                                                                                                       : 0;
}

int VKX_compressed_has_anno(const unsigned char* buffer, int32_t length) {
  // The flags are a variable-length number that starts at offset 5, so six bytes are the least
  // that can hold one byte of it. The decoder is also given the end of the buffer, and a null
  // result counts as no annotation.
  if (buffer == nullptr || length < 6) return 0;
  int32_t flags = 0;
  const unsigned char* behind = VKS_decode_varLONG_bounded(buffer + 5, buffer + length, &flags);
  return behind != nullptr && (flags & VK_CF_ANNO) ? 1 : 0;
}

int VKXVOL_long(VKXVOL* v, int32_t* value) {
  XDR* x = VKXVOL_xdr(v);
  return x != nullptr && value != nullptr ? as_result(it::i32(x, value)) : 0;
}

int VKXVOL_date(VKXVOL* v, VK_DATE* d) {
  XDR* x = VKXVOL_xdr(v);
  return x != nullptr && d != nullptr ? as_result(date(x, d)) : 0;
}

int VKXVOL_envelope(VKXVOL* v, VK_ENVELOPE* e) {
  XDR* x = VKXVOL_xdr(v);
  return x != nullptr && e != nullptr ? as_result(envelope(x, e)) : 0;
}

int VKXVOL_layer_old(VKXVOL* v, LAYER* layer) {
  XDR* x = VKXVOL_xdr(v);
  return x != nullptr && layer != nullptr ? as_result(layer_old(x, layer)) : 0;
}

int VKXVOL_layer(VKXVOL* v, LAYER* layer) {
  XDR* x = VKXVOL_xdr(v);
  return x != nullptr && layer != nullptr ? as_result(layer_new(x, layer)) : 0;
}

int VKXVOL_coordref_old(VKXVOL* v, FgCoordRef* cr) {
  XDR* x = VKXVOL_xdr(v);
  return x != nullptr && cr != nullptr ? as_result(coordref_old(x, cr)) : 0;
}

int VKXVOL_coordref(VKXVOL* v, FgCoordRef* cr) {
  XDR* x = VKXVOL_xdr(v);
  return x != nullptr && cr != nullptr ? as_result(coordref_new(x, cr)) : 0;
}

// When writing, count and defs are inputs; when reading, they are outputs. A read collects the
// columns in a local vector and hands them over only at the end, so a failed read leaves the
// caller's count and defs as they were.
int VKXVOL_column_defs(VKXVOL* v, int16_t* count, std::vector<COLUMN_DEF>* defs) {
  XDR* x = VKXVOL_xdr(v);
  if (x == nullptr || count == nullptr || defs == nullptr) return vak::VK_FAILURE;
  const bool decode = x->x_op == XDR_DECODE;
  const bool rowid = VKX_header_has_rowid_type(&v->header) != 0;
  int16_t n = decode ? 0 : *count;
  // The loop below indexes defs up to the count, so a count larger than the vector is refused
  // before anything is written.
  if (!decode && n > 0 && defs->size() < static_cast<size_t>(n)) return vak::VK_FAILURE;
  if (!it::i16(x, &n)) return vak::VK_FAILURE;
  if (n > xf::kMaxRecordColumns) return vak::VK_INVALID_EXPORT_FILE;
  std::vector<COLUMN_DEF> read;
  if (decode && n > 0) {
    try {
      // Reserving here keeps the possible allocation failure inside the try block: the push_back
      // calls below never exceed n entries and so never need to grow the vector.
      read.reserve(static_cast<size_t>(n));
    } catch (...) {
      return vak::VK_NO_MEMORY;
    }
  }
  int64_t record_bytes = 0;
  for (int16_t i = 0; i < n; ++i) {
    COLUMN_DEF scratch{};
    // A read fills the scratch record, while a write uses the caller's definition in place.
    COLUMN_DEF* r = decode ? &scratch : &(*defs)[static_cast<size_t>(i)];
    if (!(it::text(x, r->name, sizeof r->name, 32) && it::i32(x, &r->type) && it::i32(x, &r->size) &&
          it::i16(x, &r->decimal_digits) && it::i32(x, &r->nulls_allowed)))
      return vak::VK_FAILURE;
    if (rowid) {
      if (!it::i16(x, &r->rowid_type)) return vak::VK_FAILURE;
    } else if (decode) {
      // Without the field on the stream the type becomes 3, the value VK_vakxfile_init also gives
      // a new handle.
      r->rowid_type = 3;
    }
    // What follows adjusts and checks columns that were read; a write sends the definitions as
    // they stand.
    if (!decode) continue;
    if (r->type == VK_DATE_TYPE) r->size = 0;
    // Only the exact pair 38 and 38 is changed, to 9 digits. A double of size 38 with 10 digits
    // keeps its 10.
    if (r->type == VK_DOUBLE && r->size == 38 && r->decimal_digits == 38) r->decimal_digits = 9;
    if (r->type == VK_STRING && (r->size < 0 || r->size > xf::kMaxDeclaredString)) {
      // The reader's owner hears which column and why.
      if (v->owner != nullptr) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Column \"%s\" is declared %d bytes wide: a STRING column of an export file holds 0 to "
                      "%d bytes",
                      r->name, r->size, xf::kMaxDeclaredString);
        VK_vakxfile_set_error(v->owner, vak::VK_INVALID_EXPORT_FILE, 0, text, nullptr);
      }
      return vak::VK_INVALID_EXPORT_FILE;
    }
    // The value buffers the record will need, refused as a whole before
    // any of them exists.
    record_bytes += r->type == VK_STRING ? static_cast<int64_t>(r->size) + 1 : 8;
    // A string of size 255 counts 256 bytes with its terminator and any other type counts 8, so
    // one of each makes 264. The sum is 64-bit, so it cannot overflow for a 16-bit number of
    // columns, and the test stops at the first column that crosses the limit.
    if (record_bytes > xf::kMaxRecordBytes) return vak::VK_INVALID_EXPORT_FILE;
    read.push_back(scratch);
  }
  if (decode) {
    *count = n;
    *defs = std::move(read);
  }
  return 0;
}

// The fixed fields and the byte count come first, then the compressed bytes, then an optional
// annotation text. The feature's buffer is reused from shape to shape, so every step that reads
// must also make sure nothing of the previous shape shows through.
int VKXVOL_shape(VKXVOL* v, COMPRESSED_FEATURE* f) {
  XDR* x = VKXVOL_xdr(v);
  if (x == nullptr || f == nullptr) return vak::VK_FAILURE;
  const bool decode = x->x_op == XDR_DECODE;
  int16_t entity = f->shape.entity;
  int32_t size = 0;
  if (!decode && f->buffer != nullptr) {
    // The number of bytes to send comes from the compressed data itself; buffer_size is only the
    // capacity. A 300-byte shape in a 4096-byte buffer sends 300. A feature without a buffer sends
    // size 0.
    size = VKS_get_compressed_buffer_size(f);
    if (size < 0 || size > f->buffer_size) return vak::VK_FAILURE;
  }
  if (!(it::i32(x, &f->shape.fid) && it::i32(x, &f->shape.num_points) && it::i16(x, &entity) &&
        it::i32(x, &size)))
    return vak::VK_FAILURE;
  if (decode) {
    f->shape.entity = entity;
    if (size < 0) return vak::VK_FAILURE;
    // The callback supplies the destination. With 4096 bytes held, a shape of 300 reuses the
    // buffer and one of 5000 reallocates it, so the buffer never shrinks here. If realloc fails,
    // the old buffer and its size stay in place.
    const int got = it::counted(x, size, [f](size_t want) -> unsigned char* {
      if (f->buffer != nullptr && static_cast<size_t>(f->buffer_size) >= want) return f->buffer;
      auto* grown = static_cast<unsigned char*>(std::realloc(f->buffer, want));
      if (grown == nullptr) return nullptr;
      f->buffer = grown;
      f->buffer_size = static_cast<int32_t>(want);
      return grown;
    });
    if (got < 0) return vak::VK_OUT_OF_CLMEM;
    if (got == 0) return vak::VK_FAILURE;
    if (size == 0) {
      // No compressed bytes: an empty body, never the bytes of the shape
      // before.
      if (f->buffer == nullptr || f->buffer_size < VK_COMPRESSED_HEADER_SIZE) {
        auto* grown = static_cast<unsigned char*>(std::realloc(f->buffer, VK_COMPRESSED_HEADER_SIZE));
        if (grown == nullptr) return vak::VK_OUT_OF_CLMEM;
        f->buffer = grown;
        f->buffer_size = VK_COMPRESSED_HEADER_SIZE;
      }
      std::memset(f->buffer, 0, VK_COMPRESSED_HEADER_SIZE);
    } else {
      // The compressed shape must lie within the bytes that came with it.
      const int32_t held = VKS_get_compressed_buffer_size(f);
      // The size stated by the compressed data is compared with the bytes received: with 200
      // received, 260 is refused and 180 is accepted.
      if (held < 0 || held > size) return vak::VK_FAILURE;
    }
    if (f->cad != nullptr) f->cad->length = 0;
  } else if (size > 0) {
    // XDR data is aligned to four bytes, so ten bytes of shape are followed by two of padding.
    if (!it::raw(x, f->buffer, static_cast<size_t>(size)) || !it::pad(x, static_cast<size_t>(size)))
      return vak::VK_FAILURE;
  }
  // The annotation text: in 8.x files when the compressed bytes say so, in
  // 3.0 files behind a flag. A layer without annotation records still reads
  // the text (and drops it), so the stream stays in step.
  char dropped[VK_ANNO_TEXT_SIZE] = "";
  char* text = f->anno != nullptr ? f->anno->text : dropped;
  int32_t flag = 0;
  // From kVersion810 on there is no flag word on the stream, as the compressed bytes carry the
  // answer. Older files have a 32-bit flag ahead of the text.
  if (v->header.version_code >= xf::kVersion810) {
    flag = VKX_compressed_has_anno(f->buffer, size);
  } else {
    if (!decode) flag = f->anno != nullptr ? 1 : 0;
    if (!it::i32(x, &flag)) return vak::VK_FAILURE;
  }
  // When writing a feature that has no annotation record but whose compressed flags announce one,
  // the empty local text is sent, as a reader will expect a text there.
  if (flag != 0 && !it::text(x, text, VK_ANNO_TEXT_SIZE, VK_ANNO_TEXT_SIZE - 1)) return vak::VK_FAILURE;
  return 0;
}

int VKXVOL_rastercolumn(VKXVOL* v, RASTERCOLUMN* rc) {
  XDR* x = VKXVOL_xdr(v);
  return x != nullptr && rc != nullptr ? as_result(rastercolumn(x, rc)) : 0;
}

int VKXVOL_rasterband(VKXVOL* v, RASTERBAND* band) {
  XDR* x = VKXVOL_xdr(v);
  return x != nullptr && band != nullptr ? as_result(rasterband(x, band)) : 0;
}

// Unlike VKXVOL_shape, this never grows the buffer: the caller provides tile->data and says how
// much it holds.
int VKXVOL_tile(VKXVOL* v, RASTILE* tile, int64_t capacity) {
  XDR* x = VKXVOL_xdr(v);
  if (x == nullptr || tile == nullptr) return 0;
  if (!it::i32(x, &tile->length)) return 0;
  // A length of zero or less is a tile without a body, which counts as success and needs no
  // buffer.
  if (tile->length <= 0) return 1;
  // By this point tile->length has been read, but the body has not, so after this refusal the
  // stream still stands before the tile's bytes.
  if (tile->length > capacity || tile->data == nullptr) return 0;
  const auto n = static_cast<size_t>(tile->length);
  return as_result(it::raw(x, tile->data, n) && it::pad(x, n));
}
