// Opening an export file by name, reading its schema, allocating the
// buffers of a record, reading records and closing.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "export/codecs.h"
#include "protocol/anno.h"
#include "protocol/raster_records.h"
#include "protocol/shape_helpers.h"
#include "svrsys/status.h"

namespace xf = vak::xfile;

namespace {

constexpr int kBufferSize = 32768;
constexpr int32_t kInitialPoints = 20000;
// The room a caller of VK_vakxfile_find must provide in resolved: that function copies up to
// kMaxNameLength characters and the terminating zero, and is not told the size of the buffer.
constexpr size_t kResolvedSize = xf::kMaxNameLength + 1;

// A stat that fails for whatever reason counts as an absent file.
bool file_exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

// The name with the extension: kept when its last component already ends in
// ".ext" (any case), appended after a trailing '.', else appended with one.
std::string set_extension(const std::string& name, const char* ext) {
  const size_t slash = name.rfind('/');
  // Looking for the dot only behind the last slash keeps a dotted directory out of it:
  // "/data.vkx/roads" has the component "roads" and becomes "/data.vkx/roads.vkx".
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string component = name.substr(start);
  const size_t dot = component.rfind('.');
  // "roads." with "000" gives "roads.000"; without this case the last line would make it
  // "roads..000".
  if (!component.empty() && component.back() == '.') return name + ext;
  if (dot != std::string::npos && strcasecmp(component.c_str() + dot + 1, ext) == 0) return name;
  return name + "." + ext;
}

// Records the index of the first shape column and of the first raster column, -1 standing for
// none. VK_vakxfile_read_record uses the shape index to find that column's indicator, so this has
// to run again whenever the column list changes.
void note_positions(vakxfile* h) {
  h->shape_file_position = -1;
  h->raster_file_position = -1;
  for (int16_t i = 0; i < h->column_count; ++i) {
    const int32_t type = h->columns[static_cast<size_t>(i)].type;
    if (type == VK_SHAPE && h->shape_file_position < 0) h->shape_file_position = i;
    if (type == VK_RASTER && h->raster_file_position < 0) h->raster_file_position = i;
  }
}

int read_columns(vakxfile* h) {
  if (const int rc = VKX_xdr_columns(h, &h->column_count, &h->columns); rc != 0) return rc;
  // Buffers of an earlier column list do not fit this one.
  VKX_free_values(h, 1);
  // VK_vakxfile_alloc_buffers rebuilds these vectors only when their size differs from the column
  // count. Emptying them makes it do so even when the new list happens to be as long as the old
  // one.
  h->values.clear();
  h->indicators.clear();
  h->file_widths.clear();
  h->column_pointers.clear();
  h->value_store.clear();
  note_positions(h);
  return 0;
}

// Reads sections in whatever order the file has them, each led by its tag, until the end tag. The
// handle is filled as the sections arrive, so an error leaves the sections read so far in place.
int read_sections(vakxfile* h) {
  if (h->header.version_code < xf::kVersion810) return vak::VK_INVALID_PARAM_VALUE;
  for (;;) {
    int32_t tag = 0;
    if (const int rc = VKX_xdr_tag(h, &tag); rc != 0) return rc;
    // Tags are gathered as bits, so sections tells afterwards which of them the file held, those
    // without a body included.
    h->sections |= tag;
    switch (tag) {
      case xf::kTagEnd:
        // A coordinate reference that came after the layer or the raster
        // column is theirs as well.
        if (h->has_layer) h->layer.coordref = h->coordref;
        // A raster column record that the handle does not own is left as it is.
        if (h->rastercolumn != nullptr && h->owns_rastercolumn) h->rastercolumn->coordref = h->coordref;
        return 0;
      case xf::kTagColumns:
        if (const int rc = read_columns(h); rc != 0) return rc;
        break;
      case xf::kTagCoordRef:
        if (const int rc = VKX_xdr_coordref(h, &h->coordref); rc != 0) return rc;
        break;
      case xf::kTagLayer:
        if (const int rc = VKX_xdr_layer(h, &h->layer); rc != 0) return rc;
        h->has_layer = 1;
        // When the coordinate reference comes later in the file, this stores only what the handle
        // holds so far, and the end tag stores it again.
        h->layer.coordref = h->coordref;
        break;
      case xf::kTagRasterColumn:
        // The file's raster column is the handle's own record.
        if (!h->owns_rastercolumn) h->rastercolumn = nullptr;
        // The record is used below without a null test, so a zero status has to come with a record
        // in place.
        if (const int rc = VKX_xdr_rastercolumn(h, &h->rastercolumn); rc != 0) return rc;
        h->has_raster = 1;
        h->rastercolumn->coordref = h->coordref;
        break;
      case xf::kTagUnsupported2:
      case xf::kTagUnsupported4:
      case xf::kTagUnsupported512:
      case xf::kTagUnsupported8192:
        return vak::VK_EXPORT_UNSUPPORTED;
      default:
        break;  // known bits, no body
    }
  }
}

// Chooses between two layouts. Files at or above kVersion810 carry tagged sections; major 3 has no
// tags but a fixed sequence of layer, coordinate reference and columns. Any other version is
// refused, including a major of 8 or more whose version code lies below kVersion810.
int read_schema(vakxfile* h) {
  const int code = h->header.major < 8 ? h->header.major : h->header.version_code;
  if (code >= xf::kVersion810) return read_sections(h);
  if (h->header.major != 3) return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = VKX_xdr_layer(h, &h->layer); rc != 0) return rc;
  h->has_layer = 1;
  if (const int rc = VKX_xdr_coordref(h, &h->coordref); rc != 0) return rc;
  // The layer precedes the coordinate reference in this layout, so the layer can take it only now.
  h->layer.coordref = h->coordref;
  return read_columns(h);
}

