// The record decoders: the 3.x or 8.x form of each schema element by the
// file's version, and one data record with its values, shapes and raster.
#include <cstdlib>
#include <cstring>
#include <new>

#include "export/codecs.h"
#include "format/xdr_items.h"
#include "svrsys/buffer.h"
#include "svrsys/status.h"

namespace xf = vak::xfile;
namespace it = vak::xfile::items;

namespace {

// 3 for the 3.x forms, 8 for the 8.x forms, 0 for neither.
int form_of(const vakxfile* h) {
  const int code = h->header.version_code;
  if (code >= xf::kVersion810) return 8;
  return h->header.major == 3 ? 3 : 0;
}

bool decodes(const vakxfile* h) { return VKX_xdr_is_decode(h) != 0; }

// One STRING value: at most the file width into a work buffer when the
// column is kept narrower than the file has it, otherwise at most the
// column size straight into the value buffer.
int read_string(XDR* x, const COLUMN_DEF& def, int32_t file_width, char* value) {
  if (file_width > 0) {
    if (file_width > xf::kMaxStringWidth) return vak::VK_INVALID_EXPORT_FILE;
    std::vector<char> work(static_cast<size_t>(file_width) + 1);
    if (!it::text(x, work.data(), work.size(), static_cast<uint32_t>(file_width))) return vak::VK_FAILURE;
    const size_t keep = strnlen(work.data(), static_cast<size_t>(def.size));
    std::memcpy(value, work.data(), keep);
    value[keep] = '\0';
    return 0;
  }
  return it::text(x, value, static_cast<size_t>(def.size) + 1, static_cast<uint32_t>(def.size))
             ? 0
             : vak::VK_FAILURE;
}

// One BLOB value: the byte count, then the bytes into the value's buffer,
// which only grows (a shorter blob keeps the larger buffer).
int read_blob(XDR* x, BLOB_DATA* blob) {
  int32_t count = 0;
  if (!it::i32(x, &count) || count < 0) return vak::VK_FAILURE;
  // The length of the value before is the room its buffer is known to
  // have; a buffer kept behind a length of 0 is grown as if new.
  size_t capacity = blob->data != nullptr && blob->size > 0 ? static_cast<size_t>(blob->size) : 0;
  const int got = it::counted(x, count, [&](size_t want) -> unsigned char* {
    if (blob->data != nullptr && capacity >= want) return reinterpret_cast<unsigned char*>(blob->data);
    void* grown = blob->data == nullptr ? XDRBUF_mem_alloc(want) : XDRBUF_mem_realloc(blob->data, want);
    if (grown == nullptr) return nullptr;
    blob->data = static_cast<char*>(grown);
    capacity = want;
    return static_cast<unsigned char*>(grown);
  });
  if (got < 0) return vak::VK_OUT_OF_CLMEM;
  if (got == 0) return vak::VK_FAILURE;
  blob->size = count;
  return 0;
}

}  // namespace

int VKX_xdr_is_decode(const vakxfile* h) {
  return h != nullptr && VKXVOL_check(h->volume) == 0 && VKXVOL_is_decode(h->volume) ? 1 : 0;
}

int VKX_xdr_tag(vakxfile* h, int32_t* tag) {
  if (!decodes(h) || tag == nullptr) return vak::VK_FAILURE;
  if (!VKXVOL_long(h->volume, tag)) return vak::VK_FAILURE;
  return (*tag & xf::kTagMask) != 0 ? 0 : vak::VK_INVALID_EXPORT_FILE;
}

int VKX_xdr_layer(vakxfile* h, LAYER* layer) {
  if (!decodes(h) || layer == nullptr) return vak::VK_FAILURE;
  const int form = form_of(h);
  if (form == 0) return vak::VK_INVALID_PARAM_VALUE;
  const int ok = form == 3 ? VKXVOL_layer_old(h->volume, layer) : VKXVOL_layer(h->volume, layer);
  return ok ? 0 : vak::VK_FAILURE;
}

int VKX_xdr_coordref(vakxfile* h, FgCoordRef** cr) {
  if (!decodes(h) || cr == nullptr) return vak::VK_FAILURE;
  const int form = form_of(h);
  if (form == 0) return vak::VK_INVALID_PARAM_VALUE;
  if (*cr == nullptr && FgCoordRefCreate(cr) != 0) return vak::VK_INVALID_COORDREF_OBJECT;
  const int ok = form == 3 ? VKXVOL_coordref_old(h->volume, *cr) : VKXVOL_coordref(h->volume, *cr);
  if (!ok) return vak::VK_FAILURE;
  // The coordinate system named by the description, when it names one.
  if ((*cr)->description != nullptr && (*cr)->description[0] != '\0')
    (void)FgCoordRefSetByDescription(*cr, (*cr)->description);
  return 0;
}

