// The XDR filters of release 2.1 files: dataset block, layer block, column,
// feature, date, the values of a record and its blob segments. The block
// filters work in both directions (the tests write their fixtures with
// them); values and blobs are read only.
//
// Every char and short is a full 4-byte unit, as the libtirpc primitives
// xdr_char, xdr_u_char, xdr_short and xdr_u_short carry them.
#include <cstdlib>
#include <cstring>

#include "export/vakx21.h"
#include "export/xdrbuf.h"
#include "format/xdr_items.h"
#include "protocol/xdr_records.h"
#include "svrsys/status.h"

namespace items = vak::xfile::items;
namespace v21 = vak::xfile::v21;

namespace {

// n chars, one unit each; decoding keeps field[n] as the terminator.
bool chars(XDR* x, char* field, int n) {
  for (int i = 0; i < n; ++i)
    if (!xdr_char(x, &field[i])) return false;
  if (x->x_op == XDR_DECODE) field[n] = '\0';
  return true;
}

bool longs(XDR* x, int32_t* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!items::i32(x, &v[i])) return false;
  return true;
}

}  // namespace

bool_t xdr_vakx21_dataset(XDR* x, VAKX21_DATASET* d) {
  if (d == nullptr) return FALSE;
  return chars(x, d->name, 9) && chars(x, d->text, 255) && items::i32(x, &d->max_layers) &&
         items::i32(x, &d->max_points) && items::i32(x, &d->false_x) && items::i32(x, &d->false_y) &&
         items::i32(x, &d->false_z) && items::i32(x, &d->system_units) && items::i32(x, &d->unit_type) &&
         longs(x, d->spare, 2) && items::i32(x, &d->creation_time) && xdr_u_short(x, &d->version_major) &&
         xdr_u_short(x, &d->version_minor) && xdr_double(x, &d->rounding_step) &&
         xdr_double(x, &d->half_unit);
}

bool_t xdr_vakx21_layer(XDR* x, VAKX21_LAYER* l) {
  if (l == nullptr) return FALSE;
  return items::i32(x, &l->layer_number) && chars(x, l->description, 64) && longs(x, l->grid_size, 3) &&
         items::i32(x, &l->entity_flags) && longs(x, l->spare, 2) && items::i32(x, &l->creation_time) &&
         xdr_u_char(x, &l->security_class) && xdr_u_char(x, &l->permission) &&
         xdr_short(x, &l->maintenance) && chars(x, l->config_keyword, 32);
}

// The wire form carries three unsigned ints where the writer's record had
// its pointers; only the third, "name present", means anything.
bool_t xdr_vakx21_column(XDR* x, VAKX21_COLUMN* c, char* name_slot, int* status) {
  if (c == nullptr) return FALSE;
  u_int unused = 0;
  u_int present = x->x_op == XDR_ENCODE && c->name != nullptr ? 1 : 0;
  if (!xdr_short(x, &c->type) || !xdr_short(x, &c->width) || !xdr_u_int(x, &unused) ||
      !xdr_u_int(x, &unused) || !xdr_u_int(x, &present))
    return FALSE;
  if (present == 0) {
    if (x->x_op == XDR_DECODE && name_slot != nullptr) name_slot[0] = '\0';
    return TRUE;
  }
  if (x->x_op == XDR_ENCODE) {
    char* p = c->name;
    return xdr_string(x, &p, v21::kNameSlot);
  }
  // At most 32 bytes on the wire; the slot holds 31 and the terminator.
  char text[v21::kNameSlot + 1] = {};
  char* p = text;
  if (!xdr_string(x, &p, v21::kNameSlot)) return FALSE;
  const size_t n = strnlen(text, sizeof text);
  if (n >= static_cast<size_t>(v21::kNameSlot)) {
    if (status != nullptr) *status = vak::VK_INVALID_PARAM_VALUE;
    return FALSE;
  }
  if (name_slot != nullptr) std::memcpy(name_slot, text, n + 1);
  return TRUE;
}