// The status of a read that stopped short: the stream's failure, else a
// missing volume when the bytes stopped inside what was being read, else
// the decoder's own.
int stopped_short(const vakxfile* h, int rc) {
  // The stream is asked first because a failed read also makes the decoder fail, and the decoder's
  // status would hide the cause.
  if (const int failure = VKXVOL_read_failure(h->volume, nullptr); failure != 0) return failure;
  if (rc != vak::VK_FINISHED)
    if (const int missing = VKXVOL_missing_volume(h->volume, nullptr); missing != 0) return missing;
  return rc;
}

}  // namespace

// Tries the name as given, then with the extensions 000, vkx and VKX, and returns 1 at the first
// that exists. "roads" is tried as "roads", "roads.000", "roads.vkx" and "roads.VKX". After a 0
// the buffer may still hold the last candidate tried, so the return value decides, not the text.
int VK_vakxfile_find(const char* name, char* resolved) {
  if (name == nullptr || resolved == nullptr) return 0;
  resolved[0] = '\0';
  const std::string given = name;
  const std::string candidates[] = {given, set_extension(given, "000"), set_extension(given, "vkx"),
                                    set_extension(given, "VKX")};
  for (const std::string& c : candidates) {
    // Ending the search here loses no candidate: those that follow are either the given name
    // again, already tried, or at least as long as this one.
    if (c.size() >= kResolvedSize) return 0;
    std::memcpy(resolved, c.c_str(), c.size() + 1);
    if (file_exists(c)) return 1;
  }
  return 0;
}