int VKX_xdr_columns(vakxfile* h, int16_t* count, std::vector<COLUMN_DEF>* defs) {
  if (!decodes(h)) return vak::VK_FAILURE;
  if (form_of(h) == 0) return vak::VK_INVALID_PARAM_VALUE;
  VKX_has_rowid_type(h);
  return VKXVOL_column_defs(h->volume, count, defs);
}

int VKX_xdr_record(vakxfile* h) {
  if (!decodes(h)) return vak::VK_FAILURE;
  const int16_t n = h->column_count;
  if (n <= 0) return 0;
  const auto count = static_cast<size_t>(n);
  if (h->columns.size() < count || h->values.size() < count || h->indicators.size() < count)
    return vak::VK_INVALID_POINTER;
  XDR* x = VKXVOL_xdr(h->volume);
  // The null indicators: n signed bytes, padded. Only a record of which no
  // byte is there is the end of the data; a file that ends after the first
  // byte was cut inside the record.
  std::vector<char> flags(count);
  if (!it::raw(x, flags.data(), 1)) return vak::VK_FINISHED;
  if (!it::raw(x, flags.data() + 1, count - 1) || !it::pad(x, count)) return vak::VK_INVALID_EXPORT_FILE;
  // 1 marks a NULL, any other byte a value: every reader of the handle
  // sees 1 or 2 (the stream stores NULL for anything but 2).
  for (size_t i = 0; i < count; ++i)
    h->indicators[i] = static_cast<signed char>(flags[i]) == VK_IND_NULL ? VK_IND_NULL : VK_IND_VALUE;

  RASTERATTR* raster_value = nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (h->indicators[i] == VK_IND_NULL) continue;
    const COLUMN_DEF& def = h->columns[i];
    void* value = h->values[i];
    const bool needs_buffer = def.type >= VK_SMALLINT && def.type <= VK_DATE_TYPE;
    if (needs_buffer && value == nullptr) return vak::VK_INVALID_POINTER;
    bool ok = true;
    switch (def.type) {
      case VK_SMALLINT:
        ok = it::i16(x, static_cast<int16_t*>(value));
        break;
      case VK_INTEGER:
        ok = it::i32(x, static_cast<int32_t*>(value));
        break;
      case VK_FLOAT:
        ok = it::f32(x, static_cast<float*>(value));
        break;
      case VK_DOUBLE:
        ok = it::f64(x, static_cast<double*>(value));
        break;
      case VK_STRING: {
        const int32_t width = i < h->file_widths.size() ? h->file_widths[i] : 0;
        if (const int rc = read_string(x, def, width, static_cast<char*>(value)); rc != 0) return rc;
        break;
      }
      case VK_BLOB:
        if (const int rc = read_blob(x, static_cast<BLOB_DATA*>(value)); rc != 0) return rc;
        break;
      case VK_DATE_TYPE: {
        if (h->header.version_code < xf::kVersion302) return vak::VK_FAILURE;
        auto* d = static_cast<VK_DATE*>(value);
        if (!VKXVOL_date(h->volume, d)) return vak::VK_FAILURE;
        const int64_t sum = int64_t{d->tm_sec} + d->tm_min + d->tm_hour + d->tm_mday + d->tm_mon +
                            d->tm_year + d->tm_wday + d->tm_yday;
        if (sum == 0) h->indicators[i] = VK_IND_NULL;
        break;
      }
      case VK_SHAPE:
        // A shape column of a file without a layer cannot be read.
        if (h->feature == nullptr) return vak::VK_INVALID_EXPORT_FILE;
        if (const int rc = VKXVOL_shape(h->volume, h->feature); rc != 0) return rc;
        break;
      case VK_RASTER:
        // A raster column of a file without a raster column section: its
        // element cannot be read.
        if (!h->has_raster || h->rasterattr == nullptr) return vak::VK_INVALID_EXPORT_FILE;
        raster_value = h->rasterattr;
        break;
      default:
        std::fprintf(VKX_default_output(), "Invalid VAK Data Type (%d)\n", def.type);
        break;
    }
    if (!ok) return vak::VK_FAILURE;
  }
  if (h->has_raster && raster_value != nullptr) return VKX_xdr_raster(h, raster_value);
  return 0;
}

int VKX_xdr_rastercolumn(vakxfile* h, RASTERCOLUMN** rc) {
  if (!decodes(h) || rc == nullptr) return vak::VK_FAILURE;
  if (*rc == nullptr) {
    *rc = new (std::nothrow) RASTERCOLUMN{};
    if (*rc == nullptr) return vak::VK_OUT_OF_CLMEM;
    h->owns_rastercolumn = 1;
  }
  **rc = RASTERCOLUMN{};
  (*rc)->minimum_raster_id = 1;
  return VKXVOL_rastercolumn(h->volume, *rc) ? 0 : vak::VK_FAILURE;
}