bool_t xdr_vakx21_feature(XDR* x, COMP_FEATURE21* f, int* status) {
  if (f == nullptr) return FALSE;
  if (!items::i32(x, &f->point_count) || !xdr_short(x, &f->type) || !xdr_short(x, &f->symbol) ||
      !xdr_POINT(x, &f->annotation) || !items::i32(x, &f->spare))
    return FALSE;
  const bool decode = x->x_op == XDR_DECODE;
  if (decode && (f->point_count < 0 || f->point_count > f->capacity)) {
    if (status != nullptr) *status = vak::VK_INVALID_EXPORT_FILE;
    return FALSE;
  }
  if (f->point_count == 0) {
    if (decode) {
      f->byte_count = 0;
      f->points.clear();
      f->z.clear();
    }
    return TRUE;
  }
  if (!decode) {
    f->byte_count = static_cast<int32_t>(f->bytes.size());
    return items::i32(x, &f->byte_count) && items::raw(x, f->bytes.data(), f->bytes.size()) &&
           items::pad(x, f->bytes.size());
  }
  if (!items::i32(x, &f->byte_count)) return FALSE;
  if (f->byte_count < 0 || f->byte_count > f->buffer_capacity) {
    if (status != nullptr) *status = vak::VK_INVALID_EXPORT_FILE;
    return FALSE;
  }
  // Taken in pieces: a count the file does not hold costs only what is read.
  f->bytes.clear();
  const int got = items::counted(x, f->byte_count, [f](size_t size) -> unsigned char* {
    try {
      f->bytes.resize(size);
    } catch (...) {
      return nullptr;
    }
    return f->bytes.data();
  });
  return got == 1 ? TRUE : FALSE;
}

int xdr_vakx21_date(XDR* x, VK_DATE* d, int width) {
  if (d == nullptr) return vak::VK_FAILURE;
  if (width < 0 || width > v21::kMaxDateWidth) return vak::VK_INVALID_EXPORT_FILE;
  int32_t fields[v21::kMaxDateWidth / 4] = {};
  if (x->x_op != XDR_DECODE) {
    const int32_t from[9] = {d->tm_sec,  d->tm_min,  d->tm_hour, d->tm_mday, d->tm_mon,
                             d->tm_year, d->tm_wday, d->tm_yday, d->tm_isdst};
    std::memcpy(fields, from, sizeof from);
  }
  const int n = width / 4;
  for (int i = 0; i < n; ++i)
    if (!xdr_int(x, &fields[i])) return vak::VK_FAILURE;
  if (x->x_op == XDR_DECODE) {
    *d = VK_DATE{fields[0], fields[1], fields[2], fields[3], fields[4],
                 fields[5], fields[6], fields[7], fields[8]};
  }
  return 0;
}

namespace {

bool null_warning_armed = false;
FILE* messages = nullptr;

}  // namespace

int VKX21_set_null_warning(const RELEASE* release, FILE* stream) {
  if (release != nullptr && release->release_number == 210) null_warning_armed = true;
  messages = stream;
  return 0;
}

FILE* VKX21_messages() { return messages != nullptr ? messages : stderr; }