// Each output may be null. Without a header the outputs are set to 0 and the status is
// VK_INVALID_POINTER, so callers find defined values either way.
int VK_vakxfile_header_version(const VKX_HEADER* hdr, int* major, int* minor, int* level, int* variant) {
  int a = 0, b = 0, c = 0, d = 0;
  const int rc = hdr != nullptr ? 0 : vak::VK_INVALID_POINTER;
  if (hdr != nullptr) {
    a = hdr->major;
    b = hdr->minor;
    // A negative level is reported as 0; the header itself keeps its value.
    c = hdr->level < 0 ? 0 : hdr->level;
    d = hdr->variant;
  }
  if (major != nullptr) *major = a;
  if (minor != nullptr) *minor = b;
  if (level != nullptr) *level = c;
  if (variant != nullptr) *variant = d;
  return rc;
}

// Finds the file, opens its first volume and copies the header to the handle; the schema is left
// to VK_vakxfile_read_header. The name "-" stands for standard input. version receives major,
// minor and level in that order, and both outputs may be null and are written only on success.
int VK_vakxfile_open(vakxfile* h, const char* name, int version[3], int* variant) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (name == nullptr) return vak::VK_INVALID_POINTER;
  // A handle that still has a volume is refused, since opening another would overwrite the only
  // pointer to the first. VK_vakxfile_close resets it.
  if (name[0] == '\0' || h->volume != nullptr) return vak::VK_INVALID_PARAM_VALUE;
  // Room for an extension or a volume number within the name limit.
  if (std::strlen(name) + 4 > static_cast<size_t>(xf::kMaxNameLength)) return vak::VK_INVALID_PARAM_VALUE;
  if (h->messages == nullptr) h->messages = stderr;
  const bool standard = std::strcmp(name, "-") == 0;
  std::string open_name = "-";
  if (standard) {
    // An empty file name is what VK_vakxfile_shown_name takes as the sign of standard input.
    h->file_name.clear();
    h->input = stdin;
  } else {
    char resolved[kResolvedSize];
    if (!VK_vakxfile_find(name, resolved)) return vak::VK_EXTFILE_NOT_FOUND;
    // Copying the string can throw on lack of memory, which is turned into a status as elsewhere
    // in this interface.
    try {
      h->file_name = resolved;
    } catch (...) {
      return vak::VK_OUT_OF_CLMEM;
    }
    open_name = h->file_name;
  }
  if (const int rc = VKXVOL_create(&h->volume, open_name.c_str(), 0, VKXVOL_READ, kBufferSize, h); rc != 0) {
    // The first volume's header names volume 0: a later volume alone is
    // no export file to read.
    if (rc == vak::VK_INVALID_VOLUME) {
      // Only this failure gets a text of its own here; the others return the bare status.
      h->error_code = rc;
      h->error_detail = 0;
      std::snprintf(h->error_text, sizeof h->error_text,
                    "\"%s\" is a later volume of a multi-volume export file: the file is read from its "
                    "first volume",
                    open_name.c_str());
      h->error_text2[0] = '\0';
      h->error_flag = 1;
    }
    return rc;
  }
  // read_schema picks the layout from this copy, so it has to be made before the schema is read.
  h->header = h->volume->header;
  // The local parts let the caller pass a null version while the major number is still at hand for
  // the choice of stream below.
  int parts[3] = {0, 0, 0}, v = 0;
  VK_vakxfile_header_version(&h->header, &parts[0], &parts[1], &parts[2], &v);
  if (version != nullptr) std::memcpy(version, parts, sizeof parts);
  if (variant != nullptr) *variant = v;
  if (parts[0] >= 2) h->input = h->volume->file;
  return 0;
}

// Comes after VK_vakxfile_open and before VK_vakxfile_alloc_buffers, which sizes the buffers by
// the columns, layer flags and raster flag found here. The handle must be set to decode.
int VK_vakxfile_read_header(vakxfile* h) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (!VKX_xdr_is_decode(h)) return vak::VK_FAILURE;
  const int rc = read_schema(h);
  return rc != 0 ? stopped_short(h, rc) : 0;
}

// Creates what is missing and keeps what already fits, so a repeated call does no harm to existing
// buffers. The order matters: the coordinate reference is needed to initialize the shape, and the
// feature and raster attributes must exist before VKX_alloc_values stores their addresses as
// column values.
int VK_vakxfile_alloc_buffers(vakxfile* h) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  const int16_t n = h->column_count;
  // Set when the column list is made here from default definitions. These give no types to size
  // the values by, so the values are not allocated in this call.
  bool fresh = false;
  try {
    if (n > 0) {
      const auto count = static_cast<size_t>(n);
      if (h->columns.size() < count) {
        h->columns.assign(count, COLUMN_DEF{});
        fresh = true;
      }
      if (h->column_pointers.size() != count) {
        h->column_pointers.assign(count, nullptr);
        VKX_column_pointers(n, h->columns.data(), h->column_pointers.data());
      }
      if (h->values.size() != count) h->values.assign(count, nullptr);
      // Columns start out as not NULL.
      if (h->indicators.size() != count) h->indicators.assign(count, VK_IND_VALUE);
      if (h->file_widths.size() != count) h->file_widths.assign(count, 0);
      if (h->value_store.size() != count) h->value_store.assign(count, {});
    }
  } catch (...) {
    return vak::VK_OUT_OF_CLMEM;
  }
  // A layer or raster whose file gave no coordinate reference gets a new one. The handle, the
  // layer and an owned raster column share the one object, so their pointers are set together.
  if ((h->has_layer || h->has_raster) && h->coordref == nullptr) {
    if (const int rc = FgCoordRefCreate(&h->coordref); rc != 0) return VKS_map_shape_error_to_client(rc);
    if (h->has_layer) h->layer.coordref = h->coordref;
    if (h->rastercolumn != nullptr && h->owns_rastercolumn) h->rastercolumn->coordref = h->coordref;
  }
  if (h->has_layer && h->feature == nullptr) {
    // The zeroed block leaves anno and cad null unless the layer flags below ask for them. Since
    // it comes from calloc, the feature must be released with free, whereas the raster attributes
    // further down come from new and need delete.
    auto* f = static_cast<COMPRESSED_FEATURE*>(std::calloc(1, sizeof(COMPRESSED_FEATURE)));
    if (f == nullptr) return vak::VK_OUT_OF_CLMEM;
    // Stored before its parts are made, so that the early returns below do not lose the only
    // pointer to the block.
    h->feature = f;
    if (const int rc = FgsShapeInit(h->coordref, &f->shape); rc != 0)
      return VKS_map_shape_error_to_client(rc);
    const int32_t flags = h->layer.layer_flags;
    if (flags & VK_LAYER_ANNOTATION) {
      f->anno = static_cast<ANNO*>(std::calloc(1, sizeof(ANNO)));
      if (f->anno == nullptr) return vak::VK_OUT_OF_CLMEM;
      VKS_initialize_anno(f->anno);
    }
    if (flags & VK_LAYER_CAD) {
      f->cad = static_cast<CAD_DATA*>(std::calloc(1, sizeof(CAD_DATA)));
      if (f->cad == nullptr) return vak::VK_OUT_OF_CLMEM;
      VKS_initialize_cad(f->cad);
    }
    // kInitialPoints is only the starting capacity asked for. The protocol's memory status is
    // turned into the client's, the one that every other failed allocation here gives.
    if (const int rc = VKS_comp_feature_alloc(f, kInitialPoints, flags, 0); rc != 0)
      return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_CLMEM : rc;
  }
  if (h->has_raster && h->rasterattr == nullptr) {
    h->rasterattr = new (std::nothrow) RASTERATTR{};
    if (h->rasterattr == nullptr) return vak::VK_OUT_OF_CLMEM;
    h->raster = RASTER{};
    h->rasterattr->raster = &h->raster;
    VKS_initialize_rasterattr(h->rasterattr);
    h->tile = RASTILE{};
  }
  if (!fresh && !h->values.empty()) {
    const int rc = VKX_alloc_values(h);
    // VK_SHAPE_UNCHANGED means that there was nothing to do, either for lack of columns or because
    // the values already exist, so it counts as success here.
    if (rc != 0 && rc != vak::VK_SHAPE_UNCHANGED) return rc;
  }
  return 0;
}