int xdr_vakx21_values(XDR* x, int32_t count, VAKX21_COLUMN* columns) {
  if (x == nullptr || count < 0 || (count > 0 && columns == nullptr)) return vak::VK_FAILURE;
  std::vector<char> flags(static_cast<size_t>(count));
  if (!xdr_opaque(x, flags.data(), static_cast<u_int>(count))) return vak::VK_FAILURE;
  for (int32_t i = 0; i < count; ++i) {
    if (columns[i].indicator != nullptr) *columns[i].indicator = static_cast<signed char>(flags[i]);
    if (flags[i] != 0 && null_warning_armed) {
      std::fprintf(VKX21_messages(), "NULL attribute being convert to ZERO or zero length string.\n");
      null_warning_armed = false;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    VAKX21_COLUMN& c = columns[i];
    if (c.indicator != nullptr && *c.indicator != 0) continue;
    if (c.value == nullptr) {
      if (c.type >= VKX21_SMALLINT && c.type <= VKX21_DATE) return vak::VK_FAILURE;
      std::fprintf(VKX21_messages(), "Invalid VAK Data Type (%d)\n", c.type);
      continue;
    }
    bool ok = true;
    switch (c.type) {
      case VKX21_SMALLINT:
        ok = xdr_short(x, static_cast<short*>(c.value));
        break;
      case VKX21_INTEGER:
        ok = items::i32(x, static_cast<int32_t*>(c.value));
        break;
      case VKX21_FLOAT:
        ok = xdr_float(x, static_cast<float*>(c.value));
        break;
      case VKX21_DOUBLE:
        ok = xdr_double(x, static_cast<double*>(c.value));
        break;
      case VKX21_STRING: {
        char* p = static_cast<char*>(c.value);
        ok = c.width >= 0 && xdr_string(x, &p, static_cast<u_int>(c.width));
        break;
      }
      case VKX21_BLOB:
        ok = items::i32(x, &static_cast<BLOB_DATA*>(c.value)->size);
        break;
      case VKX21_DATE:
        if (const int rc = xdr_vakx21_date(x, static_cast<VK_DATE*>(c.value), c.width); rc != 0) return rc;
        break;
      default:
        std::fprintf(VKX21_messages(), "Invalid VAK Data Type (%d)\n", c.type);
        break;
    }
    if (!ok) return vak::VK_FAILURE;
  }
  return 0;
}

// Segments are appended as they arrive, so the bytes only ever hold what the
// file really carried. The reuse switch asks to write over the bytes the
// blob already has; since their size is not known here, the bytes are
// enlarged in that case too (never written past their end).
int xdr_vakx21_blobs(XDR* x, int32_t count, VAKX21_COLUMN* columns, int /*reuse*/) {
  if (x == nullptr || count < 0 || (count > 0 && columns == nullptr)) return vak::VK_FAILURE;
  for (int32_t i = 0; i < count; ++i) {
    VAKX21_COLUMN& c = columns[i];
    if (c.type != VKX21_BLOB || c.value == nullptr) continue;
    if (c.indicator != nullptr && *c.indicator != 0) continue;
    auto* blob = static_cast<BLOB_DATA*>(c.value);
    const int32_t announced = blob->size;
    blob->size = 0;
    for (;;) {
      int32_t length = 0, last = 0;
      if (!items::i32(x, &length) || !items::i32(x, &last)) return vak::VK_FAILURE;
      if (length < 0 || length > v21::kMaxSegment) return vak::VK_INVALID_EXPORT_FILE;
      if (length > 0) {
        const int64_t total = static_cast<int64_t>(blob->size) + length;
        if (total > INT32_MAX) return vak::VK_INVALID_EXPORT_FILE;
        void* grown = XDRBUF_mem_realloc(blob->data, static_cast<size_t>(total));
        if (grown == nullptr) return vak::VK_OUT_OF_CLMEM;
        blob->data = static_cast<char*>(grown);
        if (!items::raw(x, blob->data + blob->size, static_cast<size_t>(length))) return vak::VK_FAILURE;
        blob->size = static_cast<int32_t>(total);
      }
      if (last != 0) break;
    }
    // The padding that the difference to the announced length leaves.
    const int64_t difference = static_cast<int64_t>(blob->size) - announced;
    if (difference < 0 || difference > INT32_MAX) return vak::VK_FAILURE;
    if (!XDR_blob_end(x, static_cast<int32_t>(difference))) return vak::VK_FAILURE;
  }
  return 0;
}

int VKX21_free_blobs(int32_t count, VAKX21_COLUMN* columns) {
  if (columns == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i)
    if (columns[i].type == VKX21_BLOB && columns[i].value != nullptr)
      VKX_blob_free(static_cast<BLOB_DATA*>(columns[i].value));
  return 0;
}