// Gives each column a zeroed buffer for its type and stores the address in values. Shape and
// raster columns own no buffer: they point at the handle's single feature and raster attributes.
int VKX_alloc_values(vakxfile* h) {
  if (h == nullptr) return vak::VK_INVALID_POINTER;
  const int16_t n = h->column_count;
  if (n <= 0) return vak::VK_SHAPE_UNCHANGED;  // -6: no columns, nothing allocated
  const auto count = static_cast<size_t>(n);
  if (h->columns.size() < count || h->values.size() < count) return vak::VK_INVALID_POINTER;
  if (h->value_store.size() < count) h->value_store.resize(count);
  // One ordinary column with a buffer is enough to leave the whole set alone. Shape and raster
  // columns are passed over because VKX_free_values leaves their pointers set, which would
  // otherwise block a new allocation.
  for (size_t i = 0; i < count; ++i) {
    const int32_t type = h->columns[i].type;
    if (type != VK_SHAPE && type != VK_RASTER && h->values[i] != nullptr) return vak::VK_SHAPE_UNCHANGED;
  }
  for (size_t i = 0; i < count; ++i) {
    const COLUMN_DEF& def = h->columns[i];
    size_t bytes = 0;
    switch (def.type) {
      case VK_SMALLINT:
        bytes = sizeof(int16_t);
        break;
      case VK_INTEGER:
        bytes = sizeof(int32_t);
        break;
      case VK_FLOAT:
        bytes = sizeof(float);
        break;
      case VK_DOUBLE:
        bytes = sizeof(double);
        break;
      case VK_STRING:
        // One byte more for the terminating zero: a size of 10 takes 11 bytes, and a negative size
        // counts as 0 and takes 1.
        bytes = static_cast<size_t>(def.size < 0 ? 0 : def.size) + 1;
        break;
      case VK_BLOB:
        bytes = sizeof(BLOB_DATA);
        break;
      case VK_DATE_TYPE:
        bytes = sizeof(VK_DATE);
        break;
      case VK_SHAPE:
        h->values[i] = h->feature;
        continue;
      case VK_RASTER:
        h->values[i] = h->rasterattr;
        continue;
      default:
        return vak::VK_INVALID_COLUMN_TYPE_CODE;
    }
    try {
      h->value_store[i].assign(bytes, 0);
    } catch (...) {
      return vak::VK_OUT_OF_CLMEM;
    }
    // The address holds only while this column's vector is not resized or released.
    h->values[i] = h->value_store[i].data();
  }
  return 0;
}

// With release 1 the memory of the ordinary columns is given back; with any other value only the
// pointers are forgotten and value_store keeps its bytes for the next VKX_alloc_values. An unknown
// type does not stop the loop, so the remaining columns are still handled and the error is
// returned at the end.
int VKX_free_values(vakxfile* h, int release) {
  if (h == nullptr) return vak::VK_INVALID_POINTER;
  int result = 0;
  const size_t count = std::min(h->values.size(), h->columns.size());
  for (size_t i = 0; i < count; ++i) {
    const int32_t type = h->columns[i].type;
    if (type >= VK_SMALLINT && type <= VK_DATE_TYPE) {
      if (release == 1 && h->values[i] != nullptr) {
        // The BLOB_DATA lies inside value_store, so its contents have to be freed before the store
        // is.
        if (type == VK_BLOB) VKX_blob_free(static_cast<BLOB_DATA*>(h->values[i]));
        // Swapping with an empty vector gives the memory back, while clear() would keep the
        // capacity.
        if (i < h->value_store.size()) std::vector<unsigned char>().swap(h->value_store[i]);
      }
      // VKX_alloc_values takes a null here as leave to allocate again.
      h->values[i] = nullptr;
    } else if (type != VK_SHAPE && type != VK_RASTER) {
      result = vak::VK_INVALID_COLUMN_TYPE_CODE;
    }
  }
  return result;
}

// Asks in the same order as stopped_short, a read error before a missing volume, but can also
// fetch the message. The text is emptied first, so no earlier message survives a result of 0.
int VK_vakxfile_read_failure(const vakxfile* h, std::string* text) {
  if (text != nullptr) text->clear();
  if (h == nullptr) return 0;
  if (const int failure = VKXVOL_read_failure(h->volume, text); failure != 0) return failure;
  return VKXVOL_missing_volume(h->volume, text);
}

std::string VK_vakxfile_shown_name(const vakxfile* h) {
  if (h == nullptr || h->file_name.empty()) return "standard input";
  const VKXVOL* v = h->volume;
  if (v != nullptr && v->multi) {
    // A dot, the longest int with its sign and the terminating zero take 13 characters.
    char suffix[16];
    // At least three digits: the base "roads" and volume 2 show as "roads.002".
    std::snprintf(suffix, sizeof suffix, ".%3.3d", v->volume);
    return "\"" + v->base + suffix + "\"";
  }
  return "\"" + h->file_name + "\"";
}

// Gives a text only for the two statuses that stand for undecodable bytes, and an empty string for
// the rest. Records count from 1; 0 or less means the header.
std::string VK_vakxfile_damaged_text(const vakxfile* h, int status, int record) {
  if (status != vak::VK_INVALID_EXPORT_FILE && status != vak::VK_FAILURE) return {};
  if (record <= 0)
    return "The header of " + VK_vakxfile_shown_name(h) +
           " is cut short or damaged (its bytes do not decode as an export file's header).";
  return "Record " + std::to_string(record) + " of " + VK_vakxfile_shown_name(h) +
         " is cut short or damaged (its bytes do not decode as the file's columns and shape).";
}

int VK_vakxfile_read_record(vakxfile* h) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (!VKX_xdr_is_decode(h)) return vak::VK_FAILURE;
  // Bytes that did not come (a read error, a missing volume) are the
  // stream's failure, not the end of the data nor a damaged record.
  if (const int rc = VKX_xdr_record(h); rc != 0) return stopped_short(h, rc);
  // Only a shape read with this record is decompressed: a NULL shape leaves
  // the feature as the last shape left it, and the indicator says NULL.
  const int16_t at = h->shape_file_position;
  // The size test covers a handle whose indicators have not been allocated. When any of these
  // tests fails, the record still counts as read and the result is 0.
  if (h->has_layer && h->feature != nullptr && at >= 0 && static_cast<size_t>(at) < h->indicators.size() &&
      h->indicators[static_cast<size_t>(at)] != VK_IND_NULL)
    return VKS_feature_uncompress(0, h->feature);
  return 0;
}

// Frees what the blobs of a record hold but keeps the buffers and their addresses in values,
// unlike VKX_free_values.
int VK_vakxfile_free_blobs(vakxfile* h) {
  if (h == nullptr) return 0;
  const size_t count = std::min(h->values.size(), h->columns.size());
  for (size_t i = 0; i < count; ++i)
    if (h->columns[i].type == VK_BLOB) VKX_blob_free(static_cast<BLOB_DATA*>(h->values[i]));
  return 0;
}

int VK_vakxfile_close(vakxfile* h) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (h->volume != nullptr) {
    const int rc = VKXVOL_free(h->volume);
    // Both pointers are dropped before the status is looked at: input may be the volume's own
    // stream, and a second close must not free the volume again. If freeing the volume failed, the
    // rest of the handle is still held, and another call goes on to release it.
    h->volume = nullptr;
    h->input = nullptr;
    if (rc != 0) return rc;
  }
  VK_vakxfile_free(h);
  return 0;
}
